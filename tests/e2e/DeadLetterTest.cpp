// Bad data never stops the flow, seen from outside: a sample database with hostile rows, run live
// against the local stand-in and as a dry run, the dead-letter store, its listing and its replay.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "E2eSupport.h"
#include "platform/FileUtils.h"
#include "support/ChildProcess.h"
#include "support/RProFixtureDb.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using TJson = nlohmann::ordered_json;

// The same key goes to the service's settings and to the dev server, so the live run's requests
// are accepted.
const char* const kKey = "e2e-key-27182";
const char* const kLatin1 = "4dfc6c6c6572";         // "Müller" in Latin-1
const char* const kCp1252 = "436166e920436f6174";   // "Café Coat" in Windows-1252
// Raw UTF-8 bytes; the test later looks for these exact bytes in the stored JSON.
const char* const kEmoji = "Zo\xC3\xAB \xF0\x9F\x98\x80";

// The number of rows in a -once table line ("customers  1080  5  0  1  complete").
long long PassRows(const std::string& AOut, const std::string& APass) {
  // Only the first line that starts with the pass name followed by a space counts, so "customers"
  // does not match a longer name; the second column is read as the row count, and -1 means no line
  // matched.
  std::istringstream in(AOut);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(APass + " ", 0) != 0) continue;
    std::istringstream cols(line);
    std::string name;
    long long rows = -1;
    cols >> name >> rows;
    return rows;
  }
  return -1;
}

bool Contains(const std::string& AText, const std::string& APart) { return AText.find(APart) != std::string::npos; }

class DeadLetterTest : public SampleDatabaseSuite {
 protected:
  void SetUp() override {
    SampleDatabaseSuite::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so this check stops the set-up
    // from going on.
    if (HasFatalFailure()) return;
    // The sample database is copied to a private file, so the hostile edits never touch the shared
    // sample.
    WriteFileAtomic(Db, ReadFileBytes(SampleDb));
    // Customers and items the extraction statements read, in id order.
    const std::string sbs = "(select sbs_no from controller where is_local = 1)";
    // The filter keeps rows that are not archived and belong to the local subsidiary, and takes
    // the first eight in id order, so the indexes below always name the same rows.
    for (const auto& row : QuerySQLiteFile(Db, "select cust_sid from customer where (archived is null or archived = 0)"
                                               " and sbs_no = " + sbs + " order by cust_sid limit 8"))
      Customers.push_back(row[0]);
    for (const auto& row : QuerySQLiteFile(Db, "select item_sid from invn_sbs where (archived is null or archived = 0)"
                                               " and sbs_no = " + sbs + " order by item_sid limit 2"))
      Items.push_back(row[0]);
    ASSERT_EQ(Customers.size(), 8u);
    ASSERT_EQ(Items.size(), 2u);
    // The first line with a positive quantity on a sales receipt (invc_type 0), kept as
    // "<invc_sid>-<item_pos>".
    const auto line = QuerySQLiteFile(Db, "select ii.invc_sid, ii.item_pos from invc_item ii join invoice i on"
                                          " i.invc_sid = ii.invc_sid where i.invc_type = 0 and ii.qty > 0 and"
                                          " i.sbs_no = " + sbs + " order by ii.invc_sid, ii.item_pos limit 1");
    ASSERT_EQ(line.size(), 1u);
    Line = line[0][0] + "-" + line[0][1];
    // The dev server writes what it receives to Store; a port of 0 means it did not start, and
    // Failure() says why.
    Server = std::make_unique<TDevServerProcess>(Store, kKey);
    ASSERT_GT(Server->Port(), 0) << Server->Failure();
  }

