// Rows that cannot be read or mapped are rejected one by one: named in the log, held in the
// dead-letter store, settled for the watermark, and the passes around them go on.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "SyncTestSupport.h"
#include "platform/Clock.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSync.h"

namespace {

// Dead-letter sync tests. Each case inserts rows into the fixture database and runs a coordinator
// built by Make(). It then inspects the recording Sink, the dead-letter Store, the saved watermark
// and the captured log.
class Rejects : public TDeadLetterSyncTest {
 protected:
  void SetUp() override {
    // The base set-up runs first. Dry run is then the default for every case here, and a case that
    // checks saved watermarks or store files clears it itself.
    TDeadLetterSyncTest::SetUp();
    VelmoraDryRun = true;  // the recording sink stands in for either mode
  }
  // Row id -> column at fault, of what the store holds for AResource.
  std::map<std::string, std::string> Held(const std::string& AResource) const {
    // A later entry for the same row id overwrites an earlier one in the map. So each row shows
    // one column: the one from the last entry Store->Held returns for it.
    std::map<std::string, std::string> out;
    for (const auto& e : Store->Held(AResource)) out[e.RowId] = e.Column;
    return out;
  }
};

TEST_F(Rejects, BadRowsAreHeldAloneAndTheWatermarkPassesThem) {
  // Runs live, unlike the fixture default, because it checks the saved watermark and the store
  // files on disk.
  VelmoraDryRun = false;
  // Three is less than the six rows inserted, so the pass cannot take them all in one batch of
  // that size.
  VelmoraBatchSize = 3;
  // In date order: 2 (impossible date), 1, 3, 4 (Latin-1 text: repaired, not rejected), 5 (bad
  // created date), 6 (a flag that is no number). 5 and 6 end the data with no record to send.
  Db.Exec("insert into customer (cust_sid, sbs_no, first_name, last_name, active, created_date, modified_date) values"
          " (1, 1, 'Ann', 'Lee', 1, null, '" + Stamp(0) + "'),"
          " (2, 1, 'Bad', 'Date', 1, null, '2024-02-30 10:00:00'),"
          " (3, 1, 'Cy', 'Ng', 1, null, '" + Stamp(1) + "'),"
          " (4, 1, 'Di', cast(x'4dfc6c6c6572' as text), 1, null, '" + Stamp(2) + "'),"
          " (5, 1, 'Ed', 'Oz', 1, 'soon', '" + Stamp(3) + "'),"
          " (6, 1, 'Flo', 'Po', 'yes', null, '" + Stamp(4) + "');");
  auto sync = Make();
  sync->SyncCustomers();
  // Passes[2] is read as the customers pass, the only pass SyncCustomers runs. RowsRead counts all
  // six rows, held ones included; RowsRejected counts the three that end up held.
  const TSyncPassSummary& s = sync->Summary().Passes[2];
  EXPECT_EQ(s.Outcome, TSyncPassOutcome::Complete);
  EXPECT_EQ(s.RowsRead, 6);
  EXPECT_EQ(s.RowsRejected, 3);
  EXPECT_EQ(Sink->DeliveredIds(), (std::set<std::string>{"1", "3", "4"}));
  // StampValue(4) is row 6's stamp, the newest row read. The last delivered row, 4, only has
  // Stamp(2), so the watermark moves past rows that were held rather than sent.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(4)) << "held rows count as settled";
  // Row 2 fails on modified_date, row 5 on created_date and row 6 on active. Held entries come
  // back in read order 2, 5, 6, as the index checks below assume.
  EXPECT_EQ(Held("customers"),
            (std::map<std::string, std::string>{{"2", "modified_date"}, {"5", "created_date"}, {"6", "active"}}));
  const auto held = Store->Held("customers");
  ASSERT_EQ(held.size(), 3u);
  // For row 2 the faulting column is modified_date itself, so the entry's ModifiedDate and Value
  // carry the same raw text.
  EXPECT_EQ(held[0].ModifiedDate, "2024-02-30 10:00:00");
  EXPECT_EQ(held[0].Value, "2024-02-30 10:00:00");
  EXPECT_NE(held[1].Reason.find("date-time"), std::string::npos) << held[1].Reason;
  EXPECT_EQ(held[2].Value, "yes");
  auto& log = TLogCapture::Instance();
  // Each log line names the resource, the row id, the row's modified stamp and the column. Row 5's
  // line also quotes the value, and its stamp is the Stamp(3) inserted above.
  EXPECT_TRUE(log.Has("Rejected customers row 5 (modified 2024-03-01 10:00:03), column created_date value \"soon\""));
  EXPECT_TRUE(log.Has("Rejected customers row 2 (modified 2024-02-30 10:00:00), column modified_date"));

  struct stat st {};
  ASSERT_EQ(::stat(Store->FileOf("customers").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits. The file must be owner read/write only; the
  // folder gives the owner full rights and the group read/execute.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Store->Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // Nothing new: the next run reads no row and sends nothing.
  const size_t flushes = Sink->Seen.size();
  // A fresh coordinator starts from the saved watermark. Every row, held ones included, lies at or
  // before it, so nothing is read and the sink sees no new flush.
  auto again = Make();
  again->SyncCustomers();
  EXPECT_EQ(again->Summary().Passes[2].RowsRead, 0);
  EXPECT_EQ(Sink->Seen.size(), flushes);
}

TEST_F(Rejects, EveryPassRejectsItsBadRowsAndTheLaterPassesRun) {
  Db.Exec(
      "insert into employee (sbs_no, empl_id, rpro_full_name, active, modified_date) values"
      " (1, 7, 'Mary Smith', 1, '" + Stamp(1) + "'), (1, 3000000000, 'Too Big', 1, '" + Stamp(2) + "');"
      "insert into invn_style values (10, 'ST10');"
      "insert into invn_sbs (item_sid, sbs_no, style_sid, alu, description1, active, modified_date) values"
      " (100, 1, 10, 'A1', 'Coat', 1, '" + Stamp(1) + "'), (101, 1, 10, 'A2', 'Gold coat', 1, '" + Stamp(2) + "'),"
      " (102, 1, 10, 'A3', 'Hat', 1, '" + Stamp(3) + "');"
      "insert into invn_sbs_price values (100, 1, 1, 0, 10), (101, 1, 1, 0, 5e14), (102, 1, 1, 0, 3);"
      "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, created_date, modified_date) values"
      " (500, 1, 1, 1, 0, '" + Stamp(1) + "', '" + Stamp(1) + "'), (501, 1, 1, 2, 0, '2024-13-01 00:00:00', '" +
      Stamp(2) + "'), (502, 1, 1, 3, 0, '" + Stamp(3) + "', '" + Stamp(3) + "');"
      "insert into invc_item (invc_sid, item_pos, item_sid, qty, price) values"
      " (500, 1, 100, 1, 10), (500, 2, 102, 'lots', 3), (502, 1, 102, 1, 3);");
  // Sets the subsidiary's active price level and season for every subsidiary row before the
  // catalogue pass reads prices.
  Db.Exec("update subsidiary set active_price_lvl = 0, active_season_id = 1");
  auto sync = Make();
  const TSyncCycleSummary summary = sync->RunCycle();
  std::map<std::string, int64_t> rejected;
  for (const auto& p : summary.Passes) {
    rejected[p.Name] = p.RowsRejected;
    EXPECT_EQ(p.Outcome, TSyncPassOutcome::Complete) << p.Name;
  }
  // 3000000000 is above 2147483647, the largest 32-bit signed value; it is the users row held
  // under empl_id.
  EXPECT_EQ(rejected, (std::map<std::string, int64_t>{{"locations", 0}, {"users", 1}, {"customers", 0},
                                                       {"catalogue", 1}, {"orders", 2}, {"refunds", 0}}));
  // Held ids match the delivered ids: users are sbs_no-empl_id and order items are
  // invoice-position. The catalogue pass's reject is held under variants, not under its pass name.
  EXPECT_EQ(Held("users"), (std::map<std::string, std::string>{{"1-3000000000", "empl_id"}}));
  EXPECT_EQ(Held("variants"), (std::map<std::string, std::string>{{"101", "price"}}));
  EXPECT_EQ(Held("orders"), (std::map<std::string, std::string>{{"501", "created_date"}}));
  EXPECT_EQ(Held("orderitems"), (std::map<std::string, std::string>{{"500-2", "qty"}}));
  const auto variant = Store->Held("variants");
  ASSERT_EQ(variant.size(), 1u);
  EXPECT_EQ(variant[0].Record.value("id", ""), "101") << "the record as it would have been sent";
  // Value is the offending price written out in full digits: 5e14 becomes 500000000000000.
  EXPECT_EQ(variant[0].Value, "500000000000000");
  const auto ids = Sink->DeliveredIds();
  for (const char* id : {"1-7", "100", "102", "500", "502", "500-1", "502-1"}) EXPECT_EQ(ids.count(id), 1u) << id;
  for (const char* id : {"1-3000000000", "101", "501", "500-2"}) EXPECT_EQ(ids.count(id), 0u) << id;
}

// When a reject cannot be written to the store, the pass fails and counts no rejects.
TEST_F(Rejects, AStoreThatCannotBeWrittenHoldsTheWatermarkBeforeTheRow) {
  VelmoraDryRun = false;
  Db.Exec("insert into customer (cust_sid, sbs_no, first_name, active, created_date, modified_date) values"
          " (1, 1, 'Ann', 1, null, '" + Stamp(0) + "'), (2, 1, 'Bo', 1, 'soon', '" + Stamp(1) + "'),"
          " (3, 1, 'Cy', 1, null, '" + Stamp(2) + "');");
  // A plain file sits where the store's folder should be, so the store cannot be written when row
  // 2 is rejected.
  WriteFileAtomic(Scratch.Path() + "blocked", "a file where the folder should be");
  Store = std::make_shared<TVelmoraDeadLetterStore>(Scratch.Path() + "blocked/");
  auto sync = Make();
  sync->SyncCustomers();
  EXPECT_EQ(sync->Summary().Passes[2].Outcome, TSyncPassOutcome::Failed);
  EXPECT_EQ(sync->Summary().Passes[2].RowsRejected, 0);
  // The watermark stays 0, so not even row 1's stamp, which precedes the failed row, is saved.
  EXPECT_EQ(VelmoraLastSyncCustomers, 0) << "the row was neither delivered nor held";
  EXPECT_TRUE(TLogCapture::Instance().Has("could not be held in the dead-letter store"));
}

// Held rows are flushed to disk once per watermark save, not once per row: every save finds them
// there, and a store that cannot be flushed puts the watermark back to its saved value.
TEST_F(Rejects, HeldRowsReachTheDiskBeforeTheWatermarkPassingThemIsSaved) {
  VelmoraDryRun = false;
  // Batches of two over nine rows. Rows 3, 6 and 9 (i % 3 == 0) get the 'soon' created date and
  // are held, so held rows fall into several batches.
  VelmoraBatchSize = 2;
  std::string sql = "insert into customer (cust_sid, sbs_no, first_name, active, created_date, modified_date) values ";
  for (int i = 1; i <= 9; ++i)
    sql += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 1, 'C', 1, " + (i % 3 == 0 ? "'soon'" : "null") +
                                 ", '" + Stamp(i) + "')");
  Db.Exec(sql);
  // The checkpoint interval is set just before Make and unset right after, so it is taken while
  // this coordinator is built and later ones do not see it.
  SetEnvVar("VELMORA_CHECKPOINT_MS", "0");
  auto sync = Make();
  UnsetEnvVar("VELMORA_CHECKPOINT_MS");
  std::vector<bool> unsyncedAtSave;
  // At each watermark save the hook records whether the store still had unflushed entries; no save
  // may find any.
  sync->SetWatermarkSaver([&](const std::string&) { unsyncedAtSave.push_back(Store->Unsynced()); });
  sync->SyncCustomers();
  EXPECT_EQ(Held("customers").size(), 3u);
  ASSERT_GE(unsyncedAtSave.size(), 3u);
  EXPECT_EQ(std::count(unsyncedAtSave.begin(), unsyncedAtSave.end(), true), 0);
  EXPECT_FALSE(Store->Unsynced());
  // Row 9 is itself held, yet the watermark ends at its stamp.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(9));

  // The file goes away before it is flushed: the watermark stays where the file says.
  VelmoraLastSyncCustomers = StampValue(9);
  Db.Exec("insert into customer (cust_sid, sbs_no, first_name, active, created_date, modified_date) values"
          " (20, 1, 'C', 1, 'soon', '" + Stamp(20) + "'), (21, 1, 'C', 1, null, '" + Stamp(21) + "');");
  // Removing the store file while the sink flushes makes the store's own flush fail. The watermark
  // therefore keeps its saved value instead of passing held row 20.
  Sink->OnFlush = [&] { DeleteFile(Store->FileOf("customers")); };
  auto again = Make();
  again->SyncCustomers();
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(9)) << "row 20 is read and held again next cycle";
  EXPECT_TRUE(TLogCapture::Instance().Has("could not be flushed to disk"));
}

// Exercises the store alone, with one file per resource. Held keeps only the newest entry per row
// id, in the order of those entries, and skips lines it cannot parse.
TEST(DeadLetterStore, LatestEntryPerRowIsHeldUntilDeliveredAndCompactRemovesTheRest) {
  TTempFolder dir;
  TVelmoraDeadLetterStore store(dir.Path() + "dl/");
  EXPECT_TRUE(store.Resources().empty());
  EXPECT_TRUE(store.Held("customers").empty());
  auto entry = [](const std::string& id, const std::string& reason) {
    TDeadLetter e;
    e.Resource = "customers";
    e.RowId = id;
    e.Reason = reason;
    return e;
  };
  store.Add(entry("1", "first"));
  store.Add(entry("2", "two"));
  store.Add(entry("1", "again"));
  AppendFileDurable(store.FileOf("customers"), "not json\n");
  auto held = store.Held("customers");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].RowId, "2");
  EXPECT_EQ(held[1].Reason, "again") << "the newest entry of a row counts";
  // The entry was built without a Time, so Add fills it in.
  EXPECT_FALSE(held[1].Time.empty());
  // Settle drops both of row 1's entries and leaves row 2.
  store.Settle("customers", {"1"});
  held = store.Held("customers");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].RowId, "2");
  EXPECT_EQ(store.Resources(), std::vector<std::string>{"customers"});
  // Compact rewrites the file. The unparsed line survives and ends up first, and row 2 is still
  // held.
  store.Compact("customers");
  EXPECT_EQ(ReadFileBytes(store.FileOf("customers")).substr(0, 9), "not json\n") << "unreadable lines are kept";
  EXPECT_EQ(store.Held("customers").size(), 1u);
  store.Settle("customers", {"2"});
  // An empty orders file is created directly; compacting it deletes the file.
  AppendFileDurable(store.FileOf("orders"), "");
  store.Compact("orders");
  EXPECT_FALSE(FileExists(store.FileOf("orders"))) << "an empty store file is removed";
}

}  // namespace
