/*
 * Implements the loop's timers, its message and request queues, and its waits. Each timer adds
 * itself to the loop's list when constructed and removes itself when destroyed, and the loop scans
 * that list for due timers. Messages and requests cross threads through two deques guarded by one
 * mutex, and the condition variable wakes a blocked wait when either is queued. ProcessMessages
 * runs the queued messages and then the due timers, while HandleRequests passes queued requests to
 * the handler. Every wait goes through WaitUntil, which advances a manual clock in virtual time
 * and otherwise sleeps in steps short enough for the heartbeat to keep running.
 */
#include "platform/EventLoop.h"

#include <algorithm>
#include <chrono>

TTimer::TTimer(TEventLoop& ALoop, uint32_t AInterval, std::function<void()> AOnTimer)
    : FLoop(ALoop), FInterval(AInterval), FOnTimer(std::move(AOnTimer)) {
  FLoop.Register(this);
}

TTimer::~TTimer() { FLoop.Unregister(this); }

void TTimer::SetEnabled(bool AValue) {
  // Only a switch from off to on restarts the countdown, so enabling a timer that is already
  // enabled keeps its due time. Example: a timer enabled at 1000 ms with interval 250 is due at
  // 1250.
  if (AValue && !FEnabled) FDueMs = FLoop.Clock().MonotonicMs() + FInterval;
  FEnabled = AValue;
}

void TTimer::SetInterval(uint32_t AValue) {
  FInterval = AValue;
  if (FEnabled) FDueMs = FLoop.Clock().MonotonicMs() + FInterval;
}

std::optional<int64_t> TTimer::DueMs() const {
  // An interval of 0 gives nothing here even though FDueMs holds a value, so ProcessMessages and
  // NextDueMs both skip such a timer.
  if (!FEnabled || FInterval == 0) return std::nullopt;
  return FDueMs;
}

TEventLoop::TEventLoop(std::shared_ptr<IClock> AClock) : FClock(std::move(AClock)) {
  // The no-op deleter wraps the process-wide default clock, so the loop never deletes it.
  if (!FClock) FClock = std::shared_ptr<IClock>(&DefaultClock(), [](IClock*) {});
  // Virtual time is chosen only when the clock is a TManualClock. WaitUntil and every wait built
  // on it then advance the clock instead of blocking.
  FVirtual = dynamic_cast<TManualClock*>(FClock.get()) != nullptr;
}

TEventLoop::~TEventLoop() = default;

void TEventLoop::Register(TTimer* ATimer) { FTimers.push_back(ATimer); }

void TEventLoop::Unregister(TTimer* ATimer) {
  FTimers.erase(std::remove(FTimers.begin(), FTimers.end(), ATimer), FTimers.end());
}

void TEventLoop::Post(std::function<void()> AMessage) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FMessages.push_back(std::move(AMessage));
  }
  FWake.notify_all();
}

void TEventLoop::PostRequest(TLoopRequest ARequest) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FRequests.push_back(ARequest);
  }
  FWake.notify_all();
}

void TEventLoop::SetHeartbeat(std::function<void()> AHeartbeat, int64_t AEveryMs) {
  FHeartbeat = std::move(AHeartbeat);
  // The interval is clamped to at least 1 ms, so a 0 or negative value beats at most once per
  // millisecond.
  FHeartbeatEveryMs = std::max<int64_t>(AEveryMs, 1);
  // Dating the last beat one interval back makes the first Heartbeat call fire at once.
  FLastBeatMs = FClock->MonotonicMs() - FHeartbeatEveryMs;
}

void TEventLoop::Heartbeat() {
  if (!FHeartbeat) return;
  const int64_t now = FClock->MonotonicMs();
  if (now - FLastBeatMs < FHeartbeatEveryMs) return;
  FLastBeatMs = now;
  FHeartbeat();
}

void TEventLoop::ProcessMessages() {
  Heartbeat();
  // Only the messages queued so far: one posted by a handler runs at the next call.
  std::deque<std::function<void()>> messages;
  {
    std::lock_guard<std::mutex> g(FLock);
    // The swap takes the queue under the lock, and the messages run after the lock is released, so
    // a handler can call Post without deadlocking on FLock.
    messages.swap(FMessages);
  }
  for (auto& m : messages) m();

  // Due timers in the order of their due time, each once; a handler may switch timers on or off
  // or free them, so each is looked up again before it fires.
  std::vector<TTimer*> fired;
  for (;;) {
    const int64_t now = FClock->MonotonicMs();
    TTimer* next = nullptr;
    for (TTimer* t : FTimers) {
      auto due = t->DueMs();
      if (!due || *due > now) continue;
      // The fired list stops a short-interval timer from firing twice in one call when its new due
      // time has already passed again.
      if (std::find(fired.begin(), fired.end(), t) != fired.end()) continue;
      if (!next || *due < next->FDueMs) next = t;
    }
    if (!next) break;
    fired.push_back(next);
    // The next due time counts from now, not from the missed due time, so a late timer does not
    // fire in bursts. Example: due at 1000 with interval 500 and fired at 1300 gives 1800. It is
    // set before the handler runs, so a SetInterval inside the handler wins.
    next->FDueMs = now + next->FInterval;
    if (next->FOnTimer) next->FOnTimer();
  }
}

