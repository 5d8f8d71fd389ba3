// The Oracle pieces the extraction statements use, for a SQLite database: to_char, nvl,
// to_timestamp_tz, the KEEP aggregate behind velmora_keep, and Oracle's dictionary views in an
// attached "sys" schema. Built into the embedded backend, and a second time as a loadable
// extension for a SQLite database reached through ODBC (the extension calls SQLite through the
// routines the loader hands it).

#ifdef VELMORA_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif

#include <cstring>
#include <optional>
#include <string>

#include "platform/DateTime.h"
#include "platform/StringList.h"
#include "rpro/uSQLiteOraclePieces.h"

namespace velmora_db {
namespace {


void ToChar(sqlite3_context* ctx, int, sqlite3_value** argv) {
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
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string format = UpperCase(reinterpret_cast<const char*>(sqlite3_value_text(argv[1])));
  if (format != "YYYY-MM-DD HH24:MI:SS TZH:TZM")
    return sqlite3_result_error(ctx, ("to_timestamp_tz: unsupported format '" + format + "'").c_str(), -1);
  std::optional<TDateTime> when;
  int sign = 1, hh = 0, mm = 0;
  if (text.size() == 26 && text[19] == ' ' && (text[20] == '+' || text[20] == '-') && text[23] == ':' &&
      TryStrToInt(text.substr(21, 2), hh) && TryStrToInt(text.substr(24, 2), mm)) {
    sign = text[20] == '-' ? -1 : 1;
    when = TryParseDateTime(text.substr(0, 19));
  }
  if (!when) return sqlite3_result_error(ctx, ("to_timestamp_tz: cannot read '" + text + "'").c_str(), -1);
  TDateTime utc = *when - sign * (hh * 60 + mm) / MinsPerDay;
  std::string out = FormatDateTime("yyyy-mm-dd hh:nn:ss", utc);
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// SQLite's own order of values: numbers, then text (binary), then blobs. Nulls are handled apart.
int CompareValues(sqlite3_value* a, sqlite3_value* b) {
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
  const void* pa = cls(ta) == 2 ? static_cast<const void*>(sqlite3_value_text(a)) : sqlite3_value_blob(a);
  const void* pb = cls(tb) == 2 ? static_cast<const void*>(sqlite3_value_text(b)) : sqlite3_value_blob(b);
  int na = sqlite3_value_bytes(a), nb = sqlite3_value_bytes(b);
  int c = std::memcmp(pa, pb, static_cast<size_t>(std::min(na, nb)));
  return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
}

struct TKeepState {
  sqlite3_value* Key = nullptr;  // key of the rows kept so far
  sqlite3_value* X = nullptr;    // max (or min) of x among them
  bool Any = false;
};

// Where AKey stands against the kept key in the ORDER BY of the keep clause (negative: before).
int RankOrder(sqlite3_value* AKey, sqlite3_value* AKept, int AFlags) {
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
  sqlite3_result_value(ctx, st->X);
  sqlite3_value_free(st->Key);
  sqlite3_value_free(st->X);
  st->Key = st->X = nullptr;
}

int Exec(sqlite3* ADb, const char* ASQL, std::string& AError) {
  char* message = nullptr;
  const int rc = sqlite3_exec(ADb, ASQL, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) AError = std::string(message != nullptr ? message : sqlite3_errstr(rc)) + " in \"" + ASQL + "\"";
  sqlite3_free(message);
  return rc;
}

}  // namespace

int AddOraclePieces(sqlite3* ADb, std::string& AError) {
  const int fn = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  struct {
    const char* Name;
    int Args;
    void (*Func)(sqlite3_context*, int, sqlite3_value**);
    void (*Step)(sqlite3_context*, int, sqlite3_value**);
    void (*Final)(sqlite3_context*);
  } const functions[] = {
      {"to_char", 1, ToChar, nullptr, nullptr},
      {"nvl", 2, Nvl, nullptr, nullptr},
      {"to_timestamp_tz", 2, ToTimestampTz, nullptr, nullptr},
      {"velmora_keep", 3, nullptr, KeepStep, KeepFinal},
  };
  for (const auto& f : functions) {
    const int rc = sqlite3_create_function(ADb, f.Name, f.Args, fn, nullptr, f.Func, f.Step, f.Final);
    if (rc != SQLITE_OK) {
      AError = std::string("cannot add the function ") + f.Name + ": " + sqlite3_errmsg(ADb);
      return rc;
    }
  }
  // Oracle's dictionary views, built from the file's own tables in a schema held in memory.
  for (const char* sql :
       {"attach database ':memory:' as sys", "create table sys.all_tables ( owner text, table_name text )",
        "create table sys.all_tab_columns ( owner text, table_name text, column_name text, "
        "data_type text, column_id integer, nullable text )",
        "insert into sys.all_tables select 'CMS', upper(name) from main.sqlite_schema "
        "where type = 'table' and name not like 'sqlite%'",
        "insert into sys.all_tab_columns select 'CMS', upper(m.name), upper(p.name), upper(p.type), p.cid + 1, "
        "case when p.\"notnull\" then 'N' else 'Y' end "
        "from main.sqlite_schema m, pragma_table_info(m.name, 'main') p "
        "where m.type = 'table' and m.name not like 'sqlite%'"})
    if (const int rc = Exec(ADb, sql, AError); rc != SQLITE_OK) return rc;
  return SQLITE_OK;
}

}  // namespace velmora_db
