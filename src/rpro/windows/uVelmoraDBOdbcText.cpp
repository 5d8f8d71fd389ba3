/*
 * Wraps the wide-character ODBC calls so the rest of the database code deals only in UTF-8: each
 * wrapper widens its UTF-8 argument to UTF-16 before the driver call and turns the driver's
 * null-ended output buffers back into UTF-8 after it.
 */
#include "rpro/uVelmoraDBOdbcText.h"

#include "platform/windows/WinText.h"

namespace velmora_db {
namespace {

// Units and Text cast between wchar_t and SQLWCHAR buffers, which only holds while both are 16-bit
// units; the build stops here otherwise.
static_assert(sizeof(SQLWCHAR) == sizeof(wchar_t), "ODBC wide characters are UTF-16 units");

SQLWCHAR* Units(std::wstring& AText) { return reinterpret_cast<SQLWCHAR*>(AText.data()); }

// A null-ended buffer of the driver's as UTF-8.
std::string Text(const SQLWCHAR* AUnits) { return WideToUtf8(reinterpret_cast<const wchar_t*>(AUnits)); }

}  // namespace

// Connects without ever showing a dialog; the length is counted in UTF-16 units, and since no
// output buffer is given, outLen exists only to satisfy the call.
SQLRETURN OdbcDriverConnect(SQLHDBC ADbc, const std::string& AConnection) {
  std::wstring text = Utf8ToWide(AConnection);
  SQLSMALLINT outLen = 0;
  return SQLDriverConnectW(ADbc, nullptr, Units(text), static_cast<SQLSMALLINT>(text.size()), nullptr, 0, &outLen,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN OdbcExecDirect(SQLHSTMT AStmt, const std::string& ASQL) {
  std::wstring text = Utf8ToWide(ASQL);
  return SQLExecDirectW(AStmt, Units(text), static_cast<SQLINTEGER>(text.size()));
}

// AName is written only when the call succeeds; the name buffer holds 255 characters plus the
// terminator, so a longer column name arrives cut short.
SQLRETURN OdbcDescribeCol(SQLHSTMT AStmt, SQLUSMALLINT ACol, std::string& AName, SQLSMALLINT& AType) {
  SQLWCHAR name[256];
  SQLSMALLINT nameLen = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // The buffer is counted in characters here.
  const SQLRETURN rc = SQLDescribeColW(AStmt, ACol, name, 256, &nameLen, &AType, &size, &digits, &nullable);
  if (SQL_SUCCEEDED(rc)) AName = Text(name);
  return rc;
}

// Anything but SQL_SUCCESS gives false, so SQL_NO_DATA past the last record ends a caller's loop
// over ARec; the state buffer fits the five-character SQLSTATE and its null.
bool OdbcDiagRec(SQLSMALLINT AType, SQLHANDLE AHandle, SQLSMALLINT ARec, std::string& AState, std::string& AText) {
  SQLWCHAR state[6];
  SQLWCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (SQLGetDiagRecW(AType, AHandle, ARec, state, &native, text, 1024, &len) != SQL_SUCCESS) return false;
  AState = Text(state);
  AText = Text(text);
  return true;
}

// The buffer starts zeroed and the size handed over leaves out its last unit, so the text always
// ends in a null; a failed call gives the empty text.
std::string OdbcInfoText(SQLHDBC ADbc, SQLUSMALLINT AInfo) {
  SQLWCHAR text[256] = {};
  SQLSMALLINT len = 0;
  // Counted in bytes, as every SQLGetInfo buffer.
  return SQL_SUCCEEDED(SQLGetInfoW(ADbc, AInfo, text, sizeof text - sizeof(SQLWCHAR), &len)) ? Text(text)
                                                                                            : std::string();
}

}  // namespace velmora_db
