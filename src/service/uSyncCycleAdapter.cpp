#include "service/uSyncCycleAdapter.h"

#include "config/uConnectorConfig.h"
#include "platform/StringList.h"
#include "sync/uVelmoraSync.h"

TCycleReport CycleReportOf(const TSyncCycleSummary& ASummary) {
  TCycleReport report;
  report.Success = ASummary.Succeeded();
  for (const TSyncPassSummary& p : ASummary.Passes) {
    std::string status = SyncPassOutcomeText(p.Outcome);
    if (!p.Error.empty()) status += ": " + p.Error;
    report.Passes.push_back({p.Name, p.RowsRead, p.BatchesDelivered, p.BatchesFailed, p.RowsRejected, status});
  }
  return report;
}

void RunVelmoraSyncCycle(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                         std::function<bool()> AStopRequested, TCycleReport& AReport) {
  TVelmoraSyncCoordinator coordinator(ASession, StrToIntDef(ASbsNo, 0), AStoreNo, std::move(AStopRequested));
  // Checkpoints: a kill loses at most the records of one checkpoint interval.
  coordinator.SetWatermarkSaver([](const std::string& AKey) { SaveConfigKeys({AKey}); });
  try {
    AReport = CycleReportOf(coordinator.RunCycle());
  } catch (...) {
    // What ran before the error still belongs in the table.
    AReport = CycleReportOf(coordinator.Summary());
    AReport.Success = false;
    throw;
  }
}
