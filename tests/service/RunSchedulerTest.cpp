/*
 * Tests the scheduler that turns the run settings into the next run time, a countdown in
 * milliseconds, log lines and an idle title. A table covers weekly slots and the interval mode
 * with its connect delay, sleep window, run-immediately flag and invalid type. Other tests cover
 * the widest gap between runs, the title's rounding, bad intervals, and daylight saving under a
 * fixed time zone rule set through TZ.
 */
#include "service/uRunScheduler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <stdexcept>

#include "logging/uKvLogging.h"

namespace {

// 2025-01-01 is a Wednesday (day 4); 2025-01-04 a Saturday.
TDateTime Wed(int h, int n = 0, int s = 0, int z = 0) { return EncodeDateTime(2025, 1, 1, h, n, s, z); }
// Time of day only, the form a weekly slot takes.
TDateTime Hm(int h, int n = 0) { return EncodeTime(h, n, 0, 0); }
constexpr int Sun = 0, Mon = 1, Wednesday = 3, Thu = 4;

// Weekly scheduling with every slot at -1, which the no-slot case shows counts as no time
// configured.
TScheduleInput Weekly(TDateTime now) {
  TScheduleInput in;
  in.Now = now;
  in.ScanScheduling = 1;
  for (auto& day : in.Slots)
    for (auto& slot : day) slot = -1;
  return in;
}

// Interval scheduling, every other field left at its default.
TScheduleInput ByInterval(TDateTime now, int64_t interval) {
  TScheduleInput in;
  in.Now = now;
  in.ScanInterval = interval;
  return in;
}

TScheduleLine Info(int level, std::string msg) { return {level, std::move(msg), ltInfo}; }

// One table row: the input and the countdown, next run and log lines it must produce.
struct Case {
  const char* Name;
  TScheduleInput Input;
  uint32_t Interval;
  TDateTime NextRun;
  std::vector<TScheduleLine> Lines;
};

TScheduleInput WithSlots(TScheduleInput in, int day, std::vector<std::pair<int, TDateTime>> slots) {
  for (auto [i, t] : slots) in.Slots[day][i] = t;
  return in;
}

TScheduleInput WithDelay(TScheduleInput in, int delay) {
  in.ConnectDelay = delay;
  return in;
}

TScheduleInput WithWindow(TScheduleInput in, TDateTime begin, TDateTime end) {
  in.SleepBegin = begin;
  in.SleepEnd = end;
  return in;
}

const TScheduleLine kWeekly = Info(1, "Scheduling by configured times");
const TScheduleLine kInterval = Info(1, "Scheduling by interval");

std::vector<Case> Cases() {
  // Wednesday 08:00 with slots at 09:00, 13:00 and 17:00; the log's target is day plus fraction of
  // a day, e.g. 4 + 9/24 = 4.3750 for the 09:00 slot, with now at 8/24 = 0.3333.
  const auto wedDay = WithSlots(Weekly(Wed(8)), Wednesday, {{0, Hm(9)}, {1, Hm(13)}, {2, Hm(17)}});
  TScheduleInput immediate = ByInterval(Wed(8, 15, 30), 600000);
  immediate.RunImmediate = true;
  TScheduleInput invalid = ByInterval(Wed(8), 60000);
  invalid.ScanScheduling = 2;
  // From 17:30 the next 09:00 is a week ahead, 6 days 15.5 h = 574200000 ms; at 09:00:00.400 the
  // 09:00 slot is past, leaving 4 h less 400 ms to 13:00; with slots 18:00 then 09:00, slot 0 wins
  // at 10 h though 09:00 is sooner; a 120 s delay raises a 60000 interval to 120000 but leaves
  // 600000; from 02:20 a run due at 02:30 inside a 01:00-05:00 window moves to 05:00, 9600000 ms
  // away.
  return {
      {"weekly, later slot today", wedDay, 3600000, Wed(9),
       {kWeekly, Info(9, "Calculating next interval: target=[4.3750] thisday=[4] thistime=[0.3333]")}},
      {"weekly, past the last slot: same day a week ahead", [&] { auto in = wedDay; in.Now = Wed(17, 30); return in; }(),
       574200000, EncodeDateTime(2025, 1, 8, 9, 0, 0, 0),
       {kWeekly, Info(9, "Calculating next interval: target=[11.3750] thisday=[4] thistime=[0.7292]")}},
      {"weekly, slot order wins over time order", WithSlots(Weekly(Wed(8)), Wednesday, {{0, Hm(18)}, {1, Hm(9)}}),
       36000000, Wed(18), {kWeekly, Info(9, "Calculating next interval: target=[4.7500] thisday=[4] thistime=[0.3333]")}},
      {"weekly, only the sixth slot of a later day", WithSlots(Weekly(Wed(8)), Thu, {{5, Hm(10)}}), 93600000,
       EncodeDateTime(2025, 1, 2, 10, 0, 0, 0),
       {kWeekly, Info(9, "Calculating next interval: target=[5.4167] thisday=[4] thistime=[0.3333]")}},
      {"weekly, the same second is not taken", WithSlots(Weekly(Wed(9, 0, 0, 400)), Wednesday, {{0, Hm(9)}, {1, Hm(13)}}),
       14399600, Wed(13), {kWeekly, Info(9, "Calculating next interval: target=[4.5417] thisday=[4] thistime=[0.3750]")}},
      {"weekly, a millisecond before the slot", WithSlots(Weekly(Wed(8, 59, 59, 999)), Wednesday, {{0, Hm(9)}}), 1,
       Wed(9), {kWeekly, Info(9, "Calculating next interval: target=[4.3750] thisday=[4] thistime=[0.3750]")}},
      {"weekly, wraps to Monday after Sunday", WithSlots(WithSlots(Weekly(Wed(8)), Mon, {{0, Hm(9)}}), Sun, {{0, Hm(0)}}),
       5 * 86400000u + 3600000u, EncodeDateTime(2025, 1, 6, 9, 0, 0, 0),
       {kWeekly, Info(9, "Calculating next interval: target=[9.3750] thisday=[4] thistime=[0.3333]")}},
      {"weekly, no slot at all", Weekly(EncodeDateTime(2025, 1, 4, 10, 0, 0, 0)), 86400000,
       EncodeDateTime(2025, 1, 5, 10, 0, 0, 0), {kWeekly, Info(9, "No times configured, setting next batch in 24 hours"), Info(1, DailyDefaultText)}},
      {"weekly ignores the sleep window", WithWindow(wedDay, Hm(1), Hm(23)), 3600000, Wed(9),
       {kWeekly, Info(9, "Calculating next interval: target=[4.3750] thisday=[4] thistime=[0.3333]")}},
      {"interval with a smaller connect delay", WithDelay(ByInterval(Wed(8), 600000), 120), 600000, Wed(8, 10),
       {kInterval, Info(1, "Factoring in Oracle delay of 120 seconds")}},
      {"interval with a larger connect delay", WithDelay(ByInterval(Wed(8), 60000), 120), 120000, Wed(8, 2),
       {kInterval, Info(1, "Factoring in Oracle delay of 120 seconds")}},
      {"interval of 0 has no countdown", ByInterval(Wed(8), 0), 0, Wed(8), {kInterval}},
      {"sleep window moves the run to its end", WithWindow(ByInterval(Wed(2, 20), 600000), Hm(1), Hm(5)), 9600000,
       Wed(5), {kInterval, Info(1, "Next run will be after the configured sleep period, starting at 01/01/2025 05:00:00")}},
      {"sleep window on the next day", WithWindow(ByInterval(Wed(23, 55), 7200000), Hm(1), Hm(5)), 18300000,
       EncodeDateTime(2025, 1, 2, 5, 0, 0, 0),
       {kInterval, Info(1, "Next run will be after the configured sleep period, starting at 01/02/2025 05:00:00")}},
      {"window across midnight never applies (late)", WithWindow(ByInterval(Wed(23), 600000), Hm(22), Hm(2)), 600000,
       Wed(23, 10), {kInterval}},
      {"window across midnight never applies (early)", WithWindow(ByInterval(Wed(1), 600000), Hm(22), Hm(2)), 600000,
       Wed(1, 10), {kInterval}},
      {"run at the window's start is not moved", WithWindow(ByInterval(Wed(0, 50), 600000), Hm(1), Hm(5)), 600000,
       Wed(1), {kInterval}},
      {"run immediately", immediate, 1000, Wed(8, 15, 30), {Info(1, "Run Immediate detected; setting run time to Now")}},
      {"invalid schedule type", invalid, 60000, Wed(8, 1),
       {Info(1, "Schedule type is invalid!  Switching to schedule by interval..."), kInterval}},
  };
}

// Each row must also agree on the title built from its expected run and countdown.
TEST(RunScheduler, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TSchedule s = ComputeSchedule(c.Input);
    EXPECT_EQ(s.IntervalMs, c.Interval);
    // TDateTime counts days, so half a millisecond is 0.5 / MSecsPerDay.
    EXPECT_NEAR(s.NextRun, c.NextRun, 0.5 / MSecsPerDay);
    EXPECT_EQ(s.Lines, c.Lines);
    EXPECT_EQ(s.Title, ScheduleTitle(c.NextRun, c.Interval));
    EXPECT_EQ(s.ClearRunImmediate, c.Input.RunImmediate);
    // The connect delay is marked for clearing only outside weekly mode and without
    // run-immediately, which includes the invalid type that falls back to interval.
    EXPECT_EQ(s.ClearConnectDelay, !c.Input.RunImmediate && c.Input.ScanScheduling != 1);
  }
}

