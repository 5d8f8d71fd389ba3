#pragma once
// The status a Windows service reports to the service control manager, in the order the manager
// expects: a pending state carries a checkpoint that grows with every report and a wait hint; a
// settled state carries neither and says which controls it takes. Each report goes to the sink
// under the lock, so reports from the dispatcher's, the control handler's and the service's
// threads reach the manager in the order they were made.

#include <functional>
#include <mutex>

#include "platform/windows/WinText.h"

class TServiceStatusReporter {
 public:
  // How long the manager waits for the next report of a pending state.
  static constexpr DWORD kWaitHintMs = 5000;
  // The controls a running or paused service takes.
  static constexpr DWORD kControls =
      SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;

  using TSink = std::function<void(const SERVICE_STATUS&)>;
  explicit TServiceStatusReporter(TSink ASink = nullptr) : FSink(std::move(ASink)) {}

  SERVICE_STATUS Starting() { return Set(SERVICE_START_PENDING); }
  SERVICE_STATUS Running() { return Set(SERVICE_RUNNING); }
  SERVICE_STATUS Pausing() { return Set(SERVICE_PAUSE_PENDING); }
  SERVICE_STATUS Paused() { return Set(SERVICE_PAUSED); }
  SERVICE_STATUS Continuing() { return Set(SERVICE_CONTINUE_PENDING); }
  SERVICE_STATUS Stopping() { return Set(SERVICE_STOP_PENDING); }
  // The service said no to a stop: running again, the one way back from stopping.
  SERVICE_STATUS StopRefused();
  // The end: exit code 0 is a clean stop; any other ends with ERROR_SERVICE_SPECIFIC_ERROR and
  // the code, so the manager's recovery actions see a failure.
  SERVICE_STATUS Stopped(DWORD AExitCode);
  // The same state again: a pending one with the next checkpoint, so the manager keeps waiting
  // while the service thread finishes a cycle.
  SERVICE_STATUS Tick();
  SERVICE_STATUS Current() const;

 private:
  SERVICE_STATUS Set(DWORD AState);
  SERVICE_STATUS SetLocked(DWORD AState);  // FLock held
  SERVICE_STATUS Send();                   // FLock held

  TSink FSink;
  mutable std::mutex FLock;  // guards FStatus and orders the reports
  SERVICE_STATUS FStatus{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, NO_ERROR, 0, 0, 0};
  bool FEnded = false;  // Stopped was reported
};

bool IsPendingServiceState(DWORD AState);
