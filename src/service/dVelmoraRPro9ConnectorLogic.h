#pragma once
// The connector's controller: reads the base folder and the configuration, checks the Retail Pro
// database, waits for a configuration file, and drives the two timers: the idle timer reloads the
// configuration every five seconds, the process timer runs one sync cycle at the scheduled time.
// One controller lives on one event loop's thread; every method is called on that thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  std::string Status;
};

struct TCycleReport {
  // Every pass ran to its end without a failed batch.
  bool Success = false;
  std::vector<TCyclePassRow> Passes;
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

  // Saves the watermark keys into the file, leaving every other line as it is there. False
  // (and logged) when that fails.
  bool SaveWatermarks();

  // While a query opens on a worker: handles stop and close requests, never a timer event.
  void ProcessWhileQueryOpens();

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
  TCycleReport FLastReport;
  std::string FDatabaseError;
};
