/*
 * Reports a sync pass's progress at three paces: a log line, a service-manager status, and an
 * optional live console line redrawn in place. A change of pass name restarts the pacing. Finish,
 * which also runs on destruction, ends a shown live line with a newline.
 */
#include "service/uCycleProgress.h"

#include <algorithm>

#include "config/uConnectorStatus.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/ServiceNotify.h"
#include "sync/uVelmoraSync.h"

namespace {

std::string Grouped(int64_t AValue) {
  std::string digits = std::to_string(AValue < 0 ? -AValue : AValue);
  // Inserts a comma every three digits from the right, so 1234567 gives 1,234,567; the sign is
  // added after grouping so it stays outside the groups.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return AValue < 0 ? "-" + digits : digits;
}

std::function<void(const std::string&)>& Live() {
  static std::function<void(const std::string&)> live;
  return live;
}

}  // namespace

std::string CycleProgressText(const TSyncPassSummary& APass, int64_t AElapsedMs) {
  // Rows per second over the pass: 5000 rows in 2000 ms gives 2500.
  const int64_t rate = AElapsedMs > 0 ? APass.RowsRead * 1000 / AElapsedMs : 0;
  std::string text = APass.Name + ": " + Grouped(APass.RowsRead) + " rows, " + Grouped(APass.BatchesDelivered) +
                     " batches, " + Grouped(rate) + " rows/s";
  if (APass.RowsExpected >= 0) {
    const int64_t left = std::max<int64_t>(0, APass.RowsExpected - APass.RowsRead);
    text += ", about " + Grouped(left) + " left";
    // The time estimate appears only when at least a second's worth of rows remains at the current
    // rate.
    if (rate > 0 && left >= rate) text += " (" + DurationText(left * 1000 / rate) + ")";
  }
  return text;
}

TCycleProgress::TCycleProgress(IClock& AClock, std::function<void(const std::string&)> ALive)
    : FClock(AClock), FLive(std::move(ALive)) {}

TCycleProgress::~TCycleProgress() { Finish(); }

void TCycleProgress::Update(const TSyncPassSummary* APass) {
  if (!APass) return;
  const int64_t now = FClock.MonotonicMs();
  if (APass->Name != FPass) {
    Finish();
    FPass = APass->Name;
    FPassStartMs = FLastLogMs = now;
    // Backdating these makes the first Update of a new pass send the status and the live line at
    // once, while the log waits a full interval.
    FLastStatusMs = now - StatusEveryMs;
    FLastLiveMs = now - LiveEveryMs;
  }
  const bool log = now - FLastLogMs >= LogEveryMs;
  const bool status = now - FLastStatusMs >= StatusEveryMs;
  const bool live = FLive && now - FLastLiveMs >= LiveEveryMs;
  if (!log && !status && !live) return;
  const std::string text = CycleProgressText(*APass, now - FPassStartMs);
  if (log) {
    FLastLogMs = now;
    Log(1, "Progress " + text, ltInfo, "VelmoraSync.Progress");
  }
  if (status) {
    FLastStatusMs = now;
    NotifyServiceManager("STATUS=" + text);
  }
  if (live) {
    FLastLiveMs = now;
    // Carriage return plus erase-to-end-of-line redraws the same console line.
    FLive("\r" + text + "\x1b[K");
    FLiveShown = true;
  }
}

void TCycleProgress::Finish() {
  if (FLiveShown && FLive) FLive("\n");
  FLiveShown = false;
}

void SetCycleProgressLive(std::function<void(const std::string&)> ALive) { Live() = std::move(ALive); }
const std::function<void(const std::string&)>& CycleProgressLive() { return Live(); }
