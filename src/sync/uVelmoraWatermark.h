#pragma once
// Where a pass's watermark may move without losing a row. The extraction queries return rows in
// modification-date order, dates carry whole seconds, and the next cycle asks only for rows dated
// after the watermark's second. So the watermark may become a date D only once every row dated D
// or earlier has been delivered: a delivered batch makes its last row's second complete only when a
// row of a later second has been read, or when no more rows of that second can come.
//
// Rows dated after the ceiling (a day ahead of the connector's clock) never move the watermark:
// it stays at the last earlier second delivered, so such a row is read again every cycle and a
// later change of any other row is still read.

#include <cstdint>
#include <optional>

#include "platform/DateTime.h"

class TVelmoraWatermarkTracker {
 public:
  // AStart: the watermark when the pass began; every row up to it counts as delivered.
  explicit TVelmoraWatermarkTracker(TDateTime AStart, TDateTime ACeiling = MaxDateTime);

  static constexpr TDateTime MaxDateTime = 2958465.0;  // 9999-12-31

  // A row joins the open batch. A date earlier than one already read (a null date placed last)
  // counts as the latest date read, so the order the watermark relies on holds.
  void RowRead(TDateTime ADate);
  // True when ADate lies beyond the ceiling.
  bool BeyondCeiling(TDateTime ADate) const { return ADate > FCeiling; }
  // The open batch was delivered.
  void BatchDelivered();
  // The open batch was lost: the watermark stays where it is now for the rest of the pass.
  void BatchFailed();
  // The rows are exhausted.
  void Exhausted();
  // No row dated at or before the last read one is still to come (the reading stopped between two
  // seconds), though later rows may wait.
  void SecondClosed();

  // Every row dated at or before this is delivered; never earlier than the start.
  TDateTime Watermark() const;
  // The query read all of its rows and delivered them all. A watermark it shares with another
  // query may then move as far as either allows; a query cut short (failure, stop, cap, rows read
  // but not sent) holds it.
  bool ReachedEnd() const { return FExhausted && !FFailed && FOpenRows == 0; }

  TDateTime Start() const { return FStart; }
  bool Failed() const { return FFailed; }
  bool HasOpenRows() const { return FOpenRows > 0; }
  int64_t RowsRead() const { return FRowsRead; }
  // Seconds as whole numbers, so dates read from text compare exactly.
  static int64_t SecondKey(TDateTime ADate);

 private:
  TDateTime Compute() const;

  TDateTime FStart;
  TDateTime FCeiling;
  bool FBeyond = false;  // a row past the ceiling was read: every earlier-dated row came before it
  bool FFailed = false;
  TDateTime FFrozen = 0;  // the watermark at the first failure
  bool FExhausted = false;
  bool FSecondClosed = false;  // no more rows of the last read second
  int64_t FRowsRead = 0;
  TDateTime FLastRead = 0;

  // The delivered rows: the date of the last one and the latest date before that one's second.
  bool FHasDelivered = false;
  TDateTime FDeliveredLast = 0;
  std::optional<TDateTime> FDeliveredBefore;

  // The open (read, not yet delivered) batch: its first and last dates and the latest date before
  // the last one's second.
  int64_t FOpenRows = 0;
  TDateTime FOpenFirst = 0, FOpenLast = 0;
  std::optional<TDateTime> FOpenBefore;
};
