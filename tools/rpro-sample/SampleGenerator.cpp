/*
 * Builds a sample retail database file in SQLite from the bundled schema text. It fills the file
 * with reproducible pseudo-random rows that include irregular values: nulls and blanks, odd phone
 * and name shapes, shared modification seconds, and returns with and without their receipts.
 * GenerateSampleDatabase checks the options, writes into a temporary file beside the target, and
 * runs the table writers in a fixed order, each with its own random stream seeded from the
 * options, so the same seed and scale give the same rows. The writers share a TModel: later
 * writers refer to the vendors, customers, employees and items that earlier ones recorded, so that
 * order must hold. Every insert goes through TDb and its prepared TStmt objects inside one
 * transaction; indexes follow the inserts, and the finished file is flushed and renamed over the
 * target, or deleted if anything throws.
 */
#include "SampleGenerator.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

#include "SampleSchemaText.h"

// Exposes the embedded schema text; TDb::ExecSchema splits it into statements and runs it in two
// passes.
const char* SampleSchemaSql() { return kSampleSchemaSql; }

namespace {

// ---------------------------------------------------------------------------------------------
// Deterministic randomness: splitmix64, one stream per table so that a change to one table's
// rules leaves the others' data as it was.

class TRng {
 public:
  // Seed and stream are mixed into one starting state; the stream is offset by one so stream 0
  // still changes the state, and the first output is discarded before any draw is used.
  TRng(uint64_t seed, uint64_t stream) : FState(seed * 0x9E3779B97F4A7C15ull ^ (stream + 1) * 0xD1B54A32D192ED03ull) {
    Next();
  }
  // Each call advances the state by a fixed odd step and scrambles the result, so the outputs
  // depend only on the seed, the stream and how many draws came before; changing the number or
  // order of draws in a writer shifts all of that writer's later values.
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n (n > 0)
  int64_t Below(int64_t n) { return static_cast<int64_t>((static_cast<unsigned __int128>(Next()) * static_cast<uint64_t>(n)) >> 64); }
  // Inclusive on both ends: Range(201, 989) can return 201 or 989. Below maps a 64-bit draw x to
  // (x * n) >> 64 in 128-bit arithmetic, so x = 2^63 gives n / 2 and the result always lies in [0,
  // n) with no division.
  int64_t Range(int64_t lo, int64_t hi) { return lo + Below(hi - lo + 1); }
  // Probability in thousandths: Chance(1000) is always true, Chance(0) never, Chance(30) true for
  // about 3% of calls.
  bool Chance(int perMille) { return Below(1000) < perMille; }
  // Uniform choice among the N entries of a fixed array; the reference points into the array,
  // which outlives every caller.
  template <class T, size_t N>
  const T& Pick(const std::array<T, N>& items) { return items[static_cast<size_t>(Below(N))]; }
  // Index chosen by integer weights.
  template <size_t N>
  int Weighted(const std::array<int, N>& weights) {
    // Walks the cumulative weights: with {85, 10, 5} the total is 100, and a draw of 90 passes
    // index 0 (90 >= 85), leaves 5, and stops at index 1 since 5 < 10. A zero weight is never
    // chosen; the total must be positive.
    int total = 0;
    for (int w : weights) total += w;
    int64_t r = Below(total);
    for (size_t i = 0; i < N; ++i) {
      if (r < weights[i]) return static_cast<int>(i);
      r -= weights[i];
    }
    return static_cast<int>(N - 1);
  }

 private:
  // The only state; two generators built with the same seed and stream produce identical
  // sequences.
  uint64_t FState;
};

// ---------------------------------------------------------------------------------------------
// Dates as seconds since 1970, written as 'YYYY-MM-DD HH:MM:SS'.

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end of each computed year, then splits
  // the year into 400-year eras of 146097 days; the final offset makes the count start at the Unix
  // epoch. Month m and day d are 1-based.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil followed by time of day: negative seconds are floored to the day
// before, so rem stays in 0..86399. For rem = 3725 the time part is 01:02:05.
std::string Stamp(int64_t secs) {
  int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  int64_t rem = secs - days * 86400;
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  // Written by hand: this runs for every date of millions of rows.
  char buf[19];
  // Writes value right to left as zero-padded decimal digits into exactly width places; a value
  // with more digits than width keeps only its low digits, so years must have four digits.
  auto put = [&buf](int at, int64_t value, int width) {
    for (int k = width - 1; k >= 0; --k, value /= 10) buf[at + k] = static_cast<char>('0' + value % 10);
  };
  put(0, y, 4);
  buf[4] = '-';
  put(5, m, 2);
  buf[7] = '-';
  put(8, d, 2);
  buf[10] = ' ';
  put(11, rem / 3600, 2);
  buf[13] = ':';
  put(14, rem / 60 % 60, 2);
  buf[16] = ':';
  put(17, rem % 60, 2);
  // The buffer holds exactly the 19 characters of 'YYYY-MM-DD HH:MM:SS' with no terminator, so the
  // string is built from an explicit length.
  return std::string(buf, sizeof buf);
}

constexpr int64_t kDay = 86400;
// Generated dates end at this moment, 18 hours into the reference day; kHistoryStart lies 730 days
// earlier and receipts spread across that span.
const int64_t kReference = DaysFromCivil(2025, 6, 30) * kDay + 18 * 3600;  // kSampleReferenceDate
constexpr int64_t kHistory = 730 * kDay;
const int64_t kHistoryStart = kReference - kHistory;

// Passes a missing date through as SQL null; otherwise formats it like Stamp.
std::optional<std::string> OptStamp(std::optional<int64_t> secs) {
  if (!secs) return std::nullopt;
  return Stamp(*secs);
}

// Amounts are kept as integer cents and converted only when written: 1999 becomes 19.99.
double Money(int64_t cents) { return static_cast<double>(cents) / 100.0; }
// Rounds to whole cents by scaling, rounding half away from zero and scaling back: 1.234 becomes
// 123.4, then 123, then 1.23.
double RoundCents(double v) { return static_cast<double>(std::llround(v * 100.0)) / 100.0; }

// Sids are large 64-bit values (beyond a double's exact range) with gaps, as Retail Pro hands out.
constexpr int64_t kSidStep = 7919;
// Row i of a table gets base + i * kSidStep, so other writers can rebuild a customer's sid from
// its index alone, as employees and receipts do with kCustSidBase.
constexpr int64_t kCustSidBase = 5066000000000000000;
constexpr int64_t kStyleSidBase = 2066000000000000000;
constexpr int64_t kItemSidBase = 1066000000000000000;
constexpr int64_t kInvcSidBase = 3066000000000000000;

// ---------------------------------------------------------------------------------------------
// SQLite access. Every sqlite error becomes an ESampleError naming the output file here.

[[noreturn]] void Fail(const std::string& file, std::string_view what, std::string_view detail) {
  throw ESampleError("cannot write " + file + ": " + std::string(what) + ": " + std::string(detail));
}

// Lets Bind tell std::optional columns apart at compile time so an empty one becomes SQL null.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Owns one prepared INSERT for one table and counts the rows it has written; copying is disabled
// because the destructor finalizes the statement handle.
class TStmt {
 public:
  // The statement is prepared once here and reused for every row; a preparation failure throws
  // before the object exists, so the destructor never sees an unprepared handle from a failed
  // constructor.
  TStmt(sqlite3* db, const std::string& file, const std::string& table, const std::string& sql)
      : FDb(db), FFile(file), FTable(table) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK)
      Fail(file, "preparing the insert into " + table, sqlite3_errmsg(db));
  }
  TStmt(const TStmt&) = delete;
  TStmt& operator=(const TStmt&) = delete;
  ~TStmt() { sqlite3_finalize(FStmt); }

  // Binds the arguments to placeholders 1, 2, 3 ... in the order given, runs the insert and resets
  // the statement for the next row; each call should pass one value per column, matching the
  // placeholders built by TDb::Insert.
  template <class... A>
  void Row(const A&... values) {
    // The fold expression evaluates the Bind calls left to right, so i matches each argument's
    // position.
    int i = 1;
    (Bind(i++, values), ...);
    if (sqlite3_step(FStmt) != SQLITE_DONE) Fail(FFile, "inserting into " + FTable, sqlite3_errmsg(FDb));
    // Reset after a successful step makes the statement reusable; a failing step throws before
    // this, which leaves the statement for the destructor to finalize.
    sqlite3_reset(FStmt);
    // Counts only completed inserts; TDb::Counts reports this per table.
    ++FRows;
  }
  int64_t Rows() const { return FRows; }
  const std::string& Table() const { return FTable; }

 private:
