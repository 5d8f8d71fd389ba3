#pragma once
// The HTTP exchange under TVelmoraClient: one POST and what the client reads of its answer.
// posix/ does it with libcurl, windows/ with WinHTTP; both apply the same limits and raise
// EVelmoraTransportError (through RaiseTransport) for anything short of a whole HTTP answer.
// Not part of the api's public interface.

#include <memory>
#include <string>
#include <vector>

#include "api/Velmora.Client.h"

struct THttpAnswer {
  long Status = 0;
  std::string Body;
  std::string RetryAfter;
  std::string ContentType;
};

struct THttpRequest {
  std::string Endpoint;
  std::vector<std::string> Headers;  // "Name: value"
  const std::string* Body = nullptr;  // must outlive the call
  std::string UserAgent;
  TVelmoraClientLimits Limits;
};

// One connection's worth of state, reused across calls; not safe for two calls at once.
class THttpTransport {
 public:
  THttpTransport();
  ~THttpTransport();
  THttpTransport(const THttpTransport&) = delete;
  THttpTransport& operator=(const THttpTransport&) = delete;

  // Redirects are answers, never followed (a hop could carry the key to plain http). Hosts on
  // the loopback are reached without a proxy. Certificates are always checked.
  THttpAnswer Post(const THttpRequest& ARequest);

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// "Linux" or "Windows", for the User-Agent.
const char* HttpPlatformWord();

[[noreturn]] void RaiseTransport(const std::string& AWhat);
