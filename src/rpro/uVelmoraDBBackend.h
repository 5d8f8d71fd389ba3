#pragma once
// Inside the database layer: what a backend does for TVelmoraConnection and TVelmoraDataset.
// Not for use outside src/rpro.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rpro/uVelmoraDB.h"

namespace velmora_db {

class ICursor {
 public:
  virtual ~ICursor() = default;
  virtual int ColumnCount() const = 0;
  virtual const std::string& ColumnName(int AIndex) const = 0;
  // Reads the next row into ARow (sized ColumnCount()); false after the last row.
  virtual bool Fetch(std::vector<TFieldValue>& ARow) = 0;
};

class IBackend {
 public:
  virtual ~IBackend() = default;
  // Runs a statement given in Oracle's dialect; the cursor stands before its first row.
  virtual std::unique_ptr<ICursor> Execute(const std::string& ASQL) = 0;
};

// The file must exist and be a SQLite database; it is opened read-only and never created.
std::unique_ptr<IBackend> OpenSQLiteBackend(const std::string& AFileName);
// What an ODBC connection is set up with besides its connection string.
struct TOdbcOptions {
  int LoginTimeoutSec = 0;  // 0: the driver's own
  int QueryTimeoutSec = 0;  // 0: no limit
  // Run once right after connecting; an error names the statement.
  std::vector<std::string> SessionStatements;
  // Only when the driver reports an Oracle server (a data source that may be anything).
  bool SessionStatementsOnlyForOracle = false;
};

// The options of a connection: the Oracle provider always sets the session's time zone, a raw
// ODBC data source only when its server is Oracle.
TOdbcOptions OdbcConnectionOptions(bool AOracleProvider, int ALoginTimeoutSec, int AQueryTimeoutSec);

// AOdbcString is the complete ODBC connection string; ADescription names the driver or data
// source in error messages (it never holds the password).
std::unique_ptr<IBackend> OpenOdbcBackend(const std::string& AOdbcString, const std::string& ADescription,
                                          const TOdbcOptions& AOptions = {});

// The Oracle pieces written the SQLite way: "max(x) keep ( dense_rank first order by y desc )"
// becomes an aggregate of its own, "rownum = 1" becomes a limit. Other text is left as it is.
std::string RewriteOracleForSQLite(const std::string& ASQL);

// One "name=value" entry of a connection string, with the text it was read from.
struct TConnectionEntry {
  std::string Name;   // trimmed
  std::string Value;  // trimmed, surrounding quotes or braces removed
  std::string Raw;    // the entry as written
};
// Splits at ";" outside quotes, braces and parentheses; empty entries are dropped.
std::vector<TConnectionEntry> ParseConnectionString(const std::string& AText);

}  // namespace velmora_db
