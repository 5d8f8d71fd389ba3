#pragma once
// Rows the connector could not deliver, kept where the operator can see and replay them: one file
// of JSON lines per resource (<folder><resource>.jsonl, mode 0600). An entry is in the file when Add
// returns and on disk once Sync returns; the caller syncs before it saves a watermark that passed
// the entry's row, so a held row counts as settled. (One flush per save, not per row: a flush costs
// milliseconds.) Entries are only appended; a row delivered later gets a "delivered" line, and
// Compact rewrites a file with what is still held. Several processes may use one folder: every
// change takes the file's lock. One object serves one thread.

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

struct TDeadLetter {
  std::string Time;          // when it was held, ISO 8601 UTC; filled in by Add when empty
  std::string Resource;      // "customers", "orderitems", ...
  std::string RowId;         // the record's id (what replay looks the row up by)
  std::string ModifiedDate;  // as the database holds it; "" when unknown
  std::string Column;        // the value at fault, when one is
  std::string Value;
  std::string Reason;
  nlohmann::ordered_json Record;  // as it would have been sent; null when none was built
};

// The resources rows are held under, in cycle order: locations, users, customers, products,
// variants, orders, orderitems, refunds.
const std::vector<std::string>& DeadLetterResources();

class TVelmoraDeadLetterStore {
 public:
  // AFolder ends with the path separator; it is created (mode 0750) at the first Add.
  explicit TVelmoraDeadLetterStore(std::string AFolder);
  // Syncs what is still unsynced; a failure is only logged.
  ~TVelmoraDeadLetterStore();
  TVelmoraDeadLetterStore(const TVelmoraDeadLetterStore&) = delete;
  TVelmoraDeadLetterStore& operator=(const TVelmoraDeadLetterStore&) = delete;
  // "deadletter/" in the base folder.
  static std::string DefaultFolder();

  const std::string& Folder() const { return FFolder; }
  std::string FileOf(const std::string& AResource) const;

  // Appends AEntry to its file. Throws EFileError naming the file.
  void Add(TDeadLetter AEntry);
  // Flushes every file Add appended to since the last Sync to disk. Throws EFileError naming the
  // file; the files not flushed stay to be synced.
  void Sync();
  bool Unsynced() const { return !FUnsynced.empty(); }
  // The rows were delivered: they are no longer held (flushed to disk at once). AHeldAt[i], when
  // given, is the time of the entry of ARowIds[i] that was read for the delivery: an entry of the
  // row added since (another process held a newer version of it) stays held.
  void Settle(const std::string& AResource, const std::vector<std::string>& ARowIds,
              const std::vector<std::string>& AHeldAt = {});
  // What is held for a resource: the latest entry of every row not delivered since, oldest first.
  // A line that cannot be read is skipped (and kept by Compact).
  std::vector<TDeadLetter> Held(const std::string& AResource) const;
  // The resources with a file, sorted.
  std::vector<std::string> Resources() const;
  // Rewrites the file with only what is held; removes it when nothing is.
  void Compact(const std::string& AResource);

  static nlohmann::ordered_json ToJson(const TDeadLetter& AEntry);

 private:
  std::string FFolder;
  std::set<std::string> FUnsynced;  // files appended to since the last Sync
};
