// Reads the customer extraction statement of a Retail Pro database to the end, reading every
// field of every row as text, and reports rows per second. Peak memory comes from the caller
// (/usr/bin/time -v); see rpro_customers.sh.
//
//   rpro_bench FILE          read and report
//   rpro_bench --sql         print the statement written the SQLite way, for the sqlite3 tool
//   rpro_bench --sqlite-form read statements one per line, print each as the embedded backend
//                            sends it to SQLite (for the sqlite3 tool with the Oracle extension)

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "rpro/uVelmoraDBBackend.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rpro_bench FILE | --sql | --sqlite-form\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--sqlite-form") == 0) {
    for (std::string line; std::getline(std::cin, line);)
      if (!line.empty()) std::printf("%s;\n", velmora_db::RewriteOracleForSQLite(line).c_str());
    return 0;
  }
  if (std::strcmp(argv[1], "--sql") == 0) {
    std::string sql = VelmoraCustomersSQL(0, 0);
    const std::string oracle = "to_char(c.cust_sid)";
    sql.replace(sql.find(oracle), oracle.size(), "cast(c.cust_sid as text)");
    std::printf("%s;\n", sql.c_str());
    return 0;
  }
  try {
    TVelmoraConnection conn;
    conn.SetConnectionString(std::string("Provider=SQLite;Data Source=") + argv[1]);
    conn.Open();
    const auto start = std::chrono::steady_clock::now();
    auto ds = OpenQueryOnVelmoraCustomers(&conn, 0, 0);
    long long rows = 0;
    size_t bytes = 0;
    for (; !ds->Eof(); ds->Next()) {
      for (int i = 0; i < ds->FieldCount(); ++i) bytes += ds->Fields(i).AsString().size();
      ++rows;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("rows=%lld bytes=%zu seconds=%.3f rows_per_second=%.0f\n", rows, bytes, secs, rows / secs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rpro_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
