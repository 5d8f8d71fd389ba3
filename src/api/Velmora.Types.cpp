/*
 * Maps the two enumerations to and from their wire names by position in the name tables, converts
 * UTC date-times to and from ISO 8601 text, and reduces phone texts to digits with a prefix. Each
 * table must list its names in the enumeration's declaration order, since the index is the value.
 */
#include "api/Velmora.Types.h"

#include <string>

#include "platform/StringList.h"

namespace {

// Wire names in declaration order of the enumerations.
constexpr const char* kLocationTypeNames[] = {"UNKNOWN", "WEB", "POS", "APP", "OTHER"};
constexpr const char* kChannelNames[] = {"UNKNOWN", "WEB", "POS", "MOBILE_APP", "CUSTOM"};

// The text is upper-cased and compared with each name, and the matching index becomes the value.
// No match gives index 0, which is the Unknown value in both tables, so "pos" gives eltPos and
// "shop" gives eltUnknown.
template <typename TEnum, size_t N>
TEnum FromWireName(const char* const (&names)[N], std::string_view text) {
  const std::string upper = UpperCase(text);
  for (size_t i = 0; i < N; ++i) {
    if (upper == names[i]) return static_cast<TEnum>(i);
  }
  return static_cast<TEnum>(0);
}

template <size_t N>
std::string ToWireName(const char* const (&names)[N], int value) {
  // An out-of-range value, such as one cast from a stray integer, gives "".
  return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "";
}

bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

}  // namespace

std::string LocationTypeToStr(TVelmoraLocationType AValue) { return ToWireName(kLocationTypeNames, AValue); }

TVelmoraLocationType StrToLocationType(std::string_view AText) {
  return FromWireName<TVelmoraLocationType>(kLocationTypeNames, AText);
}

std::string ChannelToStr(TVelmoraChannel AValue) { return ToWireName(kChannelNames, AValue); }

TVelmoraChannel StrToChannel(std::string_view AText) { return FromWireName<TVelmoraChannel>(kChannelNames, AText); }

std::string UtcToIso(TDateTime AValue) { return AValue == 0 ? std::string() : DateToISO8601(AValue); }

TDateTime IsoToUtc(std::string_view AText) {
  if (AText.empty()) return 0;
  // Hour 24 and second 60 are valid ISO 8601; read them as 23 and 59 and add the difference back,
  // so they roll over into the next day and minute. Positions: yyyy-mm-ddThh:nn:ss
  std::string text(AText);
  // Example: "T24:00:00" is read as 23:00:00 with a carry of 1/24 day, which lands on 00:00 of the
  // next day.
  double carry = 0;
  const bool hasTime = text.size() >= 16 && (text[10] == 'T' || text[10] == 't' || text[10] == ' ');
  if (hasTime && text.compare(11, 2, "24") == 0) {
    text.replace(11, 2, "23");
    carry += 1.0 / 24;
  }
  if (hasTime && text.size() >= 19 && text[16] == ':' && text.compare(17, 2, "60") == 0 && !IsDigitAt(text, 19)) {
    text.replace(17, 2, "59");
    carry += 1.0 / SecsPerDay;
  }
  const std::optional<TDateTime> value = ISO8601ToDate(text);
  if (!value) throw std::invalid_argument("'" + std::string(AText) + "' is not a valid ISO 8601 date and time");
  return *value + carry;
}

std::string NormalizePhone(std::string_view APhone, std::string_view APrefix) {
  std::string digits;
  for (char c : APhone) {
    if (c >= '0' && c <= '9') digits += c;
  }
  // Ten digits get the caller's prefix, other counts from 7 to 15 only get "+", and 6 or 16 digits
  // give "".
  if (digits.size() == 10) return std::string(APrefix) + digits;
  if (digits.size() >= 7 && digits.size() <= 15) return "+" + digits;  // 11 digits starting with 1 included
  return "";
}
