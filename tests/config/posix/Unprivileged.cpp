/*
 * When the suite runs as root, this reruns the current test in a child of the same binary as an
 * unprivileged user, passes TZ along, and expects that run to pass.
 */
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "ConfigTestSupport.h"
#include "support/ExpectAsNobody.h"

// It returns true after the rerun so that the caller skips its own body, and returns false for a
// non-root process, which runs the body itself.
bool ConfigTest::RanAsUnprivilegedUser() const {
  if (geteuid() != 0) return false;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> env;
  if (const char* tz = getenv("TZ")) env.push_back(std::string("TZ=") + tz);
  const TUnprivilegedRun run =
      RunAsNobody("/proc/self/exe", std::string(info->test_suite_name()) + "." + info->name(), env);
  ExpectPassedAsNobody(run);
  return true;
}
