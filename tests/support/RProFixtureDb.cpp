/*
 * Builds fixture SQLite files from the schema file named at build time, followed by the test's
 * inserts, run as one batch.
 */
#include "support/RProFixtureDb.h"

#include "platform/FileUtils.h"

std::string RProSchemaText() { return ReadFileBytes(VELMORA_RPRO_SCHEMA); }

void BuildRProDatabase(const std::string& AFile, const std::string& AInserts) {
  ExecSQLiteFile(AFile, RProSchemaText() + AInserts);
}

TRProFixtureDb::TRProFixtureDb(const std::string& AInserts) : FFile(FDir.File("rpro.db")) {
  BuildRProDatabase(FFile, AInserts);
}
