#include "api/Velmora.Client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/Velmora.Http.h"
#include "api/Velmora.Json.h"
#include "platform/Clock.h"
#include "platform/StringList.h"

using nlohmann::ordered_json;

namespace {

constexpr const char* kIntegrationQuery = "query { currentIntegration { id } }";

void MaskAll(std::string& text, const std::string& what) {
  if (what.empty()) return;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 3)) text.replace(pos, what.size(), "***");
}

// The key must never reach a message, even when the service echoes it in a body or inside a
// JSON string (where it may be written with escapes).
std::string Redact(std::string text, const std::string& key) {
  if (key.empty()) return text;
  MaskAll(text, key);
  MaskAll(text, ordered_json(key).dump(-1, ' ', false, ordered_json::error_handler_t::replace));
  const std::string quoted = ordered_json(key).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  MaskAll(text, quoted.substr(1, quoted.size() - 2));
  return text;
}

enum class THttpOutcome { Ok, RateLimited };

// The one place where an HTTP status becomes an outcome or an exception.
THttpOutcome MapHttpStatus(const THttpAnswer& answer, const std::string& key) {
  const std::string status = std::to_string(answer.Status);
  switch (answer.Status) {
    case 200:
      return THttpOutcome::Ok;
    case 429:
      return THttpOutcome::RateLimited;
    case 401:
    case 403:
      throw EVelmoraAuthError("Velmora auth failed (HTTP " + status + "): " + VelmoraQuotedText(answer.Body, key));
    case 400:
    case 413:
    case 422:
      throw EVelmoraInputError("Velmora HTTP " + status + ": " + VelmoraQuotedText(answer.Body, key));
    default:
      throw EVelmoraTransportError("Velmora HTTP " + status + ": " + VelmoraQuotedText(answer.Body, key));
  }
}

// Bodies declared as Latin-1 become UTF-8; everything else is taken as UTF-8.
std::string BodyAsUtf8(const THttpAnswer& answer) {
  const std::string type = LowerCase(answer.ContentType);
  const size_t at = type.find("charset=");
  if (at == std::string::npos) return answer.Body;
  std::string charset = Trim(type.substr(at + 8));
  if (!charset.empty() && charset.front() == '"') charset = charset.substr(1, charset.find('"', 1) - 1);
  if (charset != "iso-8859-1" && charset != "latin1" && charset != "us-ascii") return answer.Body;
  std::string out;
  out.reserve(answer.Body.size());
  for (unsigned char c : answer.Body) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  // Dotted IPv4 with four parts in 127.0.0.0/8.
  int parts[4];
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? host.find('.', pos) : host.size();
    if (end == std::string::npos) return false;
    if (!TryStrToInt(host.substr(pos, end - pos), parts[i]) || parts[i] < 0 || parts[i] > 255) return false;
    if (host.substr(pos, end - pos).find_first_not_of("0123456789") != std::string::npos) return false;
    pos = end + 1;
  }
  return parts[0] == 127;
}

// The calling thread's innermost watch.
thread_local TVelmoraRequestStartWatch* tStartWatch = nullptr;

}  // namespace

TVelmoraRequestStartWatch::TVelmoraRequestStartWatch(std::function<void()> AOnStart)
    : FOnStart(std::move(AOnStart)), FOuter(tStartWatch) {
  tStartWatch = this;
}

TVelmoraRequestStartWatch::~TVelmoraRequestStartWatch() { tStartWatch = FOuter; }

void TVelmoraRequestStartWatch::NotifyStarted() {
  TVelmoraRequestStartWatch* watch = tStartWatch;
  if (!watch || !watch->FOnStart) return;
  std::function<void()> onStart = std::move(watch->FOnStart);
  watch->FOnStart = nullptr;
  onStart();
}

void RaiseTransport(const std::string& AWhat) { throw EVelmoraTransportError("Velmora transport: " + AWhat); }

std::string VelmoraQuotedText(std::string_view AText, const std::string& AApiKey) {
  // Cap first so a huge body is not copied whole; the mask runs over a little more than is kept
  // so a key cut at the edge is masked too.
  const std::string head(AText.substr(0, VelmoraMaxQuotedBytes + AApiKey.size() * 8 + 16));
  std::string masked = Redact(head, AApiKey);
  std::string quoted = QuoteControlChars(masked);
  std::string capped = CapText(quoted, VelmoraMaxQuotedBytes);
  if (AText.size() > head.size() && capped.size() == quoted.size())
    capped += "... (" + std::to_string(AText.size() - head.size()) + " more bytes)";
  return capped;
}

