// The connection and dataset classes on the embedded backend: bad files, field values, moving,
// the Oracle pieces and the promise never to write.

#include <gtest/gtest.h>

#include <filesystem>

#include "RProTestSupport.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraDBBackend.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

namespace {

// Opens a connection and throws it away; callers only want the error that Open throws.
void Connect(const std::string& cs) {
  TVelmoraConnection c;
  c.SetConnectionString(cs);
  c.Open();
}

// The names are sorted so that two listings compare equal regardless of directory iteration order.
// The tests use this to spot files that opening a database creates.
std::vector<std::string> FolderListing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DatabaseFiles, BadFilesAreNamedAndLeftAlone) {
  TTempFolder dir;
  // The header is the SQLite file signature including its trailing NUL. The junk appended after it
  // makes a file that looks like a database but cannot be read.
  std::string header = "SQLite format 3";
  header += '\0';
  struct {
    const char* Name;
    const char* File;
    std::optional<std::string> Bytes;  // none: the file does not exist
    // An empty Says, as for the corrupt header, checks only that the path is named, since find("")
    // always succeeds.
    const char* Says;
  } cases[] = {
      {"missing", "missing.db", std::nullopt, "does not exist"},
      {"empty", "empty.db", std::string(), "is empty"},
      {"text", "notes.txt", std::string("customer;first_name\n1;Ann\n"), "not a database"},
      {"corrupt header", "corrupt.db", header + std::string(4000, '\x7f'), ""},
  };
  for (const auto& c : cases) {
    const std::string path = dir.File(c.File);
    if (c.Bytes) WriteFileAtomic(path, *c.Bytes, 0644);
    // The listing is taken after the file is written, so only files created by the open attempt
    // show up as a difference.
    const auto before = FolderListing(dir.Path());
    // The dataset query is part of the attempt, so the error is caught whether the connection's
    // Open or the dataset's Open raises it.
    const std::string msg = ErrorOf([&] {
      TVelmoraConnection conn;
      conn.SetConnectionString("Provider=SQLite;Data Source=" + path);
      conn.Open();
      TVelmoraDataset ds;
      ds.SetConnection(&conn);
      ds.SetSQL("select count(*) from customer");
      ds.Open();
    });
    EXPECT_NE(msg.find(path), std::string::npos) << c.Name << ": " << msg;
    EXPECT_NE(msg.find(c.Says), std::string::npos) << c.Name << ": " << msg;
    // Opening a bad file must not leave a new database, journal or other file beside it.
    EXPECT_EQ(FolderListing(dir.Path()), before) << c.Name;  // nothing created
    if (c.Bytes) {
      EXPECT_EQ(ReadFileBytes(path), *c.Bytes) << c.Name;
    }
  }
  // These cases check three further errors: a folder given as the data source, no data source at
  // all, and an unknown provider, which must be named in quotes.
  EXPECT_NE(ErrorOf([&] { Connect("Provider=SQLite;Data Source=" + dir.Path()); }).find("is a folder"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] { Connect("Provider=SQLite"); }).find("No database file"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { Connect("Provider=Msdaora;Data Source=x"); }).find("\"Msdaora\""), std::string::npos);
}

TEST(DatabaseFiles, MissingTableIsNamed) {
  TRProFixture db;
  // With the table dropped, the error must name both the table and the database file.
  db.Exec("drop table cust_address");
  auto conn = db.Connect();
  const std::string msg = ErrorOf([&] { OpenQueryOnVelmoraCustomers(conn.get(), 0, 0); });
  EXPECT_NE(msg.find("no such table: cust_address"), std::string::npos) << msg;
  EXPECT_NE(msg.find(db.FileName()), std::string::npos) << msg;
}

TEST(DatabaseFiles, NothingIsEverWritten) {
  TRProFixture db;
  // One row makes sure the read below returns data, so a refused write cannot hide a broken read.
  db.Exec("insert into customer (cust_sid, modified_date) values (1, '2024-01-01 00:00:00');");
  const std::string before = ReadFileBytes(db.FileName());
  const auto listing = FolderListing(ExtractFilePath(db.FileName()));
  {
    auto conn = db.Connect();
    auto ds = OpenQueryOnVelmoraCustomers(conn.get(), 0, 0);
    EXPECT_FALSE(ds->Eof());
    // Each statement tries a different way to write: a delete, an insert into the emulated system
    // table, a write behind a select in a second statement, and a create. Each must make Open
    // throw.
    for (const char* sql : {"delete from customer", "insert into sys.all_tables values ('CMS', 'X')",
                            "select 1; delete from customer", "create table t (x)"}) {
      TVelmoraDataset w;
      w.SetConnection(conn.get());
      w.SetSQL(sql);
      EXPECT_THROW(w.Open(), EDatabaseError) << sql;
    }
    // The same connection still reads after the refused writes.
    EXPECT_TRUE(DoesLocalUPCExist(conn.get()));
  }
  // Once the connection has been destroyed at the end of the block, the file's bytes and the
  // folder's contents must be exactly as they were.
  EXPECT_EQ(ReadFileBytes(db.FileName()), before);
  EXPECT_EQ(FolderListing(ExtractFilePath(db.FileName())), listing);
}