TEST(RunScheduler, PeriodIsTheWidestGapBetweenRuns) {
  const int64_t h = 3600000, day = 24 * h;
  const struct {
    const char* Name;
    TScheduleInput Input;
    int64_t Period;
    bool DailyDefault;
  } cases[] = {
      {"interval alone", ByInterval(Wed(8), 600000), 600000, false},
      {"interval plus the sleep window", WithWindow(ByInterval(Wed(8), 600000), Hm(1), Hm(5)), 600000 + 4 * h, false},
      {"window across midnight never applies", WithWindow(ByInterval(Wed(8), 600000), Hm(22), Hm(2)), 600000, false},
      {"weekly without times: a day", Weekly(Wed(8)), day, true},
      {"weekly, one time: a week", WithSlots(Weekly(Wed(8)), Mon, {{0, Hm(9)}}), 7 * day, false},
      {"weekly, widest gap wraps the week", WithSlots(WithSlots(Weekly(Wed(8)), Mon, {{0, Hm(9)}, {1, Hm(17)}}), Thu,
                                                      {{0, Hm(9)}}),
       4 * day, false},
  };
  for (const auto& c : cases) {
    // Mondays 09:00 and 17:00 plus Thursday 09:00 leave gaps of 8 h, 2 days 16 h and, wrapping the
    // week, 4 days, so the period is 4 days; a 01:00-05:00 window adds its 4 h to a 10 min
    // interval.
    EXPECT_EQ(SchedulePeriodMs(c.Input), c.Period) << c.Name;
    EXPECT_EQ(RunsDailyByDefault(c.Input), c.DailyDefault) << c.Name;
  }
}

