/*
 * Tests the operator switches that clear sync watermarks and limit a run to named passes, against
 * a saved configuration file. The reset switch asks for confirmation on a terminal unless forced,
 * and the only-passes switch changes the pass flags in memory without writing the file.
 */
#include "service/uServiceOperator.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ServiceTestSupport.h"
#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "service/uServiceCommandLine.h"

namespace {

class OperatorSwitchesTest : public ::testing::Test, public TServiceFixture {
 protected:
  const TDateTime Mark = EncodeDateTime(2024, 12, 1, 0, 0, 0, 0);
  // Both watermarks start set and saved, so a test can see which ones a reset empties.
  void SetUp() override {
    VelmoraLastSyncCustomers = Mark;
    VelmoraLastSyncOrders = Mark;
    SaveConfig();
  }
};

TEST_F(OperatorSwitchesTest, ResetAsksOnATerminalAndClearsOnlyWhatWasNamed) {
  const struct {
    const char* Name;
    std::vector<std::string> Passes;
    bool Force, Interactive;
    std::string Answer;
    int Status;
    bool CustomersCleared, OrdersCleared;
  } cases[] = {
      {"no terminal, no force", {"customers"}, false, false, "", ExitUsage, false, false},
      {"terminal, no", {"customers"}, false, true, "n\n", ExitFailed, false, false},
      {"terminal, nothing typed", {"customers"}, false, true, "", ExitFailed, false, false},
      {"terminal, yes", {"customers"}, false, true, " Yes\n", ExitOK, true, false},
      {"forced, all", {"all"}, true, false, "", ExitOK, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Restored for each case, because an earlier case may have cleared them.
    VelmoraLastSyncCustomers = VelmoraLastSyncOrders = Mark;
    SaveConfig();
    std::istringstream in(c.Answer);
    std::ostringstream out, err;
    EXPECT_EQ(RunResetSwitch(c.Passes, c.Force, c.Interactive, in, out, err), c.Status) << err.str();
    // The prompt, shown only when asking on a terminal, names the current watermark so the
    // operator sees what will be lost.
    if (c.Interactive && !c.Force) {
      EXPECT_NE(out.str().find("velmora_last_sync_customers=" + WatermarkToText(Mark)), std::string::npos)
          << out.str();
    }
    EXPECT_EQ(FileValue("velmora_last_sync_customers").empty(), c.CustomersCleared);
    EXPECT_EQ(FileValue("velmora_last_sync_orders").empty(), c.OrdersCleared);
  }
}

TEST_F(OperatorSwitchesTest, OnlySwitchesOffTheOtherPassesInMemory) {
  // Names match regardless of case, and catalogue switches on both products and variants.
  RunOnlyPasses({"Customers", "catalogue"});
  EXPECT_TRUE(VelmoraSyncCustomers);
  EXPECT_TRUE(VelmoraSyncProducts);
  EXPECT_TRUE(VelmoraSyncVariants);
  for (bool on : {VelmoraSyncLocations, VelmoraSyncUsers, VelmoraSyncOrders, VelmoraSyncRefunds}) EXPECT_FALSE(on);
  // The file still holds orders as on, since only memory changed.
  EXPECT_EQ(FileValue("velmora_sync_orders"), "1");
  // Blanks are trimmed and empty entries between commas dropped.
  EXPECT_EQ(SplitPassNames(" users, ,orders "), (std::vector<std::string>{"users", "orders"}));
}

}  // namespace
