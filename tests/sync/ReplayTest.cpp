// Replaying the dead-letter store: held rows are read again by id, sent through the passes' mappers,
// and leave the store only once their batch arrived.

#include <gtest/gtest.h>

#include <map>

#include "SyncTestSupport.h"
#include "api/Velmora.Types.h"
#include "platform/Clock.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSync.h"

namespace {

using THeld = std::map<std::string, std::set<std::string>>;  // resource -> held row ids

// One row of every resource that cannot be read or mapped, beside good ones.
const char* const kHostile =
    "insert into store (sbs_no, store_no, store_code, store_name, web_store, active, modified_date) values"
    " (1, 2, 'S02', 'Flagged', 'yes', 1, '2024-03-01 10:00:01');"
    "insert into employee (sbs_no, empl_id, rpro_full_name, hire_date, active, modified_date) values"
    " (1, 7, 'Mary Smith', null, 1, '2024-03-01 10:00:01'), (1, 8, 'Hired Soon', 'soon', 1, '2024-03-01 10:00:02');"
    "insert into customer (cust_sid, sbs_no, first_name, active, created_date, modified_date) values"
    " (1, 1, 'Ann', 1, null, '2024-03-01 10:00:01'), (2, 1, 'Bo', 1, 'soon', '2024-03-01 10:00:02');"
    "insert into invn_style values (10, 'ST10'), (11, 'ST11');"
    "insert into invn_sbs (item_sid, sbs_no, style_sid, alu, description1, active, created_date, modified_date) values"
    " (100, 1, 10, 'A1', 'Coat', 1, null, '2024-03-01 10:00:01'),"
    " (101, 1, 11, 'A2', 'Hat', 1, null, '2024-13-01 00:00:00'),"
    " (102, 1, 10, 'A3', 'Gold coat', 1, null, '2024-03-01 10:00:02');"
    "insert into invn_sbs_price values (100, 1, 1, 0, 10), (101, 1, 1, 0, 4), (102, 1, 1, 0, 5e14);"
    "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, ref_invc_sid, created_date, modified_date)"
    " values (500, 1, 1, 1, 0, null, '2024-03-01 10:00:01', '2024-03-01 10:00:01'),"
    " (501, 1, 1, 2, 0, null, '2024-13-01 00:00:00', '2024-03-01 10:00:02'),"
    " (600, 1, 1, 3, 2, 500, '2024-03-01 10:00:03', '2024-03-01 10:00:03'),"
    " (601, 1, 1, 4, 2, 500, 'soon', '2024-03-01 10:00:04');"
    "insert into invc_item (invc_sid, item_pos, item_sid, qty, price, ref_invc_sid, ref_item_pos) values"
    " (500, 1, 100, 1, 10, null, null), (500, 2, 100, 'lots', 10, null, null),"
    " (500, 3, 100, -1, 'ten', 400, 1), (500, 4, 100, -1, 10, 400, 2),"
    " (501, 1, 100, 1, 10, null, null),"
    " (600, 1, 100, 'lots', 10, null, null), (600, 2, 100, -1, 10, null, null),"
    " (601, 1, 100, -1, 10, null, null);"
    "update subsidiary set active_price_lvl = 0, active_season_id = 1;";

// The same rows mended.
const char* const kMended =
    "update store set web_store = 0 where store_no = 2;"
    "update employee set hire_date = null where empl_id = 8;"
    "update customer set created_date = null where cust_sid = 2;"
    "update invn_sbs set modified_date = '2024-03-01 10:00:05' where item_sid = 101;"
    "update invn_sbs_price set price = 12.5 where item_sid = 102;"
    "update invoice set created_date = '2024-03-01 10:00:02' where invc_sid = 501;"
    "update invoice set created_date = '2024-03-01 10:00:04' where invc_sid = 601;"
    "update invc_item set qty = 1 where invc_sid = 500 and item_pos = 2;"
    "update invc_item set price = 10 where invc_sid = 500 and item_pos = 3;"
    "update invc_item set qty = -1 where invc_sid = 600 and item_pos = 1;";

// Variants holds item 101 for its modified date and 102 for its price. Refunds holds two returned
// lines by line id with -R, and return receipt 601 by its bare id since its own created date
// fails. Products holds style 11, whose only item is 101.
const THeld kAllHeld = {{"locations", {"1-2"}},  {"users", {"1-8"}},       {"customers", {"2"}},
                        {"products", {"11"}},    {"variants", {"101", "102"}}, {"orders", {"501"}},
                        {"orderitems", {"500-2"}}, {"refunds", {"500-3-R", "600-1-R", "601"}}};

// Every case starts from kHostile after one full cycle, asserted to hold exactly kAllHeld. Seen is
// then cleared, so DeliveredIds shows only what the case itself sends.
class Replay : public TDeadLetterSyncTest {
 protected:
  void SetUp() override {
    TDeadLetterSyncTest::SetUp();
    Db.Exec(kHostile);
    // An ASSERT inside SetUp stops the case before its body if the first cycle holds anything
    // else.
    Make()->RunCycle();
    ASSERT_EQ(Held(), kAllHeld);
    Sink->Seen.clear();
  }
  THeld Held() const {
    // Gathers the held row ids of every resource file the store lists.
    THeld out;
    for (const std::string& resource : Store->Resources())
      for (const auto& e : Store->Held(resource)) out[resource].insert(e.RowId);
    return out;
  }
  std::map<std::string, std::vector<int>> Results(const std::vector<TReplayResult>& AResults) {
    // Maps each resource to {Held, Sent, StillHeld}; a second result for the same resource would
    // overwrite the first.
    std::map<std::string, std::vector<int>> out;
    for (const auto& r : AResults) out[r.Resource] = {r.Held, r.Sent, r.StillHeld};
    return out;
  }
};

TEST_F(Replay, MendedRowsOfEveryResourceAreDeliveredAndTheStoreEmpties) {
  // Still broken: nothing is sent for them and every row stays held.
  const auto early = Make()->ReplayDeadLetters();
  EXPECT_EQ(Held(), kAllHeld);
  EXPECT_TRUE(Sink->DeliveredIds().empty());
  for (const auto& r : early) EXPECT_EQ(r.Sent, 0) << r.Resource;

  Db.Exec(kMended);
  const auto results = Make()->ReplayDeadLetters();
  // For example, refunds is {3, 3, 0}: three held, three sent, none left. The two held variants
  // count together under one resource.
  EXPECT_EQ(Results(results), (std::map<std::string, std::vector<int>>{{"locations", {1, 1, 0}},
                                                                       {"users", {1, 1, 0}},
                                                                       {"customers", {1, 1, 0}},
                                                                       {"products", {1, 1, 0}},
                                                                       {"variants", {2, 2, 0}},
                                                                       {"orders", {1, 1, 0}},
                                                                       {"orderitems", {1, 1, 0}},
                                                                       {"refunds", {3, 3, 0}}}));
  // The held rows, and a replayed receipt's lines with it; nothing that was delivered before.
  EXPECT_EQ(Sink->DeliveredIds(), (std::set<std::string>{"1-2", "1-8", "2", "11", "101", "102", "501", "501-1",
                                                          "500-2", "500-3-R", "600-1-R", "601-1-R"}));
  EXPECT_TRUE(Held().empty());
  // Once a resource's file is emptied by settling, it disappears from Resources.
  EXPECT_TRUE(Store->Resources().empty()) << "emptied files are removed";
}

TEST_F(Replay, OneResourceAloneAndARowStillFailingKeepsItsNewReason) {
  Db.Exec(kMended);
  Db.Exec("update customer set created_date = 'later' where cust_sid = 2;");
  // Replays only customers. Customer 2 is broken again with a new value, so it is read, not sent
  // and held once more.
  const auto results = Make()->ReplayDeadLetters("customers");
  EXPECT_EQ(Results(results), (std::map<std::string, std::vector<int>>{{"customers", {1, 0, 1}}}));
  const auto held = Store->Held("customers");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Value, "later");
  EXPECT_EQ(Held(), kAllHeld) << "other resources untouched";
  // The file is compacted after the replay, so the old and new entries for row 2 collapse into one
  // line.
  const std::string file = ReadFileBytes(Store->FileOf("customers"));
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << "compacted to the newest entry: " << file;
}

