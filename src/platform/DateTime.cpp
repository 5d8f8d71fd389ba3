/*
 * Converts between calendar dates and TDateTime values, where the whole part counts days and the
 * fraction is the time of day, and formats and parses them as text. Encoding goes through
 * DaysFromCivil plus the 1970-01-01 offset. Decoding splits a value with SplitValue and runs
 * CivilFromDays back. The formatter and the parsers share the digit and case helpers at the top.
 * Local time is derived from the UTC system clock and the current bias.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "platform/StringList.h"

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so January and February belong to the previous year and a leap day
  // falls at the end of its year. An era is 400 years, or 146097 days, and the division rounds
  // down for negative years. The last step moves the count from 0000-03-01 to 1970-01-01.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Reverses DaysFromCivil with the same March-based years and 400-year eras. mp 0 means March until
// the final steps map it back and move January and February into the following year.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

constexpr int64_t kUnixEpochDays = 25569;  // 1970-01-01 as a day count

// Splits a value into whole days and milliseconds of the day, the classic way:
// the date part is truncated towards zero and the time is the absolute fraction.
void SplitValue(TDateTime value, int64_t& days, int64_t& msOfDay) {
  // For -1.25 the whole part is -1 and the fraction 0.25, so the value reads as day -1 at 06:00
  // rather than day -2 at 18:00.
  double whole = std::trunc(value);
  double frac = std::fabs(value - whole);
  days = static_cast<int64_t>(whole);
  msOfDay = std::llround(frac * MSecsPerDay);
  // A fraction such as 0.9999999999 rounds to 86400000 ms, which is carried as a whole day away
  // from zero.
  if (msOfDay >= 86400000) {  // rounding carried into the next day
    msOfDay -= 86400000;
    days += value < 0 ? -1 : 1;
  }
}

// Zero-padded to ADigits (one of 2, 3, 4) as "%0*d" gives it; written directly in its range.
void AppendPadded(std::string& out, int v, int ADigits) {
  static constexpr int kLimit[] = {1, 10, 100, 1000, 10000};
  // kLimit is indexed by the digit count. Values that do not fit, such as a negative number or a
  // five-digit year, go through snprintf, which widens the field instead of cutting it.
  if (v < 0 || v >= kLimit[ADigits]) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", ADigits, v);
    out += buf;
    return;
  }
  char digits[4];
  for (int k = ADigits - 1; k >= 0; --k) {
    digits[k] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(digits, static_cast<size_t>(ADigits));
}

void Append2(std::string& out, int v) { AppendPadded(out, v, 2); }

// One digit group: "m" gives the bare number, "mm" two digits.
void AppendField(std::string& out, int v, size_t patternLen) {
  if (patternLen == 1) out += std::to_string(v);
  else Append2(out, v);
}

bool StartsWithCI(std::string_view s, size_t pos, std::string_view what) {
  if (pos + what.size() > s.size()) return false;
  for (size_t i = 0; i < what.size(); ++i)
    if (LowerAscii(s[pos + i]) != LowerAscii(what[i])) return false;
  return true;
}

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Reads up to maxDigits decimal digits at pos; false when there is none.
bool ReadNumber(std::string_view s, size_t& pos, int maxDigits, int& out) {
  size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < static_cast<size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  if (pos == start) return false;
  out = v;
  return true;
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  // The range checks run first, so 2023-02-29 or month 13 gives false instead of a rolled-over
  // date. 1970-01-01 encodes to kUnixEpochDays.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  out = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kUnixEpochDays);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + msec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime d;
  if (!TryEncodeDate(year, month, day, d)) throw std::invalid_argument("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime t;
  if (!TryEncodeTime(hour, minute, second, msec, t)) throw std::invalid_argument("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime d = EncodeDate(year, month, day);
  TDateTime t = EncodeTime(hour, minute, second, msec);
  // Before day 0 the time is subtracted, matching SplitValue's absolute fraction, so the parts
  // decode back unchanged.
  return d >= 0 ? d + t : d - t;
}

TDateParts DecodeDateTime(TDateTime value) {
  int64_t days, ms;
  SplitValue(value, days, ms);
  TDateParts p;
  CivilFromDays(days - kUnixEpochDays, p.Year, p.Month, p.Day);
  p.MSec = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.Second = static_cast<int>(ms % 60);
  ms /= 60;
  p.Minute = static_cast<int>(ms % 60);
  p.Hour = static_cast<int>(ms / 60);
  return p;
}

int DayOfWeek(TDateTime value) {
  int64_t days, ms;
  SplitValue(value, days, ms);
  // Day 1 of the count is a Sunday, so 1 means Sunday and 7 Saturday. 1970-01-01 is day 25569,
  // which gives (25568 mod 7) + 1 = 5, a Thursday. The correction keeps days before the count's
  // start in range.
  int64_t r = (days - 1) % 7;
  if (r < 0) r += 7;
  return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime value) { return std::trunc(value); }
TDateTime TimeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

TDateTime UnixMsToDateTime(int64_t ms) { return kUnixEpochDays + static_cast<double>(ms) / MSecsPerDay; }

int64_t DateTimeToUnixMs(TDateTime value) { return std::llround((value - kUnixEpochDays) * MSecsPerDay); }

TDateTime SystemNowUTC() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return UnixMsToDateTime(ms.count());
}

int CurrentBiasMinutes() { return BiasMinutesAt(SystemNowUTC()); }

// Local time is UTC minus the bias, so a zone one hour ahead of UTC has a bias of -60 minutes.
TDateTime SystemNow() { return SystemNowUTC() - CurrentBiasMinutes() / MinsPerDay; }

// Both use the bias in force now, whatever moment the value stands for.
TDateTime LocalToUTC(TDateTime local) { return local + CurrentBiasMinutes() / MinsPerDay; }
TDateTime UTCToLocal(TDateTime utc) { return utc - CurrentBiasMinutes() / MinsPerDay; }

// Uses the C library's local calendar instead of the bias, so the zone's offset at that date,
// summer time included, decides the result. The milliseconds are added back because mktime works
// in whole seconds.
int64_t LocalWallClockToUnixMs(TDateTime local) {
  const TDateParts p = DecodeDateTime(local);
  std::tm tm{};
  tm.tm_year = p.Year - 1900;
  tm.tm_mon = p.Month - 1;
  tm.tm_mday = p.Day;
  tm.tm_hour = p.Hour;
  tm.tm_min = p.Minute;
  tm.tm_sec = p.Second;
  tm.tm_isdst = -1;  // let the zone's rules decide
  const std::time_t secs = std::mktime(&tm);
  return static_cast<int64_t>(secs) * 1000 + p.MSec;
}

std::string FormatDateTime(std::string_view pattern, TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  const int dow = DayOfWeek(value);
  // The classic formatter switches to 12-hour clock when the pattern holds any am/pm marker.
  bool twelveHour = false;
  // An am/pm marker anywhere in the pattern switches every hour field to the 12-hour form, so
  // "h:nn ampm" shows 12 for both midnight and noon.
  for (size_t i = 0; i < pattern.size(); ++i)
    if (StartsWithCI(pattern, i, "ampm") || StartsWithCI(pattern, i, "am/pm") || StartsWithCI(pattern, i, "a/p"))
      twelveHour = true;

  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = LowerAscii(c);
    auto run = [&](char ch) {
      size_t n = 0;
      while (i + n < pattern.size() && LowerAscii(pattern[i + n]) == ch) ++n;
      return n;
    };
    // Quoted text is copied without its quotes, and a quote that never closes takes the rest of
    // the pattern as text.
    if (c == '\'' || c == '"') {
      size_t end = pattern.find(c, i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    if (StartsWithCI(pattern, i, "ampm")) {
      out += p.Hour < 12 ? "AM" : "PM";
      i += 4;
      continue;
    }
    if (StartsWithCI(pattern, i, "am/pm")) {
      bool upper = c == 'A';
      out += p.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 5;
      continue;
    }
    if (StartsWithCI(pattern, i, "a/p")) {
      bool upper = c == 'A';
      out += p.Hour < 12 ? (upper ? 'A' : 'a') : (upper ? 'P' : 'p');
      i += 3;
      continue;
    }
    size_t n;
    switch (lc) {
      case 'y':
        n = run('y');
        // One or two y give the last two digits of the year; three or more give the full
        // four-digit year.
        if (n <= 2) {
          Append2(out, p.Year % 100);
        } else {
          AppendPadded(out, p.Year, 4);
        }
        i += n;
        lastWasHour = false;
        break;
      // An m right after an h field means minutes, and separators and other literals in between do
      // not clear that. So "hh:mm" gives minutes while "dd/mm" gives the month, and runs longer
      // than two print the two-digit month.
      case 'm':
        n = run('m');
        if (lastWasHour && n <= 2) {
          AppendField(out, p.Minute, n);
        } else {
          AppendField(out, p.Month, n);
        }
        i += n;
        lastWasHour = false;
        break;
      case 'd':
        n = run('d');
        // d and dd give the day number, ddd the short day name and four or more the long name. dow
        // is 1 for Sunday, hence the -1.
        if (n == 1) out += std::to_string(p.Day);
        else if (n == 2) Append2(out, p.Day);
        else if (n == 3) out += kShortDays[dow - 1];
        else out += kLongDays[dow - 1];
        i += n;
        lastWasHour = false;
        break;
      case 'h': {
        n = run('h');
        int h = p.Hour;
        if (twelveHour) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendField(out, h, n);
        i += n;
        lastWasHour = true;
        break;
      }
      case 'n':
        n = run('n');
        AppendField(out, p.Minute, n);
        i += n;
        lastWasHour = false;
        break;
      case 's':
        n = run('s');
        AppendField(out, p.Second, n);
        i += n;
        lastWasHour = false;
        break;
      case 'z': {
        n = run('z');
        if (n >= 3) AppendPadded(out, p.MSec, 3);
        else out += std::to_string(p.MSec);
        i += n;
        lastWasHour = false;
        break;
      }
      case '/':
        out += '/';  // regional date separator
        ++i;
        break;
      case ':':
        out += ':';  // regional time separator
        ++i;
        break;
      default:
        out += c;
        ++i;
        break;
    }
  }
  return out;
}

// Accepts an hour alone or followed by minutes, seconds and a fraction, as in "7", "07:30" or
// "7:30:15.25". Text after the time and an optional AM/PM marker is not checked.
std::optional<TDateTime> TryReadTimeOfDay(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  int h = 0, n = 0, s = 0, z = 0;
  if (!ReadNumber(text, pos, 2, h)) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!ReadNumber(text, pos, 2, n)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadNumber(text, pos, 2, s)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t start = pos;
        if (!ReadNumber(text, pos, 3, z)) return std::nullopt;
        // Scales the fraction to milliseconds: ".5" is read as 5 and becomes 500, and ".25"
        // becomes 250.
        for (size_t k = pos - start; k < 3; ++k) z *= 10;
      }
    }
  }
  size_t p2 = pos;
  while (p2 < text.size() && text[p2] == ' ') ++p2;
  if (StartsWithCI(text, p2, "AM") || StartsWithCI(text, p2, "PM")) {
    bool pm = std::toupper(static_cast<unsigned char>(text[p2])) == 'P';
    // With AM or PM the hour must be 1 to 12; 12 AM becomes 0 and 12 PM stays 12.
    if (h < 1 || h > 12) return std::nullopt;
    if (h == 12) h = 0;
    if (pm) h += 12;
  }
  TDateTime t;
  if (!TryEncodeTime(h, n, s, z, t)) return std::nullopt;
  return t;
}

std::optional<TDateTime> TryParseDateTime(std::string_view text, char dateSep, char timeSep) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  int y, m, d;
  // The date must be year, month and day in that order with dateSep between them, and the year may
  // have up to four digits.
  if (!ReadNumber(text, pos, 4, y) || pos >= text.size() || text[pos++] != dateSep) return std::nullopt;
  if (!ReadNumber(text, pos, 2, m) || pos >= text.size() || text[pos++] != dateSep) return std::nullopt;
  if (!ReadNumber(text, pos, 2, d)) return std::nullopt;
  TDateTime date;
  if (!TryEncodeDate(y, m, d, date)) return std::nullopt;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  // A date alone, with or without trailing spaces, is a whole day. Otherwise the time may stop
  // after the hour or the minutes and only spaces may follow it, so "2025-03-07 14:05" gives
  // 14:05:00.
  if (pos == text.size()) return date;
  int h = 0, n = 0, s = 0, z = 0;
  if (!ReadNumber(text, pos, 2, h)) return std::nullopt;
  if (pos < text.size() && text[pos] == timeSep) {
    ++pos;
    if (!ReadNumber(text, pos, 2, n)) return std::nullopt;
    if (pos < text.size() && text[pos] == timeSep) {
      ++pos;
      if (!ReadNumber(text, pos, 2, s)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t start = pos;
        if (!ReadNumber(text, pos, 3, z)) return std::nullopt;
        for (size_t k = pos - start; k < 3; ++k) z *= 10;
      }
    }
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos != text.size()) return std::nullopt;
  TDateTime t;
  if (!TryEncodeTime(h, n, s, z, t)) return std::nullopt;
  return date >= 0 ? date + t : date - t;  // the time of a day before the epoch counts away from 0
}

std::string DateToISO8601(TDateTime value) {
  // Every record sends its dates in this form: written directly, as the general formatter does.
  const TDateParts p = DecodeDateTime(value);
  // 25569.5 gives "1970-01-01T12:00:00.000Z"; the value is written as it stands, with no
  // conversion to UTC behind the Z.
  const struct {
    int Value, Digits;
    char After;
  } parts[] = {{p.Year, 4, '-'},   {p.Month, 2, '-'},  {p.Day, 2, 'T'}, {p.Hour, 2, ':'},
               {p.Minute, 2, ':'}, {p.Second, 2, '.'}, {p.MSec, 3, 'Z'}};
  std::string out;
  out.reserve(24);
  for (const auto& part : parts) {
    AppendPadded(out, part.Value, part.Digits);
    out += part.After;
  }
  return out;
}

std::optional<TDateTime> ISO8601ToDate(std::string_view text) {
  size_t pos = 0;
  int y, m, d;
  // Each field needs exactly its digit count, so "2025-1-05" is rejected. A date without a time
  // returns midnight of that day.
  if (!ReadNumber(text, pos, 4, y) || pos - 0 != 4) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  size_t mark = pos;
  if (!ReadNumber(text, pos, 2, m) || pos - mark != 2) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  mark = pos;
  if (!ReadNumber(text, pos, 2, d) || pos - mark != 2) return std::nullopt;
  TDateTime result;
  if (!TryEncodeDate(y, m, d, result)) return std::nullopt;
  if (pos == text.size()) return result;
  // The time may follow a T, a t or a space; the seconds and their fraction are optional.
  if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
  ++pos;
  int h = 0, n = 0, s = 0;
  double frac = 0;
  mark = pos;
  if (!ReadNumber(text, pos, 2, h) || pos - mark != 2) return std::nullopt;
  if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
  mark = pos;
  if (!ReadNumber(text, pos, 2, n) || pos - mark != 2) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    mark = pos;
    if (!ReadNumber(text, pos, 2, s) || pos - mark != 2) return std::nullopt;
    // The fraction may use a point or a comma and any number of digits. It is rounded to
    // milliseconds and added after the time is encoded, so 59.9996 seconds carries into the next
    // minute instead of failing the range check.
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      double scale = 0.1;
      size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        frac += (text[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return std::nullopt;
    }
  }
  TDateTime t;
  if (!TryEncodeTime(h, n, s, 0, t)) return std::nullopt;
  int64_t ms = std::llround(frac * 1000.0);
  result = result + t + static_cast<double>(ms) / MSecsPerDay;
  // With no zone designator, or with a Z that must end the text, the result is returned as
  // written.
  if (pos == text.size()) return result;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    return pos + 1 == text.size() ? std::optional<TDateTime>(result) : std::nullopt;
  }
  // An offset is +hh, +hhmm or +hh:mm, and the result is shifted back to UTC, so
  // "2025-01-01T12:00+02:00" returns 10:00 of that day.
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  int sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  int oh = 0, om = 0;
  mark = pos;
  if (!ReadNumber(text, pos, 2, oh) || pos - mark != 2) return std::nullopt;
  if (pos < text.size() && text[pos] == ':') ++pos;
  if (pos < text.size()) {
    mark = pos;
    if (!ReadNumber(text, pos, 2, om) || pos - mark != 2) return std::nullopt;
  }
  if (pos != text.size() || oh > 23 || om > 59) return std::nullopt;
  // local = UTC + offset, so UTC = local - offset
  return result - sign * (oh * 60 + om) / MinsPerDay;
}
