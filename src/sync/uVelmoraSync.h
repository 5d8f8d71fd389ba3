#pragma once
// One sync cycle: six resource passes, each reading the rows modified after its watermark, mapping
// them into Velmora records and flushing them batch by batch to the API or to dry-run files. The
// passes move the watermarks only in memory (the Velmora settings); the caller saves the keys the
// summary lists. A watermark moves to a date only once every row dated then or earlier has been
// delivered, so a stop, a lost batch or the row cap never makes a later cycle skip a row.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/DateTime.h"

class IClock;
class IVelmoraBatchSink;
class IVelmoraClient;
class TVelmoraBatchAccumulator;
class TVelmoraDeadLetterStore;
class EFieldValueError;
struct TDeadLetter;
struct TSbsDefaults;
struct TRefusedRecord;
class TVelmoraConnection;
class TVelmoraDataset;
class TVelmoraGraphQL;
class TVelmoraWatermarkTracker;

// The caller's stop question; may be empty.
using TVelmoraSyncCancelQuery = std::function<bool()>;

enum class TSyncPassOutcome {
  NotRun,     // not reached: the cycle aborted, was stopped before it, or an error ended it earlier
  Skipped,    // its switch is off
  Complete,   // every batch delivered
  Failed,     // at least one batch could not be delivered
  Cancelled,  // a stop request ended it
  Error       // a database error ended it and the cycle
};
std::string SyncPassOutcomeText(TSyncPassOutcome AValue);

struct TSyncPassSummary {
  std::string Name;          // "locations", "users", "customers", "catalogue", "orders", "refunds"
  std::string WatermarkKey;  // its configuration key, e.g. "velmora_last_sync_customers"
  TSyncPassOutcome Outcome = TSyncPassOutcome::NotRun;
  int64_t RowsRead = 0;      // rows of its driving queries (receipts, not lines, for orders)
  int BatchesDelivered = 0;  // flushes that arrived, every kind of list counted
  int BatchesFailed = 0;
  int64_t RowsRejected = 0;  // rows and records put into the dead-letter store
  int64_t RowsExpected = -1; // a live first full load: the rows its driving queries hold; -1 unknown
  TDateTime WatermarkBefore = 0, WatermarkAfter = 0;
  int64_t ElapsedMs = 0;
  std::string Error;  // the message of the error that ended it
  bool WatermarkMoved() const { return WatermarkAfter != WatermarkBefore; }
};

struct TSyncCycleSummary {
  bool Aborted = false;  // no API client and dry-run off: no pass ran
  bool DryRun = false;
  std::vector<TSyncPassSummary> Passes;  // always the six, in cycle order
  // The configuration keys of the watermarks this cycle moved, in cycle order.
  std::vector<std::string> MovedWatermarkKeys() const;
  // True when the cycle ran and every pass completed or was switched off.
  bool Succeeded() const;
};

// What a replay of the dead-letter store did for one resource.
struct TReplayResult {
  std::string Resource;
  int Held = 0;       // rows held when it began
  int Sent = 0;       // rows delivered (in dry-run mode: written to files)
  int StillHeld = 0;  // rows held when it ended, each with its newest reason
};

// Optional seams; the defaults are what the service uses.
struct TVelmoraSyncDeps {
  std::shared_ptr<IClock> Clock;            // null: DefaultClock(); serves the retry wait, file names, timings
  std::shared_ptr<IVelmoraClient> Client;   // null: a TVelmoraClient when key and endpoint are set
  std::shared_ptr<IVelmoraBatchSink> Sink;  // null: the live sink, or the dry-run file sink in dry-run mode
  std::shared_ptr<TVelmoraDeadLetterStore> DeadLetters = nullptr;  // null: the store in the base folder
};

// Writes the in-memory value of one watermark key to the configuration file (a checkpoint).
using TVelmoraWatermarkSaver = std::function<void(const std::string& AKey)>;

// How often a pass saves a watermark that moved: 30 s, or the milliseconds of the environment
// variable VELMORA_CHECKPOINT_MS (for tests).
int64_t CheckpointIntervalMs();

