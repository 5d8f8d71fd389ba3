#include "platform/ServiceHost.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "platform/FileUtils.h"

std::string SystemdUnitFolder() {
  const char* dir = std::getenv("VELMORA_SYSTEMD_DIR");
  return IncludeTrailingPathDelimiter(dir && *dir ? dir : "/etc/systemd/system");
}

TServiceHost::TServiceHost(TEventLoop& ALoop, IServiceHooks& AHooks, std::string AServiceName)
    : FLoop(ALoop), FHooks(AHooks), FName(std::move(AServiceName)) {}

TServiceHost::~TServiceHost() { FLoop.SetRequestHandler(nullptr); }

std::string TServiceHost::UnitFilePath() const { return SystemdUnitFolder() + FName + ".service"; }

void TServiceHost::HandleRequest(TLoopRequest ARequest) {
  switch (ARequest) {
    case TLoopRequest::Stop:
      FPaused = false;
      if (FHooks.ServiceStop()) Terminate();
      break;
    case TLoopRequest::Pause:
      FPaused = true;
      break;
    case TLoopRequest::Continue:
      FPaused = false;
      break;
    case TLoopRequest::Reload:
      FHooks.ServiceReload();
      break;
  }
}

void TServiceHost::ProcessRequests(bool AWaitForMessage) {
  FLoop.HandleRequests();
  if (FTerminated) return;
  if (FPaused) {
    // No message and no timer event runs while paused; only a request wakes the thread.
    if (AWaitForMessage) FLoop.WaitForRequest(60000);
    return;
  }
  FLoop.ProcessMessages();
  if (AWaitForMessage && !FTerminated) FLoop.WaitForWork(60000);
}

int TServiceHost::Run() {
  FTerminated = false;
  FPaused = false;
  FLoop.SetRequestHandler([this](TLoopRequest r) { HandleRequest(r); });
  if (!FHooks.ServiceStart()) return 1;
  FHooks.ServiceExecute();
  return 0;
}

std::string TServiceHost::Install(const std::string& AUnitText) {
  const std::string path = UnitFilePath();
  ForceDirectories(SystemdUnitFolder());
  WriteFileAtomic(path, AUnitText, 0644);
  FHooks.ServiceAfterInstall();
  return path;
}

std::string TServiceHost::Uninstall() {
  const std::string path = UnitFilePath();
  FHooks.ServiceBeforeUninstall();
  if (FileExists(path) && !DeleteFile(path)) throw EFileError("Cannot delete \"" + path + "\"");
  FHooks.ServiceAfterUninstall();
  return path;
}

// ---------------------------------------------------------------- signals

namespace {
sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

struct TServiceHost::TSignalBridge::Impl {
  TEventLoop& Loop;
  sigset_t Set = ServiceSignals();
  sigset_t OldMask{};
  std::atomic<bool> Ending{false};
  std::thread Waiter;

  explicit Impl(TEventLoop& ALoop) : Loop(ALoop) {}
};

TServiceHost::TSignalBridge::TSignalBridge(TEventLoop& ALoop) : FImpl(std::make_unique<Impl>(ALoop)) {
  // Blocked here, the signals stay pending until the waiter takes them: no handler runs in a
  // signal context, and SIGTSTP no longer stops the process by itself.
  pthread_sigmask(SIG_BLOCK, &FImpl->Set, &FImpl->OldMask);
  signal(SIGPIPE, SIG_IGN);
  FImpl->Waiter = std::thread([impl = FImpl.get()] {
    while (!impl->Ending.load()) {
      timespec timeout{0, 100 * 1000 * 1000};
      int sig = sigtimedwait(&impl->Set, nullptr, &timeout);
      if (sig == SIGTERM || sig == SIGINT || sig == SIGQUIT) impl->Loop.PostRequest(TLoopRequest::Stop);
      else if (sig == SIGHUP) impl->Loop.PostRequest(TLoopRequest::Reload);
      else if (sig == SIGTSTP) impl->Loop.PostRequest(TLoopRequest::Pause);
      else if (sig == SIGCONT) impl->Loop.PostRequest(TLoopRequest::Continue);
    }
  });
}

TServiceHost::TSignalBridge::~TSignalBridge() {
  FImpl->Ending = true;
  FImpl->Waiter.join();
  pthread_sigmask(SIG_SETMASK, &FImpl->OldMask, nullptr);
}

std::unique_ptr<TServiceHost::TSignalBridge> TServiceHost::BridgeSignals(TEventLoop& ALoop) {
  return std::make_unique<TSignalBridge>(ALoop);
}
