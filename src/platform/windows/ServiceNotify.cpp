#include "platform/ServiceNotify.h"

// The service control manager has no notification channel a service writes assignments to: the
// service host reports the service's state itself (SetServiceStatus with wait hints while it
// starts and stops), and the manager watches no heartbeat. So nothing is sent here, as on Linux
// without a manager listening.
bool NotifyServiceManager(const std::string&) { return false; }

uint64_t ServiceWatchdogUsec() { return 0; }
