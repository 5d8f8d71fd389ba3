/*
 * Serves HTTP/1.1 on a loopback port so tests can drive a client against scripted GraphQL replies.
 * An acceptor thread starts one thread per connection. Each connection thread reads requests with
 * TRequestReader, passes POST /graphql to Answer and gives 404 for anything else. Answer records
 * the request, waits while the server is stalled, then hands out the next queued reply in order.
 * One mutex guards the queue, the recorded requests, the stall flag, the thread list and the
 * connection count, and the destructor stops and joins every thread.
 */
#include "LoopbackServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Strips spaces and tabs from both ends; an all-blank value gives an empty string.
std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Reason phrases for the statuses tests use; any other code is sent with the word Status.
const char* Reason(int AStatus) {
  switch (AStatus) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A request head beyond this is a peer gone wrong, not a test.
constexpr size_t kMaxHeadBytes = 64 * 1024;

// What one connection has read and not yet used; requests may arrive back to back.
class TRequestReader {
 public:
  TRequestReader(TTestSocket ASocket, const std::atomic<bool>& AStopping) : FSocket(ASocket), FStopping(AStopping) {}

  // The next request, or false when the peer has gone or sent what no test sends.
  bool Next(std::string& AMethod, TSeenRequest& ARequest, bool& AKeepOpen, int& AFailure) {
    // Reads until the blank line that ends the head, keeping any bytes after it in FPending for
    // the body or a pipelined next request.
    AFailure = 0;
    size_t end;
    while ((end = FPending.find("\r\n\r\n")) == std::string::npos) {
      // The size check runs only while no terminator has been found, so a head over 64 KiB is
      // refused with 400.
      if (FPending.size() > kMaxHeadBytes) return Fail(AFailure, 400);
      if (!Fill()) return false;
    }
    const std::string head = FPending.substr(0, end);
    // Removes the head and its four-byte blank line.
    FPending.erase(0, end + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const size_t sp1 = requestLine.find(' ');
    // For POST /graphql HTTP/1.1, the first and last spaces give method POST, target /graphql and
    // version HTTP/1.1; a line with one space or none is refused.
    const size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return Fail(AFailure, 400);
    AMethod = requestLine.substr(0, sp1);
    const std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = requestLine.substr(sp2 + 1);
    ARequest = {};
    // The query string is dropped from the recorded path.
    ARequest.Path = target.substr(0, target.find('?'));
    // Every header line after the request line must contain a colon, or the request is refused
    // with 400.
    while (lineEnd != std::string::npos) {
      const size_t from = lineEnd + 2;
      lineEnd = head.find("\r\n", from);
      const std::string line = head.substr(from, lineEnd == std::string::npos ? std::string::npos : lineEnd - from);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return Fail(AFailure, 400);
      ARequest.Headers.emplace(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
    }

    const TCaselessLess less;
    // Two values count as equal when neither compares less, so the match ignores case.
    auto is = [&](const std::string& name, const std::string& value) {
      const std::string got = ARequest.Header(name);
      return !less(got, value) && !less(value, got);
    };
    // HTTP/1.0 always closes after one reply; HTTP/1.1 stays open unless Connection is close.
    AKeepOpen = version == "HTTP/1.1" && !is("Connection", "close");
    // Transfer-encoded bodies are not read; they are refused with 411.
    if (ARequest.Headers.count("Transfer-Encoding") != 0) return Fail(AFailure, 411);
    size_t length = 0;
    if (ARequest.Headers.count("Content-Length") != 0) {
      const std::string text = ARequest.Header("Content-Length");
      // The length must be 1 to 12 ASCII digits; a request without the header has no body.
      if (text.empty() || text.size() > 12 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Fail(AFailure, 400);
      length = std::stoul(text);
    }
    // Blocks until the whole body has arrived; anything beyond it stays pending for the next
    // request.
    while (FPending.size() < length)
      if (!Fill()) return false;
    ARequest.Body = FPending.substr(0, length);
    FPending.erase(0, length);
    return true;
  }

 private:
  // Returns false when the server is stopping, the peer has closed or the receive fails.
  bool Fill() {
    // Waits in short steps so that the server's end is seen while the client keeps its side open.
    while (!WaitReadable(FSocket, 50))
      if (FStopping) return false;
    char buf[16384];
    const long n = ReceiveSome(FSocket, buf, sizeof buf);
    if (n <= 0) return false;
    FPending.append(buf, static_cast<size_t>(n));
    return true;
  }
  // Records the status the caller should send back before closing, and returns false.
  static bool Fail(int& AFailure, int AStatus) {
    AFailure = AStatus;
    return false;
  }

  TTestSocket FSocket;
  const std::atomic<bool>& FStopping;
  std::string FPending;
};

// Content-Length is always written from the body size, ahead of the reply's own headers;
// Connection: close is added only when announced.
std::string Render(const TReply& AReply, bool AAnnounceClose) {
  std::string text = "HTTP/1.1 " + std::to_string(AReply.Status) + " " + Reason(AReply.Status) + "\r\n";
  if (!AReply.ContentType.empty()) text += "Content-Type: " + AReply.ContentType + "\r\n";
  text += "Content-Length: " + std::to_string(AReply.Body.size()) + "\r\n";
  for (const auto& [name, value] : AReply.Headers) text += name + ": " + value + "\r\n";
  if (AAnnounceClose) text += "Connection: close\r\n";
  return text + "\r\n" + AReply.Body;
}

}  // namespace

// Orders strings case-insensitively, so Content-Length and content-length compare equal.
bool TCaselessLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

TLoopbackServer::TLoopbackServer() {
  FListen = ListenOnLoopback(FPort);
  // If listening fails, no acceptor starts and the destructor skips the join.
  if (FListen != kNoSocket) FAcceptor = std::thread([this] { AcceptLoop(); });
}

TLoopbackServer::~TLoopbackServer() {
  {
    // Clearing the stall under the lock and then notifying lets any handler waiting in Answer
    // return at once.
    std::lock_guard<std::mutex> g(FLock);
    FStopping = true;
    FStalled = false;
  }
  FWake.notify_all();
  if (FListen != kNoSocket) {
    // Closing the listening socket makes AcceptConnection fail, which ends AcceptLoop, so it can
    // be joined before FServers is walked.
    ShutAndClose(FListen);
    FAcceptor.join();
  }
  // Nothing adds to the list once the acceptor has ended; the connections see FStopping.
  for (std::thread& t : FServers) t.join();
}

void TLoopbackServer::AcceptLoop() {
  for (;;) {
    const TTestSocket s = AcceptConnection(FListen);
    if (s == kNoSocket) return;
    std::lock_guard<std::mutex> g(FLock);
    // A connection accepted while stopping is closed without a thread, so FServers stops growing
    // once stopping is set.
    if (FStopping) {
      CloseSocket(s);
      return;
    }
    ++FAccepted;
    FServers.emplace_back([this, s] { Serve(s); });
  }
}

void TLoopbackServer::Serve(TTestSocket ASocket) {
  TRequestReader reader(ASocket, FStopping);
  std::string method;
  TSeenRequest request;
  bool keepOpen = false;
  int failure = 0;
  while (reader.Next(method, request, keepOpen, failure)) {
    TReply reply;
    // Only these requests reach Answer, so only they are recorded and counted.
    if (method == "POST" && request.Path == "/graphql") {
      reply = Answer(std::move(request));
    } else {
      reply.Status = 404;
      reply.Body.clear();
      reply.ContentType.clear();
    }
    // The reply announces Connection: close when it asks to close or the client did not keep the
    // connection open.
    const bool announce = reply.After == TReply::TAfter::Close || !keepOpen;
    // Drop ends the connection after sending, without announcing it.
    if (!SendAll(ASocket, Render(reply, announce)) || announce || reply.After == TReply::TAfter::Drop) break;
  }
  // A malformed request gets one refusal with its status and an empty body; a peer that simply
  // left gets nothing.
  if (failure != 0) {
    TReply refusal;
    refusal.Status = failure;
    refusal.Body.clear();
    SendAll(ASocket, Render(refusal, true));
  }
  CloseSocket(ASocket);
}

TReply TLoopbackServer::Answer(TSeenRequest ARequest) {
  std::unique_lock<std::mutex> g(FLock);
  // The request is recorded before any stall, so Count sees requests that are still waiting for a
  // reply.
  FSeen.push_back(std::move(ARequest));
  // Waits while stalled, for at most 30 seconds, then replies anyway.
  FWake.wait_for(g, std::chrono::seconds(30), [this] { return !FStalled; });
  TReply reply;
  // Replies go out in the order they were queued; an empty queue gives a default TReply.
  if (!FQueue.empty()) {
    reply = std::move(FQueue.front());
    FQueue.pop_front();
  }
  return reply;
}

void TLoopbackServer::Queue(TReply AReply) {
  std::lock_guard<std::mutex> g(FLock);
  FQueue.push_back(std::move(AReply));
}

void TLoopbackServer::SetStalled(bool AStalled) {
  std::lock_guard<std::mutex> g(FLock);
  // Does not wake waiting handlers; Release does.
  FStalled = AStalled;
}

void TLoopbackServer::Release() {
  SetStalled(false);
  FWake.notify_all();
}

std::vector<TSeenRequest> TLoopbackServer::Seen() {
  std::lock_guard<std::mutex> g(FLock);
  // Returns a copy, so the caller can read it while connections keep adding to the list.
  return FSeen;
}

size_t TLoopbackServer::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return FSeen.size();
}

size_t TLoopbackServer::Connections() {
  std::lock_guard<std::mutex> g(FLock);
  return FAccepted;
}
