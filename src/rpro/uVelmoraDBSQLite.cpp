// The embedded backend: a SQLite file opened read-only, with the Oracle pieces the statements
// use supplied as functions, an aggregate, a rewrite and an attached "sys" schema.

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <optional>

#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "platform/Utf8.h"
#include "rpro/uVelmoraDBBackend.h"

namespace velmora_db {
namespace {

// ---------------------------------------------------------------- handles and errors

// The one place where a SQLite failure becomes the system's exception.
[[noreturn]] void RaiseSQLite(sqlite3* ADb, int ACode, const std::string& AFile) {
  // With a connection, the message comes from sqlite3_errmsg, the latest error on that connection.
  // With none, as when opening yields no handle, only the code's generic text is available. The
  // file name is appended so every error names its database.
  std::string msg = ADb != nullptr ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
  throw EDatabaseError(msg + " (database file \"" + AFile + "\")");
}

// Owns one connection and closes it with sqlite3_close_v2 on destruction. SQLite treats a null
// handle there as a no-op, so empty and moved-from objects are harmless. Move assignment swaps, so
// the old connection is closed when the source object is destroyed.
class TSQLiteDb {
 public:
  TSQLiteDb() = default;
  explicit TSQLiteDb(sqlite3* h) : FHandle(h) {}
  TSQLiteDb(TSQLiteDb&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
  TSQLiteDb& operator=(TSQLiteDb&& o) noexcept {
    std::swap(FHandle, o.FHandle);
    return *this;
  }
  TSQLiteDb(const TSQLiteDb&) = delete;
  TSQLiteDb& operator=(const TSQLiteDb&) = delete;
  ~TSQLiteDb() { sqlite3_close_v2(FHandle); }
  sqlite3* get() const { return FHandle; }

 private:
  sqlite3* FHandle = nullptr;
};

// Owns one prepared statement and finalizes it on destruction. Finalizing a null handle is a no-op
// in SQLite, which covers a failed prepare and a moved-from object. It can be moved out but never
// assigned.
class TSQLiteStmt {
 public:
  explicit TSQLiteStmt(sqlite3_stmt* h) : FHandle(h) {}
  TSQLiteStmt(TSQLiteStmt&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
  TSQLiteStmt& operator=(TSQLiteStmt&&) = delete;
  TSQLiteStmt(const TSQLiteStmt&) = delete;
  TSQLiteStmt& operator=(const TSQLiteStmt&) = delete;
  ~TSQLiteStmt() { sqlite3_finalize(FHandle); }
  sqlite3_stmt* get() const { return FHandle; }

 private:
  sqlite3_stmt* FHandle;
};

// ---------------------------------------------------------------- Oracle functions

void ToChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // to_char(x) with one argument: null stays null, integers become decimal text, and floats are
  // printed with 15 significant digits, so 0.1 gives "0.1" and 3.0 gives "3". Text and blobs come
  // back as their bytes. SQLITE_TRANSIENT makes SQLite copy each buffer, so the locals may go out
  // of scope.
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: sqlite3_result_null(ctx); break;
    case SQLITE_INTEGER: {
      std::string s = std::to_string(sqlite3_value_int64(v));
      sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case SQLITE_FLOAT: {
      char buf[32];
      int n = std::snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(v));
      sqlite3_result_text(ctx, buf, n, SQLITE_TRANSIENT);
      break;
    }
    default:
      sqlite3_result_text(ctx, reinterpret_cast<const char*>(sqlite3_value_text(v)), sqlite3_value_bytes(v),
                          SQLITE_TRANSIENT);
  }
}

void Nvl(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

// to_timestamp_tz('YYYY-MM-DD HH:MM:SS +HH:MM', 'YYYY-MM-DD HH24:MI:SS TZH:TZM') gives the UTC time
// as the text the date columns hold, so it compares with them.
void ToTimestampTz(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A null text gives null. The format is upper-cased before the comparison, so only its letter
  // case may differ from the one form accepted.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string format = UpperCase(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  if (format != "YYYY-MM-DD HH24:MI:SS TZH:TZM")
    return sqlite3_result_error(ctx, ("to_timestamp_tz: unsupported format '" + format + "'").c_str(), -1);
  std::optional<TDateTime> when;
  int sign = 1, hh = 0, mm = 0;
  // 26 characters are 19 for the date and time, a blank, the sign and HH:MM. The date part is
  // parsed only when this shape holds and both offset numbers read; otherwise when stays empty.
  if (text.size() == 26 && text[19] == ' ' && (text[20] == '+' || text[20] == '-') && text[23] == ':' &&
      TryStrToInt(text.substr(21, 2), hh) && TryStrToInt(text.substr(24, 2), mm)) {
    sign = text[20] == '-' ? -1 : 1;
    when = TryParseDateTime(text.substr(0, 19));
  }
  // The error is reported through sqlite3_step, so the cursor raises it as the system's exception,
  // quoting the text that failed.
  if (!when) return sqlite3_result_error(ctx, ("to_timestamp_tz: cannot read '" + text + "'").c_str(), -1);
  TDateTime utc = *when - sign * (hh * 60 + mm) / MinsPerDay;
  std::string out = FormatDateTime("yyyy-mm-dd hh:nn:ss", utc);
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// SQLite's own order of values: numbers, then text (binary), then blobs. Nulls are handled apart.
int CompareValues(sqlite3_value* a, sqlite3_value* b) {
  // cls ranks storage classes: 1 for integers and floats, 2 for text, 3 for blobs. A lower class
  // sorts first whatever the values, so 100 comes before "1".
  auto cls = [](int t) { return t == SQLITE_INTEGER || t == SQLITE_FLOAT ? 1 : t == SQLITE_TEXT ? 2 : 3; };
  int ta = sqlite3_value_type(a), tb = sqlite3_value_type(b);
  if (cls(ta) != cls(tb)) return cls(ta) < cls(tb) ? -1 : 1;
  if (cls(ta) == 1) {
    if (ta == SQLITE_INTEGER && tb == SQLITE_INTEGER) {
      auto x = sqlite3_value_int64(a), y = sqlite3_value_int64(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    double x = sqlite3_value_double(a), y = sqlite3_value_double(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // Text and blobs compare byte by byte over the shorter length, then by length, so "ab" sorts
  // before "abc".
  const void* pa = cls(ta) == 2 ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
  const void* pb = cls(tb) == 2 ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
  int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
  int c = std::memcmp(pa, pb, static_cast<size_t>(std::min(na, nb)));
  return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
}

// Flags of velmora_keep(x, key, flags).
enum : int { kfMin = 1, kfLast = 2, kfDesc = 4, kfNullsFirst = 8 };

// Per-group state of velmora_keep, held in SQLite's aggregate context. That context is zero-filled
// on first allocation, so a new group starts with null pointers and Any false. Key and X are owned
// copies made with sqlite3_value_dup.
struct TKeepState {
  sqlite3_value* Key = nullptr;  // key of the rows kept so far
  sqlite3_value* X = nullptr;    // max (or min) of x among them
  bool Any = false;
};

// Where AKey stands against the kept key in the ORDER BY of the keep clause (negative: before).
int RankOrder(sqlite3_value* AKey, sqlite3_value* AKept, int AFlags) {
  // Nulls bypass CompareValues. Two nulls tie. With kfNullsFirst a null key comes before any
  // value, otherwise after it. kfDesc reverses only the comparison of non-null keys.
  bool n1 = sqlite3_value_type(AKey) == SQLITE_NULL, n2 = sqlite3_value_type(AKept) == SQLITE_NULL;
  if (n1 || n2) {
    if (n1 && n2) return 0;
    bool nullsFirst = (AFlags & kfNullsFirst) != 0;
    return n1 == nullsFirst ? -1 : 1;
  }
  int c = CompareValues(AKey, AKept);
  return (AFlags & kfDesc) ? -c : c;
}

void KeepStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto* st = static_cast<TKeepState*>(sqlite3_aggregate_context(ctx, sizeof(TKeepState)));
  if (st == nullptr) return sqlite3_result_error_nomem(ctx);
  int flags = sqlite3_value_int(argv[2]);
  sqlite3_value* x = argv[0];
  sqlite3_value* key = argv[1];
  // The first row of a group gets -1, so it is always taken. With kfLast the sign is flipped, so a
  // key later in the ORDER BY replaces the kept one.
  int order = st->Any ? RankOrder(key, st->Key, flags) : -1;
  if (flags & kfLast) order = -order;
  if (!st->Any || order < 0) {
    sqlite3_value_free(st->Key);
    sqlite3_value_free(st->X);
    st->Key = sqlite3_value_dup(key);
    st->X = sqlite3_value_dup(x);
    st->Any = true;
    if (st->Key == nullptr || st->X == nullptr) return sqlite3_result_error_nomem(ctx);
  } else if (order == 0 && sqlite3_value_type(x) != SQLITE_NULL) {
    bool better = sqlite3_value_type(st->X) == SQLITE_NULL;
    if (!better) {
      int c = CompareValues(x, st->X);
      better = (flags & kfMin) ? c < 0 : c > 0;
    }
    if (better) {
      sqlite3_value_free(st->X);
      st->X = sqlite3_value_dup(x);
    }
  }
}

void KeepFinal(sqlite3_context* ctx) {
  auto* st = static_cast<TKeepState*>(sqlite3_aggregate_context(ctx, 0));
  if (st == nullptr || !st->Any) return sqlite3_result_null(ctx);
  // sqlite3_result_value copies X, so both owned copies can be freed at once. A group with no rows
  // never allocated state and got null above.
  sqlite3_result_value(ctx, st->X);
  sqlite3_value_free(st->Key);
  sqlite3_value_free(st->X);
  st->Key = st->X = nullptr;
}

// ---------------------------------------------------------------- cursor and backend

class TSQLiteCursor : public ICursor {
 public:
  TSQLiteCursor(TSQLiteStmt AStmt, sqlite3* ADb, std::string AFile)
      : FStmt(std::move(AStmt)), FDb(ADb), FFile(std::move(AFile)) {
    // Names are read once, at construction. A null name becomes an empty string, so indexes stay
    // aligned with the statement's columns.
    int n = sqlite3_column_count(FStmt.get());
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(FStmt.get(), i);
      FNames.emplace_back(name != nullptr ? name : "");
    }
    FIdColumn = IdColumn(FNames);
  }
  int ColumnCount() const override { return static_cast<int>(FNames.size()); }
  const std::string& ColumnName(int i) const override { return FNames.at(static_cast<size_t>(i)); }

  bool Fetch(std::vector<TFieldValue>& ARow) override {
    if (FDone) return false;
    int rc = sqlite3_step(FStmt.get());
    if (rc == SQLITE_DONE) {
      FDone = true;
      return false;
    }
    if (rc != SQLITE_ROW) RaiseSQLite(FDb, rc, FFile);
    sqlite3_stmt* s = FStmt.get();
    // Only ARow.size() columns are filled, so ARow must already be sized to ColumnCount(). Kind is
    // set anew on each row, while Int, Float and Text keep what an earlier row left in them.
    for (int i = 0; i < static_cast<int>(ARow.size()); ++i) {
      TFieldValue& v = ARow[static_cast<size_t>(i)];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: v.Kind = TFieldKind::Null; break;
        case SQLITE_INTEGER:
          v.Kind = TFieldKind::Integer;
          v.Int = sqlite3_column_int64(s, i);
          break;
        case SQLITE_FLOAT:
          v.Kind = TFieldKind::Float;
          v.Float = sqlite3_column_double(s, i);
          break;
        default: {
          v.Kind = TFieldKind::Text;
          const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          v.Text.assign(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
          if (!IsValidUtf8(v.Text)) FBadText.push_back(i);
        }
      }
    }
    // Repairs wait until the whole row is read, because the log line names the row by its id
    // column, which may come after the bad column.
    for (int i : FBadText) RepairText(ARow, i);
    FBadText.clear();
    return true;
  }

 private:
  // The column that names a row in log lines: the first "*_sid", else the first "*_id", else the first.
  static int IdColumn(const std::vector<std::string>& ANames) {
    // Suffixes match regardless of case and only on names longer than the suffix. For the columns
    // name, store_id and cust_sid, the "_sid" pass runs first and gives index 2.
    for (std::string_view tail : {"_sid", "_id"})
      for (size_t i = 0; i < ANames.size(); ++i)
        if (ANames[i].size() > tail.size() && SameText(std::string_view(ANames[i]).substr(ANames[i].size() - tail.size()), tail))
          return static_cast<int>(i);
    return 0;
  }

  // A file written through a single-byte code page holds bytes that are not UTF-8; they are read
  // as Windows-1252 so every later step sees valid text, and the row is named once.
  void RepairText(std::vector<TFieldValue>& ARow, int ACol) {
    TFieldValue& v = ARow[static_cast<size_t>(ACol)];
    v.Text = RepairUtf8(v.Text);
    // Origin table and column are null for an expression column. The log then says "(expression)"
    // and uses the result column's name.
    const char* table = sqlite3_column_table_name(FStmt.get(), ACol);
    const char* column = sqlite3_column_origin_name(FStmt.get(), ACol);
    std::string id = "?";
    if (static_cast<size_t>(FIdColumn) < ARow.size()) {
      const TFieldValue& key = ARow[static_cast<size_t>(FIdColumn)];
      if (key.Kind == TFieldKind::Integer) id = std::to_string(key.Int);
      if (key.Kind == TFieldKind::Text) id = key.Text;
    }
    Log(1,
        std::string("Text that is not UTF-8 read as Windows-1252: table ") + (table ? table : "(expression)") +
            ", row " + FNames[static_cast<size_t>(FIdColumn)] + "=" + id + ", column " +
            (column ? column : FNames[static_cast<size_t>(ACol)].c_str()) + " (database file \"" + FFile + "\")",
        ltWarning, "VelmoraDB.SQLite");
  }

  TSQLiteStmt FStmt;
  sqlite3* FDb;
  std::string FFile;
  std::vector<std::string> FNames;
  int FIdColumn = 0;
  std::vector<int> FBadText;
  bool FDone = false;
};

// Every byte except letters, digits and / . - _ ~ is percent-encoded; UTF-8 bytes are encoded one
// by one. So C:\db\a b.db becomes file:C%3A%5Cdb%5Ca%20b.db?mode=ro, and mode=ro makes the open
// read-only.
std::string FileUri(const std::string& APath) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : APath) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

class TSQLiteBackend : public IBackend {
 public:
  explicit TSQLiteBackend(const std::string& AFile) : FFile(AFile) {
    // These checks run before SQLite, so a folder, a missing file or an empty file gets a plain
    // message.
    if (DirectoryExists(AFile)) throw EDatabaseError("Database file \"" + AFile + "\" is a folder");
    if (!FileExists(AFile)) throw EDatabaseError("Database file \"" + AFile + "\" does not exist");
    if (FileSize(AFile) == 0) throw EDatabaseError("Database file \"" + AFile + "\" is empty");
    sqlite3* h = nullptr;
    // Read-only through the URI, not the open flags: those would make the attached "sys"
    // schema read-only as well. Without SQLITE_OPEN_CREATE the file is never created.
    int rc = sqlite3_open_v2(FileUri(AFile).c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // The handle is wrapped before rc is checked, because SQLite may return a handle even when
    // opening fails, and that handle must still be closed.
    FDb = TSQLiteDb(h);
    if (rc != SQLITE_OK) RaiseSQLite(h, rc, FFile);
    sqlite3_extended_result_codes(h, 1);
    // Reading the schema shows at once whether the file is a database at all.
    Exec("select count(*) from main.sqlite_schema");
    const int fn = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    Check(sqlite3_create_function(h, "to_char", 1, fn, nullptr, ToChar, nullptr, nullptr));
    Check(sqlite3_create_function(h, "nvl", 2, fn, nullptr, Nvl, nullptr, nullptr));
    Check(sqlite3_create_function(h, "to_timestamp_tz", 2, fn, nullptr, ToTimestampTz, nullptr, nullptr));
    // velmora_keep is an aggregate: KeepStep runs per row and KeepFinal once per group. Its three
    // arguments, x, key and flags, are what KeepClause writes.
    Check(sqlite3_create_function(h, "velmora_keep", 3, fn, nullptr, nullptr, KeepStep, KeepFinal));
    // Oracle's dictionary views, built from the file's own tables in a schema held in memory.
    Exec("attach database ':memory:' as sys");
    // The sys tables copy the Oracle dictionary views' names and columns, so dictionary queries
    // such as LocalUPCProbeSQL run unchanged.
    Exec("create table sys.all_tables ( owner text, table_name text )");
    Exec("create table sys.all_tab_columns ( owner text, table_name text, column_name text, "
         "data_type text, column_id integer, nullable text )");
    // Owner is always 'CMS' and names are upper-cased, as the Oracle dictionary holds them. The
    // tables are filled once here, so they show the schema as it was at open.
    Exec("insert into sys.all_tables select 'CMS', upper(name) from main.sqlite_schema "
         "where type = 'table' and name not like 'sqlite%'");
    Exec("insert into sys.all_tab_columns select 'CMS', upper(m.name), upper(p.name), upper(p.type), p.cid + 1, "
         "case when p.\"notnull\" then 'N' else 'Y' end "
         "from main.sqlite_schema m, pragma_table_info(m.name, 'main') p "
         "where m.type = 'table' and m.name not like 'sqlite%'");
  }

  std::unique_ptr<ICursor> Execute(const std::string& ASQL) override {
    std::string text = RewriteOracleForSQLite(ASQL);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(FDb.get(), text.c_str(), static_cast<int>(text.size()), &s, &tail);
    // Wrapped before rc is checked, so the statement is finalized whichever check below throws.
    // Text holding only blanks or comments prepares to a null statement with SQLITE_OK.
    TSQLiteStmt stmt(s);
    if (rc != SQLITE_OK) RaiseSQLite(FDb.get(), rc, FFile);
    if (s == nullptr) throw EDatabaseError("The statement is empty (database file \"" + FFile + "\")");
    // tail points past the first statement. Only blanks or one ";" may follow, so "select 1;
    // select 2" is refused.
    if (tail != nullptr && !Trim(tail).empty() && Trim(tail) != ";")
      throw EDatabaseError("Only one statement may be run at a time (database file \"" + FFile + "\")");
    // The file is opened read-only; this keeps statements on the attached schema from writing too.
    if (!sqlite3_stmt_readonly(s)) throw EDatabaseError("Only queries are allowed (database file \"" + FFile + "\")");
    return std::make_unique<TSQLiteCursor>(std::move(stmt), FDb.get(), FFile);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) RaiseSQLite(FDb.get(), rc, FFile);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(FDb.get(), sql, nullptr, nullptr, nullptr)); }

  std::string FFile;
  TSQLiteDb FDb;
};

}  // namespace

// ---------------------------------------------------------------- rewriting

namespace {

struct TToken {
  // Byte offsets into the scanned text, with End exclusive. Word marks runs of letters, digits,
  // '_', '$' and '#', so numbers are words too.
  size_t Begin, End;
  bool Word;
};

// Words, numbers and single characters outside literals, quoted names and comments.
std::vector<TToken> Tokenize(const std::string& s) {
  std::vector<TToken> out;
  size_t i = 0;
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"') {
      // A quote starts a literal or quoted name that runs to the next lone quote of the same kind;
      // a doubled quote stays inside. An unclosed one runs to the end. Each is one non-word token,
      // so its contents are never matched as words.
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c && j + 1 < s.size() && s[j + 1] == c) {
          j += 2;  // a doubled quote inside the literal
        } else if (s[j] == c) {
          break;
        } else {
          ++j;
        }
      }
      out.push_back({i, std::min(j + 1, s.size()), false});
      i = j + 1;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // Comments yield no token, so a word inside one is never rewritten.
      size_t j = s.find('\n', i);
      i = j == std::string::npos ? s.size() : j + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      i = j == std::string::npos ? s.size() : j + 2;
    } else if (isWord(c)) {
      size_t j = i;
      while (j < s.size() && isWord(s[j])) ++j;
      out.push_back({i, j, true});
      i = j;
    } else {
      out.push_back({i, i + 1, false});
      ++i;
    }
  }
  return out;
}

