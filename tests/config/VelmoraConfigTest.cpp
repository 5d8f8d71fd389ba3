/*
 * Checks how a load turns each velmora_ line of the configuration file into its global setting,
 * how BuildConfigList and SaveConfig write the settings back, and how MaxRowsPerResource,
 * EffectiveSince and DryRunFolder derive values from them. Each case writes the file text with
 * WriteConfigText, calls Load and then reads the globals, so the tests rely on Load resetting
 * every setting the text leaves out. TScopedRowCapEnv sets the environment variable that
 * MaxRowsPerResource reads ahead of the file value, and clears it when its scope ends so that one
 * case cannot leak into the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "ConfigTestSupport.h"
#include "config/uVelmoraConfig.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

// Sets or clears the row-cap variable for one scope.
class TScopedRowCapEnv {
 public:
  // A null value unsets the variable instead of setting it to an empty string; an empty string is
  // a separate case in RowCapEnvironmentOverride, where it leaves the file value in force.
  explicit TScopedRowCapEnv(const char* value) {
    if (value) SetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE", value);
    else UnsetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE");
  }
  // The variable is unset on exit even if it held a value before the scope began, so every test
  // ends with it absent.
  ~TScopedRowCapEnv() { UnsetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE"); }
};

}  // namespace

// Every setting is first moved off its default, so the assertions prove that Load resets values
// the file does not mention rather than keeping them from the previous load.
TEST_F(ConfigTest, FileWithoutVelmoraKeysGivesTheDefaults) {
  VelmoraApiKey = "old";
  VelmoraBatchSize = 7;
  VelmoraSyncUsers = false;
  VelmoraLastSyncOrders = 45000;
  VelmoraDryRun = true;
  VelmoraMaxRowsPerResource = 3;
  // The file holds only a key unrelated to these settings, and Load must still succeed.
  WriteConfigText("dbhostname=h\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(VelmoraApiKey, "");
  EXPECT_EQ(VelmoraEndpoint, VelmoraDefaultEndpoint);
  EXPECT_EQ(VelmoraMode, TVelmoraMode::graphql);
  EXPECT_EQ(VelmoraBatchSize, 50);
  for (bool on : {VelmoraSyncCustomers, VelmoraSyncLocations, VelmoraSyncUsers, VelmoraSyncProducts,
                  VelmoraSyncVariants, VelmoraSyncOrders, VelmoraSyncRefunds})
    EXPECT_TRUE(on);
  // A watermark of 0 means none is recorded, and the floor and every last-sync time come back as
  // 0.
  for (TDateTime w : {VelmoraBackfillFloor, VelmoraLastSyncCustomers, VelmoraLastSyncLocations, VelmoraLastSyncUsers,
                      VelmoraLastSyncProducts, VelmoraLastSyncOrders, VelmoraLastSyncRefunds})
    EXPECT_EQ(w, 0);
  EXPECT_FALSE(VelmoraDryRun);
  EXPECT_EQ(VelmoraDryRunPath, "");
  {
    // With the variable unset, the cap falls back to the file value, which is the default 0 here.
    TScopedRowCapEnv env(nullptr);
    EXPECT_EQ(MaxRowsPerResource(), 0);
  }
  // An empty VelmoraDryRunPath gives the Logs/VelmoraDryRun/ folder under ProgramFolder, with a
  // trailing separator.
  EXPECT_EQ(DryRunFolder(), JoinPath(ProgramFolder(), NativePath("Logs/VelmoraDryRun/")));
}

TEST_F(ConfigTest, BatchSizeAndRowCapValues) {
  struct Case {
    const char* value;
    int batch, cap;
  };
  // The same text goes into both keys. The batch size falls back to 50 and the row cap to 0 for
  // anything that is not a positive integer, such as "0", "-5", "abc" or empty. "1" is accepted by
  // both, so the lowest value kept is 1.
  const Case cases[] = {{"0", 50, 0}, {"-5", 50, 0}, {"abc", 50, 0}, {"500", 500, 500}, {"", 50, 0}, {"1", 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteConfigText(std::string("velmora_batch_size=") + c.value + "\r\nvelmora_max_rows_per_resource=" + c.value +
                    "\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(VelmoraBatchSize, c.batch);
    EXPECT_EQ(VelmoraMaxRowsPerResource, c.cap);
  }
}

TEST_F(ConfigTest, SyncSwitchValues) {
  struct Case {
    const char* value;
    bool on;
  };
  // Only an exact "1" or an empty value turns a resource on; "0", "yes" and "true" all turn it
  // off.
  const Case cases[] = {{"0", false}, {"yes", false}, {"", true}, {"1", true}, {"true", false}};
  const char* keys[] = {"velmora_sync_customers", "velmora_sync_locations", "velmora_sync_users",
                        "velmora_sync_products",  "velmora_sync_variants",  "velmora_sync_orders",
                        "velmora_sync_refunds"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string text;
    // All seven keys get the same value, so one Load checks every switch.
    for (const char* k : keys) text += std::string(k) + "=" + c.value + "\r\n";
    WriteConfigText(text);
    ASSERT_TRUE(Load());
    for (bool v : {VelmoraSyncCustomers, VelmoraSyncLocations, VelmoraSyncUsers, VelmoraSyncProducts,
                   VelmoraSyncVariants, VelmoraSyncOrders, VelmoraSyncRefunds})
      EXPECT_EQ(v, c.on);
  }
}

TEST_F(ConfigTest, OldOrdersSwitchNameIsReadButNotWritten) {
  struct Case {
    const char* text;
    bool orders;
  };
  // The old velmora_sync_purchases name is used only when velmora_sync_orders has no line; once
  // the new line exists, even with an empty value, the old line is ignored.
  const Case cases[] = {
      {"velmora_sync_purchases=0\r\n", false},
      {"velmora_sync_purchases=1\r\n", true},
      {"velmora_sync_orders=\r\nvelmora_sync_purchases=0\r\n", true},  // the line exists: empty means on
      {"velmora_sync_orders=1\r\nvelmora_sync_purchases=0\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteConfigText(c.text);
    ASSERT_TRUE(Load());
    EXPECT_EQ(VelmoraSyncOrders, c.orders);
  }
  // After a load through the old name, a save writes velmora_sync_orders=0 and drops the old line,
  // so the file moves to the new name on its first save.
  WriteConfigText("velmora_sync_purchases=0\r\n");
  ASSERT_TRUE(Load());
  SaveConfig();
  TStringList saved;
  saved.SetText(ReadConfigText());
  EXPECT_EQ(saved.Values("velmora_sync_orders"), "0");
  EXPECT_EQ(saved.IndexOfName("velmora_sync_purchases"), -1);
}

TEST_F(ConfigTest, ModeAndEndpointValues) {
  struct Case {
    const char* mode;
    TVelmoraMode expected;
  };
  // The mode is matched without regard to letter case; any other text, such as "xml" or empty,
  // falls back to graphql.
  for (const Case& c : {Case{"csv", TVelmoraMode::csv}, Case{"CSV", TVelmoraMode::csv}, Case{"graphql", TVelmoraMode::graphql},
                        Case{"xml", TVelmoraMode::graphql}, Case{"", TVelmoraMode::graphql}}) {
    SCOPED_TRACE(c.mode);
    // An empty endpoint line gives VelmoraDefaultEndpoint, not an empty endpoint.
    WriteConfigText(std::string("velmora_mode=") + c.mode + "\r\nvelmora_endpoint=\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(VelmoraMode, c.expected);
    EXPECT_EQ(VelmoraEndpoint, VelmoraDefaultEndpoint);
  }
  // BuildConfigList writes the mode as lower-case text and the endpoint exactly as set.
  VelmoraMode = TVelmoraMode::csv;
  VelmoraEndpoint = "http://127.0.0.1:8080/graphql";
  TStringList written = BuildConfigList();
  EXPECT_EQ(written.Values("velmora_mode"), "csv");
  EXPECT_EQ(written.Values("velmora_endpoint"), "http://127.0.0.1:8080/graphql");
}

TEST_F(ConfigTest, WatermarkForms) {
  // The last argument is milliseconds, so t is 14:07:09.042.
  const TDateTime t = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
  struct Case {
    const char* text;
    TDateTime expected;
  };
  // Offsets are folded into UTC: 16:07 at +02:00 and 09:07 at -05:00 both give 14:07Z, and text
  // without a zone is read as UTC. Unreadable text gives 0 rather than an error, and this includes
  // leading spaces and an impossible date such as 30 February.
  const Case cases[] = {
      {"2024-03-05T14:07:09.042Z", t},
      {"2024-03-05T16:07:09.042+02:00", t},
      {"2024-03-05T09:07:09.042-05:00", t},
      {"2024-03-05T14:07:09.042", t},
      {"", 0},
      {"   ", 0},
      {"garbage", 0},
      {" 2024-03-05T14:07:09.042Z", 0},  // read untrimmed
      {"2024-02-30T00:00:00Z", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The tolerance is half a millisecond expressed in TDateTime days, so the millisecond part
    // must survive the parse.
    EXPECT_NEAR(TextToWatermark(c.text), c.expected, 0.5 / MSecsPerDay);
    WriteConfigText(std::string("velmora_last_sync_refunds=") + c.text + "\r\n");
    ASSERT_TRUE(Load());
    EXPECT_NEAR(VelmoraLastSyncRefunds, c.expected, 0.5 / MSecsPerDay);
  }
  // Writing always gives UTC with a Z and three-digit milliseconds, and 0 gives empty text.
  EXPECT_EQ(WatermarkToText(t), "2024-03-05T14:07:09.042Z");
  EXPECT_EQ(WatermarkToText(0), "");

  VelmoraLastSyncRefunds = t;
  VelmoraBackfillFloor = 0;
  // A set watermark gets a line in the written list, while a zero watermark gets none.
  TStringList written = BuildConfigList();
  EXPECT_EQ(written.Values("velmora_last_sync_refunds"), "2024-03-05T14:07:09.042Z");
  EXPECT_EQ(written.IndexOfName("velmora_backfill_floor"), -1) << "a watermark of 0 is not written";
}

TEST_F(ConfigTest, EffectiveSinceFallsBackToTheFloor) {
  const TDateTime floor = EncodeDate(2024, 1, 1);
  WriteConfigText("velmora_backfill_floor=2024-01-01T00:00:00.000Z\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(VelmoraBackfillFloor, floor);
  // No last-sync line was written, so VelmoraLastSyncCustomers is 0 and EffectiveSince returns the
  // floor; a nonzero value is returned as it is.
  EXPECT_EQ(EffectiveSince(VelmoraLastSyncCustomers), floor);
  EXPECT_EQ(EffectiveSince(floor + 10), floor + 10);
  VelmoraBackfillFloor = 0;
  // With both the floor and the value at 0, the result stays 0.
  EXPECT_EQ(EffectiveSince(0), 0);
}

TEST_F(ConfigTest, RowCapEnvironmentOverride) {
  struct Case {
    const char* env;
    int fileCap;
    int expected;
  };
  // The environment value wins whenever it is a non-negative integer, and surrounding spaces are
  // allowed, so "0" forces 0 over a file cap of 100. Negative, non-numeric or empty text falls
  // back to the file value.
  const Case cases[] = {
      {"25", 0, 25}, {"25", 100, 25}, {" 25 ", 100, 25}, {"-1", 100, 100},
      {"abc", 100, 100}, {"0", 100, 0}, {"", 100, 100}, {nullptr, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    TScopedRowCapEnv env(c.env);
    VelmoraMaxRowsPerResource = c.fileCap;
    EXPECT_EQ(MaxRowsPerResource(), c.expected);
  }
  TScopedRowCapEnv env(nullptr);
  // A negative value set in memory comes back as 0.
  VelmoraMaxRowsPerResource = -4;  // set in memory by a caller; never below 0
  EXPECT_EQ(MaxRowsPerResource(), 0);
}

TEST_F(ConfigTest, DryRunFolderIsCreated) {
  // With -basedir the program folder becomes Dir, so the default dry-run folder is created under
  // it.
  SetCommandLine(std::vector<std::string>{"test_config", "-basedir=" + Dir});
  VelmoraDryRunPath = "";
  const std::string byDefault = DryRunFolder();
  EXPECT_EQ(byDefault, Dir + NativePath("Logs/VelmoraDryRun/"));
  EXPECT_TRUE(DirectoryExists(byDefault));

  // Spaces around the configured path are trimmed, a trailing separator is added, and the folder
  // is created together with its missing parent.
  VelmoraDryRunPath = "  " + Dir + NativePath("out/batches") + "  ";
  EXPECT_EQ(DryRunFolder(), Dir + NativePath("out/batches/"));
  EXPECT_TRUE(DirectoryExists(Dir + "out/batches"));

  // A plain file in the way makes the folder impossible to create, yet DryRunFolder still returns
  // the path and does not throw.
  WriteFileAtomic(Dir + "file", "x");
  VelmoraDryRunPath = Dir + NativePath("file/sub");
  EXPECT_EQ(DryRunFolder(), Dir + NativePath("file/sub/")) << "the path is returned even when it cannot be created";
}
