/*
 * Runs SQL on SQLite fixture files through the SQLite C library. A batch runs in one transaction;
 * a read-only query returns every column as text. Both throw with the error and the first 200
 * characters of the SQL.
 */
#include "support/RProFixtureDb.h"

#include <sqlite3.h>

#include <stdexcept>

void ExecSQLiteFile(const std::string& AFile, const std::string& ASQL) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open(AFile.c_str(), &db);
  std::string err;
  if (rc == SQLITE_OK) {
    char* msg = nullptr;
    // A scratch file: waiting for the disk only slows the tests.
    const std::string batch = "pragma synchronous = off; begin; " + ASQL + "; commit;";
    rc = sqlite3_exec(db, batch.c_str(), nullptr, nullptr, &msg);
    if (msg != nullptr) err = msg;
    sqlite3_free(msg);
  } else {
    // sqlite3_open can hand back a handle even when it fails, and that handle carries the error
    // message.
    err = sqlite3_errmsg(db);
  }
  // Closing with the transaction still open rolls it back.
  sqlite3_close(db);
  if (rc != SQLITE_OK)
    throw std::runtime_error("fixture SQL on " + AFile + " failed: " + err + " in: " + ASQL.substr(0, 200));
}

std::vector<std::vector<std::string>> QuerySQLiteFile(const std::string& AFile, const std::string& ASQL) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::vector<std::vector<std::string>> rows;
  // Opened read-only, so a query never creates a missing file.
  int rc = sqlite3_open_v2(AFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(db, ASQL.c_str(), -1, &st, nullptr);
  // Steps until no row comes back. Only SQLITE_DONE counts as success; any other code from open,
  // prepare or step leads to the throw below.
  while (rc == SQLITE_OK || rc == SQLITE_ROW) {
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) break;
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // A null column gives a null pointer and becomes ""; the byte count keeps any embedded null
      // bytes.
      row.emplace_back(text ? std::string(text, sqlite3_column_bytes(st, i)) : std::string());
    }
    rows.push_back(std::move(row));
  }
  // The message is taken before the handle is closed.
  const std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error("query on " + AFile + " failed: " + err + " in: " + ASQL.substr(0, 200));
  return rows;
}

std::string TRProFixtureDb::ConnectionString() const { return "Provider=SQLite;Data Source=" + FFile; }
