#pragma once
// Where a full batch goes: the Velmora API (one bulk upsert per non-empty list, one retry) or, in
// dry-run mode, one JSON file per non-empty list. The passes see only IVelmoraBatchSink, so they can
// be run against a sink that fails on demand.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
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
  bool Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) override;
  int64_t RetryWait() const { return FRetryWaitMs; }

 private:
  void SendAll(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource, bool ALogStatus);

  TVelmoraGraphQL* FGraphQL;
  IClock& FClock;
  TRefusedRecordHandler FOnRefused;
  bool FHoldFailed = false;  // a refused record of this flush could not be held
  std::function<bool()> FStop;
  int64_t FRetryWaitMs = RetryWaitMs;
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
