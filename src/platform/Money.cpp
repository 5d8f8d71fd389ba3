/*
 * Implements Currency arithmetic on raw ten-thousandths, rounding every step through floor
 * division followed by a half-even tie test in 128 bits, so intermediate products cannot overflow;
 * parsing and quantity multiplication build an exact integer numerator over a decimal denominator
 * and divide once.
 */
#include "platform/Money.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

int64_t DivRoundHalfEven(__int128 numerator, int64_t denominator) {
  __int128 q = numerator / denominator;
  __int128 r = numerator % denominator;
  // Floor division keeps the remainder in [0, denominator), so the tie test also works for
  // negatives: -25/10 gives q=-3, r=5, a tie with odd q, so the result is -2.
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
  // A fraction without a whole part such as "-.5" and a trailing point such as "5." are accepted;
  // a lone "." or sign is not.
  if (!anyDigit || pos != text.size()) return std::nullopt;
  // "1.23455" gives total 123455 over 100000; times Scale that is 12345.5 ten-thousandths, a tie
  // rounded to even 12346, so 1.2346. Whole is capped at INT64_MAX/Scale and fracDen at 10^18,
  // keeping total * Scale within 128 bits.
  __int128 total = whole * fracDen + fracNum;  // value * fracDen
  int64_t raw = DivRoundHalfEven(total * Scale, fracDen);
  return FromRaw(negative ? -raw : raw);
}

int64_t Currency::RoundToDigits(int digits) const {
  if (digits >= 4) return FRaw;
  int64_t div = 1;
  // With two digits div is 100, so raw 12350 (1.2350) is 123.5 units and rounds to even 124 cents.
  for (int i = digits; i < 4; ++i) div *= 10;
  return DivRoundHalfEven(FRaw, div);
}

std::string Currency::ToString(bool trimZeros) const {
  // Negating FRaw+1 avoids overflow when FRaw is the smallest int64.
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

namespace {

// The same rounding for a denominator that needs more than 64 bits.
__int128 DivRoundHalfEven128(__int128 numerator, __int128 denominator) {
  __int128 q = numerator / denominator;
  __int128 r = numerator % denominator;
  if (r < 0) {
    r += denominator;
    q -= 1;
  }
  const __int128 twice = r * 2;
  if (twice > denominator || (twice == denominator && (q % 2 != 0))) q += 1;
  return q;
}

}  // namespace

Currency QuantityTimesPrice(double AQuantity, Currency APrice) {
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, AQuantity, std::chars_format::scientific);
  const std::string shown(text, ec == std::errc() ? end : text);
  if (!std::isfinite(AQuantity) || ec != std::errc())
    throw std::out_of_range("quantity " + shown + " is not a finite number");
  // "-d.ddde+XX": at most 17 digits, so mantissa x price raw stays below 10^36.
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  int64_t mantissa = 0;
  int fractionDigits = 0;
  bool inFraction = false;
  for (; p < end && *p != 'e'; ++p) {
    if (*p == '.') {
      inFraction = true;
      continue;
    }
    mantissa = mantissa * 10 + (*p - '0');
    if (inFraction) ++fractionDigits;
  }
  int exponent = 0;
  if (p < end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  // 1.25 shows as "1.25e+00": mantissa 125, two fraction digits, exponent -2; with price raw 20000
  // the total 2500000 divided by 100 is 25000, i.e. 2.5.
  exponent -= fractionDigits;

  __int128 total = static_cast<__int128>(negative ? -mantissa : mantissa) * APrice.Raw();
  const __int128 limit = INT64_MAX;
  auto overflow = [&] {
    return std::out_of_range("quantity " + shown + " x price " + APrice.ToString() + " is out of range");
  };
  if (exponent >= 0) {
    for (int i = 0; i < exponent && total != 0; ++i) {
      total *= 10;
      if (total > limit || total < -limit) throw overflow();
    }
  } else if (exponent < -38) {
    total = 0;  // below half a ten-thousandth whatever the digits
  } else {
    __int128 denominator = 1;
    for (int i = 0; i < -exponent; ++i) denominator *= 10;
    total = DivRoundHalfEven128(total, denominator);
  }
  if (total > limit || total < -limit) throw overflow();
  return Currency::FromRaw(static_cast<int64_t>(total));
}
