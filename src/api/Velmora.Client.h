#pragma once
// The GraphQL transport to the Velmora service: the client interface every API user holds, and
// TVelmoraClient over libcurl (kept out of this header). The client authenticates with the API key
// header, paces itself to 100 requests in any 10 seconds, backs off on HTTP 429 and turns every
// failure into one of the EVelmoraError family. Neither the key nor anything holding it is ever
// logged or put into an exception message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api/Velmora.Types.h"

class IClock;

// A sink for the client's diagnostic lines.
class IVelmoraLog {
 public:
  virtual ~IVelmoraLog() = default;
  virtual void LogMessage(const std::string& AMsg) = 0;
};

class IVelmoraClient {
 public:
  virtual ~IVelmoraClient() = default;
  // Posts AQuery with a copy of AVariables (none when null) and returns the answer object, which
  // belongs to the caller. Raises the EVelmoraError family.
  virtual nlohmann::ordered_json Execute(const std::string& AQuery, const nlohmann::ordered_json* AVariables) = 0;
  // data.currentIntegration.id, or "" when the answer lacks it.
  virtual std::string CurrentIntegrationId() = 0;
  virtual std::string GetApiKey() const = 0;
  virtual void SetApiKey(const std::string& AValue) = 0;
  virtual std::string GetEndpoint() const = 0;
  virtual void SetEndpoint(const std::string& AValue) = 0;
  virtual std::shared_ptr<IVelmoraLog> GetLog() const = 0;
  virtual void SetLog(std::shared_ptr<IVelmoraLog> AValue) = 0;
};

// While it lives, the first request the creating thread sends through a client runs AOnStart once,
// right after that request passed the pacing wait and before it goes out. A caller that keeps
// several requests open lets the next one begin only then, so they start in the order given.
// A client that never calls NotifyStarted leaves it unrun; the caller then waits for the answer.
class TVelmoraRequestStartWatch {
 public:
  explicit TVelmoraRequestStartWatch(std::function<void()> AOnStart);
  ~TVelmoraRequestStartWatch();
  TVelmoraRequestStartWatch(const TVelmoraRequestStartWatch&) = delete;
  TVelmoraRequestStartWatch& operator=(const TVelmoraRequestStartWatch&) = delete;
  // Called by a client as a request goes out: runs the calling thread's watch, once.
  static void NotifyStarted();

 private:
  std::function<void()> FOnStart;
  TVelmoraRequestStartWatch* FOuter;  // the thread's watch before this one
};

// Limits that end a call instead of letting it hang; tests make them short.
struct TVelmoraClientLimits {
  int64_t ConnectTimeoutMs = 15000;
  int64_t LowSpeedBytesPerSec = 1;  // a transfer slower than this ...
  int64_t LowSpeedTimeSec = 30;     // ... for this long is a transport error
  int64_t MaxRetryAfterSec = 120;   // a longer Retry-After ends the call with the rate-limit error
  int64_t AttemptTimeoutMs = 120000;          // one request and its whole answer
  int64_t MaxAnswerBytes = 16 * 1024 * 1024;  // a longer answer is a transport error
};

// Answers nesting arrays and objects deeper than this are refused unread.
inline constexpr int VelmoraMaxJsonDepth = 64;
// How much of a text from outside (an answer body, a GraphQL error) an error message quotes.
inline constexpr size_t VelmoraMaxQuotedBytes = 2048;

// Safe for requests from several threads at once: they share one pacing budget (requests still
// open count as made now), each runs on a connection of its own, and a 429 holds back all of them.
class TVelmoraClient : public IVelmoraClient {
 public:
  static constexpr int PaceCalls = 100;
  static constexpr int64_t PaceWindowMs = 10000;
  static constexpr int Max429Retries = 3;

  // AClock serves pacing and both sleeps; null means the process-wide DefaultClock().
  TVelmoraClient(const std::string& AApiKey, const std::string& AEndpoint, std::shared_ptr<IClock> AClock = nullptr);
  ~TVelmoraClient() override;
  TVelmoraClient(const TVelmoraClient&) = delete;
  TVelmoraClient& operator=(const TVelmoraClient&) = delete;

  nlohmann::ordered_json Execute(const std::string& AQuery, const nlohmann::ordered_json* AVariables) override;
  std::string CurrentIntegrationId() override;
  std::string GetApiKey() const override;
  void SetApiKey(const std::string& AValue) override;
  std::string GetEndpoint() const override;
  void SetEndpoint(const std::string& AValue) override;
  std::shared_ptr<IVelmoraLog> GetLog() const override;
  void SetLog(std::shared_ptr<IVelmoraLog> AValue) override;

  TVelmoraClientLimits GetLimits() const;
  void SetLimits(const TVelmoraClientLimits& AValue);
  // Asked during the pacing and back-off waits (on the calling thread); when it answers true
  // the wait ends within a second and the call fails with the rate-limit error.
  void SetStopQuery(std::function<bool()> AValue);

  // "Qelt-VelmoraAPI/1.0 (<platform>)".
  static std::string UserAgent();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// Raises EVelmoraComplexityError or EVelmoraGraphQLError when AAnswer has a non-empty "errors"
// array; an "errors" member that is empty or not an array is ignored. The message quotes the
// errors with AApiKey masked, control characters quoted, at most VelmoraMaxQuotedBytes of them;
// errors nested deeper than VelmoraMaxJsonDepth are not quoted.
void CheckGraphQLErrors(const nlohmann::ordered_json& AAnswer, const std::string& AApiKey = "");

// Text from outside made fit for a message: the key masked, control characters quoted, capped.
std::string VelmoraQuotedText(std::string_view AText, const std::string& AApiKey);

// Why an endpoint may not be used ("" when it may): only https, or plain http to a loopback host,
// so the key never crosses the network in the clear; no control characters (a NUL would cut
// the URL the transport sees short of the host that was checked).
std::string EndpointRefusal(const std::string& AEndpoint);
