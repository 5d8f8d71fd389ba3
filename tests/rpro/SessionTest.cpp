// The shared session, the open on a worker, and the lookups.

#include <gtest/gtest.h>

#include <filesystem>

#include "RProTestSupport.h"
#include "config/uConnectorConfig.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

namespace {

// Each search restarts one character past the previous match, so overlapping matches are counted:
// "aa" occurs twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Database settings pointed at a fixture, restored afterwards; the session starts and ends empty.
class SessionTest : public ::testing::Test {
 protected:
  // Saves the six global database settings in a fixed order, because TearDown restores them by
  // index. It then points the session at this test's fixture with a custom user. Both asserts
  // require that no earlier test left a session behind.
  void SetUp() override {
    FSaved = {DBProvider, DBFile, DBHostName, DBUser, DBPassword, DBOdbcDriver};
    DBProvider = "SQLite";
    DBFile = Db.FileName();
    DBHostName.clear();
    DBUser = "custom";
    DBPassword = "s3cr3t-pw";
    ASSERT_EQ(SessionConnection(), nullptr);
    ASSERT_EQ(SessionRefCount(), 0);
  }
  // Releases the session until its pointer is null and expects the count back at zero. It then
  // restores the saved settings and clears the wait hook, so the next test starts from the same
  // global state.
  void TearDown() override {
    // A connection left by a failed connect is counted once more so the releases free it.
    if (SessionConnection() != nullptr && SessionRefCount() <= 0) GetSession();
    while (SessionConnection() != nullptr) ReleaseSession();
    EXPECT_EQ(SessionRefCount(), 0);
    DBProvider = FSaved[0];
    DBFile = FSaved[1];
    DBHostName = FSaved[2];
    DBUser = FSaved[3];
    DBPassword = FSaved[4];
    DBOdbcDriver = FSaved[5];
    SetQueryWaitHook(nullptr);
  }
  // Each test gets its own fixture file, and SetUp points DBFile at it.
  TRProFixture Db;

 private:
  std::vector<std::string> FSaved;
};

// The session is reference counted: every GetSession raises the count and shares one connection,
// and every ReleaseSession lowers it. The connection is freed whenever the count reaches zero, and
// it keeps the login prompt off.
TEST_F(SessionTest, CountsHoldersAndFreesAtZero) {
  EXPECT_EQ(SessionConnectionString(), "Provider=SQLite;Data Source=" + Db.FileName());
  GetSession();
  TVelmoraConnection* first = SessionConnection();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Connected());
  EXPECT_FALSE(first->LoginPrompt());
  GetSession();
  EXPECT_EQ(SessionConnection(), first);
  EXPECT_EQ(SessionRefCount(), 2);
  ReleaseSession();
  EXPECT_EQ(SessionRefCount(), 1);
  EXPECT_EQ(SessionConnection(), first);
  ReleaseSession();
  EXPECT_EQ(SessionRefCount(), 0);
  EXPECT_EQ(SessionConnection(), nullptr);
  // Released once too often: the count goes below zero and the next take counts from there.
  ReleaseSession();
  EXPECT_EQ(SessionRefCount(), -1);
  EXPECT_EQ(SessionConnection(), nullptr);
  // Starting from -1, one take brings the count to 0 and still opens a connection. The following
  // release drops the count to -1 and frees the connection again.
  GetSession();
  EXPECT_EQ(SessionRefCount(), 0);
  EXPECT_NE(SessionConnection(), nullptr);
  ReleaseSession();
  EXPECT_EQ(SessionRefCount(), -1);
  EXPECT_EQ(SessionConnection(), nullptr);
  // From -1, two takes reach 1 and one release returns to 0, and the connection is freed at that
  // zero as at any other.
  GetSession();
  GetSession();
  ReleaseSession();
  EXPECT_EQ(SessionRefCount(), 0);
  EXPECT_EQ(SessionConnection(), nullptr);
}

// A failed connect throws EDatabaseError naming the data file. The count stays at 0, but an
// unconnected connection object is kept. The next GetSession only counts, and the first query made
// through it performs the connect.
TEST_F(SessionTest, FailedConnectKeepsTheConnectionAndConnectsOnTheNextQuery) {
  TTempFolder dir;
  const std::string later = dir.File("later.db");
  DBFile = later;
  try {
    GetSession();
    FAIL() << "connected to a missing file";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find(later), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(later));  // never created
  EXPECT_EQ(SessionRefCount(), 0);
  ASSERT_NE(SessionConnection(), nullptr);
  EXPECT_FALSE(SessionConnection()->Connected());
  // Creating the file at the expected path lets the deferred connect succeed.
  std::filesystem::copy_file(Db.FileName(), later);
  GetSession();  // only counts
  EXPECT_EQ(SessionRefCount(), 1);
  EXPECT_FALSE(SessionConnection()->Connected());
  // The query opens the still-unconnected session connection. The fixture's store table is empty,
  // so the result is at Eof at once.
  auto ds = OpenQueryOnVelmoraStores(SessionConnection(), 0, 0);
  EXPECT_TRUE(SessionConnection()->Connected());
  EXPECT_TRUE(ds->Eof());
}

