#include "support/RProFixtureDb.h"

#include <sqlite3.h>

#include <stdexcept>

#include "platform/FileUtils.h"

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
    err = sqlite3_errmsg(db);
  }
  // Closing with the transaction still open rolls it back.
  sqlite3_close(db);
  if (rc != SQLITE_OK)
    throw std::runtime_error("fixture SQL on " + AFile + " failed: " + err + " in: " + ASQL.substr(0, 200));
}

std::string RProSchemaText() { return ReadFileBytes(VELMORA_RPRO_SCHEMA); }

void BuildRProDatabase(const std::string& AFile, const std::string& AInserts) {
  ExecSQLiteFile(AFile, RProSchemaText() + AInserts);
}

TRProFixtureDb::TRProFixtureDb(const std::string& AInserts) : FFile(FDir.File("rpro.db")) {
  BuildRProDatabase(FFile, AInserts);
}
