/*
 * Checks the logger's file output: the fixed columns of each line, the start banner, the switch to
 * a new file after midnight, optional start time in the file name, the echo to standard output,
 * the trace folder note, the purge of old module files, the logging switches read from the command
 * line, and the free procedures that forward to a default logger. LoggerFileTest points the
 * process-wide LogFolder at a scratch folder and moves a manual clock, so file names and
 * timestamps are fixed. Each test waits for WaitUntilDrained before reading files, and tests that
 * change process-wide settings put them back afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <fstream>
#include <regex>

#include "LoggingTestUtil.h"
#include "MemoryOutput.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

// The banner holds nine messages: a blank, a rule, START OF LOG, a rule, a blank, the level, two
// blanks and the OS description; tests skip this many lines to reach their own.
constexpr int kBannerLines = 9;
// The area column is 50 wide, so an empty area is written as 50 spaces.
const std::string kArea50(50, ' ');

// A logger writing into a scratch folder with a clock the test moves.
class LoggerFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LogFolder is process-wide; saving it here and restoring it in TearDown keeps other tests on
    // their own folder.
    FSavedFolder = LogFolder;
    LogFolder = Dir.Path();
    // This fixed moment yields the file name Mod_20250101.log and the timestamp 2025-01-01
    // 10:00:00.000 that the tests expect.
    Clock->Set(EncodeDateTime(2025, 1, 1, 10, 0, 0, 0));
  }
  void TearDown() override { LogFolder = FSavedFolder; }

  // With false the file name carries only the date; with true it also carries the start time.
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
  // A 60-character area is cut to the column's 50, as the expected line shows.
  l->log(1, "cut", ltInfo, std::string(60, 'a'));
  l->log(1, "", ltError, "");
  l->WaitUntilDrained();
  const std::string path = Dir.Path() + "Mod_20250101.log";
  EXPECT_EQ(l->OutputPath(), path);
  const std::vector<std::string> lines = ReadLines(path);
  ASSERT_EQ(lines.size(), kBannerLines + 3u);
  const std::string ts = "2025-01-01 10:00:00.000 | ";
  // "Connector.InitService" is 21 characters, so 29 spaces pad it to 50.
  EXPECT_EQ(lines[kBannerLines], ts + " WARNING |" + "Connector.InitService" + std::string(29, ' ') + "| hello");
  EXPECT_EQ(lines[kBannerLines + 1], ts + " INFO    |" + std::string(50, 'a') + "| cut");
  EXPECT_EQ(lines[kBannerLines + 2], ts + " ERROR   |" + kArea50 + "| ");
  // Lines end in CR LF.
  const std::string raw = ReadFileBytes(path);
  // A line with empty area and message still ends in "| " followed by CR LF.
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
  // The OS description is a name, a dotted version and "(Build n)".
  EXPECT_TRUE(std::regex_match(DescribeOS(), std::regex(R"(\S+ \d+\.\d+ \(Build \d+\))"))) << DescribeOS();
}

TEST_F(LoggerFileTest, FirstLineAfterMidnightStartsTheNextDaysFile) {
  // Half a second before midnight; the next line comes 250 ms after it, on the next date.
  Clock->Set(EncodeDateTime(2025, 1, 1, 23, 59, 59, 500));
  auto l = StartLogger();
  l->log(1, "before", ltInfo, "");
  l->WaitUntilDrained();
  const std::string day1 = Dir.Path() + "Mod_20250101.log";
  const std::string before = ReadFileBytes(day1);
  Clock->Set(EncodeDateTime(2025, 1, 2, 0, 0, 0, 250));
  l->log(1, "after", ltInfo, "");
  l->WaitUntilDrained();
  // The first day's file stays byte for byte as it was, and the new day's file gets no banner,
  // only the one line.
  EXPECT_EQ(ReadFileBytes(day1), before);
  EXPECT_EQ(Messages(ReadLines(day1)).back(), "before");
  const std::string day2 = Dir.Path() + "Mod_20250102.log";
  EXPECT_EQ(l->OutputPath(), day2);
  const std::vector<std::string> lines = ReadLines(day2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2025-01-02 00:00:00.250 |  INFO    |" + kArea50 + "| after");
}

TEST_F(LoggerFileTest, StartTimeJoinsTheFileNameWhenAsked) {
  auto l = std::make_unique<TKvLogger>("Mod", true);
  l->SetClock(Clock);
  // The time is taken at StartLogging: 10:00:01.234 becomes 100001234 in the name.
  Clock->Advance(1234);
  l->StartLogging();
  l->WaitUntilDrained();
  EXPECT_EQ(l->OutputPath(), Dir.Path() + "Mod_20250101_100001234.log");
  EXPECT_TRUE(FileExists(l->OutputPath()));
}

TEST_F(LoggerFileTest, EchoesWrittenLinesToStdout) {
  auto l = std::make_unique<TKvLogger>("Mod", false);
  l->SetClock(Clock);
  l->SetEchoToStdout(true);
  testing::internal::CaptureStdout();
  l->StartLogging();
  l->log(1, "on the console", ltInfo, "Main");
  l->WaitUntilDrained();
  const std::string out = testing::internal::GetCapturedStdout();
  // The echoed copy ends in LF alone, while the file's lines end in CR LF.
  EXPECT_NE(out.find("2025-01-01 10:00:00.000 |  INFO    |Main" + std::string(46, ' ') + "| on the console\n"),
            std::string::npos)
      << out;
}

TEST_F(LoggerFileTest, TraceDirReceivesTheLogFolder) {
  TTempFolder trace;
  TraceLogDir = trace.Path();
  auto l = StartLogger();
  // Cleared at once so that later loggers do not write the note into this temporary folder.
  TraceLogDir.clear();
  EXPECT_EQ(ReadFileBytes(trace.Path() + "qeltlogger.log"), "LogDir = \"" + Dir.Path() + "\"\r\n");
}

// Log files of the module, one per day going back from 2024-12-31, oldest last.
void MakeOldLogFiles(const std::string& folder, int count) {
  for (int i = 0; i < count; ++i) {
    // TDateTime counts days, so subtracting i steps back i days: with count 33 the files run from
    // 20241129 to 20241231.
    const TDateTime day = EncodeDate(2024, 12, 31) - i;
    const std::string path = folder + "Mod_" + FormatDateTime("yyyymmdd", day) + ".log";
    std::ofstream(path) << "x\r\n";
    // The modification time is noon local time of the named day, so file age matches the date in
    // the name.
    const time_t t = static_cast<time_t>(DateTimeToUnixMs(LocalToUTC(day + 0.5)) / 1000);
    utimbuf times{t, t};
    ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
  }
}

std::vector<std::string> ModuleFiles(const std::string& folder) {
  std::vector<std::string> names = ListFiles(folder, "Mod_*.log");
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogPurge, KeepsTheNewestThirtyOnlyAboveThirtyTwoFiles) {
  // 33 files are cut to 30 by removing the three oldest, while 32 files are left alone; the purge
  // starts only above 32.
  for (int count : {33, 32}) {
    TTempFolder dir;
    MakeOldLogFiles(dir.Path(), count);
    // Another module's file is never purged, however old it is.
    WriteFileAtomic(dir.Path() + "Other_20200101.log", "x", 0644);
    PurgeOldLogFiles(dir.Path(), "Mod", 30);
    const std::vector<std::string> left = ModuleFiles(dir.Path());
    if (count == 33) {
      ASSERT_EQ(left.size(), 30u);
      EXPECT_EQ(left.front(), "Mod_20241202.log");  // 20241129..20241201 were the oldest
    } else {
      EXPECT_EQ(left.size(), 32u);
    }
    EXPECT_EQ(left.back(), "Mod_20241231.log");
    EXPECT_TRUE(FileExists(dir.Path() + "Other_20200101.log"));
  }
}

TEST_F(LoggerFileTest, WriterPurgesAtFirstDrainThenAtMostOnceAMinute) {
  MakeOldLogFiles(Dir.Path(), 33);
  auto l = StartLogger();
  l->WaitUntilDrained();
  std::vector<std::string> left = ModuleFiles(Dir.Path());
  // 33 old files plus today's make 34, and the purge removes the 4 oldest.
  ASSERT_EQ(left.size(), 30u);  // 33 old + today's, the 4 oldest gone
  EXPECT_EQ(left.back(), "Mod_20250101.log");

  TTempFolder extra;
  MakeOldLogFiles(extra.Path(), 33);
  // Only names not already present are moved: these are the 4 the first purge removed, bringing
  // the folder back to 34.
  for (const std::string& name : ListFiles(extra.Path(), "Mod_*.log"))
    if (!FileExists(Dir.Path() + name)) std::rename((extra.Path() + name).c_str(), (Dir.Path() + name).c_str());
  const size_t before = ModuleFiles(Dir.Path()).size();
  ASSERT_GT(before, 32u);
  l->log(1, "soon after", ltInfo, "");
  l->WaitUntilDrained();
  // Less than a minute after the last purge, no purge runs even above 32 files.
  EXPECT_EQ(ModuleFiles(Dir.Path()).size(), before);
  // 61 s later, the next drained line runs the purge again and the folder is back to 30.
  Clock->Advance(61 * 1000);
  l->log(1, "a minute later", ltInfo, "");
  l->WaitUntilDrained();
  EXPECT_EQ(ModuleFiles(Dir.Path()).size(), 30u);
}

TEST(LoggingSwitches, LevelDebugMachineAndTraceDirFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int level;
    bool debug;
    bool machine;
    std::string traceDir;
  };
  // The cases show the rules. The prefix may be -, / or -- and the separator = or :, in any case.
  // An empty or missing value, or no prefix, keeps the default 1; a value that is not a number
  // gives -1. With several matches the first one wins (9, not 2). Level 0 turns debug off unless
  // -logmachine is exactly Yes or 1.
  const Case cases[] = {
      {{"-loglevel=5"}, 5, true, false, ""},
      {{"/LOGLEVEL:5"}, 5, true, false, ""},
      {{"--loglevel=5"}, 5, true, false, ""},
      {{"-LogLevel:5"}, 5, true, false, ""},
      {{"-loglevel=0"}, 0, false, false, ""},
      {{"-loglevel="}, 1, true, false, ""},
      {{"-loglevel"}, 1, true, false, ""},
      {{"loglevel=5"}, 1, true, false, ""},
      {{"-loglevel= "}, 1, true, false, ""},
      {{"-loglevel=abc"}, -1, true, false, ""},
      {{"-other=3", "/loglevel=9", "-loglevel=2"}, 9, true, false, ""},
      {{"-loglevel=0", "-logmachine=Yes"}, 0, true, true, ""},
      {{"-loglevel=0", "-logmachine=1"}, 0, true, true, ""},
      {{"-loglevel=0", "-logmachine=yes"}, 0, false, false, ""},
      {{"-tracelogdir=/var/trace"}, 1, true, false, "/var/trace"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SetCommandLine(argv);
    // ReadLoggingSwitches changes only what it finds, so every default is reset before each case.
    SetDefaultLogLevel(1);
    SetDefaultDebugEnabled(true);
    LogMachine = false;
    TraceLogDir.clear();
    ReadLoggingSwitches();
    // Built after the switches are read, so its level and debug flag show the new defaults.
    TKvLogger probe("Probe", false);  // takes the process-wide defaults
    EXPECT_EQ(probe.LogLevel(), c.level) << c.args.back();
    EXPECT_EQ(probe.LoggingEnabled(), c.debug) << c.args.back();
    EXPECT_EQ(LogMachine, c.machine) << c.args.back();
    EXPECT_EQ(TraceLogDir, c.traceDir) << c.args.back();
  }
  // Restores the process-wide settings for the tests that follow.
  SetCommandLine({"prog"});
  SetDefaultLogLevel(1);
  SetDefaultDebugEnabled(true);
  LogMachine = false;
  TraceLogDir.clear();
}

TEST(LoggerProcedures, ForwardToTheDefaultLoggerOnlyWhileItExists) {
  TTempFolder dir;
  const std::string saved = LogFolder;
  // A relative folder; StartDefaultLogger puts it under -basedir, as the check below shows.
  const std::string logs = std::string("logs") + PathDelim;  // the folder a logger starts with
  LogFolder = logs;
  SetCommandLine({"prog", "-basedir=" + dir.Path()});
  // Without a default logger this writes nothing, and the level reads -1.
  Log(0, "before");  // no default logger yet: nothing happens
  EXPECT_EQ(GetDefaultLogLevel(), -1);
  SetDefaultLogLevel(9);
  StartDefaultLogger("Proc");
  ASSERT_NE(DefaultLogger(), nullptr);
  EXPECT_EQ(LogFolder, dir.Path() + logs);
  EXPECT_EQ(GetDefaultLogLevel(), 9);
  Log(1, "plain", ltWarning, "Area.One");
  LogInfo(2, "info");
  LogError("bad", "Area.Two");
  SetDefaultDebugEnabled(true);
  LogDebug("dbg");
  SetDefaultDebugEnabled(false);
  // Dropped because debug is off, so the eight calls above and below give seven lines.
  LogDebug("hidden");
  // The value "42" is written as "[42] BEGIN", and the matching exit writes END.
  LogEnter(9, "Area.Three", "42");
  LogExit(9, "Area.Three");
  // The exception line carries its type, the area and the message, with the area column left
  // empty.
  LogException(std::runtime_error("boom"), "Area.Four");
  DefaultLogger()->WaitUntilDrained();
  const std::string path = DefaultLogger()->OutputPath();
  // Ending the default logger also sets the level back to -1.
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
  // The default logger runs on the real clock, so the 23-character timestamp and " | " (26
  // characters in all) are skipped.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].substr(26), expected[i]) << i;
}

}  // namespace
