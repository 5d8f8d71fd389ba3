#pragma once
// Shared pieces of the service tests: a scratch base folder with a configuration, the default
// logger writing into memory, a virtual clock whose sleeps can trigger events, and a database
// that fails on demand.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "service/dVelmoraRPro9ConnectorLogic.h"

// A virtual clock that runs a hook after every sleep (to change the world while a wait goes on).
class THookClock : public TManualClock {
 public:
  using TManualClock::TManualClock;
  void SleepMs(int64_t ms) override {
    TManualClock::SleepMs(ms);
    if (OnSleep) OnSleep();
  }
  std::function<void()> OnSleep;
};

struct TFakeDatabase : IConnectorDatabase {
  explicit TFakeDatabase(IClock& AClock) : Clock(AClock) {}
  TVelmoraConnection* GetSession() override;
  void ReleaseSession() override { --OpenSessions; }
  void GetRProVersion(std::string& ASchema, std::string& ABuild) override {
    ASchema = "9.30";
    ABuild = "9.30.0.512";
  }
  void GetSbsAndStoreNo(int& ASbsNo, int& AStoreNo) override {
    ASbsNo = 1;
    AStoreNo = 7;
  }
  bool DoesLocalUPCExist() override { return HasLocalUPC; }

  IClock& Clock;
  bool Fail = false;
  bool HasLocalUPC = true;
  int OpenSessions = 0;
  std::vector<int64_t> CheckUptimes;  // uptime at each session taken
};

// A scratch folder as base folder with a configuration file, the logger in memory, a virtual
// clock set to Wednesday 2025-01-01 08:00 with ten minutes of uptime.
class TServiceFixture {
 public:
  TServiceFixture();
  ~TServiceFixture();

  const std::string& Folder() const { return FFolder; }
  // Every line the default logger wrote so far, as "tag|area| message" with the area trimmed.
  std::vector<std::string> Lines();
  bool HasLine(const std::string& AType, const std::string& AArea, const std::string& AMsg);
  int CountLines(const std::string& AMsg);
  bool AnyLineContains(const std::string& AText);
  // Changes the file's keys to what AChange sets, leaving the variables in memory as they were
  // (another program editing the file).
  void EditFile(const std::vector<std::string>& AKeys, const std::function<void()>& AChange);
  // A value as the file holds it now.
  std::string FileValue(const std::string& AKey);

  std::shared_ptr<THookClock> Clock;
  struct TSink;

 private:
  std::string FFolder;
  std::shared_ptr<TSink> FSink;
};
