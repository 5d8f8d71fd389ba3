/*
 * Fixture setup and helpers for the configuration tests. Each test gets a temporary base folder as
 * ExeDir, a fresh log folder and reset globals. Logging runs at trace level so the tests can
 * search the log.
 */
#include "ConfigTestSupport.h"

#include <vector>

#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

void ConfigTest::SetUp() {
  Dir = Folder.Path();
  SetCommandLine(std::vector<std::string>{"test_config"});
  ExeDir = Dir;
  LogFolder = Dir + "logs/";
  ForceDirectories(LogFolder);
  // Level 9 lets trace lines reach the log files; TearDown sets it back to 1.
  SetDefaultLogLevel(9);
  StartDefaultLogger("test_config");
  ResetConfigValues();
  ConfigLog = "[not loaded]";  // what a process starts with; a load in an earlier test changed it
}

void ConfigTest::TearDown() {
  EndDefaultLogger();
  SetDefaultLogLevel(1);
}

void ConfigTest::WriteConfigText(const std::string& text) const {
  WriteFileAtomic(ConfigFilePath(), ScrambleConfigBytes(text));
}

std::string ConfigTest::ReadConfigText() const { return ScrambleConfigBytes(ReadFileBytes(ConfigFilePath())); }

bool ConfigTest::Load() { return LoadConfig(Changed); }

std::string ConfigTest::LogText() const {
  // Waits for queued log writes first, so the files hold everything logged so far.
  if (DefaultLogger()) DefaultLogger()->WaitUntilDrained();
  std::string all;
  for (const auto& name : ListFiles(LogFolder, "*.log")) all += ReadFileBytes(JoinPath(LogFolder, name));
  return all;
}

// Remembers whether TZ was set and to what, so the destructor can restore it or unset it.
TScopedTimeZone::TScopedTimeZone(const char* tz) {
  FHadOld = EnvVarExists("TZ");
  if (FHadOld) FOld = GetEnvVar("TZ");
  OverrideTimeZone(std::string(tz));
}

TScopedTimeZone::~TScopedTimeZone() {
  if (FHadOld) OverrideTimeZone(FOld);
  else OverrideTimeZone(std::nullopt);
}
