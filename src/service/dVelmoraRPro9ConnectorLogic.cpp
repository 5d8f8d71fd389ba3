/*
 * Drives the sync service: the constructor loads the configuration and logging, Enable waits out
 * the machine's start, checks the database and turns on two timers. Every 5 seconds the idle timer
 * reloads the configuration and reschedules when it changed or a run-immediate request appeared.
 * The process timer switches both timers off, checks the database with InitDatabase, runs one sync
 * cycle through the injected runner on a session, saves the watermarks, then reschedules and
 * switches the timers back on. Each state change is written to the status file and reported to the
 * service manager through WriteStatus. Disable sets FClosing, which the start-up waits and the
 * timer handlers check before going on.
 */
#include "service/dVelmoraRPro9ConnectorLogic.h"

#include <cstdlib>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"
#include "platform/Registry.h"
#include "platform/ServiceNotify.h"
#include "platform/StringList.h"
#include "service/uRunScheduler.h"

bool ConsoleMode = false;
TdlgConnectorLogic* dlgConnectorLogic = nullptr;
// Written by InitDatabase and Enable and cleared by Disable; EndCycle and Enable read it to choose
// between the idle and waiting-for-database states.
bool DatabaseReady = false;
// The full compiled file version; VersionText is its shortened form from ShortVersionText, and
// FormCreate sets both.
std::string BuildText;
std::string VersionText;

