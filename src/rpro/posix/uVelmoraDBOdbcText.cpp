/*
 * Thin wrappers that let callers hand std::string to the narrow ODBC calls and get std::string
 * back: a prompt-free driver connect, a direct execute, a column description, one diagnostic
 * record and one text info value. Each passes the driver's outcome straight back and leaves error
 * handling to the caller.
 */
#include "rpro/uVelmoraDBOdbcText.h"

namespace velmora_db {

SQLRETURN OdbcDriverConnect(SQLHDBC ADbc, const std::string& AConnection) {
  SQLSMALLINT outLen = 0;
  // The const_casts are needed because the ODBC signatures take non-const SQLCHAR pointers, and
  // passing the exact length means the text need not end at a terminator.
  return SQLDriverConnect(ADbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(AConnection.c_str())),
                          static_cast<SQLSMALLINT>(AConnection.size()), nullptr, 0, &outLen, SQL_DRIVER_NOPROMPT);
}

SQLRETURN OdbcExecDirect(SQLHSTMT AStmt, const std::string& ASQL) {
  return SQLExecDirect(AStmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(ASQL.c_str())),
                       static_cast<SQLINTEGER>(ASQL.size()));
}

SQLRETURN OdbcDescribeCol(SQLHSTMT AStmt, SQLUSMALLINT ACol, std::string& AName, SQLSMALLINT& AType) {
  SQLCHAR name[256];
  SQLSMALLINT nameLen = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  const SQLRETURN rc = SQLDescribeCol(AStmt, ACol, name, sizeof name, &nameLen, &AType, &size, &digits, &nullable);
  // AName changes only on success; a name longer than the 255-byte buffer comes back shortened.
  if (SQL_SUCCEEDED(rc)) AName = reinterpret_cast<char*>(name);
  return rc;
}

bool OdbcDiagRec(SQLSMALLINT AType, SQLHANDLE AHandle, SQLSMALLINT ARec, std::string& AState, std::string& AText) {
  SQLCHAR state[6];
  SQLCHAR text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // Only SQL_SUCCESS counts here, so a record reported with SQL_SUCCESS_WITH_INFO, such as a
  // shortened message, gives false.
  if (SQLGetDiagRec(AType, AHandle, ARec, state, &native, text, sizeof text, &len) != SQL_SUCCESS) return false;
  AState = reinterpret_cast<char*>(state);
  AText = reinterpret_cast<char*>(text);
  return true;
}

std::string OdbcInfoText(SQLHDBC ADbc, SQLUSMALLINT AInfo) {
  SQLCHAR text[256] = {};
  SQLSMALLINT len = 0;
  return SQL_SUCCEEDED(SQLGetInfo(ADbc, AInfo, text, sizeof text, &len)) ? reinterpret_cast<char*>(text)
                                                                          : std::string();
}

}  // namespace velmora_db
