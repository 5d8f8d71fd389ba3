// rpro-sample: writes a sample Retail Pro 9 database for tests, demos and benchmarks.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "SampleGenerator.h"

namespace {

// A printf format filled, in order, with the reference date, the maximum scale, customers per unit
// and the scale for a million customers. With 2000 per unit, the last value is 1000000 / 2000 =
// 500.
const char* const kUsage =
    "Usage: rpro-sample --out FILE [--seed N] [--scale K] [--force]\n"
    "\n"
    "Writes a sample Retail Pro 9 database (SQLite) to FILE. The same seed and scale give the\n"
    "same file. Dates lead up to %s.\n"
    "\n"
    "  --out FILE   the database to write (refused when it exists, unless --force)\n"
    "  --seed N     seed of the generated data (default 1)\n"
    "  --scale K    size factor, 1 to %d (default 1); K gives %lld customers per unit,\n"
    "               so a million customers need --scale %lld\n"
    "  --force      replace FILE when it exists\n"
    "  --help       show this text\n";

// Kept apart from generation errors so that usage mistakes exit with 2 and failed runs exit with
// 1.
struct TUsageError {
  std::string Message;
};

// The whole text must parse. "2k" stops at 'k', so end falls short of the text's end and the value
// is refused. Out-of-range text sets ec and is refused too.
template <class T>
T Number(std::string_view name, std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    throw TUsageError{"--" + std::string(name) + ": '" + std::string(text) + "' is not a valid number"};
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  TSampleOptions options;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string_view arg = argv[i];
      // Both "--name" and "-name" are accepted; an argument without a leading dash is an error.
      if (arg.rfind("--", 0) == 0) arg.remove_prefix(2);
      else if (arg.rfind('-', 0) == 0) arg.remove_prefix(1);
      else throw TUsageError{"unexpected argument '" + std::string(arg) + "'"};
      std::string_view name = arg, value;
      bool inlineValue = false;
      // "--out=FILE" splits at the first '=', so the value may itself contain '='.
      if (auto eq = arg.find('='); eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
      // An inline value wins. Otherwise the next argument is consumed and i advances past it, even
      // when that argument starts with dashes.
      auto takeValue = [&]() -> std::string_view {
        if (inlineValue) return value;
        if (i + 1 >= argc) throw TUsageError{"--" + std::string(name) + " needs a value"};
        return argv[++i];
      };
      // Help prints and exits at once; arguments after it are not parsed.
      if (name == "help" || name == "h") {
        std::printf(kUsage, kSampleReferenceDate, kSampleMaxScale, static_cast<long long>(kSampleCustomersPerScale),
                    static_cast<long long>(1000000 / kSampleCustomersPerScale));
        return 0;
      } else if (name == "out") {
        options.OutFile = std::string(takeValue());
      } else if (name == "seed") {
        options.Seed = Number<uint64_t>(name, takeValue());
      } else if (name == "scale") {
        options.Scale = Number<int>(name, takeValue());
        // Checked after parsing, because text beyond int's range already fails in Number.
        if (options.Scale < 1 || options.Scale > kSampleMaxScale)
          throw TUsageError{"--scale: " + std::to_string(options.Scale) + " is out of range 1.." +
                            std::to_string(kSampleMaxScale)};
      } else if (name == "force") {
        options.Force = true;
      } else {
        // Echoes the argument as given, dashes and any "=value" included.
        throw TUsageError{"unknown switch '" + std::string(argv[i]) + "'"};
      }
    }
    // Checked after the loop so switches may come in any order.
    if (options.OutFile.empty()) throw TUsageError{"--out FILE is required"};
  } catch (const TUsageError& e) {
    std::fprintf(stderr, "rpro-sample: %s\nTry 'rpro-sample --help'.\n", e.Message.c_str());
    return 2;
  }

  TSampleProgress progress;
  const auto started = std::chrono::steady_clock::now();
  // Progress is reported only from scale 20 upward. Smaller runs pass an empty std::function, and
  // the clock starts before generation.
  if (options.Scale >= 20)
    progress = [started](const std::string& table, int64_t done, int64_t planned) {
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // The name "indexes" marks the index phase, printed without row counts.
      if (table == "indexes") std::fprintf(stderr, "rpro-sample: creating indexes (%.1f s)\n", seconds);
      else std::fprintf(stderr, "rpro-sample: %s %lld/%lld (%.1f s)\n", table.c_str(), static_cast<long long>(done),
                        static_cast<long long>(planned), seconds);
    };
  try {
    // The summary goes to stdout, while progress and errors go to stderr.
    TSampleCounts counts = GenerateSampleDatabase(options, progress);
    std::printf("%s (seed %llu, scale %d)\n", options.OutFile.c_str(), static_cast<unsigned long long>(options.Seed),
                options.Scale);
    for (const auto& [table, rows] : counts) std::printf("  %-16s %12lld\n", table.c_str(), static_cast<long long>(rows));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rpro-sample: %s\n", e.what());
    return 1;
  }
}
