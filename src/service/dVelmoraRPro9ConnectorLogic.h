#pragma once
// The connector's controller: reads the base folder and the configuration, checks the Retail Pro
// database, waits for a configuration file, and drives the two timers: the idle timer reloads the
// configuration every five seconds, the process timer runs one sync cycle at the scheduled time.
// One controller lives on one event loop's thread; every method is called on that thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/uConnectorStatus.h"
#include "platform/DateTime.h"
#include "platform/EventLoop.h"

class TVelmoraConnection;

// One pass of a cycle as the -once summary shows it.
struct TCyclePassRow {
  std::string Pass;
  int64_t Read = 0;    // rows read
  int64_t Sent = 0;    // batches delivered
  int64_t Failed = 0;  // batches that failed
  int64_t Rejected = 0;  // rows and records held in the dead-letter store
  std::string Status;     // the outcome, with the message of an error that ended the pass
  std::string Outcome{};  // the outcome alone
};

struct TCycleReport {
  // Every pass ran to its end without a failed batch.
  bool Success = false;
  std::vector<TCyclePassRow> Passes{};
  bool DryRun = false;
  TDateTime Start = 0, End = 0;  // local
  // What ended the cycle early (a database error, a database that is not ready, no API client).
  std::string Error{};
};

// Runs one sync cycle with the session, the local subsidiary and store numbers (decimal text)
// and the stop question, filling AReport; raises what the cycle raises, with AReport then telling
// what the passes did before the error.
using TSyncCycleRunner =
    std::function<void(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                       std::function<bool()> AStopRequested, TCycleReport& AReport)>;

// The database look-ups of a check, on the process-wide session.
class IConnectorDatabase {
 public:
  virtual ~IConnectorDatabase() = default;
  // Takes the shared session (connecting it when needed) and returns it.
  virtual TVelmoraConnection* GetSession() = 0;
  virtual void ReleaseSession() = 0;
  virtual void GetRProVersion(std::string& ASchemaVersion, std::string& ABuildNumber) = 0;
  virtual void GetSbsAndStoreNo(int& ASbsNo, int& AStoreNo) = 0;
  // The local UPC column exists in the item table.
  virtual bool DoesLocalUPCExist() = 0;
};

class TdlgConnectorLogic;

// Process-wide state of the service program.
extern bool ConsoleMode;                      // the "console" switch was given
extern TdlgConnectorLogic* dlgConnectorLogic; // the current controller, or null
extern bool DatabaseReady;                    // the last check found the database usable
extern std::string BuildText;                 // file version, four dotted numbers
extern std::string VersionText;               // product version, shortened ("2.0")

// "2.0.0.0" -> "2.0": a text longer than 6 characters is cut before its second full stop when
// that stop is not its last character.
std::string ShortVersionText(const std::string& AVersion);

// The service manager's notification for a status: "STATUS=idle, next run 14:05", the failure
// of the last cycle, "STOPPING=1" when stopped.
std::string ServiceManagerStatus(const TConnectorStatus& AStatus);

// The scheduler's input from the loaded configuration.
struct TScheduleInput;
TScheduleInput ConfiguredSchedule(TDateTime ANow);

// The watermark keys a cycle advances; saved after every cycle.
const std::vector<std::string>& WatermarkKeys();

class TdlgConnectorLogic {
 public:
  // Runs FormCreate (version texts, InitService); errors of InitService are passed on.
  TdlgConnectorLogic(TEventLoop& ALoop, std::shared_ptr<IConnectorDatabase> ADatabase, TSyncCycleRunner ARunner);
  ~TdlgConnectorLogic();
  TdlgConnectorLogic(const TdlgConnectorLogic&) = delete;
  TdlgConnectorLogic& operator=(const TdlgConnectorLogic&) = delete;

  void InitService();
  void Enable();
  void Disable();
  bool InitDatabase();
  void SetTimerInterval();
  bool StopRequested() const { return FAbort || FClosing; }
  void StopEvent() { FAbort = true; }

  // Console start-up: the first activation queues WMInitialize, which enables the controller.
  void FormActivate();
  void WMInitialize();
  // Closing the console window: Disable; the host ends once the running handler returned.
  void FormClose();

  // Timer events (public so that a host or a test can fire them directly).
  void tmProcessTimer();
  void tmIdleTimer();

