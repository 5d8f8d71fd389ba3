// The Windows build has no SQLite library: the database is read through ODBC there (a SQLite
// copy too, through the SQLite ODBC driver with the Oracle extension loaded).

#include "rpro/uVelmoraDBBackend.h"

namespace velmora_db {

std::unique_ptr<IBackend> OpenSQLiteBackend(const std::string& AFileName) {
  throw EDatabaseError("The embedded SQLite database (provider SQLite, file \"" + AFileName +
                       "\") is not available in the Windows build; reach it through ODBC (provider ODBC)");
}

}  // namespace velmora_db
