// A full disk under the log file (posix: /dev/full stands in for it).
#include <gtest/gtest.h>

#include <unistd.h>

#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "support/TempFolder.h"

namespace {
constexpr size_t kBannerLines = 9;
}  // namespace

// A symlink named as the log file the logger opens points at /dev/full, so every write fails for
// lack of space. All 9 banner lines and 20 messages are counted as dropped, and the queue still
// empties.
TEST(LoggerWriteFailure, AFullDiskLosesLinesThatAreCounted) {
  // The test is skipped where /dev/full is missing or not writable.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TTempFolder dir;
  auto clock = std::make_shared<TManualClock>();
  ASSERT_EQ(symlink("/dev/full", (dir.Path() + "Mod_20250101.log").c_str()), 0);
  const std::string saved = LogFolder;
  LogFolder = dir.Path();
  TKvLogger l("Mod", false);
  l.SetClock(clock);
  l.StartLogging();
  LogFolder = saved;
  for (int i = 0; i < 20; ++i) l.log(1, "x", ltInfo, "");
  l.WaitUntilDrained();
  EXPECT_EQ(l.DroppedLines(), static_cast<int64_t>(kBannerLines) + 20);
  EXPECT_NE(l.LastError().find("No space left on device"), std::string::npos) << l.LastError();
  EXPECT_EQ(l.QueueSize(), 0);
}
