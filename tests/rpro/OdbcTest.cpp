// The ODBC backend's plumbing through unixODBC and the SQLite ODBC driver.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "RProTestSupport.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraDBBackend.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"
#include "support/TempFolder.h"

namespace {

// Runs `odbcinst -q -d` and looks for the driver's section header in its output. A failure to
// start the command counts as not registered, and stderr is discarded, so machines without
// unixODBC skip these tests instead of failing them.
bool DriverRegistered(const std::string& name) {
  FILE* p = popen("odbcinst -q -d 2>/dev/null", "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  // Searching for the bracketed name keeps "SQLite3" from matching a header such as "[SQLite3
  // Unicode]".
  return out.find("[" + name + "]") != std::string::npos;
}

// Each test gets a new temporary folder holding a database file with table t and two rows. The
// ODBC driver and the embedded backend both open that same file.
class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The check comes first, so no file is created when the test is skipped.
    if (!DriverRegistered("SQLite3")) GTEST_SKIP() << "the SQLite3 ODBC driver is not registered";
    // Row 1 fills every column except note. Row 2 has an id beyond the 32-bit range and nulls in
    // price and stamp, so together the two rows cover wide integers and a null in each type.
    ExecSQLiteFile(File,
                   "create table t (id integer, name text, price real, stamp timestamp, note text);"
                   "insert into t values (1, 'Ann', 19.99, '2024-01-15 10:30:45', null),"
                   " (9000000000, 'Bob', null, null, 'x');");
  }
  std::string ConnectionString() const { return "Provider=ODBC;DRIVER={SQLite3};Database=" + File + ";"; }
  TTempFolder Dir;
  // Dir is declared before File, so it is already constructed when File is computed. Swapping the
  // two members would call File on an unconstructed folder.
  std::string File = Dir.File("odbc.db");
};

TEST_F(OdbcTest, ReadsTypesNullsDatesAndMoney) {
  TVelmoraConnection conn;
  conn.SetConnectionString(ConnectionString());
  conn.SetLoginPrompt(false);
  conn.Open();
  ASSERT_TRUE(conn.Connected());
  TVelmoraDataset ds;
  ds.SetConnection(&conn);
  // "order by id" fixes the row order that the checks below depend on.
  ds.SetSQL("select id, name, price, stamp, note from t order by id");
  ds.Open();
  ASSERT_FALSE(ds.Eof());
  // These checks look up the same columns as "ID", "id" and "Name", so field lookup must ignore
  // case.
  EXPECT_EQ(ds.FieldByName("ID").Kind(), TFieldKind::Integer);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 1);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Ann");
  // The test expects a raw currency scale of 10000: 19.99 × 10000 = 199900.
  EXPECT_EQ(ds.FieldByName("price").AsCurrency(), Currency::FromRaw(199900));
  EXPECT_EQ(ds.FieldByName("stamp").Kind(), TFieldKind::DateTime);
  // The column declared as timestamp must come back as a DateTime whose value is exact to the
  // second.
  EXPECT_EQ(ds.FieldByName("stamp").AsDateTime(), EncodeDateTime(2024, 1, 15, 10, 30, 45, 0));
  // As text, the stamp is written in the same form it was stored in, with no fraction added.
  EXPECT_EQ(ds.FieldByName("stamp").AsString(), "2024-01-15 10:30:45");
  EXPECT_TRUE(ds.FieldByName("note").IsNull());
  // FindField returns null for an unknown name. The test relies on that for a missing column.
  EXPECT_EQ(ds.FindField("missing"), nullptr);
  ds.Next();
  // 9000000000 does not fit in 32 bits, so this checks that the wide value survives the ODBC read
  // through AsInt64.
  EXPECT_EQ(ds.FieldByName("id").AsInt64(), 9000000000);
  EXPECT_TRUE(ds.FieldByName("price").IsNull());
  EXPECT_TRUE(ds.FieldByName("stamp").IsNull());
  EXPECT_EQ(ds.FieldByName("note").AsString(), "x");
  // Both rows have been visited at this point, and the count must be 2.
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
}

