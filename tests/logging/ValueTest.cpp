// What logvalue and exc put into the message.
#include <gtest/gtest.h>

#include "LoggingTestUtil.h"
#include "MemoryOutput.h"
#include "logging/uKvLogging.h"

namespace velmora_test_ns {
// Declared inside a namespace so the test can check that the namespace is left out of the class
// name shown.
class EDeepError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace velmora_test_ns

namespace {

class LoggerValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger.SetLogLevel(5);
    Logger.StartLogging(std::make_unique<TMemoryOutput>(Sink, nullptr));
    Logger.WaitUntilDrained();
    // The banner size is measured after draining rather than taken from a constant, and Logged
    // drops exactly that many lines.
    Banner = Sink->Lines().size();
  }
  std::vector<std::string> Logged() {
    Logger.WaitUntilDrained();
    std::vector<std::string> msgs = Messages(Sink->Lines());
    msgs.erase(msgs.begin(), msgs.begin() + static_cast<long>(Banner));
    return msgs;
  }

  std::shared_ptr<TMemorySink> Sink = std::make_shared<TMemorySink>();
  TKvLogger Logger{"Mem", false};
  size_t Banner = 0;
};

// The name is padded with dots up to the width, then the value follows; a longer name gets no
// dots. For example, "abcd" at width 10 takes six dots. Doubles show six decimals, booleans show
// True or False, a null list shows NIL, an empty list shows [empty], and each list item gets a
// line of its own.
TEST_F(LoggerValueTest, ValuesFollowTheDottedName) {
  TStringList empty;
  TStringList items;
  items.Add("one");
  items.Add("two");
  Logger.logvalue(1, "abcd", 42, 10);
  Logger.logvalue(1, "abcd", int64_t{-9000000000}, 6);
  Logger.logvalue(1, "longer name", std::string("v"), 4);  // a longer name is not cut
  Logger.logvalue(1, "d", 1.5, 3);
  Logger.logvalue(1, "b", true, 2);
  Logger.logvalue(1, "b", false, 0);
  Logger.logvalue(1, "s", "text", 3);
  Logger.logvalue(1, "nil", static_cast<const TStringList*>(nullptr), 5);
  Logger.logvalue(1, "list", &empty, 5);
  Logger.logvalue(1, "list", &items, 3);
  Logger.logvalue(9, "deep", 1, 5);  // above the level
  const std::vector<std::string> expected = {
      "abcd......42", "abcd..-9000000000", "longer namev", "d..1.500000", "b.True",  "bFalse",
      "s..text",      "nil..NIL",          "list.[empty]", "   [0] one",  "   [1] two",
  };
  EXPECT_EQ(Logged(), expected);
}

// Without a method, only the class name is written. A method adds " in Method: message", and an id
// adds a "[id] " prefix.
TEST_F(LoggerValueTest, ExceptionsShowTheirClassAndOnlyWithAMethodTheirMessage) {
  const velmora_test_ns::EDeepError e("went wrong");
  Logger.exc(e);
  Logger.exc(e, "", "7");
  Logger.exc(e, "Sync.Run");
  Logger.exc(e, "Sync.Run", "7");
  Logger.exc(std::invalid_argument("bad"), "Parse");
  const std::vector<std::string> expected = {
      "EDeepError",
      "[7] EDeepError",
      "EDeepError in Sync.Run: went wrong",
      "[7] EDeepError in Sync.Run: went wrong",
      "invalid_argument in Parse: bad",
  };
  EXPECT_EQ(Logged(), expected);
  EXPECT_EQ(ExceptionClassName(e), "EDeepError");
}

// Enter and exit lines carry their own tags at column 26, right after the timestamp and separator.
// Their messages read "[id] BEGIN" and "END".
TEST_F(LoggerValueTest, EnterAndExitCarryTheProcIdAndTheirTags) {
  Logger.logenter(1, "Unit.Proc", "12");
  Logger.logexit(1, "Unit.Proc");
  Logger.WaitUntilDrained();
  const std::vector<std::string> lines = Sink->Lines();
  ASSERT_EQ(lines.size(), Banner + 2);
  EXPECT_EQ(lines[Banner].substr(26, 10), " >> ENTER|");
  EXPECT_EQ(lines[Banner + 1].substr(26, 10), " << EXIT |");
  EXPECT_EQ(Logged(), (std::vector<std::string>{"[12] BEGIN", "END"}));
}

}  // namespace
