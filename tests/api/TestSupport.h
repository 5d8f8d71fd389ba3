#pragma once
// Shared pieces of the client tests: a loopback HTTP server that answers from a script, a clock
// that records the sleeps it is asked for, and a log sink that keeps its lines.

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/Velmora.Client.h"
#include "platform/Clock.h"

struct TReply {
  int Status = 200;
  std::string Body = "{}";
  std::string ContentType = "application/json";
  std::multimap<std::string, std::string> Headers;
};

struct TSeenRequest {
  std::string Path;
  std::string Body;
  httplib::Headers Headers;
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string("<missing>") : it->second;
  }
};

// Serves queued replies in order on 127.0.0.1 and a default one when the queue is empty. A stalled
// server answers nothing until Release() or its destruction.
class TLoopbackServer {
 public:
  TLoopbackServer() {
    FServer.Post("/graphql", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
    FServer.set_tcp_nodelay(true);
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TLoopbackServer() {
    Release();
    FServer.stop();
    FThread.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql"; }
  int Port() const { return FPort; }

  void Queue(TReply reply) {
    std::lock_guard<std::mutex> g(FLock);
    FQueue.push_back(std::move(reply));
  }
  void SetStalled(bool stalled) {
    std::lock_guard<std::mutex> g(FLock);
    FStalled = stalled;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(FLock);
      FStalled = false;
    }
    FWake.notify_all();
  }
  std::vector<TSeenRequest> Seen() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(FLock);
    return FSeen.size();
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> g(FLock);
    FSeen.push_back({req.path, req.body, req.headers});
    FWake.wait_for(g, std::chrono::seconds(30), [this] { return !FStalled; });
    TReply reply;
    if (!FQueue.empty()) {
      reply = std::move(FQueue.front());
      FQueue.pop_front();
    }
    res.status = reply.Status;
    for (const auto& [name, value] : reply.Headers) res.set_header(name, value);
    res.set_content(reply.Body, reply.ContentType);
  }

  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TReply> FQueue;
  std::vector<TSeenRequest> FSeen;
  bool FStalled = false;
};

// A virtual clock that records every sleep; a test may make sleeps block until it lets them go.
class TRecordingClock : public TManualClock {
 public:
  void SleepMs(int64_t ms) override {
    {
      std::unique_lock<std::mutex> g(FSleepLock);
      FSleeps.push_back(ms);
      FSleepSeen.notify_all();
      FSleepSeen.wait(g, [this] { return !FHoldSleeps; });
    }
    TManualClock::SleepMs(ms);
  }
  std::vector<int64_t> Sleeps() {
    std::lock_guard<std::mutex> g(FSleepLock);
    return FSleeps;
  }
  void HoldSleeps(bool hold) {
    {
      std::lock_guard<std::mutex> g(FSleepLock);
      FHoldSleeps = hold;
    }
    FSleepSeen.notify_all();
  }
  void WaitForSleeps(size_t count) {
    std::unique_lock<std::mutex> g(FSleepLock);
    FSleepSeen.wait_for(g, std::chrono::seconds(10), [&] { return FSleeps.size() >= count; });
  }

 private:
  std::mutex FSleepLock;
  std::condition_variable FSleepSeen;
  std::vector<int64_t> FSleeps;
  bool FHoldSleeps = false;
};

class TRecordingLog : public IVelmoraLog {
 public:
  void LogMessage(const std::string& AMsg) override {
    std::lock_guard<std::mutex> g(FLock);
    FLines.push_back(AMsg);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(FLock);
    return FLines;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FLines;
};