class TVelmoraSyncCoordinator {
 public:
  // ASession is the caller's and must outlive the coordinator. Every query is limited to ASbsNo
  // when it is above 0; AStoreNos only appears in the log.
  TVelmoraSyncCoordinator(TVelmoraConnection* ASession, int ASbsNo, std::string AStoreNos,
                          TVelmoraSyncCancelQuery ACancel, TVelmoraSyncDeps ADeps = {});
  ~TVelmoraSyncCoordinator();
  TVelmoraSyncCoordinator(const TVelmoraSyncCoordinator&) = delete;
  TVelmoraSyncCoordinator& operator=(const TVelmoraSyncCoordinator&) = delete;

  // Runs the six passes in order and returns what happened. A database error ends the cycle and
  // is raised again after the summary lines are logged; Summary() then still tells which
  // watermarks moved before it.
  TSyncCycleSummary RunCycle();
  // Checkpoints: with a saver, each pass saves its watermark whenever it moved and the checkpoint
  // interval passed since the last save, and at its end. Without one (the default) the passes
  // save nothing and the caller saves after the cycle.
  void SetWatermarkSaver(TVelmoraWatermarkSaver ASaver) { FSaveWatermark = std::move(ASaver); }
  const TSyncCycleSummary& Summary() const { return FSummary; }
  // The pass running now (its figures grow as it goes), or null between passes.
  const TSyncPassSummary* CurrentPass() const {
    return FCurrentPass >= 0 && FCurrentPass < static_cast<int>(FSummary.Passes.size()) ? &FSummary.Passes[FCurrentPass]
                                                                                       : nullptr;
  }

  // Reads the rows the dead-letter store holds for AResource (every resource when empty) again by
  // id from the database through the extraction statements and the pass's mappers, and sends
  // them as the passes do. A row is marked delivered only after its batch arrived, and the file is
  // compacted at the end, so a stop or a kill leaves every row not yet delivered held; a row that
  // still fails stays held with its new reason. A dry run writes the files and keeps every row
  // held. Raises EVelmoraError when there is no API client and dry-run is off.
  std::vector<TReplayResult> ReplayDeadLetters(const std::string& AResource = "");

  // The passes; RunCycle calls them, tests may call one alone.
  void SyncLocations();
  void SyncUsers();
  void SyncCustomers();
  void SyncStylesAndVariants();
  void SyncOrdersAndItems();
  void SyncRefunds();

 private:
  struct TPassRun;
  struct TSimplePass;
  struct TQueryRun;
  struct TPassStart;
  enum class TPassDefaults { None, Catalogue, Currency };
  // Return receipt id to its created and modified dates.
  using TReturnDates = std::unordered_map<std::string, std::pair<TDateTime, TDateTime>>;

  // Asks the caller's stop question on the coordinator's own thread; on the threads of flushes
  // in flight it gives the answer last seen there, since the question may run the caller's hooks.
  bool CancelRequested() const;
  // Counts a settled flush in the running pass.
  void CountFlush(bool ADelivered);
  bool FlushBatch(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource);
  IVelmoraBatchSink& Sink();
  TSyncPassSummary& PassSummary(int AIndex);

