#pragma once
// Running the built service program from a test: arguments in, exit status and both outputs back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/TempFolder.h"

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

// A suite whose tests start the service program on the default-scale sample database, made once
// for the suite (each test only reads it or copies it). The programs skip the pause after a
// machine start and wait 50 ms, not 5 s, before they send a failed batch again.
class SampleDatabaseSuite : public ::testing::Test {
 protected:
  static inline std::unique_ptr<TTempFolder> SampleDir;
  static inline std::string SampleDb;  // empty when rpro-sample failed

  static void SetUpTestSuite() {
    setenv("VELMORA_TEST_STARTUP_SETTLE_MS", "0", 1);
    setenv("VELMORA_TEST_RETRY_WAIT_MS", "50", 1);
    SampleDir = std::make_unique<TTempFolder>("velmora-e2e-sample");
    SampleDb = SampleDir->File("rpro9.db");
    if (!MakeSampleDatabase(SampleDb)) SampleDb.clear();
  }
  static void TearDownTestSuite() { SampleDir.reset(); }
  void SetUp() override { ASSERT_FALSE(SampleDb.empty()) << "rpro-sample failed"; }
};
