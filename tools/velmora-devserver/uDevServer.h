#pragma once
// The HTTP side of the stand-in service: POST /graphql through TDevGraphQL with the faults of
// TDevFaults applied, POST/GET /_control, GET /_stats (JSON) and GET / (an HTML overview).
// One log line per request goes to the given stream.

#include <iosfwd>
#include <memory>
#include <string>

#include "uDevGraphQL.h"

class TDevFaults;
class TDevStore;

class TDevServer {
 public:
  // AStore, AFaults and ALog must outlive the server.
  TDevServer(TDevStore& AStore, TDevIdentity AIdentity, TDevFaults& AFaults, std::ostream& ALog);
  ~TDevServer();  // stops and waits for Run to return
  TDevServer(const TDevServer&) = delete;
  TDevServer& operator=(const TDevServer&) = delete;

  // Binds the listening socket (port 0 picks a free one) and serves on a thread of its own.
  // Returns the port; throws std::runtime_error naming host and port when it cannot listen.
  // Connections are queued from the moment this returns.
  int Start(const std::string& AHost, int APort);
  // Wakes stalled and delayed answers, stops listening and joins the thread. Safe from any
  // thread, more than once.
  void Stop();

 private:
  int Bind(const std::string& AHost, int APort);
  bool Run();

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};
