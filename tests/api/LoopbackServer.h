#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the client tests, over the tests' socket seam so it
// runs wherever the client does. It reads a request line, headers and a body of Content-Length
// bytes, keeps connections open between requests and answers POST /graphql from a script.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

struct TReply {
  int Status = 200;
  std::string Body = "{}";
  std::string ContentType = "application/json";
  std::multimap<std::string, std::string> Headers;
  // After the answer: keep the connection, close it saying so ("Connection: close"), or drop it
  // unannounced as a server does with an idle connection.
  enum class TAfter { KeepOpen, Close, Drop } After = TAfter::KeepOpen;
};

// Header names compare without regard to case, as HTTP has it.
struct TCaselessLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using THeaderMap = std::multimap<std::string, std::string, TCaselessLess>;

struct TSeenRequest {
  std::string Path;
  std::string Body;
  THeaderMap Headers;
  std::string Header(const std::string& name) const {
    auto it = Headers.find(name);
    return it == Headers.end() ? std::string("<missing>") : it->second;
  }
};

// Serves queued replies in order and a default one when the queue is empty. A stalled server
// answers nothing until Release() or its destruction (at most 30 s per request).
class TLoopbackServer {
 public:
  TLoopbackServer();
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql"; }
  int Port() const { return FPort; }

  void Queue(TReply AReply);
  void SetStalled(bool AStalled);
  void Release();
  std::vector<TSeenRequest> Seen();
  size_t Count();
  // Connections accepted so far.
  size_t Connections();

 private:
  void AcceptLoop();
  void Serve(TTestSocket ASocket);
  TReply Answer(TSeenRequest ARequest);

  TTestSocket FListen = kNoSocket;
  int FPort = 0;
  std::thread FAcceptor;
  std::atomic<bool> FStopping{false};
  std::mutex FLock;  // guards everything below
  std::condition_variable FWake;
  std::deque<TReply> FQueue;
  std::vector<TSeenRequest> FSeen;
  bool FStalled = false;
  size_t FAccepted = 0;
  std::vector<std::thread> FServers;
};
