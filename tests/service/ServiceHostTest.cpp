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

const char* const kExecute = "Connector.TVelmoraRPro9Connector.ServiceExecute";

// The service class on a virtual-time loop with the fake database, run by a host.
class ServiceHostTest : public ::testing::Test, public TServiceFixture {
 protected:
  TEventLoop Loop{Clock};
  std::shared_ptr<TFakeDatabase> Db = std::make_shared<TFakeDatabase>(*Clock);
  std::function<void()> Cycle = [] {};
  int Cycles = 0;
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
    Clock->OnSleep = [=, this]() mutable {
      if (prev) prev();
      if (!sent && Clock->MonotonicMs() >= AMinute * 60000) {
        sent = true;
        Loop.PostRequest(ARequest);
      }
    };
  }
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
  EXPECT_TRUE(Service.Controller()->Closing());
  EXPECT_FALSE(DatabaseReady);
}

TEST_F(ServiceHostTest, AStopDuringACycleWaitsForTheCycle) {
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
  for (int64_t m : at) EXPECT_TRUE(m < 5 || m >= 35) << "cycle at minute " << m;
}

TEST_F(ServiceHostTest, AStopEndsTheConnectDelayPause) {
  DBConnectDelay = 600;
  SaveConfig();
  RequestAt(1, TLoopRequest::Stop);
  EXPECT_EQ(Host.Run(), 0);
  EXPECT_LT(Clock->MonotonicMs(), 600000);
  EXPECT_EQ(Cycles, 0);
  EXPECT_TRUE(HasLine(ltInfo, "Connector.ServiceStop", "Service stopping..."));
}

TEST_F(ServiceHostTest, InstallWritesTheUnitAndTheRegistryValuesAndUninstallRemovesTheUnit) {
  const std::string unit = Host.Install(ServiceUnitText("/opt/velmora/VelmoraSyncService"));
  EXPECT_EQ(unit, Folder() + "systemd/VelmoraRPro9Connector.service");
  const std::string text = ReadFileBytes(unit);
  EXPECT_NE(text.find("ExecStart=/opt/velmora/VelmoraSyncService\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WorkingDirectory=/opt/velmora/\n"), std::string::npos);
  EXPECT_NE(text.find("Description=Velmora Service for Retail Pro 9\n"), std::string::npos);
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
  EXPECT_EQ(Service.Controller(), nullptr);
  EXPECT_EQ(dlgConnectorLogic, nullptr);

  Host.Uninstall();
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
    reg.WriteString("ServiceDirectory", Folder() + "base");
  }
  ASSERT_TRUE(Service.ServiceStart());
  EXPECT_EQ(ExeDir, base);
  EXPECT_EQ(LogFolder, base + "logs/");
}

// Signals are bridged in a child process: there the bridge is made before any other thread, as
// the program does it.
int ChildRequestFor(int ASignal) {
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
  EXPECT_EQ(ChildRequestFor(SIGTSTP), static_cast<int>(TLoopRequest::Pause));
  EXPECT_EQ(ChildRequestFor(SIGCONT), static_cast<int>(TLoopRequest::Continue));
}

}  // namespace

namespace {

TEST(ServiceUnit, CarriesTheCommandAndTheExecutablesFolder) {
  const std::string text = ServiceUnitText("/opt/velmora/VelmoraSyncService \"-basedir=/srv/velmora/\"");
  EXPECT_NE(text.find("ExecStart=/opt/velmora/VelmoraSyncService \"-basedir=/srv/velmora/\"\n"), std::string::npos);
  EXPECT_NE(text.find("WorkingDirectory=/opt/velmora/\n"), std::string::npos);
}

}  // namespace
