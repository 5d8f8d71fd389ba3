#include "service/uSyncCycleAdapter.h"

#include "platform/StringList.h"
#include "sync/uVelmoraSync.h"

TCycleReport RunVelmoraSyncCycle(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                                 std::function<bool()> AStopRequested) {
  TVelmoraSyncCoordinator coordinator(ASession, StrToIntDef(ASbsNo, 0), AStoreNo, std::move(AStopRequested));
  const TSyncCycleSummary summary = coordinator.RunCycle();
  TCycleReport report;
  report.Success = summary.Succeeded();
  for (const TSyncPassSummary& p : summary.Passes) {
    std::string status = SyncPassOutcomeText(p.Outcome);
    if (!p.Error.empty()) status += ": " + p.Error;
    report.Passes.push_back({p.Name, p.RowsRead, p.BatchesDelivered, p.BatchesFailed, status});
  }
  return report;
}
