/*
 * Tests how TVelmoraSyncCoordinator's passes read rows from a fixture database, hand them to a
 * recording sink in batches and move their watermarks. The Passes fixture builds a fresh
 * coordinator for each cycle, while the database, the sink, the manual clock, the Stop flag and
 * the global VelmoraLastSync* watermarks carry over between cycles, so several calls to Make in a
 * row behave like successive sync cycles. Each test sets settings or environment variables, runs
 * one or more passes, then checks the flushes the sink saw, the watermark values, the per-pass
 * summary and the captured log lines. Across the tests, Summary().Passes is indexed locations 0,
 * users 1, customers 2, styles and variants 3, orders 4, refunds 5.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "SyncTestSupport.h"
#include "platform/Clock.h"
#include "sync/uVelmoraSync.h"

namespace {

// Holds the state every cycle of a test shares; the coordinator itself is thrown away after each
// pass, so nothing learned in one cycle reaches the next except through the database, the sink and
// the global watermarks.
class Passes : public TSyncTest {
 protected:
  // The stop callback captures this rather than a copy of Stop, so a sink callback that sets Stop
  // mid-pass is seen at the coordinator's next stop question.
  std::unique_ptr<TVelmoraSyncCoordinator> Make() {
    return std::make_unique<TVelmoraSyncCoordinator>(
        Db.Connection(), 1, "1", [this] { return Stop; }, TVelmoraSyncDeps{Clock, nullptr, Sink});
  }
  // Customers 1..n, customer i modified at second ASeconds[i-1].
  void AddCustomers(const std::vector<int>& ASeconds) {
    // Builds one multi-row insert: ids run from 1, and ASeconds gives each row's second, so {1, 2,
    // 2} puts customer 1 at second 1 and customers 2 and 3 together at second 2; repeated seconds
    // are how tests put several rows in one second.
    std::string sql = "insert into customer (cust_sid, sbs_no, first_name, active, modified_date) values ";
    for (size_t i = 0; i < ASeconds.size(); ++i)
      sql += (i ? "," : "") + ("(" + std::to_string(i + 1) + ", 1, 'C', 1, '" + Stamp(ASeconds[i]) + "')");
    Db.Exec(sql);
  }
  // Gives seconds 0 to n-1, so customer i sits at second i-1; with 120 rows the newest is customer
  // 120 at second 119.
  static std::vector<int> Seconds(int n) {
    std::vector<int> s;
    for (int i = 0; i < n; ++i) s.push_back(i);
    return s;
  }
  // "resource#no:count" for every flush since ASince.
  std::vector<std::string> Flushes(size_t ASince = 0) const {
    std::vector<std::string> out;
    for (size_t i = ASince; i < Sink->Seen.size(); ++i) {
      const auto& f = Sink->Seen[i];
      out.push_back(f.Resource + "#" + std::to_string(f.No) + ":" + std::to_string(f.Ids.size()));
    }
    return out;
  }
  // Inclusive range on both ends: Ids("", 1, 3) gives {"1", "2", "3"}; a set, so comparing with
  // DeliveredIds ignores order and repeats.
  static std::set<std::string> Ids(const std::string& APrefix, int AFrom, int ATo, const std::string& ASuffix = "") {
    std::set<std::string> ids;
    for (int i = AFrom; i <= ATo; ++i) ids.insert(APrefix + std::to_string(i) + ASuffix);
    return ids;
  }
  // Runs one pass in cycles until its watermark stops moving; the ids every cycle delivered.
  std::set<std::string> RunUntilSettled(void (TVelmoraSyncCoordinator::*APass)(), TDateTime& AWatermark) {
    for (int cycle = 0; cycle < 20; ++cycle) {
      const TDateTime before = AWatermark;
      (Make().get()->*APass)();
      if (AWatermark == before) break;
    }
    return Sink->DeliveredIds();
  }

  TRproFixture Db;
  std::shared_ptr<TRecordingSink> Sink = std::make_shared<TRecordingSink>();
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  // Read on each stop question; tests set it from sink callbacks on the same thread as the pass.
  bool Stop = false;
};

// 120 rows split as 50, 50 and 20; the batch sizes 0 and -5 are expected to give the same three
// batches as 50, which the begin log line confirms by printing batchSize=50.
TEST_F(Passes, RowsAreFlushedInBatchesOfTheConfiguredSize) {
  AddCustomers(Seconds(120));
  for (int size : {50, 0, -5}) {
    VelmoraBatchSize = size;
    // Resetting the watermark makes each iteration read all 120 rows again instead of finding
    // nothing new.
    VelmoraLastSyncCustomers = 0;
    // Marks where this iteration's flushes begin in the shared sink.
    const size_t from = Sink->Seen.size();
    auto sync = Make();
    sync->SyncCustomers();
    EXPECT_EQ(Flushes(from), (std::vector<std::string>{"customers#1:50", "customers#2:50", "customers#3:20"})) << size;
    EXPECT_EQ(Sink->Seen[from].Kind, "customers");
    EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(119)) << size;
    const TSyncPassSummary& s = sync->Summary().Passes[2];
    EXPECT_EQ(s.Outcome, TSyncPassOutcome::Complete);
    EXPECT_EQ(s.RowsRead, 120);
    EXPECT_EQ(s.BatchesDelivered, 3);
    EXPECT_EQ(s.WatermarkAfter, StampValue(119));
  }
  // All three iterations sent the same 120 ids, so the set equals one run's ids.
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 120));
  auto& log = TLogCapture::Instance();
  // since=[ 12/30/1899 00:00:00 ] is how the log prints a zero watermark.
  EXPECT_TRUE(
      log.Has(">> ENTER|VelmoraSync.SyncCustomers|SyncCustomers begin. since=[ 12/30/1899 00:00:00 ] sbs=1 "
              "batchSize=50 dryRun=False"));
  EXPECT_TRUE(
      log.Has("<< EXIT|VelmoraSync.SyncCustomers|SyncCustomers complete. rowsSeen=120 batches=3 "
              "newBookmark=[ 03/01/2024 10:01:59 ]"));
}

// One customer exists, yet no flush happens; the styles and variants pass is skipped only when
// both of its flags are off, which the log line below names.
TEST_F(Passes, ASwitchedOffPassOnlySaysSo) {
  VelmoraSyncCustomers = false;
  VelmoraSyncProducts = VelmoraSyncVariants = false;
  VelmoraSyncOrders = VelmoraSyncRefunds = false;
  AddCustomers({1});
  auto sync = Make();
  sync->SyncCustomers();
  sync->SyncStylesAndVariants();
  sync->SyncOrdersAndItems();
  sync->SyncRefunds();
  EXPECT_TRUE(Sink->Seen.empty());
  EXPECT_EQ(sync->Summary().Passes[2].Outcome, TSyncPassOutcome::Skipped);
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("INFO|VelmoraSync.SyncCustomers|SyncCustomers skipped: VelmoraSyncCustomers is FALSE."));
  EXPECT_TRUE(log.Has("SyncStylesAndVariants skipped: both VelmoraSyncProducts and VelmoraSyncVariants are FALSE."));
  EXPECT_TRUE(log.Has("SyncOrdersAndItems skipped: VelmoraSyncOrders is FALSE."));
  EXPECT_TRUE(log.Has("SyncRefunds skipped: VelmoraSyncRefunds is FALSE."));
}

// Receipts 11 to 13 at seconds 1 to 3; receipt 12's third line has quantity -1 and is not among
// the order items, and receipt 13 has no lines.
TEST_F(Passes, ReceiptsAndTheirItemsInterleave) {
  VelmoraBatchSize = 2;
  Db.Exec(
      "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, modified_date) values"
      " (11, 1, 1, 1, 0, '" +
      Stamp(1) + "'), (12, 1, 1, 2, 0, '" + Stamp(2) + "'), (13, 1, 1, 3, 0, '" + Stamp(3) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price) values"
      " (11, 1, 1, 1), (11, 2, 1, 1), (11, 3, 1, 1), (12, 1, 1, 1), (12, 2, 1, 1), (12, 3, -1, 1);");
  auto sync = Make();
  sync->SyncOrdersAndItems();
  // With batch size 2, orders#1 holds receipts 11 and 12 and is followed by their five lines as 2,
  // 2 and 1 (11-1 and 11-2, 11-3 and 12-1, 12-2) before orders#2 carries receipt 13.
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"orders#1:2", "orderitems#1:2", "orderitems#2:2", "orderitems#3:1",
                                                 "orders#2:1"}));
  EXPECT_EQ(Sink->Seen[1].Ids, (std::vector<std::string>{"11-1", "11-2"}));
  EXPECT_EQ(Sink->Seen[3].Ids, (std::vector<std::string>{"12-2"}));
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(3));
  // rowsSeen=3 and batches=2 count receipts and receipt batches only, not item lines.
  EXPECT_TRUE(
      TLogCapture::Instance().Has("<< EXIT|VelmoraSync.SyncOrdersAndItems|SyncOrdersAndItems complete. "
                                  "rowsSeen=3 batches=2 newBookmark=[ 03/01/2024 10:00:03 ]"));
}

// Returns 21 and 22 both point at receipt 11 and form one group; return 23 points at receipt 12
// and forms the next.
TEST_F(Passes, ReturnReceiptGroupsNumberTheirBatchesAsTheyGo) {
  VelmoraBatchSize = 2;
  Db.Exec(
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, created_date, modified_date) values"
      " (21, 1, 1, 2, 11, '2024-02-01 00:00:00', '" +
      Stamp(1) +
      "'),"
      " (22, 1, 1, 2, 11, '2024-02-02 00:00:00', '" +
      Stamp(2) +
      "'),"
      " (23, 1, 1, 2, 12, '2024-02-03 00:00:00', '" +
      Stamp(3) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price, ref_item_pos) values"
      " (21, 1, -1, 5, 1), (22, 1, -1, 5, 2), (23, 1, -1, 5, 1);");
  auto sync = Make();
  sync->SyncRefunds();
  // The first group's lines fill a batch exactly, so its number 2 is never used.
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"refunds_p2#1:2", "refunds_p2#3:1"}));
  EXPECT_EQ(Sink->Seen[0].Ids, (std::vector<std::string>{"21-1-R", "22-1-R"}));
  EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(3));
  auto& log = TLogCapture::Instance();
  // None of these negative lines sit on a sales receipt, so pattern 1 reads nothing here.
  EXPECT_TRUE(log.Has("Refund pattern 1 ( negative-line ): rowsSeen=0 batches=0"));
  EXPECT_TRUE(log.Has("Refund pattern 2 ( return-invoice ): returnInvoices=3 batches=3"));
  EXPECT_TRUE(log.Has("SyncRefunds complete. newBookmark=[ 03/01/2024 10:00:03 ]"));
}

// Refund ids take the form receipt-position-R; each refund's created date comes from its own
// return receipt's created_date and its updated date from that receipt's modified_date.
TEST_F(Passes, EachReturnRefundCarriesItsOwnReceiptsDates) {
  Db.Exec(
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, created_date, modified_date) values"
      " (21, 1, 1, 2, 11, '2024-02-01 00:00:00', '" +
      Stamp(1) +
      "'),"
      " (22, 1, 1, 2, 11, '2024-02-02 00:00:00', '" +
      Stamp(2) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price) values (21, 1, -1, 5), (22, 1, -1, 5);");
  // Records the dates of each refund a flush carries, then calls the base Flush so the flush is
  // still recorded as usual.
  struct TDatesSink : TRecordingSink {
    std::map<std::string, std::pair<TDateTime, TDateTime>> Dates;
    bool Flush(TVelmoraBatchAccumulator& B, int N, const std::string& R) override {
      for (const auto& r : B.FRefunds) Dates[r.Id] = {r.CreatedAt, r.UpdatedAt};
      return TRecordingSink::Flush(B, N, R);
    }
  };
  auto sink = std::make_shared<TDatesSink>();
  // Built directly with an empty stop callback and the local sink instead of through Make.
  TVelmoraSyncCoordinator(Db.Connection(), 1, "1", {}, {Clock, nullptr, sink}).SyncRefunds();
  EXPECT_EQ(sink->Dates.at("21-1-R"), std::make_pair(EncodeDate(2024, 2, 1), StampValue(1)));
  EXPECT_EQ(sink->Dates.at("22-1-R"), std::make_pair(EncodeDate(2024, 2, 2), StampValue(2)));
}

// RunCycle runs the passes in order; locations go first with one row, and the three employees at
// batch size 2 give users#1 with two rows before the stop.
TEST_F(Passes, AStopDuringUsersEndsItAndSkipsTheLaterPasses) {
  VelmoraBatchSize = 2;
  VelmoraDryRun = true;  // RunCycle needs a way out without an API client
  Db.Exec(
      "insert into employee (sbs_no, empl_id, empl_name, active, modified_date) values"
      " (1, 1, 'A', 1, '" +
      Stamp(1) + "'), (1, 2, 'B', 1, '" + Stamp(2) + "'), (1, 3, 'C', 1, '" + Stamp(3) + "');");
  AddCustomers({1, 2});
  // Stop || keeps the stop set once a users flush was seen, so every later question also answers
  // stop; the third employee is left unsent.
  Sink->OnFlush = [this] { Stop = Stop || Sink->Seen.back().Resource == "users"; };
  auto sync = Make();
  const TSyncCycleSummary summary = sync->RunCycle();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"locations#1:1", "users#1:2"}));
  ASSERT_EQ(summary.Passes.size(), 6u);
  EXPECT_EQ(summary.Passes[0].Outcome, TSyncPassOutcome::Complete);
  EXPECT_EQ(summary.Passes[1].Outcome, TSyncPassOutcome::Cancelled);
  // The four passes after users are reported NotRun, and customers never log a begin line.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(summary.Passes[i].Outcome, TSyncPassOutcome::NotRun) << i;
  EXPECT_FALSE(summary.Succeeded());
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("WARNING|VelmoraSync.SyncUsers|SyncUsers cancelled mid-cycle. rowsSeen=2 batches=1"));
  EXPECT_FALSE(log.Has("SyncCustomers begin."));
  EXPECT_TRUE(log.Has("INFO|VelmoraSync.RunCycle|Pass users: cancelled rowsRead=2 batchesDelivered=1 batchesFailed=0"));
  EXPECT_TRUE(log.Has("INFO|VelmoraSync.RunCycle|Pass customers: not run rowsRead=0"));
  EXPECT_TRUE(log.Has("<< EXIT|VelmoraSync.RunCycle|Velmora sync cycle complete."));
}

// Default batch size holds each capped read in one flush. Cap 10 sends customers 1 to 10 (seconds
// 0 to 9); while the environment variable is set, its cap of 5 wins over the setting and sends 11
// to 15, reaching second 14; with it unset the cap is 10 again and the rest follows.
TEST_F(Passes, TheRowCapLeavesTheRestForLaterCycles) {
  AddCustomers(Seconds(25));
  VelmoraMaxRowsPerResource = 10;
  Make()->SyncCustomers();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"customers#1:10"}));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(9));
  SetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE", "5");
  Make()->SyncCustomers();
  EXPECT_EQ(Flushes(1), (std::vector<std::string>{"customers#1:5"}));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(14));
  UnsetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE");
  Make()->SyncCustomers();
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 25));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(24));
}

// Batches are 50 rows here, so seconds 0 to 49 form batch 1; with batch 2 lost both watermarks
// stop at second 49, while batch 3 is still flushed.
TEST_F(Passes, AFailedBatchHoldsTheWatermarkWhereItFailed) {
  // 150 rows of distinct seconds, batch 2 lost, batches 1 and 3 delivered: customers, and
  // locations too, keep the watermark at the end of batch 1.
  AddCustomers(Seconds(150));
  // Removes the fixture's own stores so the locations pass reads exactly these 150 rows.
  Db.Exec("delete from store");
  std::string sql = "insert into store (sbs_no, store_no, store_code, active, modified_date) values ";
  for (int i = 0; i < 150; ++i)
    sql += (i ? "," : "") + ("(1, " + std::to_string(i + 1) + ", 'S', 1, '" + Stamp(i) + "')");
  Db.Exec(sql);
  Sink->FailWhen = [](const TSeenFlush& f) { return f.No == 2; };
  auto sync = Make();
  sync->SyncLocations();
  sync->SyncCustomers();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"locations#1:50", "locations#2:50", "locations#3:50", "customers#1:50",
                                                 "customers#2:50", "customers#3:50"}));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(49));
  EXPECT_EQ(VelmoraLastSyncLocations, StampValue(49));
  EXPECT_EQ(sync->Summary().Passes[0].Outcome, TSyncPassOutcome::Failed);
  EXPECT_EQ(sync->Summary().Passes[2].BatchesFailed, 1);
  EXPECT_EQ(sync->Summary().Passes[2].BatchesDelivered, 2);
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(
      log.Has("ERROR|VelmoraSync.SyncCustomers|SyncCustomers completed with batch failures. rowsSeen=150 "
              "batches=3 bookmark NOT advanced past failure point."));
  EXPECT_TRUE(
      log.Has("ERROR|VelmoraSync.SyncLocations|SyncLocations completed with batch failures. rowsSeen=150 "
              "batches=3."));
}

// Each failing flush is the first of its query, so no second was delivered before a failure in
// either pass and both shared watermarks stay at zero, even though styles#1 and orders#1 were
// delivered.
TEST_F(Passes, PerPassWatermarksStayAfterAnyFailure) {
  Db.Exec(
      "insert into invn_style values (1, 'S1');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values (101, 1, 1, '" +
      Stamp(1) +
      "');"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, modified_date) values (11, 1, 1, 0, '" +
      Stamp(1) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price) values (11, 1, 1, 1);");
  Sink->FailWhen = [](const TSeenFlush& f) { return f.Resource == "variants" || f.Resource == "orderitems"; };
  auto sync = Make();
  sync->SyncStylesAndVariants();
  sync->SyncOrdersAndItems();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"styles#1:1", "variants#1:1", "orders#1:1", "orderitems#1:1"}));
  EXPECT_EQ(VelmoraLastSyncProducts, 0);
  EXPECT_EQ(VelmoraLastSyncOrders, 0);
  EXPECT_EQ(sync->Summary().MovedWatermarkKeys(), std::vector<std::string>{});
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(
      log.Has("ERROR|VelmoraSync.SyncStylesAndVariants|SyncStylesAndVariants completed with batch failures; "
              "bookmark NOT advanced."));
  EXPECT_TRUE(log.Has("SyncOrdersAndItems completed with batch failures; bookmark NOT advanced."));
  EXPECT_TRUE(log.Has("Styles pass: rowsSeen=1 batches=1"));
  EXPECT_TRUE(log.Has("Variants pass: rowsSeen=1 batches=1"));
  EXPECT_TRUE(
      log.Has(">> ENTER|VelmoraSync.SyncStylesAndVariants|SyncStylesAndVariants begin. since=[ 12/30/1899 "
              "00:00:00 ] sbs=1 season=0 priceLvl=1 currency=USD batchSize=50 dryRun=False"));
}

// With products off no styles flush happens, yet the variants query alone moves the catalogue
// watermark to second 4.
TEST_F(Passes, OnlyVariantsOnStillMovesTheCatalogueWatermark) {
  VelmoraSyncProducts = false;
  Db.Exec(
      "insert into invn_style values (1, 'S1');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values (101, 1, 1, '" +
      Stamp(4) + "');");
  Make()->SyncStylesAndVariants();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"variants#1:1"}));
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(4));
}

// ------------------------------------------------------------ nothing is ever skipped

TEST_F(Passes, AStopInsideASecondReadsThatSecondAgain) {
  // Seconds {1, 2, 3, 3, 3, 4}: batch 1 is customers 1 and 2, batch 2 customers 3 and 4, both at
  // second 3.
  VelmoraBatchSize = 2;
  AddCustomers({1, 2, 3, 3, 3, 4});
  // Becomes true right after the second flush, so the pass stops before sending customer 5, the
  // third row of second 3.
  Sink->OnFlush = [this] { Stop = Sink->Seen.size() == 2; };
  Make()->SyncCustomers();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"customers#1:2", "customers#2:2"}));
  // Customer 4 (second 3) went out, customer 5 of the same second did not.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(2));
  // The next cycle reads from after second 2, so customers 3 and 4 go out again with 5 and 6.
  Stop = false;
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 6));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(4));
}

TEST_F(Passes, AFailedBatchInsideASecondIsReadAgain) {
  VelmoraBatchSize = 2;
  // Batch 1 is customers 1 and 2 (seconds 1 and 2), failed batch 2 is customers 3 and 4 (both
  // second 2); second 2 was not fully delivered, so the watermark stays at 1 and the next cycle
  // sends customer 2 again.
  AddCustomers({1, 2, 2, 2, 3, 3});
  Sink->FailWhen = [](const TSeenFlush& f) { return f.No == 2; };
  Make()->SyncCustomers();
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(1));
  Sink->FailWhen = nullptr;
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 6));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(3));
}

TEST_F(Passes, TheRowCapNeverSplitsASecond) {
  // With a cap of 2 the read reaches the cap inside second 2 but still takes customers 3 and 4 of
  // that second, stopping before customer 5 at second 3: one flush of four rows.
  AddCustomers({1, 2, 2, 2, 3});
  VelmoraMaxRowsPerResource = 2;
  Make()->SyncCustomers();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"customers#1:4"}));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(2));
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 5));
  // A cap smaller than one second's rows still moves on.
  Db.Exec("insert into customer (cust_sid, sbs_no, active, modified_date) values (6, 1, 1, '" + Stamp(7) +
          "'), (7, 1, 1, '" + Stamp(7) + "'), (8, 1, 1, '" + Stamp(7) + "')");
  // Three rows share second 7 and the cap is 1; all three still go out in one cycle and the
  // watermark reaches second 7.
  VelmoraMaxRowsPerResource = 1;
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->DeliveredIds(), Ids("", 1, 8));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(7));
}

TEST_F(Passes, TheCatalogueWatermarkWaitsForBothQueries) {
  // Styles at seconds 1, 5, 6; items at 1 to 6 (those of seconds 2 to 4 have no style). With a cap
  // of two rows the styles reach second 5 while the items stop at second 2.
  Db.Exec(
      "insert into invn_style values (1, 'A'), (5, 'B'), (6, 'C');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values"
      " (101, 1, 1, '" +
      Stamp(1) + "'), (102, 1, null, '" + Stamp(2) + "'), (103, 1, null, '" + Stamp(3) +
      "'),"
      " (104, 1, null, '" +
      Stamp(4) + "'), (105, 1, 5, '" + Stamp(5) + "'), (106, 1, 6, '" + Stamp(6) + "');");
  // Styles read seconds 1 and 5, items seconds 1 and 2; the shared watermark takes the lower of
  // the two, second 2.
  VelmoraMaxRowsPerResource = 2;
  Make()->SyncStylesAndVariants();
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(2));
  const std::set<std::string> ids =
      RunUntilSettled(&TVelmoraSyncCoordinator::SyncStylesAndVariants, VelmoraLastSyncProducts);
  std::set<std::string> all = {"1", "5", "6"};
  for (const auto& i : Ids("", 101, 106)) all.insert(i);
  EXPECT_EQ(ids, all);
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(6));
}

TEST_F(Passes, TheRefundsWatermarkWaitsForBothPatterns) {
  // Negative lines on sales receipts at seconds 1 to 4; return receipts at 1, 5 and 6.
  std::string sql =
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, modified_date) values"
      " (31, 1, 1, 2, 1, '" +
      Stamp(1) + "'), (35, 1, 1, 2, 1, '" + Stamp(5) + "'), (36, 1, 1, 2, 1, '" + Stamp(6) + "')";
  // Sales receipts 1 to 4 (type 0); their lines below carry quantity -1 and ref_invc_sid 99,
  // making them pattern 1 refunds with ids such as 1-1-R.
  for (int i = 1; i <= 4; ++i) sql += ", (" + std::to_string(i) + ", 1, 1, 0, null, '" + Stamp(i) + "')";
  sql +=
      "; insert into invc_item (invc_sid, item_pos, qty, price, ref_invc_sid) values "
      "(31, 1, -1, 1, null), (35, 1, -1, 1, null), (36, 1, -1, 1, null)";
  for (int i = 1; i <= 4; ++i) sql += ", (" + std::to_string(i) + ", 1, -1, 1, 99)";
  Db.Exec(sql);
  // Pattern 1 reaches second 2 under the cap while pattern 2 reaches second 5; the refunds
  // watermark stops at the lower, second 2.
  VelmoraMaxRowsPerResource = 2;
  Make()->SyncRefunds();
  EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(2));
  const std::set<std::string> ids = RunUntilSettled(&TVelmoraSyncCoordinator::SyncRefunds, VelmoraLastSyncRefunds);
  EXPECT_EQ(ids, (std::set<std::string>{"1-1-R", "2-1-R", "3-1-R", "4-1-R", "31-1-R", "35-1-R", "36-1-R"}));
  EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(6));
}

TEST_F(Passes, AStopWhileReadingReturnLinesFlushesWhatWasCollectedAndLosesNothing) {
  // Batch size 2: one negative line (receipt 1, second 1), then return receipts 21 and 22 (one
  // group) and 23 (the next) at seconds 2 to 4 with 3, 1 and 2 lines. The stop question comes
  // before each row and line: 1 the negative line, 2 its partial batch, 3 and 4 receipts 21 and 22,
  // 5 to 8 lines 21-1 to 22-1, 9 receipt 23, 10 its partial group, 11 and 12 lines 23-1 and 23-2.
  VelmoraBatchSize = 2;
  Db.Exec(
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, modified_date) values"
      " (1, 1, 1, 0, null, '" +
      Stamp(1) + "'), (21, 1, 1, 2, 11, '" + Stamp(2) + "'), (22, 1, 1, 2, 11, '" + Stamp(3) +
      "'), (23, 1, 1, 2, 12, '" + Stamp(4) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price, ref_invc_sid, ref_item_pos) values"
      " (1, 1, -1, 5, 99, 1), (21, 1, -1, 5, null, 1), (21, 2, -1, 5, null, 2), (21, 3, -1, 5, null, 3),"
      " (22, 1, -1, 5, null, 4), (23, 1, -1, 5, null, 1), (23, 2, -1, 5, null, 2);");
  // Every refund id across both patterns; each case must end with all of them delivered.
  const std::set<std::string> all = {"1-1-R", "21-1-R", "21-2-R", "21-3-R", "22-1-R", "23-1-R", "23-2-R"};
  struct TCase {
    int StopAt;                        // the first question answered with a stop; every later one too
    std::vector<std::string> Flushes;  // "resource#no:ids" of the stopped cycle
    std::string Pattern2;              // its pattern 2 counts
    int Watermark;                     // the second the stopped cycle leaves the watermark at
  };
  // The one negative line is always flushed first as pattern 1's only batch, so every case starts
  // with it.
  const std::string p1 = "refunds_p1#1:1-1-R";
  // A group cut short is not delivered: the watermark stays before its first receipt.
  const TCase cases[] = {
      {5, {p1}, "returnInvoices=2 batches=1", 0},
      {6, {p1, "refunds_p2#1:21-1-R"}, "returnInvoices=2 batches=1", 0},
      {7, {p1, "refunds_p2#1:21-1-R,21-2-R"}, "returnInvoices=2 batches=2", 0},
      {8, {p1, "refunds_p2#1:21-1-R,21-2-R", "refunds_p2#2:21-3-R"}, "returnInvoices=2 batches=2", 0},
      {11, {p1, "refunds_p2#1:21-1-R,21-2-R", "refunds_p2#2:21-3-R,22-1-R"}, "returnInvoices=3 batches=4", 3},
      {12, {p1, "refunds_p2#1:21-1-R,21-2-R", "refunds_p2#2:21-3-R,22-1-R", "refunds_p2#4:23-1-R"},
       "returnInvoices=3 batches=4", 3},
  };
  auto& log = TLogCapture::Instance();
  for (const TCase& c : cases) {
    SCOPED_TRACE("stop at question " + std::to_string(c.StopAt));
    // Each case starts from second 0; since the watermark did not move from there, WatermarkMoved
    // below is false exactly when the expected second is 0.
    VelmoraLastSyncRefunds = StampValue(0);
    // A fresh sink per case keeps Seen to this case's stopped cycle.
    Sink = std::make_shared<TRecordingSink>();
    log.Mark();
    int questions = 0;
    // Every question from StopAt on answers stop, not just that one.
    TVelmoraSyncCoordinator sync(
        Db.Connection(), 1, "1", [&] { return ++questions >= c.StopAt; }, TVelmoraSyncDeps{Clock, nullptr, Sink});
    sync.SyncRefunds();

    std::vector<std::string> seen;
    for (const auto& f : Sink->Seen) {
      std::string ids;
      for (const auto& id : f.Ids) ids += (ids.empty() ? "" : ",") + id;
      seen.push_back(f.Resource + "#" + std::to_string(f.No) + ":" + ids);
    }
    EXPECT_EQ(seen, c.Flushes);
    EXPECT_TRUE(log.Has("INFO|VelmoraSync.SyncRefunds|Refund pattern 2 ( return-invoice ): " + c.Pattern2));
    EXPECT_TRUE(log.Has("WARNING|VelmoraSync.SyncRefunds|SyncRefunds cancelled mid-cycle."));
    EXPECT_FALSE(log.Has("SyncRefunds complete."));
    EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(c.Watermark));
    const TSyncPassSummary& s = sync.Summary().Passes[5];
    EXPECT_EQ(s.Outcome, TSyncPassOutcome::Cancelled);
    EXPECT_EQ(s.WatermarkMoved(), c.Watermark != 0);
    EXPECT_EQ(s.BatchesDelivered, static_cast<int>(c.Flushes.size()));

    // Make uses the new sink and Stop, which is false, so this cycle runs to the end; DeliveredIds
    // also holds the stopped cycle's flushes, so matching all shows that the two cycles together
    // lost nothing.
    Make()->SyncRefunds();
    EXPECT_EQ(Sink->DeliveredIds(), all);
    // The next cycles only repeat rows and carry the watermark to the last second.
    EXPECT_EQ(RunUntilSettled(&TVelmoraSyncCoordinator::SyncRefunds, VelmoraLastSyncRefunds), all);
    // Receipt 23 at second 4 is the newest row of either pattern.
    EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(4));
  }
}

// ------------------------------------------------------------ shared watermarks, far dates, failures

TEST_F(Passes, ACycleAfterOneWithNothingNewSendsNothing) {
  // The newest rows of each pair of queries differ: styles end at second 3, items at 5 (an item
  // without a style); negative lines end at 5, return receipts at 3.
  Db.Exec(
      "insert into invn_style values (1, 'S1');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values"
      " (101, 1, 1, '" +
      Stamp(3) + "'), (102, 1, null, '" + Stamp(5) +
      "');"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_type, ref_invc_sid, modified_date) values"
      " (1, 1, 1, 0, null, '" +
      Stamp(5) + "'), (21, 1, 1, 2, 11, '" + Stamp(3) +
      "');"
      "insert into invc_item (invc_sid, item_pos, qty, price, ref_invc_sid) values (1, 1, -1, 5, 99), (21, 1, -1, 5, "
      "null);");
  // Styles and items end at seconds 3 and 5 and the two refund patterns at 5 and 3, yet both
  // watermarks below reach second 5.
  auto sync = Make();
  sync->SyncStylesAndVariants();
  sync->SyncRefunds();
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(5));
  EXPECT_EQ(VelmoraLastSyncRefunds, StampValue(5));
  const size_t first = Sink->Seen.size();
  // One flush per query: styles, variants, pattern 1 and pattern 2.
  EXPECT_EQ(first, 4u);
  auto again = Make();
  again->SyncStylesAndVariants();
  again->SyncRefunds();
  // Nothing is newer than second 5, so neither pass reads a row and no flush happens.
  EXPECT_EQ(Flushes(first), std::vector<std::string>{});
  EXPECT_EQ(again->Summary().Passes[3].RowsRead, 0);
  EXPECT_EQ(again->Summary().Passes[5].RowsRead, 0);
}

TEST_F(Passes, AFarFutureRowIsSentEveryCycleAndNeverHoldsBackLaterChanges) {
  // The clock says 2025-01-01; rows dated 2205 are more than a day ahead of it.
  const std::string far = "2205-01-01 00:00:00";
  // Customer 2 and receipt 12 are dated 2205; the others are at second 1.
  Db.Exec("insert into customer (cust_sid, sbs_no, first_name, active, modified_date) values (1, 1, 'A', 1, '" +
          Stamp(1) + "'), (2, 1, 'Far', 1, '" + far +
          "');"
          "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, modified_date) values"
          " (11, 1, 1, 1, 0, '" +
          Stamp(1) + "'), (12, 1, 1, 2, 0, '" + far + "');");
  auto& log = TLogCapture::Instance();
  auto cycle = [&] {
    auto sync = Make();
    sync->SyncCustomers();
    sync->SyncOrdersAndItems();
    return sync->Summary();
  };
  TSyncCycleSummary s = cycle();
  EXPECT_EQ(Flushes(), (std::vector<std::string>{"customers#1:2", "orders#1:2"}));
  // The far rows are sent but do not pull the watermarks forward: both stay at second 1.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(1));
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(1));
  EXPECT_EQ(s.Passes[2].Outcome, TSyncPassOutcome::Complete);
  EXPECT_TRUE(log.Has("WARNING|VelmoraSync.ReadRows|customers row 2 is dated [ 01/01/2205 00:00:00 ], more than a "
                      "day ahead of this computer's clock"));
  EXPECT_TRUE(log.Has("orders row 12 is dated [ 01/01/2205 00:00:00 ]"));

  // A later change of another row is read; the far row comes again.
  Db.Exec("insert into customer (cust_sid, sbs_no, first_name, active, modified_date) values (3, 1, 'B', 1, '" +
          Stamp(7) + "');");
  cycle();
  // Skips the first cycle's two flushes.
  EXPECT_EQ(Flushes(2), (std::vector<std::string>{"customers#1:2", "orders#1:1"}));
  // The new customer 3 at second 7 comes first and the far customer 2 is sent again after it; the
  // customers watermark moves to 7.
  EXPECT_EQ(Sink->Seen[2].Ids, (std::vector<std::string>{"3", "2"}));
  // Only the far receipt 12 comes again, and with no newer receipt the orders watermark stays at
  // second 1.
  EXPECT_EQ(Sink->Seen[3].Ids, std::vector<std::string>{"12"});
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(7));
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(1));
}

TEST_F(Passes, AFailureMovesSharedWatermarksToTheLastSecondDeliveredBeforeIt) {
  // Batch size 2 and six rows at seconds 1 to 6 in each pass; the second batch is lost, the third
  // delivered. Only seconds 3 on are sent again.
  VelmoraBatchSize = 2;
  std::string items = "insert into invn_sbs (item_sid, sbs_no, style_sid, modified_date) values ";
  std::string receipts = "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, modified_date) values ";
  for (int i = 1; i <= 6; ++i) {
    items += std::string(i > 1 ? "," : "") + "(" + std::to_string(100 + i) + ", 1, null, '" + Stamp(i) + "')";
    receipts += std::string(i > 1 ? "," : "") + "(" + std::to_string(10 + i) + ", 1, 1, " + std::to_string(i) +
                ", 0, '" + Stamp(i) + "')";
  }
  Db.Exec(items + ";" + receipts + ";");
  // Batch 1 covers seconds 1 and 2 in both passes; batch 2 (seconds 3 and 4) fails and batch 3 (5
  // and 6) is delivered.
  Sink->FailWhen = [](const TSeenFlush& f) {
    return (f.Resource == "variants" || f.Resource == "orders") && f.No == 2;
  };
  auto sync = Make();
  sync->SyncStylesAndVariants();
  sync->SyncOrdersAndItems();
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(2));
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(2));
  EXPECT_EQ(sync->Summary().Passes[3].Outcome, TSyncPassOutcome::Failed);
  EXPECT_EQ(sync->Summary().Passes[4].Outcome, TSyncPassOutcome::Failed);
  EXPECT_TRUE(TLogCapture::Instance().Has(
      "ERROR|VelmoraSync.SyncOrdersAndItems|SyncOrdersAndItems completed with batch failures; bookmark advanced "
      "only to [ 03/01/2024 10:00:02 ], the last second delivered before the first failed batch."));

  Sink->FailWhen = nullptr;
  const size_t from = Sink->Seen.size();
  Make()->SyncStylesAndVariants();
  Make()->SyncOrdersAndItems();
  // The retry starts at second 3, so batch 3's rows at seconds 5 and 6 go out again as batch #2.
  EXPECT_EQ(Flushes(from), (std::vector<std::string>{"variants#1:2", "variants#2:2", "orders#1:2", "orders#2:2"}));
  EXPECT_EQ(Sink->Seen[from].Ids, (std::vector<std::string>{"103", "104"}));
  EXPECT_EQ(VelmoraLastSyncProducts, StampValue(6));
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(6));
}

// ------------------------------------------------------------ checkpoints

TEST_F(Passes, CheckpointsSaveAMovedWatermarkOnceTheIntervalPassedAndAtTheEnd) {
  // Ten customers at seconds 1 to 10 in batches of two; every flush takes ten seconds.
  VelmoraBatchSize = 2;
  std::vector<int> seconds;
  for (int i = 1; i <= 10; ++i) seconds.push_back(i);
  // Ten customers at batch size 2 give five flushes; after each, the watermark stands at the first
  // second of that batch (1, 3, 5, 7, 9), and the pass sets it to 10 at the end.
  AddCustomers(seconds);
  // Each flush moves the manual clock 10 s, so flushes end 10, 20, 30, 40 and 50 s in.
  Sink->OnFlush = [this] { Clock->Advance(10000); };
  struct TCase {
    const char* Interval;  // VELMORA_CHECKPOINT_MS; null: the default 30 s
    bool DryRun;
    std::vector<int> Saved;  // the seconds saved, in order
  };
  // Default 30 s: saves at the third flush (30 s, second 5) then at the end. Interval 0: after
  // every flush and at the end. 15000: at 20 s (second 3), then 20 s later (second 7), then the
  // end. Dry run: nothing is saved.
  const TCase cases[] = {
      {nullptr, false, {5, 10}},
      {"0", false, {1, 3, 5, 7, 9, 10}},
      {"15000", false, {3, 7, 10}},
      {"0", true, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Interval ? c.Interval : "default");
    if (c.Interval)
      SetEnvVar("VELMORA_CHECKPOINT_MS", c.Interval);
    else
      UnsetEnvVar("VELMORA_CHECKPOINT_MS");
    VelmoraLastSyncCustomers = 0;
    VelmoraDryRun = c.DryRun;
    std::vector<std::string> saved;
    TVelmoraSyncCoordinator sync(Db.Connection(), 1, "1", {}, TVelmoraSyncDeps{Clock, nullptr, Sink});
    // The saver reads the global watermark when it is called, so each entry shows the value at
    // that checkpoint.
    sync.SetWatermarkSaver([&](const std::string& key) {
      saved.push_back(key + "=" + FormatDateTime("hh:nn:ss", VelmoraLastSyncCustomers));
    });
    sync.SyncCustomers();
    std::vector<std::string> expected;
    for (int sec : c.Saved)
      expected.push_back("velmora_last_sync_customers=" + FormatDateTime("hh:nn:ss", StampValue(sec)));
    EXPECT_EQ(saved, expected);
  }
  UnsetEnvVar("VELMORA_CHECKPOINT_MS");
}

TEST_F(Passes, AFailedCheckpointIsLoggedAndThePassGoesOn) {
  AddCustomers({1, 2});
  TVelmoraSyncCoordinator sync(Db.Connection(), 1, "1", {}, TVelmoraSyncDeps{Clock, nullptr, Sink});
  // The saver throws on every call, yet the pass completes, its watermark still reaches second 2,
  // and each failure is logged under Checkpoint.
  sync.SetWatermarkSaver([](const std::string& key) { throw EFileError("Cannot write " + key); });
  sync.SyncCustomers();
  EXPECT_EQ(sync.Summary().Passes[2].Outcome, TSyncPassOutcome::Complete);
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(2));
  EXPECT_TRUE(TLogCapture::Instance().Has(
      "ERROR|VelmoraSync.Checkpoint|Checkpoint: saving velmora_last_sync_customers failed: Cannot write "
      "velmora_last_sync_customers"));
}

}  // namespace