TEST(DatabaseFields, FoundByNameInAnyLetterCase) {
  TRProFixture db;
  // The comment calls this longer than the names folded on the stack, so lookups must also fold
  // names that do not fit there.
  const std::string longName(70, 'x');  // beyond the short names folded on the stack
  db.Exec("create table t (a integer, b integer);"
          "insert into t values (1, 2);");
  auto conn = db.Connect();
  TVelmoraDataset ds;
  ds.SetConnection(conn.get());
  // Upper-case columns as Oracle names them; names sharing a length and a prefix.
  ds.SetSQL("select a as CUST_SID, b as cust_sie, a + b as Modified_Date, 4 as " + longName + "Y, 5 as \"ÄB\" from t");
  ds.Open();
  // Matching compares whole names: the prefix "cust_si" and the longer "cust_sidx" both fail.
  // longName on its own fails without its last letter. The quoted non-ASCII name matches only in
  // its own case.
  struct {
    std::string Name;
    int Index;  // -1: not found
  } cases[] = {
      {"cust_sid", 0},      {"CUST_SID", 0},  {"Cust_Sid", 0},         {"cust_sie", 1},
      {"CUST_SIE", 1},      {"cust_si", -1},  {"cust_sidx", -1},       {"modified_date", 2},
      {"MODIFIED_DATE", 2}, {"", -1},         {longName + "y", 3},    {longName + "Y", 3},
      {longName, -1},       {"ÄB", 4},        {"äb", -1},  // only ASCII letters fold, as the C library does
  };
  for (const auto& c : cases)
    EXPECT_EQ(ds.FindField(c.Name), c.Index < 0 ? nullptr : &ds.Fields(c.Index)) << c.Name;
  // A new statement brings its own names.
  ds.SetSQL("select b as other from t");
  // Reopening with new SQL replaces the field list, so old names are gone.
  ds.Open();
  EXPECT_EQ(ds.FindField("cust_sid"), nullptr);
  EXPECT_EQ(ds.FindField("OTHER"), &ds.Fields(0));
}

TEST(DatabaseFields, ValuesByKind) {
  TRProFixture db;
  db.Exec(
      "create table t (i integer, r real, s text, d text, n text, big integer, money text, bad text);"
      "insert into t values (42, 12.345, 'text', '2024-01-15 10:30:45', null, 5000000000, '19.9999', 'x1');");
  auto conn = db.Connect();
  TVelmoraDataset ds;
  ds.SetConnection(conn.get());
  ds.SetSQL("select i, r, s, d, n, big, money, bad, to_char(i) as it from t");
  ds.Open();
  ASSERT_FALSE(ds.Eof());
  EXPECT_EQ(ds.FieldCount(), 9);
  // FindField and FieldByName return the same object. FieldByName throws instead of returning
  // null, and the message quotes the name.
  EXPECT_EQ(ds.FindField("I"), &ds.FieldByName("i"));
  EXPECT_EQ(ds.FindField("absent"), nullptr);
  EXPECT_NE(ErrorOf([&] { ds.FieldByName("absent"); }).find("\"absent\""), std::string::npos);

  TField& i = ds.FieldByName("i");
  EXPECT_EQ(i.Kind(), TFieldKind::Integer);
  EXPECT_EQ(i.AsInteger(), 42);
  EXPECT_EQ(i.AsString(), "42");
  EXPECT_EQ(i.AsCurrency(), Currency::FromInt(42));
  TField& r = ds.FieldByName("R");
  EXPECT_DOUBLE_EQ(r.AsFloat(), 12.345);
  // Currency keeps four decimal places: 12.345 becomes a raw value of 123450, and the text value
  // 19.9999 below becomes 199999.
  EXPECT_EQ(r.AsCurrency(), Currency::FromRaw(123450));
  EXPECT_EQ(r.AsInteger(), 12);
  EXPECT_EQ(ds.FieldByName("d").AsDateTime(), EncodeDateTime(2024, 1, 15, 10, 30, 45, 0));
  TField& n = ds.FieldByName("n");
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.AsString(), "");
  EXPECT_EQ(n.AsInteger(), 0);
  EXPECT_EQ(n.AsDateTime(), 0);
  EXPECT_EQ(ds.FieldByName("big").AsInt64(), 5000000000);
  // 5000000000 does not fit in 32 bits, so AsInteger throws while AsInt64 returns it.
  EXPECT_THROW(ds.FieldByName("big").AsInteger(), EDatabaseError);
  EXPECT_EQ(ds.FieldByName("money").AsCurrency(), Currency::FromRaw(199999));
  EXPECT_EQ(ds.FieldByName("it").Kind(), TFieldKind::Text);
  EXPECT_EQ(ds.FieldByName("it").AsString(), "42");
  // The conversion error names both the column and its value, each in quotes.
  const std::string msg = ErrorOf([&] { ds.FieldByName("bad").AsDateTime(); });
  EXPECT_NE(msg.find("\"bad\""), std::string::npos) << msg;
  EXPECT_NE(msg.find("\"x1\""), std::string::npos) << msg;
  EXPECT_THROW(ds.FieldByName("bad").AsInteger(), EDatabaseError);
  // Text that is not a number cannot become Currency and throws.
  EXPECT_THROW(ds.FieldByName("s").AsCurrency(), EDatabaseError);
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // Past the last row Eof is true and every field reads as null.
  EXPECT_TRUE(ds.FieldByName("i").IsNull());
}

