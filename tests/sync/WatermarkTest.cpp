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

TEST(WatermarkTracker, OnlyAQueryReadToItsEndWithoutALossReachedItsEnd) {
  const struct {
    const char* Script;
    bool Reached;
  } cases[] = {
      {"x", true},      {"r4 d x", true},     {"c", false},        {"r4 d", false},
      {"r4 f x", false}, {"r4 d r5", false},   {"r4 d r5 x", false},  // the last rows read but never sent
  };
  for (const auto& c : cases) {
    TVelmoraWatermarkTracker t(StampValue(1));
    Play(t, c.Script);
    EXPECT_EQ(t.ReachedEnd(), c.Reached) << c.Script;
  }
}

TEST(WatermarkTracker, RowsPastTheCeilingNeverMoveIt) {
  // Ceiling at second 10: "r99" is a row dated far ahead.
  const TCase cases[] = {
      {"r1 r2 r99 d x", 2},        // the far row closes second 2 and is sent, but never taken
      {"r1 r2 d r99 d x", 2},
      {"r1 r2 d r99 d", 2},        // read in date order, nothing earlier can follow the far row
      {"r99 d x", -1},             // only a far row: the watermark stays
      {"r1 r2 d r99 f x", 2},      // a lost far row changes nothing: it is read again anyway
      {"r1 r10 d x", 10},          // the ceiling's own second is an ordinary one
  };
  for (const auto& c : cases) {
    TVelmoraWatermarkTracker t(StampValue(0) - 1, StampValue(10));
    const TDateTime got = Play(t, c.Script);
    const TDateTime want = c.Expected < 0 ? t.Start() : StampValue(c.Expected);
    EXPECT_EQ(FormatDateTime("hh:nn:ss", got), FormatDateTime("hh:nn:ss", want)) << c.Script;
  }
}

TEST(WatermarkTracker, SecondKeyIgnoresTheMilliseconds) {
  EXPECT_EQ(TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 900)),
            TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 0)));
  EXPECT_LT(TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 45, 999)),
            TVelmoraWatermarkTracker::SecondKey(EncodeDateTime(2024, 1, 15, 10, 30, 46, 0)));
}

}  // namespace
