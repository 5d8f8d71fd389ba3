#pragma once
// When the next sync cycle starts: at once (a run-immediately request), after a fixed interval
// with an optional daily sleep window, or at up to six times of day per weekday. The computation
// is pure; the controller applies the result (timer, title, log, the cleared request).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"

inline constexpr const char* DailyDefaultText =
    "Weekly scheduling has no run times set: the service runs once a day, 24 hours after the last run";

struct TScheduleInput {
  TDateTime Now = 0;              // local date-time
  bool RunImmediate = false;
  int ScanScheduling = 0;         // 0 interval, 1 weekly, anything else interval
  int64_t ScanInterval = 0;       // milliseconds
  TDateTime SleepBegin = 0;       // times of day
  TDateTime SleepEnd = 0;
  TDateTime Slots[7][6] = {};     // Sunday first; -1 = no time
  int ConnectDelay = 0;           // seconds
};

// One line the scheduler announces, in the order it is logged.
struct TScheduleLine {
  int Level;
  std::string Msg;
  std::string Type;  // one of the logger's tags
  bool operator==(const TScheduleLine&) const = default;
};

struct TSchedule {
  uint32_t IntervalMs = 0;        // the process timer's interval
  TDateTime NextRun = 0;
  std::string Title;              // "Idle.  Next run will start at ..."
  bool ClearRunImmediate = false; // the request was consumed: clear and save it
  bool ClearConnectDelay = false; // interval mode folded the delay in: clear the in-memory value
  std::vector<TScheduleLine> Lines;  // between "Calculating next start time" and the title
};

// Throws std::invalid_argument for a negative interval and std::out_of_range for an interval
// that does not fit the timer; the message names the setting and its value.
TSchedule ComputeSchedule(const TScheduleInput& AInput);

// The longest time the schedule may leave between two runs: the interval plus the sleep window,
// or the widest gap between the weekly run times (a day when none is set).
int64_t SchedulePeriodMs(const TScheduleInput& AInput);
// Weekly scheduling without any run time: the service runs once a day.
bool RunsDailyByDefault(const TScheduleInput& AInput);

// The title text for a run time and a timer interval.
std::string ScheduleTitle(TDateTime ANextRun, uint32_t AIntervalMs);
