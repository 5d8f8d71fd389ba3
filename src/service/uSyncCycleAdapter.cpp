#include "service/uSyncCycleAdapter.h"

#include "config/uConnectorConfig.h"
#include "platform/Clock.h"
#include "platform/StringList.h"
#include "service/uCycleProgress.h"
#include "sync/uVelmoraSync.h"

TCycleReport CycleReportOf(const TSyncCycleSummary& ASummary) {
  TCycleReport report;
  report.Success = ASummary.Succeeded();
  report.DryRun = ASummary.DryRun;
  if (ASummary.Aborted) report.Error = "no API key or endpoint is set and dry-run is off";
  for (const TSyncPassSummary& p : ASummary.Passes) {
    const std::string outcome = SyncPassOutcomeText(p.Outcome);
    std::string status = outcome;
    if (!p.Error.empty()) status += ": " + p.Error;
    report.Passes.push_back({p.Name, p.RowsRead, p.BatchesDelivered, p.BatchesFailed, p.RowsRejected, status, outcome});
  }
  return report;
}

void RunVelmoraSyncCycle(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                         std::function<bool()> AStopRequested, TCycleReport& AReport) {
  TCycleProgress progress(DefaultClock(), CycleProgressLive());
  const TVelmoraSyncCoordinator* running = nullptr;
  // The stop question is asked for every row: the place to show how the pass goes.
  auto stop = [&progress, &running, ask = std::move(AStopRequested)] {
    if (running) progress.Update(running->CurrentPass());
    return ask && ask();
  };
  TVelmoraSyncCoordinator coordinator(ASession, StrToIntDef(ASbsNo, 0), AStoreNo, stop);
  // Checkpoints: a kill loses at most the records of one checkpoint interval.
  coordinator.SetWatermarkSaver([](const std::string& AKey) { SaveConfigKeys({AKey}); });
  running = &coordinator;
  try {
    AReport = CycleReportOf(coordinator.RunCycle());
  } catch (...) {
    // What ran before the error still belongs in the table.
    AReport = CycleReportOf(coordinator.Summary());
    AReport.Success = false;
    throw;
  }
}
