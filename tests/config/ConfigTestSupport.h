#pragma once
// A fresh base folder and log folder per test, the variables at their start values, and helpers
// to write the scrambled file and read what the load logged.

#include <gtest/gtest.h>

#include <string>

#include "config/uConnectorConfig.h"
#include "support/TempFolder.h"

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the text as the file holds it (scrambled).
  void WriteConfigText(const std::string& text) const;
  // The file's text, unscrambled.
  std::string ReadConfigText() const;
  // Loads and returns the result; ScheduleChanged lands in Changed.
  bool Load();
  // Everything the default logger wrote so far.
  std::string LogText() const;
  // Root passes every permission check, so a test of what a permission stops calls this first:
  // as root it runs the current test again in a copy of this program as the user nobody, checks
  // that it ran and passed there, and returns true (the caller then returns). Otherwise false.
  bool RanAsUnprivilegedUser() const;

  TTempFolder Folder{"velmora-config-test"};
  std::string Dir;  // the base folder, with a trailing separator
  bool Changed = false;
};

// Expects a file only its owner may read: mode 0600 on posix; on Windows an access list that
// lets in no one but the owner, the system and administrators.
void ExpectOwnerOnly(const std::string& APath);

// Sets TZ for the lifetime of the object (the stamps convert with the current bias).
class TScopedTimeZone {
 public:
  explicit TScopedTimeZone(const char* tz);
  ~TScopedTimeZone();

 private:
  std::string FOld;
  bool FHadOld;
};