  // The hostile rows: Latin-1 and Windows-1252 text, emoji, a customer with every nullable column
  // null, an impossible date, a far-future date, a price the API cannot hold, a quantity that is
  // no number, and a receipt without lines.
  void MakeHostile() {
    // c[0] through c[4] each get one fault. Casting a hex literal to text stores the raw bytes
    // unchanged, so the service reads text that is not UTF-8. The final insert adds a sales
    // receipt with a fixed id and no lines, copying subsidiary and store from an existing receipt.
    const auto& c = Customers;
    ExecSQLiteFile(Db,
                   "update customer set last_name = cast(x'" + std::string(kLatin1) + "' as text) where cust_sid = " +
                       c[0] + ";"
                       "update customer set first_name = '" + kEmoji + "' where cust_sid = " + c[1] + ";"
                       "update customer set first_name = null, last_name = null, email_addr = null,"
                       " allow_email = null, allow_phone = null, active = null, created_date = null"
                       " where cust_sid = " + c[2] + ";"
                       "update customer set modified_date = '2024-02-30 10:00:00' where cust_sid = " + c[3] + ";"
                       "update customer set modified_date = '2205-01-01 00:00:00' where cust_sid = " + c[4] + ";"
                       "update invn_sbs set description1 = cast(x'" + kCp1252 + "' as text) where item_sid = " +
                       Items[0] + ";"
                       "update invn_sbs_price set price = 5e14 where item_sid = " + Items[1] + ";"
                       "update invc_item set qty = 'lots' where invc_sid = " + Line.substr(0, Line.find('-')) +
                       " and item_pos = " + Line.substr(Line.find('-') + 1) + ";"
                       "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, created_date,"
                       " modified_date) select 990000001, sbs_no, store_no, 990001, 0, '2025-06-01 09:00:00',"
                       " '2025-06-01 09:00:00' from invoice where invc_type = 0 and sbs_no = (select sbs_no from"
                       " controller where is_local = 1) limit 1;");
  }
  // Only the three rows that get rejected are mended, so a replay can deliver them; the accepted
  // hostile rows are left as they are.
  void MendHostile() {
    ExecSQLiteFile(Db, "update customer set modified_date = '2025-07-01 10:00:00' where cust_sid = " + Customers[3] +
                           ";"
                           "update invn_sbs_price set price = 12.5 where item_sid = " + Items[1] + ";"
                           "update invc_item set qty = 1 where qty = 'lots';");
  }

