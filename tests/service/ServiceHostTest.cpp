/*
 * Tests the service host running the connector service on a virtual-time loop with a fake
 * database, from start through cycles, pause, continue and stop, and also install, uninstall, the
 * base folder read from the registry, signal bridging and unit-file text. The fixture builds the
 * service from a factory whose cycle callback counts runs and reports success, and it points the
 * registry file and unit folder at the test folder through environment variables. Requests are
 * posted from the clock's sleep hook, so they land at chosen virtual minutes. Signal tests fork a
 * child so the bridge exists before any other thread.
 */
#include "platform/ServiceHost.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ServiceTestSupport.h"
#include "config/uConnectorConfig.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/CommandLine.h"
#include "platform/Registry.h"
#include "service/uVelmoraRPro9Service.h"

namespace {

// Log source of the service's execution loop, matched in HasLine checks.
const char* const kExecute = "Connector.TVelmoraRPro9Connector.ServiceExecute";

// The service class on a virtual-time loop with the fake database, run by a host.
class ServiceHostTest : public ::testing::Test, public TServiceFixture {
 protected:
  TEventLoop Loop{Clock};
  std::shared_ptr<TFakeDatabase> Db = std::make_shared<TFakeDatabase>(*Clock);
  std::function<void()> Cycle = [] {};
  int Cycles = 0;
  // The factory is called with the loop, and each logic it makes runs the Cycle hook and reports
  // success, so tests decide what a cycle does and can count them.
  TVelmoraRPro9Connector Service{Loop, [this](TEventLoop& loop) {
                                   return std::make_unique<TdlgConnectorLogic>(
                                       loop, Db, [this](TVelmoraConnection*, const std::string&, const std::string&,
                                                        std::function<bool()>, TCycleReport& report) {
                                         ++Cycles;
                                         Cycle();
                                         report = TCycleReport{true, {}};
                                       });
                                 }};
  TServiceHost Host{Loop, Service, ServiceName};

  // Console mode off and the registry file and unit folder redirected under the test folder;
  // SetHost links the service back to its host.
  ServiceHostTest() {
    ConsoleMode = false;
    setenv("VELMORA_REGISTRY_FILE", (Folder() + "registry").c_str(), 1);
    setenv("VELMORA_SYSTEMD_DIR", (Folder() + "systemd").c_str(), 1);
    Service.SetHost(&Host);
  }
  ~ServiceHostTest() override {
    unsetenv("VELMORA_REGISTRY_FILE");
    unsetenv("VELMORA_SYSTEMD_DIR");
  }
  // Posts a request once the virtual clock has passed the given minute.
  void RequestAt(int64_t AMinute, TLoopRequest ARequest) {
    auto prev = Clock->OnSleep;
    bool sent = false;
    // Wraps any earlier hook, so several RequestAt calls stack; each posts once, at the first
    // sleep that ends at or past its minute.
    Clock->OnSleep = [=, this]() mutable {
      if (prev) prev();
      if (!sent && Clock->MonotonicMs() >= AMinute * 60000) {
        sent = true;
        Loop.PostRequest(ARequest);
      }
    };
  }
  // Index of the first log line ending with the message, or npos; used to compare the order of two
  // lines.
  size_t IndexOf(const std::string& AMsg) {
    auto lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].size() >= AMsg.size() && lines[i].compare(lines[i].size() - AMsg.size(), AMsg.size(), AMsg) == 0)
        return i;
    return std::string::npos;
  }
};

