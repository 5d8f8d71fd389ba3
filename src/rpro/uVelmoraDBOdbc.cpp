// The ODBC backend (unixODBC here, the driver manager of Windows there): Oracle through its
// ODBC driver, or any ODBC connection string.

#include <utility>

#include "platform/StringList.h"
#include "platform/Utf8.h"
#include "rpro/uVelmoraDBBackend.h"
#include "rpro/uVelmoraDBOdbcText.h"

namespace velmora_db {
namespace {

// The one place where ODBC diagnostics become the system's exception.
[[noreturn]] void RaiseOdbc(SQLSMALLINT AType, SQLHANDLE AHandle, const std::string& AContext) {
  // The message is the context plus every diagnostic record, for example "Cannot connect through
  // ODBC driver "X": [08001] first; [IM006] second". A null handle gives the context alone.
  std::string msg = AContext;
  if (AHandle != SQL_NULL_HANDLE) {
    std::string state, text;
    for (SQLSMALLINT i = 1; OdbcDiagRec(AType, AHandle, i, state, text); ++i)
      // The server's words: they reach log lines, so control characters are quoted.
      msg += std::string(i == 1 ? ": " : "; ") + "[" + state + "] " + QuoteControlChars(text);
  }
  throw EDatabaseError(msg);
}

// SQL_SUCCESS_WITH_INFO counts as success, so warnings never raise.
void Check(SQLRETURN rc, SQLSMALLINT AType, SQLHANDLE AHandle, const std::string& AContext) {
  if (!SQL_SUCCEEDED(rc)) RaiseOdbc(AType, AHandle, AContext);
}

// A move-only ODBC handle of one type; a connection handle is disconnected before it is freed.
template <SQLSMALLINT Type>
class TOdbcHandle {
 public:
  TOdbcHandle() = default;
  // On failure the new handle does not exist, so diagnostics come from the parent. An environment
  // has a null parent and gives none; a connection reads them from its environment, and a
  // statement from its connection.
  TOdbcHandle(SQLHANDLE AParent, const std::string& AContext) {
    SQLRETURN rc = SQLAllocHandle(Type, AParent, &FHandle);
    if (!SQL_SUCCEEDED(rc)) {
      FHandle = nullptr;
      RaiseOdbc(Type == SQL_HANDLE_ENV ? SQL_HANDLE_ENV : Type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC,
                AParent, AContext);
    }
  }
  TOdbcHandle(TOdbcHandle&& o) noexcept
      : FHandle(std::exchange(o.FHandle, SQLHANDLE{})), FConnected(std::exchange(o.FConnected, false)) {}
  // Swapping hands the old handle to o, which frees it when destroyed. Assigning a fresh handle to
  // a default one, as the backend constructor does, leaves o holding null and frees nothing.
  TOdbcHandle& operator=(TOdbcHandle&& o) noexcept {
    std::swap(FHandle, o.FHandle);
    std::swap(FConnected, o.FConnected);
    return *this;
  }
  TOdbcHandle(const TOdbcHandle&) = delete;
  TOdbcHandle& operator=(const TOdbcHandle&) = delete;
  ~TOdbcHandle() {
    if (FHandle == nullptr) return;
    // Only a handle marked by SetConnected is disconnected; a connection whose connect failed is
    // just freed.
    if (Type == SQL_HANDLE_DBC && FConnected) SQLDisconnect(FHandle);
    SQLFreeHandle(Type, FHandle);
  }
  SQLHANDLE get() const { return FHandle; }
  void SetConnected() { FConnected = true; }