// With an Oracle provider, the string places host, port and service in a DESCRIPTION-style Data
// Source, followed by user and password. The driver named in DBOdbcDriver does not exist, so the
// connect must fail. Neither the exception text nor the log written since the mark may contain the
// password.
TEST_F(SessionTest, OracleFormsAndPasswordsNeverLogged) {
  DBProvider = "OraOLEDB.Oracle";
  DBHostName = "db.example";
  DBOdbcDriver = "NoSuchOracleDriver";
  EXPECT_EQ(SessionConnectionString(),
            "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=db.example)"
            "(PORT = 1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));;User Id=custom;Password=s3cr3t-pw;");
  TLogMark mark;
  try {
    GetSession();
    FAIL() << "connected through a driver that does not exist";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchOracleDriver"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("s3cr3t-pw"), std::string::npos) << e.what();
  }
  const std::string log = mark.Since();
  EXPECT_NE(log.find("Using ConstructOracleADOConnectionString"), std::string::npos);
  EXPECT_NE(log.find("GetSession"), std::string::npos);
  EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos);
  // MaskConnectionString replaces the password value with eight asterisks and keeps the rest of
  // the pairs.
  EXPECT_EQ(MaskConnectionString(SessionConnectionString()),
            "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=db.example)"
            "(PORT = 1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));User Id=custom;Password=********;");
  // A braced value is masked as a whole, including the semicolon inside the braces, and the pair
  // after it is kept.
  EXPECT_EQ(MaskConnectionString("DSN=x;PWD={a;b};UID=u"), "DSN=x;PWD=********;UID=u");
}

// OpenOnWorker opens the dataset on another thread and calls the wait hook while it waits. The
// recursive count to 300000 keeps the query busy long enough for at least one hook call, during
// which QueryOpening reports true.
TEST_F(SessionTest, OpenOnTheWorkerWaitsWithTheHook) {
  auto conn = Db.Connect();
  int calls = 0;
  bool openingSeen = false;
  SetQueryWaitHook([&] {
    ++calls;
    openingSeen = openingSeen || QueryOpening();
  });
  TVelmoraDataset slow;
  slow.SetConnection(conn.get());
  slow.SetSQL("with recursive n(x) as ( select 1 union all select x + 1 from n where x < 300000 ) "
              "select count(*) as c from n");
  OpenOnWorker(slow);
  // After OpenOnWorker returns, the opening flag is clear and the dataset holds the result
  // computed by the worker.
  EXPECT_FALSE(QueryOpening());
  EXPECT_GE(calls, 1);
  EXPECT_TRUE(openingSeen);
  EXPECT_EQ(slow.FieldByName("c").AsInteger(), 300000);
}

