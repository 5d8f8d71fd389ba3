/*
 * Puts an httplib server in front of TDevGraphQL. POST /graphql first takes a fault plan from
 * TDevFaults, which can delay the request, drop the connection, or answer an injected status, a
 * 429 or a complexity error before or instead of passing the headers and body to
 * TDevGraphQL::Handle; the answer can then be stalled or trickled. /_control changes the fault
 * settings and can clear the store, and /_stats and / report store counts and counters. TImpl
 * holds the shared state: atomic counters, a mutex for the log, and StopLock with StopWake so that
 * Stop wakes every delay or stall that is waiting. Callers either use Bind then Run on their own
 * thread, or Start, which does both on a new thread; Stop can be called repeatedly and also runs
 * from the destructor.
 */
#include "uDevServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "platform/DateTime.h"
#include "uDevFaults.h"
#include "uDevStore.h"

using json = nlohmann::ordered_json;

namespace {

// 256 MiB; httplib refuses larger bodies before any handler runs.
constexpr size_t MaxBodyBytes = 256u * 1024 * 1024;
// The number of latest ids shown per resource on the overview page.
constexpr int LatestShown = 5;
constexpr size_t WorkerThreads = 40;

// Returns the port in host byte order for IPv4 and IPv6 sockets, and -1 for any other family, so
// such descriptors match no request.
int PortOf(const sockaddr_storage& AAddr) {
  if (AAddr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(AAddr).sin_port);
  if (AAddr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(AAddr).sin6_port);
  return -1;
}

// The handler is given no socket, so the connection is found among the process's descriptors by
// its two ports and shut down: the client sees it close without any answer.
bool ShutdownConnection(const httplib::Request& ARequest) {
  // Relies on the Linux /proc file system; without it the caller falls back to a headers-only
  // answer.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool done = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not whole numbers, such as "." and "..", and the directory's own
    // descriptor.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    // Non-socket descriptors fail getsockname, and the listening socket fails getpeername, so
    // neither matches.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLen) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    // Every accepted connection shares the listening port locally, so the peer's port is what
    // picks out this request's connection.
    if (PortOf(local) == ARequest.local_port && PortOf(peer) == ARequest.remote_port) {
      // shutdown ends the connection but leaves the descriptor open for httplib to close itself.
      done = shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
      break;
    }
  }
  closedir(dir);
  return done;
}

