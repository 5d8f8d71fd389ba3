/*
 * Runs the program as a systemd service: it writes and removes the unit file and turns POSIX
 * signals into event-loop requests. TSignalBridge blocks the service signals, reads them from a
 * signalfd on a waiter thread and posts Stop, Reload, Pause or Continue to the loop.
 * HandleRequest, installed by Run, acts on those requests through the hooks. Run calls
 * ServiceStart and runs ServiceExecute only when the start succeeds.
 */
#include "platform/ServiceHost.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/FileUtils.h"

std::string SystemdUnitFolder() {
  // An empty variable counts as unset; the trailing delimiter lets UnitFilePath append the name
  // directly.
  const char* dir = std::getenv("VELMORA_SYSTEMD_DIR");
  return IncludeTrailingPathDelimiter(dir && *dir ? dir : "/etc/systemd/system");
}

std::string TServiceHost::UnitFilePath() const { return SystemdUnitFolder() + FName + ".service"; }

void TServiceHost::HandleRequest(TLoopRequest ARequest) {
  switch (ARequest) {
    case TLoopRequest::Stop:
      FPaused = false;
      // Stop clears the pause first, and the service terminates only when ServiceStop agrees.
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

int TServiceHost::Run() {
  FTerminated = false;
  FPaused = false;
  FLoop.SetRequestHandler([this](TLoopRequest r) { HandleRequest(r); });
  // Exit code 1 when the start is refused, 0 once execution returns.
  if (!FHooks.ServiceStart()) return 1;
  FHooks.ServiceExecute();
  return 0;
}

std::string TServiceHost::Install(const TServiceEntry& AEntry) {
  const std::string path = UnitFilePath();
  // The result of creating the folder is not checked, so a failure shows up when WriteFileAtomic
  // throws.
  ForceDirectories(SystemdUnitFolder());
  WriteFileAtomic(path, AEntry.UnitText, 0644);
  FHooks.ServiceAfterInstall();
  return path;
}

std::string TServiceHost::Uninstall() {
  const std::string path = UnitFilePath();
  FHooks.ServiceBeforeUninstall();
  // A missing unit file is not an error.
  if (FileExists(path) && !DeleteFile(path)) throw EFileError("Cannot delete \"" + path + "\"");
  FHooks.ServiceAfterUninstall();
  return path;
}

std::string TServiceHost::StartHint() const { return "systemctl daemon-reload && systemctl enable --now " + FName; }

std::string TServiceHost::UninstallHint() const { return "systemctl daemon-reload"; }

// ---------------------------------------------------------------- signals

namespace {
// SIGTSTP and SIGCONT become pause and continue, SIGHUP becomes reload, and the other three become
// stop.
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
  int SignalFd = -1;
  // Written once by the destructor: ends the waiter's poll at once instead of at a timeout.
  int WakeFd = -1;
  std::thread Waiter;

  explicit Impl(TEventLoop& ALoop) : Loop(ALoop) {}
  ~Impl() {
    if (SignalFd >= 0) close(SignalFd);
    if (WakeFd >= 0) close(WakeFd);
  }

  void Post(uint32_t ASignal) {
    if (ASignal == SIGTERM || ASignal == SIGINT || ASignal == SIGQUIT) Loop.PostRequest(TLoopRequest::Stop);
    else if (ASignal == SIGHUP) Loop.PostRequest(TLoopRequest::Reload);
    else if (ASignal == SIGTSTP) Loop.PostRequest(TLoopRequest::Pause);
    else if (ASignal == SIGCONT) Loop.PostRequest(TLoopRequest::Continue);
  }

  void Wait() {
    for (;;) {
      pollfd fds[2] = {{SignalFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
      // No timeout: the wait ends only on a signal, a wake write or an error.
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A wake from the destructor ends the waiter even when a signal is also pending.
      if (fds[1].revents != 0) return;
      if (fds[0].revents & POLLIN) {
        signalfd_siginfo info{};
        // A short read leaves the signal unposted.
        if (read(SignalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) Post(info.ssi_signo);
      } else if (fds[0].revents != 0) {
        // An error or hang-up on the signalfd ends the waiter.
        return;
      }
    }
  }
};

TServiceHost::TSignalBridge::TSignalBridge(TEventLoop& ALoop) : FImpl(std::make_unique<Impl>(ALoop)) {
  // Blocked here, the signals stay pending until the waiter takes them: no handler runs in a
  // signal context, and SIGTSTP no longer stops the process by itself.
  pthread_sigmask(SIG_BLOCK, &FImpl->Set, &FImpl->OldMask);
  // Only the calling thread's mask changes; threads started afterwards inherit the block, the
  // waiter among them.
  FImpl->SignalFd = signalfd(-1, &FImpl->Set, SFD_CLOEXEC);
  FImpl->WakeFd = eventfd(0, EFD_CLOEXEC);
  if (FImpl->SignalFd < 0 || FImpl->WakeFd < 0) {
    const int error = errno;
    // On failure the old mask is restored, and the Impl destructor closes whichever descriptor did
    // open.
    pthread_sigmask(SIG_SETMASK, &FImpl->OldMask, nullptr);
    throw std::system_error(error, std::generic_category(), "Cannot wait for the service's signals");
  }
  // With SIGPIPE ignored, writing to a closed pipe or socket returns EPIPE instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // The waiter holds a raw pointer to the Impl, which stays valid because the destructor joins the
  // thread before FImpl goes away.
  FImpl->Waiter = std::thread([impl = FImpl.get()] { impl->Wait(); });
}

TServiceHost::TSignalBridge::~TSignalBridge() {
  const uint64_t one = 1;
  // An eventfd write of 8 bytes only fails when the counter would overflow, never here.
  [[maybe_unused]] ssize_t written = write(FImpl->WakeFd, &one, sizeof one);
  // The waiter is joined before the old mask comes back and before the Impl it points to is
  // destroyed.
  FImpl->Waiter.join();
  pthread_sigmask(SIG_SETMASK, &FImpl->OldMask, nullptr);
}

std::unique_ptr<TServiceHost::TSignalBridge> TServiceHost::BridgeSignals(TEventLoop& ALoop) {
  return std::make_unique<TSignalBridge>(ALoop);
}
