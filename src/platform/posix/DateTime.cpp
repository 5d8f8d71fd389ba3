/*
 * Local-time offsets and time-zone overrides, both through the C library's TZ handling.
 */
#include "platform/DateTime.h"

#include <cmath>
#include <ctime>
#include <stdlib.h>

int BiasMinutesAt(TDateTime utc) {
  // floor rounds times before 1970 down, so -1500 ms becomes second -2, not -1.
  std::time_t t = static_cast<std::time_t>(std::floor(static_cast<double>(DateTimeToUnixMs(utc)) / 1000.0));
  std::tm tm{};
  localtime_r(&t, &tm);
  // The bias is the number of minutes to add to local time to get UTC, so the sign flips: a zone
  // at UTC+2 gives -7200 / 60 = -120.
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

void OverrideTimeZone(const std::optional<std::string>& APosixZone) {
  if (APosixZone) setenv("TZ", APosixZone->c_str(), 1);
  else unsetenv("TZ");
  // tzset makes the C library reread TZ at once.
  tzset();
}
