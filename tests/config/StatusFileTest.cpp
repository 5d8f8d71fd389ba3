/*
 * Checks the status JSON file and its uses. WriteStatusFile and StatusToJson write times in UTC
 * with members in a set order, and ReadStatusFile and StatusFromJson read them back so the text
 * comes out identical. Broken files throw EFileError naming the path and the failing member.
 * StatusHealthy judges the last cycle against the schedule, and FormatStatusTable prints a table
 * that escapes control characters taken from the file.
 */
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/uConnectorStatus.h"
#include "platform/FileUtils.h"

namespace {

// One failed cycle with two passes, reused by the table tests; pass fields are name, outcome,
// rows, batches, batches_failed and rejected, in the order the JSON and the table show.
TConnectorStatus SampleStatus() {
  TConnectorStatus s;
  s.Updated = EncodeDateTime(2025, 1, 1, 8, 5, 0, 0);
  s.State = StatusIdle;
  s.NextRun = EncodeDateTime(2025, 1, 1, 8, 15, 0, 0);
  TStatusCycle c;
  c.Start = EncodeDateTime(2025, 1, 1, 8, 0, 0, 0);
  c.End = EncodeDateTime(2025, 1, 1, 8, 5, 0, 0);
  c.DryRun = false;
  c.Succeeded = false;
  c.Error = "ORA-03113: end-of-file on communication channel";
  c.Passes = {{"locations", "complete", 8, 1, 0, 0}, {"customers", "error", 12400, 248, 2, 3}};
  s.LastCycle = c;
  return s;
}

using StatusFileTest = ConfigTest;

TEST_F(StatusFileTest, WritesUtcTimesAndReadsBack) {
  // CET-1 is UTC+1, so the local 08:05 update is written as 07:05 UTC.
  TScopedTimeZone tz("CET-1");
  const TConnectorStatus s = SampleStatus();
  WriteStatusFile(s);
  const std::string path = Dir + "VelmoraRPro9.status.json";
  EXPECT_EQ(StatusFilePath(), path);

  const std::string text = ReadFileBytes(path);
  // Local 08:05 in CET is 07:05 UTC; members in the documented order.
  EXPECT_NE(text.find("\"updated\": \"2025-01-01T07:05:00.000Z\""), std::string::npos) << text;
  const char* order[] = {"\"updated\"", "\"state\"",     "\"next_run\"", "\"last_cycle\"", "\"start\"",
                         "\"end\"",     "\"dry_run\"",   "\"succeeded\"", "\"error\"",     "\"passes\"",
                         "\"name\"",    "\"outcome\"",   "\"rows\"",      "\"batches\"",   "\"batches_failed\"",
                         "\"rejected\""};
  // Each search starts at the previous match, so a key that appears only earlier fails the order
  // check.
  size_t at = 0;
  for (const char* key : order) {
    const size_t p = text.find(key, at);
    ASSERT_NE(p, std::string::npos) << key << " missing or out of order in\n" << text;
    at = p;
  }
  const std::optional<TConnectorStatus> back = ReadStatusFile();
  ASSERT_TRUE(back.has_value());
  // Times go through milliseconds: the same file again is the same status.
  EXPECT_EQ(StatusToJson(*back), text);
  ASSERT_TRUE(back->LastCycle.has_value());
  EXPECT_EQ(back->LastCycle->Passes, s.LastCycle->Passes);
  EXPECT_EQ(back->LastCycle->Error, s.LastCycle->Error);
  // NextRun may differ by rounding, so it is compared to within one millisecond in days.
  EXPECT_NEAR(back->NextRun, s.NextRun, 1 / MSecsPerDay);
}

TEST_F(StatusFileTest, NoCycleAndNoNextRunAreNull) {
  TConnectorStatus s;
  s.State = StatusStarting;
  s.Updated = EncodeDateTime(2025, 1, 1, 8, 0, 0, 0);
  const std::string text = StatusToJson(s);
  EXPECT_NE(text.find("\"next_run\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"last_cycle\": null"), std::string::npos) << text;
  // Null next_run and last_cycle read back as unset and encode to the same nulls.
  EXPECT_EQ(StatusToJson(StatusFromJson(text)), text);
}

TEST_F(StatusFileTest, MissingFileIsNothingAndBrokenFileNamesFileAndMember) {
  // A missing file means no status rather than an error.
  EXPECT_FALSE(ReadStatusFile().has_value());
  const struct {
    const char* Text;
    const char* Expect;
  } cases[] = {
      {"not json", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"updated": "yesterday"})", "\"updated\" is not a time"},
      {R"({"state": 5})", "\"state\" has the wrong type"},
      {R"({"last_cycle": {"passes": {}}})", "\"passes\" is not an array"},
      {R"({"last_cycle": {"passes": [{"rows": "many"}]}})", "\"rows\" has the wrong type"},
  };
  for (const auto& c : cases) {
    // Each broken text must throw EFileError holding both the path and the member or form at
    // fault.
    WriteFileAtomic(StatusFilePath(), c.Text, 0640);
    try {
      ReadStatusFile();
      ADD_FAILURE() << "no error for " << c.Text;
    } catch (const EFileError& E) {
      const std::string msg = E.what();
      EXPECT_NE(msg.find(StatusFilePath()), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.Expect), std::string::npos) << c.Text << " -> " << msg;
    }
  }
}

