#include "platform/DateTime.h"

#include <atomic>
#include <cctype>
#include <cmath>

#include "platform/windows/TimeZone.h"

int BiasMinutesAt(TDateTime utc, const TIME_ZONE_INFORMATION* AZone) {
  const TDateParts p = DecodeDateTime(utc);
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(p.Year);
  st.wMonth = static_cast<WORD>(p.Month);
  st.wDay = static_cast<WORD>(p.Day);
  st.wHour = static_cast<WORD>(p.Hour);
  st.wMinute = static_cast<WORD>(p.Minute);
  st.wSecond = static_cast<WORD>(p.Second);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(AZone, &st, &local)) {
    // Outside what the rules cover (before 1601): the zone's standard bias.
    TIME_ZONE_INFORMATION tz{};
    if (AZone) return static_cast<int>(AZone->Bias + AZone->StandardBias);
    GetTimeZoneInformation(&tz);
    return static_cast<int>(tz.Bias + tz.StandardBias);
  }
  const TDateTime localValue = EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                                              local.wSecond, 0);
  const TDateTime utcSeconds = EncodeDateTime(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second, 0);
  return static_cast<int>(std::lround((utcSeconds - localValue) * MinsPerDay));
}

namespace {
// Minutes of the fixed zone a test put in place of the machine's; kNoOverride when none.
constexpr int kNoOverride = 1 << 30;
std::atomic<int> gOverrideBias{kNoOverride};

// "NAME[+|-]H[:MM]": the posix offset is the bias itself (EST5 is UTC-5, bias +300). Any other
// text gives kNoOverride.
int ParsePosixBias(const std::string& AZone) {
  size_t i = 0;
  while (i < AZone.size() && std::isalpha(static_cast<unsigned char>(AZone[i]))) ++i;
  int sign = 1;
  if (i < AZone.size() && (AZone[i] == '+' || AZone[i] == '-')) sign = AZone[i++] == '-' ? -1 : 1;
  int hours = 0, minutes = 0;
  while (i < AZone.size() && std::isdigit(static_cast<unsigned char>(AZone[i]))) hours = hours * 10 + (AZone[i++] - '0');
  if (i < AZone.size() && AZone[i] == ':')
    for (++i; i < AZone.size() && std::isdigit(static_cast<unsigned char>(AZone[i]));) minutes = minutes * 10 + (AZone[i++] - '0');
  if (i != AZone.size() || i == 0) return kNoOverride;  // a zone name: the machine's rules
  return sign * (hours * 60 + minutes);
}
}  // namespace

int BiasMinutesAt(TDateTime utc) {
  const int fixed = gOverrideBias.load();
  return fixed != kNoOverride ? fixed : BiasMinutesAt(utc, nullptr);
}

void OverrideTimeZone(const std::optional<std::string>& APosixZone) {
  gOverrideBias = APosixZone ? ParsePosixBias(*APosixZone) : kNoOverride;
}
