/*
 * Implements the system clock, the manual test clock, the stoppable sleep and the process-wide
 * clock choice. TManualClock keeps its date-time, monotonic and uptime counters under one lock.
 * SleepUnlessStopped asks the query registered through SetProcessStopQuery while sleeping on
 * whatever clock it is handed. DefaultClock returns the clock installed by SetDefaultClock, or the
 * system clock when none is installed.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

TDateTime TSystemClock::Now() const { return SystemNow(); }

int64_t TSystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TSystemClock::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TDateTime TManualClock::Now() const {
  std::lock_guard<std::mutex> g(FLock);
  return FNow;
}

int64_t TManualClock::MonotonicMs() const {
  std::lock_guard<std::mutex> g(FLock);
  return FMonoMs;
}

int64_t TManualClock::UptimeMs() const {
  std::lock_guard<std::mutex> g(FLock);
  return FUptimeMs;
}

void TManualClock::SleepMs(int64_t ms) { Advance(ms); }

// Moves all three counters by the same step, the date-time by a fraction of a day, so 60000 ms
// adds one minute. Zero and negative steps change nothing.
void TManualClock::Advance(int64_t ms) {
  if (ms <= 0) return;
  std::lock_guard<std::mutex> g(FLock);
  FNow += static_cast<double>(ms) / MSecsPerDay;
  FMonoMs += ms;
  FUptimeMs += ms;
}

void TManualClock::Set(TDateTime now) {
  std::lock_guard<std::mutex> g(FLock);
  FNow = now;
}

void TManualClock::SetUptimeMs(int64_t ms) {
  std::lock_guard<std::mutex> g(FLock);
  FUptimeMs = ms;
}

namespace {
std::mutex gStopQueryLock;
std::function<bool()> gProcessStopQuery;  // guarded by gStopQueryLock
}  // namespace

void SetProcessStopQuery(std::function<bool()> AQuery) {
  std::lock_guard<std::mutex> g(gStopQueryLock);
  gProcessStopQuery = std::move(AQuery);
}

bool SleepUnlessStopped(IClock& AClock, int64_t AMs, const std::function<bool()>& AStop) {
  constexpr int64_t kStepMs = 250;
  // The query is copied under the lock and called outside it, so a slow query never blocks
  // SetProcessStopQuery.
  std::function<bool()> process;
  {
    std::lock_guard<std::mutex> g(gStopQueryLock);
    process = gProcessStopQuery;
  }
  if (!AStop && !process) {
    AClock.SleepMs(AMs);
    return true;
  }
  auto stopped = [&] { return (AStop && AStop()) || (process && process()); };
  // For 600 ms the steps are 250, 250 and 100, with a stop check before each step and one more
  // after the last.
  for (int64_t left = AMs; left > 0; left -= kStepMs) {
    if (stopped()) return false;
    AClock.SleepMs(std::min(left, kStepMs));
  }
  return !stopped();
}

namespace {
std::mutex gClockLock;
std::shared_ptr<IClock> gClock;  // guarded by gClockLock; null means the system clock
TSystemClock gSystemClock;
}  // namespace

IClock& DefaultClock() {
  std::lock_guard<std::mutex> g(gClockLock);
  return gClock ? *gClock : static_cast<IClock&>(gSystemClock);
}

void SetDefaultClock(std::shared_ptr<IClock> clock) {
  std::lock_guard<std::mutex> g(gClockLock);
  gClock = std::move(clock);
}
