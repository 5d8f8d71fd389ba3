#pragma once
// An output that keeps lines in memory and fails writes on demand. What it records lives in a
// shared sink, so a test can read it after the logger has freed the output.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/uKvLogOutput.h"

struct TMemorySink {
  std::mutex Lock;
  // One entry per open: the lines written while it was open.
  std::vector<std::vector<std::string>> Sessions;
  // Writes to fail from now on; negative fails every write.
  std::atomic<int> FailWrites{0};
  std::atomic<int> WriteCalls{0};

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<std::string> all;
    for (const auto& s : Sessions) all.insert(all.end(), s.begin(), s.end());
    return all;
  }
};

class TMemoryOutput : public TLogOutput {
 public:
  TMemoryOutput(std::shared_ptr<TMemorySink> ASink, std::shared_ptr<IClock> AClock)
      : TLogOutput("Mem", false, std::move(AClock)), FSink(std::move(ASink)) {}
  ~TMemoryOutput() override { CloseLog(); }

 protected:
  void DoOpenLog() override {
    if (FOpen) return;
    std::lock_guard<std::mutex> g(FSink->Lock);
    FSink->Sessions.emplace_back();
    FOpen = true;
  }
  void DoCloseLog() override { FOpen = false; }
  bool WriteMsg(const std::string& AMsg) override {
    ++FSink->WriteCalls;
    int fail = FSink->FailWrites.load();
    if (fail != 0) {
      if (fail > 0) --FSink->FailWrites;
      FError = "No space left on device";
      return false;
    }
    std::lock_guard<std::mutex> g(FSink->Lock);
    FSink->Sessions.back().push_back(AMsg);
    return true;
  }

 private:
  std::shared_ptr<TMemorySink> FSink;
};