namespace {

constexpr const char* kServiceModule = "VelmoraSyncService";

// How long after the machine's start the database may still be settling. Whole-program tests on
// freshly started machines set the environment variable to skip the pause.
int64_t StartupSettleMs() {
  // An unparsable or negative value falls back to the default of 180000 ms.
  int64_t ms = 0;
  if (const char* env = std::getenv("VELMORA_TEST_STARTUP_SETTLE_MS"); env && TryStrToInt64(env, ms) && ms >= 0)
    return ms;
  return 180000;
}
const std::string kRule(54, '=');
// While a stop waits for the running pass, the manager's stop timeout is moved on by this much
// every ten seconds of progress.
constexpr int64_t kExtendUsec = 30000000;
// kExtendUsec is 30 seconds in microseconds, asked for again after each 10000 ms that pass while a
// stop waits.
constexpr int64_t kExtendEveryMs = 10000;

// The version of a program in the base folder, or the empty text when it cannot be read.
std::string BaseFolderProgramVersion(const std::string& AName) {
  // A missing or unreadable program gives the empty text, so the start-up log goes on without its
  // version.
  try {
    return ProgramFileVersion(ExeDir + AName + ExeSuffix);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

// Keeps the first two version parts: "1.2.345.6789" has its dots at 1 and 3, giving "1.2". Texts
// of at most six characters, texts with fewer than two dots and texts ending right at the second
// dot ("1234.56.") come back whole.
std::string ShortVersionText(const std::string& AVersion) {
  if (AVersion.size() <= 6) return AVersion;
  size_t first = AVersion.find('.');
  if (first == std::string::npos) return AVersion;
  size_t second = AVersion.find('.', first + 1);
  if (second == std::string::npos || second + 1 >= AVersion.size()) return AVersion;
  return AVersion.substr(0, second);
}

// Copies the loaded settings into the scheduler's input: the week as 7 days of 6 slots each, plus
// the connect delay.
TScheduleInput ConfiguredSchedule(TDateTime ANow) {
  TScheduleInput in;
  in.Now = ANow;
  in.RunImmediate = RunImmediate;
  in.ScanScheduling = ScanScheduling;
  in.ScanInterval = ScanInterval;
  in.SleepBegin = SleepBegin;
  in.SleepEnd = SleepEnd;
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s) in.Slots[d][s] = ScheduleSlots[d][s];
  in.ConnectDelay = DBConnectDelay;
  return in;
}

const std::vector<std::string>& WatermarkKeys() {
  // Built once on first call; SaveWatermarks writes these keys, with lastsuccessfulupload added
  // after an upload.
  static const std::vector<std::string> keys = {
      "velmora_last_sync_customers", "velmora_last_sync_locations", "velmora_last_sync_users",
      "velmora_last_sync_products",  "velmora_last_sync_orders",    "velmora_last_sync_refunds"};
  return keys;
}

// Both timers call their handlers through RunGuarded, so an escaped error goes to FOnHandlerError
// instead of out of the loop. FormCreate rethrows start-up failures, so a configuration or logging
// failure ends construction, while an unreadable status file only logs a warning.
TdlgConnectorLogic::TdlgConnectorLogic(TEventLoop& ALoop, std::shared_ptr<IConnectorDatabase> ADatabase,
                                       TSyncCycleRunner ARunner)
    : FLoop(ALoop),
      FDatabase(std::move(ADatabase)),
      FRunner(std::move(ARunner)),
      FIdle(ALoop, 5000, [this] { RunGuarded(&TdlgConnectorLogic::tmIdleTimer); }),
      FProcess(ALoop, 60000, [this] { RunGuarded(&TdlgConnectorLogic::tmProcessTimer); }) {
  FormCreate();
  // A restarted service still knows how its last cycle went.
  try {
    if (const auto status = ReadStatusFile()) FLastCycle = status->LastCycle;
  } catch (const std::exception& E) {
    Log(1, E.what(), ltWarning, "Connector.ReadStatus");
  }
}

TdlgConnectorLogic::~TdlgConnectorLogic() {
  // The global is cleared only when it points at this object.
  if (dlgConnectorLogic == this) dlgConnectorLogic = nullptr;
}

std::string TdlgConnectorLogic::VersionCaption() const { return "Version: " + VersionText; }
std::string TdlgConnectorLogic::BuildCaption() const { return "Build: " + BuildText; }

void TdlgConnectorLogic::FormCreate() {
  BuildText = CompiledFileVersion();
  VersionText = ShortVersionText(BuildText);
  FEnabled = false;
  InitService();
  Log(1, "Service started.", ltInfo, "");
}

void TdlgConnectorLogic::InitService() {
  const std::string area = "Connector.InitService";
  std::string step;
  try {
    // An explicit base folder wins over the registry.
    if (!ConsoleMode && GetSwitchValue("basedir").empty()) {
      step = "reading registry";
      TRegistry reg;
      reg.SetRootKey(TRegistryRoot::LocalMachine);
      if (reg.OpenKeyReadOnly("SOFTWARE\\Velmora\\dlgConnectorLogic")) {
        // A key without the value keeps the folder there is instead of the working directory.
        std::string dir = reg.ReadString("ServiceDirectory");
        if (!dir.empty()) {
          // The folder is stored with a trailing delimiter, since the log folder and the program
          // paths are appended to it directly.
          ExeDir = IncludeTrailingPathDelimiter(dir);
          const std::string folder = ExeDir + "logs" + PathDelim;
          // The log started in the program's folder; it moves with the base folder.
          if (folder != LogFolder) {
            EndDefaultLogger();
            LogFolder = folder;
            StartDefaultLogger(kServiceModule);
          }
        }
        reg.CloseKey();
      }
    }
    step = "reading config";
    bool changed = false;
    // The result is not checked here; Enable retries the load until it succeeds.
    LoadConfig(changed);
    step = "starting logging";
    StartDefaultLogger(kServiceModule);

    Log(1, kRule, ltInfo, area);
    Log(1, "VelmoraSyncService.exe:      " + BaseFolderProgramVersion("VelmoraSyncService"), ltInfo, "");
    Log(1, "VelmoraConfigurator.exe: " + BaseFolderProgramVersion("VelmoraConfigurator"), ltInfo, "");
    Log(1, "Loglevel: " + std::to_string(GetDefaultLogLevel()), ltInfo, "");
    Log(1, "Configuration:", ltInfo, area);
    Log(1, kRule, ltInfo, area);
    // Secrets in the logged configuration are masked, and control characters are quoted per line.
    Log(1, QuoteControlCharsPerLine(MaskSecrets(ConfigLog)), ltInfo, area);
    Log(1, kRule, ltInfo, area);

    step = "setting timer interval";
    SetTimerInterval();
  } catch (const std::exception& E) {
    // The step names what was under way; rethrowing lets the failure end construction.
    LogException(E, area + " while " + step);
    throw;
  }
  Log(9, "END", ltExit, area);
}

void TdlgConnectorLogic::SetTimerInterval() {
  const std::string area = "Connector.SetTimerInterval";
  Log(9, "BEGIN", ltEnter, area);
  Log(2, "Calculating next start time", ltInfo, area);
  try {
    TScheduleInput in = ConfiguredSchedule(FLoop.Clock().Now());
    // A request whose clearing could not be saved has been served; the file still asks for it.
    if (FRunImmediateServed && RunImmediate) in.RunImmediate = false;
    // Example: a failed save leaves RunImmediate true with FRunImmediateServed set, so later
    // schedules ignore the request; once a reload finds runimmediate false, the mark resets here.
    if (!RunImmediate) FRunImmediateServed = false;

    TSchedule schedule = ComputeSchedule(in);
    for (const TScheduleLine& line : schedule.Lines) Log(line.Level, line.Msg, line.Type, area);
    // Cleared in memory only; only runimmediate is ever written back to the file.
    if (schedule.ClearConnectDelay) DBConnectDelay = 0;
    if (schedule.ClearRunImmediate) {
      RunImmediate = false;
      // Only the request is written back, so an edit made since the last load is kept.
      try {
        SaveConfigKeys({"runimmediate"});
      } catch (const std::exception& E) {
        // The run still happens once; the file still asks for it, and the loads must not take
        // that request again until the file drops it.
        LogException(E, area + " while clearing runimmediate (the run happens once)");
        RunImmediate = true;
        FRunImmediateServed = true;
      }
    }
    FNextRun = schedule.NextRun;
    // The new interval is only set when scheduling succeeded; on an error the old interval and
    // title stay.
    FProcess.SetInterval(schedule.IntervalMs);
    FTitle = schedule.Title;
    Log(1, FTitle, ltInfo, area);
  } catch (const std::exception& E) {
    LogException(E, area);
    throw;
  }
  // The title hook runs only after a successful scheduling.
  if (FOnTitle) FOnTitle(FTitle);
  Log(9, "END", ltExit, area);
}

void TdlgConnectorLogic::WaitHandlingStop(int64_t AMs) {
  // A queued stop is handled right after the sleep, so the caller's next FClosing check sees it.
  FLoop.Sleep(AMs);
  if (FLoop.StopPending()) FLoop.HandleRequests();
}

void TdlgConnectorLogic::KeepAlive() {
  FLoop.Heartbeat();
  // systemd's stop timeout keeps moving while a stop waits for the running pass.
  if (FClosing && FProcessing) {
    const int64_t now = FLoop.Clock().MonotonicMs();
    if (now - FLastExtendMs >= kExtendEveryMs) {
      FLastExtendMs = now;
      NotifyServiceManager("EXTEND_TIMEOUT_USEC=" + std::to_string(kExtendUsec));
    }
  }
}

// Called from the runner's per-row callback, so heartbeats and stops keep being served during long
// queries.
void TdlgConnectorLogic::ProcessWhileQueryOpens() {
  KeepAlive();
  if (FLoop.StopPending()) FLoop.HandleRequests();
}

void TdlgConnectorLogic::Enable() {
  const std::string area = "Connector.Enable";
  LogEnter(1, area);
  std::string step;
  FClosing = false;
  FProcessing = false;
  FReportsState = true;
  WriteStatus(std::string(StatusStarting));
  try {
    if (!DatabaseReady) {
      step = "starting database connection";
      const int64_t uptime = FLoop.Clock().UptimeMs() % 4294967295LL;
      const int64_t settle = StartupSettleMs();
      if (uptime < settle) {
        // Example: a settle time of 180000 and an uptime of 60000 give a 120-second pause; an
        // uptime of 179500 gives 0 by integer division, so there is no pause.
        const int64_t wait = (settle - uptime) / 1000;
        if (wait > 0) {
          Log(1, "Pausing " + std::to_string(wait) + " seconds past system start time to allow Oracle to settle...",
              ltInfo, area);
          WaitHandlingStop(wait * 1000);
          Log(1, "Oracle pause completed, continuing.", ltInfo, area);
        }
      }
      // A stop may have come during the pause; the database is then not touched.
      if (FClosing) {
        Log(0, "Service is closing... aborting database connection...", ltWarning, area);
      } else {
        DatabaseReady = InitDatabase();
        if (DatabaseReady)
          Log(1, "Database connection established", ltInfo, area);
        else
          Log(1, "Database is not ready; pausing...", ltWarning, area);
      }
    }

    if (!FClosing) {
      step = "loading config";
      Log(1, step, ltInfo, area);
      bool changed = false;
      bool waited = false;
      // Retries every 2 seconds until the configuration loads or a stop arrives.
      while (!FClosing && !LoadConfig(changed)) {
        Log(0, "Configuration not found.  Pausing...", ltError, "");
        waited = true;
        WaitHandlingStop(2000);
      }
      // The schedule of start-up was made without the file; make it from the file now.
      if (waited && !FClosing) {
        step = "setting timer interval";
        SetTimerInterval();
      }
    }

    if (FClosing) {
      Log(0, "Service is closing... aborting startup...", ltWarning, area);
    } else {
      step = "turning on timers";
      Log(1, step, ltInfo, area);
      // The timers start only once the database check and the configuration load are done; a
      // database that isn't ready still leaves them on, and each process run checks it again.
      FProcess.SetEnabled(true);
      FIdle.SetEnabled(true);
      FEnabled = true;
      WriteStatus(std::string(DatabaseReady ? StatusIdle : StatusWaitingForDatabase));
      Log(1,
          "Connector logic enabled, awaiting trigger.  Process timer interval currently set to " +
              std::to_string(FProcess.Interval() / 1000) + " seconds",
          ltInfo, area);
    }
  } catch (const std::exception& E) {
    LogException(E, area + " while " + step);
    throw;
  }
  Log(9, "END", ltExit, area);
}

void TdlgConnectorLogic::Disable() {
  // A running pass writes the stopped state itself in EndCycle, so the state is written here only
  // when no pass runs.
  if (FReportsState && !FProcessing) WriteStatus(std::string(StatusStopped));
  // Only the first Disable during a timer pass sends this, not one during RunOnce; FLastExtendMs
  // is set so KeepAlive's next extension comes kExtendEveryMs later.
  if (FProcessing && !FClosing && !FRunningOnce) {
    FLastExtendMs = FLoop.Clock().MonotonicMs();
    NotifyServiceManager("STOPPING=1\nSTATUS=stopping: finishing the running pass\nEXTEND_TIMEOUT_USEC=" +
                         std::to_string(kExtendUsec));
  }
  // Clearing it makes the next Enable check the database again.
  DatabaseReady = false;
  FClosing = true;
  FEnabled = false;
}

// Gives true when the three lookups ran, even when the UPC probe fails; DatabaseReady carries that
// verdict. The session is held only for the checks and released on every path, and a raised error
// is logged and kept in FDatabaseError for the status.
bool TdlgConnectorLogic::InitDatabase() {
  const std::string area = "Connector.TVelmoraRPro9Connector.InitDatabase";
  LogEnter(1, area);
  bool result = false;
  FDatabaseError.clear();
  try {
    FDatabase->GetSession();
    try {
      FDatabase->GetRProVersion(FRProSchemaVersion, FRProBuildNumber);
      FDatabase->GetSbsAndStoreNo(FSbsNo, FStoreNo);
      DatabaseReady = FDatabase->DoesLocalUPCExist();
      if (!DatabaseReady) FDatabaseError = "The item table has no local UPC column";
      result = true;
    } catch (...) {
      FDatabase->ReleaseSession();
      throw;
    }
    FDatabase->ReleaseSession();
  } catch (const std::exception& E) {
    LogException(E, area);
    FDatabaseError = E.what();
    result = false;
  }
  LogExit(1, area);
  return result;
}

// Never raises: a save error is logged and returns false, so a cycle's own outcome stands.
bool TdlgConnectorLogic::SaveWatermarks(bool AWithUpload) {
  try {
    std::vector<std::string> keys = WatermarkKeys();
    if (AWithUpload) keys.push_back("lastsuccessfulupload");
    SaveConfigKeys(keys);
    return true;
  } catch (const std::exception& E) {
    LogException(E, "Connector.SaveWatermarks");
    return false;
  }
}

void TdlgConnectorLogic::RunCycle() {
  // The session stays held after a normal return and the caller releases it, as tmProcessTimer and
  // RunOnce do; it is released here only when an error escapes.
  TVelmoraConnection* session = FDatabase->GetSession();
  try {
    Log(1, "Dispatching Velmora sync cycle.", ltInfo, "Connector.tmProcessTimer");
    const TDateTime start = FLastReport.Start;
    try {
      // Asked at every row: a stop queued by a signal is taken at once, not at the next query.
      FRunner(
          session, std::to_string(FSbsNo), std::to_string(FStoreNo),
          [this] {
            ProcessWhileQueryOpens();
            return StopRequested();
          },
          FLastReport);
    } catch (...) {
      // The runner fills FLastReport, so the start set by BeginCycle is put back on both paths.
      FLastReport.Start = start;
      // Batches delivered before the error moved their watermarks; keep them.
      SaveWatermarks();
      throw;
    }
    FLastReport.Start = start;
    // Only a live cycle that delivered everything counts as an upload.
    const bool uploaded = FLastReport.Success && !FLastReport.DryRun;
    // LastSuccessfulUpload changes only on a successful live cycle and is saved together with the
    // watermarks.
    if (uploaded) LastSuccessfulUpload = FLoop.Clock().Now();
    SaveWatermarks(uploaded);
  } catch (...) {
    FDatabase->ReleaseSession();
    throw;
  }
}

void TdlgConnectorLogic::tmProcessTimer() {
  const std::string area = "Connector.tmProcessTimer";
  Log(9, "BEGIN", ltEnter, area);
  // Entered from inside the idle handler: leave both timers as they are, so neither is lost.
  if (FIdling) {
    Log(9, "END", ltExit, area);
    return;
  }
  std::string step = "disabling timer";
  // Both timers stay off for the whole pass, so neither fires from inside the waits the runner's
  // callback serves.
  FProcess.SetEnabled(false);
  FIdle.SetEnabled(false);
  if (FClosing) {
    Log(9, "END", ltExit, area);
    return;
  }
  FProcessing = true;
  BeginCycle();
  std::string cycleError;
  // On every way out the next run is scheduled and both timers are on again.
  auto finish = [this, &cycleError] {
    try {
      // Scheduling errors are swallowed so the timers always come back on.
      SetTimerInterval();
    } catch (...) {
    }
    EndCycle(cycleError);
    FProcess.SetEnabled(true);
    FIdle.SetEnabled(true);
    FProcessing = false;
  };
  try {
    try {
      try {
        Log(1, "======Starting run========", ltInfo, area);
        Log(1, "Version:  " + VersionCaption(), ltInfo, area);
        Log(1, "Build:    " + BuildCaption(), ltInfo, area);
        Log(1, "Loglevel: " + std::to_string(GetDefaultLogLevel()), ltInfo, "");
      } catch (...) {
      }
      // Its result is not used; DatabaseReady alone decides whether the cycle runs.
      InitDatabase();
      if (!DatabaseReady) {
        Log(0, "Database could not be properly accessed; skipping this run...", ltWarning, area);
        // Recorded as a failed cycle, so the status shows why nothing ran.
        cycleError = "The Retail Pro database is not ready: " + FDatabaseError;
      } else {
        step = "running Velmora sync cycle";
        RunCycle();
        step = "releasing session";
        // Reached only when RunCycle returned normally; on an error RunCycle has already released
        // the session.
        FDatabase->ReleaseSession();
        Log(1, "======Run completed=======", ltInfo, area);
      }
      step = "setting timer interval";
    } catch (const std::exception& E) {
      cycleError = E.what();
      // finish runs before the rethrow so the status and timers are set; the outer handler logs
      // the step, and RunGuarded passes the error on.
      finish();
      throw;
    } catch (...) {
      cycleError = "unknown error";
      finish();
      throw;
    }
    finish();
  } catch (const std::exception& E) {
    LogException(E, area + " while " + step);
    throw;
  }
  Log(9, "END", ltExit, area);
}

void TdlgConnectorLogic::tmIdleTimer() {
  FIdle.SetEnabled(false);
  // A pass in progress keeps the idle timer on; a closing service leaves it off.
  if (FProcessing) {
    FIdle.SetEnabled(true);
    return;
  }
  if (FClosing) return;
  FIdling = true;
  // Runs on every way out, including an error from SetTimerInterval, so FIdling is cleared and the
  // idle timer restarts.
  struct TReset {
    TdlgConnectorLogic* Self;
    ~TReset() {
      Self->FIdling = false;
      Self->FIdle.SetEnabled(true);
    }
  } reset{this};

  bool changed = false;
  try {
    // A failed reload counts as no change.
    LoadConfig(changed);
  } catch (...) {
    changed = false;
  }
  // A request already served, whose clearing could not be saved, is not taken again.
  const bool runImmediate = RunImmediate && !FRunImmediateServed;
  if (!RunImmediate) FRunImmediateServed = false;
  // The process timer is off before Enable and during a pass, so no rescheduling happens then.
  if ((changed || runImmediate) && FProcess.Enabled()) {
    if (runImmediate) Log(1, "Run Immediate detected; calling SetTimerInterval", ltInfo, "tmIdleTimer");
    // The process timer stays on: a new interval restarts its countdown, a failed scheduling
    // leaves the countdown running as it was.
    SetTimerInterval();
  }
}

void TdlgConnectorLogic::RequestReload() {
  // Posted so the reload runs from the event loop; it does nothing before Enable has finished,
  // after closing or during a pass.
  FLoop.Post([this] {
    if (!FEnabled || FClosing || FProcessing) return;  // start-up and cycles reload on their own
    Log(1, "Reload requested; reading the configuration", ltInfo, "Connector.Reload");
    RunGuarded(&TdlgConnectorLogic::tmIdleTimer);
  });
}

void TdlgConnectorLogic::RunGuarded(void (TdlgConnectorLogic::*AHandler)()) {
  try {
    (this->*AHandler)();
  } catch (const std::exception& E) {
    // Only std::exception is handed to the hook; without a hook the error is dropped.
    if (FOnHandlerError) FOnHandlerError(E);
  }
}

void TdlgConnectorLogic::FormActivate() {
  // Posted so that Enable runs from the loop rather than inside the activation.
  if (!FEnabled) FLoop.Post([this] { WMInitialize(); });
}

void TdlgConnectorLogic::WMInitialize() {
  // Several activations may have queued this; the first one enables.
  if (FInitializing || FEnabled) return;
  FInitializing = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FInitializing};
  if (FOnMessage) FOnMessage("Initializing...");
  Enable();
}

void TdlgConnectorLogic::FormClose() { Disable(); }

// FRunningOnce is set and never cleared, so status writes keep the service's state and next run
// and skip the service manager. The session is released here on success and inside RunCycle on an
// error.
bool TdlgConnectorLogic::RunOnce(TCycleReport& AReport) {
  const std::string area = "Connector.RunOnce";
  AReport = TCycleReport{};
  // A -once beside a running service leaves the service's state and next run in the status.
  FRunningOnce = true;
  BeginCycle();
  // The same verdict as a run of the timer: the look-ups ran and the item table is usable.
  if (!InitDatabase() || !DatabaseReady) {
    Log(0, "Database could not be properly accessed; skipping this run...", ltWarning, area);
    EndCycle("The Retail Pro database is not ready: " + FDatabaseError);
    AReport = FLastReport;
    return false;
  }
  FProcessing = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FProcessing};
  try {
    RunCycle();
    FDatabase->ReleaseSession();
  } catch (const std::exception& E) {
    LogException(E, area + " while running Velmora sync cycle");
    EndCycle(E.what());
    AReport = FLastReport;
    AReport.Success = false;
    return false;
  }
  // An empty error leaves Success as the runner set it.
  EndCycle("");
  AReport = FLastReport;
  return true;
}

