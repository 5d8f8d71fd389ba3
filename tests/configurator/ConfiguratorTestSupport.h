#pragma once
// A fresh base folder per test with the configurator's state at its start values, message boxes
// answered automatically (their texts recorded), a small Retail Pro database built from the
// sample schema, and the local Velmora stand-in on a free port.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "configurator/fVelmora9Config.h"
#include "platform/StringList.h"
#include "support/ChildProcess.h"
#include "support/RProFixtureDb.h"

class ConfiguratorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The configuration file as it would hold these name=value lines (scrambled).
  void WriteConfig(const std::vector<std::string>& ALines) const;
  // The file's lines, unscrambled.
  TStringList ReadConfig() const;
  // Opens the window and lets its start-up lookups run.
  TfrmVelmoraConfig& Open();
  // Lets events run until the window's lookup or connection test has ended (at most 20 s).
  void WaitIdle();
  // Everything the default logger wrote so far.
  std::string LogText() const;
  // The texts of the message boxes since the last call.
  std::vector<std::string> TakeMessages() const;

  std::string Dir;  // the base folder, with a trailing separator
  std::unique_ptr<TfrmVelmoraConfig> Form;
};

// Stores 1/1 and 1/2 (active), 1/3 (inactive); vendors ACME, AJAX, BOLT, BRIX (active), ARCH
// (archived), AOLD (inactive); no vendor starting with C.
extern const char* const SmallRProInserts;

// A loopback port on which nothing listens.
int UnusedPort();