// GCC sees the payload of an empty optional as read here although has_value() guards it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  template <class T>
  void Bind(int i, const T& v) {
    // Dispatch on the argument's type: null literals, empty optionals, integers (including int and
    // bool), floating values, and anything else viewed as text (const char* or std::string).
    if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
      sqlite3_bind_null(FStmt, i);
    } else if constexpr (IsOptional<T>::value) {
      if (v) Bind(i, *v);
      else sqlite3_bind_null(FStmt, i);
    } else if constexpr (std::is_integral_v<T>) {
      sqlite3_bind_int64(FStmt, i, static_cast<sqlite3_int64>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
      sqlite3_bind_double(FStmt, i, static_cast<double>(v));
    } else {
      std::string_view s(v);
      // SQLITE_STATIC means SQLite does not copy the text, so the bound characters must stay alive
      // until the step inside Row, which holds for Row's own arguments.
      sqlite3_bind_text(FStmt, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);  // alive until Row() returns
    }
  }
#pragma GCC diagnostic pop

  sqlite3* FDb;
  // Null only until the constructor succeeds; finalizing a null statement handle does nothing.
  sqlite3_stmt* FStmt = nullptr;
  std::string FFile, FTable;
  // Number of rows inserted through this statement.
  int64_t FRows = 0;
};

// Owns the output connection and every prepared insert; statements are kept in a list so they can
// all be finalized before the connection closes and their row counts reported together.
class TDb {
 public:
  TDb(const std::string& path, const std::string& file) : FFile(file) {
    // Opened read-write and created if missing; NOMUTEX drops SQLite's per-connection locking, so
    // the connection is used from the calling thread alone.
    int rc = sqlite3_open_v2(path.c_str(), &FDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      // SQLite can hand back a handle even when opening fails, in which case its message is more
      // specific than the generic text for the error code; the handle is closed before throwing
      // since the destructor never runs for a failed constructor.
      std::string msg = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
      sqlite3_close(FDb);
      FDb = nullptr;
      Fail(file, "opening " + path, msg);
    }
  }
  TDb(const TDb&) = delete;
  TDb& operator=(const TDb&) = delete;
  ~TDb() { Close(); }

  void Close() {
    // Statements go first because closing a connection that still has prepared statements fails;
    // FDb is cleared only when the close succeeds, so a second Close from the destructor tries
    // again.
    FStmts.clear();  // a connection with live statements cannot close
    if (FDb && sqlite3_close(FDb) == SQLITE_OK) FDb = nullptr;
  }
  // Runs one or more SQL statements with no result rows; SQLite's own error text is preferred,
  // freed with sqlite3_free, and falls back to the connection's message.
  void Exec(const std::string& sql, std::string_view what) {
    char* err = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : sqlite3_errmsg(FDb);
      sqlite3_free(err);
      Fail(FFile, what, msg);
    }
  }
  // Runs the schema's statements: the tables now, the indexes later (faster after the inserts).
  // Split by text, since preparing a CREATE TABLE fails once the table exists.
  void ExecSchema(bool indexes) {
    // Gathers lines until sqlite3_complete reports a whole statement, so statements spanning
    // lines, or with semicolons inside quotes, are kept together.
    std::string statement;
    std::string_view rest = SampleSchemaSql();
    while (!rest.empty()) {
      size_t eol = rest.find('\n');
      std::string_view lineText = rest.substr(0, eol == std::string_view::npos ? rest.size() : eol + 1);
      rest.remove_prefix(lineText.size());
      // Comment and blank lines are skipped only between statements; inside a statement they are
      // kept, as sqlite3_complete needs them.
      if (statement.empty() && (lineText.rfind("--", 0) == 0 || lineText.find_first_not_of(" \t\r\n") == std::string_view::npos))
        continue;
      statement += lineText;
      if (!sqlite3_complete(statement.c_str())) continue;
      // A statement is run in only one of the two passes: text beginning exactly with 'CREATE
      // INDEX' runs when indexes is true, everything else when it is false. Calling this once with
      // false and once with true therefore creates each object once.
      if ((statement.rfind("CREATE INDEX", 0) == 0) == indexes) Exec(statement, "creating the schema");
      statement.clear();
    }
  }
  // Builds one placeholder per listed column by counting commas:
  // 'currency_id,currency_abbr,currency_name' has two commas, so three, giving '?,?,?'.
  TStmt& Insert(const std::string& table, const std::string& columns) {
    int n = static_cast<int>(std::count(columns.begin(), columns.end(), ',')) + 1;
    std::string marks;
    for (int i = 0; i < n; ++i) marks += i ? ",?" : "?";
    // The statement lives on the heap, so the returned reference stays valid while more statements
    // are added, until Close or FinishStatements clears the list.
    FStmts.push_back(std::make_unique<TStmt>(FDb, FFile, table,
                                             "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")"));
    return *FStmts.back();
  }
  // One entry per statement in the order Insert was called; it must be taken before
  // FinishStatements or Close empties the list.
  TSampleCounts Counts() const {
    TSampleCounts counts;
    for (const auto& s : FStmts) counts.emplace_back(s->Table(), s->Rows());
    return counts;
  }
  // Finalizes every insert so later schema statements and the commit run without open statements;
  // references returned by Insert are dangling after this.
  void FinishStatements() { FStmts.clear(); }

 private:
  sqlite3* FDb = nullptr;
  std::string FFile;
  std::vector<std::unique_ptr<TStmt>> FStmts;
};

// ---------------------------------------------------------------------------------------------
// Word lists.

const std::array<const char*, 48> kFirstNames = {
    "Mary",   "James",   "Patricia", "John",    "Jennifer", "Robert",  "Linda",  "Michael",
    "Sofia",  "David",   "Emma",     "William", "Olivia",   "Richard", "Ava",    "Joseph",
    "Mia",    "Thomas",  "Isabella", "Charles", "Amelia",   "Daniel",  "Harper", "Matthew",
    "Chloe",  "Anthony", "Grace",    "Mark",    "Zoe",      "Steven",  "Lily",   "Andrew",
    "Noor",   "Hiro",    "Ana",      "Luca",    "Ingrid",   "Mateo",   "Aisha",  "Pierre",
    "Renée",  "José",    "Zoë",      "Björn",   "Siobhan",  "Kwame",   "Mei",    "Dmitri"};
// Name lists include accents, apostrophes and several-word names, which flow into customer,
// employee and e-mail columns unchanged.
const std::array<const char*, 48> kLastNames = {
    "Smith",    "Johnson",  "Williams", "Brown",   "Jones",    "Garcia",     "Miller",  "Davis",
    "Rodriguez", "Martinez", "Hernandez", "Lopez", "Gonzalez", "Wilson",     "Anderson", "Thomas",
    "Taylor",   "Moore",    "Jackson",  "Martin",  "Lee",      "Perez",      "Thompson", "White",
    "Harris",   "Sanchez",  "Clark",    "Ramirez", "Lewis",    "Robinson",   "Walker",  "Young",
    "O'Brien",  "Van der Berg", "Nguyen", "Kim",   "Müller",   "Dubois",     "Rossi",   "Novak",
    "Okafor",   "Tanaka",   "Silva",    "Kowalski", "Haddad",  "Fitzgerald", "Lindqvist", "St. John"};
// The domain list includes an upper-case form, so generated e-mail addresses differ in letter
// case.
const std::array<const char*, 6> kMailDomains = {"example.com", "mail.example.net", "example.org",
                                                 "shop.example.com", "EXAMPLE.COM", "inbox.example.io"};
const std::array<const char*, 16> kStreets = {"Main St",    "Oak Ave",     "Maple Dr",    "Cedar Ln",
                                              "Elm St",     "Park Ave",    "Lake Rd",     "Hill St",
                                              "Pine Ct",    "River Rd",    "Church St",   "High St",
                                              "Station Rd", "Mill Lane",   "Queen St W",  "Rue Sainte-Catherine"};
