#pragma once
// Scratch folders, small Retail Pro fixture databases built from the sample schema, and the
// default logger writing into a scratch folder so tests can read what was logged.

#include <memory>
#include <string>
#include <vector>

#include "rpro/uVelmoraDB.h"

class TScratchDir {
 public:
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  // With a trailing separator.
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + name; }

 private:
  std::string FPath;
};

// A SQLite file with the Retail Pro tables of the sample schema (plus any column the statements
// use that the schema lacks), filled by the test with plain SQL.
class TRProFixture {
 public:
  TRProFixture();
  void Exec(const std::string& ASQL) const;
  const std::string& FileName() const { return FFile; }
  std::string ConnectionString() const { return "Provider=SQLite;Data Source=" + FFile; }
  std::unique_ptr<TVelmoraConnection> Connect() const;

 private:
  TScratchDir FDir;
  std::string FFile;
};

// "table.column" of every column the statements read that the sample schema does not have.
std::vector<std::string> ColumnsMissingFromSchema();

// Runs SQL on any SQLite file (creating it), for fixtures the schema does not describe.
void ExecSQLiteFile(const std::string& AFile, const std::string& ASQL);

// Every line the default logger wrote since the test program started.
std::string LoggedText();
// Lines logged from now on.
class TLogMark {
 public:
  TLogMark();
  std::string Since() const;

 private:
  size_t FOffset;
};
