// The writer thread: filtering, retries, ordering under load, start and end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LoggingTestUtil.h"
#include "MemoryOutput.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"

namespace {

// This is how many lines the logger writes on start, before any test message. The tests below
// count and skip exactly this many.
constexpr size_t kBannerLines = 9;

// Starts a logger on a memory output at the given level. Members are built in declaration order,
// so Sink and Clock exist before the constructor hands them to the output. The shared sink keeps
// the lines after the logger frees its output.
struct TMemoryLogger {
  std::shared_ptr<TMemorySink> Sink = std::make_shared<TMemorySink>();
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  TKvLogger Logger{"Mem", false};

  explicit TMemoryLogger(int level = 1) {
    Logger.SetLogLevel(level);
    Logger.StartLogging(std::make_unique<TMemoryOutput>(Sink, Clock));
  }
  // Messages logged after the banner.
  std::vector<std::string> Logged() {
    Logger.WaitUntilDrained();
    std::vector<std::string> msgs = Messages(Sink->Lines());
    // A negative level writes no banner, so nothing is cut then. std::min keeps the erase inside
    // the vector if fewer lines arrived.
    if (Logger.LogLevel() >= 0) msgs.erase(msgs.begin(), msgs.begin() + std::min(kBannerLines, msgs.size()));
    return msgs;
  }
};

// A line is kept when its level is at most the logger's level, and level -1 silences even the
// banner. For example, level 5 keeps L0, L1, L2 and L5 after the nine banner lines and drops L9.
TEST(LoggerLevels, LinesAboveTheLevelAreDropped) {
  struct Case {
    int level;
    std::vector<std::string> written;
    size_t banner;
  };
  const Case cases[] = {
      {-1, {}, 0},
      {0, {"L0"}, kBannerLines},
      {1, {"L0", "L1"}, kBannerLines},
      {5, {"L0", "L1", "L2", "L5"}, kBannerLines},
      {9, {"L0", "L1", "L2", "L5", "L9"}, kBannerLines},
  };
  for (const Case& c : cases) {
    TMemoryLogger m(c.level);
    for (int lv : {0, 1, 2, 5, 9}) m.Logger.log(lv, "L" + std::to_string(lv), ltInfo, "");
    m.Logger.WaitUntilDrained();
    std::vector<std::string> msgs = Messages(m.Sink->Lines());
    ASSERT_EQ(msgs.size(), c.banner + c.written.size()) << "level " << c.level;
    msgs.erase(msgs.begin(), msgs.begin() + c.banner);
    EXPECT_EQ(msgs, c.written) << "level " << c.level;
  }
}

// Debug lines need both the enabled flag and level 9. The first line is dropped by the flag, and
// the last by the change to level 8.
TEST(LoggerLevels, DebugLinesFollowTheFlagAndLevelNine) {
  TMemoryLogger m(9);
  m.Logger.SetLoggingEnabled(false);
  m.Logger.dbg("off", "A");
  m.Logger.SetLoggingEnabled(true);
  m.Logger.dbg("on", "A");
  m.Logger.SetLogLevel(8);
  m.Logger.dbg("too deep", "A");
  EXPECT_EQ(m.Logged(), std::vector<std::string>{"on"});
}

// The change to 5 happens before announcing is switched on, and a change to 0 is never announced,
// so only the change to 2 appears.
TEST(LoggerLevels, AnnouncedLevelChangesAreLoggedExceptZero) {
  TMemoryLogger m(1);
  m.Logger.SetLogLevel(5);  // not announced unless asked
  m.Logger.SetAnnounceLevelChanges(true);
  m.Logger.SetLogLevel(2);
  m.Logger.SetLogLevel(0);
  EXPECT_EQ(m.Logged(), std::vector<std::string>{"LogLevel set to 2"});
}

// Lines logged before StartLogging or after EndLogging are dropped, and there is no output path
// before start. Only the banner and the one line in between reach the sink.
TEST(LoggerLifecycle, LinesBeforeStartAndAfterEndAreIgnored) {
  auto sink = std::make_shared<TMemorySink>();
  TKvLogger l("Mem", false);
  l.log(0, "early", ltInfo, "");
  EXPECT_FALSE(l.LoggingStarted());
  EXPECT_EQ(l.OutputPath(), "");
  l.StartLogging(std::make_unique<TMemoryOutput>(sink, nullptr));
  EXPECT_TRUE(l.LoggingStarted());
  l.log(0, "while started", ltInfo, "");
  l.EndLogging();
  EXPECT_FALSE(l.LoggingStarted());
  l.log(0, "late", ltInfo, "");
  l.WaitUntilDrained();
  const std::vector<std::string> msgs = Messages(sink->Lines());
  ASSERT_EQ(msgs.size(), kBannerLines + 1);
  EXPECT_EQ(msgs.back(), "while started");
}

// Leaving the scope destroys the logger with lines still queued. All 5000 must still reach the
// sink, in order.
TEST(LoggerLifecycle, EndingWritesWhatIsStillQueued) {
  auto sink = std::make_shared<TMemorySink>();
  {
    TKvLogger l("Mem", false);
    l.StartLogging(std::make_unique<TMemoryOutput>(sink, nullptr));
    for (int i = 0; i < 5000; ++i) l.log(1, std::to_string(i), ltInfo, "");
  }  // destroyed without waiting
  const std::vector<std::string> msgs = Messages(sink->Lines());
  ASSERT_EQ(msgs.size(), kBannerLines + 5000);
  EXPECT_EQ(msgs.back(), "4999");
}

// Each session holds at most 101 lines. So the 9 banner lines plus 1000 messages need at least
// ceil(1009 / 101) = 10 opens of the output.
TEST(LoggerLifecycle, OutputIsClosedBetweenDrainsAndFlushedEvery101Lines) {
  auto sink = std::make_shared<TMemorySink>();
  TKvLogger l("Mem", false);
  l.StartLogging(std::make_unique<TMemoryOutput>(sink, nullptr));
  for (int i = 0; i < 1000; ++i) l.log(1, "x", ltInfo, "");
  l.WaitUntilDrained();
  std::lock_guard<std::mutex> g(sink->Lock);
  size_t total = 0;
  for (const auto& s : sink->Sessions) {
    EXPECT_LE(s.size(), 101u);
    total += s.size();
  }
  EXPECT_EQ(total, kBannerLines + 1000);
  EXPECT_GE(sink->Sessions.size(), 10u);
}

TEST(LoggerWriteFailure, AFailedWriteIsRetried) {
  TMemoryLogger m;
  m.Logger.WaitUntilDrained();
  // The first two tries fail and the third succeeds. The line is kept, nothing is dropped, and the
  // failure text stays in LastError.
  m.Sink->FailWrites = 2;
  m.Logger.log(1, "kept", ltInfo, "");
  EXPECT_EQ(m.Logged(), std::vector<std::string>{"kept"});
  EXPECT_EQ(m.Logger.DroppedLines(), 0);
  EXPECT_NE(m.Logger.LastError().find("No space left on device"), std::string::npos) << m.Logger.LastError();
}

TEST(LoggerWriteFailure, APersistentFailureDropsAndCountsTheLine) {
  TMemoryLogger m;
  m.Logger.WaitUntilDrained();
  m.Sink->FailWrites = -1;
  m.Logger.log(1, "lost 1", ltInfo, "");
  m.Logger.log(1, "lost 2", ltInfo, "");
  m.Logger.WaitUntilDrained();
  EXPECT_EQ(m.Logger.DroppedLines(), 2);
  // Each of the two lines is tried three times before it is dropped, giving 9 banner writes plus 2
  // × 3 failed ones.
  EXPECT_EQ(m.Sink->WriteCalls.load(), static_cast<int>(kBannerLines) + 6);  // three tries each
  m.Sink->FailWrites = 0;
  m.Logger.log(1, "after", ltInfo, "");
  EXPECT_EQ(m.Logged(), std::vector<std::string>{"after"});
}

// With the journal copy on, levels 0 and 1 also go to standard error with a priority prefix by
// type: error <3>, warning <4>, info <6>. Each line of a multi-line message gets its own prefix,
// and level 2 is not copied.
TEST(LoggerJournal, LevelOneAndBelowGoToStandardErrorWithTheJournalsPriority) {
  TMemoryLogger m(9);
  m.Logger.WaitUntilDrained();
  m.Logger.SetJournalToStderr(true);
  testing::internal::CaptureStderr();
  m.Logger.log(0, "it broke", ltError, "Area");
  m.Logger.log(0, "look at this", ltWarning, "");
  m.Logger.log(1, "cycle done\nsecond line", ltInfo, "");
  m.Logger.log(2, "detail", ltInfo, "");
  m.Logger.WaitUntilDrained();
  // Two persistently failing lines must produce one error report on standard error, not two.
  m.Sink->FailWrites = -1;
  m.Logger.log(1, "lost", ltInfo, "");
  m.Logger.log(1, "lost too", ltInfo, "");
  m.Logger.WaitUntilDrained();
  m.Sink->FailWrites = 0;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("<3>it broke\n<4>look at this\n<6>cycle done\n<6>second line\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("detail"), std::string::npos) << err;
  // The unwritable file is reported once, not per line.
  const size_t report = err.find("<3>The log file cannot be written: ");
  ASSERT_NE(report, std::string::npos) << err;
  EXPECT_NE(err.find("No space left on device", report), std::string::npos) << err;
  // Searching from four characters past the first report skips that report itself, so any match
  // would be a second report.
  EXPECT_EQ(err.find("The log file cannot be written", report + 4), std::string::npos) << err;
}

// The log folder is a global read when logging starts, so it is pointed at a path that does not
// exist and restored right after. With a queue limit of 5, every line is dropped, banner included,
// yet all 50 calls return, and the error names the path.
TEST(LoggerWriteFailure, AnUnopenableFileDoesNotBlockCallers) {
  TTempFolder dir;
  const std::string saved = LogFolder;
  LogFolder = dir.Path() + "missing/deeper/";
  TKvLogger l("Mod", false);
  l.SetQueueLimit(5);
  l.StartLogging();
  LogFolder = saved;
  ASSERT_TRUE(l.LoggingStarted());
  for (int i = 0; i < 50; ++i) l.log(1, "x", ltInfo, "");
  l.WaitUntilDrained();
  EXPECT_EQ(l.DroppedLines(), static_cast<int64_t>(kBannerLines) + 50);
  EXPECT_NE(l.LastError().find("missing/deeper"), std::string::npos) << l.LastError();
}

// Each line must reach the sink on its own. Waiting up to five seconds per line catches a writer
// that sleeps until another line arrives.
TEST(LoggerQueue, EveryLineIsWrittenWithoutALaterOneToWakeTheWriter) {
  TMemoryLogger m;
  m.Logger.WaitUntilDrained();
  for (size_t i = 1; i <= 2000; ++i) {
    m.Logger.log(1, "x", ltInfo, "");
    // Polls the output itself: a missed wake-up would leave the line queued.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m.Sink->Lines().size() < kBannerLines + i && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_EQ(m.Sink->Lines().size(), kBannerLines + i) << "line " << i << " not written";
  }
}

// Four threads each log 50000 lines of the form "thread index" through a queue limited to 1000.
// next[t] checks that every thread's lines arrive complete and in the order they were logged.
TEST(LoggerQueue, FourThreadsAgainstASmallQueueLoseNothingAndKeepOrder) {
  constexpr int kThreads = 4;
  constexpr int kLines = 50000;
  TMemoryLogger m;
  m.Logger.SetQueueLimit(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m, t] {
      for (int i = 0; i < kLines; ++i) m.Logger.log(1, std::to_string(t) + " " + std::to_string(i), ltInfo, "");
    });
  for (auto& th : threads) th.join();
  const std::vector<std::string> msgs = m.Logged();
  ASSERT_EQ(msgs.size(), static_cast<size_t>(kThreads * kLines));
  int next[kThreads] = {};
  for (const std::string& msg : msgs) {
    // std::stoi stops at the space, so it reads the thread number.
    const int t = std::stoi(msg);
    ASSERT_EQ(std::stoi(msg.substr(msg.find(' ') + 1)), next[t]) << "thread " << t;
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  EXPECT_EQ(m.Logger.DroppedLines(), 0);
  EXPECT_EQ(m.Logger.QueueSize(), 0);
}

}  // namespace