TEST(RunScheduler, TitleNamesTheRunAndTheWholeSeconds) {
  // 600999 ms is shown as 600 whole seconds.
  EXPECT_EQ(ScheduleTitle(Wed(14, 5, 9), 600999), "Idle.  Next run will start at 01/01/2025 14:05:09, timer set to 600 seconds");
}

TEST(RunScheduler, BadIntervalsRaise) {
  // A negative interval raises invalid_argument with the value in its message.
  EXPECT_THROW(ComputeSchedule(ByInterval(Wed(8), -1)), std::invalid_argument);
  // 5000000000 ms is more than a 32-bit countdown can hold.
  EXPECT_THROW(ComputeSchedule(ByInterval(Wed(8), 5000000000LL)), std::out_of_range);
  try {
    ComputeSchedule(ByInterval(Wed(8), -5));
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "scaninterval -5 is negative");
  }
}

// Central European rules written out, so no zone database is needed: the clocks go forward on
// the last Sunday of March and back on the last Sunday of October.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* ARule) {
    // FOld stays empty when TZ was unset, so the destructor unsets it instead of setting an empty
    // rule.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", ARule, 1);
    // tzset makes the C library's local-time conversions pick up the new rule.
    tzset();
  }
  ~ScopedTimeZone() {
    if (FOld) setenv("TZ", FOld->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

TEST(RunScheduler, WeeklySlotsKeepTheirWallClockTimeAcrossDaylightSavingChanges) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct TCase {
    const char* Name;
    TDateTime Now;
    uint32_t Interval;
  };
  const TCase cases[] = {
      // Saturday 09:00 to Sunday 09:00 over the change: 23 h in spring, 25 h in autumn.
      {"spring", EncodeDateTime(2025, 3, 29, 9, 0, 0, 0), 23u * 3600000u},
      {"autumn", EncodeDateTime(2025, 10, 25, 9, 0, 0, 0), 25u * 3600000u},
      {"no change", EncodeDateTime(2025, 3, 22, 9, 0, 0, 0), 24u * 3600000u},
  };
  for (const TCase& c : cases) {
    TScheduleInput in = Weekly(c.Now);
    in.Slots[Sun][0] = Hm(9);
    const TSchedule s = ComputeSchedule(in);
    EXPECT_EQ(s.IntervalMs, c.Interval) << c.Name;
    // The countdown is elapsed time and shifts with the clock change, while the slot still lands
    // at 09:00 local time.
    EXPECT_EQ(FormatDateTime("hh:nn", s.NextRun), "09:00") << c.Name;
  }
}

}  // namespace