TEST_F(Replay, ARowLeavesTheStoreOnlyAfterItsBatchArrived) {
  Db.Exec(kMended);
  // One row per batch, so the two held variants go out in two separate flushes.
  VelmoraBatchSize = 1;
  // While a batch is being sent its rows are still held; the second flush fails.
  int flushes = 0;
  std::vector<std::string> heldDuringFlush;
  // Runs during each flush: it records which ids of that flush are still in the store, then fails
  // only the second flush.
  Sink->FailWhen = [&](const TSeenFlush& F) {
    for (const auto& id : F.Ids)
      for (const auto& e : Store->Held("variants"))
        if (e.RowId == id) heldDuringFlush.push_back(id);
    return ++flushes == 2;
  };
  const auto results = Make()->ReplayDeadLetters("variants");
  ASSERT_EQ(heldDuringFlush.size(), 2u);
  // Both rows were held while being sent. The first batch arrived and was settled; the row of the
  // failed batch stays.
  EXPECT_EQ(Results(results), (std::map<std::string, std::vector<int>>{{"variants", {2, 1, 1}}}));
  EXPECT_EQ(Held()["variants"], std::set<std::string>{heldDuringFlush[1]}) << "the row of the failed batch";
}

TEST_F(Replay, ARowHeldAgainByAnotherProcessDuringTheReplayStaysHeld) {
  Db.Exec(kMended);
  // While the replay sends customer 2, a cycle elsewhere reads a newer, still broken version.
  Sink->FailWhen = [&](const TSeenFlush& F) {
    // Adding a newer entry for customer 2 during its flush stands for another cycle holding it
    // again; the flush itself succeeds.
    if (F.Kind == "customers") {
      TDeadLetter newer;
      newer.Resource = "customers";
      newer.RowId = "2";
      newer.Reason = "newer version";
      Store->Add(newer);
    }
    return false;
  };
  const auto results = Make()->ReplayDeadLetters("customers");
  // The row was sent yet stays held, and the entry left is the newer one. So settling did not
  // remove an entry added after the replay read the row.
  EXPECT_EQ(Results(results), (std::map<std::string, std::vector<int>>{{"customers", {1, 1, 1}}}));
  const auto held = Store->Held("customers");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].Reason, "newer version");
}

