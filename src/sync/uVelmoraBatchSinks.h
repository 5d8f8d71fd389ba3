#pragma once
// Where a full batch goes: the Velmora API (one bulk upsert per non-empty list, one retry) or, in
// dry-run mode, one JSON file per non-empty list. The passes see only IVelmoraBatchSink, so they can
// be run against a sink that fails on demand.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>

class IClock;
class TVelmoraBatchAccumulator;
class TVelmoraGraphQL;

class IVelmoraBatchSink {
 public:
  virtual ~IVelmoraBatchSink() = default;
  // Delivers every non-empty list of ABatch; true when all of them arrived. ABatchNo and AResource
  // only name the batch in log lines and files. Empties ABatch, except when the sink has nowhere
  // to deliver to.
  virtual bool Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) = 0;
  // True when Flush may run on several threads at once (each with a batch of its own).
  virtual bool ConcurrentFlushes() const { return false; }
};

// A record the API refused for good, as the live sink hands it over to be held.
struct TRefusedRecord {
  std::string Resource;      // "customers", "orderitems", ... (the list it was sent in)
  std::string RowId;         // the record's id
  std::string ModifiedDate;  // "yyyy-mm-dd hh:nn:ss" of its update time; "" when it has none
  std::string Reason;        // the service's answer
  nlohmann::ordered_json Record;
};
// Holds a refused record; false when it could not be held.
using TRefusedRecordHandler = std::function<bool(const TRefusedRecord&)>;

// Sends each non-empty list with the matching bulk upsert; when one fails, waits and sends every
// list of the batch again once (the upserts make the repeat harmless). A list the service refuses
// for its input (which sending again cannot mend) is sent again in halves, recursively, when a
// refusal handler is given: every good record arrives and each refused one goes to the handler.
class TVelmoraLiveSink : public IVelmoraBatchSink {
 public:
  static constexpr int64_t RetryWaitMs = 5000;
  // Whole-program tests shorten the retry wait with this environment variable (milliseconds).
  static constexpr const char* RetryWaitEnv = "VELMORA_TEST_RETRY_WAIT_MS";

  // AGraphQL may be null (not configured): every flush then fails and keeps the batch.
  // Both must outlive the sink. AStop (may be empty) ends the retry wait early; the batch then
  // fails without its retry.
  TVelmoraLiveSink(TVelmoraGraphQL* AGraphQL, IClock& AClock, TRefusedRecordHandler AOnRefused = {},
                   std::function<bool()> AStop = {});
  // Flushes may run at once when the client, the clock, the refusal handler and the stop
  // question are safe to call from several threads.
  bool Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) override;
  bool ConcurrentFlushes() const override { return true; }
  int64_t RetryWait() const { return FRetryWaitMs; }

 private:
  // AHoldFailed turns true when a refused record could not be held.
  void SendAll(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource, bool ALogStatus,
               bool& AHoldFailed);

  TVelmoraGraphQL* FGraphQL;
  IClock& FClock;
  TRefusedRecordHandler FOnRefused;
  std::function<bool()> FStop;
  int64_t FRetryWaitMs = RetryWaitMs;
};

// Keeps up to a number of flushes of one query open at once, each on a thread of its own, while the
// caller reads the next batch. Flushes start in the order handed over: the next one begins only
// once the one before sent its first request (TVelmoraRequestStartWatch) or ended. Their outcomes
// come back on the caller's thread in the same order, so a watermark can follow the unbroken run
// of delivered batches. With one at a time, or a sink that cannot flush concurrently, every
// flush runs on the caller's thread and is settled before Submit returns.
class TVelmoraFlushPipeline {
 public:
  using TSettle = std::function<void(bool ADelivered)>;
  // ASink must outlive the pipeline. AStop (may be empty) is asked on the caller's thread while
  // it waits, every PollMs, so a stop reaches the open flushes; they are still waited for.
  TVelmoraFlushPipeline(IVelmoraBatchSink& ASink, int AMaxInFlight, std::function<bool()> AStop = {});
  // Waits for the open flushes and settles them; a settle that throws is dropped here.
  ~TVelmoraFlushPipeline();
  TVelmoraFlushPipeline(const TVelmoraFlushPipeline&) = delete;
  TVelmoraFlushPipeline& operator=(const TVelmoraFlushPipeline&) = delete;

  static constexpr int64_t PollMs = 100;

  // Settles the oldest flushes while the limit is reached. False when it had to wait and a stop
  // came meanwhile: the next batch is then not to be sent, as no batch is after a stop.
  bool WaitForRoom();
  // Takes ABatch's records (ABatch is left empty) and starts their flush, after WaitForRoom.
  // Returns once the flush started.
  void Submit(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource, TSettle ASettle);
  // Waits for every open flush and settles them in order.
  void Drain();
  int MaxInFlight() const { return FMax; }

 private:
  struct TFlight;
  // Waits on FLock until APredicate holds, asking the stop question between steps.
  void WaitFor(std::unique_lock<std::mutex>& ALock, const std::function<bool()>& APredicate);
  void SettleOldest();

  IVelmoraBatchSink& FSink;
  int FMax;
  std::function<bool()> FStop;
  std::mutex FLock;  // guards the Started and Done fields of the flights
  std::condition_variable FChanged;
  std::deque<std::unique_ptr<TFlight>> FFlights;  // open flushes, oldest first; the caller's thread only
};

// Writes each non-empty list as a JSON array of the encoders' input objects into
// <folder><yyyymmdd_hhnnss_zzz>_<resource><suffix>_b<NNNN>.json.
class TVelmoraDryRunSink : public IVelmoraBatchSink {
 public:
  // AFolder ends with the path separator; AClock gives the local time of the names and must
  // outlive the sink.
  TVelmoraDryRunSink(std::string AFolder, IClock& AClock) : FFolder(std::move(AFolder)), FClock(AClock) {}
  bool Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) override;

  // Writes AArray as compact UTF-8 JSON (no byte-order mark) and returns the path; "" when the
  // array is empty. A name already taken is never replaced: the writer waits for the next
  // millisecond, so the name keeps its form. Throws EFileError naming the file; a file that could
  // not be written whole is removed.
  std::string WriteJsonToFile(const std::string& AName, int ABatchNo, const nlohmann::ordered_json& AArray);

  const std::string& Folder() const { return FFolder; }

 private:
  // AText holds the JSON array of ACount records.
  std::string WriteTextToFile(const std::string& AName, int ABatchNo, const std::string& AText, size_t ACount);
  std::string FFolder;
  IClock& FClock;
  std::string FText;  // the batch being written; kept to reuse its room
};

// The batch number as the dry-run file names show it: at least four digits with leading zeros.
std::string DryRunBatchText(int ABatchNo);
