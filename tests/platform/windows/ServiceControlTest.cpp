// The host under the real service control manager: install, start, pause, continue, reload, stop
// and uninstall a small service (service-child/ServiceChild.cpp) that writes down what its hooks
// saw. Every wait is bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/TempFolder.h"
#include "platform/EventLoop.h"
#include "platform/FileUtils.h"
#include "platform/ServiceHost.h"
#include "platform/StringList.h"
#include "platform/windows/ConsoleControl.h"
#include "platform/windows/WinCommandLine.h"
#include "platform/windows/WinText.h"

namespace {

// The installing side's hooks: only counted.
struct TCountingHooks : IServiceHooks {
  int AfterInstall = 0, BeforeUninstall = 0, AfterUninstall = 0;
  void ServiceAfterInstall() override { ++AfterInstall; }
  void ServiceBeforeUninstall() override { ++BeforeUninstall; }
  void ServiceAfterUninstall() override { ++AfterUninstall; }
  bool ServiceStart() override { return false; }
  void ServiceExecute() override {}
  bool ServiceStop() override { return true; }
};

// The build folder as wine shows it (drive Z: is the host's root).
std::string ChildProgram() {
  std::string path = VELMORA_SERVICE_CHILD;
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

class ServiceControl : public ::testing::Test {
 protected:
  void SetUp() override {
    Manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(Manager, nullptr) << WinErrorMessage(GetLastError());
    // A folder with a blank and non-ASCII letters: the command line must keep it one word.
    ASSERT_TRUE(ForceDirectories(Folder));
    Program = Folder + "ServiceChild.exe";
    ASSERT_TRUE(CopyFileW(Utf8ToWide(ChildProgram()).c_str(), Utf8ToWide(Program).c_str(), FALSE))
        << ChildProgram() << ": " << WinErrorMessage(GetLastError());
  }
  void TearDown() override {
    if (SC_HANDLE s = OpenServiceW(Manager, Utf8ToWide(Name).c_str(), SERVICE_ALL_ACCESS)) {
      SERVICE_STATUS st{};
      ControlService(s, SERVICE_CONTROL_STOP, &st);
      WaitFor(s, SERVICE_STOPPED);
      DeleteService(s);
      CloseServiceHandle(s);
    }
    CloseServiceHandle(Manager);
  }

  // The service's state once it is AState, or whatever it is when 30 s have passed.
  static SERVICE_STATUS WaitFor(SC_HANDLE AService, DWORD AState) {
    SERVICE_STATUS st{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QueryServiceStatus(AService, &st) && st.dwCurrentState != AState &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return st;
  }
  std::vector<std::string> Events() const {
    TStringList lines;
    if (FileExists(EventsFile)) lines.SetText(ReadFileBytes(EventsFile));
    std::vector<std::string> out;
    for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
    return out;
  }
  // For about half a minute after wine starts, its manager is still starting the automatic
  // services (some time out there): a start is refused as locked or times out meanwhile.
  static bool Start(SC_HANDLE AService) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!StartServiceW(AService, 0, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_SERVICE_ALREADY_RUNNING) return true;
      if ((error != ERROR_SERVICE_DATABASE_LOCKED && error != ERROR_SERVICE_REQUEST_TIMEOUT) ||
          std::chrono::steady_clock::now() >= until) {
        SetLastError(error);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }
  bool WaitForEvent(const std::string& AEvent) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      for (const std::string& e : Events())
        if (e == AEvent) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  TServiceEntry Entry(const std::string& AMode) const {
    // Display names are unique too.
    return {Name + " \xC3\xA9", Program, {EventsFile, AMode, Name}, ""};
  }

  TTempFolder Temp;
  std::string Folder = Temp.Path() + "Velmora \xC3\xA9t\xC3\xA9\\";
  std::string Program;
  std::string EventsFile = Temp.Path() + "events.txt";
  // One name per test: a service deleted while a handle is open lingers until the handle goes.
  std::string Name = "VelmoraTest" + std::to_string(GetCurrentProcessId()) +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  SC_HANDLE Manager = nullptr;
  TEventLoop Loop;
  TCountingHooks Hooks;
  TServiceHost Host{Loop, Hooks, Name};
};

}  // namespace

TEST_F(ServiceControl, InstallStartControlsStopAndUninstall) {
  EXPECT_EQ(Host.Install(Entry("ok")), "service " + Name);
  EXPECT_EQ(Hooks.AfterInstall, 1);

  SC_HANDLE service = OpenServiceW(Manager, Utf8ToWide(Name).c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr) << WinErrorMessage(GetLastError());
  {
    DWORD size = 0;
    QueryServiceConfigW(service, nullptr, 0, &size);
    std::vector<BYTE> buf(size);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    ASSERT_TRUE(QueryServiceConfigW(service, config, size, &size)) << WinErrorMessage(GetLastError());
    EXPECT_EQ(WideToUtf8(config->lpDisplayName), Name + " \xC3\xA9");
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), WindowsCommandLine({Program, EventsFile, "ok", Name}));
  }

