#pragma once
// The few socket calls of the tests' peers, on posix sockets or Winsock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TTestSocket = intptr_t;
inline constexpr TTestSocket kNoSocket = -1;

// A listening TCP socket on 127.0.0.1 with a port the system picks; kNoSocket on failure.
TTestSocket ListenOnLoopback(int& APort);
// The next connection, or kNoSocket once the listener is shut.
TTestSocket AcceptConnection(TTestSocket AListen);
// Whether bytes (or the peer's end) wait to be read, within AMs milliseconds.
bool WaitReadable(TTestSocket ASocket, int AMs);
// Bytes read (0 at the end, negative on an error).
long ReceiveSome(TTestSocket ASocket, char* ABuffer, size_t ASize);
// Writes everything or tells that the peer has gone.
bool SendAll(TTestSocket ASocket, const std::string& AText);
// Ends a blocked accept on another thread, then frees the socket. (A blocked read is not ended
// this way everywhere: readers poll WaitReadable.)
void ShutAndClose(TTestSocket ASocket);
void CloseSocket(TTestSocket ASocket);

// A loopback port whose queue of finished connections is full and never drained: the kernel
// drops every further SYN, so a connect neither succeeds nor is refused.
class TUnansweredPort {
 public:
  TUnansweredPort();
  ~TUnansweredPort();
  TUnansweredPort(const TUnansweredPort&) = delete;
  TUnansweredPort& operator=(const TUnansweredPort&) = delete;
  int Port() const { return FPort; }  // 0 when the queue could not be filled

 private:
  TTestSocket FListener = kNoSocket;
  std::vector<TTestSocket> FFillers;
  int FPort = 0;
};