 private:
  SQLHANDLE FHandle = nullptr;
  bool FConnected = false;
};

using TEnvHandle = TOdbcHandle<SQL_HANDLE_ENV>;
using TDbcHandle = TOdbcHandle<SQL_HANDLE_DBC>;
using TStmtHandle = TOdbcHandle<SQL_HANDLE_STMT>;

// How one result column is fetched: the C type given to SQLGetData and the kind stored in the row
// value.
struct TOdbcColumn {
  std::string Name;
  SQLSMALLINT CType;
  TFieldKind Kind;
};

class TOdbcCursor : public ICursor {
 public:
  // Describes each result column once, numbered from 1 as ODBC does; a statement without a result
  // set has zero columns.
  TOdbcCursor(TStmtHandle AStmt, std::string ADescription)
      : FStmt(std::move(AStmt)), FDescription(std::move(ADescription)) {
    SQLSMALLINT n = 0;
    Check(SQLNumResultCols(FStmt.get(), &n), SQL_HANDLE_STMT, FStmt.get(), FDescription);
    for (SQLSMALLINT i = 1; i <= n; ++i) {
      std::string name;
      SQLSMALLINT type = 0;
      Check(OdbcDescribeCol(FStmt.get(), static_cast<SQLUSMALLINT>(i), name, type), SQL_HANDLE_STMT, FStmt.get(),
            FDescription);
      FColumns.push_back(ColumnFor(std::move(name), type));
    }
  }
  int ColumnCount() const override { return static_cast<int>(FColumns.size()); }
  const std::string& ColumnName(int i) const override { return FColumns.at(static_cast<size_t>(i)).Name; }

  bool Fetch(std::vector<TFieldValue>& ARow) override {
    // FDone stops SQLFetch from being called again after SQL_NO_DATA, so repeated calls at the end
    // keep returning false.
    if (FDone) return false;
    SQLRETURN rc = SQLFetch(FStmt.get());
    if (rc == SQL_NO_DATA) {
      FDone = true;
      return false;
    }
    Check(rc, SQL_HANDLE_STMT, FStmt.get(), FDescription);
    // ARow must hold at least ColumnCount() values; ODBC column i+1 is read into ARow[i], in
    // column order.
    for (size_t i = 0; i < FColumns.size(); ++i) Read(static_cast<SQLUSMALLINT>(i + 1), FColumns[i], ARow[i]);
    return true;
  }

 private:
  static TOdbcColumn ColumnFor(std::string AName, SQLSMALLINT AType) {
    switch (AType) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      // Every integer type, BIT included, is fetched as a signed 64-bit integer.
      case SQL_BIT: return {std::move(AName), SQL_C_SBIGINT, TFieldKind::Integer};
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE: return {std::move(AName), SQL_C_DOUBLE, TFieldKind::Float};
      // Exact decimals (Oracle NUMBER) travel as text so money keeps every digit.
      case SQL_DECIMAL:
      case SQL_NUMERIC: return {std::move(AName), SQL_C_CHAR, TFieldKind::Number};
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATE:
      // The ODBC 3 and older date and timestamp codes all map to one timestamp fetch.
      case SQL_TIMESTAMP: return {std::move(AName), SQL_C_TYPE_TIMESTAMP, TFieldKind::DateTime};
      // Text comes as UTF-16, so the client's character set cannot turn it into bytes of some code page.
      default: return {std::move(AName), SQL_C_WCHAR, TFieldKind::Text};
    }
  }

