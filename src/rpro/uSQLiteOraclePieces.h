#pragma once
// The Oracle pieces for a SQLite database (see the .cpp).

#include <string>

struct sqlite3;

namespace velmora_db {

// Flags of velmora_keep(x, key, flags), the aggregate a KEEP clause is rewritten to.
enum : int { kfMin = 1, kfLast = 2, kfDesc = 4, kfNullsFirst = 8 };

// Adds the functions, the KEEP aggregate and the "sys" dictionary schema to an open database.
// SQLITE_OK, or SQLite's code with AError saying what failed.
int AddOraclePieces(sqlite3* ADb, std::string& AError);

}  // namespace velmora_db
