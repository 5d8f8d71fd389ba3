#include <gtest/gtest.h>

#include <regex>

#include "LoggingTestUtil.h"
#include "MemoryOutput.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

constexpr int kBannerLines = 9;
const std::string kArea50(50, ' ');

// A logger writing into a scratch folder with a clock the test moves.
class LoggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSavedFolder = LogFolder;
    LogFolder = Dir.Path();
    Clock->Set(EncodeDateTime(2025, 1, 1, 10, 0, 0, 0));
  }
  void TearDown() override { LogFolder = FSavedFolder; }

  std::unique_ptr<TKvLogger> StartLogger(const std::string& module = "Mod", int level = 1) {
    auto l = std::make_unique<TKvLogger>(module, false);
    l->SetLogLevel(level);
    l->SetClock(Clock);
    l->StartLogging();
    return l;
  }

  TTempFolder Dir;
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();

 private:
  std::string FSavedFolder;
};

TEST_F(LoggerFileTest, WritesTimestampTagAreaAndMessageInFixedColumns) {
  auto l = StartLogger();
  l->log(1, "hello", ltWarning, "Connector.InitService");
  l->log(1, "cut", ltInfo, std::string(60, 'a'));
  l->log(1, "", ltError, "");
  l->WaitUntilDrained();
  const std::string path = Dir.Path() + "Mod_20250101.log";
  EXPECT_EQ(l->OutputPath(), path);
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), kBannerLines + 3u);
  const std::string ts = "2025-01-01 10:00:00.000 | ";
  EXPECT_EQ(lines[kBannerLines], ts + " WARNING |" + "Connector.InitService" + std::string(29, ' ') + "| hello");
  EXPECT_EQ(lines[kBannerLines + 1], ts + " INFO    |" + std::string(50, 'a') + "| cut");
  EXPECT_EQ(lines[kBannerLines + 2], ts + " ERROR   |" + kArea50 + "| ");
  // Lines end in CR LF.
  const std::string raw = ReadFileBytes(path);
  EXPECT_EQ(raw.substr(raw.size() - 4), "| \r\n");
}

TEST_F(LoggerFileTest, StartBannerComesFirst) {
  auto l = StartLogger("Mod", 5);
  l->WaitUntilDrained();
  const std::vector<std::string> msgs = Messages(ReadLines(l->OutputPath()));
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kBannerLines));
  const std::string rule(86, '=');
  const std::vector<std::string> expected = {"", rule, "START OF LOG", rule, "", "LogLevel = 5", "", "", DescribeOS()};
  EXPECT_EQ(msgs, expected);
  EXPECT_TRUE(std::regex_match(DescribeOS(), std::regex(R"(\S+ \d+\.\d+ \(Build \d+\))"))) << DescribeOS();
}

TEST(LoggerProcedures, ForwardToTheDefaultLoggerOnlyWhileItExists) {
  TTempFolder dir;
  const std::string saved = LogFolder;
  LogFolder = "logs/";
  SetCommandLine({"prog", "-basedir=" + dir.Path()});
  Log(0, "before");  // no default logger yet: nothing happens
  EXPECT_EQ(GetDefaultLogLevel(), -1);
  SetDefaultLogLevel(9);
  StartDefaultLogger("Proc");
  ASSERT_NE(DefaultLogger(), nullptr);
  EXPECT_EQ(LogFolder, dir.Path() + "logs/");
  EXPECT_EQ(GetDefaultLogLevel(), 9);
  Log(1, "plain", ltWarning, "Area.One");
  LogInfo(2, "info");
  LogError("bad", "Area.Two");
  SetDefaultDebugEnabled(true);
  LogDebug("dbg");
  SetDefaultDebugEnabled(false);
  LogDebug("hidden");
  LogEnter(9, "Area.Three", "42");
  LogExit(9, "Area.Three");
  LogException(std::runtime_error("boom"), "Area.Four");
  DefaultLogger()->WaitUntilDrained();
  const std::string path = DefaultLogger()->OutputPath();
  EndDefaultLogger();
  EXPECT_EQ(DefaultLogger(), nullptr);
  EXPECT_EQ(GetDefaultLogLevel(), -1);
  Log(0, "after");
  SetDefaultLogLevel(1);
  SetDefaultDebugEnabled(true);
  SetCommandLine({"prog"});
  LogFolder = saved;

  std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), kBannerLines + 7u);
  lines.erase(lines.begin(), lines.begin() + kBannerLines);
  const std::vector<std::string> expected = {
      " WARNING |Area.One" + std::string(42, ' ') + "| plain",
      " INFO    |" + kArea50 + "| info",
      " ERROR   |Area.Two" + std::string(42, ' ') + "| bad",
      " DEBUG   |" + kArea50 + "| dbg",
      " >> ENTER|Area.Three" + std::string(40, ' ') + "| [42] BEGIN",
      " << EXIT |Area.Three" + std::string(40, ' ') + "| END",
      " ERROR   |" + kArea50 + "| runtime_error in Area.Four: boom",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].substr(26), expected[i]) << i;
}

}  // namespace
