#include "ConfigTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "support/ExpectAsNobody.h"

void ConfigTest::SetUp() {
  Dir = Folder.Path();
  SetCommandLine(std::vector<std::string>{"test_config"});
  ExeDir = Dir;
  LogFolder = Dir + "logs/";
  ForceDirectories(LogFolder);
  SetDefaultLogLevel(9);
  StartDefaultLogger("test_config");
  ResetConfigValues();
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
  if (DefaultLogger()) DefaultLogger()->WaitUntilDrained();
  std::string all;
  for (const auto& name : ListFiles(LogFolder, "*.log")) all += ReadFileBytes(JoinPath(LogFolder, name));
  return all;
}

bool ConfigTest::RanAsUnprivilegedUser() const {
  if (geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> env;
  if (const char* tz = getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  const TUnprivilegedRun run =
      RunAsNobody("/proc/self/exe", std::string(info->test_suite_name()) + "." + info->name(), env);
  ExpectPassedAsNobody(run);
  return true;
}

TScopedTimeZone::TScopedTimeZone(const char* tz) {
  const char* old = getenv("TZ");
  FHadOld = old != nullptr;
  if (old) FOld = old;
  setenv("TZ", tz, 1);
  tzset();
}

TScopedTimeZone::~TScopedTimeZone() {
  if (FHadOld) setenv("TZ", FOld.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}
