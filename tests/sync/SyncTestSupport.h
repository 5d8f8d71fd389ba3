#pragma once
// Shared pieces of the sync tests: a scratch folder, a small Retail Pro database made from the
// sample schema, the settings reset per test, a captured log, and a sink that records what it is
// given and fails on demand.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraDB.h"
#include "sync/uVelmoraBatchAccumulator.h"
#include "sync/uVelmoraBatchSinks.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSync.h"
#include "support/RProFixtureDb.h"
#include "support/TempFolder.h"

// A Retail Pro database file with the sample schema, one currency, one subsidiary and one store.
class TRproFixture : public TRProFixtureDb {
 public:
  TRproFixture()
      : TRProFixtureDb(
            "insert into currency values (1, 'USD', 'US Dollar');"
            "insert into subsidiary values (1, 'Main', 1, 1, 0);"
            "insert into store (sbs_no, store_no, store_code, store_name, web_store, active, modified_date) "
            "values (1, 1, 'S01', 'Main Street', 0, 1, '2024-01-01 00:00:00');") {}
  TVelmoraConnection* Connection() {
    if (!FConn) {
      FConn = std::make_unique<TVelmoraConnection>();
      FConn->SetConnectionString(ConnectionString());
      FConn->Open();
    }
    return FConn.get();
  }

 private:
  std::unique_ptr<TVelmoraConnection> FConn;
};

// "2024-03-01 10:00:SS" for second s (minutes roll on past 59 seconds).
inline std::string Stamp(int s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2024-03-01 %02d:%02d:%02d", 10 + s / 3600, (s / 60) % 60, s % 60);
  return buf;
}
inline TDateTime StampValue(int s) { return EncodeDateTime(2024, 3, 1, 10 + s / 3600, (s / 60) % 60, s % 60, 0); }

// One flush as a sink saw it.
struct TSeenFlush {
  std::string Resource;
  int No = 0;
  bool Delivered = false;
  std::string Kind;              // "customers", "products", ... (the only non-empty list)
  std::vector<std::string> Ids;  // record ids in list order
};

// Records every flush; FailWhen decides failures; OnFlush runs after each one (e.g. to ask for a
// stop). Always empties the batch, as the real sinks do.
class TRecordingSink : public IVelmoraBatchSink {
 public:
  std::vector<TSeenFlush> Seen;
  std::function<bool(const TSeenFlush&)> FailWhen;
  std::function<void()> OnFlush;

  bool Flush(TVelmoraBatchAccumulator& B, int ABatchNo, const std::string& AResource) override {
    TSeenFlush f;
    f.Resource = AResource;
    f.No = ABatchNo;
    auto take = [&](const auto& list, const char* kind) {
      if (list.empty()) return;
      f.Kind += kind;
      for (const auto& r : list) f.Ids.push_back(r.Id);
    };
    take(B.FCustomers, "customers");
    take(B.FProducts, "products");
    take(B.FVariants, "variants");
    take(B.FLocations, "locations");
    take(B.FUsers, "users");
    take(B.FPurchases, "orders");
    take(B.FOrderItems, "orderitems");
    take(B.FRefunds, "refunds");
    f.Delivered = !(FailWhen && FailWhen(f));
    Seen.push_back(f);
    B.Reset();
    if (OnFlush) OnFlush();
    return f.Delivered;
  }
  // Ids of the records delivered, of every flush so far.
  std::set<std::string> DeliveredIds() const {
    std::set<std::string> ids;
    for (const auto& f : Seen)
      if (f.Delivered) ids.insert(f.Ids.begin(), f.Ids.end());
    return ids;
  }
};

// The process-wide logger writes into a scratch folder at level 9; Lines() gives the messages
// logged since the last Mark() as "TAG|area|message" with the tag and area trimmed.
class TLogCapture {
 public:
  static TLogCapture& Instance() {
    static TLogCapture capture;
    return capture;
  }
  // The writer closes the file after every batch of lines, so a drained log is complete on disk.
  void Mark() {
    DefaultLogger()->WaitUntilDrained();
    const std::string path = DefaultLogger()->OutputPath();
    FOffset = path.empty() ? 0 : std::max<int64_t>(0, FileSize(path));
  }
  std::vector<std::string> Lines() {
    DefaultLogger()->WaitUntilDrained();
    const std::string path = DefaultLogger()->OutputPath();
    const std::string text = path.empty() ? std::string() : ReadFileBytes(path);
    std::vector<std::string> out;
    size_t pos = static_cast<size_t>(FOffset);
    while (pos < text.size()) {
      size_t end = text.find("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      // "timestamp | TAG |area| message"
      size_t a = line.find(" | ");
      if (a == std::string::npos) continue;
      size_t b = line.find('|', a + 3);
      size_t c = b == std::string::npos ? b : line.find('|', b + 1);
      if (c == std::string::npos) continue;
      out.push_back(Trim(line.substr(a + 3, b - a - 3)) + "|" + Trim(line.substr(b + 1, c - b - 1)) + "|" +
                    (c + 2 <= line.size() ? line.substr(c + 2) : std::string()));
    }
    return out;
  }
  // True when some line since the mark contains every one of the parts.
  bool Has(const std::string& part) {
    for (const auto& l : Lines())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  TLogCapture() {
    LogFolder = FDir.Path();
    StartDefaultLogger("SyncTest");
    SetDefaultLogLevel(9);
  }
  TTempFolder FDir;
  int64_t FOffset = 0;
};

// Every test starts from the settings a fresh program has, with a dry-run folder of its own.
class TSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVelmoraConfig();
    VelmoraApiKey.clear();
    VelmoraEndpoint.clear();
    VelmoraDryRunPath = Scratch.Path() + "dry";
    UnsetEnvVar("VELMORA_MAX_ROWS_PER_RESOURCE");
    TLogCapture::Instance().Mark();
  }
  void TearDown() override { ResetVelmoraConfig(); }

  TTempFolder Scratch;
};

// A sync test whose coordinators share a fixture database, a recording sink, a manual clock and a
// dead-letter store in the scratch folder.
class TDeadLetterSyncTest : public TSyncTest {
 protected:
  std::unique_ptr<TVelmoraSyncCoordinator> Make() {
    return std::make_unique<TVelmoraSyncCoordinator>(Db.Connection(), 1, "1", TVelmoraSyncCancelQuery(),
                                                     TVelmoraSyncDeps{Clock, nullptr, Sink, Store});
  }

  TRproFixture Db;
  std::shared_ptr<TRecordingSink> Sink = std::make_shared<TRecordingSink>();
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  std::shared_ptr<TVelmoraDeadLetterStore> Store =
      std::make_shared<TVelmoraDeadLetterStore>(Scratch.Path() + "deadletter/");
};
