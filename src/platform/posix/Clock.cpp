/*
 * Milliseconds since boot, including time spent suspended.
 */
#include "platform/Clock.h"

#include <time.h>

int64_t TSystemClock::UptimeMs() const {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
