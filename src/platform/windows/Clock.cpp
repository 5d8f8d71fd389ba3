/*
 * Reports uptime in milliseconds since the system started, from the tick count.
 */
#include "platform/Clock.h"

#include "platform/windows/WinText.h"

int64_t TSystemClock::UptimeMs() const { return static_cast<int64_t>(GetTickCount64()); }