std::string EndpointRefusal(const std::string& AEndpoint) {
  const std::string lower = LowerCase(AEndpoint);
  for (unsigned char c : AEndpoint)
    if (c < 0x20 || c == 0x7F)
      return "the endpoint '" + QuoteControlChars(AEndpoint) + "' holds a control character";
  const bool https = lower.rfind("https://", 0) == 0;
  const bool http = lower.rfind("http://", 0) == 0;
  if (!https && !http) return "the endpoint '" + AEndpoint + "' is not an https:// URL";
  if (https) return "";
  std::string authority = lower.substr(7, lower.find_first_of("/?#", 7) - 7);
  authority = authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
  std::string host;
  if (!authority.empty() && authority.front() == '[') {
    host = authority.substr(1, authority.find(']') - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (IsLoopbackHost(host)) return "";
  return "the endpoint '" + AEndpoint +
         "' uses plain http, which is allowed only to a loopback host (127.0.0.0/8, localhost, [::1]) because the API "
         "key would cross the network in the clear; use https";
}

void CheckGraphQLErrors(const ordered_json& AAnswer, const std::string& AApiKey) {
  if (!AAnswer.is_object()) return;
  const auto it = AAnswer.find("errors");
  if (it == AAnswer.end() || !it->is_array() || it->empty()) return;
  // Writing the errors out recurses; a value nested too deeply is refused unwritten.
  if (TVelmoraJson::NestsDeeper(*it, VelmoraMaxJsonDepth - 1))
    throw EVelmoraTransportError("Velmora: the answer's errors nest deeper than " + std::to_string(VelmoraMaxJsonDepth) +
                                 " levels");
  const std::string raw = it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  const std::string text = VelmoraQuotedText(raw, AApiKey);
  if (LowerCase(raw).find("complexity") != std::string::npos)
    throw EVelmoraComplexityError("Velmora GraphQL complexity exceeded: " + text);
  // Validation or coercion of the variables: the records themselves are refused.
  for (const ordered_json& error : *it) {
    if (!error.is_object()) continue;
    const ordered_json* extensions = TVelmoraJson::GetObject(&error, "extensions");
    const std::string message = TVelmoraJson::GetStr(&error, "message", "");
    if (TVelmoraJson::GetStr(extensions, "code", "") == "BAD_USER_INPUT" || message.rfind("Variable \"$", 0) == 0)
      throw EVelmoraInputError("Velmora GraphQL input refused: " + text);
  }
  throw EVelmoraGraphQLError("Velmora GraphQL error: " + text);
}

struct TVelmoraClient::TImpl {
  // Settings, read once at the start of every call; guarded by FSettingsLock.
  mutable std::mutex FSettingsLock;
  std::string FApiKey;
  std::string FEndpoint;
  std::shared_ptr<IVelmoraLog> FLog;
  std::shared_ptr<IClock> FClock;
  TVelmoraClientLimits FLimits;
  std::function<bool()> FStopQuery;

  // Lets one request at a time through the pacing wait, so requests leave in the order they
  // arrived there; held across that wait only, never across a transfer.
  std::mutex FGateLock;
  // Guards the pacing state below and the idle transports.
  std::mutex FStateLock;
  std::condition_variable FCompleted;  // an open request ended
  std::array<int64_t, PaceCalls> FCallTimes{};  // monotonic ms the most recent calls ended, oldest at FCallHead
  int FCallHead = 0;                            // oldest entry, overwritten next
  int FCallCount = 0;
  int FOpen = 0;  // requests sent and not yet answered: each counts as a call made now
  std::vector<std::unique_ptr<THttpTransport>> FIdle;  // one per request that ran at once, reused

  IClock& Clock() const { return FClock ? *FClock : DefaultClock(); }

  static void LogLine(const std::shared_ptr<IVelmoraLog>& log, const std::string& msg) {
    if (log) log->LogMessage(msg);
  }

  // How long the next request must wait so that no window of PaceWindowMs holds more than
  // PaceCalls requests, counting those still open; -1 when it must wait for one of them to end.
  int64_t PaceWaitLocked(int64_t now) const {
    const int room = PaceCalls - FOpen;
    if (room <= 0) return -1;
    int64_t wait = 0;
    if (FCallCount >= room) {
      // The room-th most recent call must be older than the window.
      const int index = (FCallHead + FCallCount - room) % PaceCalls;
      wait = std::max<int64_t>(wait, PaceWindowMs - std::llabs(now - FCallTimes[static_cast<size_t>(index)]));
    }
    return wait;
  }

  // Waits for this request's turn within the pacing rule and counts it open. AGate (on FGateLock)
  // is taken and let go on the way out, unless the caller holds it already (a retry after a 429,
  // which goes alone). Every wait ends on a stop with the rate-limit error.
  void EnterGate(std::unique_lock<std::mutex>& AGate, const std::shared_ptr<IVelmoraLog>& log,
                 const std::function<bool()>& stop) {
    const bool held = AGate.owns_lock();
    if (!held) AGate.lock();
    struct TLeave {
      std::unique_lock<std::mutex>& Gate;
      bool Keep;
      ~TLeave() {
        if (!Keep) Gate.unlock();
      }
    } leave{AGate, held};
    for (;;) {
      std::unique_lock<std::mutex> state(FStateLock);
      const int64_t wait = PaceWaitLocked(Clock().MonotonicMs());
      if (wait == 0) {
        ++FOpen;
        return;
      }
      if (wait < 0) {
        FCompleted.wait_for(state, std::chrono::milliseconds(250));
        if (stop && stop()) throw EVelmoraRateLimitError("Velmora rate limit: a stop request ended the pacing wait");
        continue;
      }
      state.unlock();
      LogLine(log, "rate-limit: sleeping " + std::to_string(wait) + " ms");
      if (!SleepUnlessStopped(Clock(), wait, stop))
        throw EVelmoraRateLimitError("Velmora rate limit: a stop request ended the pacing wait");
    }
  }

  // The request entered through EnterGate ended; AAnswered: an HTTP answer came back, which
  // uses the pacing budget.
  void LeaveOpen(bool AAnswered) {
    {
      std::lock_guard<std::mutex> g(FStateLock);
      --FOpen;
      if (AAnswered) {
        FCallTimes[static_cast<size_t>((FCallHead + FCallCount) % PaceCalls)] = Clock().MonotonicMs();
        if (FCallCount < PaceCalls)
          ++FCallCount;
        else
          FCallHead = (FCallHead + 1) % PaceCalls;
      }
    }
    FCompleted.notify_all();
  }

  std::unique_ptr<THttpTransport> TakeTransport() {
    {
      std::lock_guard<std::mutex> g(FStateLock);
      if (!FIdle.empty()) {
        std::unique_ptr<THttpTransport> t = std::move(FIdle.back());
        FIdle.pop_back();
        return t;
      }
    }
    return std::make_unique<THttpTransport>();
  }

  void ReturnTransport(std::unique_ptr<THttpTransport> ATransport) {
    std::lock_guard<std::mutex> g(FStateLock);
    FIdle.push_back(std::move(ATransport));
  }

  // Sleep before the next attempt after a 429, from its Retry-After; too long a wait ends the call.
  static int64_t BackOffMs(const THttpAnswer& answer, const TVelmoraClientLimits& limits) {
    int64_t seconds = 1;
    const std::string& text = answer.RetryAfter;
    // A whole number too long for 64 bits is still a number of seconds, and far too many.
    const bool huge = !text.empty() && text.size() > 18 && text.find_first_not_of("0123456789") == std::string::npos;
    if (huge || (TryStrToInt64(text, seconds) && seconds > limits.MaxRetryAfterSec))
      throw EVelmoraRateLimitError("Velmora rate limit (429): Retry-After of " + CapText(text, 40) +
                                   " s is above the limit of " + std::to_string(limits.MaxRetryAfterSec) + " s");
    if (!TryStrToInt64(text, seconds)) seconds = 1;
    return seconds < 1 ? 500 : std::max<int64_t>(seconds * 1000, 500);
  }

  // One attempt: the gate, the transfer on a transport of its own, the bookkeeping.
  THttpAnswer Post(const std::string& endpoint, const std::string& key, const std::string& body,
                   const TVelmoraClientLimits& limits, const std::shared_ptr<IVelmoraLog>& log,
                   const std::function<bool()>& stop, std::unique_lock<std::mutex>& gate) {
    THttpRequest request;
    request.Endpoint = endpoint;
    request.Headers = {"X-Velmora-Api-Key: " + key, "Content-Type: application/json", "Accept-Charset: utf-8"};
    request.Body = &body;
    request.UserAgent = UserAgent();
    request.Limits = limits;
    EnterGate(gate, log, stop);
    TVelmoraRequestStartWatch::NotifyStarted();
    std::unique_ptr<THttpTransport> transport;
    THttpAnswer answer;
    try {
      transport = TakeTransport();
      answer = transport->Post(request);
    } catch (...) {
      // A transfer that failed is not counted, as before; its connection is not reused.
      LeaveOpen(false);
      throw;
    }
    ReturnTransport(std::move(transport));
    LeaveOpen(true);
    return answer;
  }
};

TVelmoraClient::TVelmoraClient(const std::string& AApiKey, const std::string& AEndpoint, std::shared_ptr<IClock> AClock)
    : F(std::make_unique<TImpl>()) {
  F->FApiKey = AApiKey;
  F->FEndpoint = AEndpoint;
  F->FClock = std::move(AClock);
}

TVelmoraClient::~TVelmoraClient() = default;

std::string TVelmoraClient::UserAgent() { return std::string("Qelt-VelmoraAPI/1.0 (") + HttpPlatformWord() + ")"; }

ordered_json TVelmoraClient::Execute(const std::string& AQuery, const ordered_json* AVariables) {
  std::string key, endpoint;
  std::shared_ptr<IVelmoraLog> log;
  TVelmoraClientLimits limits;
  std::function<bool()> stop;
  {
    std::lock_guard<std::mutex> g(F->FSettingsLock);
    key = F->FApiKey;
    endpoint = F->FEndpoint;
    log = F->FLog;
    limits = F->FLimits;
    stop = F->FStopQuery;
  }
  if (key.empty()) throw EVelmoraAuthError("Velmora API key not set");
  // A line break in the key would add headers of its own.
  if (key.find_first_of("\r\n") != std::string::npos) throw EVelmoraAuthError("Velmora API key holds a line break");
  if (const std::string refusal = EndpointRefusal(endpoint); !refusal.empty()) RaiseTransport(refusal);

  ordered_json request = ordered_json::object();
  request["query"] = AQuery;
  if (AVariables) request["variables"] = *AVariables;
  const std::string body = VelmoraJsonText(request);

  THttpAnswer answer;
  std::unique_lock<std::mutex> gate(F->FGateLock, std::defer_lock);
  for (int attempt = 1;; ++attempt) {
    answer = F->Post(endpoint, key, body, limits, log, stop, gate);
    if (gate.owns_lock()) gate.unlock();
    if (MapHttpStatus(answer, key) == THttpOutcome::Ok) break;
    if (attempt > Max429Retries) throw EVelmoraRateLimitError("Velmora rate limit (429) exceeded retries");
    const int64_t wait = TImpl::BackOffMs(answer, limits);
    // The back-off and the retry hold the gate: no other request of this client leaves until the
    // retry is answered.
    gate.lock();
    TImpl::LogLine(log, "429: backing off " + std::to_string(wait) + " ms (attempt " + std::to_string(attempt) + ")");
    if (!SleepUnlessStopped(F->Clock(), wait, stop))
      throw EVelmoraRateLimitError("Velmora rate limit (429): a stop request ended the back-off");
  }

  // Reading or writing a deeply nested value recurses; such an answer is refused unread.
  if (JsonTextNestsDeeper(answer.Body, VelmoraMaxJsonDepth))
    throw EVelmoraTransportError("Velmora: the answer nests arrays or objects deeper than " +
                                 std::to_string(VelmoraMaxJsonDepth) + " levels");
  ordered_json result = ordered_json::parse(BodyAsUtf8(answer), nullptr, false);
  if (!result.is_object()) throw EVelmoraGraphQLError("Velmora: response was not a JSON object");
  CheckGraphQLErrors(result, key);
  return result;
}

std::string TVelmoraClient::CurrentIntegrationId() {
  const ordered_json answer = Execute(kIntegrationQuery, nullptr);
  const ordered_json* data = TVelmoraJson::GetObject(&answer, "data");
  return TVelmoraJson::GetStr(TVelmoraJson::GetObject(data, "currentIntegration"), "id", "");
}

std::string TVelmoraClient::GetApiKey() const {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  return F->FApiKey;
}

void TVelmoraClient::SetApiKey(const std::string& AValue) {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  F->FApiKey = AValue;
}

std::string TVelmoraClient::GetEndpoint() const {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  return F->FEndpoint;
}

void TVelmoraClient::SetEndpoint(const std::string& AValue) {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  F->FEndpoint = AValue;
}

std::shared_ptr<IVelmoraLog> TVelmoraClient::GetLog() const {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  return F->FLog;
}

void TVelmoraClient::SetLog(std::shared_ptr<IVelmoraLog> AValue) {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  F->FLog = std::move(AValue);
}

void TVelmoraClient::SetStopQuery(std::function<bool()> AValue) {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  F->FStopQuery = std::move(AValue);
}

TVelmoraClientLimits TVelmoraClient::GetLimits() const {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  return F->FLimits;
}

void TVelmoraClient::SetLimits(const TVelmoraClientLimits& AValue) {
  std::lock_guard<std::mutex> g(F->FSettingsLock);
  F->FLimits = AValue;
}
