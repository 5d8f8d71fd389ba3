#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

TTestSocket ListenOnLoopback(int& APort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return kNoSocket;
  }
  APort = ntohs(addr.sin_port);
  return fd;
}

TTestSocket AcceptConnection(TTestSocket AListen) {
  const int fd = accept4(static_cast<int>(AListen), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

bool WaitReadable(TTestSocket ASocket, int AMs) {
  pollfd p{static_cast<int>(ASocket), POLLIN, 0};
  return poll(&p, 1, AMs) != 0;  // an error counts as readable: the read then reports it
}

long ReceiveSome(TTestSocket ASocket, char* ABuffer, size_t ASize) {
  ssize_t n;
  do {
    n = recv(static_cast<int>(ASocket), ABuffer, ASize, 0);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

bool SendAll(TTestSocket ASocket, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    const ssize_t n = ::send(static_cast<int>(ASocket), AText.data() + done, AText.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ShutAndClose(TTestSocket ASocket) {
  shutdown(static_cast<int>(ASocket), SHUT_RDWR);
  close(static_cast<int>(ASocket));
}

void CloseSocket(TTestSocket ASocket) { close(static_cast<int>(ASocket)); }

TUnansweredPort::TUnansweredPort() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  FListener = listener;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 0) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  // Connect until one attempt hangs: from then on the queue is full.
  for (int i = 0; i < 16; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    FFillers.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    if (errno == EINPROGRESS && poll(&p, 1, 300) == 0) {
      FPort = ntohs(addr.sin_port);
      return;
    }
  }
}

TUnansweredPort::~TUnansweredPort() {
  for (TTestSocket fd : FFillers) CloseSocket(fd);
  if (FListener != kNoSocket) CloseSocket(FListener);
}