class TTokens {
 public:
  // FText is a reference, so the scanned string must outlive the TTokens, as ASQL does in
  // RewriteOracleForSQLite.
  explicit TTokens(const std::string& s) : FText(s), FTokens(Tokenize(s)) {}
  size_t Count() const { return FTokens.size(); }
  const TToken& operator[](size_t i) const { return FTokens[i]; }
  std::string_view Text(size_t i) const {
    return std::string_view(FText).substr(FTokens[i].Begin, FTokens[i].End - FTokens[i].Begin);
  }
  bool Is(size_t i, std::string_view word) const { return i < FTokens.size() && SameText(Text(i), word); }
  // Index of the ")" closing the "(" at AOpen, or Count() when there is none.
  size_t Closing(size_t AOpen) const {
    int depth = 0;
    for (size_t i = AOpen; i < FTokens.size(); ++i) {
      if (Is(i, "(")) ++depth;
      if (Is(i, ")") && --depth == 0) return i;
    }
    return FTokens.size();
  }
  // The source text from token AFrom to token ATo, both included.
  std::string Span(size_t AFrom, size_t ATo) const {
    return FText.substr(FTokens[AFrom].Begin, FTokens[ATo].End - FTokens[AFrom].Begin);
  }

 private:
  const std::string& FText;
  std::vector<TToken> FTokens;
};