TEST(DatabaseFields, TextThatIsNotUtf8IsReadAsWindows1252AndTheRowNamed) {
  TRProFixture db;
  // The casts store byte sequences that are not valid UTF-8. The last_name of row 12 is valid
  // UTF-8 with a four-byte character and must come back unchanged.
  db.Exec("insert into customer (cust_sid, sbs_no, first_name, last_name, modified_date) values "
          "(11, 1, 'Ann', cast(x'4dfc6c6c6572' as text), '2025-06-30 10:00:00'),"
          "(12, 1, cast(x'436166e9' as text), 'Caf\xC3\xA9 \xF0\x9F\xA7\xA5', '2025-06-30 10:00:01');");
  auto conn = db.Connect();
  TVelmoraDataset ds;
  ds.SetConnection(conn.get());
  ds.SetSQL("select to_char(cust_sid) as cust_sid, first_name, last_name from customer order by cust_sid");
  // TLogMark notes the log position, so Since() returns only what Open and the reads below logged.
  TLogMark mark;
  ds.Open();
  // The invalid bytes are read as Windows-1252 and returned as UTF-8.
  EXPECT_EQ(ds.FieldByName("last_name").AsString(), "M\xC3\xBCller");
  ds.Next();
  EXPECT_EQ(ds.FieldByName("first_name").AsString(), "Caf\xC3\xA9");
  EXPECT_EQ(ds.FieldByName("last_name").AsString(), "Caf\xC3\xA9 \xF0\x9F\xA7\xA5") << "valid text stays as it is";
  const std::string log = mark.Since();
  EXPECT_NE(log.find("table customer, row cust_sid=11, column last_name"), std::string::npos) << log;
  EXPECT_NE(log.find("table customer, row cust_sid=12, column first_name"), std::string::npos) << log;
  // Searching for "column last_name" after row 12's entry finds nothing, so only the invalid
  // column of row 12 was logged.
  EXPECT_EQ(log.find("column last_name", log.find("cust_sid=12")), std::string::npos) << "only the bad column: " << log;
}

TEST(DatabaseFields, MovingAndCounting) {
  TRProFixture db;
  db.Exec("create table t (x integer); insert into t values (1), (2), (3);");
  auto conn = db.Connect();
  TVelmoraDataset ds;
  // Open with no connection throws, and so does Next before Open.
  EXPECT_THROW(ds.Open(), EDatabaseError);  // no connection
  ds.SetConnection(conn.get());
  ds.SetSQL("select x from t order by x");
  EXPECT_THROW(ds.Next(), EDatabaseError);  // closed
  ds.Open();
  ds.Next();
  // RecordCount reports 3 while the cursor sits on the second row, and reading afterwards shows
  // the cursor has not moved.
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("x").AsInteger(), 2);  // counting keeps the position
  ds.Next();
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // Next at Eof stays at Eof instead of throwing.
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // First rewinds to the first row without reopening.
  ds.First();
  EXPECT_EQ(ds.FieldByName("x").AsInteger(), 1);
  ds.Close();
  EXPECT_FALSE(ds.Active());
  // Close drops the fields as well, so FindField returns null.
  EXPECT_EQ(ds.FindField("x"), nullptr);
}

