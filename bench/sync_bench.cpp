// One dry-run sync cycle with only the customers pass on, over a sample database: rows read,
// mapped, encoded and written as batch files, as the service does it.
//   sync_bench FILE OUTDIR [BATCHSIZE]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraDB.h"
#include "sync/uVelmoraSync.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: sync_bench FILE OUTDIR [BATCHSIZE]\n");
    return 2;
  }
  // The trailing delimiter lets out + "dry" and the log folder name paths inside OUTDIR.
  const std::string out = IncludeTrailingPathDelimiter(argv[2]);
  ForceDirectories(out);
  LogFolder = out;
  StartDefaultLogger("sync_bench");
  // The reset has to come before the overrides below, or it would undo them.
  ResetVelmoraConfig();
  VelmoraDryRun = true;
  VelmoraDryRunPath = out + "dry";
  VelmoraSyncLocations = VelmoraSyncUsers = VelmoraSyncProducts = VelmoraSyncVariants = false;
  VelmoraSyncOrders = VelmoraSyncRefunds = false;
  // atoi turns a BATCHSIZE that is not a number into 0.
  if (argc > 3) VelmoraBatchSize = std::atoi(argv[3]);
  int status = 0;
  try {
    TVelmoraConnection conn;
    conn.SetConnectionString(std::string("Provider=SQLite;Data Source=") + argv[1]);
    conn.Open();
    // The timing starts after the database is opened. It covers building the coordinator and the
    // whole cycle.
    const auto start = std::chrono::steady_clock::now();
    TVelmoraSyncCoordinator sync(&conn, 0, "", {});
    const TSyncCycleSummary summary = sync.RunCycle();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const TSyncPassSummary& customers = summary.Passes[2];
    std::printf("customers: %s rows=%lld batches=%d in %.2f s\n", SyncPassOutcomeText(customers.Outcome).c_str(),
                static_cast<long long>(customers.RowsRead), customers.BatchesDelivered, secs);
    // The exit status is 0 only when the whole cycle succeeded, not just the customers pass.
    status = summary.Succeeded() ? 0 : 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "sync_bench: %s\n", E.what());
    status = 1;
  }
  // The logger is ended on both the success and the exception paths before returning.
  EndDefaultLogger();
  return status;
}
