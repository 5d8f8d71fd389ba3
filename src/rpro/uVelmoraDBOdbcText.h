#pragma once
// Inside the ODBC backend: the ODBC calls that carry text. UTF-8 on both sides of them; what the
// driver manager is handed differs: unixODBC gets the narrow calls (its drivers take UTF-8),
// Windows' driver manager the wide calls, since its narrow ones go through the ANSI code page.

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace velmora_db {

SQLRETURN OdbcDriverConnect(SQLHDBC ADbc, const std::string& AConnection);
SQLRETURN OdbcExecDirect(SQLHSTMT AStmt, const std::string& ASQL);
// The name and SQL type of result column ACol (from 1).
SQLRETURN OdbcDescribeCol(SQLHSTMT AStmt, SQLUSMALLINT ACol, std::string& AName, SQLSMALLINT& AType);
// Diagnostic record ARec (from 1) of a handle; false when there is no such record.
bool OdbcDiagRec(SQLSMALLINT AType, SQLHANDLE AHandle, SQLSMALLINT ARec, std::string& AState, std::string& AText);
// A text answer of SQLGetInfo; empty when the driver gives none.
std::string OdbcInfoText(SQLHDBC ADbc, SQLUSMALLINT AInfo);

}  // namespace velmora_db
