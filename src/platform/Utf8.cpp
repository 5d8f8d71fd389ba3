/*
 * Checks that text is well-formed UTF-8 and turns ill-formed or UTF-16 text into well-formed
 * UTF-8. SequenceLength decides whether a well-formed sequence starts at a given position.
 * IsValidUtf8 and RepairUtf8 both walk the text with it: RepairUtf8 copies good sequences whole
 * and maps each bad byte through the Windows-1252 table before encoding it with AppendCodePoint.
 * Utf16ToUtf8 pairs surrogates itself and feeds each code point to the same encoder.
 */
#include "platform/Utf8.h"

#include <cstdint>

namespace {

// Picks 1 to 4 bytes by range, e.g. U+20AC (at least 0x800, below 0x10000) gives E2 82 AC; it
// never checks for surrogates, so callers pass only table values, single UTF-16 units outside the
// surrogate range, combined pairs or U+FFFD.
void AppendCodePoint(std::string& AOut, char32_t c) {
  if (c < 0x80) {
    AOut += static_cast<char>(c);
  } else if (c < 0x800) {
    AOut += static_cast<char>(0xC0 | (c >> 6));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    AOut += static_cast<char>(0xE0 | (c >> 12));
    AOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    AOut += static_cast<char>(0xF0 | (c >> 18));
    AOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    AOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    AOut += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Length of the well-formed sequence at APos, or 0 when the bytes there are ill-formed.
size_t SequenceLength(std::string_view s, size_t APos) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(APos);
  if (c < 0x80) return 1;
  size_t n;
  // Only the second byte's range depends on the lead byte; every later byte just needs the
  // 10xxxxxx pattern.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // Lead bytes C0 and C1, which could only start overlong two-byte forms, fall through to the
  // ill-formed case, as do F5 to FF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as ill-formed, so RepairUtf8 maps its lead
  // byte on its own.
  if (APos + n > s.size()) return 0;
  if (b(APos + 1) < lo || b(APos + 1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((b(APos + i) & 0xC0) != 0x80) return 0;
  return n;
}

// Windows-1252 bytes 0x80..0x9F; 0 where the code page defines nothing.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t Cp1252(unsigned char c) {
  // Windows-1252 agrees with Unicode below 0x80 and from 0xA0 up, so only 0x80 to 0x9F need the
  // table; e.g. byte 0xE9 comes back as U+00E9.
  if (c < 0x80 || c >= 0xA0) return c;
  const char16_t u = Cp1252High[c - 0x80];
  return u != 0 ? u : 0xFFFD;
}

}  // namespace

bool IsValidUtf8(std::string_view AText) {
  for (size_t i = 0; i < AText.size();) {
    const size_t n = SequenceLength(AText, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string RepairUtf8(std::string_view AText) {
  std::string out;
  out.reserve(AText.size() + 8);
  for (size_t i = 0; i < AText.size();) {
    const size_t n = SequenceLength(AText, i);
    if (n == 0) {
      // Only the bad byte is consumed, and the bytes after it are tried again as the start of a
      // sequence: e.g. C3 followed by 41 yields U+00C3 and then A.
      AppendCodePoint(out, Cp1252(static_cast<unsigned char>(AText[i])));
      ++i;
    } else {
      out.append(AText, i, n);
      i += n;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char16_t u = AText[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < AText.size() && AText[i + 1] >= 0xDC00 && AText[i + 1] <= 0xDFFF) {
      // Combines a high and a low surrogate, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      AppendCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (AText[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A lone low surrogate, or a high one that is not followed by a low one.
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, u);
    }
  }
  return out;
}