  ASSERT_TRUE(Start(service)) << WinErrorMessage(GetLastError());
  SERVICE_STATUS st = WaitFor(service, SERVICE_RUNNING);
  ASSERT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(st.dwControlsAccepted & (SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN),
            static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));
  ASSERT_TRUE(WaitForEvent("execute"));

  struct Control {
    DWORD control, settled;
    const char* event;
  };
  const Control controls[] = {
      {SERVICE_CONTROL_PAUSE, SERVICE_PAUSED, "paused"},
      {SERVICE_CONTROL_CONTINUE, SERVICE_RUNNING, "continued"},
      {SERVICE_CONTROL_PARAMCHANGE, SERVICE_RUNNING, "reload"},
      {SERVICE_CONTROL_STOP, SERVICE_STOPPED, "end"},
  };
  for (const Control& c : controls) {
    SCOPED_TRACE(c.event);
    SERVICE_STATUS reply{};
    EXPECT_TRUE(ControlService(service, c.control, &reply)) << WinErrorMessage(GetLastError());
    EXPECT_TRUE(WaitForEvent(c.event));
    EXPECT_EQ(WaitFor(service, c.settled).dwCurrentState, c.settled);
  }
  st = WaitFor(service, SERVICE_STOPPED);
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(Events(), (std::vector<std::string>{"start", "execute", "paused", "continued", "reload", "stop", "end"}));

  // Uninstalling a running service stops it first.
  ASSERT_TRUE(Start(service)) << WinErrorMessage(GetLastError());
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  CloseServiceHandle(service);
  EXPECT_EQ(Host.Uninstall(), "service " + Name);
  EXPECT_EQ(Hooks.BeforeUninstall, 1);
  EXPECT_EQ(Hooks.AfterUninstall, 1);
  EXPECT_EQ(Events().back(), "end");
  service = OpenServiceW(Manager, Utf8ToWide(Name).c_str(), SERVICE_QUERY_STATUS);
  if (service) {
    // Deleted once the last handle goes; it must at least have stopped.
    EXPECT_EQ(WaitFor(service, SERVICE_STOPPED).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    CloseServiceHandle(service);
  } else {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  }
  EXPECT_EQ(Host.Uninstall(), "service " + Name) << "nothing left to remove is no error";
}

TEST_F(ServiceControl, AFailedStartEndsWithTheServicesExitCode) {
  Host.Install(Entry("fail"));
  Host.Install(Entry("fail"));  // installed again: the entry is replaced, not refused
  SC_HANDLE service = OpenServiceW(Manager, Utf8ToWide(Name).c_str(), SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr) << WinErrorMessage(GetLastError());
  ASSERT_TRUE(Start(service)) << WinErrorMessage(GetLastError());
  const SERVICE_STATUS st = WaitFor(service, SERVICE_STOPPED);
  CloseServiceHandle(service);
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(st.dwServiceSpecificExitCode, 78u);
  EXPECT_EQ(Events(), (std::vector<std::string>{"start-failed"}));
}

TEST_F(ServiceControl, StartedByHandItSaysItIsAServiceAndFails) {
  std::wstring line = WindowsCommandLine({Program, EventsFile, "ok", Name});
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << WinErrorMessage(GetLastError());
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(Events().empty()) << "no hook ran";
}

// Wine without a display has no console to raise the events in, so the handler the bridge
// installs is called as the console would call it.
TEST(ConsoleControl, CtrlCAndCtrlBreakAreStopRequestsALogoffIsNot) {
  struct Case {
    DWORD event;
    BOOL handled;
  };
  for (const Case& c : {Case{CTRL_C_EVENT, TRUE}, Case{CTRL_BREAK_EVENT, TRUE}, Case{CTRL_LOGOFF_EVENT, FALSE}}) {
    SCOPED_TRACE(c.event);
    TEventLoop loop;
    {
      auto bridge = TServiceHost::BridgeSignals(loop);
      EXPECT_EQ(ConsoleControlHandler(c.event), c.handled);
      EXPECT_EQ(loop.StopPending(), c.handled == TRUE);
    }
    EXPECT_EQ(ConsoleControlHandler(c.event), FALSE) << "after the bridge is gone, the default handling";
  }
}
