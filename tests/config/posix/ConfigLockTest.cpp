// The lock both programs take around a read-change-write of the configuration file, raced by
// separate processes as the service and the configurator would.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ConfigTestSupport.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "support/ChildProcess.h"

namespace {

// Everything the racer prints, up to its end.
std::string AllOutput(TChildProcess& AChild) {
  std::string out;
  for (std::string line; !(line = AChild.ReadLine(120000)).empty();) out += line + "\n";
  return out;
}

// Read from the file, not loaded: a load would leave this process's settings behind.
class ConfigLockTest : public ConfigTest {
 protected:
  std::string FileValue(const std::string& AKey) const {
    TStringList lines;
    lines.SetText(ReadConfigText());
    return lines.Values(AKey);
  }
};

TEST_F(ConfigLockTest, ASaveWaitsWhileAnotherProgramHoldsTheLock) {
  SaveConfig();
  std::optional<TFileLock> held(LockConfigFile());
  TChildProcess racer({VELMORA_CONFIG_RACER_EXE, Dir, "dbhostname", "1"});
  ASSERT_GT(racer.Pid(), 0);
  EXPECT_EQ(racer.ReadLine(500), "") << "the save went ahead under another holder's lock";
  held.reset();
  EXPECT_EQ(racer.ReadLine(), "lost=0");
  EXPECT_EQ(racer.Wait(), 0);
  EXPECT_EQ(FileValue("dbhostname"), "dbhostname-1");
  EXPECT_TRUE(FileExists(ConfigFilePath() + ".lock"));
}

TEST_F(ConfigLockTest, TwoProgramsSavingTheirKeysAtOnceLoseNoUpdate) {
  SaveConfig();
  const std::string steps = "150";
  // One saves like the service saves a watermark, the other like the configurator's Save.
  TChildProcess first({VELMORA_CONFIG_RACER_EXE, Dir, "dbhostname", steps, "ftpdirectory"});
  TChildProcess second({VELMORA_CONFIG_RACER_EXE, Dir, "ftpdirectory", steps, "dbhostname"});
  const std::string firstOut = AllOutput(first);
  const std::string secondOut = AllOutput(second);
  EXPECT_EQ(first.Wait(), 0) << firstOut;
  EXPECT_EQ(second.Wait(), 0) << secondOut;
  EXPECT_EQ(firstOut, "lost=0\n");
  EXPECT_EQ(secondOut, "lost=0\n");
  EXPECT_EQ(FileValue("dbhostname"), "dbhostname-" + steps);
  EXPECT_EQ(FileValue("ftpdirectory"), "ftpdirectory-" + steps);
}

TEST_F(ConfigLockTest, ALockFileThatCannotBeMadeNamesTheConfigurationFile) {
  ExeDir = Dir + "missing/";
  try {
    SaveConfigKeys({"dbhostname"});
    FAIL() << "no exception";
  } catch (const EFileError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find(Dir + "missing/VelmoraRPro9.cfg"), std::string::npos) << msg;
  }
}

}  // namespace