// KEEP clauses are rewritten into velmora_keep(value, ordering key, code) calls, with a different
// third argument for each aggregate and direction. The same text inside a string literal stays as
// it is. "rownum = 1" becomes "1 = 1 limit 1".
TEST(OraclePieces, RewriteLeavesOtherTextAlone) {
  using velmora_db::RewriteOracleForSQLite;
  struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"select max(a) keep ( dense_rank first order by b desc ) t from x",
       "select velmora_keep(a, b, 12) t from x"},
      {"select MIN( a.b ) KEEP (DENSE_RANK LAST ORDER BY f(c, d) ASC NULLS FIRST) from x",
       "select velmora_keep(a.b, f(c, d), 11) from x"},
      {"select max(a) from x where s = 'max(a) keep ( dense_rank first order by b desc )'",
       "select max(a) from x where s = 'max(a) keep ( dense_rank first order by b desc )'"},
      {"select * from s where rownum = 1", "select * from s where 1 = 1 limit 1"},
      {"select 'rownum = 1' from s", "select 'rownum = 1' from s"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteOracleForSQLite(c.In), c.Out);
}

TEST(OraclePieces, FunctionsAndKeepSemantics) {
  TRProFixture db;
  db.Exec(
      "create table k (g integer, v text, d text);"
      "insert into k values (1, 'a', '2024-01-01'), (1, 'z', '2023-01-01'), (1, 'b', '2024-01-01'),"
      " (2, 'n', null), (2, 'm', '2025-01-01'), (3, null, '2024-01-01'), (3, 'c', '2024-01-01');");
  auto conn = db.Connect();
  // Runs one query and joins the first column of every row with commas, writing "-" for null.
  auto one = [&](const std::string& sql) {
    TVelmoraDataset ds;
    ds.SetConnection(conn.get());
    ds.SetSQL(sql);
    ds.Open();
    std::string out;
    for (; !ds.Eof(); ds.Next()) out += (out.empty() ? "" : ",") + (ds.Fields(0).IsNull() ? "-" : ds.Fields(0).AsString());
    return out;
  };
  // Ties take the greatest value; nulls rank first in a descending order, as Oracle sorts them.
  EXPECT_EQ(one("select max(v) keep ( dense_rank first order by d desc ) from k group by g order by g"), "b,n,c");
  // In ascending order, group 1's earliest date belongs to 'z' alone. Group 2 picks 'm' over the
  // row with a null date. Group 3 ties a null value with 'c', and min skips the null.
  EXPECT_EQ(one("select min(v) keep ( dense_rank first order by d asc ) from k group by g order by g"), "z,m,c");
  // NULLS LAST moves group 2's null date out of first place, so 'm' wins instead of 'n'.
  EXPECT_EQ(one("select max(v) keep ( dense_rank first order by d desc nulls last ) from k group by g order by g"),
            "b,m,c");
  EXPECT_EQ(one("select nvl(null, 'x') || nvl('y', 'z') || to_char(12) || to_char(1.5) || nvl(to_char(null), '-')"),
            "xy121.5-");
  // The offset is removed to reach UTC: 10:30:45 at +02:00 is 08:30:45. Below, 00:10 at -01:30 is
  // 01:40.
  EXPECT_EQ(one("select to_timestamp_tz( '2024-01-15 10:30:45 +02:00', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' )"),
            "2024-01-15 08:30:45");
  EXPECT_EQ(one("select to_timestamp_tz( '2024-01-01 00:10:00 -01:30', 'YYYY-MM-DD HH24:MI:SS TZH:TZM' )"),
            "2024-01-01 01:40:00");
  // A format with no zone fields is an error, not a default offset.
  EXPECT_THROW(one("select to_timestamp_tz( '2024-01-15', 'YYYY-MM-DD' )"), EDatabaseError);
  EXPECT_EQ(one("select table_name from sys.all_tables where table_name like 'INVN%' order by 1"),
            "INVN_SBS,INVN_SBS_PRICE,INVN_STYLE");
  // The rownum rewrite limits the result to one row.
  EXPECT_EQ(one("select g from k where rownum = 1"), "1");
}

