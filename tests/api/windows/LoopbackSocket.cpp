#include "LoopbackSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace {
// Winsock wants one start per process before the first call.
void EnsureWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
SOCKET S(TTestSocket ASocket) { return static_cast<SOCKET>(ASocket); }
}  // namespace

TTestSocket ListenOnLoopback(int& APort) {
  EnsureWinsock();
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || listen(s, 16) != 0) {
    closesocket(s);
    return kNoSocket;
  }
  APort = ntohs(addr.sin_port);
  return static_cast<TTestSocket>(s);
}

TTestSocket AcceptConnection(TTestSocket AListen) {
  const SOCKET s = accept(S(AListen), nullptr, nullptr);
  return s == INVALID_SOCKET ? kNoSocket : static_cast<TTestSocket>(s);
}

bool WaitReadable(TTestSocket ASocket, int AMs) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(S(ASocket), &readable);
  timeval wait{AMs / 1000, (AMs % 1000) * 1000};
  return select(0, &readable, nullptr, nullptr, &wait) != 0;  // an error counts: the read reports it
}

long ReceiveSome(TTestSocket ASocket, char* ABuffer, size_t ASize) {
  return recv(S(ASocket), ABuffer, static_cast<int>(ASize), 0);
}

bool SendAll(TTestSocket ASocket, const std::string& AText) {
  size_t done = 0;
  while (done < AText.size()) {
    const size_t chunk = std::min<size_t>(AText.size() - done, 1 << 20);
    const int n = send(S(ASocket), AText.data() + done, static_cast<int>(chunk), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ShutAndClose(TTestSocket ASocket) {
  shutdown(S(ASocket), SD_BOTH);
  closesocket(S(ASocket));
}

void CloseSocket(TTestSocket ASocket) { closesocket(S(ASocket)); }

TUnansweredPort::TUnansweredPort() {
  EnsureWinsock();
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return;
  FListener = static_cast<TTestSocket>(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 0) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  // Connect until one attempt hangs: from then on the queue is full.
  for (int i = 0; i < 16; ++i) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    FFillers.push_back(static_cast<TTestSocket>(s));
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) continue;
    if (WSAGetLastError() != WSAEWOULDBLOCK) continue;
    fd_set done, failed;
    FD_ZERO(&done);
    FD_ZERO(&failed);
    FD_SET(s, &done);
    FD_SET(s, &failed);
    timeval wait{0, 300000};
    if (select(0, nullptr, &done, &failed, &wait) == 0) {
      FPort = ntohs(addr.sin_port);
      return;
    }
  }
}

TUnansweredPort::~TUnansweredPort() {
  for (TTestSocket s : FFillers) CloseSocket(s);
  if (FListener != kNoSocket) CloseSocket(FListener);
}
