/*
 * Exercises TStringList's line handling: name=value lookup and update, splitting text on any line
 * end, and the quoted, delimiter-separated form in both directions. Also checks the free text
 * helpers for trimming, case-free comparison, integer parsing and quoting control characters for
 * logs.
 */
#include <gtest/gtest.h>

#include "platform/StringList.h"

using namespace std::string_literals;

TEST(StringList, NameValueAccess) {
  TStringList l;
  // Three line-end styles are mixed; the final \r\n ends the fourth line without adding an empty
  // fifth.
  l.SetText("Alpha=1\r\nnoequals\nalpha=2\rbeta==x\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values("ALPHA"), "1") << "the first occurrence counts, without regard to case";
  // Only the first '=' splits name from value, so beta's value keeps the second one.
  EXPECT_EQ(l.Values("beta"), "=x");
  EXPECT_EQ(l.Values("noequals"), "");
  EXPECT_EQ(l.IndexOfName("noequals"), -1);
  EXPECT_EQ(l.Names(1), "");
  l.SetValue("alpha", "3");
  EXPECT_EQ(l[0], "alpha=3");
  // Setting an empty value deletes the matching line, so the later alpha=2 line becomes the first
  // match.
  l.SetValue("ALPHA", "");
  EXPECT_EQ(l.Values("alpha"), "2") << "an empty value removes only the first line";
  l.SetValue("gamma", "g");
  EXPECT_EQ(l[l.Count() - 1], "gamma=g");
  EXPECT_EQ(l.Text(), "noequals\r\nalpha=2\r\nbeta==x\r\ngamma=g\r\n");
}

TEST(StringList, SetTextLineEnds) {
  TStringList l;
  l.SetText("a\r\n\r\nb\n\nc\rd");
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "", "b", "", "c", "d"}));
  l.SetText("");
  EXPECT_TRUE(l.Empty());
}

TEST(StringList, DelimitedTextQuoting) {
  struct Case {
    std::vector<std::string> items;
    const char* text;
  };
  // A lone empty item is quoted so that it reads back as one item rather than an empty list; an
  // empty last item after a delimiter needs no quotes.
  const Case cases[] = {
      {{"a", "b"}, "a|b"},
      {{"a b", "c"}, "\"a b\"|c"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\""},
      {{"x|y"}, "\"x|y\""},
      {{"tab\there"}, "\"tab\there\""},
      {{""}, "\"\""},
      {{"a", ""}, "a|"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l('|');
    for (const auto& i : c.items) l.Add(i);
    EXPECT_EQ(l.DelimitedText(), c.text);
    TStringList back('|');
    back.SetDelimitedText(c.text);
    EXPECT_EQ(back.Items(), c.items);
  }
}

TEST(StringList, SetDelimitedTextSplitting) {
  struct Case {
    std::string text;
    std::vector<std::string> items;
  };
  // Outside quotes, blanks split like the delimiter and are dropped around items. Text right after
  // a closing quote starts a new item. A NUL ends the text, and a delimiter just before it still
  // gives an empty last item.
  const Case cases[] = {
      {"a b|c", {"a", "b", "c"}},
      {"  a  |  b  ", {"a", "b"}},
      {"\"a b\"c|d", {"a b", "c", "d"}},
      {"a||b", {"a", "", "b"}},
      {"|a", {"", "a"}},
      {"\"unterminated", {"unterminated"}},
      {"a|b\0c|d"s, {"a", "b"}},
      {"\0a"s, {}},
      {"x=1|\0\0"s, {"x=1", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l('|');
    l.SetDelimitedText(c.text);
    EXPECT_EQ(l.Items(), c.items);
  }
}

TEST(StringList, TextHelpers) {
  EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
  EXPECT_TRUE(SameText("LogLevel", "loglevel"));
  EXPECT_FALSE(SameText("log", "loglevel"));
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // The lowest-int case is written as -2147483647 - 1 because 2147483648 itself does not fit in an
  // int.
  for (const Case& c : {Case{"42", true, 42}, Case{"-7", true, -7}, Case{"+3", true, 3}, Case{" 1", false, 0},
                        Case{"1 ", false, 0}, Case{"1.0", false, 0}, Case{"", false, 0}, Case{"2147483648", false, 0},
                        Case{"-2147483648", true, -2147483647 - 1}, Case{"+-1", false, 0}}) {
    int v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToIntDef("x", 9), 9);
}

// Text from outside in a log line: every control character quoted; the per-line form keeps the
// line breaks of a text of several lines and quotes the rest.
TEST(StringList, QuotingControlCharacters) {
  struct Case {
    std::string text, oneLine, perLine;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a\nb", "a\\nb", "a\nb"},
      {"a\r\nb\r\n", "a\\r\\nb\\r\\n", "a\r\nb\r\n"},
      {"a\rb\n", "a\\rb\\n", "a\\rb\n"},
      {std::string("k=\0v\x1b[31m\t\x7f", 11), "k=\\x00v\\x1b[31m\\t\\x7f", "k=\\x00v\\x1b[31m\\t\\x7f"},
      {"\n\n", "\\n\\n", "\n\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteControlChars(c.text), c.oneLine) << c.oneLine;
    EXPECT_EQ(QuoteControlCharsPerLine(c.text), c.perLine) << c.oneLine;
  }
}