const std::array<const char*, 5> kAddrNames = {"Home", "Work", "Billing", "Shipping", "Cottage"};

// A city with its region text and the index of its country in kCountries.
struct TCity {
  const char* City;
  const char* Region;
  // Must be 0..3; Zip, Phone and the subsidiary matching all compare against these indexes.
  int Country;  // index into kCountries
};
struct TCountry {
  const char* Name;
  // The value written to cust_address.country_id, separate from the array index.
  int CountryId;
};
const std::array<TCountry, 4> kCountries = {{{"USA", 1}, {"Canada", 2}, {"United Kingdom", 3}, {"Germany", 4}}};
// London's region is an empty string, so one city writes a blank region.
const std::array<TCity, 14> kCities = {{{"New York", "NY", 0},
                                        {"Brooklyn", "NY", 0},
                                        {"Chicago", "IL", 0},
                                        {"Austin", "TX", 0},
                                        {"Portland", "OR", 0},
                                        {"Boston", "MA", 0},
                                        {"Denver", "CO", 0},
                                        {"Toronto", "ON", 1},
                                        {"Vancouver", "BC", 1},
                                        {"Montréal", "QC", 1},
                                        {"London", "", 2},
                                        {"Manchester", "Greater Manchester", 2},
                                        {"Berlin", "BE", 3},
                                        {"München", "BY", 3}}};

const std::array<const char*, 16> kVendorWords = {"Northwind", "Acme",    "Blue Ridge", "Cascade",  "Delta",
                                                  "Evergreen", "Fairway", "Granite",    "Harbor",   "Ironwood",
                                                  "Juniper",   "Keystone", "Lakeside",  "Meridian", "Oakmont",
                                                  "Pinnacle"};
const std::array<const char*, 6> kVendorKinds = {"Apparel", "Textiles", "Footwear", "Outfitters", "Goods", "Trading Co."};

const std::array<const char*, 12> kStyleAdjectives = {"Classic", "Slim",  "Relaxed", "Vintage", "Heritage", "Urban",
                                                      "Coastal", "Alpine", "Everyday", "Premium", "Organic", "Tailored"};
const std::array<const char*, 14> kGarments = {"Oxford Shirt", "Chino",   "Denim Jacket", "Crew Tee",     "Hoodie",
                                               "Wool Sweater", "Parka",   "Polo",         "Cargo Short",  "Blazer",
                                               "Sneaker",      "Boot",    "Scarf",        "Leather Belt"};
const std::array<const char*, 8> kDcs = {"MENTOPSHI", "MENBTMPNT", "WOMTOPTEE", "WOMOUTJKT",
                                         "UNIACCSCF", "FTWSNK",    "MENOUTPRK", "WOMBTMDNM"};
const std::array<const char*, 10> kColors = {"Black", "White", "Navy", "Red", "Heather Grey",
                                             "Olive", "Khaki", "Burgundy", "Sky Blue", "Charcoal"};
const std::array<const char*, 8> kSizes = {"XS", "S", "M", "L", "XL", "XXL", "32/32", "10.5"};
const std::array<const char*, 5> kMaterials = {"100% cotton", "Cotton/elastane", "Merino wool", "Recycled polyester",
                                               "Full-grain leather"};

// Converts only ASCII letters; the bytes of accented UTF-8 letters pass through, so 'Renée'
// becomes 'renée'.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}
// Each digit is its own draw, so leading zeros occur and n draws are always used.
std::string Digits(TRng& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.Below(10));
  return s;
}
// Zero-pads to at least width digits without cutting longer values: Padded(7, 3) is '007',
// Padded(1234, 3) is '1234'.
std::string Padded(int64_t value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
  return buf;
}

// Phone numbers in the shapes people type them, including ones that normalise to nothing.
std::optional<std::string> Phone(TRng& r, int country) {
  // The three parts are drawn before the shape is chosen, so every call uses the same draws up to
  // the switch whichever shape comes out.
  std::string a = std::to_string(r.Range(201, 989)), b = std::to_string(r.Range(200, 999)), c = Digits(r, 4);
  // Weights total 100, so each reads as a percentage: 20% '(a) b-c', 15% null (case 8), 10% blank
  // (the default case), and so on.
  switch (r.Weighted(std::array<int, 10>{20, 15, 10, 8, 8, 6, 5, 3, 15, 10})) {
    case 0: return "(" + a + ") " + b + "-" + c;
    case 1: return a + "-" + b + "-" + c;
    case 2: return "1-" + a + "-" + b + "-" + c;
    case 3: return a + "." + b + "." + c;
    case 4: return a + b + c;
    // Country indexes 2 and 3 both get the '+44 20' form; 0 and 1 get '+1'.
    case 5: return country >= 2 ? "+44 20 " + Digits(r, 4) + " " + Digits(r, 4) : "+1 " + a + " " + b + " " + c;
    case 6: return "+49 30 " + Digits(r, 8);
    case 7: return Digits(r, 5);  // too short to be a number
    case 8: return std::nullopt;
    // Half the blank cases are an empty string, half two spaces.
    default: return std::string(r.Chance(500) ? "" : "  ");
  }
}

// Country is a kCountries index; 10% of US codes carry a four-digit extension, and every other
// country index falls to the five-digit default.
std::optional<std::string> Zip(TRng& r, int country) {
  switch (country) {
    case 0: return r.Chance(100) ? Digits(r, 5) + "-" + Digits(r, 4) : Digits(r, 5);
    case 1: return std::string("M") + Digits(r, 1) + "V " + Digits(r, 1) + "K" + Digits(r, 1);
    case 2: return std::string("SW1A ") + Digits(r, 1) + "AA";
    default: return Digits(r, 5);
  }
}

// A flag as Retail Pro stores it: mostly 0/1, sometimes null where null means "no".
std::optional<int> ArchivedFlag(TRng& r, int archivedPerMille) {
  // perMille is the share of 1; the rest splits evenly between null and 0, so ArchivedFlag(r, 40)
  // gives about 4% 1, 48% null and 48% 0.
  if (r.Chance(archivedPerMille)) return 1;
  return r.Chance(500) ? std::optional<int>() : std::optional<int>(0);
}

// A modification date within the history; now and then the previous row's second again, as a
// bulk update leaves it.
int64_t ModifiedAt(TRng& r, int64_t& previous, bool share = false) {
  // previous is 0 before the first row of a table, so that row always gets a fresh date; after
  // that about 4% of rows, or every row with share set, repeat the previous row's second.
  if (previous && (share || r.Chance(40))) return previous;
  // Below(kHistory) is in [0, kHistory), so dates fall after kHistoryStart and no later than
  // kReference.
  previous = kReference - r.Below(kHistory);
  return previous;
}

// ---------------------------------------------------------------------------------------------
// The fixed part: currencies, subsidiaries, stores, controller, version.

struct TSubsidiary {
  // Subsidiary numbers 1..3 in order, which SbsIndex relies on to find an entry by number.
  int SbsNo;
  const char* Name;
  int CurrencyId;
  std::optional<int> PriceLvl, SeasonId;  // null: the connector falls back to level 1, season 0
  double TaxRate;
  // Index into kCountries, used to choose store and customer cities, postal codes and phone
  // shapes.
  int Country;
  // The three weights total 100 (55, 30, 15), so PickSbs picks subsidiary 1 about 55% of the time.
  int Weight;  // share of customers, employees and receipts
};
// Subsidiary 3 has no price level or season, so its prices are written with level 1 and season 0
// in WriteCatalogue.
const std::array<TSubsidiary, 3> kSubsidiaries = {{{1, "Main Subsidiary", 1, 1, 3, 0.08875, 0, 55},
                                                   {2, "Canada", 2, 2, 2, 0.13, 1, 30},
                                                   {3, "Europe", 3, std::nullopt, std::nullopt, 0.20, 3, 15}}};