TEST_F(Replay, ADryRunWritesTheRowsAndKeepsThemHeld) {
  Db.Exec(kMended);
  VelmoraDryRun = true;
  // Dry run sends the three refund rows to the sink but settles none of them.
  const auto results = Make()->ReplayDeadLetters("refunds");
  EXPECT_EQ(Results(results), (std::map<std::string, std::vector<int>>{{"refunds", {3, 3, 3}}}));
  EXPECT_EQ(Sink->DeliveredIds(), (std::set<std::string>{"500-3-R", "600-1-R", "601-1-R"}));
  EXPECT_EQ(Held(), kAllHeld);
}

TEST_F(Replay, IdsThatAreNoWholeNumbersOrNoLongerReadStayHeldAlone) {
  Db.Exec(kMended);
  // Customer 2 is deleted, so its id is no longer read. Beside it, two customer ids that are not
  // whole numbers and an order-item id without its position are planted.
  Db.Exec("delete from customer where cust_sid = 2;");
  for (const char* id : {"3 or 1=1", "4'; drop table customer; --"}) {
    TDeadLetter e;
    e.Resource = "customers";
    e.RowId = id;
    e.Reason = "planted";
    Store->Add(e);
  }
  TDeadLetter line;
  line.Resource = "orderitems";
  line.RowId = "500";  // a line id needs its position
  line.Reason = "planted";
  Store->Add(line);
  const auto results = Make()->ReplayDeadLetters();
  // The planted and unread ids all stay held, while good ids of the same resources are still
  // replayed.
  EXPECT_EQ(Held()["customers"], (std::set<std::string>{"2", "3 or 1=1", "4'; drop table customer; --"}));
  EXPECT_EQ(Held()["orderitems"], std::set<std::string>{"500"});
  EXPECT_EQ(Sink->DeliveredIds().count("500-2"), 1u) << "the good id of the same resource went";
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("Invalid row id \"3 or 1=1\""));
  EXPECT_TRUE(log.Has("Invalid row id \"500\""));
  EXPECT_FALSE(log.Has("or 1=1 )")) << "no statement carries it";
  EXPECT_TRUE(log.Has("customers: 1 row(s) of this group were not delivered"));
}

TEST_F(Replay, LiveWithoutAnApiClientIsRefused) {
  // Built with two null dependencies. ReplayDeadLetters throws EVelmoraError, and the store is
  // left as the first cycle left it.
  auto sync = std::make_unique<TVelmoraSyncCoordinator>(Db.Connection(), 1, "1", TVelmoraSyncCancelQuery(),
                                                        TVelmoraSyncDeps{Clock, nullptr, nullptr, Store});
  EXPECT_THROW(sync->ReplayDeadLetters(), EVelmoraError);
  EXPECT_EQ(Held(), kAllHeld);
}

}  // namespace
