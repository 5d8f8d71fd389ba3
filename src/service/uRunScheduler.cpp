#include "service/uRunScheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>

#include "logging/uKvLogging.h"

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Date-times are handled as whole milliseconds so that differences of times of day do not pick
// up binary fractions (09:00 - 08:00 is exactly 3600000 ms).
int64_t ToMs(TDateTime AValue) { return std::llround(AValue * MSecsPerDay); }
TDateTime FromMs(int64_t AMs) { return static_cast<double>(AMs) / MSecsPerDay; }

uint32_t ToTimerInterval(int64_t AMs) {
  if (AMs < 0 || AMs > std::numeric_limits<uint32_t>::max())
    throw std::out_of_range("Timer interval " + std::to_string(AMs) + " ms is out of range");
  return static_cast<uint32_t>(AMs);
}

void ScheduleByInterval(const TScheduleInput& in, TSchedule& out) {
  out.Lines.push_back({1, "Scheduling by interval", ltInfo});
  if (in.ScanInterval < 0)
    throw std::invalid_argument("scaninterval " + std::to_string(in.ScanInterval) + " is negative");
  int64_t d = in.ScanInterval;
  if (in.ConnectDelay > 0) {
    out.Lines.push_back({1, "Factoring in Oracle delay of " + std::to_string(in.ConnectDelay) + " seconds", ltInfo});
    d = std::max<int64_t>(d, int64_t{in.ConnectDelay} * 1000);
  }
  // The delay is folded in once; the next load restores it from the file.
  out.ClearConnectDelay = true;

  const int64_t nowMs = ToMs(in.Now);
  int64_t nextMs = nowMs + d;
  const int64_t timeOfDay = ((nextMs % kMsPerDay) + kMsPerDay) % kMsPerDay;
  // Both ends strict; a window that does not end after it begins (one across midnight) never applies.
  if (timeOfDay > ToMs(in.SleepBegin) && timeOfDay < ToMs(in.SleepEnd)) {
    nextMs = nextMs - timeOfDay + ToMs(in.SleepEnd);
    out.Lines.push_back({1,
                         "Next run will be after the configured sleep period, starting at " +
                             FormatDateTime("mm/dd/yyyy hh:nn:ss", FromMs(nextMs)),
                         ltInfo});
  }
  out.NextRun = FromMs(nextMs);
  out.IntervalMs = ToTimerInterval(nextMs - nowMs);
}

// The first slot of the day, in slot order, whose whole second is after ARefSec.
std::optional<int64_t> FindSlot(const TScheduleInput& in, int ADay, int64_t ARefSec) {
  for (TDateTime slot : in.Slots[ADay - 1]) {
    if (slot < 0) continue;
    const int64_t ms = ToMs(slot);
    if (ms / 1000 > ARefSec) return ms;
  }
  return std::nullopt;
}

void ScheduleByTimes(const TScheduleInput& in, TSchedule& out) {
  out.Lines.push_back({1, "Scheduling by configured times", ltInfo});
  const int today = DayOfWeek(in.Now);
  const int64_t nowMs = ToMs(in.Now);
  const int64_t timeMs = ((nowMs % kMsPerDay) + kMsPerDay) % kMsPerDay;

  // Today after the current second, then the rest of the week, then from Sunday up to today a
  // week ahead; p counts days on from today's number.
  int p = today;
  std::optional<int64_t> slot = FindSlot(in, today, timeMs / 1000);
  for (int q = today + 1; !slot && q <= 7; ++q) slot = FindSlot(in, p = q, 0);
  for (int q = 1; !slot && q <= today; ++q) {
    ++p;
    slot = FindSlot(in, q, 0);
  }

  if (!slot) {
    out.Lines.push_back({9, "No times configured, setting next batch in 24 hours", ltInfo});
    out.Lines.push_back({1, DailyDefaultText, ltInfo});
    out.IntervalMs = static_cast<uint32_t>(kMsPerDay);
    out.NextRun = in.Now + 1;
    return;
  }

  char buf[160];
  std::snprintf(buf, sizeof buf, "Calculating next interval: target=[%5.4f] thisday=[%d] thistime=[%5.4f]",
                p + FromMs(*slot), today, FromMs(timeMs));
  out.Lines.push_back({9, buf, ltInfo});
  const int64_t days = p - today;
  out.NextRun = DateOf(in.Now) + static_cast<double>(days) + FromMs(*slot);
  // The slot is a wall-clock time: across a daylight-saving change the real wait is an hour
  // longer or shorter than the difference of the two local times.
  const int64_t wait = LocalWallClockToUnixMs(out.NextRun) - LocalWallClockToUnixMs(in.Now);
  // A target under a millisecond away would round to no countdown at all.
  out.IntervalMs = ToTimerInterval(std::max<int64_t>(wait, 1));
}

}  // namespace

bool RunsDailyByDefault(const TScheduleInput& AInput) {
  if (AInput.ScanScheduling != 1) return false;
  for (const auto& day : AInput.Slots)
    for (TDateTime slot : day)
      if (slot >= 0) return false;
  return true;
}

int64_t SchedulePeriodMs(const TScheduleInput& AInput) {
  if (AInput.ScanScheduling == 1) {
    std::vector<int64_t> times;  // milliseconds into the week
    for (int d = 0; d < 7; ++d)
      for (TDateTime slot : AInput.Slots[d])
        if (slot >= 0) times.push_back(d * kMsPerDay + ToMs(slot));
    if (times.empty()) return kMsPerDay;
    std::sort(times.begin(), times.end());
    int64_t widest = times.front() + 7 * kMsPerDay - times.back();
    for (size_t i = 1; i < times.size(); ++i) widest = std::max(widest, times[i] - times[i - 1]);
    return widest;
  }
  int64_t period = std::max<int64_t>(AInput.ScanInterval, 0);
  // The same strict window the interval schedule applies; none when it does not end after it begins.
  const int64_t sleep = ToMs(AInput.SleepEnd) - ToMs(AInput.SleepBegin);
  if (sleep > 0) period += sleep;
  return period;
}

std::string ScheduleTitle(TDateTime ANextRun, uint32_t AIntervalMs) {
  return "Idle.  Next run will start at " + FormatDateTime("mm/dd/yyyy hh:nn:ss", ANextRun) + ", timer set to " +
         std::to_string(AIntervalMs / 1000) + " seconds";
}

TSchedule ComputeSchedule(const TScheduleInput& AInput) {
  TSchedule out;
  if (AInput.RunImmediate) {
    out.Lines.push_back({1, "Run Immediate detected; setting run time to Now", ltInfo});
    out.NextRun = AInput.Now;
    out.IntervalMs = 1000;
    out.ClearRunImmediate = true;
  } else if (AInput.ScanScheduling == 1) {
    ScheduleByTimes(AInput, out);
  } else {
    if (AInput.ScanScheduling != 0)
      out.Lines.push_back({1, "Schedule type is invalid!  Switching to schedule by interval...", ltInfo});
    ScheduleByInterval(AInput, out);
  }
  out.Title = ScheduleTitle(out.NextRun, out.IntervalMs);
  return out;
}
