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
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();

  // A copy in a folder anyone may enter: the build tree may sit below a folder only root can.
  TTempFolder place("velmora-unprivileged");
  const std::string exe = place.File("test_config");
  std::error_code ec;
  std::filesystem::copy_file("/proc/self/exe", exe, ec);
  if (ec || chmod(place.Path().c_str(), 0755) != 0 || chmod(exe.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy this test program to " << exe << ": " << ec.message();
    return true;
  }
  std::vector<std::string> env = {"TMPDIR=/tmp", "HOME=/tmp", "PATH=/usr/bin:/bin"};
  if (const char* tz = getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {exe, filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return true;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || chdir("/tmp") != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
    // A root that may not change its user (some containers) or a /tmp mounted noexec: say so loudly
    // rather than fail the whole run; a run as any other user takes the direct path.
    [&] {
      GTEST_SKIP() << "cannot run this test as the user nobody (uid " << uid << ", gid " << gid << ", "
                   << (WEXITSTATUS(status) == 126 ? "switching user refused" : "exec refused") << ")";
    }();
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "as uid " << uid << ":\n" << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << "as uid " << uid << ":\n" << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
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