// Escapes the five characters that matter in HTML text and quoted attributes; stored ids and the
// fault state pass through it onto the overview page.
std::string HtmlEscape(std::string_view AText) {
  std::string out;
  for (char c : AText) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

struct TDevServer::TImpl {
  TDevStore& Store;
  TDevGraphQL GraphQL;
  TDevFaults& Faults;
  std::ostream& Log;
  std::mutex LogLock;  // one line at a time on Log
  httplib::Server Http;
  std::thread Thread;
  std::atomic<bool> Finished{false};  // Run has returned on Thread
  std::atomic<int64_t> Accepted{0};   // records of every accepted upsert, repeats included
  std::atomic<int> Open{0};           // GraphQL requests being answered now
  std::atomic<int> MaxOpen{0};        // the most of them at any one time
  // Makes the listener's stop-and-join in Stop run only once.
  std::once_flag Stopped;
  std::mutex StopLock;  // guards Stopping for StopWake
  std::condition_variable StopWake;
  // Set under StopLock and never reset, so every later WaitStopping returns at once.
  bool Stopping = false;

  TImpl(TDevStore& AStore, TDevIdentity AIdentity, TDevFaults& AFaults, std::ostream& ALog)
      : Store(AStore), GraphQL(AStore, std::move(AIdentity)), Faults(AFaults), Log(ALog) {
    Http.set_payload_max_length(MaxBodyBytes);
    // Answers go out in pieces; without this, delayed ACKs add tens of milliseconds per request.
    Http.set_tcp_nodelay(true);
    // A kept-alive connection holds a worker while it waits for its next request: enough workers
    // for a client's 16 open requests and the connections they keep, plus control requests.
    Http.new_task_queue = [] { return new httplib::ThreadPool(WorkerThreads); };
    Http.Post("/graphql", [this](const httplib::Request& q, httplib::Response& r) { ServeGraphQL(q, r); });
    // Answers 405 without taking a fault plan, so GET requests never use up a fault.
    Http.Get("/graphql", [this](const httplib::Request& q, httplib::Response& r) {
      r.status = 405;
      r.set_header("Allow", "POST");
      r.set_content(TDevGraphQL::ErrorBody("Use POST for /graphql.", "METHOD_NOT_ALLOWED"), "application/json");
      WriteLog(q, "-", 0, r.status, "", "");
    });
    Http.Post("/_control", [this](const httplib::Request& q, httplib::Response& r) { ServeControl(q, r); });
    Http.Get("/_control", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(Faults.StateJson(), "application/json");
    });
    // The values are read one by one, so together they are not a single consistent snapshot.
    Http.Get("/_stats", [this](const httplib::Request&, httplib::Response& r) {
      json stats;
      for (const auto& name : TDevStore::Resources()) stats[name] = Store.Count(name);
      stats["requests"] = Faults.Requests();
      stats["accepted"] = Accepted.load();
      stats["open"] = Open.load();
      stats["max_open"] = MaxOpen.load();
      r.set_content(stats.dump(), "application/json");
    });
    Http.Get("/", [this](const httplib::Request&, httplib::Response& r) { r.set_content(Overview(), "text/html; charset=utf-8"); });
    // Any exception escaping a handler becomes a 500 with its message; exceptions not derived from
    // std::exception report "unknown error".
    Http.set_exception_handler([this](const httplib::Request& q, httplib::Response& r, std::exception_ptr ep) {
      std::string what = "unknown error";
      try {
        std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      r.status = 500;
      r.set_content(TDevGraphQL::ErrorBody("Internal error: " + what, "INTERNAL_SERVER_ERROR"), "application/json");
      WriteLog(q, "-", 0, 500, "", what);
    });
  }

  // Sleeps up to AMs; true when the server is stopping.
  bool WaitStopping(int AMs) {
    // The predicate form returns the value of Stopping when it wakes: true on a stop, false when
    // AMs passes.
    std::unique_lock lock(StopLock);
    return StopWake.wait_for(lock, std::chrono::milliseconds(AMs), [this] { return Stopping; });
  }

  void WriteLog(const httplib::Request& AReq, std::string_view ADocument, int AAccepted, int AStatus,
                std::string_view AFault, std::string_view AError) {
    // Produces lines such as "<time>  GET /graphql  -  accepted=0  status=405". The line is built
    // before the lock is taken, so only the write itself is serialized.
    std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", SystemNow()) + "  " + AReq.method + " " + AReq.path +
                       "  " + std::string(ADocument) + "  accepted=" + std::to_string(AAccepted) +
                       "  status=" + std::to_string(AStatus);
    // An empty fault text and the text "none" are both left out of the line.
    if (!AFault.empty() && AFault != "none") line += "  fault=" + std::string(AFault);
    if (!AError.empty()) line += "  error=" + std::string(AError.substr(0, 300));
    std::lock_guard lock(LogLock);
    Log << line << std::endl;
  }

  // Counts a request as open while its handler runs, delay included.
  struct TOpenCount {
    TImpl& I;
    // Raises MaxOpen to the new count. A failed compare_exchange_weak reloads seen, so the loop
    // ends once MaxOpen is at least now; for example, Open going from 3 to 4 while MaxOpen is 3
    // sets MaxOpen to 4.
    explicit TOpenCount(TImpl& AI) : I(AI) {
      const int now = ++I.Open;
      for (int seen = I.MaxOpen.load(); now > seen && !I.MaxOpen.compare_exchange_weak(seen, now);) {
      }
    }
    // Runs on every return path, including the early ones and exceptions.
    ~TOpenCount() { --I.Open; }
  };

  void ServeGraphQL(const httplib::Request& AReq, httplib::Response& ARes) {
    const TOpenCount open(*this);
    // The plan is taken before the key or body is looked at, so faults follow arrival order,
    // including for requests that will be refused.
    const TDevFaultPlan plan = Faults.Next();
    const std::string fault = plan.Describe();
    // If the server stops during the delay, the handler returns with no content set and nothing
    // logged.
    if (plan.DelayMs > 0 && WaitStopping(plan.DelayMs)) return;
    if (plan.Drop) {
      WriteLog(AReq, "-", 0, 0, fault, "");
      if (ShutdownConnection(AReq)) return;
      // Not found: the nearest thing is headers and then a closed connection.
      ARes.set_content_provider(1, "application/json", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    // Checks run in a fixed order: drop, then injected status, then rate limit, then complexity;
    // the first that applies decides the answer. A stall only affects how a finished answer is
    // sent.
    if (plan.Status) {
      ARes.status = plan.Status;
      ARes.set_content(TDevGraphQL::ErrorBody("Injected HTTP " + std::to_string(plan.Status) + ".", "INJECTED_FAULT"),
                       "application/json");
      WriteLog(AReq, "-", 0, ARes.status, fault, "");
      return;
    }
    if (plan.RateLimited) {
      ARes.status = 429;
      if (plan.HasRetryAfter) ARes.set_header("Retry-After", plan.RetryAfter);
      ARes.set_content(TDevGraphQL::ErrorBody("Too many requests.", "RATE_LIMITED"), "application/json");
      WriteLog(AReq, "-", 0, ARes.status, fault, "");
      return;
    }
    TDevAnswer answer;
    // The complexity answer skips Handle entirely, so the key is not checked and nothing is
    // stored.
    if (plan.Complexity) {
      answer = TDevGraphQL::ComplexityError();
    } else {
      TDevRequest request;
      request.HasApiKey = AReq.has_header(std::string(DevApiKeyHeader));
      request.ApiKey = AReq.get_header_value(std::string(DevApiKeyHeader));
      request.ContentType = AReq.get_header_value("Content-Type");
      request.Body = AReq.body;
      request.RefuseIds = plan.RefuseIds;
      answer = GraphQL.Handle(request);
    }
    ARes.status = answer.Status;
    // Records are counted and logged before the body is sent, so a stalled answer still counts its
    // records.
    Accepted += answer.Accepted;
    WriteLog(AReq, answer.Document, answer.Accepted, answer.Status, fault, answer.Error);
    if (!plan.Stall) {
      ARes.set_content(answer.Body, "application/json");
      return;
    }
    // Headers and the first half of the body go out; then one byte per TrickleMs, or nothing
    // until StallMaxMs has passed (or the server stops) and the connection is closed.
    auto body = std::make_shared<const std::string>(std::move(answer.Body));
    // For a 101-byte body, head is 50: the first call writes bytes 0 to 49, and the remaining 51
    // bytes are trickled or withheld.
    const size_t head = body->size() / 2;
    ARes.set_content_provider(body->size(), "application/json",
                              [this, body, head, plan](size_t AOffset, size_t, httplib::DataSink& ASink) {
                                // httplib calls the provider again with the offset moved past what
                                // was written. Trickling writes one byte per call, and a stop ends
                                // the response because the provider returns false.
                                if (AOffset < head) return ASink.write(body->data() + AOffset, head - AOffset);
                                if (plan.TrickleMs > 0)
                                  return !WaitStopping(plan.TrickleMs) && ASink.write(body->data() + AOffset, 1);
                                // With no trickle, the provider waits up to StallMaxMs and then
                                // returns false, which aborts the response partway through.
                                WaitStopping(plan.StallMaxMs);
                                return false;
                              });
  }

  void ServeControl(const httplib::Request& AReq, httplib::Response& ARes) {
    try {
      // Only EDevControlError is answered with 400; any other exception falls through to the
      // exception handler and becomes a 500.
      if (Faults.Apply(AReq.body).ClearData) Store.Clear();
      ARes.set_content(Faults.StateJson(), "application/json");
      WriteLog(AReq, "control", 0, 200, "", "");
    } catch (const EDevControlError& e) {
      ARes.status = 400;
      ARes.set_content(json{{"error", e.what()}}.dump(), "application/json");
      WriteLog(AReq, "control", 0, 400, "", e.what());
    }
  }

  // Builds one table row per resource, with its count and up to LatestShown ids, followed by the
  // fault state as JSON.
  std::string Overview() {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Velmora dev server</title></head><body>\n"
        "<h1>Velmora dev server</h1>\n<p>Integration " + HtmlEscape(GraphQL.Identity().IntegrationId) + ", " +
        std::to_string(Faults.Requests()) + " GraphQL requests.</p>\n"
        "<table border=\"1\" cellpadding=\"4\">\n<tr><th>Resource</th><th>Count</th><th>Latest ids</th></tr>\n";
    for (const auto& name : TDevStore::Resources()) {
      std::string ids;
      for (const auto& id : Store.LatestIds(name, LatestShown)) ids += (ids.empty() ? "" : ", ") + HtmlEscape(id);
      html += "<tr><td>" + name + "</td><td>" + std::to_string(Store.Count(name)) + "</td><td>" + ids + "</td></tr>\n";
    }
    html += "</table>\n<h2>Faults</h2>\n<pre>" + HtmlEscape(Faults.StateJson()) + "</pre>\n</body></html>\n";
    return html;
  }
};

TDevServer::TDevServer(TDevStore& AStore, TDevIdentity AIdentity, TDevFaults& AFaults, std::ostream& ALog)
    : FImpl(std::make_unique<TImpl>(AStore, std::move(AIdentity), AFaults, ALog)) {}

// Stopping here joins the listener thread before TImpl, which its handlers use, is destroyed.
TDevServer::~TDevServer() { Stop(); }

int TDevServer::Bind(const std::string& AHost, int APort) {
  // Port 0 asks the system for a free port and returns it; otherwise the result is APort on
  // success or -1. Any result at or below 0 throws.
  const int port = APort == 0 ? FImpl->Http.bind_to_any_port(AHost) : (FImpl->Http.bind_to_port(AHost, APort) ? APort : -1);
  if (port <= 0) throw std::runtime_error("cannot listen on " + AHost + ":" + std::to_string(APort));
  return port;
}

// Blocks until the listener stops and returns httplib's result.
bool TDevServer::Run() { return FImpl->Http.listen_after_bind(); }

// Binds on the caller's thread, so a bind failure throws here. The thread sets Finished once the
// loop returns, whether it stopped or failed.
int TDevServer::Start(const std::string& AHost, int APort) {
  const int port = Bind(AHost, APort);
  FImpl->Thread = std::thread([this] {
    Run();
    FImpl->Finished = true;
  });
  return port;
}

// Stopping is set and the waiters are woken first, so delays and stalls inside handlers end
// instead of holding up the join.
void TDevServer::Stop() {
  {
    std::lock_guard lock(FImpl->StopLock);
    FImpl->Stopping = true;
  }
  FImpl->StopWake.notify_all();
  // The listener ignores a stop that comes before its loop has begun, and must be stopped once only.
  std::call_once(FImpl->Stopped, [this] {
    if (!FImpl->Thread.joinable()) return;
    while (!FImpl->Http.is_running() && !FImpl->Finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!FImpl->Finished) FImpl->Http.stop();
    // Joining is skipped when Stop runs on the listener thread itself, where std::thread::join
    // would throw.
    if (FImpl->Thread.get_id() != std::this_thread::get_id()) FImpl->Thread.join();
  });
}
