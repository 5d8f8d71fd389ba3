/*
 * Checks the version helpers on POSIX: CompiledFileVersion is four dot-separated numbers, and the
 * running executable read through /proc/self/exe carries that same version. ProgramFileVersion
 * answers for a readable file or throws EFileError whose message names the path. Each test gets a
 * fresh folder from mkdtemp, removed again afterwards.
 */
#include "platform/FileVersion.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/FileUtils.h"

namespace {

class FileVersionTest : public ::testing::Test {
 protected:
  std::string Dir;
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-fileversion-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The trailing delimiter lets the tests join names with a plain +.
    Dir = IncludeTrailingPathDelimiter(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing in TearDown.
    std::filesystem::remove_all(Dir, ec);
  }
};

TEST_F(FileVersionTest, TheCompiledVersionIsFourDottedNumbers) {
  const std::string v = CompiledFileVersion();
  int dots = 0;
  for (char c : v) {
    if (c == '.') ++dots;
    else EXPECT_TRUE(c >= '0' && c <= '9') << v;
  }
  EXPECT_EQ(dots, 3) << v;
}

// The marker another program looks for is still in the executable, with the compiled version.
TEST_F(FileVersionTest, TheExecutableCarriesTheCompiledVersion) {
  EXPECT_EQ(ReadFileVersion("/proc/self/exe"), CompiledFileVersion());
}

TEST_F(FileVersionTest, AProgramFileGivesTheCompiledVersionAndAMissingOneNamesItsPath) {
  WriteFileAtomic(Dir + "VelmoraSyncService", "no marker in here", 0700);
  ASSERT_TRUE(ForceDirectories(Dir + "folder"));
  struct Case {
    std::string path;
    bool ok;
    std::string error;  // start of the message
  };
  const Case cases[] = {
      // No marker is needed: the file is not read.
      {Dir + "VelmoraSyncService", true, ""},
      {Dir + "missing", false, "Cannot open file \"" + Dir + "missing\". "},
      {Dir + "folder", false, "Cannot read file \"" + Dir + "folder\". "},
  };
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_EQ(ProgramFileVersion(c.path), CompiledFileVersion()) << c.path;
      continue;
    }
    try {
      ProgramFileVersion(c.path);
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const EFileError& e) {
      // rfind with position 0 only matches at the start, so this checks that the message begins
      // with the expected prefix.
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST_F(FileVersionTest, AnUnreadableProgramFileIsAnError) {
  // Root opens a file despite mode 0000, so the error cannot happen there.
  if (geteuid() == 0) GTEST_SKIP() << "root opens a file of mode 0000";
  const std::string path = Dir + "VelmoraConfigurator";
  WriteFileAtomic(path, "x", 0000);
  EXPECT_THROW(ProgramFileVersion(path), EFileError);
}

}  // namespace
