#include "platform/ServiceHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/windows/ConsoleControl.h"
#include "platform/windows/ServiceStatus.h"
#include "platform/windows/WinCommandLine.h"
#include "platform/windows/WinText.h"

// The service control manager drives the host: the dispatcher runs on a thread of its own and
// hands the start to the thread that called Run, where every hook runs; controls become requests
// of the loop. The status goes out through TServiceStatusReporter.

namespace {

class TScHandle {
 public:
  explicit TScHandle(SC_HANDLE AHandle = nullptr) : FHandle(AHandle) {}
  ~TScHandle() {
    if (FHandle) CloseServiceHandle(FHandle);
  }
  TScHandle(const TScHandle&) = delete;
  TScHandle& operator=(const TScHandle&) = delete;
  SC_HANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  SC_HANDLE FHandle;
};

// Every refusal of the service control manager becomes an error here, naming what was asked.
[[noreturn]] void RaiseService(const std::string& AWhat, DWORD AError) {
  throw std::runtime_error(AWhat + ": " + WinErrorMessage(AError));
}

// One run of the host under the dispatcher. Lives on the stack of Run, which outlives the
// dispatcher's thread.
struct TDispatch {
  explicit TDispatch(TEventLoop& ALoop, std::wstring AName) : Loop(ALoop), Name(std::move(AName)) {}

  TEventLoop& Loop;
  std::wstring Name;
  std::atomic<SERVICE_STATUS_HANDLE> StatusHandle{nullptr};
  TServiceStatusReporter Reporter{[this](const SERVICE_STATUS& AStatus) {
    if (SERVICE_STATUS_HANDLE h = StatusHandle.load()) {
      SERVICE_STATUS s = AStatus;
      SetServiceStatus(h, &s);
    }
  }};