// "max ( x ) keep ( dense_rank first|last order by y [asc|desc] [nulls first|last] )" at token
// AAt: the replacement and the last token it covers.
std::optional<std::pair<std::string, size_t>> KeepClause(const TTokens& t, size_t at) {
  // Trace "max ( i.title ) keep ( dense_rank first order by i.modified_date desc )" from token 0.
  // argEnd is 5, k is 6 and close is 16. desc sets kfDesc and moves keyEnd to 14, and nulls first
  // follows from desc, so flags are 12. The text is velmora_keep(i.title, i.modified_date, 12),
  // covering tokens through 16.
  if (!(t.Is(at, "max") || t.Is(at, "min")) || !t.Is(at + 1, "(")) return std::nullopt;
  size_t argEnd = t.Closing(at + 1);
  size_t k = argEnd + 1;
  if (argEnd >= t.Count() || argEnd == at + 2 || !t.Is(k, "keep") || !t.Is(k + 1, "(") || !t.Is(k + 2, "dense_rank"))
    return std::nullopt;
  int flags = t.Is(at, "min") ? kfMin : 0;
  if (t.Is(k + 3, "last"))
    flags |= kfLast;
  else if (!t.Is(k + 3, "first"))
    return std::nullopt;
  if (!t.Is(k + 4, "order") || !t.Is(k + 5, "by")) return std::nullopt;
  size_t close = t.Closing(k + 1);
  if (close >= t.Count()) return std::nullopt;
  size_t keyEnd = close - 1;
  std::optional<bool> nullsFirst;
  if (keyEnd > k + 7 && t.Is(keyEnd - 1, "nulls") && (t.Is(keyEnd, "first") || t.Is(keyEnd, "last"))) {
    nullsFirst = t.Is(keyEnd, "first");
    keyEnd -= 2;
  }
  if (t.Is(keyEnd, "desc")) {
    flags |= kfDesc;
    --keyEnd;
  } else if (t.Is(keyEnd, "asc")) {
    --keyEnd;
  }
  if (keyEnd < k + 6) return std::nullopt;
  // Oracle sorts nulls as the highest values unless told otherwise.
  if (nullsFirst.value_or((flags & kfDesc) != 0)) flags |= kfNullsFirst;
  std::string text = "velmora_keep(" + t.Span(at + 2, argEnd - 1) + ", " + t.Span(k + 6, keyEnd) + ", " +
                     std::to_string(flags) + ")";
  return std::make_pair(text, close);
}

}  // namespace

