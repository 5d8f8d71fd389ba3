/*
 * Checks that RepairUtf8 leaves valid UTF-8 as it is and turns each byte of a broken sequence into
 * its Windows-1252 character. Also checks that Utf16ToUtf8 joins surrogate pairs into one code
 * point and replaces a lone surrogate.
 */
#include <gtest/gtest.h>

#include "platform/Utf8.h"

using namespace std::string_literals;

TEST(Utf8, RepairKeepsValidTextAndReadsBadBytesAsWindows1252) {
  struct {
    const char* Name;
    std::string In;
    std::string Out;
  } cases[] = {
      {"ascii", "Miller", "Miller"},
      {"valid two-byte", "M\xC3\xBCller", "M\xC3\xBCller"},
      {"valid emoji", "Coat \xF0\x9F\xA7\xA5", "Coat \xF0\x9F\xA7\xA5"},
      {"latin-1 u umlaut", "M\xFCller", "M\xC3\xBCller"},
      {"latin-1 e acute at the end", "Caf\xE9", "Caf\xC3\xA9"},
      {"euro sign of the code page", "\x80 5", "\xE2\x82\xAC 5"},
      {"undefined byte of the code page", "a\x81z", "a\xEF\xBF\xBDz"},
      {"truncated sequence", "x\xE2\x82", "x\xC3\xA2\xE2\x80\x9A"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC"},
      {"nul byte kept", "a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RepairUtf8(c.In), c.Out) << c.Name;
    EXPECT_TRUE(IsValidUtf8(RepairUtf8(c.In))) << c.Name;
    // The input counts as valid exactly when repair leaves it unchanged, so each case also checks
    // IsValidUtf8.
    EXPECT_EQ(IsValidUtf8(c.In), c.In == c.Out) << c.Name;
  }
}

TEST(Utf8, Utf16PairsBecomeOneCodePointAndLoneSurrogatesAReplacement) {
  EXPECT_EQ(Utf16ToUtf8(u"M\u00FCller \u20AC"), "M\xC3\xBCller \xE2\x82\xAC");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F9E5"), "\xF0\x9F\xA7\xA5");
  // A high surrogate followed by an ordinary letter and a low surrogate with none before it are
  // both lone.
  const char16_t lone[] = {u'a', 0xD83E, u'b', 0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u""), "");
}