  // One cycle now, outside the timers (the -once mode): database check, the cycle, the
  // watermarks saved. False when the database was not usable or the cycle raised.
  bool RunOnce(TCycleReport& AReport);

  // Saves the watermark keys (and lastsuccessfulupload after a successful live cycle) into the
  // file, leaving every other line as it is there. False (and logged) when that fails.
  bool SaveWatermarks(bool AWithUpload = false);

  // Writes the status file with AState, the next run and the last cycle; without a state the
  // file's state and next run are kept (a -once beside the service). A failure is logged only.
  void WriteStatus(std::optional<std::string> AState);
  const std::optional<TStatusCycle>& LastCycle() const { return FLastCycle; }

  // While a query opens on a worker: handles stop and close requests, never a timer event.
  void ProcessWhileQueryOpens();
  // Called as a cycle goes (every row, every wait for a query): the loop's heartbeat, and while a
  // stop waits for the running pass, more time from the service manager.
  void KeepAlive();
  // A reload request (SIGHUP): the configuration is read at once as the five-second reload does,
  // from the loop's next round; ignored while starting, closing or running a cycle.
  void RequestReload();

  TTimer& tmProcess() { return FProcess; }
  TTimer& tmIdle() { return FIdle; }
  bool Enabled() const { return FEnabled; }
  bool Closing() const { return FClosing; }
  bool Processing() const { return FProcessing; }
  bool Idling() const { return FIdling; }
  TDateTime NextRun() const { return FNextRun; }
  const std::string& Title() const { return FTitle; }
  int SbsNo() const { return FSbsNo; }
  int StoreNo() const { return FStoreNo; }
  const std::string& RProSchemaVersion() const { return FRProSchemaVersion; }
  const std::string& RProBuildNumber() const { return FRProBuildNumber; }
  std::string VersionCaption() const;
  std::string BuildCaption() const;
  const TCycleReport& LastReport() const { return FLastReport; }
  // Why the last database check failed; empty when it passed.
  const std::string& DatabaseError() const { return FDatabaseError; }

  // Called with the title after every scheduling (the console prints it).
  void SetOnTitle(std::function<void(const std::string&)> AHandler) { FOnTitle = std::move(AHandler); }
  // Where the console shows what the window showed in a message box.
  void SetOnMessage(std::function<void(const std::string&)> AHandler) { FOnMessage = std::move(AHandler); }
  // Where an error that leaves a timer handler goes (the application's error handling); it has
  // been logged already. Without a handler it is dropped, so the loop keeps running.
  void SetOnHandlerError(std::function<void(const std::exception&)> AHandler) { FOnHandlerError = std::move(AHandler); }

 private:
  void FormCreate();
  // Sleeps, ending early on a stop request, which is then handled (it sets FClosing).
  void WaitHandlingStop(int64_t AMs);
  void RunGuarded(void (TdlgConnectorLogic::*AHandler)());
  // The cycle on a taken session; the watermarks are saved on every way out.
  void RunCycle();
  // A cycle begins: its report starts at the current time, the status says running.
  void BeginCycle();
  // The cycle ended (AError: what ended it early); it becomes the status's last cycle.
  void EndCycle(const std::string& AError);

  TEventLoop& FLoop;
  std::shared_ptr<IConnectorDatabase> FDatabase;
  TSyncCycleRunner FRunner;
  TTimer FIdle;
  TTimer FProcess;
  std::function<void(const std::string&)> FOnTitle;
  std::function<void(const std::exception&)> FOnHandlerError;
  std::function<void(const std::string&)> FOnMessage;

  int FSbsNo = 0;
  int FStoreNo = 0;
  bool FProcessing = false;
  bool FClosing = false;
  bool FIdling = false;
  TDateTime FNextRun = 0;
  bool FAbort = false;
  std::string FTitle;
  std::string FRProSchemaVersion;
  std::string FRProBuildNumber;
  bool FEnabled = false;
  bool FInitializing = false;
  // runimmediate was served but its clearing could not be saved: ignored until the file drops it.
  bool FRunImmediateServed = false;
  TCycleReport FLastReport;
  std::string FDatabaseError;
  std::optional<TStatusCycle> FLastCycle;
  std::string FStatusWriteError;  // the last failure to write the status file, logged once
  bool FRunningOnce = false;      // RunOnce's cycle: not the service's schedule
  bool FReportsState = false;     // Enable ran: the status file tells the service's state
  int64_t FLastExtendMs = 0;      // the last stop-timeout extension sent
};
