#pragma once
// Running the built service program from a test: arguments in, exit status and both outputs back.

#include <string>
#include <vector>

struct TRunResult {
  int Status = -1;
  std::string Out, Err;
};

// Runs the service program with AArgs and waits for it; its outputs pass through files in AScratch
// (a folder with a trailing separator), and so does AStdin (none: /dev/null).
TRunResult RunServiceProgram(const std::vector<std::string>& AArgs, const std::string& AScratch,
                             const std::string* AStdin = nullptr);

// Writes a sample Retail Pro database of AScale to AFile with rpro-sample; false when that failed.
bool MakeSampleDatabase(const std::string& AFile, const std::string& AScale = "1");

// Every log file of the service under ABase (with a trailing separator), joined.
std::string ServiceLogText(const std::string& ABase);
