/*
 * Checks the date and time helpers: pattern formatting, encoding to and decoding from a day count,
 * day of week, reading times and date-times from text, and writing and reading ISO 8601. A
 * TDateTime holds whole days since the epoch, which encodes to 0, with the time of day as the
 * fraction. Most cases are tables run in a loop, with the input attached to each failure.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTime.h"

namespace {
const TDateTime kSample = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);  // a Tuesday
}

TEST(DateTime, FormatPatterns) {
  struct Case {
    const char* pattern;
    TDateTime value;
    const char* expected;
  };
  // "mm" means months unless it follows an hour. ampm and am/pm switch to a 12-hour clock where
  // hour 0 reads 12, and the marker keeps the pattern's case. Quoted text is copied as it stands.
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", kSample, "2024-03-05 14:07:09.042"},
      {"hh:nn ampm", kSample, "02:07 PM"},
      {"hh:nn ampm", EncodeTime(0, 5, 0, 0), "12:05 AM"},
      {"hh:nn ampm", EncodeTime(12, 0, 0, 0), "12:00 PM"},
      {"hh:nn ampm", EncodeTime(21, 5, 59, 999), "09:05 PM"},
      {"h:mm", kSample, "14:07"},  // "mm" after an hour is minutes
      {"hh:mm:ss", kSample, "14:07:09"},
      {"mm/dd/yyyy", kSample, "03/05/2024"},
      {"m/d/yy", kSample, "3/5/24"},
      {"yyyymmdd", kSample, "20240305"},
      {"hhnnsszzz", kSample, "140709042"},
      {"dddd, ddd", kSample, "Tuesday, Tue"},
      {"'T'hh\"h\"", kSample, "T14h"},
      {"h am/pm", kSample, "2 pm"},
      {"h AM/PM", kSample, "2 PM"},
      {"h a/p", EncodeTime(9, 0, 0, 0), "9 a"},
      {"yyyy-mm-dd", 0, "1899-12-30"},
      // Digits beyond the padded width are written whole, as printf pads them.
      {"yyyy-mm-dd yy", EncodeDate(9999, 12, 31) + 1, "10000-01-01 00"},
      {"yyyy-mm-dd yy", EncodeDate(5, 7, 8), "0005-07-08 05"},
      {"yyyy zzz z", EncodeDateTime(2024, 1, 1, 0, 0, 0, 7), "2024 007 7"},
      {"YYYY-MM-DD HH:NN:SS", kSample, "2024-03-05 14:07:09"},  // letters of either case
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << c.pattern;
}

// Each entry must come back field for field after encoding. This includes times before the epoch,
// whose serials are negative, and the smallest and largest years in the table.
TEST(DateTime, EncodeDecodeRoundTrips) {
  struct Case {
    int y, m, d, h, n, s, z;
  };
  const Case cases[] = {
      {2024, 2, 29, 23, 59, 59, 999}, {1899, 12, 30, 0, 0, 0, 0}, {1900, 1, 1, 12, 0, 0, 0},
      {9999, 12, 31, 23, 59, 59, 999}, {1, 1, 1, 0, 0, 0, 1},    {1899, 12, 29, 22, 0, 0, 0},
      {1970, 1, 1, 0, 0, 0, 0},        {2000, 2, 29, 6, 30, 15, 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    TDateParts p = DecodeDateTime(EncodeDateTime(c.y, c.m, c.d, c.h, c.n, c.s, c.z));
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.m);
    EXPECT_EQ(p.Day, c.d);
    EXPECT_EQ(p.Hour, c.h);
    EXPECT_EQ(p.Minute, c.n);
    EXPECT_EQ(p.Second, c.s);
    EXPECT_EQ(p.MSec, c.z);
  }
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2);
  EXPECT_EQ(EncodeDate(2025, 1, 1), 45658);
  // Invalid parts make the Encode functions throw std::invalid_argument, while TryEncodeDate
  // reports the same problem by returning false.
  EXPECT_THROW(EncodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), std::invalid_argument);
  TDateTime out;
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, out));
}

// Days are numbered 1 for Sunday through 7 for Saturday, and serial 0 falls on a Saturday.
TEST(DateTime, DayOfWeekStartsOnSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 3)), 1);
  EXPECT_EQ(DayOfWeek(kSample), 3);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 9)), 7);
  EXPECT_EQ(DayOfWeek(0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(DayOfWeek(EncodeDate(1899, 12, 24)), 1);
}

TEST(DateTime, ReadTimeOfDay) {
  struct Case {
    const char* text;
    int hour, minute;  // -1: nothing readable
  };
  // With am or pm, 12 am maps to hour 0 and 12 pm to hour 12, and a bare hour means minute 0.
  // Leading spaces and text after the time are allowed. 13 pm, hour 24, minute 60 and a colon with
  // no minutes are rejected.
  const Case cases[] = {
      {"9:05 pm", 21, 5},   {"09:05 PM", 21, 5}, {"12:00 AM", 0, 0},  {"12:00 PM", 12, 0}, {"12:30 am", 0, 30},
      {"23:59", 23, 59},    {"7", 7, 0},         {" 7:15am", 7, 15},  {"8:10 am tomorrow", 8, 10},
      {"13:00 pm", -1, -1}, {"x", -1, -1},       {"", -1, -1},        {"24:00", -1, -1},   {"9:", -1, -1},
      {"9:60", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<TDateTime> t = TryReadTimeOfDay(c.text);
    if (c.hour < 0) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    EXPECT_NEAR(*t, EncodeTime(c.hour, c.minute, 0, 0), 1e-9);
  }
  // Seconds and a fraction of a second are read too, so .5 gives 500 ms.
  EXPECT_NEAR(*TryReadTimeOfDay("10:20:30.5"), EncodeTime(10, 20, 30, 500), 1e-9);
}

TEST(DateTime, ParseDateTimeWithSeparators) {
  EXPECT_NEAR(*TryParseDateTime("2024-03-05 14:07:09.042"), kSample, 1e-9);
  // The second and third arguments replace the date and time separators.
  EXPECT_NEAR(*TryParseDateTime("2024/03/05 14.07", '/', '.'), EncodeDateTime(2024, 3, 5, 14, 7, 0, 0), 1e-9);
  // A date alone gives a whole day with no fraction.
  EXPECT_EQ(*TryParseDateTime("2024-03-05"), EncodeDate(2024, 3, 5));
  // A time on a day before the epoch decodes to the same clock time.
  TDateTime early = *TryParseDateTime("1899-12-29 22:00:00.000");
  EXPECT_EQ(early, EncodeDateTime(1899, 12, 29, 22, 0, 0, 0));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", early), "1899-12-29 22:00");
  // An impossible day, a 'T' between date and time, trailing text, words and empty text all fail.
  for (const char* bad : {"2024-02-30", "2024-03-05T14:07", "2024-03-05 14:07 junk", "yesterday", ""})
    EXPECT_FALSE(TryParseDateTime(bad).has_value()) << bad;
}

TEST(DateTime, ISO8601) {
  EXPECT_EQ(DateToISO8601(kSample), "2024-03-05T14:07:09.042Z");
  EXPECT_EQ(DateToISO8601(EncodeDate(2024, 1, 1)), "2024-01-01T00:00:00.000Z");
  // The direct writer gives what the general formatter gives for the same pattern.
  const TDateTime formats[] = {kSample,
                               0,
                               EncodeDateTime(1, 1, 1, 0, 0, 0, 1),
                               EncodeDateTime(9999, 12, 31, 23, 59, 59, 999),
                               EncodeDate(9999, 12, 31) + 1.5,
                               EncodeDateTime(1899, 12, 29, 22, 0, 0, 0),
                               EncodeDateTime(2024, 2, 29, 23, 59, 59, 999) + 0.4 / MSecsPerDay,
                               EncodeDateTime(2024, 2, 29, 23, 59, 59, 999) + 0.6 / MSecsPerDay,  // rounds into March
                               45000.123456789};
  // The values include a year that overflows to five digits and fractions that round to the
  // nearest millisecond. An extra 0.4 ms stays on the same day, while 0.6 ms carries into the next
  // month.
  for (TDateTime v : formats)
    EXPECT_EQ(DateToISO8601(v), FormatDateTime("yyyy-mm-dd'T'hh:nn:ss.zzz'Z'", v)) << std::to_string(v);
  EXPECT_EQ(DateToISO8601(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999) + 0.6 / MSecsPerDay), "2024-03-01T00:00:00.000Z");
  EXPECT_EQ(DateToISO8601(EncodeDate(9999, 12, 31) + 1.5), "10000-01-01T12:00:00.000Z");
  struct Case {
    const char* text;
    TDateTime expected;  // -1: unreadable
  };
  // An offset is subtracted to give UTC: +02:00 moves 16:07 back to 14:07, and -0430 moves 09:37
  // forward to 14:07. Text without an offset is taken as UTC, and a single fraction digit counts
  // as tenths. One-digit fields, out-of-range hours, trailing text and leading spaces fail.
  const Case cases[] = {
      {"2024-03-05T14:07:09.042Z", kSample},
      {"2024-03-05T16:07:09.042+02:00", kSample},
      {"2024-03-05T09:37:09.042-0430", kSample},
      {"2024-03-05T15:07:09.042+01", kSample},
      {"2024-03-05T14:07:09.042", kSample},
      {"2024-03-05T14:07:09.5Z", EncodeDateTime(2024, 3, 5, 14, 7, 9, 500)},
      {"2024-03-05T14:07Z", EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
      {"2024-03-05", EncodeDate(2024, 3, 5)},
      {"2024-03-06T01:00:00+12:00", EncodeDateTime(2024, 3, 5, 13, 0, 0, 0)},
      {"2024-3-5", -1},
      {"2024-03-05T25:00:00Z", -1},
      {"2024-03-05T14:07:09Zjunk", -1},
      {"2024-03-05T14:07:09+2:00", -1},
      {" 2024-03-05", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<TDateTime> v = ISO8601ToDate(c.text);
    if (c.expected < 0) {
      EXPECT_FALSE(v.has_value());
      continue;
    }
    ASSERT_TRUE(v.has_value());
    // Half a millisecond of tolerance allows for floating-point rounding of the day fraction.
    EXPECT_NEAR(*v, c.expected, 0.5 / MSecsPerDay);
  }
}