TEST_F(OdbcTest, TextComesOutAsTheSameUtf8AsThroughTheEmbeddedBackend) {
  // The hex escapes are split at "\xAC" "5" because a hex escape would otherwise swallow the
  // following 5. The last value is 9000 'x' bytes plus two more.
  ExecSQLiteFile(File,
                 "insert into t (id, name) values (3, 'M\xC3\xBCller'), (4, 'Caf\xC3\xA9 \xE2\x82\xAC" "5'),"
                 " (5, '\xF0\x9F\xA7\xA5" " coat \xE6\x97\xA5\xE6\x9C\xAC'), (6, ''), (7, '" +
                     std::string(9000, 'x') + "\xC3\xA9');");
  // Opens a new connection for each connection string. conn is declared before ds, so the dataset
  // is destroyed first. Ids 3 to 99 pick only the rows inserted here and leave out the fixture's
  // rows 1 and 9000000000.
  auto read = [](const std::string& cs) {
    TVelmoraConnection conn;
    conn.SetConnectionString(cs);
    conn.SetLoginPrompt(false);
    TVelmoraDataset ds;
    ds.SetConnection(&conn);
    ds.SetSQL("select id, name from t where id between 3 and 99 order by id");
    ds.Open();
    std::vector<std::string> names;
    for (; !ds.Eof(); ds.Next()) names.push_back(ds.FieldByName("name").AsString());
    return names;
  };
  const auto viaOdbc = read(ConnectionString());
  // The embedded backend reads the same file directly, so equal lists mean the ODBC path changes
  // no bytes, including the empty string.
  const auto embedded = read("Provider=SQLite;Data Source=" + File);
  ASSERT_EQ(viaOdbc.size(), 5u);
  EXPECT_EQ(viaOdbc, embedded);
  EXPECT_EQ(viaOdbc[0], "M\xC3\xBCller");
  EXPECT_EQ(viaOdbc[2], "\xF0\x9F\xA7\xA5" " coat \xE6\x97\xA5\xE6\x9C\xAC");
  // 9000 'x' bytes plus the final two-byte sequence make 9002, so the long value must be put
  // together from every piece the driver returns.
  EXPECT_EQ(viaOdbc[4].size(), 9002u) << "a value longer than one piece is read whole";
}