TEST_F(ServiceHostTest, RunsCyclesUntilAStopAndDisablesOnTheWayOut) {
  DBConnectDelay = 0;
  RequestAt(25, TLoopRequest::Stop);
  EXPECT_EQ(Host.Run(), 0);
  EXPECT_EQ(Cycles, 2);  // at 10 and 20 minutes
  EXPECT_TRUE(HasLine(ltInfo, "", "Service started."));
  EXPECT_TRUE(HasLine(ltInfo, kExecute, "Pausing 0 seconds to allow Oracle to settle."));
  EXPECT_TRUE(HasLine(ltInfo, kExecute, "Velmora for Retail Pro 9 service entering execution loop"));
  EXPECT_TRUE(HasLine(ltInfo, "Connector.ServiceStop", "Service stopping..."));
  EXPECT_TRUE(HasLine(ltInfo, "Connector.ServiceStop", "Service stopped"));
  EXPECT_TRUE(HasLine(ltInfo, "", "Velmora for Retail Pro 9 service shutting down"));
  EXPECT_TRUE(HasLine(ltExit, kExecute, "END"));
  ASSERT_NE(Service.Controller(), nullptr);  // not freed by the stop path
  // The stop path leaves the controller marked closing and the database marked not ready.
  EXPECT_TRUE(Service.Controller()->Closing());
  EXPECT_FALSE(DatabaseReady);
}

TEST_F(ServiceHostTest, AStopDuringACycleWaitsForTheCycle) {
  // The cycle itself posts the stop, so the stop arrives while a run is in progress.
  Cycle = [this] {
    Loop.PostRequest(TLoopRequest::Stop);
    Clock->Advance(60000);
  };
  EXPECT_EQ(Host.Run(), 0);
  EXPECT_EQ(Cycles, 1);
  const size_t completed = IndexOf("======Run completed=======");
  const size_t stopping = IndexOf("Service stopping...");
  ASSERT_NE(completed, std::string::npos);
  ASSERT_NE(stopping, std::string::npos);
  // The run's completion is logged before stopping begins, so the stop waited for the cycle.
  EXPECT_LT(completed, stopping);
}

TEST_F(ServiceHostTest, NoCycleRunsWhilePaused) {
  RequestAt(5, TLoopRequest::Pause);
  RequestAt(35, TLoopRequest::Continue);
  RequestAt(41, TLoopRequest::Stop);
  std::vector<int64_t> at;
  Cycle = [&] { at.push_back(Clock->MonotonicMs() / 60000); };
  EXPECT_EQ(Host.Run(), 0);
  ASSERT_FALSE(at.empty());
  // With requests at minutes 5, 35 and 41, any cycle must fall before the pause or after the
  // continue.
  for (int64_t m : at) EXPECT_TRUE(m < 5 || m >= 35) << "cycle at minute " << m;
}

TEST_F(ServiceHostTest, AStopEndsTheConnectDelayPause) {
  // Weekly: the interval mode folds the delay into its first interval instead of pausing.
  ScanScheduling = 1;
  DBConnectDelay = 600;
  SaveConfig();
  // Queued when the pause begins (a virtual sleep cannot be cut in the middle).
  Loop.PostRequest(TLoopRequest::Stop);
  EXPECT_EQ(Host.Run(), 0);
  // Stopped before the 600 s pause ran out and before any cycle.
  EXPECT_LT(Clock->MonotonicMs(), 600000);
  EXPECT_EQ(Cycles, 0);
  EXPECT_TRUE(HasLine(ltInfo, "Connector.ServiceStop", "Service stopping..."));
  // Acted on at once: no database check, no timer switched on first.
  EXPECT_TRUE(HasLine(ltWarning, kExecute, "Service is closing... aborting startup..."));
  EXPECT_TRUE(Db->CheckUptimes.empty());
  EXPECT_FALSE(AnyLineContains("turning on timers"));
}

TEST_F(ServiceHostTest, AnOutOfRangeConnectDelayFallsBackToItsDefault) {
  // A delay of 3000000 cannot be read, so the pause uses 120 s and the service still ends with
  // status 0.
  EditFile({"dbconnectdelay", "scanscheduling"}, [] {
    DBConnectDelay = 3000000;
    ScanScheduling = 1;
  });
  RequestAt(1, TLoopRequest::Stop);
  EXPECT_EQ(Host.Run(), 0);
  EXPECT_EQ(Service.ExitCode(), 0);
  EXPECT_TRUE(HasLine(ltInfo, kExecute, "Pausing 120 seconds to allow Oracle to settle."));
  EXPECT_TRUE(AnyLineContains("dbconnectdelay: cannot read \"3000000\", it must be a whole number from 0 to 2147483"));
}

