// The service program as systemd runs it: a stop by SIGTERM, and /install with /uninstall
// against scratch unit and registry locations.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

class ServiceRunTest : public ::testing::Test {
 protected:
  std::string Dir;
  ServiceRunTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-svcrun-XXXXXX").string();
    Dir = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~ServiceRunTest() override { std::filesystem::remove_all(Dir); }

  // AStdout, when given, becomes the program's standard output.
  pid_t Start(std::vector<std::string> args, int AStdout = -1) {
    args.insert(args.begin(), VELMORA_SERVICE_EXE);
    args.push_back("-basedir=" + Dir);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("VELMORA_REGISTRY_FILE", (Dir + "/registry").c_str(), 1);
      setenv("VELMORA_SYSTEMD_DIR", (Dir + "/systemd").c_str(), 1);
      // A freshly started machine must not hold the start-up back.
      setenv("VELMORA_TEST_STARTUP_SETTLE_MS", "0", 1);
      if (AStdout >= 0) dup2(AStdout, STDOUT_FILENO);
      else freopen("/dev/null", "w", stdout);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // The exit status once it has ended, or -1 while it still runs.
  int Ended(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Polls the log every 50 ms for up to ten seconds.
  bool LogShows(const std::string& AText) {
    for (int i = 0; i < 200; ++i) {
      if (LogText().find(AText) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A configuration file written by hand, as the programs scramble it.
  void WriteConfig(const std::string& AText) {
    std::string bytes = AText;
    for (char& c : bytes) c = static_cast<char>(c ^ 0xA7);
    FILE* f = fopen((Dir + "/VelmoraRPro9.cfg").c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  static std::string ReadAll(const std::string& APath) {
    std::string all;
    FILE* f = fopen(APath.c_str(), "rb");
    if (!f) return all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    return all;
  }
  std::string LogText() {
    std::string all;
    if (!std::filesystem::exists(Dir + "/logs")) return all;
    for (auto& e : std::filesystem::directory_iterator(Dir + "/logs")) all += ReadAll(e.path());
    return all;
  }
};

TEST_F(ServiceRunTest, SigtermStopsTheServiceCleanly) {
  ASSERT_EQ(Wait(Start({"-set=dbprovider=SQLite", "-set=dbfile=" + Dir + "/missing.db", "-set=dbconnectdelay=600"})), 0);
  pid_t pid = Start({});
  // Until the request loop is reached, the connect delay pause is running; a stop ends it too.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid, SIGTERM);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string log = LogText();
  EXPECT_NE(log.find("Service stopping..."), std::string::npos);
  EXPECT_NE(log.find("Velmora for Retail Pro 9 service shutting down"), std::string::npos);
}

TEST_F(ServiceRunTest, InstallAndUninstallTheUnit) {
  EXPECT_EQ(Wait(Start({"/install"})), 0);
  const std::string unit = Dir + "/systemd/VelmoraRPro9Connector.service";
  ASSERT_TRUE(std::filesystem::exists(unit));
  ASSERT_TRUE(std::filesystem::exists(Dir + "/registry"));
  EXPECT_NE(LogText().find("Registry key for execution path was created."), std::string::npos);
  // The unit as systemd reads it: hardened, notifying, with the base folder writable.
  const std::string text = ReadAll(unit);
  for (const std::string& line : std::vector<std::string>{"Type=notify", "User=velmora", "ProtectSystem=strict", "NoNewPrivileges=yes",
                                 "ReadWritePaths=" + Dir + "/", "EnvironmentFile=-/etc/default/velmora",
                                 "LoadCredential=velmora_api_key", "LoadCredential=dbpassword"})
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  if (system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
    const std::string out = Dir + "/verify.txt";
    const int rc = system(("systemd-analyze verify '" + unit + "' >'" + out + "' 2>&1").c_str());
    const std::string verify = ReadAll(out);
    EXPECT_EQ(rc, 0) << verify;
    // Other units of the machine may draw remarks; ours may not.
    EXPECT_EQ(verify.find("VelmoraRPro9Connector"), std::string::npos) << verify;
  }
  EXPECT_EQ(Wait(Start({"-uninstall"})), 0);
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_NE(LogText().find("Service uninstalled."), std::string::npos);
}

TEST_F(ServiceRunTest, SettingsTheServiceCannotUseFallBackAndItRuns) {
  // Written by hand: -set refuses these values.
  WriteConfig("scanscheduling=1\r\nscaninterval=-5\r\ndbconnectdelay=3000000\r\ndbprovider=SQLite\r\ndbfile=" + Dir +
              "/missing.db\r\n");
  pid_t pid = Start({});
  ASSERT_TRUE(LogShows("Pausing 120 seconds to allow Oracle to settle.")) << LogText();
  EXPECT_EQ(Ended(pid), -1) << "the service must still run";
  kill(pid, SIGTERM);
  EXPECT_EQ(Wait(pid), 0);
  const std::string log = LogText();
  EXPECT_NE(log.find("scaninterval: cannot read \"-5\", it must be a whole number from 1000"), std::string::npos) << log;
  EXPECT_NE(log.find("dbconnectdelay: cannot read \"3000000\""), std::string::npos);
}

TEST_F(ServiceRunTest, HangupReloadsQuitStopsAndABrokenPipeIsNoEnd) {
  WriteConfig("scanscheduling=0\r\nscaninterval=600000\r\ndbconnectdelay=0\r\ndbprovider=SQLite\r\ndbfile=" + Dir +
              "/missing.db\r\n");
  // -console writes its schedule lines to a pipe nobody reads any more.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t pid = Start({"-console"}, pipeFds[1]);
  close(pipeFds[1]);
  close(pipeFds[0]);
  ASSERT_TRUE(LogShows("Connector logic enabled, awaiting trigger")) << LogText();
  kill(pid, SIGHUP);
  ASSERT_TRUE(LogShows("Reload requested; reading the configuration")) << LogText();
  EXPECT_EQ(Ended(pid), -1) << "SIGHUP and SIGPIPE must not end it";
  kill(pid, SIGQUIT);
  EXPECT_EQ(Wait(pid), 0);
}

}  // namespace
