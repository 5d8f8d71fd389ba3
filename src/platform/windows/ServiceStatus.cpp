/*
 * Keeps one SERVICE_STATUS and turns each state change into a full report to the sink. Set drops
 * changes that would leave a stop, SetLocked fills in the checkpoint, wait hint and accepted
 * controls, and Send hands the result on. Stopped seals the status, so later calls only return it.
 * Every public call takes FLock before it touches FStatus.
 */
#include "platform/windows/ServiceStatus.h"

bool IsPendingServiceState(DWORD AState) {
  return AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING || AState == SERVICE_PAUSE_PENDING ||
         AState == SERVICE_CONTINUE_PENDING;
}

SERVICE_STATUS TServiceStatusReporter::Send() {
  if (FSink) FSink(FStatus);
  return FStatus;
}

// Calls SetLocked directly to skip Set's stop-pending filter, which makes this the only way from
// STOP_PENDING back to RUNNING.
SERVICE_STATUS TServiceStatusReporter::StopRefused() {
  std::lock_guard<std::mutex> g(FLock);
  return SetLocked(SERVICE_RUNNING);
}

SERVICE_STATUS TServiceStatusReporter::Set(DWORD AState) {
  std::lock_guard<std::mutex> g(FLock);
  // Once stopping, only the stop may follow: a late pause or continue must not revive it; once
  // stopped, nothing.
  if (FEnded || (FStatus.dwCurrentState == SERVICE_STOP_PENDING && AState != SERVICE_STOP_PENDING)) return FStatus;
  return SetLocked(AState);
}

SERVICE_STATUS TServiceStatusReporter::SetLocked(DWORD AState) {
  // StopRefused reaches this without Set's check, so a sealed status must be guarded here as well.
  if (FEnded) return FStatus;
  const bool pending = IsPendingServiceState(AState);
  // A repeated pending state counts up and a new one starts at 1. For example, Starting gives 1,
  // Tick gives 2, Starting again gives 3, and Running resets it to 0.
  FStatus.dwCheckPoint = pending ? (FStatus.dwCurrentState == AState ? FStatus.dwCheckPoint + 1 : 1) : 0;
  FStatus.dwCurrentState = AState;
  FStatus.dwWaitHint = pending ? kWaitHintMs : 0;
  // The manager sends controls only in a settled state.
  FStatus.dwControlsAccepted = AState == SERVICE_RUNNING || AState == SERVICE_PAUSED ? kControls : 0;
  FStatus.dwWin32ExitCode = NO_ERROR;
  FStatus.dwServiceSpecificExitCode = 0;
  return Send();
}

SERVICE_STATUS TServiceStatusReporter::Stopped(DWORD AExitCode) {
  std::lock_guard<std::mutex> g(FLock);
  FEnded = true;
  FStatus.dwCurrentState = SERVICE_STOPPED;
  FStatus.dwCheckPoint = 0;
  FStatus.dwWaitHint = 0;
  FStatus.dwControlsAccepted = 0;
  FStatus.dwWin32ExitCode = AExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  FStatus.dwServiceSpecificExitCode = AExitCode;
  return Send();
}

SERVICE_STATUS TServiceStatusReporter::Tick() {
  std::lock_guard<std::mutex> g(FLock);
  // A settled state needs no keep-alive, so nothing is sent for it.
  if (FEnded || !IsPendingServiceState(FStatus.dwCurrentState)) return FStatus;
  ++FStatus.dwCheckPoint;
  return Send();
}

SERVICE_STATUS TServiceStatusReporter::Current() const {
  std::lock_guard<std::mutex> g(FLock);
  return FStatus;
}
