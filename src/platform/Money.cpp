#include "platform/Money.h"

#include <cmath>
#include <cstdlib>

int64_t DivRoundHalfEven(__int128 numerator, int64_t denominator) {
  __int128 q = numerator / denominator;
  __int128 r = numerator % denominator;
  if (r < 0) {  // floor division
    r += denominator;
    q -= 1;
  }
  __int128 twice = r * 2;
  if (twice > denominator || (twice == denominator && (q % 2 != 0))) q += 1;
  return static_cast<int64_t>(q);
}

Currency Currency::FromDouble(double value) {
  return FromRaw(static_cast<int64_t>(std::nearbyint(value * Scale)));  // default rounding mode: ties to even
}

std::optional<Currency> Currency::TryParse(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  __int128 whole = 0;
  bool anyDigit = false;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    whole = whole * 10 + (text[pos++] - '0');
    anyDigit = true;
    if (whole > static_cast<__int128>(INT64_MAX / Scale)) return std::nullopt;
  }
  __int128 fracNum = 0;
  int64_t fracDen = 1;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (fracDen < 1000000000000000000LL) {  // digits beyond 18 cannot change the rounding of 4
        fracNum = fracNum * 10 + (text[pos] - '0');
        fracDen *= 10;
      }
      ++pos;
      anyDigit = true;
    }
  }
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (!anyDigit || pos != text.size()) return std::nullopt;
  __int128 total = whole * fracDen + fracNum;  // value * fracDen
  int64_t raw = DivRoundHalfEven(total * Scale, fracDen);
  return FromRaw(negative ? -raw : raw);
}

int64_t Currency::RoundToDigits(int digits) const {
  if (digits >= 4) return FRaw;
  int64_t div = 1;
  for (int i = digits; i < 4; ++i) div *= 10;
  return DivRoundHalfEven(FRaw, div);
}

std::string Currency::ToString(bool trimZeros) const {
  uint64_t abs = FRaw < 0 ? static_cast<uint64_t>(-(FRaw + 1)) + 1 : static_cast<uint64_t>(FRaw);
  std::string frac = std::to_string(abs % Scale);
  frac.insert(0, 4 - frac.size(), '0');
  if (trimZeros) {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
  }
  std::string s = (FRaw < 0 ? "-" : "") + std::to_string(abs / Scale);
  if (!frac.empty()) s += "." + frac;
  return s;
}

Currency Currency::operator*(Currency o) const {
  return FromRaw(DivRoundHalfEven(static_cast<__int128>(FRaw) * o.FRaw, Scale));
}