void TEventLoop::SetRequestHandler(std::function<void(TLoopRequest)> AHandler) { FRequestHandler = std::move(AHandler); }

bool TEventLoop::RequestPending() const {
  std::lock_guard<std::mutex> g(FLock);
  return !FRequests.empty();
}

bool TEventLoop::StopPending() const {
  std::lock_guard<std::mutex> g(FLock);
  return std::find(FRequests.begin(), FRequests.end(), TLoopRequest::Stop) != FRequests.end();
}

bool TEventLoop::HandleRequests() {
  bool any = false;
  for (;;) {
    TLoopRequest r;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FRequests.empty()) break;
      // Requests are taken one at a time, and the lock is released before the handler runs. A
      // request the handler posts is therefore handled in this same call.
      r = FRequests.front();
      FRequests.pop_front();
    }
    any = true;
    if (FRequestHandler) FRequestHandler(r);
  }
  return any;
}

std::optional<int64_t> TEventLoop::NextDueMs() const {
  std::optional<int64_t> best;
  for (const TTimer* t : FTimers) {
    auto due = t->DueMs();
    if (due && (!best || *due < *best)) best = due;
  }
  return best;
}

// Waits until the monotonic time AMs, or until what AWake names is queued. True when the time
// was reached.
bool TEventLoop::WaitUntil(int64_t AMs, TWake AWake) {
  // The lambda reads both queues without locking. Each of its calls is made while FLock is held.
  auto interrupted = [&] {
    switch (AWake) {
      case TWake::Stop:
        return std::find(FRequests.begin(), FRequests.end(), TLoopRequest::Stop) != FRequests.end();
      case TWake::Request:
        return !FRequests.empty();
      case TWake::Anything:
        break;
    }
    return !FRequests.empty() || !FMessages.empty();
  };
  if (FVirtual) {
    {
      std::lock_guard<std::mutex> g(FLock);
      if (interrupted()) return false;
    }
    const int64_t now = FClock->MonotonicMs();
    // The clock jumps straight to AMs. A request from another thread cannot cut this short; only
    // the checks before and after the jump see it.
    if (AMs > now) FClock->SleepMs(AMs - now);
    Heartbeat();
    std::lock_guard<std::mutex> g(FLock);
    // Returns false when something was queued during the jump or by the heartbeat.
    return !interrupted();
  }
  std::unique_lock<std::mutex> lk(FLock);
  for (;;) {
    if (interrupted()) return false;
    const int64_t now = FClock->MonotonicMs();
    const int64_t left = AMs - now;
    if (left <= 0) return true;
    int64_t step = left;
    if (FHeartbeat) {
      // This is the number of milliseconds until the heartbeat is due, and it caps the wait step.
      // Example: last beat at 1000, every 500, now 1300 gives 200, so the wait is at most 200 ms.
      const int64_t beat = FLastBeatMs + FHeartbeatEveryMs - now;
      if (beat <= 0) {
        // The heartbeat runs without the lock: it may post or wait itself.
        lk.unlock();
        Heartbeat();
        lk.lock();
        continue;
      }
      step = std::min(step, beat);
    }
    // The wait ends on a notify from Post or PostRequest, on timeout, or spuriously. The loop
    // checks everything again each time.
    FWake.wait_for(lk, std::chrono::milliseconds(step));
  }
}

bool TEventLoop::Sleep(int64_t AMs) { return WaitUntil(FClock->MonotonicMs() + std::max<int64_t>(AMs, 0), TWake::Stop); }

bool TEventLoop::WaitForRequest(int64_t AMs) {
  // WaitUntil returns true when the time was reached, so it is inverted here: true means a request
  // ended the wait.
  return !WaitUntil(FClock->MonotonicMs() + std::max<int64_t>(AMs, 0), TWake::Request);
}

void TEventLoop::WaitForWork(int64_t AMaxMs) {
  int64_t until = FClock->MonotonicMs() + std::max<int64_t>(AMaxMs, 0);
  // The wait is capped at the earliest timer so it does not sleep past it. A timer that is already
  // overdue makes the wait return at once.
  if (auto due = NextDueMs()) until = std::min(until, *due);
  WaitUntil(until, TWake::Anything);
}

void TEventLoop::AdvanceTo(int64_t AMonotonicMs) {
  ProcessMessages();
  for (;;) {
    const int64_t now = FClock->MonotonicMs();
    auto due = NextDueMs();
    // When no timer is due at or before the target, the clock moves to the target and whatever is
    // queued there runs.
    if (!due || *due > AMonotonicMs) {
      if (AMonotonicMs > now) FClock->SleepMs(AMonotonicMs - now);
      ProcessMessages();
      return;
    }
    // The clock jumps to each timer's own due time, so timers fire in order at their own moments.
    // A timer that is already overdue fires without moving the clock.
    if (*due > now) FClock->SleepMs(*due - now);
    ProcessMessages();
  }
}

void TEventLoop::RunFor(int64_t AMs) { AdvanceTo(FClock->MonotonicMs() + AMs); }
