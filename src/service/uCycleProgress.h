#pragma once
// What a running cycle shows while a pass goes on: a progress line in the log every 30 seconds,
// the service manager's status line, and on a terminal (-once) one live line per pass.

#include <cstdint>
#include <functional>
#include <string>

class IClock;
struct TSyncPassSummary;

// "customers: 12,400 rows, 248 batches, 410 rows/s".
std::string CycleProgressText(const TSyncPassSummary& APass, int64_t AElapsedMs);

class TCycleProgress {
 public:
  // ALive, when set, gets the text of the live line ("\r..." rewrites it, "\n" ends it).
  TCycleProgress(IClock& AClock, std::function<void(const std::string&)> ALive);
  ~TCycleProgress();
  TCycleProgress(const TCycleProgress&) = delete;
  TCycleProgress& operator=(const TCycleProgress&) = delete;

  // Called often (every row): APass is the running pass, or null between passes.
  void Update(const TSyncPassSummary* APass);
  // Ends the live line of the last pass.
  void Finish();

  static constexpr int64_t LogEveryMs = 30000;
  static constexpr int64_t StatusEveryMs = 5000;
  static constexpr int64_t LiveEveryMs = 250;

 private:
  IClock& FClock;
  std::function<void(const std::string&)> FLive;
  std::string FPass;
  int64_t FPassStartMs = 0, FLastLogMs = 0, FLastStatusMs = 0, FLastLiveMs = 0;
  bool FLiveShown = false;
};

// The live line's receiver for the cycles of this process (-once on a terminal); null: none.
void SetCycleProgressLive(std::function<void(const std::string&)> ALive);
const std::function<void(const std::string&)>& CycleProgressLive();
