/*
 * Posts one request body through WinHTTP and returns the status, the Retry-After and Content-Type
 * headers and the body, holding to the request's limits: connect timeout, whole-attempt deadline,
 * low-speed rule and answer size. The session is kept in TImpl and reused until the user agent
 * changes, while the connection and request handles are opened per call and closed by
 * TInternetHandle when Post leaves. TDeadline cuts every wait to what is left of the attempt.
 * Failures pass through RaiseWinHttp or TDeadline::Raise, but a TLS refusal reported by the status
 * callback is named first.
 */
#include "api/Velmora.Http.h"

#include <algorithm>
#include <chrono>

#include "platform/StringList.h"
#include "platform/windows/WinText.h"

#include <winhttp.h>

namespace {

using TSteady = std::chrono::steady_clock;

// Owns one WinHTTP handle (session, connection or request).
class TInternetHandle {
 public:
  // Takes ownership of the handle; null stands for none.
  explicit TInternetHandle(HINTERNET AHandle = nullptr) : FHandle(AHandle) {}
  ~TInternetHandle() {
    // Copying is deleted, so each handle is closed exactly once, by its one owner.
    if (FHandle) WinHttpCloseHandle(FHandle);
  }
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  HINTERNET Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  HINTERNET FHandle;
};

// WinHTTP's own texts live in its module, not in the system's message table.
std::string WinHttpErrorText(DWORD AError) {
  if (AError == ERROR_WINHTTP_TIMEOUT) return "the operation timed out";
  // Codes outside WinHTTP's range go to the system's message table instead.
  if (AError < WINHTTP_ERROR_BASE || AError > WINHTTP_ERROR_LAST) return WinErrorMessage(AError);
  wchar_t* buf = nullptr;
  // FormatMessageW allocates the buffer itself, which is why buf is released with LocalFree.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), AError, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? WideToUtf8(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "WinHTTP error " + std::to_string(AError) : text;
}

// The one place where a WinHTTP failure becomes the system's exception.
[[noreturn]] void RaiseWinHttp(const std::string& AStep, DWORD AError) {
  RaiseTransport(AStep + ": " + WinHttpErrorText(AError));
}

// The handshake reports why it refused the server through the request's status callback; the
// call itself fails with a general code (and under some WinHTTP versions not even the right one).
void CALLBACK OnSecureFailure(HINTERNET, DWORD_PTR AContext, DWORD AStatus, LPVOID AInfo, DWORD ALength) {
  // Flags are OR-ed into the DWORD that the context points to, so several reports add up. A zero
  // context or a short info block changes nothing.
  if (AStatus == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && AContext != 0 && AInfo != nullptr &&
      ALength >= sizeof(DWORD))
    *reinterpret_cast<DWORD*>(AContext) |= *static_cast<const DWORD*>(AInfo);
}

// Words for a refused server certificate or a failed handshake; empty for any other failure.
std::string SecureFault(DWORD AFlags, DWORD AError) {
  struct TFault {
    DWORD Flag;
    DWORD Error;
    const char* Text;
  };
  static const TFault faults[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
       "the server's certificate is not signed by an authority the system trusts"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
       "the server's certificate names another host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
       "the server's certificate has expired or is not valid yet"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, ERROR_WINHTTP_SECURE_CERT_REVOKED,
       "the server's certificate has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, ERROR_WINHTTP_SECURE_CERT_REV_FAILED,
       "whether the server's certificate was revoked could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, ERROR_WINHTTP_SECURE_INVALID_CERT,
       "the server's certificate is not valid"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE,
       "the server's certificate is not meant for a server"},
  };
  // The first entry whose flag or error matches wins, so flags for both an unknown authority and
  // an expired certificate give the authority text.
  for (const TFault& f : faults)
    if ((AFlags & f.Flag) != 0 || AError == f.Error) return f.Text;
  // Only the two general codes get the generic text; any other code gives "", and the caller then
  // uses the plain WinHTTP words.
  if (AError == ERROR_WINHTTP_SECURE_FAILURE || AError == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
    return "the secure connection failed: the server's certificate was refused or the TLS handshake did not "
           "complete";
  return {};
}

std::string QueryHeader(HINTERNET ARequest, DWORD AQuery) {
  DWORD size = 0;
  // This first call has no buffer and only learns the size in bytes. A missing header makes it
  // fail with another error, or report size 0, and gives "".
  WinHttpQueryHeaders(ARequest, AQuery, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  // One extra wide char leaves room for the terminator, and size is set to the whole buffer in
  // bytes.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(ARequest, AQuery, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  // On success size holds the bytes of the value without the terminator, so the resize drops the
  // slack.
  value.resize(size / sizeof(wchar_t));
  return WideToUtf8(value);
}

bool IsLoopback(const std::wstring& AHost) {
  // Matches "localhost", "::1" with or without brackets, and any host starting with "127.".
  return AHost == L"localhost" || AHost == L"::1" || AHost == L"[::1]" || AHost.rfind(L"127.", 0) == 0;
}

// One exchange's clock: the whole attempt, and each wait within it, end by the limits.
class TDeadline {
 public:
  // The end is at least 1 ms ahead, even with a zero or negative attempt limit.
  explicit TDeadline(const TVelmoraClientLimits& ALimits)
      : FLimits(ALimits), FEnd(TSteady::now() + std::chrono::milliseconds(std::max<int64_t>(ALimits.AttemptTimeoutMs, 1))) {}
  bool Passed() const { return TSteady::now() >= FEnd; }
  // A wait for the next bytes: the low-speed time, cut to what is left of the attempt.
  int WaitMs() const {
    // Example: a 30 s attempt with a 10 s low-speed time gives 10000 at first and 5000 after 25 s.
    // A passed end clamps to 1.
    const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - TSteady::now()).count();
    return static_cast<int>(std::clamp<int64_t>(std::min(left, FLimits.LowSpeedTimeSec * 1000), 1, 0x7fffffff));
  }
  [[noreturn]] void Raise(const std::string& AStep, DWORD AError) const {
    // The words about the whole attempt apply only when the end has passed; an earlier timeout is
    // a single wait running out and gets WinHTTP's own text.
    if (AError == ERROR_WINHTTP_TIMEOUT && Passed())
      RaiseTransport("the operation timed out: no whole answer within " + std::to_string(FLimits.AttemptTimeoutMs) +
                     " ms");
    RaiseWinHttp(AStep, AError);
  }

 private:
  // Held by reference, so the limits must outlive the deadline; in Post they belong to the
  // request.
  const TVelmoraClientLimits& FLimits;
  TSteady::time_point FEnd;
};

void SetWaits(HINTERNET ARequest, const TDeadline& ADeadline) {
  // The same wait goes to sending, receiving and waiting for the response, and it is set again
  // before each step as the attempt's remaining time shrinks.
  DWORD ms = static_cast<DWORD>(ADeadline.WaitMs());
  WinHttpSetOption(ARequest, WINHTTP_OPTION_SEND_TIMEOUT, &ms, sizeof ms);
  WinHttpSetOption(ARequest, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
  WinHttpSetOption(ARequest, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &ms, sizeof ms);
}

}  // namespace

const char* HttpPlatformWord() { return "Windows"; }

struct THttpTransport::TImpl {
  // The agent the current session was opened with.
  std::wstring Agent;
  std::unique_ptr<TInternetHandle> Session;  // made again when the agent changes
};

THttpTransport::THttpTransport() : F(std::make_unique<TImpl>()) {}
THttpTransport::~THttpTransport() = default;

THttpAnswer THttpTransport::Post(const THttpRequest& ARequest) {
  const TVelmoraClientLimits& limits = ARequest.Limits;
  const TDeadline deadline(limits);
  const std::string& body = *ARequest.Body;
  const std::wstring agent = Utf8ToWide(ARequest.UserAgent);
  // A new session is opened when there is none yet or the user agent differs from the one it was
  // opened with.
  if (!F->Session || F->Agent != agent) {
    // The machine's WinHTTP proxy applies, as for every service; certificates are checked against
    // the system's store and no check is ever switched off.
    F->Session = std::make_unique<TInternetHandle>(
        WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!*F->Session) {
      // The error is read before the reset. Dropping the empty holder makes the next Post try to
      // open a session again.
      const DWORD err = GetLastError();
      F->Session.reset();
      RaiseWinHttp("could not open an HTTP session", err);
    }
    F->Agent = agent;
  }
  HINTERNET session = F->Session->Get();

  const std::wstring url = Utf8ToWide(ARequest.Endpoint);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into url instead of copying, so host and path are
  // built while url is alive.
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    RaiseWinHttp("the endpoint '" + ARequest.Endpoint + "' could not be read", GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP)
    RaiseTransport("the endpoint '" + ARequest.Endpoint + "' is neither http nor https");
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query part stays with the path; an endpoint with neither gets "/".
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // Name resolution and connecting each get the connect timeout, clamped to 1 ms and up; send and
  // receive start with the deadline's wait.
  const int connectMs = static_cast<int>(std::clamp<int64_t>(limits.ConnectTimeoutMs, 1, 0x7fffffff));
  if (!WinHttpSetTimeouts(session, connectMs, connectMs, deadline.WaitMs(), deadline.WaitMs()))
    RaiseWinHttp("could not set the timeouts", GetLastError());
  TInternetHandle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
  if (!connection) RaiseWinHttp("could not connect to " + WideToUtf8(host), GetLastError());
  // Only an https endpoint asks for TLS.
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  DWORD secureFailure = 0;  // outlives the request, whose callback writes it
  TInternetHandle request(WinHttpOpenRequest(connection.Get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) RaiseWinHttp("could not open the request", GetLastError());
  // The context is the address of secureFailure, which OnSecureFailure fills for this request
  // only.
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&secureFailure);
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request.Get(), OnSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
  // Used for sending and receiving, where the handshake happens. A refused certificate is named
  // before the timeout or plain text is considered.
  const auto raise = [&](const std::string& AStep, DWORD AError) {
    if (const std::string fault = SecureFault(secureFailure, AError); !fault.empty())
      RaiseTransport(AStep + ": " + fault + " (WinHTTP error " + std::to_string(AError) + ")");
    deadline.Raise(AStep, AError);
  };
  // Redirects are not followed, so a 3xx comes back as the answer's status.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  // A loopback host bypasses the machine proxy.
  if (IsLoopback(host)) {
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    WinHttpSetOption(request.Get(), WINHTTP_OPTION_PROXY, &direct, sizeof direct);
  }

  std::wstring headers;
  // Each header line ends with CRLF; the length passed is in wide chars.
  for (const std::string& line : ARequest.Headers) headers += Utf8ToWide(line) + L"\r\n";
  // WinHTTP takes the body length as a DWORD.
  if (body.size() > 0xffffffffu) RaiseTransport("the request body is too large");
  const DWORD bodySize = static_cast<DWORD>(body.size());
  SetWaits(request.Get(), deadline);
  // The whole body goes in this one call, with the total length equal to the part sent.
  if (!WinHttpSendRequest(request.Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                          const_cast<char*>(body.data()), bodySize, bodySize, 0))
    raise("could not send the request", GetLastError());
  // Time spent sending shortens the wait for the response.
  SetWaits(request.Get(), deadline);
  if (!WinHttpReceiveResponse(request.Get(), nullptr)) raise("no answer", GetLastError());

  THttpAnswer answer;
  DWORD status = 0, size = sizeof status;
  // The status is asked for as a number, not as text.
  if (!WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    RaiseWinHttp("the answer has no status", GetLastError());
  answer.Status = static_cast<long>(status);
  answer.RetryAfter = QueryHeader(request.Get(), WINHTTP_QUERY_RETRY_AFTER);
  answer.ContentType = QueryHeader(request.Get(), WINHTTP_QUERY_CONTENT_TYPE);

  const auto tooLarge = [&] {
    RaiseTransport("the answer is larger than " + std::to_string(limits.MaxAnswerBytes) + " bytes");
  };
  // A declared Content-Length over the limit ends the call before any read. An absent or
  // unreadable length leaves the limit to the loop below.
  int64_t declared = -1;
  if (TryStrToInt64(QueryHeader(request.Get(), WINHTTP_QUERY_CONTENT_LENGTH), declared) &&
      declared > limits.MaxAnswerBytes)
    tooLarge();

  // The low-speed rule: fewer bytes than the rate asks for within one window end the call.
  const auto window = std::chrono::seconds(std::max<int64_t>(limits.LowSpeedTimeSec, 1));
  // Example: 100 bytes/s over a 10 s window asks for at least 1000 bytes per window; a rate of 0
  // or less asks for none.
  const int64_t windowMinimum = std::max<int64_t>(limits.LowSpeedBytesPerSec, 0) * window.count();
  auto windowStart = TSteady::now();
  int64_t windowBytes = 0;
  // Each read takes at most what has arrived, up to 16 KiB.
  char buf[16384];
  for (;;) {
    // The deadline is checked before every read, so a steady trickle cannot outlast the attempt.
    if (deadline.Passed()) deadline.Raise("reading the answer", ERROR_WINHTTP_TIMEOUT);
    SetWaits(request.Get(), deadline);
    // A read waits until its buffer is full, however slowly bytes come; asking first what has
    // arrived keeps every wait within the limits.
    DWORD ready = 0;
    if (!WinHttpQueryDataAvailable(request.Get(), &ready)) deadline.Raise("reading the answer", GetLastError());
    // Nothing left to read means the body is complete.
    if (ready == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(request.Get(), buf, std::min<DWORD>(ready, sizeof buf), &got))
      deadline.Raise("reading the answer", GetLastError());
    if (got == 0) break;
    // The size is checked before appending, so the body never grows past the limit.
    if (static_cast<int64_t>(answer.Body.size() + got) > limits.MaxAnswerBytes) tooLarge();
    answer.Body.append(buf, got);
    windowBytes += got;
    // A window is judged only after a read. A window with no bytes at all ends in the read wait,
    // which never exceeds the low-speed time.
    if (TSteady::now() - windowStart >= window) {
      if (windowBytes < windowMinimum)
        RaiseTransport("the answer arrived slower than " + std::to_string(limits.LowSpeedBytesPerSec) +
                       " bytes/s for " + std::to_string(window.count()) + " s");
      // A new window starts after each judged one.
      windowStart = TSteady::now();
      windowBytes = 0;
    }
  }
  return answer;
}
