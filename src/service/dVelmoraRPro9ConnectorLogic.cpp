#include "service/dVelmoraRPro9ConnectorLogic.h"

#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"
#include "platform/Registry.h"
#include "service/uRunScheduler.h"

bool ConsoleMode = false;
TdlgConnectorLogic* dlgConnectorLogic = nullptr;
bool DatabaseReady = false;
std::string BuildText;
std::string VersionText;

namespace {

constexpr const char* kServiceModule = "VelmoraSyncService";
const std::string kRule(54, '=');

// The version of a program in the base folder, or the empty text when it cannot be read.
std::string ProgramFileVersion(const std::string& AName) {
  try {
    return ReadFileVersion(ExeDir + AName);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

std::string ShortVersionText(const std::string& AVersion) {
  if (AVersion.size() <= 6) return AVersion;
  size_t first = AVersion.find('.');
  if (first == std::string::npos) return AVersion;
  size_t second = AVersion.find('.', first + 1);
  if (second == std::string::npos || second + 1 >= AVersion.size()) return AVersion;
  return AVersion.substr(0, second);
}

const std::vector<std::string>& WatermarkKeys() {
  static const std::vector<std::string> keys = {
      "velmora_last_sync_customers", "velmora_last_sync_locations", "velmora_last_sync_users",
      "velmora_last_sync_products",  "velmora_last_sync_orders",    "velmora_last_sync_refunds"};
  return keys;
}

TdlgConnectorLogic::TdlgConnectorLogic(TEventLoop& ALoop, std::shared_ptr<IConnectorDatabase> ADatabase,
                                       TSyncCycleRunner ARunner)
    : FLoop(ALoop),
      FDatabase(std::move(ADatabase)),
      FRunner(std::move(ARunner)),
      FIdle(ALoop, 5000, [this] { RunGuarded(&TdlgConnectorLogic::tmIdleTimer); }),
      FProcess(ALoop, 60000, [this] { RunGuarded(&TdlgConnectorLogic::tmProcessTimer); }) {
  FormCreate();
}

TdlgConnectorLogic::~TdlgConnectorLogic() {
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
          ExeDir = IncludeTrailingPathDelimiter(dir);
          LogFolder = ExeDir + "logs" + PathDelim;
        }
        reg.CloseKey();
      }
    }
    step = "reading config";
    bool changed = false;
    LoadConfig(changed);
    step = "starting logging";
    StartDefaultLogger(kServiceModule);

    Log(1, kRule, ltInfo, area);
    Log(1, "VelmoraSyncService.exe:      " + ProgramFileVersion("VelmoraSyncService"), ltInfo, "");
    Log(1, "VelmoraConfigurator.exe: " + ProgramFileVersion("VelmoraConfigurator"), ltInfo, "");
    Log(1, "Loglevel: " + std::to_string(GetDefaultLogLevel()), ltInfo, "");
    Log(1, "Configuration:", ltInfo, area);
    Log(1, kRule, ltInfo, area);
    Log(1, MaskSecrets(ConfigLog), ltInfo, area);
    Log(1, kRule, ltInfo, area);

    step = "setting timer interval";
    SetTimerInterval();
  } catch (const std::exception& E) {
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
    TScheduleInput in;
    in.Now = FLoop.Clock().Now();
    in.RunImmediate = RunImmediate;
    in.ScanScheduling = ScanScheduling;
    in.ScanInterval = ScanInterval;
    in.SleepBegin = SleepBegin;
    in.SleepEnd = SleepEnd;
    for (int d = 0; d < 7; ++d)
      for (int s = 0; s < 6; ++s) in.Slots[d][s] = ScheduleSlots[d][s];
    in.ConnectDelay = DBConnectDelay;

    TSchedule schedule = ComputeSchedule(in);
    for (const TScheduleLine& line : schedule.Lines) Log(line.Level, line.Msg, line.Type, area);
    if (schedule.ClearConnectDelay) DBConnectDelay = 0;
    if (schedule.ClearRunImmediate) {
      RunImmediate = false;
      // Only the request is written back, so an edit made since the last load is kept.
      SaveConfigKeys({"runimmediate"});
    }
    FNextRun = schedule.NextRun;
    FProcess.SetInterval(schedule.IntervalMs);
    FTitle = schedule.Title;
    Log(1, FTitle, ltInfo, area);
  } catch (const std::exception& E) {
    LogException(E, area);
    throw;
  }
  if (FOnTitle) FOnTitle(FTitle);
  Log(9, "END", ltExit, area);
}

void TdlgConnectorLogic::WaitHandlingStop(int64_t AMs) {
  FLoop.Sleep(AMs);
  if (FLoop.StopPending()) FLoop.HandleRequests();
}

