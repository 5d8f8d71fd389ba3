#pragma once
// One thread's event loop: timers, posted messages and a queue of control requests (stop, pause,
// continue, reload). Everything except Post and PostRequest must be called on the loop's own thread.
//
// Time comes from the loop's clock. With a TManualClock the loop runs in virtual time: waits
// advance the clock instead of blocking, and RunFor/AdvanceTo fire due timers in order, so tests
// run days of schedule at once.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <optional>
#include <vector>

#include "platform/Clock.h"

enum class TLoopRequest { Stop, Pause, Continue, Reload };

class TEventLoop;

// A periodic timer. While enabled with an interval above 0 it fires every interval milliseconds,
// counted from the moment it was enabled, its interval was set, or it last fired. An interval of 0
// never fires. The timer must not outlive its loop.
class TTimer {
 public:
  TTimer(TEventLoop& ALoop, uint32_t AInterval, std::function<void()> AOnTimer);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  bool Enabled() const { return FEnabled; }
  // Enabling starts the countdown anew; disabling stops it.
  void SetEnabled(bool AValue);
  uint32_t Interval() const { return FInterval; }
  // A new interval on an enabled timer restarts the countdown.
  void SetInterval(uint32_t AValue);
  // Monotonic milliseconds at which it fires next; nothing when it will not fire.
  std::optional<int64_t> DueMs() const;

 private:
  friend class TEventLoop;
  TEventLoop& FLoop;
  uint32_t FInterval;
  std::function<void()> FOnTimer;
  bool FEnabled = false;
  int64_t FDueMs = 0;
};

class TEventLoop {
 public:
  // A null clock uses DefaultClock().
  explicit TEventLoop(std::shared_ptr<IClock> AClock = nullptr);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  IClock& Clock() const { return *FClock; }
  bool VirtualTime() const { return FVirtual; }

  // Queues a message to run on the loop's thread at its next ProcessMessages. Any thread.
  void Post(std::function<void()> AMessage);
  // Queues a control request and wakes any wait of the loop. Any thread (not a signal handler).
  void PostRequest(TLoopRequest ARequest);

  // Runs the posted messages and the due timers (each timer at most once), without blocking.
  // Control requests stay queued.
  void ProcessMessages();

  // Who acts on control requests (the service host, the console program).
  void SetRequestHandler(std::function<void(TLoopRequest)> AHandler);
  bool RequestPending() const;
  bool StopPending() const;
  // Hands every queued request to the handler, in order; true when there was one. Requests
  // without a handler are dropped.
  bool HandleRequests();

  // Sleeps up to AMs; ends early when a stop request is queued (it stays queued). False when a
  // stop ended it. In virtual time the clock advances instead.
  bool Sleep(int64_t AMs);
  // Blocks until any request is queued or AMs passed (a paused service waits here). True when a
  // request is queued.
  bool WaitForRequest(int64_t AMs);
  // Blocks until a message or request is queued, the next timer is due, or AMaxMs passed. In
  // virtual time the clock advances to whichever comes first of the next timer and AMaxMs.
  void WaitForWork(int64_t AMaxMs);

  // Virtual time: runs messages and timers while the clock moves on to the given monotonic
  // milliseconds, firing every due timer in the order of its due time.
  void AdvanceTo(int64_t AMonotonicMs);
  void RunFor(int64_t AMs);

  // The monotonic milliseconds of the earliest enabled timer, if any.
  std::optional<int64_t> NextDueMs() const;

  // A sign of life (the service manager's watchdog): runs on the loop's thread at most every
  // AEveryMs, from every wait of the loop, from ProcessMessages and from Heartbeat. A wait wakes
  // for it, so a loop that waits still beats, and a loop stuck in a handler does not. A null
  // function switches it off.
  void SetHeartbeat(std::function<void()> AHeartbeat, int64_t AEveryMs);
  // Runs the heartbeat when it is due; long work on the loop's thread calls this as it goes.
  void Heartbeat();

 private:
  friend class TTimer;
  void Register(TTimer* ATimer);
  void Unregister(TTimer* ATimer);
  enum class TWake { Stop, Request, Anything };
  bool WaitUntil(int64_t AMs, TWake AWake);

  std::shared_ptr<IClock> FClock;
  bool FVirtual;
  std::vector<TTimer*> FTimers;  // loop thread only
  std::function<void(TLoopRequest)> FRequestHandler;
  std::function<void()> FHeartbeat;  // loop thread only, as the two fields below
  int64_t FHeartbeatEveryMs = 0;
  int64_t FLastBeatMs = 0;

  mutable std::mutex FLock;  // guards the two queues below
  std::condition_variable FWake;
  std::deque<std::function<void()>> FMessages;
  std::deque<TLoopRequest> FRequests;
};
