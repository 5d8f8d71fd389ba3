#pragma once
// Where time comes from, so tests can run schedules, pacing and day changes in virtual time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/DateTime.h"

class IClock {
 public:
  virtual ~IClock() = default;
  // Local date-time.
  virtual TDateTime Now() const = 0;
  // Milliseconds of a monotonic clock (intervals, pacing, timeouts).
  virtual int64_t MonotonicMs() const = 0;
  // Milliseconds since the machine started (the start-up pause).
  virtual int64_t UptimeMs() const = 0;
  // Blocks for the given time; a virtual clock advances instead.
  virtual void SleepMs(int64_t ms) = 0;
};

class TSystemClock : public IClock {
 public:
  TDateTime Now() const override;
  int64_t MonotonicMs() const override;
  int64_t UptimeMs() const override;
  void SleepMs(int64_t ms) override;
};

// A clock that moves only when told to; SleepMs advances it. Safe to share between threads.
class TManualClock : public IClock {
 public:
  explicit TManualClock(TDateTime start = 45658.0 /* 2025-01-01 */) : FNow(start) {}
  TDateTime Now() const override;
  int64_t MonotonicMs() const override;
  int64_t UptimeMs() const override;
  void SleepMs(int64_t ms) override;
  void Advance(int64_t ms);
  void Set(TDateTime now);
  void SetUptimeMs(int64_t ms);

 private:
  mutable std::mutex FLock;  // guards the three fields below
  TDateTime FNow;
  int64_t FMonoMs = 0;
  int64_t FUptimeMs = 10LL * 60 * 1000;
};

// Sleeps AMs on AClock in steps of at most a quarter second, asking AStop (may be empty) and the
// process's stop query before each step, so a stop request ends any wait within a second. False
// when a stop ended it. Without either question it is one plain sleep.
bool SleepUnlessStopped(IClock& AClock, int64_t AMs, const std::function<bool()>& AStop);
// The process's own stop question (the program's event loop holding a stop request), asked by
// every SleepUnlessStopped from any thread; empty clears it. Set by the program around its run.
void SetProcessStopQuery(std::function<bool()> AQuery);

// The process-wide clock (the system clock unless a test replaced it).
IClock& DefaultClock();
void SetDefaultClock(std::shared_ptr<IClock> clock);  // nullptr restores the system clock