struct TStore {
  int SbsNo, StoreNo;
  const char* Code;
  const char* Name;
  std::optional<int> WebStore;
  int Active;
  std::optional<int> Archived;
  int SaleWeight;  // share of the subsidiary's receipts; stores absent from the table may sell too
  // Stores with InTable false get no store row but can still be chosen for receipts by pickStore.
  bool InTable = true;
};
// Store numbers must stay below 100, since WriteReceipts counts invoice numbers in a 100-slot
// array per subsidiary.
const std::array<TStore, 20> kStores = {{
    {1, 0, "000", "Head Office", 0, 1, std::nullopt, 2},
    {1, 1, "001", "Fifth Avenue", 0, 1, 0, 30},
    {1, 2, "002", "Brooklyn Heights", std::nullopt, 1, std::nullopt, 20},
    {1, 3, "003", "Chicago Loop", 0, 1, 0, 18},
    {1, 4, "004", "Austin Domain", 0, 1, std::nullopt, 12},
    {1, 5, "S05", "", 0, 1, 0, 6},  // nameless: the code names it
    {1, 6, "WEB", "Online Store", 1, 1, 0, 25},
    {1, 7, "007", "Portland (closed)", 0, 0, 0, 3},
    {1, 8, "008", "Boston Outlet", 0, 1, 1, 3},  // active but archived
    {1, 9, "", "", 0, 1, std::nullopt, 2},       // neither name nor code
    {2, 0, "000", "Canada Office", 0, 1, 0, 1},
    {2, 1, "101", "Toronto Eaton", 0, 1, 0, 40},
    {2, 2, "102", "Vancouver Robson", 0, 1, std::nullopt, 30},
    {2, 3, "103", "Montréal Ste-Catherine", 0, 1, 0, 20},
    {2, 4, "WCA", "Online Canada", 1, 1, 0, 15},
    {3, 0, "000", "Europe Office", 0, 1, 0, 1},
    {3, 1, "301", "Berlin Mitte", 0, 1, 0, 50},
    {3, 2, "302", "München Maximilianstraße", 0, 1, 0, 30},
    {3, 3, "WEU", "Online Europe", 1, 1, std::nullopt, 20},
    {3, 99, "", "", 0, 0, std::nullopt, 2, false},  // deleted store that still has receipts
}};

// Maps subsidiary numbers 1..3 to array positions 0..2 in kSubsidiaries and the per-subsidiary
// arrays of TModel.
int SbsIndex(int sbsNo) { return sbsNo - 1; }

// Writes the small tables that do not grow with the scale; the stores' addresses and dates still
// come from the random stream, so they change with the seed.
void WriteFixed(TDb& db, TRng& r) {
  auto& currency = db.Insert("currency", "currency_id,currency_abbr,currency_name");
  currency.Row(1, "USD", "US Dollar");
  currency.Row(2, "CAD", "Canadian Dollar");
  currency.Row(3, "EUR", "Euro");
  currency.Row(4, "GBP", "Pound Sterling");
  currency.Row(5, "   ", "Unassigned");  // blank abbreviation: the item falls back to the default

  auto& sbs = db.Insert("subsidiary", "sbs_no,sbs_name,currency_id,active_price_lvl,active_season_id");
  for (const auto& s : kSubsidiaries) sbs.Row(s.SbsNo, s.Name, s.CurrencyId, s.PriceLvl, s.SeasonId);

  auto& store = db.Insert("store",
                          "sbs_no,store_no,store_code,store_name,address1,address2,address3,address4,address5,"
                          "zip,phone1,web_store,active,archived,created_date,modified_date");
  int64_t previous = 0;
  for (const auto& s : kStores) {
    if (!s.InTable) continue;
    const TSubsidiary& sub = kSubsidiaries[SbsIndex(s.SbsNo)];
    // Each city of the subsidiary's country replaces the choice with 40% chance, so later cities
    // in the list win more often; if none is taken the choice stays at the first city, and the
    // loop after it corrects that for non-US subsidiaries.
    const TCity* city = &kCities[0];
    for (const auto& c : kCities)
      if (c.Country == sub.Country && r.Chance(400)) city = &c;
    if (city->Country != sub.Country)
      for (const auto& c : kCities)
        if (c.Country == sub.Country) { city = &c; break; }
    // Web stores get no street, city, region or postal code, but the country name in address5 and
    // a phone are always written.
    bool web = s.WebStore.value_or(0) == 1;
    int64_t modified = ModifiedAt(r, previous);
    // The creation date lies up to three years before the modification date drawn by ModifiedAt.
    store.Row(s.SbsNo, s.StoreNo, s.Code, s.Name,
              web ? std::optional<std::string>() : std::to_string(r.Range(1, 999)) + " " + r.Pick(kStreets),
              r.Chance(300) ? std::optional<std::string>("Suite " + std::to_string(r.Range(100, 900))) : std::nullopt,
              web ? std::optional<std::string>() : std::string(city->City),
              web ? std::optional<std::string>() : std::string(city->Region), kCountries[sub.Country].Name,
              web ? std::optional<std::string>() : Zip(r, sub.Country), Phone(r, sub.Country), s.WebStore, s.Active,
              s.Archived, Stamp(modified - r.Below(3 * 365 * kDay)), Stamp(modified));
  }

  // Only subsidiary 1's controller is marked local.
  auto& controller = db.Insert("controller", "controller_no,sbs_no,store_no,is_local");
  controller.Row(1, 1, 0, 1);
  controller.Row(2, 2, 0, 0);
  controller.Row(3, 3, 0, 0);

  auto& version = db.Insert("version", "component_id,component_type,version");
  version.Row(0, "9.40", "9.40.2.198");
  version.Row(1, "9.40", "9.40.2.198");
  version.Row(2, "POS", "9.40.2.198");
}

// ---------------------------------------------------------------------------------------------
// The growing part.

struct TModel {
  // Copied from the options before any writer runs; row counts are multiples of it.
  int Scale = 1;
  // Set by WriteCustomers and read by later writers to draw valid customer sids; while it is 0
  // they write no customer link.
  int64_t Customers = 0;
  // Filled by WriteVendors; WriteCatalogue draws from it, so vendors must be written first.
  std::vector<std::string> VendorCodes;
  // Filled by WriteEmployees; receipts draw cashiers and clerks from their own subsidiary's list.
  std::array<std::vector<int>, 3> EmployeeIds;  // per subsidiary, for cashiers and clerks
  struct TSellable {
    int64_t ItemSid;
    int64_t Cents;
  };
  // Filled by WriteCatalogue with every item row a subsidiary carries, with its base price in
  // cents; receipt lines draw from it.
  std::array<std::vector<TSellable>, 3> Items;  // per subsidiary, for receipt lines
};

// Chooses a subsidiary number by the subsidiaries' Weight values.
int PickSbs(TRng& r) {
  return kSubsidiaries[r.Weighted(std::array<int, 3>{kSubsidiaries[0].Weight, kSubsidiaries[1].Weight,
                                                     kSubsidiaries[2].Weight})]
      .SbsNo;
}

// Reports the start, every tenth and the end of a table.
void Progress(const TSampleProgress& progress, const char* table, int64_t done, int64_t planned) {
  // With 3000 planned rows the step is 300, so calls report 0, 300, 600 ... 3000; with fewer than
  // ten rows every row is reported.
  if (progress && (done == 0 || done == planned || done % std::max<int64_t>(planned / 10, 1) == 0))
    progress(table, done, planned);
}

void WriteVendors(TDb& db, TRng& r, TModel& m) {
  auto& vendor = db.Insert("vendor", "vend_code,vend_name,active,archived,modified_date");
  // Twenty vendors per unit of scale, so VendorCodes is never empty for the catalogue.
  const int64_t count = 20LL * m.Scale;
  int64_t previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    std::string word = kVendorWords[static_cast<size_t>(i % kVendorWords.size())];
    std::string name = word + " " + r.Pick(kVendorKinds);
    // The first three letters of the word, upper-cased, plus which pass through the word list this
    // is: vendor 0 is 'NOR001', vendor 16 'NOR002', so codes never repeat.
    std::string code = Upper(word.substr(0, 3)) + Padded(i / static_cast<int64_t>(kVendorWords.size()) + 1, 3);
    // active, active but archived, inactive; the first vendors show each kind whatever the seed
    int kind = i < 3 ? static_cast<int>(i) : r.Weighted(std::array<int, 3>{85, 5, 10});
    // Kind 2 is written inactive, kind 1 active but archived; the others get null or 0 in
    // archived, since ArchivedFlag with 0 never gives 1.
    vendor.Row(code, name, kind == 2 ? 0 : 1, kind == 1 ? std::optional<int>(1) : ArchivedFlag(r, 0),
               Stamp(ModifiedAt(r, previous)));
    m.VendorCodes.push_back(code);
  }
}

