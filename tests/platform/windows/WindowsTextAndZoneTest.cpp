// The Windows pieces under the platform: UTF-16 at the system calls, the time-zone rules, files
// with non-ASCII names.
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/FileUtils.h"
#include "platform/windows/TimeZone.h"
#include "platform/windows/WinText.h"

TEST(WindowsText, Utf8AndUtf16RoundTrip) {
  struct Case {
    const char* utf8;
    std::wstring wide;
  };
  // The cases cover empty text, ASCII, and multi-byte UTF-8 sequences of two, three and four
  // bytes. The four-byte case must become a surrogate pair, two wchar_t units.
  const Case cases[] = {
      {"", L""},
      {"plain ASCII", L"plain ASCII"},
      {"Caf\xC3\xA9 M\xC3\xBCller", L"Caf\u00E9 M\u00FCller"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80 outside the BMP", L"\U0001F600 outside the BMP"},  // a surrogate pair
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(WideToUtf8(c.wide), c.utf8);
  }
  // The string_view has an embedded NUL. Both conversions must use explicit lengths, or the NUL
  // and the byte after it would be dropped.
  EXPECT_EQ(WideToUtf8(Utf8ToWide(std::string_view("a\0b", 3))), std::string("a\0b", 3)) << "lengths, not C strings";
  // An invalid byte becomes U+FFFD instead of failing the conversion.
  EXPECT_EQ(Utf8ToWide("bad \xFF byte"), L"bad \uFFFD byte");
}

TEST(WindowsText, ErrorMessagesAreText) {
  EXPECT_FALSE(WinErrorMessage(ERROR_FILE_NOT_FOUND).empty());
  // System messages are formatted with a trailing line break, which WinErrorMessage must strip.
  EXPECT_NE(WinErrorMessage(ERROR_FILE_NOT_FOUND).back(), '\n');
}

TEST(WindowsFiles, NonAsciiNamesAndContents) {
  wchar_t temp[MAX_PATH];
  // GetTempPathW returns the path length, or 0 on failure.
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The non-ASCII folder name makes every file call below go through the UTF-8 to UTF-16
  // conversion.
  const std::string folder = JoinPath(WideToUtf8(temp), "velmora-\xC3\xA9t\xC3\xA9-\xE6\x97\xA5");
  // ForceDirectories creates the folder and its child in one call.
  ASSERT_TRUE(ForceDirectories(JoinPath(folder, "sub")));
  const std::string file = JoinPath(folder, "Kunde M\xC3\xBCller.cfg");
  WriteFileAtomic(file, "dbhostname=S\xC3\xA3o Paulo\r\n");
  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(DirectoryExists(JoinPath(folder, "sub")));
  EXPECT_EQ(ReadFileBytes(file), "dbhostname=S\xC3\xA3o Paulo\r\n");
  // ListFiles returns bare names filtered by the pattern, so the folder "sub" is not listed.
  EXPECT_EQ(ListFiles(folder, "*.cfg"), std::vector<std::string>{"Kunde M\xC3\xBCller.cfg"});
  EXPECT_GT(FileAge(file), 0);

  TFileHandle log;
  ASSERT_EQ(log.OpenAppend(JoinPath(folder, "Mod.log")), TFileHandle::TOpenResult::Ok) << log.LastError();
  size_t written = 0;
  EXPECT_TRUE(log.Write("line\r\n", written));
  // Six bytes: four letters plus CR and LF.
  EXPECT_EQ(written, 6u);
  EXPECT_TRUE(log.Close());
  // An existing file gives Exists, not Failed, so callers can tell the two apart.
  EXPECT_EQ(log.CreateNew(JoinPath(folder, "Mod.log")), TFileHandle::TOpenResult::Exists);
  // A missing parent folder gives Failed and leaves a message in LastError.
  EXPECT_EQ(log.OpenAppend(JoinPath(folder, "no such folder\\Mod.log")), TFileHandle::TOpenResult::Failed);
  EXPECT_FALSE(log.LastError().empty());

  EXPECT_TRUE(DeleteFile(file));
  EXPECT_TRUE(DeleteFile(JoinPath(folder, "Mod.log")));
  // RemoveDirectoryW only removes empty folders, so "sub" goes first. The results are ignored, so
  // a leftover folder does not fail the test.
  RemoveDirectoryW(Utf8ToWide(JoinPath(folder, "sub")).c_str());
  RemoveDirectoryW(Utf8ToWide(folder).c_str());
}

namespace {
// Central European rules: UTC+1, UTC+2 from the last Sunday of March 02:00 local to the last
// Sunday of October 03:00 local.
TIME_ZONE_INFORMATION CentralEurope() {
  TIME_ZONE_INFORMATION tz{};
  // Bias is in minutes with UTC = local + bias, so -60 means UTC+1. During daylight time
  // DaylightBias is added: -60 + -60 = -120.
  tz.Bias = -60;
  tz.StandardBias = 0;
  tz.DaylightBias = -60;
  // The SYSTEMTIME fields are year, month, day of week, day, hour and so on. A year of 0 marks a
  // yearly rule, and day 5 means the last such weekday of the month.
  tz.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};  // month 10, Sunday, fifth (= last) one, 03:00
  tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
  return tz;
}

// US Eastern: UTC-5, UTC-4 from the second Sunday of March to the first Sunday of November.
TIME_ZONE_INFORMATION UsEastern() {
  TIME_ZONE_INFORMATION tz{};
  // 300 minutes means UTC-5; with DaylightBias it becomes 300 - 60 = 240. StandardBias stays 0
  // from the value initialisation.
  tz.Bias = 300;
  tz.DaylightBias = -60;
  tz.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};
  tz.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};
  return tz;
}
}  // namespace

