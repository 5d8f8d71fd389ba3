/*
 * Keeps records in SQLite, one table per resource, each row holding an id, a JSON text and an
 * updated_at time. Fail turns every sqlite error into EDevStoreError, and TStatement wraps one
 * prepared statement on top of it. Each public store method first checks the resource name with
 * Table, then holds FLock for as long as it uses the shared connection. Upsert puts a whole batch
 * in one BEGIN IMMEDIATE/COMMIT and rolls back if anything throws.
 */
#include "uDevStore.h"

#include <sqlite3.h>

#include <algorithm>

#include "platform/DateTime.h"

namespace {

// Every sqlite failure of this unit becomes one EDevStoreError with the file and the step.
[[noreturn]] void Fail(sqlite3* db, const std::string& AFileName, const std::string& AStep) {
  // A null handle is the case where sqlite could not allocate a connection at all, so there is no
  // error message to ask for.
  throw EDevStoreError(AFileName + ": " + AStep + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& AFileName, const std::string& ASql)
      : FDb(db), FFileName(AFileName) {
    // When prepare fails, the step named in the error is the SQL text itself.
    if (sqlite3_prepare_v2(db, ASql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK) Fail(db, AFileName, ASql);
  }
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(int AIndex, std::string_view AText) {
    // SQLITE_TRANSIENT makes sqlite copy the text, so the caller's view may go away before Step
    // runs.
    if (sqlite3_bind_text(FStmt, AIndex, AText.data(), static_cast<int>(AText.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      Fail(FDb, FFileName, "bind");
  }
  void Bind(int AIndex, int64_t AValue) {
    if (sqlite3_bind_int64(FStmt, AIndex, AValue) != SQLITE_OK) Fail(FDb, FFileName, "bind");
  }
  // True while a row is there.
  bool Step() {
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Fail never returns, so no value is needed after this call.
    Fail(FDb, FFileName, sqlite3_sql(FStmt));
  }
  void Reset() {
    sqlite3_reset(FStmt);
    // Clearing the bindings after the reset means each loop pass in Upsert starts with no values
    // left from the row before.
    sqlite3_clear_bindings(FStmt);
  }
  std::string Text(int ACol) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, ACol));
    // A NULL column gives an empty string. The length comes from column_bytes, so text with
    // embedded NUL bytes is kept whole.
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, ACol))) : std::string();
  }
  int64_t Int(int ACol) { return sqlite3_column_int64(FStmt, ACol); }

 private:
  sqlite3* FDb;
  // This is a reference to the store's FFileName. It stays valid because every TStatement is a
  // local inside a TDevStore method.
  const std::string& FFileName;
  sqlite3_stmt* FStmt = nullptr;
};

}  // namespace

void TDevStore::TCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

const std::vector<std::string>& TDevStore::Resources() {
  static const std::vector<std::string> names = {"customers", "products", "variants", "locations",
                                                 "users",     "orders",   "order_items", "refunds"};
  return names;
}

TDevStore::TDevStore(const std::string& AFileName) : FFileName(AFileName) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(AFileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // The handle is owned before rc is checked, so a connection that failed to open is still closed
  // when Fail throws.
  FDb.reset(db);
  if (rc != SQLITE_OK) Fail(db, FFileName, "open");
  // Waits up to 5000 ms on locks held by other connections before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  for (const auto& name : Resources())
    Exec("CREATE TABLE IF NOT EXISTS " + name +
         " (id TEXT PRIMARY KEY NOT NULL, json TEXT NOT NULL, updated_at TEXT NOT NULL)");
}

TDevStore::~TDevStore() = default;

// Table names come only from Resources(), never from a request, so they may be put into SQL.
const std::string& TDevStore::Table(std::string_view AResource) const {
  const auto& names = Resources();
  const auto it = std::find(names.begin(), names.end(), AResource);
  // An unknown name throws here, before any lock is taken or any SQL is built.
  if (it == names.end()) throw EDevStoreError(FFileName + ": no resource table \"" + std::string(AResource) + "\"");
  return *it;
}

void TDevStore::Exec(const std::string& ASql) {
  char* msg = nullptr;
  if (sqlite3_exec(FDb.get(), ASql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
    const std::string text = msg ? msg : "error";
    sqlite3_free(msg);
    throw EDevStoreError(FFileName + ": " + ASql + ": " + text);
  }
}

void TDevStore::Upsert(std::string_view AResource, const std::vector<std::pair<std::string, std::string>>& ARecords) {
  const std::string& table = Table(AResource);
  const std::string now = DateToISO8601(SystemNowUTC());
  std::lock_guard lock(FLock);
  // IMMEDIATE takes the write lock at the start, so the batch cannot fail partway on lock
  // contention with another writer.
  Exec("BEGIN IMMEDIATE");
  try {
    TStatement st(FDb.get(), FFileName,
                  "INSERT INTO " + table + " (id, json, updated_at) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(id) DO UPDATE SET json = excluded.json, updated_at = excluded.updated_at");
    for (const auto& [id, json] : ARecords) {
      st.Bind(1, id);
      st.Bind(2, json);
      st.Bind(3, now);
      st.Step();
      st.Reset();
    }
    Exec("COMMIT");
  } catch (...) {
    // The result of the rollback is ignored so that the first exception is the one passed on.
    sqlite3_exec(FDb.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

int64_t TDevStore::Count(std::string_view AResource) {
  const std::string& table = Table(AResource);
  std::lock_guard lock(FLock);
  TStatement st(FDb.get(), FFileName, "SELECT count(*) FROM " + table);
  // count(*) always gives a row, so the 0 is only a fallback.
  return st.Step() ? st.Int(0) : 0;
}

std::vector<std::string> TDevStore::LatestIds(std::string_view AResource, int AMax) {
  const std::string& table = Table(AResource);
  std::lock_guard lock(FLock);
  // The rowid breaks ties within one upsert's timestamp (records of one batch share it).
  TStatement st(FDb.get(), FFileName, "SELECT id FROM " + table + " ORDER BY updated_at DESC, rowid DESC LIMIT ?1");
  // In SQLite a negative LIMIT means no limit, so an AMax of -1 returns every id.
  st.Bind(1, static_cast<int64_t>(AMax));
  std::vector<std::string> ids;
  while (st.Step()) ids.push_back(st.Text(0));
  return ids;
}

std::optional<std::string> TDevStore::Find(std::string_view AResource, std::string_view AId) {
  const std::string& table = Table(AResource);
  std::lock_guard lock(FLock);
  TStatement st(FDb.get(), FFileName, "SELECT json FROM " + table + " WHERE id = ?1");
  st.Bind(1, AId);
  if (!st.Step()) return std::nullopt;
  return st.Text(0);
}

std::vector<std::string> TDevStore::FindByMember(std::string_view AResource, std::string_view AMember,
                                                 std::string_view AValue) {
  const std::string& table = Table(AResource);
  std::lock_guard lock(FLock);
  TStatement st(FDb.get(), FFileName,
                "SELECT json FROM " + table + " WHERE json_extract(json, '$.' || ?1) = ?2 ORDER BY id");
  st.Bind(1, AMember);
  st.Bind(2, AValue);
  std::vector<std::string> rows;
  while (st.Step()) rows.push_back(st.Text(0));
  return rows;
}

void TDevStore::Clear() {
  std::lock_guard lock(FLock);
  // Each DELETE commits on its own, so a failure partway leaves the earlier tables already empty.
  for (const auto& name : Resources()) Exec("DELETE FROM " + name);
}
