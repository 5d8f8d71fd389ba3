#pragma once
// What the stand-in service has accepted: one SQLite table per resource (id, json, updated_at),
// records upserted by id. Safe to share between the server's request threads.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;

// A storage failure; the message names the file and the statement's table.
class EDevStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDevStore {
 public:
  // Opens or creates the file (":memory:" for a private in-memory store) and its tables.
  explicit TDevStore(const std::string& AFileName);
  ~TDevStore();
  TDevStore(const TDevStore&) = delete;
  TDevStore& operator=(const TDevStore&) = delete;

  // The resource tables, in the order the sync sends them.
  static const std::vector<std::string>& Resources();

  // Replaces or inserts every (id, json text) pair in one transaction: all or nothing.
  void Upsert(std::string_view AResource, const std::vector<std::pair<std::string, std::string>>& ARecords);
  int64_t Count(std::string_view AResource);
  // Ids of the most recently upserted records, newest first.
  std::vector<std::string> LatestIds(std::string_view AResource, int AMax);
  std::optional<std::string> Find(std::string_view AResource, std::string_view AId);
  // JSON texts of the records whose top-level text member AMember equals AValue, by id.
  std::vector<std::string> FindByMember(std::string_view AResource, std::string_view AMember,
                                        std::string_view AValue);
  // Empties every table.
  void Clear();

 private:
  struct TCloser {
    void operator()(sqlite3* db) const;
  };
  const std::string& Table(std::string_view AResource) const;
  void Exec(const std::string& ASql);

  std::string FFileName;
  std::mutex FLock;  // guards FDb: one statement at a time on the shared connection
  std::unique_ptr<sqlite3, TCloser> FDb;
};
