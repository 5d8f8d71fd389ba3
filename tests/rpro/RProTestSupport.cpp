#include "RProTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <map>

#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"

namespace {

// Every column the statements read, by table.
const std::map<std::string, std::vector<std::string>>& StatementColumns() {
  // The function-local static is built on the first call and shared afterwards. Because std::map
  // orders its keys, missing pairs come out with tables in alphabetical order and, within a table,
  // in the listed column order.
  static const std::map<std::string, std::vector<std::string>> columns = {
      {"store", {"sbs_no", "store_no", "store_code", "store_name", "address1", "address2", "address3", "address4",
                 "address5", "zip", "phone1", "web_store", "active", "archived", "modified_date"}},
      {"employee", {"empl_id", "sbs_no", "empl_name", "rpro_full_name", "hire_date", "modified_date", "cust_sid",
                    "active", "archived"}},
      {"customer", {"cust_sid", "sbs_no", "first_name", "last_name", "email_addr", "allow_email", "allow_phone",
                    "active", "archived", "created_date", "modified_date"}},
      {"cust_address", {"cust_sid", "addr_no", "addr_name", "address1", "address2", "address3", "address4",
                        "address5", "zip", "phone1", "country_id", "default_addr", "archived"}},
      {"invn_style", {"style_sid", "style_code"}},
      {"invn_sbs", {"item_sid", "sbs_no", "style_sid", "alu", "local_upc", "description1", "description2", "attr",
                    "siz", "vend_code", "dcs_code", "currency_id", "active", "archived", "created_date",
                    "modified_date"}},
      {"invn_sbs_price", {"item_sid", "sbs_no", "season_id", "price_lvl", "price"}},
      {"currency", {"currency_id", "currency_abbr"}},
      {"subsidiary", {"sbs_no", "sbs_name", "currency_id", "active_price_lvl", "active_season_id"}},
      {"invoice", {"invc_sid", "sbs_no", "store_no", "invc_no", "invc_type", "ref_invc_sid", "cust_sid",
                   "cashier_id", "clerk_id", "clerk_id2", "clerk_id3", "clerk_id4", "clerk_id5", "disc_amt",
                   "trans_disc_amt", "archived", "created_date", "modified_date"}},
      {"invc_item", {"invc_sid", "item_pos", "item_sid", "qty", "price", "orig_price", "tax_amt", "tax_amt2",
                     "ref_invc_sid", "ref_item_pos"}},
      {"version", {"component_id", "component_type", "version"}},
      {"controller", {"sbs_no", "store_no", "is_local"}},
      {"vendor", {"vend_code", "vend_name", "active", "archived"}},
  };
  return columns;
}

std::vector<std::pair<std::string, std::string>> MissingColumns(const std::string& AFile) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(AFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  std::vector<std::pair<std::string, std::string>> missing;
  for (const auto& [table, cols] : StatementColumns()) {
    for (const std::string& col : cols) {
      std::string sql = "select 1 from pragma_table_info('" + table + "') where name = '" + col + "'";
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
      // Any step result other than SQLITE_ROW counts the column as missing, including SQLITE_DONE
      // when there is no match.
      if (sqlite3_step(st) != SQLITE_ROW) missing.emplace_back(table, col);
      sqlite3_finalize(st);
    }
  }
  sqlite3_close(db);
  return missing;
}

}  // namespace

// Returns what() of a std::exception thrown by f, or the literal "(no error)" when f returns
// normally. Exceptions not derived from std::exception are not caught here and reach the caller.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// Builds a fresh schema database in a temporary folder and joins each missing pair with a dot. For
// example, if store lacked web_store, the entry would read "store.web_store".
std::vector<std::string> ColumnsMissingFromSchema() {
  TTempFolder dir;
  std::string file = dir.File("schema.db");
  BuildRProDatabase(file);
  std::vector<std::string> out;
  for (const auto& [t, c] : MissingColumns(file)) out.push_back(t + "." + c);
  return out;
}

// Base-class construction completes before this body runs, so FileName() and Exec already refer to
// the built TRProFixtureDb file when the missing columns are probed.
TRProFixture::TRProFixture() {
  // Until the sample schema has them, the columns it lacks are added here.
  for (const auto& [table, col] : MissingColumns(FileName()))
    Exec("create table if not exists " + table + " ( " + col + " );"
         "alter table " + table + " add column " + col + ";");
}

// Each call returns a new opened connection that the caller owns. The login prompt is switched off
// before Open. Tests take a fresh connection after changing the fixture's schema.
std::unique_ptr<TVelmoraConnection> TRProFixture::Connect() const {
  auto conn = std::make_unique<TVelmoraConnection>();
  conn->SetConnectionString(ConnectionString());
  conn->SetLoginPrompt(false);
  conn->Open();
  return conn;
}

// ---------------------------------------------------------------- log capture

namespace {

// Registered once below as a global gtest environment. Its SetUp runs before the first test and
// its TearDown after the last, so one logger and one log file serve the whole test program.
class TLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    LogFolder = FDir.Path();
    StartDefaultLogger("test_rpro");
    SetDefaultLogLevel(9);
  }
  void TearDown() override { EndDefaultLogger(); }

 private:
  // The scratch folder lives as long as the environment object, and gtest keeps that object until
  // the program ends.
  TTempFolder FDir;
};

// The registration happens during static initialisation, so the environment is in place before any
// test runs; gtest takes ownership of the new object.
const auto* const gLogEnvironment = ::testing::AddGlobalTestEnvironment(new TLogEnvironment);

}  // namespace

// Returns an empty string when there is no default logger or its output file does not exist.
// Otherwise it first waits for queued entries to be written, so text logged just before the call
// is included.
std::string LoggedText() {
  TKvLogger* l = DefaultLogger();
  if (l == nullptr) return {};
  l->WaitUntilDrained();
  return FileExists(l->OutputPath()) ? ReadFileBytes(l->OutputPath()) : std::string();
}

// Records the current log length as the starting point for Since.
TLogMark::TLogMark() : FOffset(LoggedText().size()) {}

// Returns only bytes past the recorded offset; if the log is not longer than it was at the mark,
// the result is empty. For example, a mark taken at 120 bytes with the log now at 150 returns the
// last 30 bytes.
std::string TLogMark::Since() const {
  std::string all = LoggedText();
  return all.size() > FOffset ? all.substr(FOffset) : std::string();
}