void TdlgConnectorLogic::BeginCycle() {
  FLastReport = TCycleReport{};
  FLastReport.Start = FLoop.Clock().Now();
  FLastReport.DryRun = VelmoraDryRun;
  // A -once run does not write the running state.
  if (!FRunningOnce) WriteStatus(std::string(StatusRunning));
}

void TdlgConnectorLogic::EndCycle(const std::string& AError) {
  FLastReport.End = FLoop.Clock().Now();
  if (!AError.empty()) {
    FLastReport.Error = AError;
    FLastReport.Success = false;
  }
  TStatusCycle c;
  c.Start = FLastReport.Start;
  c.End = FLastReport.End;
  c.DryRun = FLastReport.DryRun;
  c.Succeeded = FLastReport.Success;
  c.Error = FLastReport.Error;
  for (const TCyclePassRow& p : FLastReport.Passes)
    c.Passes.push_back({p.Pass, p.Outcome, p.Read, p.Sent, p.Failed, p.Rejected});
  FLastCycle = std::move(c);
  // A -once run keeps the state in the file, a closing service reports stopped, and otherwise the
  // state follows DatabaseReady.
  if (FRunningOnce) WriteStatus(std::nullopt);
  else if (FClosing) WriteStatus(std::string(StatusStopped));
  else WriteStatus(std::string(DatabaseReady ? StatusIdle : StatusWaitingForDatabase));
}