  void Read(SQLUSMALLINT ACol, const TOdbcColumn& c, TFieldValue& v) {
    // ind receives a length or SQL_NULL_DATA from each SQLGetData; its last value decides at the
    // end whether the value is Null.
    SQLLEN ind = 0;
    SQLHANDLE h = FStmt.get();
    const std::string context = FDescription + ", column \"" + c.Name + "\"";
    switch (c.CType) {
      case SQL_C_SBIGINT: {
        SQLBIGINT x = 0;
        Check(SQLGetData(h, ACol, SQL_C_SBIGINT, &x, sizeof x, &ind), SQL_HANDLE_STMT, h, context);
        v.Int = x;
        break;
      }
      case SQL_C_DOUBLE: {
        SQLDOUBLE x = 0;
        Check(SQLGetData(h, ACol, SQL_C_DOUBLE, &x, sizeof x, &ind), SQL_HANDLE_STMT, h, context);
        v.Float = x;
        break;
      }
      case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts{};
        Check(SQLGetData(h, ACol, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &ind), SQL_HANDLE_STMT, h, context);
        // A NULL timestamp leaves Float untouched; only Kind marks it. Otherwise the date is
        // encoded, and the time is added to it below.
        if (ind != SQL_NULL_DATA &&
            !TryEncodeDate(ts.year, ts.month, ts.day, v.Float))
          throw EDatabaseError(context + ": date out of range");
        if (ind != SQL_NULL_DATA) {
          TDateTime t = 0;
          // fraction counts nanoseconds, so dividing by 1000000 gives milliseconds: 123456789
          // becomes 123.
          if (!TryEncodeTime(ts.hour, ts.minute, ts.second, static_cast<int>(ts.fraction / 1000000), t))
            throw EDatabaseError(context + ": time out of range");
          v.Float += t;
        }
        break;
      }
      case SQL_C_WCHAR: {
        v.Text.clear();
        std::u16string units;
        SQLWCHAR buf[2048];
        static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 units");
        for (;;) {
          // Long text arrives in pieces: SQL_SUCCESS_WITH_INFO means more follows, and either
          // SQL_SUCCESS or SQL_NO_DATA ends the loop.
          SQLRETURN rc = SQLGetData(h, ACol, SQL_C_WCHAR, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          Check(rc, SQL_HANDLE_STMT, h, context);
          if (ind == SQL_NULL_DATA) break;
          const size_t room = sizeof buf - sizeof(SQLWCHAR);  // the driver ends every piece with a null unit
          // ind is the byte count still left, or SQL_NO_TOTAL, and each piece takes the smaller of
          // that and room. A 5000-unit text is 10000 bytes and arrives as 2047, 2047 and 906
          // units.
          const size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
          units.append(reinterpret_cast<const char16_t*>(buf), got / sizeof(SQLWCHAR));
          if (rc == SQL_SUCCESS) break;
        }
        // Conversion waits until every piece is in, so a surrogate pair split across pieces is
        // joined first.
        if (ind != SQL_NULL_DATA) v.Text = Utf16ToUtf8(units);
        break;
      }
      default: {
        v.Text.clear();
        char buf[4096];
        for (;;) {
          SQLRETURN rc = SQLGetData(h, ACol, SQL_C_CHAR, buf, sizeof buf, &ind);
          if (rc == SQL_NO_DATA) break;
          Check(rc, SQL_HANDLE_STMT, h, context);
          if (ind == SQL_NULL_DATA) break;
          // A truncated piece holds sizeof buf - 1 bytes before the driver's terminating null; a
          // final piece holds exactly ind bytes.
          size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1
                                                                                        : static_cast<size_t>(ind);
          v.Text.append(buf, got);
          if (rc == SQL_SUCCESS) break;
        }
        // Some drivers write decimals as ".5": give them their leading zero.
        if (c.Kind == TFieldKind::Number && ind != SQL_NULL_DATA) {
          // ".5" becomes "0.5", and "-.5" becomes "-0.5".
          if (!v.Text.empty() && v.Text[0] == '.') v.Text.insert(0, "0");
          if (v.Text.size() > 1 && v.Text[0] == '-' && v.Text[1] == '.') v.Text.insert(1, "0");
        }
      }
    }
    // Kind is set last, from the final indicator, so a value is Null exactly when the driver
    // reported SQL_NULL_DATA.
    v.Kind = ind == SQL_NULL_DATA ? TFieldKind::Null : c.Kind;
  }

