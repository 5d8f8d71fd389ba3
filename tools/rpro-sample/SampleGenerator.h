#pragma once
// Builds a sample Retail Pro 9 database (SQLite, embedded conventions) from a seed and a scale.
// The same seed and scale give a byte-identical file with the same SQLite library.

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Any failure of a run; the message names the file concerned.
class ESampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TSampleOptions {
  std::string OutFile;
  uint64_t Seed = 1;
  int Scale = 1;       // rows of the growing tables are proportional to it
  bool Force = false;  // replace an existing OutFile
};

// Rows written per table, in creation order.
using TSampleCounts = std::vector<std::pair<std::string, int64_t>>;

// Called now and then while a big table is written: table, rows done, rows planned.
using TSampleProgress = std::function<void(const std::string&, int64_t, int64_t)>;

// Customers at scale 1; a million customers need a scale of 1000000 / this.
constexpr int64_t kSampleCustomersPerScale = 2000;
constexpr int kSampleMaxScale = 100000;

// The fixed moment the generated dates lead up to (two years of history before it).
constexpr const char* kSampleReferenceDate = "2025-06-30 18:00:00";

// The embedded schema text (the same as schema.sql).
const char* SampleSchemaSql();

// Writes the database to a temporary file beside OutFile and renames it into place at the end;
// on any error the temporary file is removed and OutFile is untouched. Throws ESampleError.
TSampleCounts GenerateSampleDatabase(const TSampleOptions& options, const TSampleProgress& progress = {});