std::string ServiceManagerStatus(const TConnectorStatus& AStatus) {
  // The next run is shown only when one is set, as hours and minutes.
  const std::string next =
      AStatus.NextRun == 0 ? std::string() : ", next run " + FormatDateTime("hh:nn", AStatus.NextRun);
  if (AStatus.State == StatusStopped) return "STOPPING=1\nSTATUS=stopped";
  if (AStatus.State == StatusRunning) return "STATUS=running a cycle";
  // The starting state, written when Enable begins, is shown as waiting for the database.
  if (AStatus.State == StatusStarting) return "STATUS=waiting for the database";
  if (AStatus.LastCycle && !AStatus.LastCycle->Succeeded) {
    std::string reason = AStatus.LastCycle->Error;
    if (reason.empty()) {
      // Without an error text, the reason lists each pass that neither completed nor was skipped:
      // a pass named orders with outcome O gives "orders O".
      for (const TStatusPass& p : AStatus.LastCycle->Passes)
        if (p.Outcome != "complete" && p.Outcome != "skipped") reason += (reason.empty() ? "" : ", ") + p.Name + " " + p.Outcome;
    }
    // One line: the manager's status is a single line of text.
    for (char& c : reason)
      if (c == '\n' || c == '\r') c = ' ';
    return "STATUS=last cycle failed: " + reason + next;
  }
  return "STATUS=" + AStatus.State + next;
}

void TdlgConnectorLogic::WriteStatus(std::optional<std::string> AState) {
  TConnectorStatus status;
  status.Updated = FLoop.Clock().Now();
  status.LastCycle = FLastCycle;
  try {
    if (AState) {
      status.State = *AState;
      // Stopped and running states carry no next run.
      if (*AState != StatusStopped && *AState != StatusRunning) status.NextRun = FNextRun;
    } else {
      std::optional<TConnectorStatus> old;
      try {
        old = ReadStatusFile();
      } catch (const std::exception&) {
      }
      // An unreadable or missing file gives the stopped state with no next run.
      status.State = old ? old->State : StatusStopped;
      status.NextRun = old ? old->NextRun : 0;
    }
    // A -once run does not speak for the service to the manager.
    if (!FRunningOnce) NotifyServiceManager(ServiceManagerStatus(status));
    WriteStatusFile(status);
    FStatusWriteError.clear();
  } catch (const std::exception& E) {
    // Each distinct error is logged once until a write succeeds again; WriteStatus never raises.
    if (FStatusWriteError != E.what()) Log(0, E.what(), ltWarning, "Connector.WriteStatus");
    FStatusWriteError = E.what();
  }
}
