/*
 * Tests the sample generator in two ways: by calling GenerateSampleDatabase in-process, and by
 * running the built tool whose path comes from RPRO_SAMPLE_EXE. A suite fixture builds one
 * scale-1, seed-1 database in a temporary folder, and the SampleDatabase tests read it through a
 * read-only SQLite wrapper. The other tests create their own temporary folders. They compare
 * reported counts with real rows, and check byte-identical reruns, schema agreement with
 * RPRO_SAMPLE_SCHEMA_FILE, and the presence of many edge-case rows. They also check date format
 * and span, linear growth with scale, and the tool's exit codes and messages.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "SampleGenerator.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so byte comparisons of database files are exact.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder per test, removed afterwards.
class TTempDir {
 public:
  // mkdtemp rewrites the trailing XXXXXX of the buffer in place, so the created folder's real name
  // is what gets stored.
  TTempDir() {
    std::string pattern = (fs::temp_directory_path() / "rpro-sample-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  // remove_all deletes the folder with everything a test wrote into it.
  ~TTempDir() { fs::remove_all(FPath); }
  fs::path operator/(const std::string& name) const { return FPath / name; }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

class TReader {
 public:
  // Opened read-only so a check cannot change the file it checks.
  explicit TReader(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &FDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open " + file.string());
  }
  // Copying is disabled because the destructor closes the handle and a copy would close it a
  // second time.
  TReader(const TReader&) = delete;
  ~TReader() { sqlite3_close(FDb); }

  // Each row's columns joined by '|', rows by '\n'.
  std::string Rows(const std::string& sql) const {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(FDb));
    std::string out;
    // NULL columns are rendered as "<null>", so they stay distinct from empty strings in
    // comparisons.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) out += '|';
        const unsigned char* text = sqlite3_column_text(stmt, c);
        out += text ? reinterpret_cast<const char*>(text) : "<null>";
      }
      out += '\n';
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // stoll reads the leading number of the first row and stops at the separator or newline. For
  // example, "730.75\n" from a julianday difference becomes 730.
  int64_t Count(const std::string& sql) const { return std::stoll(Rows(sql)); }
  int64_t TableRows(const std::string& table) const { return Count("select count(*) from " + table); }
  // Rows are sorted by the first four columns so the text, and thus the hash, depends only on the
  // content. The table must have at least four columns. std::hash values are only compared within
  // one run.
  std::string Checksum(const std::string& table) const {
    return std::to_string(std::hash<std::string>{}(Rows("select * from " + table + " order by 1, 2, 3, 4")));
  }

 private:
  sqlite3* FDb = nullptr;
};

// Leaves Force false and passes no progress callback, so the target file must not exist yet.
TSampleCounts Generate(const fs::path& file, uint64_t seed, int scale) {
  TSampleOptions options;
  options.OutFile = file.string();
  options.Seed = seed;
  options.Scale = scale;
  return GenerateSampleDatabase(options);
}

// The map lets tests index counts by table name; operator[] on a name that was not reported yields
// 0.
std::map<std::string, int64_t> AsMap(const TSampleCounts& counts) { return {counts.begin(), counts.end()}; }

struct TRun {
  int Status;
  std::string Output;
};

// The executable path is single-quoted for the shell, and 2>&1 merges stderr so error messages
// land in Output. Status is -1 when the child did not exit normally.
TRun RunTool(const std::string& args) {
  std::string command = std::string("'") + RPRO_SAMPLE_EXE + "' " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Single quotes keep paths with spaces as one shell argument.
std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The scale-1 database most tests read, built once.
class SampleDatabase : public ::testing::Test {
 protected:
  // The database is built once for the whole suite. The folder is heap-allocated so
  // TearDownTestSuite can delete it, which also removes the file.
  static void SetUpTestSuite() {
    FDir = new TTempDir();
    FFile = *FDir / "sample.db";
    FCounts = Generate(FFile, 1, 1);
  }
  static void TearDownTestSuite() {
    delete FDir;
    FDir = nullptr;
  }
  static TTempDir* FDir;
  static fs::path FFile;
  static TSampleCounts FCounts;
};
TTempDir* SampleDatabase::FDir = nullptr;
fs::path SampleDatabase::FFile;
TSampleCounts SampleDatabase::FCounts;

// Seed 2 must change the content of every listed table, and also the number of addresses, so the
// seed drives row counts and not only values.
TEST_F(SampleDatabase, SameSeedGivesTheSameFileAndOtherSeedsOtherData) {
  TTempDir dir;
  TSampleCounts again = Generate(dir / "again.db", 1, 1);
  TSampleCounts other = Generate(dir / "other.db", 2, 1);
  EXPECT_EQ(again, FCounts);
  EXPECT_TRUE(ReadAll(FFile) == ReadAll(dir / "again.db")) << "same seed and scale must give identical bytes";

  TReader first(FFile), second(dir / "other.db");
  for (const char* table : {"customer", "cust_address", "invn_sbs", "invoice", "invc_item"})
    EXPECT_NE(first.Checksum(table), second.Checksum(table)) << table;
  EXPECT_NE(AsMap(other)["cust_address"], AsMap(FCounts)["cust_address"]);
}

TEST_F(SampleDatabase, ReportedCountsAreTheRowsInTheFile) {
  TReader db(FFile);
  // Fourteen tables are reported, and each reported count must equal count(*) of that table.
  ASSERT_EQ(FCounts.size(), 14u);
  for (const auto& [table, rows] : FCounts) EXPECT_EQ(db.TableRows(table), rows) << table;
}

// The embedded schema must equal the schema file. The generated file's sqlite_master rows, indexes
// included, must equal those of an in-memory database built from that schema alone.
TEST_F(SampleDatabase, SchemaFileAndDatabaseAgree) {
  std::string schema = ReadAll(RPRO_SAMPLE_SCHEMA_FILE);
  ASSERT_FALSE(schema.empty());
  EXPECT_EQ(schema, SampleSchemaSql()) << "the embedded schema is stale";

  sqlite3* mem = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &mem), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(mem, schema.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  const char* master = "select type, name, tbl_name, sql from sqlite_master order by type, name";
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(mem, master, -1, &stmt, nullptr), SQLITE_OK);
  std::string expected;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < 4; ++c) {
      const unsigned char* t = sqlite3_column_text(stmt, c);
      expected += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
    expected += '\n';
  }
  sqlite3_finalize(stmt);
  sqlite3_close(mem);

  TReader db(FFile);
  EXPECT_EQ(db.Rows(master), expected);
  // Each table must appear as "|name|CREATE TABLE name ", which matches the name and tbl_name
  // columns followed by the SQL.
  for (const char* table : {"customer", "cust_address", "store", "employee", "subsidiary", "currency", "invn_style",
                            "invn_sbs", "invn_sbs_price", "invoice", "invc_item", "version", "controller", "vendor"})
    EXPECT_NE(expected.find(std::string("|") + table + "|CREATE TABLE " + table + " "), std::string::npos) << table;
}

TEST_F(SampleDatabase, HoldsTheCasesTheConnectorMustHandle) {
  TReader db(FFile);
  // Joins each item to the price at its subsidiary's active season and level, falling back to
  // season 0 and level 1 when those are NULL.
  const char* activeDefaults =
      "left join subsidiary s on s.sbs_no = i.sbs_no left join invn_sbs_price p on p.item_sid = i.item_sid "
      "and p.sbs_no = i.sbs_no and p.season_id = coalesce(s.active_season_id, 0) "
      "and p.price_lvl = coalesce(s.active_price_lvl, 1)";
  // Each query counts rows showing one case. The boolean queries yield 1 or 0. The vendor query
  // yields more than zero only when more than five distinct first letters exist.
  struct TCase {
    const char* What;
    std::string Sql;
  };
  const TCase cases[] = {
      {"customer with several live addresses and exactly one default",
       "select count(*) from (select cust_sid from cust_address where coalesce(archived, 0) = 0 group by cust_sid "
       "having count(*) >= 2 and sum(default_addr = 1) = 1)"},
      {"customer with several addresses and no default flag",
       "select count(*) from (select cust_sid from cust_address group by cust_sid "
       "having count(*) >= 2 and sum(coalesce(default_addr, 0)) = 0 and sum(default_addr is null) > 0)"},
      {"archived address", "select count(*) from cust_address where archived = 1"},
      {"archived default address", "select count(*) from cust_address where archived = 1 and default_addr = 1"},
      {"address with only a second line",
       "select count(*) from cust_address where address2 is not null and address1 is null and address3 is null "
       "and zip is null"},
      {"customer without address",
       "select count(*) from customer c where not exists (select 1 from cust_address a where a.cust_sid = c.cust_sid)"},
      {"inactive customer", "select count(*) from customer where active = 0"},
      {"archived customer", "select count(*) from customer where archived = 1"},
      {"customer with archived null", "select count(*) from customer where archived is null"},
      {"e-mail consent unknown", "select count(*) from customer where allow_email is null"},
      {"phone consent given", "select count(*) from customer where allow_phone = 1"},
      {"e-mail with stray blanks", "select count(*) from customer where email_addr like ' %'"},
      {"phone with brackets", "select count(*) from cust_address where phone1 like '(%) %-%'"},
      {"phone with leading 1", "select count(*) from cust_address where phone1 like '1-%'"},
      {"international phone", "select count(*) from cust_address where phone1 like '+44 %'"},
      {"phone too short", "select count(*) from cust_address where length(phone1) = 5"},
      {"sid beyond a double's exact range", "select count(*) from customer where cust_sid > 9007199254740992"},
      {"web store", "select count(*) from store where web_store = 1 and active = 1"},
      {"store with web_store null", "select count(*) from store where web_store is null"},
      {"inactive store", "select count(*) from store where active = 0"},
      {"active archived store", "select count(*) from store where active = 1 and archived = 1"},
      {"store named by its code only", "select count(*) from store where store_name = '' and store_code <> ''"},
      {"store with neither name nor code", "select count(*) from store where store_name = '' and store_code = ''"},
      {"receipt of a store not in the table",
       "select count(*) from invoice i where not exists (select 1 from store s where s.sbs_no = i.sbs_no "
       "and s.store_no = i.store_no)"},
      {"employee with a middle name", "select count(*) from employee where trim(rpro_full_name) like '% % %'"},
      {"employee with a one-word name",
       "select count(*) from employee where rpro_full_name <> '' and instr(trim(rpro_full_name), ' ') = 0"},
      {"employee named only by login", "select count(*) from employee where rpro_full_name = '' and empl_name <> ''"},
      {"employee without any name",
       "select count(*) from employee where coalesce(rpro_full_name, '') = '' and coalesce(empl_name, '') = ''"},
      {"employee linked to a customer with a phone",
       "select count(*) from employee e join cust_address a on a.cust_sid = e.cust_sid where a.phone1 <> ''"},
      {"inactive employee", "select count(*) from employee where active = 0"},
      {"subsidiary without pricing defaults",
       "select count(*) from subsidiary where active_price_lvl is null and active_season_id is null"},
      {"blank currency abbreviation on an item",
       "select count(*) from invn_sbs i join currency c on c.currency_id = i.currency_id where trim(c.currency_abbr) = ''"},
      {"item without currency", "select count(*) from invn_sbs where currency_id is null"},
      {"item without a price at the active season and level",
       std::string("select count(*) from invn_sbs i ") + activeDefaults + " where p.item_sid is null"},
      {"item priced at the active season and level",
       std::string("select count(*) from invn_sbs i ") + activeDefaults + " where p.price > 0"},
      {"style whose item rows changed title",
       "select count(*) from (select style_sid from invn_sbs group by style_sid having count(distinct description1) > 1)"},
      {"style whose item rows changed vendor",
       "select count(*) from (select style_sid from invn_sbs group by style_sid having count(distinct vend_code) > 1)"},
      {"style with inactive and active items",
       "select count(*) from (select style_sid from invn_sbs group by style_sid having min(active) = 0 and max(active) = 1)"},
      {"style without code", "select count(*) from invn_style where coalesce(style_code, '') = ''"},
      {"item with zero style", "select count(*) from invn_sbs where style_sid = 0"},
      {"item with negative style", "select count(*) from invn_sbs where style_sid < 0"},
      {"item without style", "select count(*) from invn_sbs where style_sid is null"},
      {"item with attribute and size", "select count(*) from invn_sbs where attr <> '' and siz <> ''"},
      {"item with size only", "select count(*) from invn_sbs where attr is null and siz <> ''"},
      {"item with attribute only", "select count(*) from invn_sbs where attr <> '' and siz is null"},
      {"item without title", "select count(*) from invn_sbs where description1 = ''"},
      {"item without creation date", "select count(*) from invn_sbs where created_date is null"},
      {"item without UPC", "select count(*) from invn_sbs where local_upc is null"},
      {"archived item", "select count(*) from invn_sbs where archived = 1"},
      {"inactive vendor", "select count(*) from vendor where active = 0"},
      {"active archived vendor", "select count(*) from vendor where active = 1 and archived = 1"},
      {"vendor codes with different first letters", "select count(distinct substr(vend_code, 1, 1)) - 5 from vendor"},
      {"line with a fractional quantity", "select count(*) from invc_item where qty <> round(qty)"},
      {"line with a negative quantity", "select count(*) from invc_item where qty < 0"},
      {"line marked down from its original price", "select count(*) from invc_item where orig_price > price"},
      {"line with a second tax", "select count(*) from invc_item where tax_amt2 > 0"},
      {"line without tax", "select count(*) from invc_item where tax_amt is null and qty > 0"},
      {"line of an item the subsidiary does not carry",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid where not exists "
       "(select 1 from invn_sbs s where s.item_sid = ii.item_sid and s.sbs_no = i.sbs_no)"},
      {"receipt without lines",
       "select count(*) from invoice i where i.invc_type = 0 and not exists "
       "(select 1 from invc_item ii where ii.invc_sid = i.invc_sid)"},
      {"receipt with header discounts", "select count(*) from invoice where disc_amt > 0 and trans_disc_amt > 0"},
      {"receipt whose cashier is also its clerk", "select count(*) from invoice where clerk_id = cashier_id and cashier_id > 0"},
      {"receipt with a clerk listed twice", "select count(*) from invoice where clerk_id2 = clerk_id and clerk_id > 0"},
      {"receipt without cashier", "select count(*) from invoice where coalesce(cashier_id, 0) = 0"},
      {"receipt without customer", "select count(*) from invoice where cust_sid is null"},
      {"web receipt",
       "select count(*) from invoice i join store s on s.sbs_no = i.sbs_no and s.store_no = i.store_no "
       "where s.web_store = 1"},
      {"returned line on a sale pointing at an earlier receipt's line",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid "
       "join invc_item o on o.invc_sid = ii.ref_invc_sid and o.item_pos = ii.ref_item_pos "
       "join invoice oi on oi.invc_sid = o.invc_sid "
       "where i.invc_type = 0 and ii.qty < 0 and oi.invc_type = 0 and oi.created_date <= i.created_date"},
      {"returned line on a sale without original line",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid "
       "where i.invc_type = 0 and ii.qty < 0 and ii.ref_invc_sid is not null and ii.ref_item_pos = 0"},
      {"negative line on a sale without reference",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid "
       "where i.invc_type = 0 and ii.qty < 0 and ii.ref_invc_sid is null"},
      {"return receipt of an earlier sale, with lines",
       "select count(*) from invoice r join invoice o on o.invc_sid = r.ref_invc_sid where r.invc_type = 2 "
       "and o.invc_type = 0 and o.created_date <= r.created_date "
       "and exists (select 1 from invc_item ii where ii.invc_sid = r.invc_sid)"},
      {"return line with positive quantity",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid where i.invc_type = 2 and ii.qty > 0"},
      {"return line without original position",
       "select count(*) from invc_item ii join invoice i on i.invc_sid = ii.invc_sid where i.invc_type = 2 "
       "and coalesce(ii.ref_item_pos, 0) = 0"},
      {"return receipt without reference", "select count(*) from invoice where invc_type = 2 and ref_invc_sid is null"},
      {"return receipt without lines",
       "select count(*) from invoice i where i.invc_type = 2 and not exists "
       "(select 1 from invc_item ii where ii.invc_sid = i.invc_sid)"},
      {"archived receipt", "select count(*) from invoice where archived = 1"},
      {"receipt edited days after the sale",
       "select count(*) from invoice where julianday(modified_date) - julianday(created_date) > 1"},
      {"customers sharing a modification second",
       "select count(*) from (select modified_date from customer group by 1 having count(*) > 1)"},
      {"items sharing a modification second",
       "select count(*) from (select modified_date from invn_sbs group by 1 having count(*) > 1)"},
      {"receipts sharing a modification second",
       "select count(*) from (select modified_date from invoice group by 1 having count(*) > 1)"},
      {"employees sharing a modification second",
       "select count(*) from (select modified_date from employee group by 1 having count(*) > 1)"},
      {"exactly one local controller", "select count(*) = 1 from controller where is_local = 1"},
      {"both version components", "select count(*) = 2 from version where component_id in (0, 1)"},
  };
  // Every case must be present at least once in the scale-1 database.
  for (const auto& c : cases) EXPECT_GT(db.Count(c.Sql), 0) << c.What;
}

// Dates must have one fixed-width shape, so the plain string comparison against
// kSampleReferenceDate orders them correctly. Each table must span more than 300 days, a figure
// read as whole days because Count truncates.
TEST_F(SampleDatabase, DatesSpanTwoYearsUpToTheReferenceInOneFormat) {
  TReader db(FFile);
  const std::string shape = "'[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9]'";
  for (const char* table : {"customer", "cust_address", "store", "employee", "invn_sbs", "invoice", "vendor"}) {
    std::string t = table;
    EXPECT_EQ(db.Count("select count(*) from " + t + " where modified_date is null or not modified_date glob " + shape), 0)
        << t;
    EXPECT_EQ(db.Count("select count(*) from " + t + " where modified_date > '" + kSampleReferenceDate + "'"), 0) << t;
    EXPECT_GT(db.Count("select julianday(max(modified_date)) - julianday(min(modified_date)) from " + t), 300) << t;
  }
  EXPECT_EQ(db.Count("select count(*) from customer where created_date > modified_date"), 0);
  EXPECT_EQ(db.Count("select count(*) from invoice where created_date > modified_date"), 0);
  EXPECT_EQ(db.Count("select count(*) from invoice where not created_date glob " + shape), 0);
}

// Uses seed 7. Fixed tables must keep their size, the directly scaled tables must triple exactly,
// and scale 1 must give exactly kSampleCustomersPerScale customers. Child tables only need to stay
// within 10% of triple, since their per-parent counts vary.
TEST(SampleScale, GrowingTablesGrowLinearly) {
  TTempDir dir;
  auto one = AsMap(Generate(dir / "one.db", 7, 1));
  auto three = AsMap(Generate(dir / "three.db", 7, 3));
  for (const char* table : {"currency", "subsidiary", "store", "controller", "version"})
    EXPECT_EQ(three[table], one[table]) << table;
  for (const char* table : {"customer", "employee", "vendor", "invn_style", "invoice"})
    EXPECT_EQ(three[table], 3 * one[table]) << table;
  EXPECT_EQ(one["customer"], kSampleCustomersPerScale);
  for (const char* table : {"cust_address", "invn_sbs", "invn_sbs_price", "invc_item"}) {
    double ratio = static_cast<double>(three[table]) / static_cast<double>(one[table]);
    EXPECT_NEAR(ratio, 3.0, 0.3) << table;
  }
}

// An existing file makes the tool exit with 1, name the path and keep "keep me". The forced run
// uses the "--out=" form. Exactly one entry must then remain, so no temporary file is left beside
// the output.
TEST(SampleTool, RefusesToOverwriteUnlessForced) {
  TTempDir dir;
  fs::path out = dir / "existing.db";
  std::ofstream(out) << "keep me";
  TRun refused = RunTool("--out " + Quoted(out));
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Output.find(out.string()), std::string::npos) << refused.Output;
  EXPECT_EQ(ReadAll(out), "keep me");

  TRun forced = RunTool("--out=" + Quoted(out) + " --force --seed 3");
  ASSERT_EQ(forced.Status, 0) << forced.Output;
  EXPECT_NE(forced.Output.find("customer"), std::string::npos) << "summary of row counts expected";
  TReader db(out);
  EXPECT_EQ(db.TableRows("customer"), kSampleCustomersPerScale);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1) << "temporary file left";
}

// One path has a missing parent folder and the other is an existing directory. Both must exit with
// 1, name the path and leave the folder empty.
TEST(SampleTool, UnwritableOutputNamesTheFileAndLeavesNothing) {
  TTempDir dir;
  const fs::path cases[] = {dir / "missing-folder" / "sample.db", dir.Path()};
  for (const auto& out : cases) {
    TRun run = RunTool("--out " + Quoted(out));
    EXPECT_EQ(run.Status, 1) << out;
    EXPECT_NE(run.Output.find(out.string()), std::string::npos) << run.Output;
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// Usage errors exit with 2 and --help with 0. Every case fails before generation, so no x.db may
// appear in the working directory.
TEST(SampleTool, RejectsBadUsage) {
  struct TCase {
    std::string Args, Expected;
    int Status;
  };
  const TCase cases[] = {
      {"--help", "Usage: rpro-sample", 0},
      {"", "--out FILE is required", 2},
      {"--out x.db --scale 0", "out of range", 2},
      {"--out x.db --scale 2k", "'2k' is not a valid number", 2},
      {"--out x.db --seed", "--seed needs a value", 2},
      {"--out x.db --colour red", "unknown switch '--colour'", 2},
  };
  for (const auto& c : cases) {
    TRun run = RunTool(c.Args);
    EXPECT_EQ(run.Status, c.Status) << c.Args << ": " << run.Output;
    EXPECT_NE(run.Output.find(c.Expected), std::string::npos) << c.Args << ": " << run.Output;
  }
  EXPECT_FALSE(fs::exists("x.db"));
}

}  // namespace