  // Logs the skipped line and returns false when the pass is off; otherwise fills AStart and logs
  // the begin line (with the subsidiary defaults AWhich asks for).
  bool BeginPass(TPassRun& ARun, bool AEnabled, const std::string& AName, const std::string& ASkipped,
                 TPassDefaults AWhich, TPassStart& AStart);
  void RunSimplePass(const TSimplePass& APass);
  // The row loop shared by the passes: stops at the end of the data, on a stop request, or at the
  // row cap between two seconds; AOnRow handles the current row. True when it ended on a stop.
  // A row whose values cannot be read or mapped is rejected alone and the loop goes on.
  bool ReadRows(TVelmoraDataset& AData, TQueryRun& ARun, const std::function<void()>& AOnRow);
  // Logs the row and puts it into the dead-letter store; false when it could not be stored (the
  // caller must then hold its watermark before the row).
  bool RejectRow(const std::string& AResource, const std::string& ARowId, const std::string& AModified,
                 const EFieldValueError& AFault, const nlohmann::ordered_json& ARecord);
  // One group of held ids of AResource; ABatchNo counts the flushes.
  void ReplayChunk(const std::string& AResource, const std::vector<std::string>& AIds, const TSbsDefaults& ADefaults,
                   int& ABatchNo, TReplayResult& AResult);
  void ReplayRefunds(const std::vector<std::string>& AIds, const TSbsDefaults& ADefaults, int& ABatchNo,
                     TReplayResult& AResult);
  // Reads ARows to their end: each row's record joins the batch through AAdd and its id goes to
  // ASent; a row that still cannot be mapped is held again with its new reason.
  void ReplayRows(const std::string& AResource, TVelmoraDataset& ARows,
                  const std::function<std::string(TVelmoraDataset&)>& AIdOf,
                  const std::function<void(TVelmoraDataset&)>& AAdd, std::vector<std::string>& ASent);
  // After a flush: the ids of ASent that arrived (all but those the API refused) are no longer held.
  void SettleReplayed(const std::string& AResource, const std::vector<std::string>& ASent, bool ADelivered,
                      TReplayResult& AResult);
  // The same for a record the API refused for good.
  bool HoldRefused(const TRefusedRecord& ARecord);
  // Puts AEntry into the store and logs ADescription with where it went; false when it could not.
  bool Hold(TDeadLetter AEntry, const std::string& ADescription);
  // On a live first full load (no watermark yet) counts the rows of the pass's driving statements,
  // so progress can say how much is left; a count that fails leaves it unknown.
  void EstimateFullLoad(TPassRun& ARun, const std::vector<std::string>& AStatements);
  // Sets the pass's watermark (never in dry-run mode) and saves it when the checkpoint interval
  // has passed since the last save.
  void MoveWatermark(TPassRun& ARun, TDateTime AValue);
  // Saves the pass's watermark if it moved since its last save: at once when AEndOfPass, else only
  // once the checkpoint interval has passed. A failed save is logged; the pass goes on.
  void Checkpoint(TPassRun& ARun, bool AEndOfPass);
  // Reads one query batch by batch under AResource; AAfterFlush, when given, runs after every flush.
  void RunBatchedQuery(TVelmoraDataset& AData, TQueryRun& ARun, const std::string& AResource, int ABatchSize,
                       TVelmoraBatchAccumulator& ABatch, const std::function<void()>& AAddRow,
                       const std::function<void()>& AAfterFlush);
  // The items of one batch of receipts; ADelivered turns false when a flush fails, ACut true when
  // a stop request left lines unsent.
  void SendOrderItems(const std::string& AIds, TVelmoraBatchAccumulator& ABatch, int ABatchSize, bool& ADelivered,
                      bool& ACut);
  // The refunds of one group of return receipts; ABatches counts as the batch numbers go.
  void SendReturnRefunds(const std::string& AIds, const TReturnDates& ADates, TVelmoraBatchAccumulator& ABatch,
                         int ABatchSize, int& ABatches, bool& ADelivered, bool& ACut);

  TVelmoraConnection* FSession;
  std::thread::id FOwnThread;  // the thread that asks the stop question
  mutable std::atomic<bool> FStopSeen{false};
  // Flushes in flight hold refused records from their own threads: guards the dead-letter store,
  // FRefusedIds and the rejected counts.
  std::mutex FHoldLock;
  std::shared_ptr<IVelmoraClient> FClient;
  std::unique_ptr<TVelmoraGraphQL> FGraphQL;
  TVelmoraSyncCancelQuery FCancel;
  int FSbsNo;
  std::string FStoreNos;
  std::shared_ptr<IClock> FClockHolder;
  IClock* FClock;
  std::shared_ptr<IVelmoraBatchSink> FInjectedSink;
  std::shared_ptr<TVelmoraDeadLetterStore> FDeadLetters;
  std::unique_ptr<IVelmoraBatchSink> FOwnSink;  // made for the cycle by the dry-run setting
  bool FOwnSinkDryRun = false;
  TSyncCycleSummary FSummary;
  int FCurrentPass = -1;
  TVelmoraWatermarkSaver FSaveWatermark;
  int64_t FCheckpointMs;
  int64_t FLastSaveMs = 0;  // monotonic time of the last checkpoint, or of the cycle's start
  TDateTime FCeiling = 0;   // the latest date a watermark may take in the running pass
  std::string FOrderCurrency;  // the subsidiary's currency, for the sales passes
  std::set<std::string> FRefusedIds;  // "<resource>/<id>" the API refused since a replay's flush began
  std::unordered_map<std::string, std::string> FReplayHeldAt;  // row id -> time of the entry being replayed
};