TEST_F(OdbcTest, ErrorsCarryTheDriversMessage) {
  TVelmoraConnection conn;
  conn.SetConnectionString(ConnectionString());
  TVelmoraDataset ds;
  ds.SetConnection(&conn);
  ds.SetSQL("select * from no_such_table");
  try {
    ds.Open();
    FAIL() << "opened a missing table";
  } catch (const EDatabaseError& e) {
    // The driver's own message, which names the missing table, must reach EDatabaseError::what().
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
  // The driver's words quote what the statement held: a line break must not start a log line.
  ds.Close();
  // The quoted identifier contains a real line break, which the driver repeats in its error text.
  ds.SetSQL("select * from \"no\nsuch\"");
  try {
    ds.Open();
    FAIL() << "opened a missing table";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no\\nsuch"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
  }
  // One string names an unregistered ODBC driver. The other uses a different provider and carries
  // a password. Both set the ODBC driver to NoSuchDriver, and the test expects both to fail with
  // that name in quotes and without the password.
  for (const std::string& cs : {std::string("Provider=ODBC;DRIVER={NoSuchDriver};Database=x"),
                                std::string("Provider=OraOLEDB.Oracle;Data Source=X;User Id=u;Password=secret;")}) {
    TVelmoraConnection bad;
    bad.SetConnectionString(cs);
    bad.SetOdbcDriver("NoSuchDriver");
    try {
      bad.Open();
      FAIL() << cs;
    } catch (const EDatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("\"NoSuchDriver\""), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

TEST_F(OdbcTest, SessionStatementsRunRightAfterConnecting) {
  using namespace velmora_db;
  // This is a bare ODBC string with no Provider= part, because OpenOdbcBackend is called directly.
  const std::string odbc = "DRIVER={SQLite3};Database=" + File + ";";
  // Run: the temporary table the statement made is there.
  auto backend = OpenOdbcBackend(odbc, "test", TOdbcOptions{5, 30, {"create temp table marker (x)"}, false});
  std::vector<TFieldValue> row(1);
  // A SQLite temp table exists only on the connection that created it. Seeing it here proves the
  // session statement ran on this same connection.
  auto cursor = backend->Execute("select count(*) from temp.marker");
  EXPECT_TRUE(cursor->Fetch(row));
  // Only for an Oracle server: skipped on this one.
  auto skipped = OpenOdbcBackend(odbc, "test", TOdbcOptions{0, 0, {"create temp table marker (x)"}, true});
  // With the last flag true the statements are skipped on this non-Oracle server, so temp.marker
  // does not exist and the query throws.
  EXPECT_THROW(skipped->Execute("select count(*) from temp.marker")->Fetch(row), EDatabaseError);
  // A statement the server refuses fails the connect, naming the statement.
  try {
    // SQLite rejects this statement, so opening the backend must fail, and the message must quote
    // the statement.
    OpenOdbcBackend(odbc, "test", TOdbcOptions{0, 0, {OracleSessionTimeZoneSQL}, false});
    ADD_FAILURE() << "connected";
  } catch (const EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("ALTER SESSION SET TIME_ZONE = '+00:00'"), std::string::npos) << e.what();
  }
}

TEST(OdbcOptions, OracleSessionsRunInUtcWithTheTimeouts) {
  using namespace velmora_db;
  // Both calls return the same session statement. Only the flag differs: true as the first
  // argument makes it false, so the statement always runs, while false makes it true, so the
  // statement runs only if the server turns out to be Oracle.
  const TOdbcOptions oracle = OdbcConnectionOptions(true, 30, 600);
  EXPECT_EQ(oracle.LoginTimeoutSec, 30);
  EXPECT_EQ(oracle.QueryTimeoutSec, 600);
  EXPECT_EQ(oracle.SessionStatements, std::vector<std::string>{"ALTER SESSION SET TIME_ZONE = '+00:00'"});
  EXPECT_FALSE(oracle.SessionStatementsOnlyForOracle);
  const TOdbcOptions dsn = OdbcConnectionOptions(false, 0, 0);
  EXPECT_EQ(dsn.SessionStatements, oracle.SessionStatements);
  EXPECT_TRUE(dsn.SessionStatementsOnlyForOracle);
}

}  // namespace

#ifdef VELMORA_ORACLE_EXT
// A SQLite copy of the database reached through the SQLite ODBC driver, with the Oracle pieces
// loaded as an extension: every extraction statement gives what the embedded backend gives.
TEST(OdbcWithTheOracleExtension, EveryExtractionStatementReadsAsThroughTheEmbeddedBackend) {
  if (!DriverRegistered("SQLite3")) GTEST_SKIP() << "the SQLite3 ODBC driver is not registered";
  TTempFolder dir;
  const std::string file = dir.File("sample.db");
  // Builds the sample database with the helper program named by VELMORA_RPRO_SAMPLE_EXE, and any
  // nonzero exit fails the test.
  ASSERT_EQ(std::system((std::string(VELMORA_RPRO_SAMPLE_EXE) + " --out " + file + " >/dev/null").c_str()), 0);
  // Turns each row into "name=value|" pairs with "<null>" for nulls, so the comparison covers
  // column names, column order, nulls and text values.
  auto rows = [](const std::string& cs, const std::string& sql) {
    TVelmoraConnection conn;
    conn.SetConnectionString(cs);
    conn.SetLoginPrompt(false);
    TVelmoraDataset ds;
    ds.SetConnection(&conn);
    ds.SetSQL(sql);
    ds.Open();
    std::vector<std::string> out;
    for (; !ds.Eof(); ds.Next()) {
      std::string line;
      for (int i = 0; i < ds.FieldCount(); ++i)
        line += ds.Fields(i).FieldName() + "=" + (ds.Fields(i).IsNull() ? "<null>" : ds.Fields(i).AsString()) + "|";
      out.push_back(line);
    }
    return out;
  };
  const std::string embedded = "Provider=SQLite;Data Source=" + file;
  // LoadExt has the driver load the extension into its SQLite connection. That is what makes the
  // Oracle pieces these statements use available.
  const std::string odbc = "Provider=ODBC;DRIVER={SQLite3};Database=" + file + ";LoadExt=" + VELMORA_ORACLE_EXT + ";";
  TVelmoraConnection defaultsConn;
  defaultsConn.SetConnectionString(embedded);
  TSbsDefaults d;
  // The defaults of subsidiary 1 supply the season id and price level that the items statement
  // needs.
  GetSubsidiaryDefaults(&defaultsConn, 1, d);
  std::vector<std::pair<const char*, std::string>> statements = {
      {"stores", VelmoraStoresSQL(1, 0)},
      {"employees", VelmoraEmployeesSQL(1, 0)},
      {"customers", VelmoraCustomersSQL(1, 0)},
      {"styles", VelmoraStylesSQL(1, 0)},
      {"items", VelmoraItemsSQL(1, d.SeasonId, d.PriceLvl, 0)},
      {"orders", VelmoraOrdersSQL(1, 0)},
      {"return invoices", VelmoraReturnInvoicesSQL(1, 0)},
      {"negative refund lines", VelmoraNegativeRefundLinesSQL(1, 0)},
      {"subsidiary defaults", SubsidiaryDefaultsSQL(1)},
      {"version", RProVersionSQL},
      {"dictionary", "select table_name, column_name, data_type from sys.all_tab_columns order by 1, 2"},
  };
  // Rows looked up again by id wrap these statements; their keys come from the file itself.
  auto firstValues = [&](const std::string& sql) {
    TVelmoraDataset ds;
    ds.SetConnection(&defaultsConn);
    ds.SetSQL(sql);
    ds.Open();
    std::vector<std::string> out;
    for (; !ds.Eof(); ds.Next()) out.push_back(ds.Fields(0).AsString());
    return out;
  };
  // Takes up to three real style ids from the file, so the by-id statements look up rows that
  // exist.
  const auto styles = firstValues("select cast(style_sid as text) from invn_style where style_sid > 0 limit 3");
  const auto lines = firstValues("select cast(invc_sid as text) || '-' || item_pos from invc_item where qty > 0 limit 3");
  std::vector<std::string> receipts;
  for (const std::string& l : lines) receipts.push_back(RowIdParts(l, 2)[0]);
  statements.push_back({"styles by id", VelmoraRowsByIdSQL(VelmoraStylesSQL(1, 0), {{"style_sid", true}}, styles)});
  statements.push_back(
      {"order lines by id", VelmoraRowsByIdSQL(VelmoraOrderItemsSQL(receipts[0] + "," + receipts[1] + "," + receipts[2]),
                                               {{"invc_sid", true}, {"item_pos", false}}, lines)});
  for (const auto& [name, sql] : statements) {
    SCOPED_TRACE(name);
    const auto expected = rows(embedded, sql);
    // A non-empty expected result keeps the comparison from passing on two empty results.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(rows(odbc, sql), expected);
  }
  // Without the extension the driver knows none of the Oracle pieces.
  const std::string plain = "Provider=ODBC;DRIVER={SQLite3};Database=" + file + ";";
  // The same file through the plain driver must fail on the customers statement, which shows the
  // extension is what made it work.
  EXPECT_THROW(rows(plain, VelmoraCustomersSQL(1, 0)), EDatabaseError);
}
#endif
