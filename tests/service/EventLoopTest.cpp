/*
 * Tests an event loop that runs timers, posted messages, operator requests and a heartbeat against
 * a clock it is given. Most tests share a manual clock with the loop, so RunFor, Sleep and
 * WaitForWork move virtual time and each firing can be checked to the millisecond. The real-time
 * tests give the loop the system clock and a second thread, to show that a post or a request wakes
 * a blocked wait. Timers fire in due order, a request stays queued until HandleRequests, and only
 * a queued Stop cuts a sleep short.
 */
#include "platform/EventLoop.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct EventLoopTest : ::testing::Test {
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  TEventLoop Loop{Clock};
  std::vector<std::string> Trace;
  // Stamps a label with the shared clock's time, so a trace records when each callback ran, e.g.
  // "fast@3000".
  std::string At(const char* what) { return what + std::string("@") + std::to_string(Clock->MonotonicMs()); }
};

TEST_F(EventLoopTest, TimersFireInDueOrderAtTheirIntervals) {
  TTimer fast(Loop, 3000, [&] { Trace.push_back(At("fast")); });
  TTimer slow(Loop, 5000, [&] { Trace.push_back(At("slow")); });
  fast.SetEnabled(true);
  slow.SetEnabled(true);
  Loop.RunFor(10000);
  // Fast fires at 3, 6 and 9 s and slow at 5 and 10 s; RunFor leaves the clock at exactly 10000.
  EXPECT_EQ(Trace, (std::vector<std::string>{"fast@3000", "slow@5000", "fast@6000", "fast@9000", "slow@10000"}));
  EXPECT_EQ(Clock->MonotonicMs(), 10000);
}

TEST_F(EventLoopTest, DisabledAndZeroIntervalTimersNeverFire) {
  TTimer off(Loop, 1000, [&] { Trace.push_back("off"); });
  TTimer zero(Loop, 0, [&] { Trace.push_back("zero"); });
  zero.SetEnabled(true);
  // Neither the disabled timer nor the enabled zero-interval one counts as due, so there is no
  // next due time and a minute of running fires nothing.
  EXPECT_FALSE(Loop.NextDueMs());
  Loop.RunFor(60000);
  EXPECT_TRUE(Trace.empty());
}

TEST_F(EventLoopTest, EnablingOrNewIntervalRestartsTheCountdown) {
  TTimer t(Loop, 10000, [&] { Trace.push_back(At("t")); });
  t.SetEnabled(true);
  Loop.RunFor(8000);
  t.SetInterval(5000);  // due at 13000, not 10000
  Loop.RunFor(4000);
  t.SetEnabled(false);
  Loop.RunFor(1000);
  t.SetEnabled(true);  // due at 18000
  Loop.RunFor(6000);
  // Disabled at 12000, the timer lets 13000 pass unfired; re-enabled at 13000 it is due 5000 later
  // at 18000, and the run to 19000 fires it once.
  EXPECT_EQ(Trace, (std::vector<std::string>{"t@18000"}));
}

TEST_F(EventLoopTest, EnablingAnEnabledTimerKeepsItsCountdown) {
  TTimer t(Loop, 10000, [&] { Trace.push_back(At("t")); });
  t.SetEnabled(true);
  for (int i = 0; i < 3; ++i) {
    Loop.RunFor(3000);
    t.SetEnabled(true);  // switched on again every 3 s, as a reload would
  }
  Loop.RunFor(2000);
  // Re-enabling at 3, 6 and 9 s leaves the deadline at 10000, so the run to 11000 fires it once; a
  // restart at 9 s would have moved it to 19000.
  EXPECT_EQ(Trace, (std::vector<std::string>{"t@10000"}));
}

TEST_F(EventLoopTest, AHandlerCanSwitchTimersAndFreeThem) {
  auto other = std::make_unique<TTimer>(Loop, 1500, [&] { Trace.push_back("other"); });
  TTimer first(Loop, 1000, [&] {
    Trace.push_back(At("first"));
    other.reset();  // freed while due in the same pass
  });
  first.SetEnabled(true);
  other->SetEnabled(true);
  Clock->Advance(2000);
  // Both timers are due at 2000; first runs ahead as it fell due earlier, and the timer it frees
  // must then be skipped rather than called.
  Loop.ProcessMessages();
  EXPECT_EQ(Trace, (std::vector<std::string>{"first@2000"}));
}

TEST_F(EventLoopTest, PostedMessagesRunInOrderOnProcessMessages) {
  Loop.Post([&] { Trace.push_back("a"); });
  Loop.Post([&] {
    Trace.push_back("b");
    Loop.Post([&] { Trace.push_back("c"); });  // next call
  });
  Loop.ProcessMessages();
  // c was posted during this pass and waits for the next one.
  EXPECT_EQ(Trace, (std::vector<std::string>{"a", "b"}));
  Loop.ProcessMessages();
  EXPECT_EQ(Trace.back(), "c");
}

