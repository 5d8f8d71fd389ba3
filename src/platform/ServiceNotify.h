#pragma once
// Messages to the service manager that started the process (systemd's notification socket):
// readiness, a status line, watchdog pings, stopping. Without a manager listening (no
// NOTIFY_SOCKET in the environment) every call does nothing.

#include <cstdint>
#include <string>

// Sends newline-separated assignments such as "READY=1\nSTATUS=idle"; false when nothing was sent.
bool NotifyServiceManager(const std::string& AState);
// The watchdog interval the manager expects pings within, in microseconds; 0 when it expects none.
uint64_t ServiceWatchdogUsec();
