/*
 * Checks the fixed-point Currency type, whose raw value counts ten-thousandths, and the
 * process-wide command line. Parsing, RoundToDigits and multiplication all round exact halves to
 * the even neighbour. QuantityTimesPrice rounds the exact product once instead of rounding the
 * quantity first. Before each command-line check, SetCommandLine replaces the whole argument list,
 * so the switch lookups, ParamCount and ProgramFolder read only that list.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/Money.h"

TEST(Currency, RoundsTiesToEven) {
  struct Case {
    const char* text;
    int digits;
    int64_t expected;
  };
  // Worked ties: 0.125 is 12.5 cents and goes to 12, 0.135 is 13.5 cents and goes to 14, and -4.5
  // at zero digits goes to -4, not -5.
  const Case cases[] = {
      {"19.995", 2, 2000},  // 1999.5 cents: the even neighbour is 2000
      {"0.125", 2, 12},
      {"0.135", 2, 14},
      {"-5.5", 0, -6},
      {"-4.5", 0, -4},
      {"2.5", 0, 2},
      {"-0.125", 2, -12},
      {"12.3456", 4, 123456},
      {"12.3456", 3, 12346},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Currency> v = Currency::TryParse(c.text);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->RoundToDigits(c.digits), c.expected);
  }
  EXPECT_EQ(Currency::TryParse("0.00005")->Raw(), 0);  // half a ten-thousandth: to even
  EXPECT_EQ(Currency::TryParse("0.00015")->Raw(), 2);
  EXPECT_FALSE(Currency::TryParse("1e5").has_value());
  EXPECT_FALSE(Currency::TryParse("").has_value());
  EXPECT_EQ(Currency::FromDouble(19.995).Raw(), 199950);
  // 5000 times raw 1 is 0.5 times 0.0001, exactly half a raw unit, so it rounds to 0; 15000 gives
  // 1.5 units and rounds to 2.
  EXPECT_EQ((Currency::FromRaw(5000) * Currency::FromRaw(1)).Raw(), 0);  // products round ties to even too
  EXPECT_EQ((Currency::FromRaw(15000) * Currency::FromRaw(1)).Raw(), 2);
  EXPECT_EQ(Currency::TryParse("-1.5")->ToString(), "-1.5");
}

TEST(Currency, QuantityTimesPriceRoundsOnceAsAWhole) {
  struct Case {
    double qty;
    const char* price;
    int64_t expected;  // ten-thousandths
  };
  const Case cases[] = {
      {-0.00006, "1000", -600},    // not -0.0001 x 1000
      {-2, "19.99", -399800},
      {1.5, "10.005", 150075},
      {0.00005, "1", 0},           // an exact tie goes to the even neighbour
      {0.00015, "1", 2},
      {1e-30, "1000000", 0},
      {1e-45, "1", 0},
      {3e10, "2", 600000000000000},
      {0.1, "3", 3000},            // the decimal 0.1, not its binary neighbour
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.qty) + " x " + c.price);
    EXPECT_EQ(QuantityTimesPrice(c.qty, *Currency::TryParse(c.price)).Raw(), c.expected);
  }
  // An overflowing product, NaN or infinity throws std::out_of_range rather than giving a raw
  // value.
  for (double bad : {1e300, std::nan(""), HUGE_VAL}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(QuantityTimesPrice(bad, Currency::FromInt(2)), std::out_of_range);
  }
}

// A switch takes a -, -- or / prefix and = or : before its value, and names compare without case.
// Of repeated switches the first wins, and everything after the first separator is the value.
TEST(CommandLine, SwitchValues) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"prog", "-loglevel=5"}, "5"},
      {{"prog", "/LogLevel:5"}, "5"},
      {{"prog", "--loglevel=5"}, "5"},
      {{"prog", "-loglevel="}, ""},
      {{"prog", "-loglevel"}, ""},
      {{"prog", "loglevel=5"}, ""},
      {{"prog", "-loglevelx=5"}, ""},
      {{"prog", "-loglevel=1", "-loglevel=2"}, "1"},
      {{"prog", "-loglevel=a:b=c"}, "a:b=c"},
  };
  for (const auto& c : cases) {
    SetCommandLine(c.args);
    EXPECT_EQ(GetSwitchValue("loglevel"), c.expected) << c.args.back();
  }
  SetCommandLine(std::vector<std::string>{"prog", "--Console", "/once"});
  EXPECT_TRUE(FindCmdLineSwitch("console"));
  EXPECT_TRUE(FindCmdLineSwitch("ONCE"));
  EXPECT_FALSE(FindCmdLineSwitch("show"));
  // ParamCount leaves out the program name, so two switches count as 2 and ParamStr(1) is the
  // first of them.
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "--Console");

  // A -basedir switch overrides ProgramFolder and gets a trailing delimiter; without it the folder
  // falls back to the executable's.
  SetCommandLine(std::vector<std::string>{"prog", "-basedir=/srv/velmora"});
  EXPECT_EQ(ProgramFolder(), std::string("/srv/velmora") + PathDelim);
  SetCommandLine(std::vector<std::string>{"prog"});
  EXPECT_EQ(ProgramFolder(), ExecutableFolder());
  EXPECT_EQ(ExecutableFolder().back(), PathDelim);
}
