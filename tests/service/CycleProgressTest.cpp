#include "service/uCycleProgress.h"

#include <gtest/gtest.h>

#include "ServiceTestSupport.h"
#include "sync/uVelmoraSync.h"

namespace {

class CycleProgressTest : public ::testing::Test, public TServiceFixture {};

TEST_F(CycleProgressTest, ALogLineEvery30SecondsAndOneLiveLinePerPass) {
  std::vector<std::string> live;
  TCycleProgress progress(*Clock, [&](const std::string& s) { live.push_back(s); });
  TSyncPassSummary customers;
  customers.Name = "customers";
  progress.Update(nullptr);  // between passes: nothing
  EXPECT_TRUE(live.empty());
  for (int second = 1; second <= 65; ++second) {
    Clock->Advance(1000);
    customers.RowsRead += 200;
    customers.BatchesDelivered = static_cast<int>(customers.RowsRead / 50);
    progress.Update(&customers);
  }
  // Two log lines in 65 s, the figures of their moment.
  int logged = 0;
  for (const std::string& line : Lines()) logged += line.find("Progress customers: ") != std::string::npos;
  EXPECT_EQ(logged, 2);
  // The pass began at the first row (second 1): 30 and 60 seconds later.
  EXPECT_TRUE(AnyLineContains("Progress customers: 6,200 rows, 124 batches, 206 rows/s"));
  EXPECT_TRUE(AnyLineContains("Progress customers: 12,200 rows, 244 batches, 203 rows/s"));
  // The live line is rewritten in place; the next pass ends it with a line break.
  ASSERT_FALSE(live.empty());
  EXPECT_EQ(live.back(), "\r" + CycleProgressText(customers, 64000) + "\x1b[K");
  TSyncPassSummary orders;
  orders.Name = "orders";
  progress.Update(&orders);
  EXPECT_EQ(live[live.size() - 2], "\n");
  EXPECT_EQ(live.back().rfind("\rorders: 0 rows, 0 batches", 0), 0u) << live.back();
  progress.Finish();
  EXPECT_EQ(live.back(), "\n");
  EXPECT_EQ(CycleProgressText(customers, 0), "customers: 13,000 rows, 260 batches, 0 rows/s");
}

// A first full load knows how many rows its queries hold: the line says what is left and how long
// that takes at the rate so far.
TEST_F(CycleProgressTest, AFirstFullLoadSaysWhatIsLeft) {
  TSyncPassSummary customers;
  customers.Name = "customers";
  customers.RowsRead = 12000;
  customers.BatchesDelivered = 120;
  const struct {
    int64_t Expected;
    int64_t ElapsedMs;
    const char* Text;
  } cases[] = {
      {-1, 60000, "customers: 12,000 rows, 120 batches, 200 rows/s"},
      {72000, 60000, "customers: 12,000 rows, 120 batches, 200 rows/s, about 60,000 left (5 min)"},
      {12030, 60000, "customers: 12,000 rows, 120 batches, 200 rows/s, about 30 left"},
      {10000, 60000, "customers: 12,000 rows, 120 batches, 200 rows/s, about 0 left"},
      {72000, 0, "customers: 12,000 rows, 120 batches, 0 rows/s, about 60,000 left"},
  };
  for (const auto& c : cases) {
    customers.RowsExpected = c.Expected;
    EXPECT_EQ(CycleProgressText(customers, c.ElapsedMs), c.Text);
  }
}

}  // namespace
