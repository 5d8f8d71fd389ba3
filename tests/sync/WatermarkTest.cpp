#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SyncTestSupport.h"
#include "sync/uVelmoraWatermark.h"

namespace {

// A script of events: "r5" reads a row of second 5, "d" delivers the open batch, "f" fails it,
// "x" exhausts the rows, "c" closes the last read second.
TDateTime Play(TVelmoraWatermarkTracker& t, const std::string& script) {
  size_t i = 0;
  while (i < script.size()) {
    const char op = script[i++];
    if (op == ' ') continue;
    if (op == 'r') {
      size_t end = i;
      while (end < script.size() && isdigit(static_cast<unsigned char>(script[end]))) ++end;
      t.RowRead(StampValue(std::stoi(script.substr(i, end - i))));
      i = end;
    } else if (op == 'd') {
      t.BatchDelivered();
    } else if (op == 'f') {
      t.BatchFailed();
    } else if (op == 'x') {
      t.Exhausted();
    } else if (op == 'c') {
      t.SecondClosed();
    }
  }
  return t.Watermark();
}

struct TCase {
  const char* Script;
  int Expected;  // second of the expected watermark; -1: the start
};

TEST(WatermarkTracker, MovesOnlyToSecondsWhoseRowsAreAllDelivered) {
  const TCase cases[] = {
      {"", -1},
      {"r1 r2 d", 1},     // more rows of second 2 may follow
      {"r1 r2 d x", 2},   // the end of the data completes second 2
      {"r1 r2 d r3", 2},  // a row of a later second completes second 2
      {"r1 r2 d r2", 1},  // the next batch starts inside second 2
      {"r1 r2 d r2 r3 d x", 3},
      {"r2 r2 d r2 r2 d", -1},  // one second across two batches, not closed
      {"r2 r2 d r2 r2 d x", 2},
      {"r1 r2 d r2 r3 f r4 d x", 1},  // after a failure nothing later moves it
      {"r1 r2 d r3 r4 f r5 d x", 2},  // the failed batch starts in a later second
      {"r1 r2 d r3 r3", 2},           // a stop with rows unsent
      {"r1 r2 r2 c d", 2},            // the cap stopped between two seconds
      {"r1 r1 f x", -1},
      {"r5 r3 d x", 5},  // a date out of order counts as the last one read
  };
  for (const auto& c : cases) {
    TVelmoraWatermarkTracker t(StampValue(0) - 1);
    const TDateTime got = Play(t, c.Script);
    const TDateTime want = c.Expected < 0 ? t.Start() : StampValue(c.Expected);
    EXPECT_EQ(FormatDateTime("hh:nn:ss", got), FormatDateTime("hh:nn:ss", want)) << c.Script;
  }
}

TEST(WatermarkTracker, NeverFallsBelowItsStart) {
  TVelmoraWatermarkTracker t(StampValue(10));
  EXPECT_EQ(Play(t, "r3 r4 d r5"), StampValue(10));
}

TEST(WatermarkTracker, BoundIsNoneOnlyForAnEmptyExhaustedQuery) {
  TVelmoraWatermarkTracker empty(StampValue(1));
  empty.Exhausted();
  EXPECT_FALSE(empty.Bound().has_value());
  TVelmoraWatermarkTracker capped(StampValue(1));
  capped.SecondClosed();
  ASSERT_TRUE(capped.Bound().has_value());
  TVelmoraWatermarkTracker read(StampValue(1));
  Play(read, "r4 d x");
  EXPECT_EQ(read.Bound(), StampValue(4));
}

TEST(WatermarkTracker, SecondKeyIgnoresTheMilliseconds) {
  EXPECT_EQ(TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 900)),
            TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 0)));
  EXPECT_LT(TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 999)),
            TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 46, 0)));
}

}  // namespace
