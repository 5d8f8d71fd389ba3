// Fixture files on Windows, which has no SQLite library: made and read through the SQLite ODBC
// driver. Under wine that driver is the host's (a Linux library), so it is given the files'
// host paths.

#include "support/RProFixtureDb.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/windows/WinText.h"

namespace {

// The host's name of a path under wine; the path itself on Windows.
std::string DriverPath(const std::string& APath) {
  using TUnixName = char*(CDECL*)(const wchar_t*);
  static const auto unixName = reinterpret_cast<TUnixName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return APath;
  char* name = unixName(Utf8ToWide(APath).c_str());
  if (!name) throw std::runtime_error("no host path for " + APath);
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// The statements of a script: split at ";" outside quotes and comments (the driver runs one
// statement per call), blank ones dropped.
std::vector<std::string> Statements(const std::string& ASQL) {
  std::vector<std::string> out;
  std::string current;
  bool any = false;
  for (size_t i = 0; i < ASQL.size(); ++i) {
    const char c = ASQL[i];
    if (c == '\'' || c == '"') {
      const size_t end = ASQL.find(c, i + 1);  // a doubled quote reads as two literals: the same text
      const size_t stop = end == std::string::npos ? ASQL.size() : end + 1;
      current.append(ASQL, i, stop - i);
      any = true;
      i = stop - 1;
    } else if (c == '-' && i + 1 < ASQL.size() && ASQL[i + 1] == '-') {
      i = std::min(ASQL.find('\n', i), ASQL.size());
      current += '\n';
    } else if (c == '/' && i + 1 < ASQL.size() && ASQL[i + 1] == '*') {
      i = std::min(ASQL.find("*/", i + 2), ASQL.size() - 1) + 1;
      current += ' ';
    } else if (c == ';') {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = any || !std::isspace(static_cast<unsigned char>(c));
    }
  }
  if (any) out.push_back(current);
  return out;
}

std::string Diagnostics(SQLSMALLINT AType, SQLHANDLE AHandle) {
  std::string out;
  SQLWCHAR state[6], text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRecW(AType, AHandle, i, state, &native, text, 1024, &len) == SQL_SUCCESS; ++i)
    out += WideToUtf8(reinterpret_cast<wchar_t*>(text)) + " ";
  return out;
}

// One connection to a fixture file through the driver; every failure throws with the file, the
// driver's words and the start of the SQL.
class TFixtureConnection {
 public:
  TFixtureConnection(const std::string& AFile, bool AAutoCommit) : FFile(AFile) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FEnv);
    SQLSetEnvAttr(FEnv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, FEnv, &FDbc);
    // A scratch file: waiting for the disk only slows the tests.
    std::wstring text = Utf8ToWide("DRIVER={SQLite3};SyncPragma=off;Database=" + DriverPath(AFile) + ";");
    SQLSMALLINT outLen = 0;
    Check(SQLDriverConnectW(FDbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS, nullptr, 0, &outLen,
                            SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, FDbc, "connect");
    FConnected = true;
    if (!AAutoCommit)
      SQLSetConnectAttrW(FDbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  }
  ~TFixtureConnection() {
    if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    // Disconnecting with the transaction still open rolls it back.
    if (FConnected) {
      SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_ROLLBACK);
      SQLDisconnect(FDbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
  }
  TFixtureConnection(const TFixtureConnection&) = delete;
  TFixtureConnection& operator=(const TFixtureConnection&) = delete;

  void Exec(const std::string& ASQL) {
    FSQL = ASQL;
    if (FStmt) SQLFreeHandle(SQL_HANDLE_STMT, FStmt);
    SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &FStmt);
    std::wstring text = Utf8ToWide(ASQL);
    const SQLRETURN rc = SQLExecDirectW(FStmt, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
    if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, FStmt, "SQL");
  }
  void Commit() { Check(SQLEndTran(SQL_HANDLE_DBC, FDbc, SQL_COMMIT), SQL_HANDLE_DBC, FDbc, "commit"); }
  std::vector<std::vector<std::string>> Rows() {
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(FStmt, &columns), SQL_HANDLE_STMT, FStmt, "SQL");
    std::vector<std::vector<std::string>> rows;
    for (SQLRETURN rc; (rc = SQLFetch(FStmt)) != SQL_NO_DATA;) {
      Check(rc, SQL_HANDLE_STMT, FStmt, "fetch");
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        wchar_t buf[4096];
        SQLLEN ind = 0;
        Check(SQLGetData(FStmt, c, SQL_C_WCHAR, buf, sizeof buf, &ind), SQL_HANDLE_STMT, FStmt, "fetch");
        row.push_back(ind == SQL_NULL_DATA ? std::string() : WideToUtf8(buf));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  void Check(SQLRETURN ARc, SQLSMALLINT AType, SQLHANDLE AHandle, const char* AWhat) {
    if (!SQL_SUCCEEDED(ARc))
      throw std::runtime_error(std::string("fixture ") + AWhat + " on " + FFile + " failed: " +
                               Diagnostics(AType, AHandle) + "in: " + FSQL.substr(0, 200));
  }

  std::string FFile, FSQL;
  SQLHENV FEnv = nullptr;
  SQLHDBC FDbc = nullptr;
  SQLHSTMT FStmt = nullptr;
  bool FConnected = false;
};

}  // namespace

void ExecSQLiteFile(const std::string& AFile, const std::string& ASQL) {
  TFixtureConnection conn(AFile, false);
  for (const std::string& statement : Statements(ASQL)) conn.Exec(statement);
  conn.Commit();
}

std::vector<std::vector<std::string>> QuerySQLiteFile(const std::string& AFile, const std::string& ASQL) {
  TFixtureConnection conn(AFile, true);
  conn.Exec(ASQL);
  return conn.Rows();
}

std::string TRProFixtureDb::ConnectionString() const {
  return "Provider=ODBC;DRIVER={SQLite3};Database=" + DriverPath(FFile) + ";LoadExt=" + VELMORA_ORACLE_EXT + ";";
}