TEST_F(EventLoopTest, RequestsStayQueuedUntilHandled) {
  std::vector<TLoopRequest> seen;
  Loop.SetRequestHandler([&](TLoopRequest r) { seen.push_back(r); });
  Loop.PostRequest(TLoopRequest::Pause);
  Loop.PostRequest(TLoopRequest::Continue);
  Loop.ProcessMessages();
  EXPECT_TRUE(Loop.RequestPending());
  EXPECT_FALSE(Loop.StopPending());
  Loop.PostRequest(TLoopRequest::Stop);
  EXPECT_TRUE(Loop.StopPending());
  EXPECT_TRUE(Loop.HandleRequests());
  EXPECT_EQ(seen, (std::vector<TLoopRequest>{TLoopRequest::Pause, TLoopRequest::Continue, TLoopRequest::Stop}));
  // HandleRequests returns true when it passed requests to the handler and false once the queue is
  // empty.
  EXPECT_FALSE(Loop.HandleRequests());
}

TEST_F(EventLoopTest, VirtualSleepAdvancesTheClockUnlessAStopIsQueued) {
  EXPECT_TRUE(Loop.Sleep(180000));
  EXPECT_EQ(Clock->MonotonicMs(), 180000);
  Loop.PostRequest(TLoopRequest::Pause);  // only a stop ends a sleep
  EXPECT_TRUE(Loop.Sleep(1000));
  Loop.PostRequest(TLoopRequest::Stop);
  EXPECT_FALSE(Loop.Sleep(1000));
  // The stopped sleep returned without advancing, so the clock is still 180000 plus the 1000 of
  // the paused sleep.
  EXPECT_EQ(Clock->MonotonicMs(), 181000);
}

TEST_F(EventLoopTest, VirtualWaitForWorkStopsAtTheNextTimer) {
  TTimer t(Loop, 5000, [] {});
  t.SetEnabled(true);
  Loop.WaitForWork(60000);
  // In virtual time the wait jumps only to the timer's 5000, not to its 60000 limit.
  EXPECT_EQ(Clock->MonotonicMs(), 5000);
}

TEST(EventLoopRealTime, AStopFromAnotherThreadEndsASleepAtOnce) {
  TEventLoop loop(std::make_shared<TSystemClock>());
  EXPECT_FALSE(loop.VirtualTime());
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.PostRequest(TLoopRequest::Stop);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(loop.Sleep(60000));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(EventLoopRealTime, WaitForWorkWakesAtOnceForAPostedMessage) {
  TEventLoop loop(std::make_shared<TSystemClock>());
  bool ran = false;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.Post([&] { ran = true; });
  });
  // Bounded: a Post that does not wake the loop costs this test 15 s, not the suite a minute.
  const auto start = std::chrono::steady_clock::now();
  loop.WaitForWork(15000);
  const auto waited = std::chrono::steady_clock::now() - start;
  poster.join();
  loop.ProcessMessages();
  EXPECT_TRUE(ran);
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the wait ran to its limit instead of waking for the message";
}

TEST_F(EventLoopTest, HeartbeatRunsFromWaitsAndWorkAtMostEveryInterval) {
  std::vector<int64_t> beats;
  Loop.SetHeartbeat([&] { beats.push_back(Clock->MonotonicMs()); }, 1000);
  Loop.ProcessMessages();  // due at once
  Loop.Heartbeat();        // not yet again
  Clock->Advance(400);
  Loop.Heartbeat();
  Loop.Sleep(700);  // a wait of the loop beats once it is due
  Clock->Advance(1000);
  Loop.Heartbeat();  // long work on the loop's thread beats as it goes
  // Beats at 0 from ProcessMessages, at 1100 once the sleep has passed the 1000 due time, and at
  // 2100 from the explicit call; the calls at 0 and 400 come too early.
  EXPECT_EQ(beats, (std::vector<int64_t>{0, 1100, 2100}));
  Loop.SetHeartbeat(nullptr, 0);
  Clock->Advance(5000);
  Loop.Heartbeat();
  // A null handler with interval 0 switches the heartbeat off.
  EXPECT_EQ(beats.size(), 3u);
}

TEST(EventLoopRealTime, AWaitWakesForTheHeartbeat) {
  TEventLoop loop(std::make_shared<TSystemClock>());
  int beats = 0;
  loop.SetHeartbeat([&] { ++beats; }, 20);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    loop.PostRequest(TLoopRequest::Stop);
  });
  loop.Sleep(60000);
  stopper.join();
  // About ten in 200 ms; a wait that ignored the heartbeat would give one.
  EXPECT_GE(beats, 4);
}

}  // namespace