void WriteCustomers(TDb& db, TRng& r, TModel& m, const TSampleProgress& progress) {
  auto& customer = db.Insert("customer",
                             "cust_sid,sbs_no,first_name,last_name,email_addr,allow_email,allow_phone,active,"
                             "archived,created_date,modified_date");
  auto& address = db.Insert("cust_address",
                            "cust_sid,addr_no,addr_name,address1,address2,address3,address4,address5,zip,phone1,"
                            "country_id,default_addr,archived,modified_date");
  // Stored in the model before any row is written, so the count is known to the writers that
  // follow.
  m.Customers = kSampleCustomersPerScale * m.Scale;
  Progress(progress, "customer", 0, m.Customers);
  int64_t previous = 0;
  for (int64_t i = 0; i < m.Customers; ++i) {
    // Same formula as kCustSidBase + r.Below(m.Customers) * kSidStep elsewhere, so those links
    // always hit an existing customer.
    const int64_t sid = kCustSidBase + i * kSidStep;
    const TSubsidiary& sub = kSubsidiaries[SbsIndex(PickSbs(r))];
    std::string first = r.Pick(kFirstNames), last = r.Pick(kLastNames);
    std::optional<std::string> firstCol = first, lastCol = last;
    // About 2% of customers lose the first name, half of those to null and half to an empty
    // string; 1% lose the last name to null.
    if (r.Chance(20)) firstCol = r.Chance(500) ? std::optional<std::string>() : std::string();
    if (r.Chance(10)) lastCol.reset();
    std::optional<std::string> email;
    // Kinds: 0 a normal address, 1 null, 2 an empty string, 3 a normal address with surrounding
    // blanks.
    int emailKind = r.Weighted(std::array<int, 4>{80, 14, 4, 2});
    if (emailKind == 0 || emailKind == 3) {
      // The i % 997 suffix makes addresses of same-named customers differ for most pairs.
      email = Lower(first) + "." + Lower(last) + std::to_string(i % 997) + "@" + r.Pick(kMailDomains);
      if (emailKind == 3) email = "  " + *email + " ";  // stray blanks from the till
    } else if (emailKind == 2) {
      email = std::string();
    }
    // nullShare thousandths of the consents are null; the rest are 1 with 55% chance and 0
    // otherwise.
    auto consent = [&](int nullShare) {
      return r.Chance(nullShare) ? std::optional<int>() : std::optional<int>(r.Chance(550) ? 1 : 0);
    };
    std::optional<int> allowEmail = consent(250), allowPhone = consent(400);
    int64_t modified = ModifiedAt(r, previous);
    std::optional<int64_t> created;
    // About 2% of customers have no creation date; the others were created up to four years before
    // their modification.
    if (!r.Chance(20)) created = modified - r.Below(4 * 365 * kDay);
    // About 7% of customers are written inactive (active = 0).
    customer.Row(sid, sub.SbsNo, firstCol, lastCol, email, allowEmail, allowPhone, r.Chance(70) ? 0 : 1,
                 ArchivedFlag(r, 40), OptStamp(created), Stamp(modified));

    // Several addresses; usually exactly one default, sometimes none flagged; some archived.
    int addresses = r.Weighted(std::array<int, 5>{8, 45, 27, 14, 6});
    // Kind 0 marks exactly one address default and leaves the others 0 or null, kind 1 leaves
    // every flag null, kind 2 sets every flag 0.
    int defaultKind = r.Weighted(std::array<int, 3>{85, 10, 5});  // one default, all null, all 0
    // The max keeps Below's argument positive for customers with no addresses; the chosen number
    // then matches no address.
    int defaultNo = static_cast<int>(r.Below(std::max(addresses, 1))) + 1;
    bool onlyLine2 = r.Chance(15);
    for (int a = 1; a <= addresses; ++a) {
      // 90% of addresses look up to eight times for a city in the subsidiary's country before
      // taking any city; the rest are abroad at random.
      const TCity& city = r.Chance(900) ? [&]() -> const TCity& {
        for (int tries = 0; tries < 8; ++tries) {
          const TCity& c = r.Pick(kCities);
          if (c.Country == sub.Country) return c;
        }
        return r.Pick(kCities);
      }()
                                        : r.Pick(kCities);
      const TCountry& country = kCountries[city.Country];
      std::optional<int> isDefault;
      // In kind 1 isDefault is never assigned and stays null.
      if (defaultKind == 0) isDefault = a == defaultNo ? 1 : (r.Chance(500) ? std::optional<int>() : 0);
      else if (defaultKind == 2) isDefault = 0;
      // The default address is archived less often (3%) than the others (15%).
      std::optional<int> archived = ArchivedFlag(r, a == defaultNo ? 30 : 150);
      std::optional<std::string> line1 = std::to_string(r.Range(1, 9999)) + " " + r.Pick(kStreets);
      std::optional<std::string> line2 =
          r.Chance(250) ? std::optional<std::string>("Apt " + std::to_string(r.Range(1, 40))) : std::nullopt;
      std::optional<std::string> cityCol = city.City, zip = Zip(r, city.Country);
      // Applies to the default address only: its street moves to the second line and city and
      // postal code are cleared.
      if (onlyLine2 && a == defaultNo) {  // nothing but a second line: no usable address
        line2 = line1;
        line1.reset();
        cityCol.reset();
        zip.reset();
      }
      address.Row(sid, a, r.Chance(300) ? std::optional<std::string>() : std::string(r.Pick(kAddrNames)), line1, line2,
                  cityCol, std::string(city.Region), std::string(country.Name), zip, Phone(r, city.Country),
                  country.CountryId, isDefault, archived, Stamp(modified));
    }
    Progress(progress, "customer", i + 1, m.Customers);
  }
}

void WriteEmployees(TDb& db, TRng& r, TModel& m) {
  auto& employee = db.Insert("employee",
                             "sbs_no,empl_id,empl_name,rpro_full_name,cust_sid,hire_date,active,archived,"
                             "modified_date");
  const int64_t count = 40LL * m.Scale;
  // Each subsidiary numbers its staff from its own start: 100, 200 and 300.
  std::array<int, 3> nextId = {100, 200, 300};
  int64_t previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    int sbs = i < 3 ? static_cast<int>(i) + 1 : PickSbs(r);  // every subsidiary has staff
    int id = nextId[SbsIndex(sbs)]++;
    // After 199 the next id would be 200, which is divisible by 100, so it jumps to 400;
    // subsidiary 2 goes from 299 to 500 and subsidiary 3 from 399 to 600, so the ranges never
    // meet.
    if (nextId[SbsIndex(sbs)] % 100 == 0) nextId[SbsIndex(sbs)] += 200;  // keep the ranges apart
    std::string first = r.Pick(kFirstNames), last = r.Pick(kLastNames);
    // Login is the first initial and up to seven letters of the last name, upper-cased: 'Mary
    // Smith' gives 'MSMITH'.
    std::optional<std::string> login = Upper(first.substr(0, 1) + last.substr(0, std::min<size_t>(last.size(), 7)));
    std::optional<std::string> full;
    // The first six employees take cases 0..5 in turn, so every name form appears at any seed and
    // scale; later ones are drawn by weight.
    switch (i < 6 ? static_cast<int>(i) : r.Weighted(std::array<int, 6>{78, 6, 5, 5, 3, 3})) {
      case 0: full = first + " " + last; break;
      case 1: full = first + " " + r.Pick(kFirstNames) + " " + last; break;  // middle name
      case 2: full = last; break;                                              // one word
      case 3: full = std::string(); login = first + " " + last; break;         // only the login name
      case 4: full.reset(); login = std::string(); break;                      // no name at all
      default: full = "  " + first + "  " + last + " "; break;
    }
    std::optional<int64_t> cust;
    // About 40% of employees are linked to a customer, drawn with the customer sid formula.
    if (m.Customers && r.Chance(400)) cust = kCustSidBase + r.Below(m.Customers) * kSidStep;
    // Employee 7 always repeats employee 6's modification second; employee 6 is always inactive.
    int64_t modified = ModifiedAt(r, previous, i == 7);
    std::optional<std::string> hired;
    if (!r.Chance(50)) hired = Stamp(modified - r.Below(6 * 365 * kDay));
    // Besides employee 6, about 1% of employees are inactive.
    int active = i == 6 || r.Chance(100) ? 0 : 1;
    employee.Row(sbs, id, login, full, cust, hired, active, ArchivedFlag(r, 30), Stamp(modified));
    m.EmployeeIds[SbsIndex(sbs)].push_back(id);
  }
}

