#pragma once
// Fixed-point money: a 64-bit count of ten-thousandths (four fraction digits). Sums and products
// are exact (products round to the nearest ten-thousandth, ties to even).

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class Currency {
 public:
  static constexpr int64_t Scale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t tenThousandths) {
    Currency c;
    c.FRaw = tenThousandths;
    return c;
  }
  static constexpr Currency FromInt(int64_t units) { return FromRaw(units * Scale); }
  // Rounds to the nearest ten-thousandth, ties to even (as a floating value converts to money).
  static Currency FromDouble(double value);
  // Reads "-12.3456" style text (no exponent); extra digits round to nearest, ties to even.
  static std::optional<Currency> TryParse(std::string_view text);

  constexpr int64_t Raw() const { return FRaw; }
  double ToDouble() const { return static_cast<double>(FRaw) / Scale; }
  // Rounds to the given number of fraction digits (0..4), ties to even, and returns the
  // amount as a count of that unit (2 digits: minor units such as cents).
  int64_t RoundToDigits(int digits) const;
  // "1234.5678" with four fraction digits, or fewer when trailing zeros are trimmed.
  std::string ToString(bool trimZeros = true) const;

  constexpr Currency operator-() const { return FromRaw(-FRaw); }
  constexpr Currency operator+(Currency o) const { return FromRaw(FRaw + o.FRaw); }
  constexpr Currency operator-(Currency o) const { return FromRaw(FRaw - o.FRaw); }
  Currency operator*(Currency o) const;
  constexpr Currency operator*(int64_t n) const { return FromRaw(FRaw * n); }
  Currency& operator+=(Currency o) {
    FRaw += o.FRaw;
    return *this;
  }
  Currency& operator-=(Currency o) {
    FRaw -= o.FRaw;
    return *this;
  }
  constexpr auto operator<=>(const Currency&) const = default;

 private:
  int64_t FRaw = 0;
};

// Divides with rounding to the nearest integer, ties to even (the denominator must be positive).
int64_t DivRoundHalfEven(__int128 numerator, int64_t denominator);

// AQuantity x APrice rounded once to the nearest ten-thousandth, ties to even. The quantity is
// taken as the shortest decimal that reads back as the same floating value (what the database
// holds), so no digit of it is rounded away before the product. Throws std::out_of_range naming
// the quantity when it is not finite or the product does not fit.
Currency QuantityTimesPrice(double AQuantity, Currency APrice);
