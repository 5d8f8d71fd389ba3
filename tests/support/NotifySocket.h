#pragma once
// A datagram socket standing in for the service manager's notification socket: bound to a path,
// or to an abstract name written "@name" as NOTIFY_SOCKET writes it.

#include <string>
#include <vector>

class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& AName);
  ~TNotifySocket();
  TNotifySocket(const TNotifySocket&) = delete;
  TNotifySocket& operator=(const TNotifySocket&) = delete;
  bool Ok() const { return FFd >= 0; }
  // Every message received within AMs (0: only those already waiting), in order.
  void Collect(std::vector<std::string>& AInto, int AMs);

 private:
  std::string FName;
  int FFd = -1;
};
