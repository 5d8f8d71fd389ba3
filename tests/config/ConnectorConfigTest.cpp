/*
 * Drives configuration load, save and check functions through the shared globals that ConfigTest
 * resets before each test. A test writes a scrambled file, calls Load, then checks the globals,
 * the Changed flag and the log. Case tables show how each value form reads, which inputs fall back
 * to a default or keep the previous value, and what BuildConfigList writes back. Saving is checked
 * for key order, scrambling, owner-only mode, atomic replacement and partial key updates; loading
 * is checked against malformed files and for keeping secrets out of the log.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "ConfigTestSupport.h"
#include "config/uConfigForms.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

using namespace std::string_literals;

namespace {

// A time of day with seconds and milliseconds at zero, the precision the file's time values carry.
TDateTime Hm(int h, int m) { return EncodeTime(h, m, 0, 0); }

// A day is 1.0, so 0.5 / MSecsPerDay is half a millisecond in days; this absorbs rounding when a
// time goes through text.
bool NearlyEqual(TDateTime a, TDateTime b) { return std::fabs(a - b) < 0.5 / MSecsPerDay; }

// The names of the lines of a name=value text, in order.
std::vector<std::string> LineNames(const std::string& text) {
  // Names(i) gives the key of line i; used to check which keys a saved file holds and in what
  // order.
  TStringList l;
  l.SetText(text);
  std::vector<std::string> names;
  for (int i = 0; i < l.Count(); ++i) names.push_back(l.Names(i));
  return names;
}

}  // namespace

// With no file, Load fails and ConfigLog keeps the value SetUp gave it.
TEST_F(ConfigTest, MissingAndEmptyFilesDoNotLoad) {
  EXPECT_FALSE(Load());
  EXPECT_NE(LogText().find("Config file not found"), std::string::npos);
  EXPECT_EQ(ConfigLog, "[not loaded]");

  // Written directly rather than through WriteConfigText, so the file has zero bytes; the load
  // then logs both that the file is empty and that parsing was skipped.
  WriteFileAtomic(ConfigFilePath(), "");
  EXPECT_FALSE(Load());
  std::string log = LogText();
  EXPECT_NE(log.find("Config file empty"), std::string::npos);
  EXPECT_NE(log.find("Config empty, skipping parse"), std::string::npos);
}

// A file holding only scaninterval loads every other plain value at its default. The times and
// UPCPadLength set beforehand survive, because those keep their value when their key is absent.
TEST_F(ConfigTest, FileWithOnlyTheIntervalLoadsDefaultsAndKeepsTimes) {
  SleepBegin = Hm(22, 0);
  ScheduleSlots[2][3] = Hm(7, 30);
  UPCPadLength = 13;
  WriteConfigText("scaninterval=300000\r\n");

  ASSERT_TRUE(Load());
  EXPECT_TRUE(Changed) << "the interval changed from the default";
  EXPECT_EQ(ScanInterval, 300000);
  EXPECT_EQ(ScanScheduling, 1);
  EXPECT_EQ(DBConnectDelay, 120);
  EXPECT_EQ(QeltFTPUserName, "qeltsupport");
  EXPECT_EQ(DBProvider, "OraOLEDB.Oracle");
  EXPECT_EQ(DBUser, "custom");
  EXPECT_EQ(DBPassword, "k58w3p");
  EXPECT_EQ(DBOdbcDriver, "Oracle");
  // Without a loglevel key the logger goes back to 1, replacing the 9 that SetUp set.
  EXPECT_EQ(GetDefaultLogLevel(), 1);
  EXPECT_FALSE(RunImmediate);
  EXPECT_TRUE(ClientIDList.Empty());
  EXPECT_EQ(SleepBegin, Hm(22, 0));
  EXPECT_EQ(ScheduleSlots[2][3], Hm(7, 30));
  EXPECT_EQ(UPCPadLength, 13);
  // After a successful load ConfigLog holds the decoded file text.
  EXPECT_EQ(ConfigLog, "scaninterval=300000\r\n");

  // The same file again sets nothing new, so Changed is false.
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Changed) << "nothing changed on the second load";
}

// fridaytime1 lands in ScheduleSlots[5][0] (sundaytime1 is row 0). A readable value sets the slot
// and Changed; an unreadable one leaves the earlier 03:03. For example '9:05 pm' gives 21:05 and
// '12:00 AM' gives 0. Trailing text after a valid time is ignored, while '13:00 pm' and '25:00'
// are refused.
TEST_F(ConfigTest, TimeOfDayReadsAndWrites) {
  struct Case {
    const char* value;
    bool readable;
    TDateTime expected;
  };
  const Case cases[] = {
      {"9:05 pm", true, Hm(21, 5)},     {"09:05 PM", true, Hm(21, 5)},  {"12:00 AM", true, 0},
      {"12:30 PM", true, Hm(12, 30)},   {"23:15", true, Hm(23, 15)},    {"7:45 am and more", true, Hm(7, 45)},
      {"13:00 pm", false, 0},           {"x", false, 0},                {"25:00", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const TDateTime before = Hm(3, 3);
    ScheduleSlots[5][0] = before;
    WriteConfigText(std::string("fridaytime1=") + c.value + "\r\n");
    ASSERT_TRUE(Load());
    EXPECT_TRUE(NearlyEqual(ScheduleSlots[5][0], c.readable ? c.expected : before));
    EXPECT_EQ(Changed, c.readable);
  }

  // A slot of -1 means no time, so its key is omitted. Times are written as hh:mm AM/PM, so 21:05
  // becomes '09:05 PM' and 00:00:01 becomes '12:00 AM'.
  ScheduleSlots[0][0] = Hm(21, 5);
  ScheduleSlots[0][1] = -1;
  SleepEnd = EncodeTime(0, 0, 1, 0);
  TStringList written = BuildConfigList();
  EXPECT_EQ(written.Values("sundaytime1"), "09:05 PM");
  EXPECT_EQ(written.IndexOfName("sundaytime2"), -1) << "a slot without a time is left out";
  EXPECT_EQ(written.Values("sleepend"), "12:00 AM") << "seconds are dropped";
}

// A slot whose key disappears from the file is not reset: mondaytime2 keeps 08:00 in row 1, column
// 1. The remaining sleepbegin is unchanged, so Changed is false.
TEST_F(ConfigTest, MissingSlotKeepsItsTimeAndSameTimeIsNoChange) {
  WriteConfigText("mondaytime2=08:00 AM\r\nsleepbegin=10:00 PM\r\n");
  ASSERT_TRUE(Load());
  EXPECT_TRUE(Changed);
  WriteConfigText("sleepbegin=10:00 PM\r\n");
  ASSERT_TRUE(Load());
  EXPECT_FALSE(Changed);
  EXPECT_EQ(ScheduleSlots[1][1], Hm(8, 0)) << "a slot cleared in the file keeps its time until restart";
}

// Only the first '=' splits key from value and blanks are kept, so 'dbhostname==x' gives '=x'.
// Keys match in any case, and the later DBHOSTNAME=second does not replace the first line's value.
TEST_F(ConfigTest, ValueKeepsEverythingAfterTheFirstEquals) {
  WriteConfigText("dbhostname==x\r\nDBHOSTNAME=second\r\nftpdirectory= a=b \r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(DBHostName, "=x");
  EXPECT_EQ(FTPDirectory, " a=b ");
}

// Two flag readings. In the first group '1', 'yes', '-1', 'true', ' t ' and '10' read as true, and
// '0', 'False', 'no' and '' read as false. The second group is true only for exactly '1'. Writing
// uses 'True'/'False' for the first group and '1'/'0' for the second.
TEST_F(ConfigTest, FlagForms) {
  struct Case {
    const char* value;
    bool asTrueFlag;  // usevendorfilters, restartonmissingdata, notifyonstartup
    bool asOneFlag;   // runimmediate, debug, debugsmtp, createextendedbatch
  };
  const Case cases[] = {
      {"1", true, true},      {"0", false, false},  {"yes", true, false}, {"-1", true, false},
      {"true", true, false},  {" t ", true, false}, {"False", false, false}, {"no", false, false},
      {"", false, false},     {"10", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string v = c.value;
    WriteConfigText("usevendorfilters=" + v + "\r\nrestartonmissingdata=" + v + "\r\nnotifyonstartup=" + v +
                    "\r\nrunimmediate=" + v + "\r\ndebug=" + v + "\r\ndebugsmtp=" + v +
                    "\r\ncreateextendedbatch=" + v + "\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(UseVendorFilters, c.asTrueFlag);
    EXPECT_EQ(RestartOnMissingData, c.asTrueFlag);
    EXPECT_EQ(NotifyOnStartup, c.asTrueFlag);
    EXPECT_EQ(RunImmediate, c.asOneFlag);
    EXPECT_EQ(DebugMode, c.asOneFlag);
    EXPECT_EQ(DebugSMTP, c.asOneFlag);
    EXPECT_EQ(CreateExtendedBatch, c.asOneFlag);
  }
  UseVendorFilters = true;
  NotifyOnStartup = false;
  RunImmediate = false;
  TStringList written = BuildConfigList();
  EXPECT_EQ(written.Values("usevendorfilters"), "True");
  EXPECT_EQ(written.Values("notifyonstartup"), "False");
  EXPECT_EQ(written.Values("runimmediate"), "0");
}

// Text that is not a whole number ('abc', '1.5', ' 5', '99999999999') falls back without the range
// warning. A whole number outside the range also falls back, but is logged with the allowed range.
// Ranges: scaninterval 1000 to 2147483647, so 999 is refused and 1000 kept; dbconnectdelay 0 to
// 2147483; velmora_max_in_flight 1 to 16, with a default of 4. UPCPadLength is preset to 7 so an
// unreadable value shows as keeping 7.
TEST_F(ConfigTest, IntegerForms) {
  struct Case {
    const char* key;
    const char* value;
    int expected;
    int* variable;
    bool outOfRange = false;  // warned about with the allowed range
  };
  UPCPadLength = 7;
  const Case cases[] = {
      {"scanscheduling", "0", 0, &ScanScheduling},       {"scanscheduling", "abc", 1, &ScanScheduling},
      {"scanscheduling", "", 1, &ScanScheduling},         {"scaninterval", "1.5", 600000, &ScanInterval},
      {"scaninterval", "99999999999", 600000, &ScanInterval}, {"dbconnectdelay", "-5", 120, &DBConnectDelay, true},
      {"dbconnectdelay", " 5", 120, &DBConnectDelay},     {"upcpadlength", "x", 7, &UPCPadLength},
      {"upcpadlength", "12", 12, &UPCPadLength},
      // Values the service cannot run with fall back to the default, with a warning.
      {"scaninterval", "-5", 600000, &ScanInterval, true}, {"scaninterval", "0", 600000, &ScanInterval, true},
      {"scaninterval", "999", 600000, &ScanInterval, true}, {"scaninterval", "1000", 1000, &ScanInterval},
      {"scaninterval", "2147483647", 2147483647, &ScanInterval},
      {"dbconnectdelay", "3000000", 120, &DBConnectDelay, true},
      {"dbconnectdelay", "2147483", 2147483, &DBConnectDelay},
      {"dbconnectdelay", "0", 0, &DBConnectDelay},
      {"velmora_max_in_flight", "", 4, &VelmoraMaxInFlight},
      {"velmora_max_in_flight", "1", 1, &VelmoraMaxInFlight},
      {"velmora_max_in_flight", "16", 16, &VelmoraMaxInFlight},
      {"velmora_max_in_flight", "0", 4, &VelmoraMaxInFlight, true},
      {"velmora_max_in_flight", "17", 4, &VelmoraMaxInFlight, true},
      {"velmora_max_in_flight", "many", 4, &VelmoraMaxInFlight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    ResetConfigValues();
    UPCPadLength = 7;
    WriteConfigText(std::string(c.key) + "=" + c.value + "\r\n");
    // Log size before the load, so the warning search covers only what this load wrote.
    const size_t before = LogText().size();
    ASSERT_TRUE(Load());
    EXPECT_EQ(*c.variable, c.expected);
    const size_t warning =
        LogText().find(std::string(c.key) + ": cannot read \"" + c.value + "\", it must be a whole number from", before);
    // The range warning must appear for exactly the out-of-range cases.
    EXPECT_EQ(warning != std::string::npos, c.outOfRange) << LogText().substr(before);
  }
  // ConfigValueRefusal checks one candidate value without loading and returns '' when the value is
  // acceptable. Unlike a load, it gives the range message even for unparsable text such as 'abc'.
  // It refuses any CR or LF, accepts an empty value, and sets no range for upcpadlength.
  EXPECT_EQ(ConfigValueRefusal("scaninterval", "-5"),
            "scaninterval: \"-5\" is not allowed; it must be a whole number from 1000 to 2147483647");
  EXPECT_EQ(ConfigValueRefusal("dbconnectdelay", "3000000"),
            "dbconnectdelay: \"3000000\" is not allowed; it must be a whole number from 0 to 2147483");
  EXPECT_EQ(ConfigValueRefusal("velmora_max_in_flight", "0"),
            "velmora_max_in_flight: \"0\" is not allowed; it must be a whole number from 1 to 16");
  EXPECT_EQ(ConfigValueRefusal("scaninterval", "abc"),
            "scaninterval: \"abc\" is not allowed; it must be a whole number from 1000 to 2147483647");
  EXPECT_EQ(ConfigValueRefusal("velmora_api_key", "abc\nPART2"), "velmora_api_key: a value cannot hold a line break");
  EXPECT_EQ(ConfigValueRefusal("dbhostname", "a\rb"), "dbhostname: a value cannot hold a line break");
  for (const char* ok : {"", "1000", "600000"}) EXPECT_EQ(ConfigValueRefusal("scaninterval", ok), "") << ok;
  EXPECT_EQ(ConfigValueRefusal("upcpadlength", "-3"), "");
}

// loglevel is applied to the default logger, and BuildConfigList reads it back from there; an
// unreadable level sets 1.
TEST_F(ConfigTest, LogLevelIsAppliedAndWrittenFromTheLogger) {
  WriteConfigText("loglevel=5\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(GetDefaultLogLevel(), 5);
  EXPECT_EQ(BuildConfigList().Values("loglevel"), "5");
  WriteConfigText("loglevel=five\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(GetDefaultLogLevel(), 1);
}

// Lists split on '|' and on blanks outside double quotes; a quoted item keeps its blanks, and
// doubled quotes stand for one. A value with no '=' gives an empty list, a trailing '|' adds an
// empty item, and a NUL byte ends the value. The stale entry added before each load must be gone,
// so a load replaces the list rather than adding to it.
TEST_F(ConfigTest, ListForms) {
  struct Case {
    std::string value;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"1=StoreA|2=StoreB", {"1=StoreA", "2=StoreB"}},
      {"1=Store A|2=B", {"1=Store", "A", "2=B"}},  // blanks outside quotes split too
      {"001|002", {}},  // a value without any "=" is an empty list
      {"", {}},
      {"\"a=x y\"|\"q=say \"\"hi\"\"\"", {"a=x y", "q=say \"hi\""}},
      {"a=1 b=2", {"a=1", "b=2"}},
      {"a=1|", {"a=1", ""}},
      {"a=1|b=2\0c=3"s, {"a=1", "b=2"}},  // the value ends at a NUL byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ClientIDList.Add("stale=1");
    WriteConfigText("clientids=" + c.value + "\r\nvendors=" + c.value + "\r\n");
    ASSERT_TRUE(Load());
    EXPECT_EQ(ClientIDList.Items(), c.expected);
    EXPECT_EQ(VendorList.Items(), c.expected);
  }
  ClientIDList.Clear();
  ClientIDList.Add("1=Main Street");
  ClientIDList.Add("2=Say \"hi\"");
  ClientIDList.Add("3=plain");
  TStringList written = BuildConfigList();
  // Items holding blanks or quotes are written quoted with inner quotes doubled, and plain items
  // stay bare; a save then load returns the same list.
  EXPECT_EQ(written.Values("clientids"), "\"1=Main Street\"|\"2=Say \"\"hi\"\"\"|3=plain");
  ASSERT_NO_THROW(SaveConfig());
  TStringList saved = ClientIDList;
  ClientIDList.Clear();
  ASSERT_TRUE(Load());
  EXPECT_EQ(ClientIDList, saved);
}

// With no lastsuccessfulupload key, the first load sets it to one day before the manual clock. A
// reload an hour later keeps it. An unreadable stamp reads as 0 and is again replaced by a day
// before the now later clock, so the value moves by that hour.
TEST_F(ConfigTest, LastSuccessfulUploadDefaultsToADayAgoOnce) {
  auto clock = std::make_shared<TManualClock>(EncodeDateTime(2025, 6, 1, 12, 0, 0, 0));
  SetDefaultClock(clock);
  WriteConfigText("scaninterval=600000\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(LastSuccessfulUpload, EncodeDateTime(2025, 5, 31, 12, 0, 0, 0));
  clock->Advance(3600 * 1000);
  ASSERT_TRUE(Load());
  EXPECT_EQ(LastSuccessfulUpload, EncodeDateTime(2025, 5, 31, 12, 0, 0, 0)) << "later loads keep it";
  WriteConfigText("lastsuccessfulupload=not a stamp\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(LastSuccessfulUpload, EncodeDateTime(2025, 5, 31, 13, 0, 0, 0)) << "unreadable reads as 0, then a day ago";
  // Restores the default clock so later tests do not see the manual one.
  SetDefaultClock(nullptr);
}

// Stamps in the file are UTC and held in local time: in EST5 (UTC-5), 14:07:09.042 loads as
// 09:07:09.042 and is written back unchanged. An unset stamp of 0 is converted too, so its written
// form depends on the zone (UTC+2 gives 22:00 the day before). Reading it back still gives 0 in
// every zone. The T-separated form is not accepted for lastquery.
TEST_F(ConfigTest, StampsConvertWithTheCurrentBias) {
  {
    TScopedTimeZone tz("EST5");  // UTC-5, no daylight saving
    WriteConfigText("lastquery=2024-03-05 14:07:09.042\r\nlastsuccessfulupload=2024-03-05 14:07:09.042\r\n");
    ASSERT_TRUE(Load());
    EXPECT_TRUE(NearlyEqual(LastQuery, EncodeDateTime(2024, 3, 5, 9, 7, 9, 42)));
    EXPECT_EQ(BuildConfigList().Values("lastquery"), "2024-03-05 14:07:09.042");
  }
  struct Case {
    const char* tz;
    const char* writtenZero;
  };
  for (const Case& c : {Case{"UTC0", "1899-12-30 00:00:00.000"}, Case{"EET-2", "1899-12-29 22:00:00.000"},
                        Case{"EST5", "1899-12-30 05:00:00.000"}}) {
    SCOPED_TRACE(c.tz);
    TScopedTimeZone tz(c.tz);
    LastQuery = 0;
    EXPECT_EQ(BuildConfigList().Values("lastquery"), c.writtenZero) << "0 is always written";
    SaveConfig();
    LastQuery = 1;
    ASSERT_TRUE(Load());
    EXPECT_EQ(LastQuery, 0) << "an unset stamp stays unset in every zone";
  }
  WriteConfigText("lastquery=2024-03-05T14:07:09\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(LastQuery, 0) << "unreadable gives 0";
}

// The support account name has a default and the password is empty; an empty password is not
// written.
TEST_F(ConfigTest, QeltAccountDefaults) {
  WriteConfigText("scaninterval=600000\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(QeltFTPUserName, "qeltsupport");
  EXPECT_EQ(QeltFTPPassword, "");
  TStringList written = BuildConfigList();
  EXPECT_EQ(written.Values("qeltftpusername"), "qeltsupport");
  EXPECT_EQ(written.IndexOfName("qeltftppassword"), -1);
}

// Sets every saved variable to a non-default value and saves. Checks that the decoded file equals
// BuildConfigList's text ending in CRLF, with keys in ConfigKeyNames order and ten empty keys left
// out. Checks that the database keys sit between dbfile and velmora_api_key with their defaults,
// and that a reset plus load gives the same list.
TEST_F(ConfigTest, SaveWritesEveryKeyInOrderAndLoadsBack) {
  ClientIDList.Add("1=One");
  VendorList.Add("V=Vendor X");
  UseVendorFilters = true;
  ScanScheduling = 0;
  ScanInterval = 120000;
  SleepBegin = Hm(23, 0);
  SleepEnd = Hm(5, 30);
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s) ScheduleSlots[d][s] = Hm(d + 1, s * 5);
  RunImmediate = true;
  DBHostName = "rpro-db";
  DBConnectDelay = 30;
  DebugMode = DebugSMTP = CreateExtendedBatch = true;
  FTPDirectory = "/upload";
  UPCPadLength = 12;
  QeltFTPUserName = "support2";
  QeltFTPPassword = "pw1";
  RestartOnMissingData = NotifyOnStartup = true;
  LastQuery = EncodeDateTime(2024, 1, 2, 3, 4, 5, 6);
  LastSuccessfulUpload = EncodeDateTime(2024, 2, 3, 4, 5, 6, 7);
  DBProvider = "SQLite";
  DBUser = "u";
  DBPassword = "p";
  DBOdbcDriver = "Oracle 19";
  DBFile = "/data/rpro.db";
  VelmoraApiKey = "key";
  VelmoraLastSyncOrders = EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
  SetDefaultLogLevel(2);
  ASSERT_NO_THROW(SaveConfig());

  const TStringList before = BuildConfigList();
  const std::string text = ReadConfigText();
  EXPECT_EQ(text, before.Text());
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(LineNames(text).size(), ConfigKeyNames().size() - 10)
      << "left out: the floor, five watermarks, the integration id, the dry-run path and the two secret files, "
         "all empty";
  std::vector<std::string> order = ConfigKeyNames();
  std::vector<std::string> names = LineNames(text);
  // Each adjacent pair must follow ConfigKeyNames order; the std::find positions are compared as
  // iterators.
  for (size_t i = 1; i < names.size(); ++i) {
    auto a = std::find(order.begin(), order.end(), names[i - 1]);
    auto b = std::find(order.begin(), order.end(), names[i]);
    EXPECT_LT(a, b) << names[i - 1] << " before " << names[i];
  }
  EXPECT_LT(text.find("lastsuccessfulupload="), text.find("dbprovider="));
  EXPECT_LT(text.find("dbfile="), text.find("velmora_api_key="));
  // The added database keys after dbfile, before the "velmora_" keys, with their defaults.
  EXPECT_LT(text.find("dbfile="), text.find("dbport=1521\r\n"));
  EXPECT_LT(text.find("dbport="), text.find("dbservicename=RPROODS\r\n"));
  EXPECT_LT(text.find("dbservicename="), text.find("dblogintimeout=30\r\n"));
  EXPECT_LT(text.find("dblogintimeout="), text.find("dbquerytimeout=600\r\n"));
  EXPECT_LT(text.find("dbquerytimeout="), text.find("velmora_api_key="));

  // Reset first, so the load alone must supply every value.
  ResetConfigValues();
  ASSERT_TRUE(Load());
  EXPECT_EQ(BuildConfigList(), before);
  EXPECT_EQ(DBPassword, "p");
  EXPECT_EQ(VendorList.Values("V"), "Vendor X");
  EXPECT_EQ(GetDefaultLogLevel(), 2);
}

// The saved file has the plain text's length and shows neither key nor value in the clear. Every
// byte differs from the plain byte by the same nonzero key. Applying ScrambleConfigBytes twice
// restores any bytes, including CR, LF and high bytes.
TEST_F(ConfigTest, FileIsScrambledWithOneKeyByte) {
  DBHostName = "plain-host";
  SaveConfig();
  const std::string raw = ReadFileBytes(ConfigFilePath());
  const std::string plain = BuildConfigList().Text();
  ASSERT_EQ(raw.size(), plain.size());
  EXPECT_EQ(raw.find("scaninterval"), std::string::npos);
  EXPECT_EQ(raw.find("plain-host"), std::string::npos);
  const unsigned char key = static_cast<unsigned char>(raw[0] ^ plain[0]);
  EXPECT_NE(key, 0);
  for (size_t i = 0; i < raw.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(raw[i] ^ plain[i]), key) << "byte " << i;
  EXPECT_EQ(ScrambleConfigBytes(raw), plain);
  EXPECT_EQ(ScrambleConfigBytes(ScrambleConfigBytes("any\r\ntext\x01\xff")), "any\r\ntext\x01\xff");
}

// The save writes a temporary file named after the config path plus '.tmp' and the process id. A
// folder of that name makes the write fail before the rename, so SaveConfig throws EFileError
// naming the config path. The previous file stays byte for byte and still loads the old host.
TEST_F(ConfigTest, SaveIsAtomicWithOwnerOnlyMode) {
  DBHostName = "first";
  SaveConfig();
  ExpectOwnerOnly(ConfigFilePath());
  const std::string old = ReadFileBytes(ConfigFilePath());

  // The temporary file's name is taken by a folder, so the write fails before the rename.
  ASSERT_TRUE(ForceDirectories(ConfigFilePath() + ".tmp" + std::to_string(getpid())));
  DBHostName = "second";
  try {
    SaveConfig();
    FAIL() << "the save should fail";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(ConfigFilePath()), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadFileBytes(ConfigFilePath()), old) << "the old file is intact";
  ASSERT_TRUE(Load());
  EXPECT_EQ(DBHostName, "first");
}

// When ExeDir runs through a regular file, the save throws EFileError whose message holds the full
// config path.
TEST_F(ConfigTest, SaveIntoAPathThatCannotHoldTheFileNamesIt) {
  WriteFileAtomic(Dir + "notafolder", "x");
  ExeDir = Dir + "notafolder/";
  try {
    SaveConfig();
    FAIL() << "the save should fail";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find(ExeDir + "VelmoraRPro9.cfg"), std::string::npos) << e.what();
  }
}

// SaveConfigKeys rewrites only the named keys in the current file, matched in any case, so another
// writer's edits to other keys and unknown lines survive. A watermark of 0 removes its line, and a
// key not yet in the file is inserted where the file order places it. Watermarks use the ISO form
// ending in Z, the owner-only mode holds, and an unknown key throws std::invalid_argument.
TEST_F(ConfigTest, SaveConfigKeysChangesOnlyTheNamedKeys) {
  DBHostName = "mine";
  VelmoraLastSyncUsers = EncodeDateTime(2024, 1, 1, 0, 0, 0, 0);
  SaveConfig();
  // Another program edits the file meanwhile.
  TStringList file;
  file.SetText(ReadConfigText());
  file.SetValue("dbhostname", "theirs");
  file.Add("somethingelse=kept");
  WriteConfigText(file.Text());

  VelmoraLastSyncCustomers = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
  VelmoraLastSyncUsers = 0;
  ASSERT_NO_THROW(SaveConfigKeys({"velmora_last_sync_customers", "VELMORA_LAST_SYNC_USERS"}));
  TStringList after;
  after.SetText(ReadConfigText());
  EXPECT_EQ(after.Values("dbhostname"), "theirs");
  EXPECT_EQ(after.Values("somethingelse"), "kept");
  EXPECT_EQ(after.Values("velmora_last_sync_customers"), "2024-03-05T14:07:09.042Z");
  EXPECT_EQ(after.IndexOfName("velmora_last_sync_users"), -1) << "a watermark of 0 leaves the file";
  EXPECT_EQ(after.IndexOfName("velmora_last_sync_customers"), after.IndexOfName("velmora_sync_refunds") + 1)
      << "a new line goes where the file order wants it";
  ExpectOwnerOnly(ConfigFilePath());

  EXPECT_THROW(SaveConfigKeys({"no_such_key"}), std::invalid_argument);
}

// With no file to update, SaveConfigKeys writes the whole list, as SaveConfig does.
TEST_F(ConfigTest, SaveConfigKeysWithoutAFileSavesEverything) {
  DBHostName = "h";
  SaveConfigKeys({"velmora_last_sync_orders"});
  EXPECT_EQ(ReadConfigText(), BuildConfigList().Text());
}

// Every malformed input must still load: 64 KiB of bytes from a fixed seed so failures repeat,
// lines without '=', 1 MiB values, a file cut in half and embedded NULs. Lines without '=' are
// logged as ignored, and a 1 MiB host name is kept whole.
TEST_F(ConfigTest, BadInputLoadsWithoutCrashing) {
  std::mt19937 rng(12345);
  std::string random(64 * 1024, '\0');
  for (auto& c : random) c = static_cast<char>(rng() & 0xFF);

  SleepBegin = Hm(1, 0);
  SaveConfig();
  const std::string saved = ReadConfigText();

  struct Case {
    const char* name;
    std::string text;
  };
  const std::string mib(1024 * 1024, '7');
  const Case cases[] = {
      {"random bytes", random},
      {"lines without equals", "just text\r\nmore text\r\n\r\n\n\r"},
      {"1 MiB line", "dbhostname=" + mib + "\r\nscaninterval=" + mib + "\r\nclientids=a=" + mib + "\r\n"},
      {"truncated file", saved.substr(0, saved.size() / 2)},
      {"NUL bytes", "dbhostname=a\0b\r\nclientids=x=1|\0\0\r\nsleepbegin=\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConfigText(c.text);
    EXPECT_TRUE(Load());
  }
  EXPECT_NE(LogText().find("without \"=\" ignored"), std::string::npos);
  WriteConfigText("dbhostname=" + mib + "\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(DBHostName, mib);
}

// Unreadable values either fall back to their default (scanscheduling 1, scaninterval 600000,
// dbconnectdelay 120, velmora_batch_size 50, velmora_mode graphql) or keep what was there (times,
// upcpadlength). Stamps become 0, flags false and lists empty, and each key is logged with 'cannot
// read'.
TEST_F(ConfigTest, UnreadableValuesKeepOrDefaultAndAreLogged) {
  SleepBegin = Hm(1, 0);
  ScheduleSlots[6][5] = Hm(2, 0);
  UPCPadLength = 4;
  WriteConfigText(
      "scanscheduling=one\r\nscaninterval=1e6\r\nsleepbegin=noon\r\nsaturdaytime6=??\r\nlastquery=yesterday\r\n"
      "dbconnectdelay=soon\r\nupcpadlength=wide\r\nrunimmediate=yes\r\nclientids=001|002\r\n"
      "velmora_batch_size=lots\r\nvelmora_last_sync_orders=2024-13-01T00:00:00Z\r\nvelmora_mode=xml\r\n");
  ASSERT_TRUE(Load());
  EXPECT_EQ(ScanScheduling, 1);
  EXPECT_EQ(ScanInterval, 600000);
  EXPECT_EQ(SleepBegin, Hm(1, 0));
  EXPECT_EQ(ScheduleSlots[6][5], Hm(2, 0));
  EXPECT_EQ(LastQuery, 0);
  EXPECT_EQ(DBConnectDelay, 120);
  EXPECT_EQ(UPCPadLength, 4);
  EXPECT_FALSE(RunImmediate);
  EXPECT_TRUE(ClientIDList.Empty());
  EXPECT_EQ(VelmoraBatchSize, 50);
  EXPECT_EQ(VelmoraLastSyncOrders, 0);
  EXPECT_EQ(VelmoraMode, TVelmoraMode::graphql);
  const std::string log = LogText();
  for (const char* key : {"scanscheduling", "scaninterval", "sleepbegin", "saturdaytime6", "lastquery",
                          "dbconnectdelay", "upcpadlength", "runimmediate", "clientids", "velmora_batch_size",
                          "velmora_last_sync_orders", "velmora_mode"})
    EXPECT_NE(log.find(std::string(key) + ": cannot read"), std::string::npos) << key;

  // The same bad file at the next reload is not reported again.
  const size_t lines = std::count(log.begin(), log.end(), '\n');
  ASSERT_TRUE(Load());
  const std::string again = LogText();
  // Compared by newline count: any repeated warning would add lines.
  EXPECT_EQ(static_cast<size_t>(std::count(again.begin(), again.end(), '\n')), lines);
}

// MaskSecrets replaces the part after the first '=' of each secret key, matched in any case, with
// eight asterisks. An empty value stays empty. Lines without '=' and keys that only start with a
// secret name are left alone, and LF-only lines work too.
TEST_F(ConfigTest, SecretsAreMaskedAndNeverLogged) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"velmora_api_key=abc\r\n", "velmora_api_key=********\r\n"},
      {"QELTFTPPASSWORD=pw\r\ndbhostname=h\r\n", "QELTFTPPASSWORD=********\r\ndbhostname=h\r\n"},
      {"dbpassword=x=y\ndbuser=u", "dbpassword=********\ndbuser=u"},
      {"dbpassword=\r\n", "dbpassword=\r\n"},
      {"velmora_api_key\r\nnoequals", "velmora_api_key\r\nnoequals"},
      {"velmora_api_key_2=visible\r\n", "velmora_api_key_2=visible\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
  for (const char* k : {"velmora_api_key", "qeltftppassword", "dbpassword", "DbPassword"}) EXPECT_TRUE(IsSecretKey(k));
  for (const char* k : {"velmora_endpoint", "qeltftpusername", "dbuser", ""}) EXPECT_FALSE(IsSecretKey(k));

  // loglevel=9 turns on the trace lines, so the check that no secret appears covers the load, the
  // full save and the partial save.
  WriteConfigText("velmora_api_key=SECRET-KEY-1\r\nqeltftppassword=SECRET-PW-2\r\ndbpassword=SECRET-DB-3\r\n"
                  "loglevel=9\r\n");
  ASSERT_TRUE(Load());
  SaveConfig();
  SaveConfigKeys({"velmora_api_key"});
  const std::string log = LogText();
  EXPECT_NE(log.find("Writing config to file"), std::string::npos) << "the trace lines were written";
  for (const char* secret : {"SECRET-KEY-1", "SECRET-PW-2", "SECRET-DB-3"}) EXPECT_EQ(log.find(secret), std::string::npos);
}

// ConfigUnitStart takes the base folder from -basedir, clears every schedule slot to -1 and sets
// '|' as the list delimiter. For each companion program it logs either a version line or a failure
// line, never both.
TEST_F(ConfigTest, UnitStartLogsVersionsAndFolders) {
  SetCommandLine(std::vector<std::string>{"test_config", "-basedir=" + Dir});
  ScheduleSlots[0][0] = Hm(1, 0);
  ExeDir = "/elsewhere/";
  ConfigUnitStart("test_config");
  EXPECT_EQ(ExeDir, Dir);
  EXPECT_EQ(ScheduleSlots[0][0], -1);
  EXPECT_EQ(ClientIDList.Delimiter(), '|');
  const std::string log = LogText();
  for (const char* program : {"VelmoraSyncService", "VelmoraConfigurator"}) {
    const std::string file = std::string(program) + ExeSuffix;
    const std::string path = JoinPath(ExecutableFolder(), file);
    const bool versionLine = log.find(file + " (" + path + "): ") != std::string::npos;
    const bool failureLine = log.find("Unable to acquire the version number for \"" + path + "\": ") != std::string::npos;
    // != on the two bools is an exclusive or.
    EXPECT_TRUE(versionLine != failureLine) << program;
  }
  EXPECT_NE(log.find("ExeDir: " + Dir), std::string::npos);
  EXPECT_NE(log.find("LogDir: " + LogFolder), std::string::npos);
}
