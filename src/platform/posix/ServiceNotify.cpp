#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

bool NotifyServiceManager(const std::string& AState) { return sd_notify(0, AState.c_str()) > 0; }

uint64_t ServiceWatchdogUsec() {
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 ? usec : 0;
}
