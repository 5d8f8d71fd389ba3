/*
 * Binds a Unix datagram socket at a path or an abstract name, and collects the datagrams sent to
 * it.
 */
#include "support/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

TNotifySocket::TNotifySocket(const std::string& AName) : FName(AName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (AName.empty() || AName.size() >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, AName.data(), AName.size());
  // For "@name" the leading byte becomes a null, which places the socket in the abstract
  // namespace. The bound length covers just the name, with no trailing null.
  if (AName[0] == '@') address.sun_path[0] = '\0';
  FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FFd >= 0 && bind(FFd, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + AName.size())) != 0) {
    close(FFd);
    FFd = -1;
  }
}

TNotifySocket::~TNotifySocket() {
  if (FFd >= 0) close(FFd);
  if (FName[0] == '/') unlink(FName.c_str());
}

void TNotifySocket::Collect(std::vector<std::string>& AInto, int AMs) {
  pollfd p{FFd, POLLIN, 0};
  // After the first datagram the wait drops to 0, so only messages already queued are taken after
  // it.
  while (FFd >= 0 && poll(&p, 1, AMs) > 0) {
    char buf[4096];
    const ssize_t n = recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) break;
    AInto.emplace_back(buf, static_cast<size_t>(n));
    AMs = 0;
  }
}
