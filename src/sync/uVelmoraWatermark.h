#pragma once
// Where a pass's watermark may move without losing a row. The extraction queries return rows in
// modification-date order, dates carry whole seconds, and the next cycle asks only for rows dated
// after the watermark's second. So the watermark may become a date D only once every row dated D
// or earlier has been delivered: a delivered batch makes its last row's second complete only when a
// row of a later second has been read, or when no more rows of that second can come.

#include <cstdint>
#include <optional>

#include "platform/DateTime.h"

class TVelmoraWatermarkTracker {
 public:
  // AStart: the watermark when the pass began; every row up to it counts as delivered.
  explicit TVelmoraWatermarkTracker(TDateTime AStart);

  // A row joins the open batch. A date earlier than one already read (a null date placed last)
  // counts as the latest date read, so the order the watermark relies on holds.
  void RowRead(TDateTime ADate);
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
  // What this query allows a watermark it shares with another query to become: none when the
  // query was exhausted without a row and lost nothing (it holds nothing back), else Watermark().
  std::optional<TDateTime> Bound() const;

  TDateTime Start() const { return FStart; }
  bool Failed() const { return FFailed; }
  bool HasOpenRows() const { return FOpenRows > 0; }
  int64_t RowsRead() const { return FRowsRead; }
  // Seconds as whole numbers, so dates read from text compare exactly.
  static int64_t SecondKey(TDateTime ADate);

 private:
  TDateTime Compute() const;

  TDateTime FStart;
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
