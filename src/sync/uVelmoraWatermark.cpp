#include "sync/uVelmoraWatermark.h"

#include <algorithm>
#include <cmath>

TVelmoraWatermarkTracker::TVelmoraWatermarkTracker(TDateTime AStart, TDateTime ACeiling)
    : FStart(AStart), FCeiling(ACeiling) {}

int64_t TVelmoraWatermarkTracker::SecondKey(TDateTime ADate) {
  // The queries drop the fraction of the since value; the small margin absorbs the rounding of
  // values that were whole seconds before they became day fractions.
  return static_cast<int64_t>(std::floor(ADate * SecsPerDay + 1e-4));
}

void TVelmoraWatermarkTracker::RowRead(TDateTime ADate) {
  if (BeyondCeiling(ADate)) {
    // Sent with its batch, but never a date the watermark may take.
    ++FRowsRead;
    FBeyond = true;
    return;
  }
  if (FRowsRead > 0 && SecondKey(ADate) < SecondKey(FLastRead)) ADate = FLastRead;
  FLastRead = ADate;
  ++FRowsRead;
  FSecondClosed = false;
  if (FFailed) return;
  if (FOpenRows == 0) {
    FOpenFirst = FOpenLast = ADate;
    FOpenBefore.reset();
  } else if (SecondKey(ADate) > SecondKey(FOpenLast)) {
    FOpenBefore = FOpenLast;
    FOpenLast = ADate;
  }
  ++FOpenRows;
}

void TVelmoraWatermarkTracker::BatchDelivered() {
  if (!FFailed && FOpenRows > 0) {
    std::optional<TDateTime> before = FOpenBefore;
    if (FHasDelivered) {
      std::optional<TDateTime> fromDelivered = SecondKey(FDeliveredLast) < SecondKey(FOpenLast)
                                                   ? std::optional<TDateTime>(FDeliveredLast)
                                                   : FDeliveredBefore;
      if (fromDelivered && (!before || *fromDelivered > *before)) before = fromDelivered;
    }
    FDeliveredBefore = before;
    FDeliveredLast = FOpenLast;
    FHasDelivered = true;
  }
  FOpenRows = 0;
}

void TVelmoraWatermarkTracker::BatchFailed() {
  if (!FFailed) {
    FFrozen = Compute();
    FFailed = true;
  }
  FOpenRows = 0;
}

void TVelmoraWatermarkTracker::Exhausted() {
  FExhausted = true;
  FSecondClosed = true;
}

void TVelmoraWatermarkTracker::SecondClosed() { FSecondClosed = true; }

TDateTime TVelmoraWatermarkTracker::Compute() const {
  if (FFailed) return FFrozen;
  if (!FHasDelivered) return FStart;
  TDateTime result;
  if (FOpenRows > 0)
    // Rows of the open batch's first second are not delivered yet.
    result = SecondKey(FOpenFirst) > SecondKey(FDeliveredLast) ? FDeliveredLast : FDeliveredBefore.value_or(FStart);
  else if (FSecondClosed || FBeyond)
    result = FDeliveredLast;
  else
    // More rows of the last delivered second may still come.
    result = FDeliveredBefore.value_or(FStart);
  return std::max(result, FStart);
}

TDateTime TVelmoraWatermarkTracker::Watermark() const { return Compute(); }
