#include "api/Velmora.Http.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <optional>
#include <string_view>
#include <utility>

#include "platform/StringList.h"

namespace {

// libcurl is opened when the first transport is made, not when the program starts: loading it and
// the libraries it pulls in is most of the cost of a short run (-show, -status, -check, -help).
constexpr const char* kCurlLibrary = "libcurl.so.4";

struct TCurlCalls {
  decltype(&curl_global_init) GlobalInit;
  decltype(&curl_easy_init) EasyInit;
  decltype(&curl_easy_cleanup) EasyCleanup;
  decltype(&curl_easy_reset) EasyReset;
  decltype(&curl_easy_setopt) EasySetopt;
  decltype(&curl_easy_perform) EasyPerform;
  decltype(&curl_easy_getinfo) EasyGetinfo;
  decltype(&curl_easy_strerror) EasyStrerror;
  decltype(&curl_slist_append) SlistAppend;
  decltype(&curl_slist_free_all) SlistFreeAll;
};

template <typename T>
void Bind(void* library, const char* name, T& call) {
  call = reinterpret_cast<T>(dlsym(library, name));
  if (!call) RaiseTransport(std::string(kCurlLibrary) + " has no " + name);
}

TCurlCalls LoadCurl() {
  // Never closed: the process keeps it for its lifetime, as it would a linked library.
  void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    RaiseTransport("could not load " + std::string(kCurlLibrary) + ": " + (why ? why : "unknown reason"));
  }
  TCurlCalls calls{};
  Bind(library, "curl_global_init", calls.GlobalInit);
  Bind(library, "curl_easy_init", calls.EasyInit);
  Bind(library, "curl_easy_cleanup", calls.EasyCleanup);
  Bind(library, "curl_easy_reset", calls.EasyReset);
  Bind(library, "curl_easy_setopt", calls.EasySetopt);
  Bind(library, "curl_easy_perform", calls.EasyPerform);
  Bind(library, "curl_easy_getinfo", calls.EasyGetinfo);
  Bind(library, "curl_easy_strerror", calls.EasyStrerror);
  Bind(library, "curl_slist_append", calls.SlistAppend);
  Bind(library, "curl_slist_free_all", calls.SlistFreeAll);
  calls.GlobalInit(CURL_GLOBAL_DEFAULT);
  return calls;
}

// Loaded once; a failed load throws and the next transport tries again.
const TCurlCalls& Curl() {
  static const TCurlCalls calls = LoadCurl();
  return calls;
}

// Owns one easy handle; the destructor frees it.
class TCurlEasy {
 public:
  TCurlEasy() : FHandle(Curl().EasyInit()) {}
  ~TCurlEasy() {
    if (FHandle) Curl().EasyCleanup(FHandle);
  }
  TCurlEasy(const TCurlEasy&) = delete;
  TCurlEasy& operator=(const TCurlEasy&) = delete;
  CURL* Get() const { return FHandle; }

 private:
  CURL* FHandle;
};

// Owns a header list for one request.
class TCurlHeaderList {
 public:
  TCurlHeaderList() = default;
  ~TCurlHeaderList() {
    if (FList) Curl().SlistFreeAll(FList);
  }
  TCurlHeaderList(const TCurlHeaderList&) = delete;
  TCurlHeaderList& operator=(const TCurlHeaderList&) = delete;
  bool Append(const std::string& line) {
    curl_slist* next = Curl().SlistAppend(FList, line.c_str());
    if (!next) return false;
    FList = next;
    return true;
  }
  curl_slist* Get() const { return FList; }

 private:
  curl_slist* FList = nullptr;
};

// The one place where a curl result becomes the system's exception.
void CheckCurl(CURLcode code, const char* errbuf) {
  if (code == CURLE_OK) return;
  RaiseTransport(errbuf && errbuf[0] ? std::string(errbuf) : std::string(Curl().EasyStrerror(code)));
}

template <typename T>
void SetOpt(CURL* h, CURLoption option, T value, const char* errbuf) {
  CheckCurl(Curl().EasySetopt(h, option, value), errbuf);
}

// The answer being read and the bound on its body.
struct TReceiving {
  THttpAnswer Answer;
  size_t MaxBytes = 0;    // the body may not grow beyond this
  bool TooLarge = false;  // it tried to
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<TReceiving*>(user);
  if (r->Answer.Body.size() + size * count > r->MaxBytes) {
    r->TooLarge = true;
    return 0;  // curl ends the transfer with a write error
  }
  r->Answer.Body.append(data, size * count);
  return size * count;
}

