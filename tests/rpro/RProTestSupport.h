#pragma once
// Small Retail Pro fixture databases built from the sample schema, and the default logger
// writing into a scratch folder so tests can read what was logged.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rpro/uVelmoraDB.h"
#include "support/RProFixtureDb.h"
#include "support/TempFolder.h"

// A SQLite file with the Retail Pro tables of the sample schema (plus any column the statements
// use that the schema lacks), filled by the test with plain SQL.
class TRProFixture : public TRProFixtureDb {
 public:
  TRProFixture();
  std::unique_ptr<TVelmoraConnection> Connect() const;
};

// The message of what f throws, or "(no error)".
std::string ErrorOf(const std::function<void()>& f);

// "table.column" of every column the statements read that the sample schema does not have.
std::vector<std::string> ColumnsMissingFromSchema();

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
