#include "platform/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/StringList.h"

// The notification protocol is one datagram per message to the socket named by NOTIFY_SOCKET: a
// path, or "@name" for the abstract namespace. Spoken here directly rather than through the
// manager's client library, whose dependencies every start would otherwise pay for.
bool NotifyServiceManager(const std::string& AState) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (!socketName) return false;
  const std::string_view name(socketName);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.size() < 2 || (name[0] != '/' && name[0] != '@') || name.size() >= sizeof(address.sun_path))
    return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, AState.data(), AState.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(AState.size());
}

// WATCHDOG_USEC is for this process only when WATCHDOG_PID is unset or names it.
uint64_t ServiceWatchdogUsec() {
  const char* usec = std::getenv("WATCHDOG_USEC");
  if (!usec) return 0;
  if (const char* pid = std::getenv("WATCHDOG_PID")) {
    int64_t owner = 0;
    if (!TryStrToInt64(pid, owner) || owner != static_cast<int64_t>(getpid())) return 0;
  }
  int64_t value = 0;
  return TryStrToInt64(usec, value) && value > 0 ? static_cast<uint64_t>(value) : 0;
}
