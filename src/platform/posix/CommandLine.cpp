/*
 * POSIX versions of the program's own path, its command line and environment access, built on
 * /proc and the C library's getenv, setenv and unsetenv.
 */
#include "platform/CommandLine.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/FileUtils.h"

std::string ExecutablePath() {
  char buf[PATH_MAX];
  // readlink does not add a terminator, so one byte of the buffer is kept free for it; on failure
  // the result is the empty text.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // A null argv entry becomes the empty text, so the list still holds argc entries.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  SetCommandLine(args);
}

std::string GetEnvVar(const std::string& AName) {
  const char* v = std::getenv(AName.c_str());
  return v ? v : "";
}

bool EnvVarExists(const std::string& AName) { return std::getenv(AName.c_str()) != nullptr; }

void SetEnvVar(const std::string& AName, const std::string& AValue) { setenv(AName.c_str(), AValue.c_str(), 1); }

void UnsetEnvVar(const std::string& AName) { unsetenv(AName.c_str()); }
