// The ODBC backend's plumbing through unixODBC and the SQLite ODBC driver.

#include <gtest/gtest.h>

#include <cstdio>

#include "RProTestSupport.h"
#include "platform/FileUtils.h"

namespace {

bool DriverRegistered(const std::string& name) {
  FILE* p = popen("odbcinst -q -d 2>/dev/null", "r");
  if (p == nullptr) return false;
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  pclose(p);
  return out.find("[" + name + "]") != std::string::npos;
}

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DriverRegistered("SQLite3")) GTEST_SKIP() << "the SQLite3 ODBC driver is not registered";
    ExecSQLiteFile(File,
                   "create table t (id integer, name text, price real, stamp timestamp, note text);"
                   "insert into t values (1, 'Ann', 19.99, '2024-01-15 10:30:45', null),"
                   " (9000000000, 'Bob', null, null, 'x');");
  }
  std::string ConnectionString() const { return "Provider=ODBC;DRIVER={SQLite3};Database=" + File + ";"; }
  TTempFolder Dir;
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
  ds.SetSQL("select id, name, price, stamp, note from t order by id");
  ds.Open();
  ASSERT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("ID").Kind(), TFieldKind::Integer);
  EXPECT_EQ(ds.FieldByName("id").AsInteger(), 1);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Ann");
  EXPECT_EQ(ds.FieldByName("price").AsCurrency(), Currency::FromRaw(199900));
  EXPECT_EQ(ds.FieldByName("stamp").Kind(), TFieldKind::DateTime);
  EXPECT_EQ(ds.FieldByName("stamp").AsDateTime(), EncodeDateTime(2024, 1, 15, 10, 30, 45, 0));
  EXPECT_EQ(ds.FieldByName("stamp").AsString(), "2024-01-15 10:30:45");
  EXPECT_TRUE(ds.FieldByName("note").IsNull());
  EXPECT_EQ(ds.FindField("missing"), nullptr);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("id").AsInt64(), 9000000000);
  EXPECT_TRUE(ds.FieldByName("price").IsNull());
  EXPECT_TRUE(ds.FieldByName("stamp").IsNull());
  EXPECT_EQ(ds.FieldByName("note").AsString(), "x");
  EXPECT_EQ(ds.RecordCount(), 2);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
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
    EXPECT_NE(std::string(e.what()).find("no_such_table"), std::string::npos) << e.what();
  }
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

}  // namespace