// Writes styles, their items per subsidiary and item prices, and records every sellable item row
// in the model for the receipts.
void WriteCatalogue(TDb& db, TRng& r, TModel& m, const TSampleProgress& progress) {
  auto& style = db.Insert("invn_style", "style_sid,style_code");
  auto& item = db.Insert("invn_sbs",
                         "item_sid,sbs_no,style_sid,alu,local_upc,description1,description2,attr,siz,vend_code,"
                         "dcs_code,currency_id,active,archived,created_date,modified_date");
  auto& price = db.Insert("invn_sbs_price", "item_sid,sbs_no,season_id,price_lvl,price");
  const int64_t styles = 300LL * m.Scale;
  Progress(progress, "invn_style", 0, styles);
  int64_t itemNo = 0;
  int64_t previous = 0;

  // Writes one item: a single sid shared by its rows in every subsidiary where the item is
  // present, each row with its own date, description, vendor and prices.
  auto writeItem = [&](int64_t styleIndex, std::optional<int64_t> styleSid, const std::string& title,
                       const std::string& oldTitle, int64_t renamedAt, const std::string& vend,
                       const std::string& oldVend, std::optional<std::string> dcs, std::optional<std::string> attr,
                       std::optional<std::string> siz, int64_t cents, std::array<int, 3> presence) {
    // itemNo counts every item including loose ones, so item sids are consecutive steps of
    // kSidStep.
    const int64_t sid = kItemSidBase + itemNo++ * kSidStep;
    // Uses the counter after the increment, so the first item of the catalogue ends in '-01'; 3%
    // of items have no ALU and 1% no UPC.
    std::optional<std::string> alu = "A" + Padded(styleIndex, 6) + "-" + Padded(itemNo % 100, 2);
    if (r.Chance(30)) alu.reset();
    std::optional<std::string> upc = "0" + Digits(r, 11);
    if (r.Chance(100)) upc.reset();
    std::optional<std::string> desc2 = r.Chance(500) ? std::optional<std::string>(r.Pick(kMaterials)) : std::nullopt;
    for (const auto& sub : kSubsidiaries) {
      // presence holds per-subsidiary chances in thousandths; 1000 always writes the row, 0 never
      // does.
      if (!r.Chance(presence[SbsIndex(sub.SbsNo)])) continue;
      // Each subsidiary's row changes on its own; rows modified before a rename keep the old text.
      int64_t modified = ModifiedAt(r, previous);
      // renamedAt is 0 for styles never renamed, and no modification date is below 0, so their
      // rows always get the current title and vendor.
      bool old = modified < renamedAt;
      std::optional<std::string> desc1 = old ? oldTitle : title;
      if (r.Chance(20)) desc1 = std::string();
      std::optional<int> currency = sub.CurrencyId;
      // 93% of rows use the subsidiary's currency, 5% null, 2% currency 5 with the blank
      // abbreviation.
      int cur = r.Weighted(std::array<int, 3>{93, 5, 2});
      if (cur == 1) currency.reset();
      else if (cur == 2) currency = 5;
      std::optional<int64_t> created;
      if (!r.Chance(30)) created = modified - r.Below(200 * kDay);
      item.Row(sid, sub.SbsNo, styleSid, alu, upc, desc1, desc2, attr, siz, old ? oldVend : vend,
               old && r.Chance(500) ? std::optional<std::string>(r.Pick(kDcs)) : dcs, currency,
               r.Chance(80) ? 0 : 1, ArchivedFlag(r, 30), OptStamp(created), Stamp(modified));
      // Prices: the active season and level (missing now and then), another level, the season before.
      int season = sub.SeasonId.value_or(0), level = sub.PriceLvl.value_or(1);
      // otherLevel cycles 1 to 2, 2 to 3, 3 to 1; the previous season is season - 1, or 1 when the
      // season is 0, so a subsidiary without a season still gets a row for season 1.
      int otherLevel = level % 3 + 1, previousSeason = season > 0 ? season - 1 : 1;
      // Integer arithmetic before conversion: 4999 cents at level 1 gives 4999 * 11 / 11 = 49.99,
      // at level 2 gives 49990 / 11 = 4544, so 45.44; 5% of rows lack this active-level price.
      if (!r.Chance(50)) price.Row(sid, sub.SbsNo, season, level, Money(cents * (12 - level) / 11));
      price.Row(sid, sub.SbsNo, season, otherLevel, Money(cents * (12 - otherLevel) / 11));
      // 10% above base: 4999 * 11 / 10 = 5498, so 54.98.
      if (previousSeason != season) price.Row(sid, sub.SbsNo, previousSeason, level, Money(cents * 11 / 10));
      // Recorded once per written subsidiary row, so an item appears in each subsidiary list that
      // carries it.
      m.Items[SbsIndex(sub.SbsNo)].push_back({sid, cents});
    }
  };

  // Each style draws its own title, vendor, category, price and shape, shared by its items.
  for (int64_t s = 0; s < styles; ++s) {
    const int64_t styleSid = kStyleSidBase + s * kSidStep;
    std::string title = std::string(r.Pick(kStyleAdjectives)) + " " + r.Pick(kGarments);
    std::optional<std::string> code = "ST" + Padded(s, 6);
    if (r.Chance(20)) code = r.Chance(500) ? std::optional<std::string>() : std::string();
    style.Row(styleSid, code);
    // A third of the styles were renamed (new title, sometimes a new vendor) at some point.
    int64_t renamedAt = r.Chance(330) ? kReference - r.Below(kHistory) : 0;
    // A renamed style's rows modified before the rename carry the title with ' (old)' and, 30% of
    // the time, a different vendor.
    std::string oldTitle = renamedAt ? title + " (old)" : title;
    const std::string& vend = m.VendorCodes[static_cast<size_t>(r.Below(static_cast<int64_t>(m.VendorCodes.size())))];
    const std::string& oldVend =
        r.Chance(300) ? m.VendorCodes[static_cast<size_t>(r.Below(static_cast<int64_t>(m.VendorCodes.size())))] : vend;
    std::optional<std::string> dcs = r.Pick(kDcs);
    if (r.Chance(50)) dcs = r.Chance(500) ? std::optional<std::string>() : std::string();
    // Whole amounts from 5 to 200 units, 70% of them one cent lower: 4999 rather than 5000.
    int64_t cents = r.Range(5, 200) * 100 - (r.Chance(700) ? 1 : 0);
    int shape = r.Weighted(std::array<int, 4>{60, 15, 10, 15});  // attr+size, size only, attr only, neither
    // Shape 3 (neither colour nor size) always has one item; other shapes have 1 to 6.
    int items = shape == 3 ? 1 : static_cast<int>(r.Weighted(std::array<int, 6>{15, 20, 25, 20, 10, 10})) + 1;
    // Every style is in subsidiary 1; about 70% are also in subsidiary 2 and 35% in subsidiary 3.
    std::array<int, 3> presence = {1000, r.Chance(700) ? 1000 : 0, r.Chance(350) ? 1000 : 0};
    for (int j = 0; j < items; ++j) {
      std::optional<std::string> attr, siz;
      // The colour changes every third item and is offset by the style number; the size cycles
      // through the eight sizes.
      if (shape == 0 || shape == 2) attr = kColors[static_cast<size_t>((j / 3 + s) % kColors.size())];
      if (shape == 0 || shape == 1) siz = kSizes[static_cast<size_t>(j % kSizes.size())];
      writeItem(s, styleSid, title, oldTitle, renamedAt, vend, oldVend, dcs, attr, siz, cents, presence);
    }
    // Loose items outside any style: gift cards, bags, services (style 0, negative or none).
    if (s % 100 == 99) {
      // Style 99 gets style sid 0, style 199 gets -3, style 299 null, then the cycle repeats every
      // 300 styles.
      static const std::array<std::optional<int64_t>, 3> kNoStyle = {0, -3, std::nullopt};
      writeItem(s, kNoStyle[static_cast<size_t>(s / 100 % 3)], "Gift Card", "Gift Card", 0, vend, vend, std::nullopt,
                std::nullopt, std::nullopt, 2500, {1000, 1000, 1000});
    }
    Progress(progress, "invn_style", s + 1, styles);
  }
}