TEST(WindowsTimeZone, BiasOnBothSidesOfADaylightSavingChange) {
  const TIME_ZONE_INFORMATION europe = CentralEurope(), eastern = UsEastern();
  struct Case {
    const char* what;
    const TIME_ZONE_INFORMATION* zone;
    TDateTime utc;
    int bias;
  };
  // Each pair sits one second either side of a change. The instant of the change already carries
  // the new bias.
  const Case cases[] = {
      // 2024-03-31 01:00 UTC is 02:00 CET -> 03:00 CEST.
      {"Europe, a second before spring", &europe, EncodeDateTime(2024, 3, 31, 0, 59, 59, 0), -60},
      {"Europe, at the spring change", &europe, EncodeDateTime(2024, 3, 31, 1, 0, 0, 0), -120},
      {"Europe, summer", &europe, EncodeDateTime(2024, 7, 1, 12, 0, 0, 0), -120},
      // 2024-10-27 01:00 UTC is 03:00 CEST -> 02:00 CET.
      {"Europe, a second before autumn", &europe, EncodeDateTime(2024, 10, 27, 0, 59, 59, 0), -120},
      {"Europe, at the autumn change", &europe, EncodeDateTime(2024, 10, 27, 1, 0, 0, 0), -60},
      {"Europe, winter", &europe, EncodeDateTime(2024, 1, 15, 12, 0, 0, 0), -60},
      // 2024-03-10 07:00 UTC is 02:00 EST -> 03:00 EDT; 2024-11-03 06:00 UTC is 02:00 EDT -> 01:00 EST.
      {"US, before spring", &eastern, EncodeDateTime(2024, 3, 10, 6, 59, 59, 0), 300},
      {"US, after spring", &eastern, EncodeDateTime(2024, 3, 10, 7, 0, 0, 0), 240},
      {"US, before autumn", &eastern, EncodeDateTime(2024, 11, 3, 5, 59, 59, 0), 240},
      {"US, after autumn", &eastern, EncodeDateTime(2024, 11, 3, 6, 0, 0, 0), 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BiasMinutesAt(c.utc, c.zone), c.bias);
  }
}

TEST(WindowsTimeZone, FixedZoneOverrideAndTheMachinesZone) {
  const TDateTime now = SystemNowUTC();
  // A fixed POSIX-style zone is 5 hours west, so its bias is 300. In LocalToUTC, 09:00 local plus
  // 300 minutes is 14:00 UTC.
  OverrideTimeZone(std::string("EST5"));
  EXPECT_EQ(CurrentBiasMinutes(), 300);
  // TDateTime values are compared within a tolerance because they are floating point.
  EXPECT_NEAR(LocalToUTC(EncodeDateTime(2024, 3, 5, 9, 0, 0, 0)), EncodeDateTime(2024, 3, 5, 14, 0, 0, 0), 1e-9);
  OverrideTimeZone(std::string("EET-2"));
  // "EET-2" is east of UTC, so its bias is negative: -120.
  EXPECT_EQ(CurrentBiasMinutes(), -120);
  OverrideTimeZone(std::string("Europe/Berlin"));  // not a fixed zone: the machine's rules
  // A named zone that is not a fixed offset falls back to the machine's rules, the same as passing
  // no zone to BiasMinutesAt.
  EXPECT_EQ(CurrentBiasMinutes(), BiasMinutesAt(now, nullptr));
  // nullopt removes the override entirely.
  OverrideTimeZone(std::nullopt);
  TIME_ZONE_INFORMATION machine{};
  const DWORD state = GetTimeZoneInformation(&machine);
  // The expected value is built the way Windows defines it: Bias plus DaylightBias when daylight
  // time is reported, otherwise plus StandardBias. An unknown state counts as standard here.
  const int expected = machine.Bias + (state == TIME_ZONE_ID_DAYLIGHT ? machine.DaylightBias : machine.StandardBias);
  EXPECT_EQ(CurrentBiasMinutes(), expected);
}
