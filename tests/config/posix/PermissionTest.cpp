// Saves and loads that the file system's permissions refuse.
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