// Recent sales receipts that returns can refer to.
struct TRecent {
  // A sale receipt with at least one line, kept in the ring so later receipts can return its
  // lines; holds at most five lines, the most a sale draws.
  int64_t Sid = 0;
  std::optional<int64_t> Cust;
  int SbsNo = 0, StoreNo = 0, Lines = 0;
  std::array<int64_t, 5> Item{};
  std::array<double, 5> Qty{}, Price{};
};

// Writes receipts in time order, with returns referring to recent sales, and their lines.
void WriteReceipts(TDb& db, TRng& r, TModel& m, const TSampleProgress& progress) {
  auto& invoice = db.Insert("invoice",
                            "invc_sid,sbs_no,store_no,invc_no,invc_type,ref_invc_sid,cust_sid,cashier_id,clerk_id,"
                            "clerk_id2,clerk_id3,clerk_id4,clerk_id5,disc_amt,trans_disc_amt,archived,created_date,"
                            "modified_date");
  auto& line = db.Insert("invc_item",
                         "invc_sid,item_pos,item_sid,qty,price,orig_price,tax_amt,tax_amt2,ref_invc_sid,"
                         "ref_item_pos");
  const int64_t count = 3000LL * m.Scale;
  Progress(progress, "invoice", 0, count);
  // Returns can refer only to the last 2048 sales with lines; older ones are overwritten.
  constexpr size_t kRing = 2048;
  std::vector<TRecent> ring(kRing);
  size_t ringFill = 0, ringNext = 0;
  // Invoice numbers count up per subsidiary and store number, which is why store numbers must be
  // below 100.
  std::array<std::array<int64_t, 100>, 3> invcNo{};
  for (auto& perSbs : invcNo) perSbs.fill(0);
  int64_t created = 0, modifiedPrev = 0, returns = 0;

  // Returns null when the subsidiary has no staff; the first three employees give every subsidiary
  // at least one.
  auto employee = [&](int sbs) -> std::optional<int> {
    const auto& ids = m.EmployeeIds[SbsIndex(sbs)];
    if (ids.empty()) return std::nullopt;
    return ids[static_cast<size_t>(r.Below(static_cast<int64_t>(ids.size())))];
  };
  // Chooses among all of the subsidiary's stores, including those not written to the store table,
  // weighted by SaleWeight.
  auto pickStore = [&](int sbs) {
    std::vector<const TStore*> stores;
    std::vector<int> weights;
    int total = 0;
    for (const auto& s : kStores)
      if (s.SbsNo == sbs) {
        stores.push_back(&s);
        total += s.SaleWeight;
      }
    int64_t x = r.Below(total);
    for (const TStore* s : stores) {
      if (x < s->SaleWeight) return s->StoreNo;
      x -= s->SaleWeight;
    }
    return stores.back()->StoreNo;
  };

  for (int64_t i = 0; i < count; ++i) {
    const int64_t sid = kInvcSidBase + i * kSidStep;
    // Chronological: sids grow with time; now and then two receipts in the same second.
    const int64_t step = kHistory / count;
    // Receipt i lands in its own slot of the history: with 3000 receipts each slot is 63072000 /
    // 3000 = 21024 seconds.
    int64_t at = kHistoryStart + i * step + r.Below(std::max<int64_t>(step, 1));
    // About 3% of receipts reuse the previous receipt's creation and modification seconds.
    bool sameSecond = i > 0 && r.Chance(30);
    // The max keeps creation times from ever going backwards, matching the growing sids.
    created = sameSecond ? created : std::max(at, created);
    int64_t modified;
    if (sameSecond) modified = modifiedPrev;
    else
      switch (r.Weighted(std::array<int, 3>{85, 10, 5})) {
        case 0: modified = created + r.Below(90); break;
        // Edits 1 to 20 days later are capped at kReference, so no date lies past the history's
        // end.
        case 1: modified = std::min(created + r.Range(1, 20) * kDay, kReference); break;  // edited later
        default: modified = created; break;
      }
    modifiedPrev = modified;

    // About 3% of receipts after the first sale with lines are returns of a sale from the ring,
    // and take its subsidiary, store and customer.
    const bool isReturn = ringFill > 0 && r.Chance(30);
    const TRecent* original = isReturn ? &ring[static_cast<size_t>(r.Below(static_cast<int64_t>(ringFill)))] : nullptr;
    const int sbs = original ? original->SbsNo : PickSbs(r);
    const int store = original ? original->StoreNo : pickStore(sbs);
    const TSubsidiary& sub = kSubsidiaries[SbsIndex(sbs)];
    // The counter is bumped before use, so each store's first invoice is number 1.
    const int64_t no = ++invcNo[SbsIndex(sbs)][static_cast<size_t>(store)];
    std::optional<int64_t> cust;
    if (original) cust = original->Cust;
    else if (m.Customers && r.Chance(750)) cust = kCustSidBase + r.Below(m.Customers) * kSidStep;
    std::optional<int> cashier = employee(sbs);
    // About 5% of cashiers are replaced by null or 0.
    if (r.Chance(50)) cashier = r.Chance(500) ? std::optional<int>() : 0;
    std::optional<int> clerk;
    // Half the clerks are the cashier, 30% a random employee, 20% null.
    int clerkKind = r.Weighted(std::array<int, 3>{50, 30, 20});
    if (clerkKind == 0) clerk = cashier;
    else if (clerkKind == 1) clerk = employee(sbs);
    // 10% of receipts have a second clerk, 30% of those the first clerk again; the rest write 0.
    std::optional<int> clerk2 = r.Chance(100) ? (r.Chance(300) ? clerk : employee(sbs)) : std::optional<int>(0);
    std::array<std::optional<int>, 3> clerksMore;
    for (auto& c : clerksMore) c = r.Chance(20) ? employee(sbs) : (r.Chance(500) ? std::optional<int>() : 0);
    std::optional<double> disc = r.Chance(150) ? std::optional<double>(Money(r.Range(100, 2500)))
                                               : (r.Chance(300) ? std::optional<double>() : 0.0);
    std::optional<double> transDisc = r.Chance(80) ? std::optional<double>(Money(r.Range(50, 1500)))
                                                   : (r.Chance(300) ? std::optional<double>() : 0.0);
    std::optional<int64_t> ref;
    if (original && !r.Chance(60)) ref = original->Sid;  // a few returns without their receipt
    // Type 2 marks a return and 0 a sale; returns carry no discounts.
    invoice.Row(sid, sbs, store, no, isReturn ? 2 : 0, ref, cust, cashier, clerk, clerk2, clerksMore[0],
                clerksMore[1], clerksMore[2], isReturn ? std::optional<double>() : disc,
                isReturn ? std::optional<double>() : transDisc, ArchivedFlag(r, 10), Stamp(created), Stamp(modified));

    // Line tax uses the subsidiary's rate and whole cents, so a negative quantity gives negative
    // tax.
    auto tax = [&](double amount) { return RoundCents(amount * sub.TaxRate); };
    if (original) {
      // Return receipt: some of the original's lines, usually with a negative quantity.
      int lines = ++returns == 2 || r.Chance(20) ? 0 : static_cast<int>(r.Range(1, original->Lines));
      // The second return receipt written always has no lines, as do about 2% of the others; the
      // rest return the first 1 to all of the original's lines.
      for (int k = 0; k < lines; ++k) {
        // 85% of returned lines carry the negated original quantity; the rest keep it positive.
        double qty = r.Chance(850) ? -original->Qty[static_cast<size_t>(k)] : original->Qty[static_cast<size_t>(k)];
        double price = original->Price[static_cast<size_t>(k)];
        std::optional<int> refPos = k + 1;
        // About 1% of lines lose their position reference to null or 0; half of all lines point
        // back at the original receipt.
        if (r.Chance(100)) refPos = r.Chance(500) ? std::optional<int>() : 0;
        line.Row(sid, k + 1, original->Item[static_cast<size_t>(k)], qty, price, std::nullopt, tax(qty * price),
                 std::nullopt, r.Chance(500) ? std::optional<int64_t>(original->Sid) : std::nullopt, refPos);
      }
    } else {
      TRecent recent;
      recent.Sid = sid;
      recent.Cust = cust;
      recent.SbsNo = sbs;
      recent.StoreNo = store;
      // About 0.5% of sales have no lines and so never enter the ring.
      int lines = r.Chance(5) ? 0 : r.Weighted(std::array<int, 5>{35, 30, 18, 10, 7}) + 1;
      int pos = 0;
      const auto& items = m.Items[SbsIndex(sbs)];
      // The empty check stops a subsidiary without items from drawing from an empty list.
      for (int k = 0; k < lines && !items.empty(); ++k) {
        TModel::TSellable sold = items[static_cast<size_t>(r.Below(static_cast<int64_t>(items.size())))];
        if (r.Chance(5)) {  // an item this subsidiary does not carry
          const auto& other = m.Items[static_cast<size_t>((SbsIndex(sbs) + 1) % 3)];
          if (!other.empty()) sold = other[static_cast<size_t>(r.Below(static_cast<int64_t>(other.size())))];
        }
        static const std::array<double, 7> kFractions = {0.5, 1.5, 2.5, 3.5, 0.4, 1.25, 0.75};
        // 5% of lines have a fractional quantity; the others sell 1, 2 or 3.
        double qty = r.Chance(50) ? r.Pick(kFractions) : static_cast<double>(r.Weighted(std::array<int, 3>{75, 18, 7}) + 1);
        double price = Money(sold.Cents);
        std::optional<double> orig;
        // 55% of lines have no original price, 30% the selling price, 15% a markdown to 80% of it.
        int origKind = r.Weighted(std::array<int, 3>{55, 30, 15});
        if (origKind == 1) orig = price;
        else if (origKind == 2) {  // marked down on the line
          orig = price;
          price = RoundCents(price * 0.8);
        }
        std::optional<double> lineTax = tax(qty * price);
        if (r.Chance(30)) lineTax.reset();
        std::optional<double> tax2 = r.Chance(100) ? std::optional<double>(RoundCents(qty * price * 0.01)) : std::nullopt;
        line.Row(sid, ++pos, sold.ItemSid, qty, price, orig, lineTax, tax2, std::nullopt, std::nullopt);
        recent.Item[static_cast<size_t>(k)] = sold.ItemSid;
        recent.Qty[static_cast<size_t>(k)] = qty;
        recent.Price[static_cast<size_t>(k)] = price;
        recent.Lines = k + 1;
      }
      // A returned line rung up on this sale, pointing at an earlier receipt of the subsidiary.
      if (ringFill > 0 && r.Chance(40)) {
        // Looks up to eight times for an earlier sale of the same subsidiary with lines; if none
        // turns up, no returned line is written.
        for (int tries = 0; tries < 8; ++tries) {
          const TRecent& prior = ring[static_cast<size_t>(r.Below(static_cast<int64_t>(ringFill)))];
          if (prior.SbsNo != sbs || prior.Lines == 0) continue;
          int k = static_cast<int>(r.Below(prior.Lines));
          // Returns one or two units, never more than were sold on that line.
          double qty = -std::min(prior.Qty[static_cast<size_t>(k)], static_cast<double>(r.Range(1, 2)));
          double price = prior.Price[static_cast<size_t>(k)];
          // The line points at the earlier receipt; 8% leave the item position 0.
          line.Row(sid, ++pos, prior.Item[static_cast<size_t>(k)], qty, price, std::nullopt, tax(qty * price),
                   std::nullopt, prior.Sid, r.Chance(80) ? 0 : k + 1);
          break;
        }
      } else if (pos > 0 && r.Chance(10)) {  // an exchange without a receipt: no refund
        // Only for sales that already have a line; it returns one unit of the first item with no
        // reference.
        line.Row(sid, ++pos, recent.Item[0], -1.0, recent.Price[0], std::nullopt, tax(-recent.Price[0]), std::nullopt,
                 std::nullopt, std::nullopt);
      }
      // Only sales with lines enter the ring, so returns always have lines to copy.
      if (recent.Lines > 0) {
        ring[ringNext] = recent;
        ringNext = (ringNext + 1) % kRing;
        // ringFill grows to 2048 and stays there while ringNext wraps round, replacing the oldest
        // entry.
        ringFill = std::min(ringFill + 1, kRing);
      }
    }
    Progress(progress, "invoice", i + 1, count);
  }
}