// Copies the source untouched between matches. rownum = 1, as exactly those three tokens, becomes
// 1 = 1 and adds " limit 1" at the end. So "select x from t where rownum = 1" gives "select x from
// t where 1 = 1 limit 1", while "rownum <= 1" stays as written.
std::string RewriteOracleForSQLite(const std::string& ASQL) {
  TTokens t(ASQL);
  std::string out;
  size_t copied = 0;
  bool limitOne = false;
  for (size_t i = 0; i < t.Count(); ++i) {
    std::string replacement;
    size_t last = i;
    if (auto keep = KeepClause(t, i)) {
      replacement = keep->first;
      last = keep->second;
    } else if (t.Is(i, "rownum") && t.Is(i + 1, "=") && t.Is(i + 2, "1")) {
      replacement = "1 = 1";
      last = i + 2;
      limitOne = true;
    } else {
      continue;
    }
    out.append(ASQL, copied, t[i].Begin - copied);
    out += replacement;
    copied = t[last].End;
    i = last;
  }
  // Every match ends after some token, so copied stays 0 only when nothing matched, and the input
  // is returned as is.
  if (copied == 0) return ASQL;
  out.append(ASQL, copied, std::string::npos);
  if (limitOne) out += " limit 1";
  return out;
}

std::unique_ptr<IBackend> OpenSQLiteBackend(const std::string& AFileName) {
  return std::make_unique<TSQLiteBackend>(AFileName);
}

}  // namespace velmora_db
