#pragma once
// Retail Pro fixture databases: SQLite files made from the sample schema of the source tree and
// filled by the test with plain SQL (on Windows through the SQLite ODBC driver). The tables follow the embedded-database conventions, so the
// extraction statements and lookups run on them unchanged.

#include <string>
#include <vector>

#include "support/TempFolder.h"

// Runs SQL on a SQLite file (creating it) in one transaction; throws with the error and the
// start of the SQL when it fails, leaving the file as it was.
void ExecSQLiteFile(const std::string& AFile, const std::string& ASQL);

// The rows of one query on a SQLite file, every column as text (null as ""); throws with the
// error and the SQL when it fails.
std::vector<std::vector<std::string>> QuerySQLiteFile(const std::string& AFile, const std::string& ASQL);

// The text of tools/rpro-sample/schema.sql.
std::string RProSchemaText();

// Creates AFile with the sample schema, then runs AInserts.
void BuildRProDatabase(const std::string& AFile, const std::string& AInserts = "");

// A fixture file "rpro.db" in a scratch folder of its own, removed with it.
class TRProFixtureDb {
 public:
  explicit TRProFixtureDb(const std::string& AInserts = "");
  void Exec(const std::string& ASQL) const { ExecSQLiteFile(FFile, ASQL); }
  const std::string& FileName() const { return FFile; }
  // The scratch folder, with a trailing separator.
  const std::string& Folder() const { return FDir.Path(); }
  // The embedded backend's connection string; on Windows (no embedded backend) the SQLite ODBC
  // driver's with the Oracle extension loaded.
  std::string ConnectionString() const;

 private:
  TTempFolder FDir{"velmora-rpro"};
  std::string FFile;
};
