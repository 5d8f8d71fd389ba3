#include "service/uServiceProgram.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "config/uConnectorStatus.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/ProcessSecrets.h"
#include "platform/ServiceHost.h"
#include "platform/ServiceNotify.h"
#include "platform/StringList.h"
#include "service/uConnectorDatabase.h"
#include "service/uCycleProgress.h"
#include "service/uServiceCommandLine.h"
#include "service/uServiceOperator.h"
#include "service/uSyncCycleAdapter.h"
#include "service/uVelmoraRPro9Service.h"

namespace {

constexpr const char* kProgramName = "VelmoraSyncService";

std::vector<std::string>& OnlyPasses() {
  static std::vector<std::string> names;
  return names;
}

TSyncCycleRunner& Runner() {
  static TSyncCycleRunner runner;
  return runner;
}

std::unique_ptr<TdlgConnectorLogic> MakeController(TEventLoop& ALoop) {
  TSyncCycleRunner runner = Runner();
  if (!runner) runner = RunVelmoraSyncCycle;
  return std::make_unique<TdlgConnectorLogic>(ALoop, std::make_shared<TRProConnectorDatabase>(), runner);
}

// A controller for the console and -once; null (with the error shown and logged) when
// InitService failed, which is a configuration error.
std::unique_ptr<TdlgConnectorLogic> MakeForegroundController(TEventLoop& ALoop, std::ostream& AErr) {
  try {
    return MakeController(ALoop);
  } catch (const std::exception& E) {
    LogException(E, "Connector.Start");
    AErr << E.what() << "\n";
    return nullptr;
  }
}

int RunService(TEventLoop& ALoop) {
  // journalctl -u shows the cycle lines and errors with their priorities.
  if (TKvLogger* l = DefaultLogger()) l->SetJournalToStderr(true);
  // With WatchdogSec= in the unit, the request loop pings at twice the rate systemd expects.
  if (const uint64_t usec = ServiceWatchdogUsec())
    ALoop.SetHeartbeat([] { NotifyServiceManager("WATCHDOG=1"); }, static_cast<int64_t>(usec / 2000));
  TVelmoraRPro9Connector service(ALoop, MakeController);
  TServiceHost host(ALoop, service, ServiceName);
  service.SetHost(&host);
  const int status = host.Run();
  // A start that failed must never look like a clean stop to the supervisor.
  return service.ExitCode() != ExitOK ? service.ExitCode() : status;
}

int RunInstall(TEventLoop& ALoop, bool AInstall, std::ostream& AOut, std::ostream& AErr) {
  TVelmoraRPro9Connector service(ALoop, MakeController);
  TServiceHost host(ALoop, service, ServiceName);
  try {
    if (AInstall) {
      // The service gets the same base folder as the command that installed it.
      std::vector<std::string> args;
      const std::string base = GetSwitchValue("basedir");
      if (!base.empty()) args.push_back("-basedir=" + IncludeTrailingPathDelimiter(base));
      std::string executable = ExecutablePath();
      if (executable.empty()) executable = ExecutableFolder() + kProgramName;
      const TServiceEntry entry{ServiceDisplayName, executable, args,
                                ServiceUnitText(executable, args, base.empty() ? std::string() : IncludeTrailingPathDelimiter(base))};
      AOut << "Installed " << host.Install(entry) << "; start it with: " << host.StartHint() << "\n";
    } else {
      const std::string removed = host.Uninstall();
      const std::string hint = host.UninstallHint();
      AOut << "Removed " << removed << (hint.empty() ? "" : "; run: " + hint) << "\n";
    }
  } catch (const std::exception& E) {
    LogException(E, AInstall ? "Install" : "Uninstall");
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  return ExitOK;
}

int RunConsole(TEventLoop& ALoop, std::ostream& AOut, std::ostream& AErr) {
  if (TKvLogger* l = DefaultLogger()) l->SetEchoToStdout(true);
  std::unique_ptr<TdlgConnectorLogic> logic = MakeForegroundController(ALoop, AErr);
  if (!logic) return ExitConfig;
  dlgConnectorLogic = logic.get();
  AOut << logic->Title() << std::endl;
  logic->SetOnTitle([&](const std::string& t) { AOut << t << std::endl; });
  logic->SetOnMessage([&](const std::string& m) { AOut << m << std::endl; });
  logic->SetOnHandlerError([&](const std::exception& E) { AErr << E.what() << std::endl; });
  // Ctrl+C closes the window: a running cycle stops at its next check, then the program ends.
  bool closed = false;
  ALoop.SetRequestHandler([&](TLoopRequest r) {
    if (r == TLoopRequest::Stop) {
      logic->FormClose();
      closed = true;
    } else if (r == TLoopRequest::Reload) {
      logic->RequestReload();
    }
  });
  logic->FormActivate();
  int status = ExitOK;
  while (!closed) {
    try {
      ALoop.HandleRequests();
      if (closed) break;
      ALoop.ProcessMessages();
      ALoop.WaitForWork(60000);
    } catch (const std::exception& E) {
      AErr << E.what() << std::endl;
      status = ExitFailed;
      break;
    }
  }
  ALoop.SetRequestHandler(nullptr);
  dlgConnectorLogic = nullptr;
  return status;
}

int RunOnce(TEventLoop& ALoop, std::ostream& AOut, std::ostream& AErr) {
  std::unique_ptr<TdlgConnectorLogic> logic = MakeForegroundController(ALoop, AErr);
  if (!logic) return ExitUsage;
  if (!FileExists(ConfigFilePath())) {
    AErr << "No configuration file \"" << ConfigFilePath() << "\"\n";
    return ExitUsage;
  }
  // The embedded database without its file is a setting to fix, not a database that is down.
  if (SameText(Trim(DBProvider), "SQLite") && Trim(DBFile).empty()) {
    AErr << "No database file: provider SQLite needs the key dbfile (-set=dbfile=FILE)\n";
    return ExitUsage;
  }
  if (!OnlyPasses().empty()) RunOnlyPasses(OnlyPasses());
  // A person watching: one live progress line per pass on standard error.
  if (StandardErrorIsTerminal()) SetCycleProgressLive([&AErr](const std::string& s) { AErr << s << std::flush; });
  dlgConnectorLogic = logic.get();
  ALoop.SetRequestHandler([&](TLoopRequest r) {
    if (r == TLoopRequest::Stop) logic->Disable();
  });
  TCycleReport report;
  const bool ran = logic->RunOnce(report);
  SetCycleProgressLive(nullptr);
  ALoop.SetRequestHandler(nullptr);
  dlgConnectorLogic = nullptr;
  if (!logic->DatabaseError().empty()) {
    // Nothing ran: no table, the reason instead.
    AErr << "The Retail Pro database is not ready: " << logic->DatabaseError() << "; see the log in " << LogFolder
         << "\n";
    return ExitFailed;
  }
  AOut << FormatCycleReport(report);
  if (!ran) AErr << "The sync cycle did not complete; see the log in " << LogFolder << "\n";
  return ran && report.Success ? ExitOK : ExitFailed;
}

}  // namespace

void SetOnlyPasses(std::vector<std::string> ANames) { OnlyPasses() = std::move(ANames); }

void SetSyncCycleRunner(TSyncCycleRunner ARunner) { Runner() = std::move(ARunner); }
TSyncCycleRunner SyncCycleRunner() { return Runner(); }

std::string FormatCycleReport(const TCycleReport& AReport) {
  std::string out;
  out += PassTableLine("", 0, 0, 0, 0, "Status");
  for (const TCyclePassRow& r : AReport.Passes) out += PassTableLine(r.Pass, r.Read, r.Sent, r.Failed, r.Rejected, r.Status);
  out += AReport.Success ? "Result: completed\n" : "Result: failed\n";
  return out;
}

int RunServiceMode(TRunMode AMode, std::ostream& AOut, std::ostream& AErr) {
  // Every thread started from here on (the logger's writer first) inherits the blocked signals.
  TEventLoop loop;
  auto bridge = TServiceHost::BridgeSignals(loop);
  ConsoleMode = AMode == TRunMode::Console;
  if (AMode == TRunMode::Install || AMode == TRunMode::Uninstall) ForceDirectories(ProgramFolder());
  ConfigUnitStart(kProgramName);
  InstallQueryWaitHook();
  // The waits inside a cycle (the API's pacing and back-off, the retry wait) end on a stop that
  // is still queued, before the loop's thread gets to it.
  SetProcessStopQuery([&loop] { return loop.StopPending(); });
  int status = ExitFailed;
  switch (AMode) {
    case TRunMode::Service:
      status = RunService(loop);
      break;
    case TRunMode::Console:
      status = RunConsole(loop, AOut, AErr);
      break;
    case TRunMode::Once:
      status = RunOnce(loop, AOut, AErr);
      break;
    case TRunMode::Install:
    case TRunMode::Uninstall:
      status = RunInstall(loop, AMode == TRunMode::Install, AOut, AErr);
      break;
  }
  SetProcessStopQuery(nullptr);
  ConfigUnitEnd();
  return status;
}