// Keeps the two headers the client reads; a new status line (after an interim answer) starts a
// fresh set.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
  THttpAnswer& answer = static_cast<TReceiving*>(user)->Answer;
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    answer.RetryAfter.clear();
    answer.ContentType.clear();
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  const std::string name = Trim(line.substr(0, colon));
  if (SameText(name, "Retry-After")) answer.RetryAfter = Trim(line.substr(colon + 1));
  if (SameText(name, "Content-Type")) answer.ContentType = Trim(line.substr(colon + 1));
  return size * count;
}

}  // namespace

const char* HttpPlatformWord() { return "Linux"; }

struct THttpTransport::TImpl {
  std::optional<TCurlEasy> Easy;  // made by the first request, which loads libcurl
};

THttpTransport::THttpTransport() {
  F = std::make_unique<TImpl>();
}

THttpTransport::~THttpTransport() = default;

THttpAnswer THttpTransport::Post(const THttpRequest& ARequest) {
  const TVelmoraClientLimits& limits = ARequest.Limits;
  const std::string& body = *ARequest.Body;
  if (!F->Easy) F->Easy.emplace();
  CURL* h = F->Easy->Get();
  if (!h) RaiseTransport("could not create an HTTP handle");
  Curl().EasyReset(h);
  char errbuf[CURL_ERROR_SIZE] = {0};
  TReceiving receiving;
  receiving.MaxBytes = static_cast<size_t>(limits.MaxAnswerBytes);
  TCurlHeaderList headers;
  for (const std::string& line : ARequest.Headers)
    if (!headers.Append(line)) RaiseTransport("out of memory for the request headers");
  // No waiting for a 100-continue on large bodies.
  if (!headers.Append("Expect:")) RaiseTransport("out of memory for the request headers");
  SetOpt(h, CURLOPT_ERRORBUFFER, errbuf, errbuf);
  SetOpt(h, CURLOPT_URL, ARequest.Endpoint.c_str(), errbuf);
  SetOpt(h, CURLOPT_PROTOCOLS_STR, "http,https", errbuf);
  SetOpt(h, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1", errbuf);
  SetOpt(h, CURLOPT_NOSIGNAL, 1L, errbuf);
  SetOpt(h, CURLOPT_POST, 1L, errbuf);
  SetOpt(h, CURLOPT_POSTFIELDS, body.data(), errbuf);
  SetOpt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()), errbuf);
  SetOpt(h, CURLOPT_HTTPHEADER, headers.Get(), errbuf);
  SetOpt(h, CURLOPT_USERAGENT, ARequest.UserAgent.c_str(), errbuf);
  SetOpt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectTimeoutMs), errbuf);
  SetOpt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.LowSpeedBytesPerSec), errbuf);
  SetOpt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.LowSpeedTimeSec), errbuf);
  SetOpt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.AttemptTimeoutMs), errbuf);
  SetOpt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.MaxAnswerBytes), errbuf);
  SetOpt(h, CURLOPT_WRITEFUNCTION, &WriteBody, errbuf);
  SetOpt(h, CURLOPT_WRITEDATA, static_cast<void*>(&receiving), errbuf);
  SetOpt(h, CURLOPT_HEADERFUNCTION, &ReadHeader, errbuf);
  SetOpt(h, CURLOPT_HEADERDATA, static_cast<void*>(&receiving), errbuf);
  const CURLcode done = Curl().EasyPerform(h);
  // The handle must not keep pointers into this frame.
  Curl().EasySetopt(h, CURLOPT_HTTPHEADER, nullptr);
  Curl().EasySetopt(h, CURLOPT_ERRORBUFFER, nullptr);
  if (receiving.TooLarge || done == CURLE_FILESIZE_EXCEEDED)
    RaiseTransport("the answer is larger than " + std::to_string(limits.MaxAnswerBytes) + " bytes");
  if (done == CURLE_OPERATION_TIMEDOUT && !errbuf[0])
    RaiseTransport("no whole answer within " + std::to_string(limits.AttemptTimeoutMs / 1000) + " s");
  CheckCurl(done, errbuf);
  long status = 0;
  CheckCurl(Curl().EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &status), errbuf);
  receiving.Answer.Status = status;
  return std::move(receiving.Answer);
}
