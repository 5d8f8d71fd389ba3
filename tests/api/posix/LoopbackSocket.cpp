#include "LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TTestSocket ListenOnLoopback(int& APort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(fd, 4) != 0) {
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

long ReceiveSome(TTestSocket ASocket, char* ABuffer, size_t ASize) {
  return static_cast<long>(recv(static_cast<int>(ASocket), ABuffer, ASize, 0));
}

bool SendAll(TTestSocket ASocket, const std::string& AText) {
  return ::send(static_cast<int>(ASocket), AText.data(), AText.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(AText.size());
}

void ShutAndClose(TTestSocket ASocket) {
  shutdown(static_cast<int>(ASocket), SHUT_RDWR);
  close(static_cast<int>(ASocket));
}

void CloseSocket(TTestSocket ASocket) { close(static_cast<int>(ASocket)); }
