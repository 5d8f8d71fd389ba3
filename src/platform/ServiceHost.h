#pragma once
// Runs a service's hooks in a foreground process under systemd, the way a service framework
// would: start, execute with a request loop, stop; install and uninstall write and remove the
// unit file. SIGTERM, SIGINT and SIGQUIT become stop requests, SIGTSTP and SIGCONT pause and
// continue, SIGHUP a reload; all of them are acted on only where the service thread handles
// requests. SIGPIPE is ignored: a closed pipe is a failed write, not the program's end.

#include <atomic>
#include <memory>
#include <string>

#include "platform/EventLoop.h"

class TServiceHost;

// The event handlers of a service class. All run on the thread that calls TServiceHost::Run.
class IServiceHooks {
 public:
  virtual ~IServiceHooks() = default;
  virtual void ServiceAfterInstall() = 0;
  virtual void ServiceBeforeUninstall() = 0;
  virtual void ServiceAfterUninstall() = 0;
  // False when the service could not start.
  virtual bool ServiceStart() = 0;
  // Runs until the host is terminated, calling ProcessRequests in its loop.
  virtual void ServiceExecute() = 0;
  // False refuses the stop.
  virtual bool ServiceStop() = 0;
  // Read the configuration again (SIGHUP).
  virtual void ServiceReload() {}
};

// Folder of the unit files: VELMORA_SYSTEMD_DIR when set, else /etc/systemd/system.
std::string SystemdUnitFolder();

class TServiceHost {
 public:
  TServiceHost(TEventLoop& ALoop, IServiceHooks& AHooks, std::string AServiceName);
  ~TServiceHost();
  TServiceHost(const TServiceHost&) = delete;
  TServiceHost& operator=(const TServiceHost&) = delete;

  const std::string& ServiceName() const { return FName; }
  TEventLoop& Loop() { return FLoop; }

  // Start, execute and, on a stop request, stop; returns the exit status (0, or 1 when the
  // service did not start). Signals are turned into requests while it runs.
  int Run();

  // One round of the request loop: handles queued requests, runs messages and timers unless
  // paused, and with AWaitForMessage waits for the next piece of work first.
  void ProcessRequests(bool AWaitForMessage);
  bool Terminated() const { return FTerminated; }
  void Terminate() { FTerminated = true; }
  bool Paused() const { return FPaused; }

  // Writes "<name>.service" with AUnitText into SystemdUnitFolder() and runs the after-install
  // hook. Throws EFileError naming the file when it cannot be written.
  std::string Install(const std::string& AUnitText);
  // Runs the before-uninstall hook, removes the unit file, runs the after-uninstall hook.
  std::string Uninstall();
  std::string UnitFilePath() const;

  // Turns SIGTERM, SIGINT, SIGQUIT, SIGTSTP, SIGCONT and SIGHUP into requests of the loop until
  // the returned object is freed, and ignores SIGPIPE. Call before any other thread starts, so that every thread blocks them.
  class TSignalBridge;
  static std::unique_ptr<TSignalBridge> BridgeSignals(TEventLoop& ALoop);

 private:
  void HandleRequest(TLoopRequest ARequest);

  TEventLoop& FLoop;
  IServiceHooks& FHooks;
  std::string FName;
  bool FTerminated = false;
  bool FPaused = false;
};

class TServiceHost::TSignalBridge {
 public:
  explicit TSignalBridge(TEventLoop& ALoop);
  ~TSignalBridge();
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};
