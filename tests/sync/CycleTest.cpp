/*
 * Runs whole sync cycles of the coordinator over the fixture database and checks the cycle
 * summary, the six watermarks, the dry-run files and the log. The passes run in the order
 * locations, users, customers, products, orders and refunds, which is also the order of the moved
 * watermark keys, so pass index 2 is customers and index 3 is products. A missing configuration
 * aborts before any pass starts. A dry run writes files but moves no watermark. Live delivery
 * through a recording sink moves every watermark. A failure in one pass is reported in that pass's
 * entry of the summary.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>

#include "CycleTestSupport.h"
#include "SyncTestSupport.h"
#include "api/Velmora.GraphQL.h"
#include "platform/Clock.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"
#include "sync/uVelmoraSync.h"
#include "sync/uVelmoraSyncRows.h"

namespace {

using TJson = nlohmann::ordered_json;

class Cycle : public TCycleTest {};

// Every pass stays NotRun, and no pass logs its "begin. since=" line, which shows the abort came
// before any reading.
TEST_F(Cycle, WithoutKeyAndEndpointAndDryRunOffNothingRuns) {
  const auto before = Watermarks();
  auto sync = Make();
  const TSyncCycleSummary summary = sync->RunCycle();
  EXPECT_TRUE(summary.Aborted);
  EXPECT_FALSE(summary.Succeeded());
  for (const auto& p : summary.Passes) EXPECT_EQ(p.Outcome, TSyncPassOutcome::NotRun) << p.Name;
  EXPECT_EQ(Watermarks(), before);
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(
      log.Has("WARNING|VelmoraSync.Create|Velmora API key or endpoint is not configured; sync calls will no-op."));
  EXPECT_TRUE(
      log.Has(">> ENTER|VelmoraSync.RunCycle|Velmora sync cycle starting ( sbs=1, stores=[ 1 ] dryRun=False )"));
  EXPECT_TRUE(
      log.Has("ERROR|VelmoraSync.RunCycle|Velmora sync cycle aborted: GraphQL client is not initialised and "
              "dry-run is off."));
  EXPECT_TRUE(log.Has("<< EXIT|VelmoraSync.RunCycle|Velmora sync cycle complete."));
  EXPECT_FALSE(log.Has("begin. since="));
}

// An endpoint of only spaces counts as not configured, just like a missing one.
TEST_F(Cycle, AKeyWithoutEndpointIsNotConfiguredEither) {
  VelmoraApiKey = "secret";
  VelmoraEndpoint = "   ";
  EXPECT_TRUE(Make()->RunCycle().Aborted);
}

// A batch size of 2 over three customers gives two customers files, holding two rows and one row;
// only lists that have rows produce files.
TEST_F(Cycle, DryRunWithoutKeyWritesFilesAndMovesNoWatermark) {
  VelmoraDryRun = true;
  VelmoraBatchSize = 2;
  const auto before = Watermarks();
  const TSyncCycleSummary summary = Make()->RunCycle();
  EXPECT_FALSE(summary.Aborted);
  EXPECT_TRUE(summary.DryRun);
  EXPECT_TRUE(summary.Succeeded());
  EXPECT_EQ(Watermarks(), before);
  EXPECT_TRUE(summary.MovedWatermarkKeys().empty());

  const std::string folder = IncludeTrailingPathDelimiter(VelmoraDryRunPath);
  std::vector<std::string> files = ListFiles(folder, "*.json");
  std::sort(files.begin(), files.end());
  // Every name has the time to the millisecond, the resource, the list and the batch number.
  const std::regex form(R"(\d{8}_\d{6}_\d{3}_[a-z_0-9]+_(customers|locations|users)_b\d{4}\.json)");
  for (const auto& f : files) EXPECT_TRUE(std::regex_match(f, form)) << f;
  const std::vector<std::string> expected = {
      "20240305_140709_042_customers_customers_b0001.json", "20240305_140709_042_customers_customers_b0002.json",
      "20240305_140709_042_locations_locations_b0001.json", "20240305_140709_042_users_users_b0001.json"};
  EXPECT_EQ(files, expected);

  // The customers files hold exactly what the encoders make of the mapped rows.
  TJson all = TJson::array();
  // Reads the customers through the same query and row mapper the pass uses and encodes them, so
  // the files are compared with the encoders' own output.
  TDatasetPtr data = OpenQueryOnVelmoraCustomers(Db.Connection(), 1, 0);
  for (; !data->Eof(); data->Next()) {
    TVelmoraCustomer c;
    CustomerRowToCustomer(*data, c);
    all.push_back(CustomerToInput(c));
  }
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(ReadFileBytes(folder + expected[0]), TJson::array({all[0], all[1]}).dump());
  EXPECT_EQ(ReadFileBytes(folder + expected[1]), TJson::array({all[2]}).dump());

  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("Dry-run mode active -- batches will be written to [ " + folder + " ] instead of being POSTed."));
  EXPECT_TRUE(
      log.Has("INFO|VelmoraSync.FlushBatch|customers batch 2: dry-run mode -- writing to disk instead of POST."));
  // The reported bookmark is the zero time value, because a dry run leaves the watermark unset.
  EXPECT_TRUE(log.Has("SyncCustomers complete. rowsSeen=3 batches=2 newBookmark=[ 12/30/1899 00:00:00 ]"));
}

TEST_F(Cycle, ADryRunMovesNoWatermarkInAnyPass) {
  // A style with an item, a receipt with a sold and a returned line, and a return receipt: every
  // pass reads rows, and the same data delivered live moves every watermark.
  Db.Exec(
      "insert into invn_style values (1, 'S1');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values (101, 1, 1, '" +
      Stamp(4) +
      "');"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, ref_invc_sid, created_date,"
      " modified_date) values (11, 1, 1, 1, 0, null, '2024-02-01 00:00:00', '" +
      Stamp(5) + "'), (21, 1, 1, 2, 2, 11, '2024-02-02 00:00:00', '" + Stamp(6) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price, ref_invc_sid, ref_item_pos) values"
      " (11, 1, 2, 10, null, null), (11, 2, -1, 10, 5, 1), (21, 1, -1, 10, 11, 1);");
  VelmoraDryRun = true;
  const auto before = Watermarks();
  const TSyncCycleSummary dry = Make()->RunCycle();
  ASSERT_TRUE(dry.Succeeded());
  for (const auto& p : dry.Passes) {
    EXPECT_EQ(p.Outcome, TSyncPassOutcome::Complete) << p.Name;
    EXPECT_GT(p.RowsRead, 0) << p.Name;
    EXPECT_GT(p.BatchesDelivered, 0) << p.Name;
    EXPECT_FALSE(p.WatermarkMoved()) << p.Name;
    // A dry run does not count its rows: counting costs as much as the reading it would measure.
    EXPECT_EQ(p.RowsExpected, -1) << p.Name;
  }
  EXPECT_EQ(Watermarks(), before);
  EXPECT_TRUE(dry.MovedWatermarkKeys().empty());
  EXPECT_FALSE(ListFiles(IncludeTrailingPathDelimiter(VelmoraDryRunPath), "*_refunds_*.json").empty());

  // A live run with no client that delivers through a recording sink; since no watermark has moved
  // yet, it is a first full load.
  VelmoraDryRun = false;
  auto sink = std::make_shared<TRecordingSink>();
  const TSyncCycleSummary live =
      TVelmoraSyncCoordinator(Db.Connection(), 1, "1", TVelmoraSyncCancelQuery(), TVelmoraSyncDeps{Clock, nullptr, sink})
          .RunCycle();
  ASSERT_TRUE(live.Succeeded());
  // No watermark yet: a first full load, whose count of rows the progress line uses.
  for (const auto& p : live.Passes) EXPECT_EQ(p.RowsExpected, p.RowsRead) << p.Name;
  // Every pass moved its watermark, in pass order.
  EXPECT_EQ(live.MovedWatermarkKeys(),
            (std::vector<std::string>{"velmora_last_sync_locations", "velmora_last_sync_users",
                                      "velmora_last_sync_customers", "velmora_last_sync_products",
                                      "velmora_last_sync_orders", "velmora_last_sync_refunds"}));
  // With watermarks, nothing is counted.
  const TSyncCycleSummary later =
      TVelmoraSyncCoordinator(Db.Connection(), 1, "1", TVelmoraSyncCancelQuery(), TVelmoraSyncDeps{Clock, nullptr, sink})
          .RunCycle();
  for (const auto& p : later.Passes) EXPECT_EQ(p.RowsExpected, -1) << p.Name;
}

// The dry-run folder cannot be created, so the customers pass, the first with rows, fails on its
// first batch and the summary is not a success.
TEST_F(Cycle, ADryRunWriteFailureFailsThePass) {
  VelmoraDryRun = true;
  WriteFileAtomic(Scratch.Path() + "plain", "x");
  VelmoraDryRunPath = Scratch.Path() + "plain/dry";
  const TSyncCycleSummary summary = Make()->RunCycle();
  EXPECT_EQ(summary.Passes[2].Outcome, TSyncPassOutcome::Failed);
  EXPECT_EQ(summary.Passes[2].BatchesFailed, 1);
  EXPECT_FALSE(summary.Succeeded());
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("ERROR|VelmoraSync.FlushBatchToFiles|customers batch 1 dry-run write failed: EFileError: "));
  EXPECT_TRUE(
      log.Has("SyncCustomers completed with batch failures. rowsSeen=3 batches=1 bookmark NOT advanced past "
              "failure point."));
}

// Dropping the style table makes the products pass (index 3) fail with a database error. Customers
// before it completed, and orders after it never ran.
TEST_F(Cycle, ADatabaseErrorEndsTheCycleAndKeepsTheSummary) {
  VelmoraDryRun = true;
  Db.Exec("drop table invn_style");
  auto sync = Make();
  // The error propagates out of RunCycle and the "complete" line is never logged, yet Summary()
  // still holds what the cycle recorded up to the failure.
  EXPECT_ANY_THROW(sync->RunCycle());
  const TSyncCycleSummary& summary = sync->Summary();
  EXPECT_EQ(summary.Passes[2].Outcome, TSyncPassOutcome::Complete);
  EXPECT_EQ(summary.Passes[3].Outcome, TSyncPassOutcome::Error);
  EXPECT_FALSE(summary.Passes[3].Error.empty());
  EXPECT_EQ(summary.Passes[4].Outcome, TSyncPassOutcome::NotRun);
  EXPECT_FALSE(TLogCapture::Instance().Has("Velmora sync cycle complete."));
}

}  // namespace
