#pragma once
// Shared pieces of the client tests: a loopback HTTP server that answers from a script, a clock
// that records the sleeps it is asked for, and a log sink that keeps its lines.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "api/Velmora.Client.h"
#include "platform/Clock.h"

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

// A call to a TLS server whose certificate signs itself must fail as a transport error that names
// the certificate and does not carry the key.
inline void ExpectCertificateRefused(TVelmoraClient& AClient, const std::string& AKey) {
  try {
    AClient.Execute("query { x }", nullptr);
    FAIL() << "a self-signed certificate was accepted";
  } catch (const EVelmoraTransportError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("certificate"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(AKey), std::string::npos) << msg;
  }
}