  TRunResult Run(const std::string& ABase, std::vector<std::string> AArgs) {
    // The base folder comes first, and each run works inside the temp folder.
    AArgs.insert(AArgs.begin(), "-basedir=" + ABase);
    return RunServiceProgram(AArgs, Dir.Path());
  }
  void Configure(const std::string& ABase, std::vector<std::string> AExtra = {}) {
    // Extra settings come after the defaults, so a test can add or override them.
    std::vector<std::string> args{"-set=dbprovider=SQLite", "-set=dbfile=" + Db,
                                  std::string("-set=velmora_api_key=") + kKey,
                                  "-set=velmora_endpoint=" + Server->Url(), "-set=velmora_batch_size=250"};
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    const TRunResult r = Run(ABase, args);
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  // Posts fault settings to the dev server; the tests use delay_ms and refuse_ids.
  void Control(const nlohmann::json& AFaults) {
    httplib::Client c("127.0.0.1", Server->Port());
    auto res = c.Post("/_control", AFaults.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  int64_t Requests() {
    httplib::Client c("127.0.0.1", Server->Port());
    auto res = c.Get("/_stats");
    // -1 when the server does not answer, so counts are compared only while it is up.
    return res && res->status == 200 ? nlohmann::json::parse(res->body).value("requests", int64_t{-1}) : -1;
  }
  // Record id -> its JSON text as the stand-in stored it.
  std::map<std::string, std::string> Stored(const std::string& ATable) {
    std::map<std::string, std::string> out;
    // No store file yet means nothing has been delivered.
    if (!FileExists(Store)) return out;
    for (const auto& row : QuerySQLiteFile(Store, "select id, json from " + ATable)) out[row[0]] = row[1];
    return out;
  }
  // The row ids a base folder's store holds for a resource.
  std::set<std::string> Held(const std::string& ABase, const std::string& AResource) {
    // The store file is an append-only journal: a delivered entry removes its id and any other
    // entry adds it, so the last entry for an id decides whether the row is held.
    std::set<std::string> ids;
    const std::string file = ABase + "deadletter/" + AResource + ".jsonl";
    if (!FileExists(file)) return ids;
    std::istringstream in(ReadFileBytes(file));
    std::string line;
    while (std::getline(in, line)) {
      const TJson e = TJson::parse(line);
      if (e.value("delivered", false))
        ids.erase(e.value("row_id", ""));
      else
        ids.insert(e.value("row_id", ""));
    }
    return ids;
  }

  // Members are set up in the order they are declared, so Dir exists before the paths built from
  // it. Live and Dry end in a slash so that "deadletter/" can be appended.
  TTempFolder Dir{"velmora-e2e-dl"};
  std::string Db = Dir.File("hostile.db");
  std::string Store = Dir.File("standin.db");
  std::string Live = Dir.File("live/");
  std::string Dry = Dir.File("dry/");
  std::vector<std::string> Customers, Items;
  std::string Line;  // "<invc_sid>-<item_pos>" of a sales line
  std::unique_ptr<TDevServerProcess> Server;
};

TEST_F(DeadLetterTest, HostileRowsLiveAndDryRunCarryTheSameBytesAndTheBadOnesAreHeldUntilReplayed) {
  MakeHostile();
  Configure(Live);
  // The dry run reads the same database but writes its batches as JSON files under Dry + "files/".
  Configure(Dry, {"-set=velmora_dry_run=1", "-set=velmora_dry_run_path=" + Dry + "files/"});
  const TRunResult live = Run(Live, {"-once"});
  ASSERT_EQ(live.Status, 0) << live.Out << live.Err;
  const TRunResult dry = Run(Dry, {"-once"});
  ASSERT_EQ(dry.Status, 0) << dry.Out << dry.Err;

  // Every record of the dry run is, byte for byte, what the stand-in holds for its id.
  const std::map<std::string, std::string> tables = {
      {"customers", "customers"}, {"products", "products"}, {"variants", "variants"},
      {"locations", "locations"}, {"users", "users"},       {"orders", "orders"},
      {"orderitems", "order_items"}, {"refunds", "refunds"}};
  size_t compared = 0;
  for (const auto& [suffix, table] : tables) {
    const auto stored = Stored(table);
    size_t written = 0;
    for (const std::string& file : ListFiles(Dry + "files/", "*_" + suffix + "*_b*.json")) {
      // Each batch file holds one JSON array. ordered_json keeps key order, so dump() can match
      // the stored text byte for byte.
      for (const TJson& record : TJson::parse(ReadFileBytes(Dry + "files/" + file))) {
        const std::string id = record["id"].get<std::string>();
        ASSERT_EQ(stored.count(id), 1u) << table << " " << id;
        EXPECT_EQ(stored.at(id), record.dump()) << table << " " << id;
        ++written;
      }
    }
    // Every dry record is found in the store and the counts agree, so neither side has records the
    // other lacks.
    EXPECT_EQ(written, stored.size()) << table << ": the dry run wrote what the live run delivered";
    compared += written;
  }
  // Keeps the comparison from passing when the file pattern matches nothing.
  EXPECT_GT(compared, 1000u);
  // The good hostile rows arrive as clean UTF-8; the bad ones do not.
  const auto customers = Stored("customers");
  ASSERT_EQ(customers.count(Customers[0]), 1u);
  EXPECT_TRUE(Contains(customers.at(Customers[0]), "\"M\xC3\xBCller\"")) << customers.at(Customers[0]);
  EXPECT_TRUE(Contains(customers.at(Customers[1]), kEmoji)) << customers.at(Customers[1]);
  // Accepted: the all-null customer, the far-future date and the receipt without lines. Held back:
  // the impossible date, the oversized price and the non-numeric quantity.
  EXPECT_EQ(customers.count(Customers[2]), 1u) << "every nullable column null";
  EXPECT_EQ(customers.count(Customers[3]), 0u) << "impossible date";
  EXPECT_EQ(customers.count(Customers[4]), 1u) << "far-future date";
  EXPECT_TRUE(Contains(Stored("variants").at(Items[0]), "Caf\xC3\xA9 Coat"));
  EXPECT_EQ(Stored("variants").count(Items[1]), 0u);
  EXPECT_EQ(Stored("order_items").count(Line), 0u);
  EXPECT_EQ(Stored("orders").count("990000001"), 1u) << "a receipt without lines";

  // Each bad row is named in the log and held, in both modes.
  const std::map<std::string, std::set<std::string>> expectHeld = {
      {"customers", {Customers[3]}}, {"variants", {Items[1]}}, {"orderitems", {Line}}};
  for (const std::string& base : {Live, Dry}) {
    const std::string log = ServiceLogText(base);
    // The log line names the row, its modified value and the column that failed.
    EXPECT_TRUE(Contains(log, "Rejected customers row " + Customers[3] +
                                  " (modified 2024-02-30 10:00:00), column modified_date"))
        << base;
    EXPECT_TRUE(Contains(log, "Rejected variants row " + Items[1])) << base;
    EXPECT_TRUE(Contains(log, "Rejected orderitems row " + Line)) << base;
    for (const auto& [resource, ids] : expectHeld) EXPECT_EQ(Held(base, resource), ids) << base << " " << resource;
  }
  // The listing gives a count for each resource and quotes the offending value.
  const TRunResult listed = Run(Live, {"-deadletter"});
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  for (const char* line : {"customers: 1 held", "variants: 1 held", "orderitems: 1 held"})
    EXPECT_TRUE(Contains(listed.Out, line)) << listed.Out;
  EXPECT_TRUE(Contains(listed.Out, "value \"2024-02-30 10:00:00\"")) << listed.Out;

  // Nothing new: the next cycle sends only the far-future row, which still does not hold back a
  // later change of another customer.
  int64_t before = Requests();
  const TRunResult second = Run(Live, {"-once"});
  ASSERT_EQ(second.Status, 0) << second.Out << second.Err;
  EXPECT_EQ(PassRows(second.Out, "customers"), 1) << second.Out;
  for (const char* pass : {"locations", "users", "catalogue", "orders", "refunds"})
    EXPECT_EQ(PassRows(second.Out, pass), 0) << pass << "\n" << second.Out;
  EXPECT_EQ(Requests() - before, 1) << "one request, for the far-future customer";
  ExecSQLiteFile(Db, "update customer set last_name = 'Later', modified_date = '2025-07-02 08:00:00'"
                     " where cust_sid = " + Customers[5]);
  // The later change counts as delivered once the stored JSON carries the new last name.
  ASSERT_EQ(Run(Live, {"-once"}).Status, 0);
  EXPECT_TRUE(Contains(Stored("customers").at(Customers[5]), "\"Later\""));

  // Still broken: the replay keeps the rows.
  const TRunResult early = Run(Live, {"-replay-deadletter"});
  // Status 1 tells that rows stayed held; the held sets must not change.
  EXPECT_EQ(early.Status, 1) << early.Out << early.Err;
  for (const auto& [resource, ids] : expectHeld) EXPECT_EQ(Held(Live, resource), ids) << resource;

  // Mended in the database: the replay delivers every held row and empties the store.
  MendHostile();
  const TRunResult replay = Run(Live, {"-replay-deadletter"});
  ASSERT_EQ(replay.Status, 0) << replay.Out << replay.Err;
  // The replay table's customers row must read 1, 1 and 0 with this exact spacing.
  EXPECT_TRUE(Contains(replay.Out, "customers             1          1           0")) << replay.Out;
  EXPECT_TRUE(Contains(Run(Live, {"-deadletter"}).Out, "Nothing is held"));
  // A resource's journal file is removed once nothing in it is held.
  for (const char* resource : {"customers", "variants", "orderitems"})
    EXPECT_FALSE(FileExists(Live + "deadletter/" + resource + ".jsonl")) << resource;
  EXPECT_EQ(Stored("customers").count(Customers[3]), 1u);
  EXPECT_EQ(Stored("variants").count(Items[1]), 1u);
  EXPECT_EQ(Stored("order_items").count(Line), 1u);
  // The dry run's store is its own: a dry-run replay writes files and keeps the rows.
  const TRunResult dryReplay = Run(Dry, {"-replay-deadletter=customers"});
  // The dry replay succeeds, but the customer stays held in the dry base folder.
  EXPECT_EQ(dryReplay.Status, 0) << dryReplay.Out << dryReplay.Err;
  EXPECT_EQ(Held(Dry, "customers"), std::set<std::string>{Customers[3]});
}

TEST_F(DeadLetterTest, AKillDuringAReplayLosesNothing) {
  // Six customers held, mended, then replayed one per request with a slow stand-in.
  std::string ids;
  // Comma-joined ids for the SQL "in" list.
  for (int i = 0; i < 6; ++i) ids += (i ? "," : "") + Customers[i];
  // A created_date that is not a date makes all six customers rejected.
  ExecSQLiteFile(Db, "update customer set created_date = 'soon' where cust_sid in (" + ids + ")");
  // Orders, refunds, products and variants are switched off, so the customers pass does the work
  // that matters here.
  Configure(Live, {"-set=velmora_sync_orders=0", "-set=velmora_sync_refunds=0", "-set=velmora_sync_products=0",
                   "-set=velmora_sync_variants=0"});
  ASSERT_EQ(Run(Live, {"-once"}).Status, 0);
  const std::set<std::string> held = Held(Live, "customers");
  ASSERT_EQ(held.size(), 6u);
  ExecSQLiteFile(Db, "update customer set created_date = null where cust_sid in (" + ids + ")");
  // A run with only -set changes a stored setting, as Configure does; a batch size of 1 makes the
  // replay send one row per request.
  ASSERT_EQ(Run(Live, {"-set=velmora_batch_size=1"}).Status, 0);
  // A 300 ms delay per request leaves time to kill the replay in the middle of a send.
  Control({{"delay_ms", 300}});
  for (int kill = 0; kill < 2; ++kill) {
    const int64_t requests = Requests();
    TChildProcess replay({VELMORA_SERVICE_EXE, "-basedir=" + Live, "-replay-deadletter=customers"}, true);
    replay.DrainOutput();
    // Killed while sending its second or third row.
    const auto end = std::chrono::steady_clock::now() + 20s;
    // The first round waits for 2 more requests and the second for 3; the 20-second deadline keeps
    // a stalled replay from hanging the test.
    while (Requests() < requests + 2 + kill && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(100ms);
    replay.Signal(SIGKILL);
    replay.Wait();
    std::this_thread::sleep_for(400ms);  // the request in flight ends on the stand-in's side
    // Every row is still held or has arrived; the store reads whole.
    const std::set<std::string> still = Held(Live, "customers");
    const auto stored = Stored("customers");
    // No row may be lost: each must be held, stored or both, and being both is allowed.
    for (const std::string& id : held)
      EXPECT_TRUE(still.count(id) || stored.count(id)) << "kill " << kill << ": row " << id << " lost";
    EXPECT_LT(still.size(), held.size()) << "kill " << kill << ": the replay delivered something first";
  }
  // With the delay off, a full replay must deliver every row and leave nothing held.
  Control({{"delay_ms", 0}});
  const TRunResult again = Run(Live, {"-replay-deadletter"});
  ASSERT_EQ(again.Status, 0) << again.Out << again.Err;
  EXPECT_TRUE(Held(Live, "customers").empty());
  for (const std::string& id : held) EXPECT_EQ(Stored("customers").count(id), 1u) << id;
}

TEST_F(DeadLetterTest, ARecordTheStandInRefusesIsFoundWithFewRequestsHeldAndReplayedLater) {
  // A limit of 50 rows and a batch size of 50 put every customer in a single first batch.
  Configure(Live, {"-set=velmora_max_rows_per_resource=50", "-set=velmora_batch_size=50"});
  // Taken in modified_date then id order, so that index 20 is a row inside that batch.
  const auto first50 = QuerySQLiteFile(Db, "select cust_sid from customer where (archived is null or archived = 0)"
                                           " and sbs_no = (select sbs_no from controller where is_local = 1)"
                                           " order by modified_date, cust_sid limit 50");
  ASSERT_EQ(first50.size(), 50u);
  const std::string refused = first50[20][0];
  Control({{"refuse_ids", {refused}}});
  const int64_t before = Requests();
  const TRunResult r = Run(Live, {"-once", "-only=customers"});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  EXPECT_EQ(Stored("customers").size(), 49u);
  EXPECT_EQ(Stored("customers").count(refused), 0u);
  // The batch, then halves: at most 2*log2(50)+1 more.
  EXPECT_LE(Requests() - before, 1 + 12);
  EXPECT_EQ(Held(Live, "customers"), std::set<std::string>{refused});
  // The journal entry records why the row is held.
  EXPECT_TRUE(Contains(ReadFileBytes(Live + "deadletter/customers.jsonl"), "refused by the API"));

  // Refused again: it stays held with the new answer; accepted: it leaves the store.
  EXPECT_EQ(Run(Live, {"-replay-deadletter=customers"}).Status, 1);
  EXPECT_EQ(Held(Live, "customers"), std::set<std::string>{refused});
  // An empty refuse_ids list clears the refusal.
  Control({{"refuse_ids", nlohmann::json::array()}});
  const TRunResult replay = Run(Live, {"-replay-deadletter=customers"});
  ASSERT_EQ(replay.Status, 0) << replay.Out << replay.Err;
  EXPECT_EQ(Stored("customers").count(refused), 1u);
  EXPECT_TRUE(Held(Live, "customers").empty());
}

}  // namespace
