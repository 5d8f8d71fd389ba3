#pragma once
// Runs a service's hooks the way a service framework would: start, execute with a request loop,
// stop; install and uninstall register the service with the service manager and remove it.
//
// Under systemd the process runs in the foreground; install writes the unit file. SIGTERM, SIGINT
// and SIGQUIT become stop requests, SIGTSTP and SIGCONT pause and continue, SIGHUP a reload;
// SIGPIPE is ignored: a closed pipe is a failed write, not the program's end.
//
// On Windows the service control manager starts the process: stop and shutdown become stop
// requests, pause and continue pause and continue, "paramchange" a reload, and the host reports
// the status with wait hints while the service starts, pauses, continues and stops. Install
// creates the service (automatic start, own process); in a console Ctrl+C, Ctrl+Break and
// closing the window are stop requests.
//
// Every request is acted on only where the service thread handles requests.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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
  // Read the configuration again (SIGHUP; "paramchange" on Windows).
  virtual void ServiceReload() {}
  // The exit status the service asks for after a failed start or run; 0 leaves it to the host.
  virtual int ServiceExitCode() const { return 0; }
};

// Folder of the unit files: VELMORA_SYSTEMD_DIR when set, else /etc/systemd/system (posix only).
std::string SystemdUnitFolder();

// What the service manager is told about the service when it is installed.
struct TServiceEntry {
  std::string DisplayName;
  std::string Executable;              // full path of the program the manager starts
  std::vector<std::string> Arguments;  // after the program, one word each
  std::string UnitText;                // the systemd unit (unused on Windows)
};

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

  // Registers the service and runs the after-install hook; returns what it installed (the unit
  // file written into SystemdUnitFolder(), or the service's name). Throws EFileError naming the
  // file or the service when the manager refuses.
  std::string Install(const TServiceEntry& AEntry);
  // Runs the before-uninstall hook, removes the unit file or deletes the service (a running one is
  // stopped first), runs the after-uninstall hook; returns what it removed.
  std::string Uninstall();
  // What the operator runs next: to start the installed service, and after an uninstall (empty
  // when nothing is left to do).
  std::string StartHint() const;
  std::string UninstallHint() const;
  std::string UnitFilePath() const;  // posix only

  // Turns SIGTERM, SIGINT, SIGQUIT, SIGTSTP, SIGCONT and SIGHUP (on Windows: the console's
  // Ctrl+C, Ctrl+Break, close and shutdown) into requests of the loop until the returned object is
  // freed, and ignores SIGPIPE. Call before any other thread starts, so that every thread blocks them.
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
