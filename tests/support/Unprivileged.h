#pragma once
// Root passes every permission check, so a test of what a permission stops runs itself again as
// the user nobody: a copy of the test program (the build tree may sit below a folder only root can
// enter) started with one gtest filter under that user.

#include <string>
#include <vector>

struct TUnprivilegedRun {
  enum { Ran, CannotSwitch, CannotExec, CannotCopy } Result = CannotCopy;
  int ExitCode = -1;
  std::string Output;  // standard output and error together
  std::string User;    // "uid N, gid M", for messages
};

// Runs AProgram (a path to copy, "/proc/self/exe" for this one) with "--gtest_filter=AFilter"
// as nobody, with only a minimal environment plus AEnv ("NAME=value" entries).
TUnprivilegedRun RunAsNobody(const std::string& AProgram, const std::string& AFilter,
                             const std::vector<std::string>& AEnv = {});