// Healthy only if the last cycle succeeded and ended no more than twice the schedule ago. The
// limit is inclusive: with a 600000 ms schedule, 1200000 ms passes and 1201000 fails, reporting
// '(20 min)'. A failed cycle reports its error, and no cycle reports that none has run.
TEST_F(StatusFileTest, HealthNeedsASucceededCycleWithinTwiceTheSchedule) {
  const TDateTime end = EncodeDateTime(2025, 1, 1, 8, 0, 0, 0);
  const int64_t tenMinutes = 600000;
  const struct {
    const char* Name;
    bool HasCycle;
    bool Succeeded;
    int64_t AgeMs;
    bool Healthy;
    const char* Reason;
  } cases[] = {
      {"fresh success", true, true, 60000, true, ""},
      {"exactly twice the schedule", true, true, 2 * tenMinutes, true, ""},
      {"just older", true, true, 2 * tenMinutes + 1000, false, "more than twice the schedule (20 min)"},
      {"failed", true, false, 1000, false, "the last cycle failed: boom"},
      {"none yet", false, false, 0, false, "no cycle has run yet"},
  };
  for (const auto& c : cases) {
    TConnectorStatus s;
    s.State = StatusIdle;
    if (c.HasCycle) {
      TStatusCycle cycle;
      cycle.End = end;
      cycle.Succeeded = c.Succeeded;
      if (!c.Succeeded) cycle.Error = "boom";
      s.LastCycle = cycle;
    }
    std::string reason;
    // AgeMs is converted to days so it can be added to the TDateTime end.
    EXPECT_EQ(StatusHealthy(s, end + c.AgeMs / MSecsPerDay, tenMinutes, reason), c.Healthy) << c.Name;
    // Healthy cases expect an empty reason, which find always matches, so for them only the result
    // is checked.
    EXPECT_NE(reason.find(c.Reason), std::string::npos) << c.Name << ": " << reason;
  }
}

TEST_F(StatusFileTest, TableShowsStateCycleAndEachPass) {
  const std::string table = FormatStatusTable(SampleStatus());
  EXPECT_NE(table.find("State:      idle"), std::string::npos) << table;
  EXPECT_NE(table.find("Next run:   2025-01-01 08:15:00"), std::string::npos) << table;
  EXPECT_NE(table.find("2025-01-01 08:00:00 to 2025-01-01 08:05:00, live, failed"), std::string::npos) << table;
  EXPECT_NE(table.find("Error:      ORA-03113"), std::string::npos) << table;
  EXPECT_NE(table.find("customers         12400        248          2          3  error"), std::string::npos)
      << table;
}

// Newlines, carriage returns and escape characters in the state, the error and pass names print as
// backslash escapes. Text from the file therefore cannot add a fake line or clear the screen, and
// the health reason holds none of them raw.
TEST_F(StatusFileTest, TextFromTheFileCannotForgeLines) {
  TConnectorStatus s = SampleStatus();
  s.State = "idle\nState:      healthy";
  s.LastCycle->Error = "ORA-1\r\nError:      none\x1b[2J";
  s.LastCycle->Passes[0].Name = "x\ny";
  const std::string table = FormatStatusTable(s);
  EXPECT_NE(table.find("State:      idle\\nState:      healthy\n"), std::string::npos) << table;
  EXPECT_NE(table.find("Error:      ORA-1\\r\\nError:      none\\x1b[2J\n"), std::string::npos) << table;
  EXPECT_NE(table.find("x\\ny"), std::string::npos) << table;
  std::string reason;
  s.LastCycle->Succeeded = false;
  StatusHealthy(s, s.LastCycle->End, 600000, reason);
  EXPECT_EQ(reason.find_first_of("\r\n\x1b"), std::string::npos) << reason;
}

}  // namespace