TEST_F(ServiceHostTest, AStartThatFailsIsLoggedAndEndsWithTheConfigurationStatus) {
  // The factory throws as a bad setting would, so the start fails before any logic exists.
  TVelmoraRPro9Connector failing(Loop, [](TEventLoop&) -> std::unique_ptr<TdlgConnectorLogic> {
    throw std::invalid_argument("scaninterval -5 is negative");
  });
  TServiceHost host(Loop, failing, ServiceName);
  failing.SetHost(&host);
  EXPECT_NE(host.Run(), 0);
  EXPECT_EQ(failing.ExitCode(), 78);
  EXPECT_TRUE(AnyLineContains("scaninterval -5 is negative"));
  EXPECT_EQ(Cycles, 0);
}

TEST_F(ServiceHostTest, InstallWritesTheUnitAndTheRegistryValuesAndUninstallRemovesTheUnit) {
  const std::string unit = Host.Install(
      {ServiceDisplayName, "/opt/velmora/VelmoraSyncService", {}, ServiceUnitText("/opt/velmora/VelmoraSyncService")});
  // The unit is written to the redirected unit folder and named after the service.
  EXPECT_EQ(unit, Folder() + "systemd/VelmoraRPro9Connector.service");
  const std::string text = ReadFileBytes(unit);
  EXPECT_NE(text.find("ExecStart=/opt/velmora/VelmoraSyncService\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WorkingDirectory=/opt/velmora/\n"), std::string::npos);
  EXPECT_NE(text.find("Description=Velmora Service for Retail Pro 9\n"), std::string::npos);
  // No template placeholder may survive in the written unit.
  EXPECT_EQ(text.find('{'), std::string::npos) << "every placeholder filled";

  TRegistry reg;
  reg.SetRootKey(TRegistryRoot::LocalMachine);
  ASSERT_TRUE(reg.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Services\\VelmoraRPro9Connector"));
  EXPECT_EQ(reg.ReadString("Description"), "Velmora connector service for Retail Pro 9.");
  reg.CloseKey();
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\QeltSoftware\\Velmora\\VelmoraRPro9Connector"));
  EXPECT_EQ(reg.ReadString("ServiceDirectory"), ExecutableFolder());

  EXPECT_TRUE(HasLine(ltInfo, "", "Service installed."));
  EXPECT_TRUE(HasLine(ltInfo, "", "Registry key for execution path was created."));
  // Installing builds neither the controller nor the connector logic.
  EXPECT_EQ(Service.Controller(), nullptr);
  EXPECT_EQ(dlgConnectorLogic, nullptr);

  Host.Uninstall();
  // Uninstall deletes the unit file and still creates no controller.
  EXPECT_FALSE(FileExists(unit));
  EXPECT_TRUE(HasLine(ltInfo, "", "Uninstalling service"));
  EXPECT_TRUE(HasLine(ltInfo, "", "Service uninstalled."));
  EXPECT_EQ(Service.Controller(), nullptr);
}

TEST_F(ServiceHostTest, TheServiceReadsItsBaseFolderFromTheRegistry) {
  const std::string base = Folder() + "base/";
  ASSERT_TRUE(ForceDirectories(base));
  {
    TRegistry reg;
    reg.SetRootKey(TRegistryRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Velmora\\dlgConnectorLogic", true));
    // Stored without a trailing slash; ServiceStart adds one, giving ExeDir base/ with logs/ under
    // it.
    reg.WriteString("ServiceDirectory", Folder() + "base");
  }
  ASSERT_TRUE(Service.ServiceStart());
  EXPECT_EQ(ExeDir, base);
  EXPECT_EQ(LogFolder, base + "logs/");
  // The log itself moved there too, not only the messages that name the folder.
  if (TKvLogger* l = DefaultLogger()) l->WaitUntilDrained();
  const auto logs = ListFiles(base + "logs/", "*.log");
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(ReadFileBytes(base + "logs/" + logs.front()).find("Service started."), std::string::npos);
}

// Signals are bridged in a child process: there the bridge is made before any other thread, as
// the program does it.
int ChildRequestFor(int ASignal) {
  // The child raises the signal at itself and exits with the request's enum value, 10 if no
  // request came within 5 s, or 11 if not exactly one was handled; the parent returns that status,
  // or -1 when the child died from a signal.
  pid_t pid = fork();
  if (pid == 0) {
    TEventLoop loop(std::make_shared<TSystemClock>());
    auto bridge = TServiceHost::BridgeSignals(loop);
    kill(getpid(), ASignal);
    if (!loop.WaitForRequest(5000)) _exit(10);
    std::vector<TLoopRequest> got;
    loop.SetRequestHandler([&](TLoopRequest r) { got.push_back(r); });
    loop.HandleRequests();
    _exit(got.size() == 1 ? static_cast<int>(got[0]) : 11);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceSignals, BecomeRequestsOfTheLoop) {
  EXPECT_EQ(ChildRequestFor(SIGTERM), static_cast<int>(TLoopRequest::Stop));
  EXPECT_EQ(ChildRequestFor(SIGINT), static_cast<int>(TLoopRequest::Stop));
  EXPECT_EQ(ChildRequestFor(SIGQUIT), static_cast<int>(TLoopRequest::Stop));
  // Hang-up reloads, terminal stop pauses and continue resumes; the three termination signals all
  // stop.
  EXPECT_EQ(ChildRequestFor(SIGHUP), static_cast<int>(TLoopRequest::Reload));
  EXPECT_EQ(ChildRequestFor(SIGTSTP), static_cast<int>(TLoopRequest::Pause));
  EXPECT_EQ(ChildRequestFor(SIGCONT), static_cast<int>(TLoopRequest::Continue));
}

TEST(ServiceSignals, ABrokenPipeDoesNotEndTheProgram) {
  pid_t pid = fork();
  if (pid == 0) {
    TEventLoop loop(std::make_shared<TSystemClock>());
    auto bridge = TServiceHost::BridgeSignals(loop);
    kill(getpid(), SIGPIPE);
    // Exit 0 means the broken-pipe signal neither killed the child nor queued a request.
    _exit(loop.RequestPending() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by the signal shows as not exited, and the signal is named.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

// Checks the ExecStart and WorkingDirectory lines of the unit text for plain paths, paths with
// blanks and paths with special characters.
TEST(ServiceUnit, CarriesTheCommandAndTheExecutablesFolder) {
  struct TCase {
    std::string Executable, Argument, ExecStart, WorkingDirectory;
  };
  const TCase cases[] = {
      {"/opt/velmora/VelmoraSyncService", "-basedir=/srv/velmora/",
       "/opt/velmora/VelmoraSyncService \"-basedir=/srv/velmora/\"", "/opt/velmora/"},
      // A blank would split the path into two words.
      {"/opt/my velmora/VelmoraSyncService", "-basedir=/srv/my base/",
       "\"/opt/my velmora/VelmoraSyncService\" \"-basedir=/srv/my base/\"", "/opt/my velmora/"},
      // Specifiers, variables, quotes and backslashes stay literal.
      {"/opt/v%h/VelmoraSyncService", "-basedir=/srv/$HOME/\"q\"\\",
       "/opt/v%%h/VelmoraSyncService \"-basedir=/srv/$$HOME/\\\"q\\\"\\\\\"", "/opt/v%%h/"},
  };
  for (const TCase& c : cases) {
    const std::string text = ServiceUnitText(c.Executable, {c.Argument});
    // The argument is always quoted and the executable only when it holds a blank; % is doubled in
    // the executable and working directory, while in the argument $ is doubled and quotes and
    // backslashes get a backslash.
    EXPECT_NE(text.find("\nExecStart=" + c.ExecStart + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWorkingDirectory=" + c.WorkingDirectory + "\n"), std::string::npos) << text;
  }
}

}  // namespace
