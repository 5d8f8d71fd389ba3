// Saves and loads under posix modes and groups: what they refuse and what a save keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ConfigTestSupport.h"
#include "config/uConnectorStatus.h"
#include "config/uVelmoraConfig.h"
#include "platform/FileUtils.h"

TEST_F(ConfigTest, SaveIntoAReadOnlyFolderFailsAndKeepsTheFile) {
  if (RanAsUnprivilegedUser()) return;
  SaveConfig();
  const std::string old = ReadFileBytes(ConfigFilePath());
  ASSERT_EQ(chmod(Dir.c_str(), 0500), 0);
  DBHostName = "changed";
  EXPECT_THROW(SaveConfig(), EFileError);
  chmod(Dir.c_str(), 0700);
  EXPECT_EQ(ReadFileBytes(ConfigFilePath()), old);
}

TEST_F(ConfigTest, UnreadableFileIsLoggedWithItsStep) {
  if (RanAsUnprivilegedUser()) return;
  WriteConfigText("dbhostname=x\r\n");
  ASSERT_EQ(chmod(ConfigFilePath().c_str(), 0), 0);
  EXPECT_FALSE(Load());
  EXPECT_NE(LogText().find("LoadConfig while opening configuration file"), std::string::npos);
}

// A file shared with the service's group (0660, its group set) stays shared after every kind of
// save; one that is not stays owner only.
TEST_F(ConfigTest, SaveKeepsAGroupShare) {
  struct TCase {
    unsigned Mode;
    unsigned Saved;
  };
  // A group the saving process is not in: only root may hand the file to it, as the test runs
  // here; a member of the group may do the same for its own group.
  const gid_t other = getegid() == 0 ? 65534 : getegid();
  for (const TCase& c : {TCase{0660, 0660}, TCase{0640, 0640}, TCase{0600, 0600}, TCase{0644, 0640}, TCase{0606, 0600}}) {
    for (int kind = 0; kind < 2; ++kind) {
      DBHostName = "h";
      SaveConfig();
      ASSERT_EQ(chmod(ConfigFilePath().c_str(), c.Mode), 0);
      const bool changeGroup = (c.Mode & 0060) != 0 && chown(ConfigFilePath().c_str(), -1, other) == 0;
      if (kind == 0) {
        SaveConfig();
      } else {
        SaveConfigKeys({"dbhostname"});
      }
      struct stat st {};
      ASSERT_EQ(stat(ConfigFilePath().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, c.Saved) << std::oct << c.Mode << " kind " << kind;
      if (changeGroup) {
        EXPECT_EQ(st.st_gid, other) << std::oct << c.Mode << " kind " << kind;
      }
    }
  }
}

// The status file holds no secret: the group (the configurator's operators) may read it.
TEST_F(ConfigTest, StatusFileIsReadableByTheGroupOnly) {
  WriteStatusFile(TConnectorStatus{});
  struct stat st{};
  ASSERT_EQ(stat(StatusFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

void ExpectOwnerOnly(const std::string& APath) {
  struct stat st {};
  ASSERT_EQ(stat(APath.c_str(), &st), 0) << APath;
  EXPECT_EQ(st.st_mode & 0777, 0600u) << APath;
}