  std::mutex Lock;  // guards the fields below
  std::condition_variable Changed;
  bool Registered = false;       // the service's main function runs and reported the start
  bool DispatcherEnded = false;  // StartServiceCtrlDispatcherW returned
  DWORD Error = 0;               // why the dispatcher or the registration failed
  bool Finished = false;         // the hooks returned; the main function reports the stop
  DWORD ExitCode = 0;
};

// The service's main function has no context argument: it finds the run here.
std::atomic<TDispatch*> gDispatch{nullptr};

DWORD HandleControl(TDispatch& d, DWORD AControl) {
  switch (AControl) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      d.Reporter.Stopping();
      d.Loop.PostRequest(TLoopRequest::Stop);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      d.Reporter.Pausing();
      d.Loop.PostRequest(TLoopRequest::Pause);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      d.Reporter.Continuing();
      d.Loop.PostRequest(TLoopRequest::Continue);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      d.Loop.PostRequest(TLoopRequest::Reload);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Called by the manager's dispatcher through a C frame: nothing may be thrown out of it.
DWORD WINAPI ControlHandler(DWORD AControl, DWORD, void*, void* AContext) {
  try {
    return HandleControl(*static_cast<TDispatch*>(AContext), AControl);
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;  // the request could not be queued; the manager may ask again
  }
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  TDispatch& d = *gDispatch.load();
  const SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(d.Name.c_str(), ControlHandler, &d);
  std::unique_lock<std::mutex> g(d.Lock);
  if (!handle) {
    d.Error = GetLastError();
    d.Changed.notify_all();
    return;
  }
  d.StatusHandle = handle;
  d.Reporter.Starting();
  d.Registered = true;
  d.Changed.notify_all();
  // While the service thread starts, pauses, continues or stops, the manager hears from it
  // before the wait hint runs out.
  while (!d.Changed.wait_for(g, std::chrono::milliseconds(TServiceStatusReporter::kWaitHintMs / 2),
                             [&d] { return d.Finished; }))
    d.Reporter.Tick();
  d.Reporter.Stopped(d.ExitCode);
}

}  // namespace

void TServiceHost::HandleRequest(TLoopRequest ARequest) {
  TDispatch* d = gDispatch.load();
  switch (ARequest) {
    case TLoopRequest::Stop:
      FPaused = false;
      if (FHooks.ServiceStop())
        Terminate();
      else if (d)
        d->Reporter.StopRefused();
      break;
    case TLoopRequest::Pause:
      FPaused = true;
      if (d) d->Reporter.Paused();
      break;
    case TLoopRequest::Continue:
      FPaused = false;
      if (d) d->Reporter.Running();
      break;
    case TLoopRequest::Reload:
      FHooks.ServiceReload();
      break;
  }
}

int TServiceHost::Run() {
  FTerminated = false;
  FPaused = false;
  FLoop.SetRequestHandler([this](TLoopRequest r) { HandleRequest(r); });
  TDispatch dispatch(FLoop, Utf8ToWide(FName));
  gDispatch = &dispatch;
  std::thread dispatcher([&dispatch] {
    SERVICE_TABLE_ENTRYW table[] = {{dispatch.Name.data(), ServiceMain}, {nullptr, nullptr}};
    const BOOL ok = StartServiceCtrlDispatcherW(table);
    const DWORD error = ok ? 0 : GetLastError();
    std::lock_guard<std::mutex> g(dispatch.Lock);
    if (!ok) dispatch.Error = error;
    dispatch.DispatcherEnded = true;
    dispatch.Changed.notify_all();
  });
  bool registered;
  DWORD error;
  {
    std::unique_lock<std::mutex> g(dispatch.Lock);
    dispatch.Changed.wait(g, [&] { return dispatch.Registered || dispatch.DispatcherEnded || dispatch.Error != 0; });
    registered = dispatch.Registered;
    error = dispatch.Error;
  }
  int status = 1;
  if (registered) {
    // The main function reports the stop once the hooks are done, however they end.
    auto finish = [&](int AExitCode) {
      std::lock_guard<std::mutex> g(dispatch.Lock);
      dispatch.ExitCode = static_cast<DWORD>(AExitCode);
      dispatch.Finished = true;
      dispatch.Changed.notify_all();
    };
    try {
      if (FHooks.ServiceStart()) {
        dispatch.Reporter.Running();
        FHooks.ServiceExecute();
        status = 0;
      }
    } catch (...) {
      finish(1);
      dispatcher.join();
      gDispatch = nullptr;
      throw;
    }
    // The manager's recovery actions see a failed start or run as a failure.
    const int hooksCode = FHooks.ServiceExitCode();
    finish(hooksCode != 0 ? hooksCode : status);
    dispatcher.join();
  } else if (dispatch.DispatcherEnded) {
    dispatcher.join();
  } else {
    // Connected, but the main function could not register: the dispatcher waits for a status
    // that never comes, and the process ends without it.
    dispatcher.detach();
  }
  gDispatch = nullptr;
  if (!registered) {
    std::fprintf(stderr,
                 "%s runs as a Windows service, started by the service control manager (%s); "
                 "-console runs it here\n",
                 FName.c_str(), WinErrorMessage(error).c_str());
  }
  return status;
}

std::string TServiceHost::Install(const TServiceEntry& AEntry) {
  std::vector<std::string> words{AEntry.Executable};
  words.insert(words.end(), AEntry.Arguments.begin(), AEntry.Arguments.end());
  const std::wstring command = WindowsCommandLine(words);
  const std::wstring name = Utf8ToWide(FName);
  const std::wstring display = Utf8ToWide(AEntry.DisplayName.empty() ? FName : AEntry.DisplayName);

  TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (!manager) RaiseService("Cannot open the service control manager", GetLastError());
  TScHandle service(CreateServiceW(manager.Get(), name.c_str(), display.c_str(), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                   command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) {
    const DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) RaiseService("Cannot create the service " + FName, error);
    // Installed again (a newer program in another folder): the entry follows this program.
    TScHandle existing(OpenServiceW(manager.Get(), name.c_str(), SERVICE_CHANGE_CONFIG));
    if (!existing) RaiseService("Cannot open the service " + FName, GetLastError());
    if (!ChangeServiceConfigW(existing.Get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                              command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, display.c_str()))
      RaiseService("Cannot change the service " + FName, GetLastError());
  }
  FHooks.ServiceAfterInstall();
  return "service " + FName;
}

namespace {
// Asks a running service to stop and waits a bounded time for it; a service that is still
// stopping then is deleted once it has stopped.
void StopBeforeDelete(SC_HANDLE AService) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(AService, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
  ControlService(AService, SERVICE_CONTROL_STOP, &status);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (status.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (!QueryServiceStatus(AService, &status)) return;
  }
}
}  // namespace

std::string TServiceHost::Uninstall() {
  FHooks.ServiceBeforeUninstall();
  TScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) RaiseService("Cannot open the service control manager", GetLastError());
  TScHandle service(OpenServiceW(manager.Get(), Utf8ToWide(FName).c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (!service) {
    // Nothing to remove is what was asked for.
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) RaiseService("Cannot open the service " + FName, GetLastError());
  } else {
    StopBeforeDelete(service.Get());
    if (!DeleteService(service.Get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
      RaiseService("Cannot delete the service " + FName, GetLastError());
  }
  FHooks.ServiceAfterUninstall();
  return "service " + FName;
}

std::string TServiceHost::StartHint() const { return "sc start " + FName; }

std::string TServiceHost::UninstallHint() const { return {}; }

// ---------------------------------------------------------------- console controls

namespace {

std::atomic<TEventLoop*> gConsoleLoop{nullptr};

// Set when the bridge goes: the program has ended its work and flushed its log. Never closed, so
// a handler still waiting on it never holds a stale handle.
HANDLE ConsoleDone() {
  static const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return done;
}

BOOL HandleConsoleEvent(TEventLoop* loop, DWORD AEvent) {
  switch (AEvent) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      loop->PostRequest(TLoopRequest::Stop);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends as soon as this returns: give the loop the few seconds Windows allows to
      // stop and write its last lines.
      loop->PostRequest(TLoopRequest::Stop);
      WaitForSingleObject(ConsoleDone(), 4000);
      return TRUE;
    default:
      return FALSE;  // a logoff is not the service's end
  }
}

}  // namespace

// Called by the console's own thread: nothing may be thrown out of it.
BOOL WINAPI ConsoleControlHandler(DWORD AEvent) {
  TEventLoop* loop = gConsoleLoop.load();
  if (!loop) return FALSE;
  try {
    return HandleConsoleEvent(loop, AEvent);
  } catch (...) {
    return FALSE;  // not handled: the system's default ends the process
  }
}

struct TServiceHost::TSignalBridge::Impl {};

TServiceHost::TSignalBridge::TSignalBridge(TEventLoop& ALoop) : FImpl(std::make_unique<Impl>()) {
  ResetEvent(ConsoleDone());
  gConsoleLoop = &ALoop;
  SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

TServiceHost::TSignalBridge::~TSignalBridge() {
  gConsoleLoop = nullptr;
  SetEvent(ConsoleDone());
  SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
}

std::unique_ptr<TServiceHost::TSignalBridge> TServiceHost::BridgeSignals(TEventLoop& ALoop) {
  return std::make_unique<TSignalBridge>(ALoop);
}
