#pragma once
// What a test that ran itself again as nobody (RunAsNobody) expects of that run.

#include <gtest/gtest.h>

#include "support/Unprivileged.h"

inline void ExpectPassedAsNobody(const TUnprivilegedRun& ARun) {
  if (ARun.Result == TUnprivilegedRun::CannotCopy) {
    ADD_FAILURE() << ARun.Output;
    return;
  }
  if (ARun.Result != TUnprivilegedRun::Ran) {
    // A root that may not change its user (some containers) or a /tmp mounted noexec: say so loudly
    // rather than fail the whole run; a run as any other user takes the direct path.
    GTEST_SKIP() << "cannot run this test as the user nobody (" << ARun.User << ", "
                 << (ARun.Result == TUnprivilegedRun::CannotSwitch ? "switching user refused" : "exec refused") << ")";
  }
  EXPECT_EQ(ARun.ExitCode, 0) << "as " << ARun.User << ":\n" << ARun.Output;
  EXPECT_NE(ARun.Output.find("[  PASSED  ] 1 test."), std::string::npos) << "as " << ARun.User << ":\n" << ARun.Output;
  EXPECT_EQ(ARun.Output.find("SKIPPED"), std::string::npos) << ARun.Output;
}
