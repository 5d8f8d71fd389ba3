#pragma once
// The date-time value the whole system computes with: days since 30 December 1899,
// the time of day as the fraction. 0 means "unset" wherever a date is optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
constexpr double MinsPerDay = 1440.0;

struct TDateParts {
  int Year = 1899, Month = 12, Day = 30;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// Throws std::invalid_argument for a date or time out of range.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out);

// Splits a value into its calendar and clock parts (rounded to the millisecond).
TDateParts DecodeDateTime(TDateTime value);
// Sunday = 1 ... Saturday = 7.
int DayOfWeek(TDateTime value);
// Whole days (date part) and time of day (fraction) as the system takes them.
TDateTime DateOf(TDateTime value);
TDateTime TimeOf(TDateTime value);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Conversions between the day count and the Unix epoch (milliseconds, UTC-agnostic).
TDateTime UnixMsToDateTime(int64_t ms);
int64_t DateTimeToUnixMs(TDateTime value);

// Local time of the machine and its current bias: UTC = local + bias (minutes, DST included).
TDateTime SystemNow();
TDateTime SystemNowUTC();
int CurrentBiasMinutes();
// The bias the machine's time-zone rules give at a UTC moment (daylight saving when in force).
int BiasMinutesAt(TDateTime utc);
// Replaces the machine's zone for this process by a fixed one, written the posix way without
// daylight saving ("UTC0", "EST5", "EET-2"); nothing restores the machine's zone. For tests.
void OverrideTimeZone(const std::optional<std::string>& APosixZone);
TDateTime LocalToUTC(TDateTime local);
TDateTime UTCToLocal(TDateTime utc);
// Milliseconds since the Unix epoch of a local wall-clock time, with the bias in force at that
// time (so a daylight-saving change between two times counts). A time that the change skips is
// taken as the same time after it.
int64_t LocalWallClockToUnixMs(TDateTime local);

// Formats with the patterns the system uses: yyyy yy m mm d dd ddd dddd h hh n nn s ss z zzz
// ampm am/pm a/p, "/" and ":" (the fixed regional separators), 'quoted' and "quoted" literals.
// "mm" directly after an hour is minutes, as in the classic formatter.
std::string FormatDateTime(std::string_view pattern, TDateTime value);

// Reads a time of day from the beginning of text with the regional settings: h[:n[:s[.z]]] with an
// optional AM/PM designator. Returns the fraction of a day, or nothing when no time can be read.
std::optional<TDateTime> TryReadTimeOfDay(std::string_view text);

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]" with the given separators; nothing when unreadable.
std::optional<TDateTime> TryParseDateTime(std::string_view text, char dateSep = '-', char timeSep = ':');

// ISO 8601: "yyyy-mm-ddThh:nn:ss.zzzZ" written as is (no zone conversion).
std::string DateToISO8601(TDateTime value);
// Reads ISO 8601 (date, optional time with fraction, optional Z or +hh[:mm]/-hh[:mm]) and
// returns it as UTC. A text without a zone is taken as UTC. Nothing when unreadable.
std::optional<TDateTime> ISO8601ToDate(std::string_view text);