void TdlgConnectorLogic::ProcessWhileQueryOpens() {
  if (FLoop.StopPending()) FLoop.HandleRequests();
}

void TdlgConnectorLogic::Enable() {
  const std::string area = "Connector.Enable";
  LogEnter(1, area);
  std::string step;
  FClosing = false;
  FProcessing = false;
  try {
    if (!DatabaseReady) {
      step = "starting database connection";
      const int64_t uptime = FLoop.Clock().UptimeMs() % 4294967295LL;
      if (uptime < 180000) {
        const int64_t wait = (180000 - uptime) / 1000;
        if (wait > 0) {
          Log(1, "Pausing " + std::to_string(wait) + " seconds past system start time to allow Oracle to settle...",
              ltInfo, area);
          WaitHandlingStop(wait * 1000);
          Log(1, "Oracle pause completed, continuing.", ltInfo, area);
        }
      }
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
      while (!FClosing && !LoadConfig(changed)) {
        Log(0, "Configuration not found.  Pausing...", ltError, "");
        WaitHandlingStop(2000);
      }
    }

    if (FClosing) {
      Log(0, "Service is closing... aborting startup...", ltWarning, area);
    } else {
      step = "turning on timers";
      Log(1, step, ltInfo, area);
      FProcess.SetEnabled(true);
      FIdle.SetEnabled(true);
      FEnabled = true;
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
  DatabaseReady = false;
  FClosing = true;
  FEnabled = false;
}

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

bool TdlgConnectorLogic::SaveWatermarks() {
  try {
    SaveConfigKeys(WatermarkKeys());
    return true;
  } catch (const std::exception& E) {
    LogException(E, "Connector.SaveWatermarks");
    return false;
  }
}

void TdlgConnectorLogic::RunCycle() {
  TVelmoraConnection* session = FDatabase->GetSession();
  try {
    Log(1, "Dispatching Velmora sync cycle.", ltInfo, "Connector.tmProcessTimer");
    FLastReport = TCycleReport{};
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
      // Batches delivered before the error moved their watermarks; keep them.
      SaveWatermarks();
      throw;
    }
    SaveWatermarks();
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
  FProcess.SetEnabled(false);
  FIdle.SetEnabled(false);
  if (FClosing) {
    Log(9, "END", ltExit, area);
    return;
  }
  FProcessing = true;
  // On every way out the next run is scheduled and both timers are on again.
  auto finish = [this] {
    try {
      SetTimerInterval();
    } catch (...) {
    }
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
      InitDatabase();
      if (!DatabaseReady) {
        Log(0, "Database could not be properly accessed; skipping this run...", ltWarning, area);
      } else {
        step = "running Velmora sync cycle";
        RunCycle();
        step = "releasing session";
        FDatabase->ReleaseSession();
        Log(1, "======Run completed=======", ltInfo, area);
      }
      step = "setting timer interval";
    } catch (...) {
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
  if (FProcessing) {
    FIdle.SetEnabled(true);
    return;
  }
  if (FClosing) return;
  FIdling = true;
  struct TReset {
    TdlgConnectorLogic* Self;
    ~TReset() {
      Self->FIdling = false;
      Self->FIdle.SetEnabled(true);
    }
  } reset{this};

  bool changed = false;
  try {
    LoadConfig(changed);
  } catch (...) {
    changed = false;
  }
  if ((changed || RunImmediate) && FProcess.Enabled()) {
    if (RunImmediate) Log(1, "Run Immediate detected; calling SetTimerInterval", ltInfo, "tmIdleTimer");
    FProcess.SetEnabled(false);
    // The process timer is switched on again even when scheduling fails; it keeps its interval.
    struct TReenable {
      TTimer& Timer;
      ~TReenable() { Timer.SetEnabled(true); }
    } reenable{FProcess};
    SetTimerInterval();
  }
}

void TdlgConnectorLogic::RunGuarded(void (TdlgConnectorLogic::*AHandler)()) {
  try {
    (this->*AHandler)();
  } catch (const std::exception& E) {
    if (FOnHandlerError) FOnHandlerError(E);
  }
}

void TdlgConnectorLogic::FormActivate() {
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

bool TdlgConnectorLogic::RunOnce(TCycleReport& AReport) {
  const std::string area = "Connector.RunOnce";
  AReport = TCycleReport{};
  // The same verdict as a run of the timer: the look-ups ran and the item table is usable.
  if (!InitDatabase() || !DatabaseReady) {
    Log(0, "Database could not be properly accessed; skipping this run...", ltWarning, area);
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
    AReport = FLastReport;
    AReport.Success = false;
    return false;
  }
  AReport = FLastReport;
  return true;
}
