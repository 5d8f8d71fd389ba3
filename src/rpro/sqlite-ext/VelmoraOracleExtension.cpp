// A SQLite loadable extension with the Oracle pieces, so a SQLite copy of the point-of-sale
// database answers the extraction statements through any SQLite client, the SQLite ODBC driver
// among them ("LoadExt=<path of this library>").

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <cstring>
#include <string>

#include "rpro/uSQLiteOraclePieces.h"

namespace {

int Init(sqlite3* ADb, char** AError, const sqlite3_api_routines* AApi) {
  SQLITE_EXTENSION_INIT2(AApi);
  std::string error;
  const int rc = velmora_db::AddOraclePieces(ADb, error);
  if (rc != SQLITE_OK && AError != nullptr) *AError = sqlite3_mprintf("%s", error.c_str());
  return rc;
}

}  // namespace

// SQLite derives the entry point from the file name (libvelmora_oracle.so: sqlite3_velmoraoracle_init);
// the generic name serves a copy under another name.
extern "C" __attribute__((visibility("default"))) int sqlite3_velmoraoracle_init(sqlite3* ADb, char** AError,
                                                                                  const sqlite3_api_routines* AApi) {
  return Init(ADb, AError, AApi);
}

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* ADb, char** AError,
                                                                             const sqlite3_api_routines* AApi) {
  return Init(ADb, AError, AApi);
}
