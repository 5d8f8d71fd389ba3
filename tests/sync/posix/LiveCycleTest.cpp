// A live cycle against the local stand-in, a Linux program started as a child process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include "CycleTestSupport.h"
#include "support/ChildProcess.h"

namespace {

// ------------------------------------------------------------ against the local stand-in

class LiveCycle : public TCycleTest {};

// Opens the server's store read-only and returns one table's ids in ascending order; if the file
// or table cannot be opened, the list comes back empty.
std::vector<std::string> StoredIds(const std::string& ADb, const std::string& ATable) {
  sqlite3* db = nullptr;
  std::vector<std::string> ids;
  if (sqlite3_open_v2(ADb.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("select id from " + ATable + " order by id").c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW)
        ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      sqlite3_finalize(st);
    }
  }
  // Runs on every path; closing a null handle does nothing.
  sqlite3_close(db);
  return ids;
}

TEST_F(LiveCycle, ALiveCycleReachesTheStandInAndRetriesAFailedBatch) {
  const std::string binary = DevServerBinary();
  // The test is skipped, not failed, when the server binary is missing or not executable.
  if (access(binary.c_str(), X_OK) != 0) GTEST_SKIP() << "velmora-devserver not built at " << binary;
  const std::string store = Scratch.Path() + "devstore.db";
  // The customers upsert is the third request: it fails once with HTTP 500.
  TDevServerProcess server(store, "test-key", {"--status-on-request", "3:500"}, binary);
  ASSERT_GT(server.Port(), 0) << server.Failure();
  VelmoraApiKey = "test-key";
  VelmoraEndpoint = server.Url();
  // Turning these kinds off leaves locations, users and customers as the only ones synced.
  VelmoraSyncProducts = VelmoraSyncVariants = VelmoraSyncOrders = VelmoraSyncRefunds = false;
  const TSyncCycleSummary summary = Make()->RunCycle();
  EXPECT_TRUE(summary.Succeeded());
  // The keys are compared in order, so the cycle must move them as locations, users, then
  // customers.
  EXPECT_EQ(summary.MovedWatermarkKeys(),
            (std::vector<std::string>{"velmora_last_sync_locations", "velmora_last_sync_users",
                                      "velmora_last_sync_customers"}));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(3));
  // The customers are stored even though their batch's first request got HTTP 500, which is only
  // possible if the retry delivered them.
  EXPECT_EQ(StoredIds(store, "customers"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(StoredIds(store, "users"), (std::vector<std::string>{"1-7"}));
  EXPECT_EQ(StoredIds(store, "locations"), (std::vector<std::string>{"1-1"}));
  auto& log = TLogCapture::Instance();
  // The log lines show the failure and the successful retry of the same batch.
  EXPECT_TRUE(log.Has("WARNING|VelmoraSync.FlushBatchLive|customers batch 1 first attempt failed: "));
  EXPECT_TRUE(log.Has("customers batch 1 retry succeeded."));
  EXPECT_TRUE(log.Has("users batch 1: UpsertUsers status=[ "));
  // The retry waited on the injected clock, not the wall.
  EXPECT_GE(Clock->MonotonicMs(), 5000);
}

}  // namespace