  TStmtHandle FStmt;
  std::string FDescription;
  std::vector<TOdbcColumn> FColumns;
  bool FDone = false;
};

class TOdbcBackend : public IBackend {
 public:
  TOdbcBackend(const std::string& AOdbcString, std::string ADescription, const TOdbcOptions& AOptions)
      : FDescription(std::move(ADescription)), FQueryTimeoutSec(AOptions.QueryTimeoutSec) {
    const std::string context = "Cannot connect through " + FDescription;
    FEnv = TEnvHandle(SQL_NULL_HANDLE, context);
    // ODBC needs the version set on the environment before a connection handle can be allocated
    // from it.
    Check(SQLSetEnvAttr(FEnv.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, FEnv.get(), context);
    FDbc = TDbcHandle(FEnv.get(), context);
    // A server that does not answer ends the connect instead of hanging it.
    if (AOptions.LoginTimeoutSec > 0)
      SQLSetConnectAttr(FDbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(AOptions.LoginTimeoutSec)), 0);
    // A failure to set the login timeout is ignored. After a successful connect the handle is
    // marked, so destroying it disconnects, even when a later step in this constructor throws.
    Check(OdbcDriverConnect(FDbc.get(), AOdbcString), SQL_HANDLE_DBC, FDbc.get(), context);
    FDbc.SetConnected();
    // Nothing here writes; asking the driver to refuse writes as well costs nothing.
    SQLSetConnectAttr(FDbc.get(), SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    // Uppercasing lets one search serve every spelling of the DBMS name; the name decides both the
    // SQLite rewriting and the Oracle-only session statements.
    const std::string dbmsName = UpperCase(OdbcInfoText(FDbc.get(), SQL_DBMS_NAME));
    // A SQLite copy of the database (with the Oracle functions loaded as an extension) gets the
    // same rewriting as the embedded backend.
    FSQLite = dbmsName.find("SQLITE") != std::string::npos;
    // With SessionStatementsOnlyForOracle false the statements always run; with it true they run
    // only when the name contains "ORACLE".
    const bool setUp = !AOptions.SessionStatementsOnlyForOracle || dbmsName.find("ORACLE") != std::string::npos;
    for (const std::string& statement : setUp ? AOptions.SessionStatements : std::vector<std::string>{}) {
      // Each statement gets its own handle, freed at the end of its pass; a failing one ends the
      // connect with a message that names it.
      TStmtHandle stmt(FDbc.get(), context);
      Check(OdbcExecDirect(stmt.get(), statement), SQL_HANDLE_STMT, stmt.get(), "Cannot set up the session through " + FDescription + " with \"" + statement + "\"");
    }
  }

  std::unique_ptr<ICursor> Execute(const std::string& ASQL) override {
    // Every call gets a new statement handle, which the cursor then owns, so cursors of one
    // connection never share a handle.
    TStmtHandle stmt(FDbc.get(), FDescription);
    // A driver without statement timeouts simply runs without one.
    if (FQueryTimeoutSec > 0)
      SQLSetStmtAttr(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(FQueryTimeoutSec)), 0);
    const std::string sql = FSQLite ? RewriteOracleForSQLite(ASQL) : ASQL;
    SQLRETURN rc = OdbcExecDirect(stmt.get(), sql);
    // SQL_NO_DATA, which ODBC returns when a statement affects no rows, is not treated as an
    // error; a cursor is still built.
    if (rc != SQL_NO_DATA) Check(rc, SQL_HANDLE_STMT, stmt.get(), FDescription);
    return std::make_unique<TOdbcCursor>(std::move(stmt), FDescription);
  }

 private:
  std::string FDescription;
  int FQueryTimeoutSec = 0;
  bool FSQLite = false;
  TEnvHandle FEnv;
  TDbcHandle FDbc;  // after FEnv: freed first
};

}  // namespace

std::unique_ptr<IBackend> OpenOdbcBackend(const std::string& AOdbcString, const std::string& ADescription,
                                          const TOdbcOptions& AOptions) {
  // The backend connects in its constructor, so any failure raises EDatabaseError here and nothing
  // is returned.
  return std::make_unique<TOdbcBackend>(AOdbcString, ADescription, AOptions);
}

}  // namespace velmora_db