// The temporary file sits in the same folder as the target, so the final rename stays within one
// file system; the process id keeps concurrent runs apart.
std::string TempNameBeside(const std::string& file) { return file + ".partial-" + std::to_string(::getpid()); }

void SyncFile(const std::string& path, const std::string& file) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) {
    // errno is saved before close can change it; when open failed, it describes the open.
    int err = errno;
    if (fd >= 0) ::close(fd);
    Fail(file, "flushing " + path, std::strerror(err));
  }
  ::close(fd);
}

}  // namespace

// Writes the database to a temporary file and moves it to options.OutFile only when complete,
// returning the row count per table in insert order.
TSampleCounts GenerateSampleDatabase(const TSampleOptions& options, const TSampleProgress& progress) {
  const std::string& file = options.OutFile;
  if (file.empty()) throw ESampleError("no output file given");
  if (options.Scale < 1 || options.Scale > kSampleMaxScale)
    throw ESampleError("scale " + std::to_string(options.Scale) + " is out of range 1.." +
                       std::to_string(kSampleMaxScale));
  struct stat st{};
  // A missing target is fine; an existing folder is always refused, and an existing file only
  // without Force.
  if (::stat(file.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw ESampleError("cannot write " + file + ": it is a folder");
    if (!options.Force) throw ESampleError(file + " already exists (use --force to replace it)");
  }

  // A leftover temporary file of a run with the same process id is removed first, so writing
  // starts from an empty file.
  const std::string temp = TempNameBeside(file);
  ::unlink(temp.c_str());
  TSampleCounts counts;
  try {
    TDb db(temp, file);
    // No journal and no syncing make the inserts fast; a failed run only loses the temporary file,
    // which is deleted anyway. The cache size is given in KiB (64 MiB), and the exclusive lock is
    // held until the connection closes.
    db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-65536; PRAGMA locking_mode=EXCLUSIVE;", "setting up");
    // Every table and row goes into one transaction, committed once at the end.
    db.Exec("BEGIN", "starting the transaction");
    db.ExecSchema(false);
    TModel model;
    model.Scale = options.Scale;
    {
      // Each writer uses its own stream number, so changing one writer's draws leaves the others'
      // rows as they were.
      TRng r(options.Seed, 1);
      WriteFixed(db, r);
    }
    {
      TRng r(options.Seed, 2);
      WriteVendors(db, r, model);
    }
    {
      TRng r(options.Seed, 3);
      WriteCustomers(db, r, model, progress);
    }
    {
      TRng r(options.Seed, 4);
      WriteEmployees(db, r, model);
    }
    {
      TRng r(options.Seed, 5);
      WriteCatalogue(db, r, model, progress);
    }
    {
      TRng r(options.Seed, 6);
      WriteReceipts(db, r, model, progress);
    }
    // Taken before FinishStatements, which empties the list the counts come from.
    counts = db.Counts();
    db.FinishStatements();
    if (progress) progress("indexes", 0, 1);
    // Indexes are built after the inserts and before the commit, once the inserts are finalized.
    db.ExecSchema(true);
    db.Exec("COMMIT", "committing");
    db.Close();
    // The file is closed and flushed to disk before the rename, so the target name appears only
    // for a fully written file.
    SyncFile(temp, file);
    // Replaces an existing target in one step; on failure the temporary file is removed by the
    // handler below.
    if (std::rename(temp.c_str(), file.c_str()) != 0)
      Fail(file, "renaming " + temp + " to it", std::strerror(errno));
  } catch (...) {
    ::unlink(temp.c_str());
    // db is declared inside the try block, so it is already closed when the handler deletes the
    // temporary file; the exception then propagates unchanged.
    throw;
  }
  return counts;
}