TEST(OraclePieces, KeepAppliesItsFunctionOverEveryRowTiedForTheKeptRank) {
  TRProFixture db;
  // Group 1 inserts the larger of its two tied values first and group 2 the smaller, so "the later
  // row wins" gives another answer than max (group 1) and min (group 2). Group 3 has a null value
  // in a tie; group 4 null ordering keys, which sort as the highest values unless told otherwise.
  db.Exec(
      "create table t (g integer, v integer, d text);"
      "insert into t values (1, 9, '2024-01-02'), (1, 3, '2024-01-02'), (1, 5, '2024-01-01'),"
      " (2, 2, '2024-01-01'), (2, 8, '2024-01-01'), (2, 1, '2024-01-03'),"
      " (3, null, '2024-01-02'), (3, 4, '2024-01-02'), (3, 6, '2024-01-01'),"
      " (4, 7, null), (4, 6, null), (4, 9, '2024-01-05');");
  auto conn = db.Connect();
  struct {
    const char* Aggregate;
    const char* PerGroup;
  } cases[] = {
      {"max(v) keep ( dense_rank last order by d )", "9,1,4,7"},
      {"min(v) keep ( dense_rank last order by d )", "3,1,4,6"},
      {"max(v) keep ( dense_rank first order by d )", "5,8,6,9"},
      {"min(v) keep ( dense_rank first order by d asc )", "5,2,6,9"},
      {"max(v) keep ( dense_rank first order by d desc )", "9,1,4,7"},
      {"max(v) keep ( dense_rank last order by d desc )", "5,8,6,9"},
      {"max(v) keep ( dense_rank first order by d nulls first )", "5,8,6,7"},
      {"max(v) keep ( dense_rank last order by d desc nulls first )", "5,8,6,9"},
  };
  for (const auto& c : cases) {
    TVelmoraDataset ds;
    ds.SetConnection(conn.get());
    ds.SetSQL(std::string("select ") + c.Aggregate + " from t group by g order by g");
    ds.Open();
    std::string got;
    for (; !ds.Eof(); ds.Next()) got += (got.empty() ? "" : ",") + (ds.Fields(0).IsNull() ? "-" : ds.Fields(0).AsString());
    EXPECT_EQ(got, c.PerGroup) << c.Aggregate;
  }
}

TEST(ConnectionStrings, ParsedAtTopLevelOnly) {
  auto entries = velmora_db::ParseConnectionString(
      "Provider=X;Data Source=(A=(B=1;2));;User Id=u;Password=\"p;w\";Extra={a;b}");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[1].Value, "(A=(B=1;2))");
  EXPECT_EQ(entries[2].Name, "User Id");
  // The surrounding quotes are removed from the value.
  EXPECT_EQ(entries[3].Value, "p;w");
  EXPECT_EQ(entries[4].Value, "a;b");
}

TEST(ConnectionStrings, QuotedValuesSurviveTheRoundTripAndAreMaskedWhole) {
  // The passwords include braces, separators, text that looks like another entry, spaces at either
  // end and an empty value. Quoting must make parsing return each one exactly, leave the following
  // entry intact, and let masking hide the whole value as eight asterisks.
  for (const std::string password : {"plain", "a;b", "x}};PWD=evil;{", "}", "{lead", " blank ", "q\"u;o'te", ""}) {
    const std::string cs = "Provider=ODBC;DSN=d;UID=u;PWD=" + QuoteConnectionValue(password) + ";Extra=1;";
    const auto entries = velmora_db::ParseConnectionString(cs);
    ASSERT_EQ(entries.size(), 5u) << cs;
    EXPECT_EQ(entries[3].Name, "PWD") << cs;
    EXPECT_EQ(entries[3].Value, password) << cs;
    EXPECT_EQ(entries[4].Raw, "Extra=1") << cs;
    EXPECT_EQ(MaskConnectionString(cs), "Provider=ODBC;DSN=d;UID=u;PWD=********;Extra=1;") << cs;
  }
  // Braces wrap a value that needs quoting, and any '}' inside is doubled. A value needing no
  // quotes is returned as it is.
  EXPECT_EQ(QuoteConnectionValue("a;b}c"), "{a;b}}c}");
  EXPECT_EQ(QuoteConnectionValue("s3cr3t-pw"), "s3cr3t-pw");
}

}  // namespace

namespace {

TEST(SampleSchema, HasEveryColumnTheStatementsRead) {
  // An empty list means the sample schema has every column the connector's statements read.
  EXPECT_EQ(ColumnsMissingFromSchema(), std::vector<std::string>{});
}

}  // namespace
