#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/FileUtils.h"
#include "support/TempFolder.h"

namespace {

class AtomicSaveTest : public ::testing::Test {
 protected:
  TTempFolder Dir{"velmora-atomic"};
  std::string Path = Dir.File("settings.cfg");
  std::string OwnTemp() const { return Path + ".tmp" + std::to_string(getpid()); }
};

TEST_F(AtomicSaveTest, LeftoverLongerTempFileNeverLeavesItsTail) {
  // A killed save of this pid left a longer file under the name the next save uses.
  WriteFileAtomic(Path, "old");
  {
    FILE* f = fopen(OwnTemp().c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("0123456789 leftover secrets that must vanish", f);
    fclose(f);
  }
  WriteFileAtomic(Path, "new");
  EXPECT_EQ(ReadFileBytes(Path), "new");
  EXPECT_FALSE(FileExists(OwnTemp()));
}

TEST_F(AtomicSaveTest, TempFilesOfDeadSaversAreRemovedAndLiveOnesKept) {
  // pid 1 always runs; a pid far above pid_max never does.
  const std::string dead = Path + ".tmp999999999";
  const std::string live = Path + ".tmp1";
  const std::string other = Path + ".tmpx";
  for (const std::string& f : {dead, live, other}) WriteFileAtomic(f, "secret");
  WriteFileAtomic(Path, "value");
  EXPECT_FALSE(FileExists(dead));
  EXPECT_TRUE(FileExists(live));
  EXPECT_TRUE(FileExists(other)) << "only names of the form <file>.tmp<pid> are ours";
}

TEST_F(AtomicSaveTest, TempNameHeldByALinkIsNeverWrittenThrough) {
  // The temp name cannot be removed (a folder), so the save must fail rather than follow it.
  const std::string target = Dir.File("elsewhere");
  WriteFileAtomic(target, "untouched");
  ASSERT_EQ(mkdir(OwnTemp().c_str(), 0700), 0);
  EXPECT_THROW(WriteFileAtomic(Path, "value"), EFileError);
  rmdir(OwnTemp().c_str());
  // A symbolic link at the temp name is removed as a leftover, never followed.
  ASSERT_EQ(symlink(target.c_str(), OwnTemp().c_str()), 0);
  WriteFileAtomic(Path, "value");
  EXPECT_EQ(ReadFileBytes(target), "untouched");
  EXPECT_EQ(ReadFileBytes(Path), "value");
}

TEST_F(AtomicSaveTest, KeepsOwnerAndGroupWhenRootSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can save a file of another user";
  WriteFileAtomic(Path, "old");
  ASSERT_EQ(chown(Path.c_str(), 65534, 65534), 0);
  WriteFileAtomic(Path, "new");
  struct stat st {};
  ASSERT_EQ(stat(Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Appends with and without the flush write the same bytes; the flush of a file that is gone names it.
TEST_F(AtomicSaveTest, AppendsAndTheirFlush) {
  const std::string log = Dir.File("held.jsonl");
  AppendFile(log, "a\n");
  AppendFileDurable(log, "b\n");
  AppendFile(log, "c\n", 0644);  // the mode only applies to a new file
  EXPECT_EQ(ReadFileBytes(log), "a\nb\nc\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NO_THROW(FlushFileToDisk(log));
  DeleteFile(log);
  try {
    FlushFileToDisk(log);
    ADD_FAILURE() << "a missing file was flushed";
  } catch (const EFileError& E) {
    EXPECT_NE(std::string(E.what()).find(log), std::string::npos) << E.what();
  }
  EXPECT_THROW(AppendFile(Dir.File("no/such/folder/x"), "x"), EFileError);
}

}  // namespace