// Dropping the store table makes the open fail on the worker. The EDatabaseError must still reach
// this caller, and the opening flag must be cleared. The log must name the worker's Execute, the
// calling function and the start of the statement text.
TEST_F(SessionTest, AnOpenThatFailsOnTheWorkerReachesTheCaller) {
  Db.Exec("drop table store");
  auto conn = Db.Connect();
  TLogMark mark;
  try {
    OpenQueryOnVelmoraStores(conn.get(), 0, 0);
    FAIL() << "opened a query on a missing table";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: store"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(QueryOpening());
  const std::string log = mark.Since();
  EXPECT_NE(log.find("TOpenThread.Execute"), std::string::npos) << log;
  EXPECT_NE(log.find("in OpenQueryOnVelmoraStores"), std::string::npos) << log;
  EXPECT_NE(log.find("SQL: select sbs_no, store_no"), std::string::npos) << log;
}

// Even when the hook throws, OpenOnWorker lets the exception out only after the worker has
// finished. The dataset is therefore fully open afterwards, and the flag is clear.
TEST_F(SessionTest, AHookThatThrowsStillWaitsForTheWorker) {
  auto conn = Db.Connect();
  SetQueryWaitHook([] { throw std::runtime_error("stop"); });
  TVelmoraDataset slow;
  slow.SetConnection(conn.get());
  slow.SetSQL("with recursive n(x) as ( select 1 union all select x + 1 from n where x < 300000 ) "
              "select count(*) as c from n");
  EXPECT_THROW(OpenOnWorker(slow), std::runtime_error);
  EXPECT_FALSE(QueryOpening());
  EXPECT_EQ(slow.FieldByName("c").AsInteger(), 300000);  // the worker's open was complete
}

// Each case starts with PriceLvl at 42, and every expectation shows 1 or the stored level, so the
// lookup resets it before reading. For subsidiary 2, the null price level falls back to 1, season
// 9 is taken, and the all-blank currency trims to "".
TEST_F(SessionTest, SubsidiaryDefaults) {
  Db.Exec(
      "insert into currency values (1, ' EUR ', 'Euro'), (2, '   ', 'Blank');"
      "insert into subsidiary values (4, 'Four', 1, 3, 7), (2, 'Two', 2, null, 9), (3, 'Three', null, null, null);");
  auto conn = Db.Connect();
  struct {
    int Sbs;
    int PriceLvl, SeasonId;
    const char* Currency;
  } cases[] = {
      {4, 3, 7, "EUR"},  // trimmed
      {2, 1, 9, ""},     // blank, not null: empty
      {3, 1, 0, "USD"},  // nulls keep the defaults
      {99, 1, 0, "USD"}, // no row
      {0, 1, 9, ""},     // the first row of the table (lowest key: 2)
  };
  for (const auto& c : cases) {
    TSbsDefaults d;
    d.PriceLvl = 42;
    GetSubsidiaryDefaults(conn.get(), c.Sbs, d);
    EXPECT_EQ(d.PriceLvl, c.PriceLvl) << c.Sbs;
    EXPECT_EQ(d.SeasonId, c.SeasonId) << c.Sbs;
    EXPECT_EQ(d.CurrencyAbbr, c.Currency) << c.Sbs;
  }
  // With the subsidiary table gone, the lookup must not throw. It logs the error between its BEGIN
  // and END lines and returns price level 1, season 0 and currency USD.
  TLogMark mark;
  Db.Exec("drop table subsidiary");
  auto broken = Db.Connect();
  TSbsDefaults d;
  EXPECT_NO_THROW(GetSubsidiaryDefaults(broken.get(), 4, d));
  EXPECT_EQ(d.PriceLvl, 1);
  EXPECT_EQ(d.CurrencyAbbr, "USD");
  const std::string log = mark.Since();
  EXPECT_NE(log.find("BEGIN sbs=4"), std::string::npos);
  EXPECT_NE(log.find("no such table: subsidiary"), std::string::npos);
  EXPECT_NE(log.find("END pricelvl=1 season=0 currency=USD"), std::string::npos);
}

// Only the controller row with is_local = 1 counts, giving subsidiary 3 and store 7. A null store
// number, no local row, or a missing version table must each raise EDatabaseError.
TEST_F(SessionTest, VersionAndLocalController) {
  Db.Exec(
      "insert into version values (1, 'build-type', '9.30.200'), (0, 'schema', '9.3');"
      "insert into controller values (1, 1, 10, 0), (2, 3, 7, 1);");
  auto conn = Db.Connect();
  std::string schema, build;
  TLogMark mark;
  GetRProVersion(conn.get(), schema, build);
  EXPECT_EQ(schema, "schema");
  EXPECT_EQ(build, "9.3");
  EXPECT_NE(mark.Since().find("Schema version = schema"), std::string::npos);
  EXPECT_NE(mark.Since().find("Build version  = 9.3"), std::string::npos);
  int sbs = 0, store = 0;
  GetSbsAndStoreNo(conn.get(), sbs, store);
  EXPECT_EQ(sbs, 3);
  EXPECT_EQ(store, 7);

  // Each schema change is followed by a fresh connection before the next call.
  Db.Exec("update controller set store_no = null where is_local = 1");
  auto c2 = Db.Connect();
  EXPECT_THROW(GetSbsAndStoreNo(c2.get(), sbs, store), EDatabaseError);
  Db.Exec("delete from controller where is_local = 1");
  auto c3 = Db.Connect();
  EXPECT_THROW(GetSbsAndStoreNo(c3.get(), sbs, store), EDatabaseError);
  Db.Exec("drop table version");
  auto c4 = Db.Connect();
  EXPECT_THROW(GetRProVersion(c4.get(), schema, build), EDatabaseError);
}

// The probe must return true while invn_sbs has local_upc and false after the column is dropped. A
// connection to a file that does not exist must raise EDatabaseNotReady with the fixed message.
TEST_F(SessionTest, LocalUPCProbe) {
  auto conn = Db.Connect();
  EXPECT_TRUE(DoesLocalUPCExist(conn.get()));
  Db.Exec("alter table invn_sbs drop column local_upc");
  auto without = Db.Connect();
  EXPECT_FALSE(DoesLocalUPCExist(without.get()));
  // A database that cannot answer the probe is not ready.
  TTempFolder dir;
  TVelmoraConnection missing;
  missing.SetConnectionString("Provider=SQLite;Data Source=" + dir.File("gone.db"));
  try {
    DoesLocalUPCExist(&missing);
    FAIL() << "probe answered without a database";
  } catch (const EDatabaseNotReady& e) {
    EXPECT_STREQ(e.what(), "The database is not responding correctly");
  }
}

// The schema version is read at most once per program and cached. firstLookup is true only if no
// earlier test filled the cache, so the version checks run only then, and the final log count
// expects one read or none.
TEST_F(SessionTest, ConfiguratorListsAndTheVersionCache) {
  Db.Exec(
      "insert into version values (0, 'schema', '9.3'), (1, 'build', '9.30.1');"
      "insert into subsidiary (sbs_no, sbs_name) values (0, 'Zero'), (1, 'One');"
      "insert into vendor (vend_code, vend_name, active, archived) values"
      " ('BETA', 'Beta', 1, null), ('ALPHA', 'Alpha', 1, 0), ('ARCH', 'Archived', 1, 1), ('AOFF', 'Off', 0, 0),"
      " ('ANNA', 'Anna', 1, 0);");
  auto conn = Db.Connect();
  const bool firstLookup = CachedRProSchemaVersion().empty();
  TLogMark mark;
  // No active store yet: an open, empty list.
  auto ds = OpenQueryOnStores(conn.get());
  EXPECT_TRUE(ds->Active());
  EXPECT_TRUE(ds->Eof());
  EXPECT_EQ(ds->RecordCount(), 0);
  if (firstLookup) {
    EXPECT_EQ(Count(mark.Since(), "Schema version = schema"), 1u);
    EXPECT_EQ(CachedRProSchemaVersion(), "schema");
    EXPECT_EQ(CachedRProBuildVersion(), "9.3");
  }
  // Of the inserted stores, the archived but active store (1,1) is still listed. The inactive
  // store, and store 7,1 whose subsidiary has no row, are excluded by the active filter and the
  // inner join. That leaves three rows, ordered by subsidiary and then store.
  Db.Exec(
      "insert into store (sbs_no, store_no, store_code, active, archived) values"
      " (1, 2, 'B', 1, 0), (0, 5, 'Z', 1, 0), (1, 1, 'A', 1, 1), (1, 3, 'OFF', 0, 0), (7, 1, 'NOSBS', 1, 0);"
      "drop table version;");
  // The version is not read again: its table is gone and the lists still open.
  auto conn2 = Db.Connect();
  ds = OpenQueryOnStores(conn2.get());
  EXPECT_EQ(ds->RecordCount(), 3);
  std::vector<std::string> stores;
  for (; !ds->Eof(); ds->Next())
    stores.push_back(ds->FieldByName("sbs_no").AsString() + "," + ds->FieldByName("store_no").AsString() + "," +
                     ds->FieldByName("sbs_name").AsString());
  EXPECT_EQ(stores, (std::vector<std::string>{"0,5,Zero", "1,1,One", "1,2,One"}));

  // The vendor list keeps active rows whose archived value is null or 0, ordered by code. The
  // filter text is inserted after active=1 as given, so an empty filter lists ALPHA, ANNA and
  // BETA, and 'Q%' lists none.
  struct {
    const char* Filter;
    std::vector<std::string> Codes;
  } cases[] = {
      {"", {"ALPHA", "ANNA", "BETA"}},
      {"and vend_code like 'A%'", {"ALPHA", "ANNA"}},
      {"and vend_code like 'Q%'", {}},
  };
  for (const auto& c : cases) {
    auto v = OpenQueryOnVendors(conn2.get(), c.Filter);
    std::vector<std::string> codes;
    for (; !v->Eof(); v->Next()) codes.push_back(v->FieldByName("vend_code").AsString() + "");
    EXPECT_EQ(codes, c.Codes) << c.Filter;
  }
  EXPECT_EQ(Count(mark.Since(), "Schema version = "), firstLookup ? 1u : 0u);
}

}  // namespace
