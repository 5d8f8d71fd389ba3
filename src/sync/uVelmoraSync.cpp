#include "sync/uVelmoraSync.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <utility>

#include "api/Velmora.Client.h"
#include "api/Velmora.GraphQL.h"
#include "config/uSecretSources.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/StringList.h"
#include "rpro/uVelmoraDB.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"
#include "sync/uVelmoraBatchAccumulator.h"
#include "sync/uVelmoraBatchSinks.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSyncRows.h"
#include "sync/uVelmoraWatermark.h"

namespace {

enum TPassIndex { piLocations, piUsers, piCustomers, piCatalogue, piOrders, piRefunds, PassCount };

struct TPassInfo {
  const char* Name;
  const char* Key;
  TDateTime* Watermark;
};

const TPassInfo& PassInfo(int AIndex) {
  static const TPassInfo infos[PassCount] = {
      {"locations", "velmora_last_sync_locations", &VelmoraLastSyncLocations},
      {"users", "velmora_last_sync_users", &VelmoraLastSyncUsers},
      {"customers", "velmora_last_sync_customers", &VelmoraLastSyncCustomers},
      {"catalogue", "velmora_last_sync_products", &VelmoraLastSyncProducts},
      {"orders", "velmora_last_sync_orders", &VelmoraLastSyncOrders},
      {"refunds", "velmora_last_sync_refunds", &VelmoraLastSyncRefunds},
  };
  return infos[AIndex];
}

// Dates in log lines: the regional short date and the time.
std::string ShowDate(TDateTime AValue) { return FormatDateTime("mm/dd/yyyy hh:nn:ss", AValue); }
std::string BoolText(bool AValue) { return AValue ? "True" : "False"; }
int BatchSizeSetting() { return VelmoraBatchSize < 1 ? 50 : VelmoraBatchSize; }
int MaxInFlightSetting() { return std::clamp(VelmoraMaxInFlight, 1, VelmoraMaxInFlightLimit); }

// A watermark shared by several queries: a query cut short holds it at the date it completed (the
// earliest of those when several are); when every query reached its end, it moves to the latest
// date any of them delivered. A query that has not run yet holds it at the start.
TDateTime SharedWatermark(TDateTime AStart, std::initializer_list<const TVelmoraWatermarkTracker*> ATrackers) {
  std::optional<TDateTime> held;
  TDateTime reached = AStart;
  for (const TVelmoraWatermarkTracker* t : ATrackers) {
    if (!t) continue;
    const TDateTime w = t->Watermark();
    if (t->ReachedEnd())
      reached = std::max(reached, w);
    else if (!held || w < *held)
      held = w;
  }
  return held ? *held : reached;
}

TSyncCycleSummary FreshSummary() {
  TSyncCycleSummary s;
  s.DryRun = VelmoraDryRun;
  for (int i = 0; i < PassCount; ++i) {
    TSyncPassSummary p;
    p.Name = PassInfo(i).Name;
    p.WatermarkKey = PassInfo(i).Key;
    p.WatermarkBefore = p.WatermarkAfter = *PassInfo(i).Watermark;
    s.Passes.push_back(p);
  }
  return s;
}

}  // namespace

std::string SyncPassOutcomeText(TSyncPassOutcome AValue) {
  switch (AValue) {
    case TSyncPassOutcome::NotRun:
      return "not run";
    case TSyncPassOutcome::Skipped:
      return "skipped";
    case TSyncPassOutcome::Complete:
      return "complete";
    case TSyncPassOutcome::Failed:
      return "failed";
    case TSyncPassOutcome::Cancelled:
      return "cancelled";
    case TSyncPassOutcome::Error:
      return "error";
  }
  return "?";
}

int64_t CheckpointIntervalMs() {
  const char* v = std::getenv("VELMORA_CHECKPOINT_MS");
  int64_t ms = 0;
  if (v && TryStrToInt64(v, ms) && ms >= 0) return ms;
  return 30000;
}

std::vector<std::string> TSyncCycleSummary::MovedWatermarkKeys() const {
  std::vector<std::string> keys;
  for (const auto& p : Passes)
    if (p.WatermarkMoved()) keys.push_back(p.WatermarkKey);
  return keys;
}

bool TSyncCycleSummary::Succeeded() const {
  if (Aborted) return false;
  for (const auto& p : Passes)
    if (p.Outcome != TSyncPassOutcome::Complete && p.Outcome != TSyncPassOutcome::Skipped) return false;
  return true;
}

// ---------------------------------------------------------------- pass bookkeeping

// Times a pass and records its watermark and outcome in the summary, also when an error ends it.
struct TVelmoraSyncCoordinator::TPassRun {
  TVelmoraSyncCoordinator& C;
  TSyncPassSummary& S;
  TDateTime* W;
  TDateTime Saved;  // the value the configuration file holds
  int64_t Start;
  int Exceptions;

  TPassRun(TVelmoraSyncCoordinator& AC, int AIndex)
      : C(AC),
        S(AC.PassSummary(AIndex)),
        W(PassInfo(AIndex).Watermark),
        Saved(*W),
        Start(AC.FClock->MonotonicMs()),
        Exceptions(std::uncaught_exceptions()) {
    S.Outcome = TSyncPassOutcome::NotRun;
    S.RowsRead = 0;
    S.BatchesDelivered = S.BatchesFailed = 0;
    S.RowsRejected = 0;
    S.RowsExpected = -1;
    S.WatermarkBefore = S.WatermarkAfter = *W;
    S.Error.clear();
    C.FCurrentPass = AIndex;
  }
  ~TPassRun() {
    // The rows held in this pass reach the disk before their watermark is saved; if they cannot,
    // the watermark goes back to what the file holds, so the rows are read (and held) again.
    try {
      std::lock_guard<std::mutex> g(C.FHoldLock);
      C.FDeadLetters->Sync();
    } catch (const std::exception& E) {
      Log(0, std::string("Rows held in the dead-letter store could not be flushed to disk (") + E.what() +
                 "); " + S.WatermarkKey + " stays at its saved value.",
          ltError, "VelmoraSync.DeadLetter");
      *W = Saved;
    }
    // Also when an error ends the pass: what was delivered before it stays delivered.
    C.Checkpoint(*this, true);
    S.ElapsedMs = C.FClock->MonotonicMs() - Start;
    S.WatermarkAfter = *W;
    if (std::uncaught_exceptions() > Exceptions) S.Outcome = TSyncPassOutcome::Error;
    C.FCurrentPass = -1;
  }
};

// One query of a pass with the state its watermark depends on.
struct TVelmoraSyncCoordinator::TQueryRun {
  // AResource and AIdColumns (comma-separated; their values joined by "-") name rows in the log.
  TQueryRun(std::string AResource, std::string AIdColumns, TDateTime AStart, TDateTime ACeiling)
      : Resource(std::move(AResource)), IdColumns(std::move(AIdColumns)), Tracker(AStart, ACeiling) {}
  std::string Resource;
  std::string IdColumns;
  int64_t RowsSeen = 0;
  int Batches = 0;
  bool Success = true;
  TVelmoraWatermarkTracker Tracker;
  // A failed batch holds the watermark for the rest of the query; a delivered one may move it,
  // unless a stop cut it short.
  void Settle(bool ADelivered, bool ACut = false) {
    if (!ADelivered) {
      Tracker.BatchFailed();
      Success = false;
    } else if (!ACut) {
      Tracker.BatchDelivered();
    }
  }
  // The open rows were all rejected and held: nothing to send, but they are settled.
  void SettleHeldOnly() {
    if (Tracker.HasOpenRows()) Settle(true);
  }

  // What the reading tells the tracker. While batches are in flight it is put off, and each
  // settled batch lets through what was read up to the next batch's hand-over: the tracker sees
  // the same calls as when every batch is settled before the next row is read, only later.
  void RowRead(TDateTime ADate) { Pass({TTrackerEvent::Row, ADate}); }
  void Exhausted() { Pass({TTrackerEvent::Exhausted, 0}); }
  void SecondClosed() { Pass({TTrackerEvent::SecondClosed, 0}); }
  // A rejected row could not be held: the watermark stays before it.
  void RowLost() {
    Success = false;
    Pass({TTrackerEvent::Failed, 0});
  }
  // The rows read since the last hand-over leave as one batch.
  void HandedOver() {
    if (FInFlight++ > 0) FPutOff.push_back({TTrackerEvent::HandOver, 0});
  }
  // The oldest batch in flight arrived or not.
  void SettleHandedOver(bool ADelivered) {
    Settle(ADelivered);
    --FInFlight;
    while (!FPutOff.empty()) {
      const TTrackerEvent e = FPutOff.front();
      FPutOff.pop_front();
      if (e.Kind == TTrackerEvent::HandOver) break;
      Apply(e);
    }
  }

 private:
  struct TTrackerEvent {
    enum TKind { Row, Exhausted, SecondClosed, Failed, HandOver } Kind;
    TDateTime Date;
  };
  void Pass(const TTrackerEvent& AEvent) {
    if (FInFlight > 0)
      FPutOff.push_back(AEvent);
    else
      Apply(AEvent);
  }
  void Apply(const TTrackerEvent& AEvent) {
    switch (AEvent.Kind) {
      case TTrackerEvent::Row: Tracker.RowRead(AEvent.Date); break;
      case TTrackerEvent::Exhausted: Tracker.Exhausted(); break;
      case TTrackerEvent::SecondClosed: Tracker.SecondClosed(); break;
      case TTrackerEvent::Failed: Settle(false); break;
      case TTrackerEvent::HandOver: break;
    }
  }
  int FInFlight = 0;  // batches handed over and not yet settled
  std::deque<TTrackerEvent> FPutOff;

 public:
  // The resource its rejected rows are held under.
  std::string HeldAs() const {
    if (Resource == "styles") return "products";
    return Resource.rfind("refunds", 0) == 0 ? "refunds" : Resource;
  }
};

// The three passes whose watermark moves after every delivered batch.
struct TVelmoraSyncCoordinator::TSimplePass {
  int Index;
  std::string Name;        // "SyncLocations"
  std::string SwitchName;  // "VelmoraSyncLocations"
  bool Enabled;
  std::string Resource;
  std::string IdColumns;
  std::function<TDatasetPtr(TVelmoraConnection*, int, TDateTime)> Open;
  std::string (*Sql)(int, TDateTime);  // Open's statement, for the estimate of a first full load
  std::function<void(TVelmoraDataset&, TVelmoraBatchAccumulator&)> AddRow;
  std::string FailureTail;  // how the failures line ends
};

// ---------------------------------------------------------------- coordinator

TVelmoraSyncCoordinator::TVelmoraSyncCoordinator(TVelmoraConnection* ASession, int ASbsNo, std::string AStoreNos,
                                                 TVelmoraSyncCancelQuery ACancel, TVelmoraSyncDeps ADeps)
    : FSession(ASession),
      FOwnThread(std::this_thread::get_id()),
      FCancel(std::move(ACancel)),
      FSbsNo(ASbsNo),
      FStoreNos(std::move(AStoreNos)),
      FClockHolder(std::move(ADeps.Clock)),
      FClock(FClockHolder ? FClockHolder.get() : &DefaultClock()),
      FInjectedSink(std::move(ADeps.Sink)),
      FDeadLetters(ADeps.DeadLetters ? std::move(ADeps.DeadLetters)
                                     : std::make_shared<TVelmoraDeadLetterStore>(TVelmoraDeadLetterStore::DefaultFolder())),
      FSummary(FreshSummary()),
      FCheckpointMs(CheckpointIntervalMs()),
      FLastSaveMs(FClock->MonotonicMs()) {
  if (ADeps.Client)
    FClient = std::move(ADeps.Client);
  else if (const std::string key = EffectiveApiKey(); !Trim(key).empty() && !Trim(VelmoraEndpoint).empty()) {
    auto client = std::make_shared<TVelmoraClient>(key, VelmoraEndpoint, FClockHolder);
    client->SetStopQuery([this] { return CancelRequested(); });
    FClient = std::move(client);
  }
  if (FClient)
    FGraphQL = std::make_unique<TVelmoraGraphQL>(FClient);
  else
    Log(0, "Velmora API key or endpoint is not configured; sync calls will no-op.", ltWarning, "VelmoraSync.Create");
}

TVelmoraSyncCoordinator::~TVelmoraSyncCoordinator() = default;

bool TVelmoraSyncCoordinator::CancelRequested() const {
  if (std::this_thread::get_id() != FOwnThread) return FStopSeen;
  const bool stop = FCancel && FCancel();
  FStopSeen = stop;
  return stop;
}

TSyncPassSummary& TVelmoraSyncCoordinator::PassSummary(int AIndex) { return FSummary.Passes.at(AIndex); }

IVelmoraBatchSink& TVelmoraSyncCoordinator::Sink() {
  if (FInjectedSink) return *FInjectedSink;
  if (!FOwnSink || FOwnSinkDryRun != VelmoraDryRun) {
    FOwnSinkDryRun = VelmoraDryRun;
    if (FOwnSinkDryRun)
      FOwnSink = std::make_unique<TVelmoraDryRunSink>(DryRunFolder(), *FClock);
    else
      FOwnSink = std::make_unique<TVelmoraLiveSink>(
          FGraphQL.get(), *FClock, [this](const TRefusedRecord& R) { return HoldRefused(R); },
          [this] { return CancelRequested(); });
  }
  return *FOwnSink;
}

static void NoteDryRunFlush(const std::string& AResource, int ABatchNo) {
  if (VelmoraDryRun)
    Log(5, AResource + " batch " + std::to_string(ABatchNo) + ": dry-run mode -- writing to disk instead of POST.",
        ltInfo, "VelmoraSync.FlushBatch");
}

bool TVelmoraSyncCoordinator::FlushBatch(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) {
  NoteDryRunFlush(AResource, ABatchNo);
  const bool delivered = Sink().Flush(ABatch, ABatchNo, AResource);
  CountFlush(delivered);
  return delivered;
}

void TVelmoraSyncCoordinator::CountFlush(bool ADelivered) {
  if (FCurrentPass >= 0)
    ++(ADelivered ? PassSummary(FCurrentPass).BatchesDelivered : PassSummary(FCurrentPass).BatchesFailed);
}

void TVelmoraSyncCoordinator::MoveWatermark(TPassRun& ARun, TDateTime AValue) {
  *ARun.W = AValue;
  Checkpoint(ARun, false);
}

void TVelmoraSyncCoordinator::Checkpoint(TPassRun& ARun, bool AEndOfPass) {
  if (!FSaveWatermark || *ARun.W == ARun.Saved) return;
  const int64_t now = FClock->MonotonicMs();
  if (!AEndOfPass && now - FLastSaveMs < FCheckpointMs) return;
  FLastSaveMs = now;
  const std::string& key = ARun.S.WatermarkKey;
  try {
    {
      std::lock_guard<std::mutex> g(FHoldLock);
      FDeadLetters->Sync();  // the rows it passes are held on disk first
    }
    FSaveWatermark(key);
    ARun.Saved = *ARun.W;
    Log(5, "Checkpoint: " + key + " saved at [ " + ShowDate(*ARun.W) + " ]", ltInfo, "VelmoraSync.Checkpoint");
  } catch (const std::exception& E) {
    // The cycle's end saves it again; losing a checkpoint only costs records sent twice.
    Log(0, "Checkpoint: saving " + key + " failed: " + E.what(), ltError, "VelmoraSync.Checkpoint");
  } catch (...) {
    // Also called while an error unwinds a pass: nothing may escape.
    Log(0, "Checkpoint: saving " + key + " failed.", ltError, "VelmoraSync.Checkpoint");
  }
}

// The row's id for log lines: the values of the query's id columns joined by "-".
static std::string RowIdText(TVelmoraDataset& AData, const std::string& AIdColumns) {
  std::string id;
  size_t start = 0;
  for (;;) {
    const size_t comma = AIdColumns.find(',', start);
    if (start > 0) id += "-";
    id += FieldText(AData, AIdColumns.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return id;
    start = comma + 1;
  }
}

bool TVelmoraSyncCoordinator::Hold(TDeadLetter AEntry, const std::string& ADescription) {
  const std::string area = "VelmoraSync.DeadLetter";
  AEntry.Time = UtcToIso(LocalToUTC(FClock->Now()));
  const std::string what = "Rejected " + AEntry.Resource + " row " + AEntry.RowId + " (modified " +
                           (AEntry.ModifiedDate.empty() ? "unknown" : AEntry.ModifiedDate) + "), " + ADescription;
  std::unique_lock<std::mutex> lock(FHoldLock);
  try {
    FDeadLetters->Add(AEntry);
  } catch (const std::exception& E) {
    Log(0,
        what + "; it could not be held in the dead-letter store (" + E.what() +
            "), so the watermark stays before it.",
        ltError, area);
    return false;
  }
  if (FCurrentPass >= 0) ++PassSummary(FCurrentPass).RowsRejected;
  const std::string file = FDeadLetters->FileOf(AEntry.Resource);
  lock.unlock();
  Log(0, what + "; held in " + file, ltError, area);
  return true;
}

bool TVelmoraSyncCoordinator::RejectRow(const std::string& AResource, const std::string& ARowId,
                                        const std::string& AModified, const EFieldValueError& AFault,
                                        const nlohmann::ordered_json& ARecord) {
  TDeadLetter entry;
  entry.Resource = AResource;
  entry.RowId = ARowId;
  entry.ModifiedDate = AModified;
  entry.Column = AFault.Field();
  entry.Value = AFault.Value();
  entry.Reason = AFault.Reason();
  entry.Record = ARecord;
  return Hold(std::move(entry),
              "column " + AFault.Field() + " value \"" + AFault.Value() + "\" " + AFault.Reason());
}

bool TVelmoraSyncCoordinator::HoldRefused(const TRefusedRecord& ARecord) {
  TDeadLetter entry;
  entry.Resource = ARecord.Resource;
  entry.RowId = ARecord.RowId;
  entry.ModifiedDate = ARecord.ModifiedDate;
  entry.Reason = "refused by the API: " + ARecord.Reason;
  entry.Record = ARecord.Record;
  {
    std::lock_guard<std::mutex> g(FHoldLock);
    FRefusedIds.insert(ARecord.Resource + "/" + ARecord.RowId);
  }
  const std::string reason = entry.Reason;
  return Hold(std::move(entry), reason);
}

bool TVelmoraSyncCoordinator::ReadRows(TVelmoraDataset& AData, TQueryRun& ARun, const std::function<void()>& AOnRow) {
  int64_t& rowsSeen = ARun.RowsSeen;
  const TVelmoraWatermarkTracker& tracker = ARun.Tracker;
  TDateTime last = 0;
  for (;;) {
    if (AData.Eof()) {
      ARun.Exhausted();
      return false;
    }
    if (CancelRequested()) return true;
    // An unreadable date keeps the row where the query placed it: with the rows read last.
    std::optional<EFieldValueError> fault;
    nlohmann::ordered_json record;
    TDateTime date = last;
    try {
      date = FieldDateTime(AData, "modified_date");
    } catch (const EFieldValueError& E) {
      fault = E;
    }
    // The cap ends the reading only where the second changes: the rows of one second are read
    // together, so the watermark can pass them and a capped pass always moves on.
    const int cap = MaxRowsPerResource();
    if (cap > 0 && rowsSeen >= cap &&
        TVelmoraWatermarkTracker::SecondKey(date) > TVelmoraWatermarkTracker::SecondKey(last)) {
      ARun.SecondClosed();
      return false;
    }
    ++rowsSeen;
    if (FCurrentPass >= 0) ++PassSummary(FCurrentPass).RowsRead;
    if (tracker.BeyondCeiling(date))
      Log(1,
          ARun.Resource + " row " + RowIdText(AData, ARun.IdColumns) + " is dated [ " + ShowDate(date) +
              " ], more than a day ahead of this computer's clock: it is sent in every cycle and does not move "
              "the watermark until that date is reached or corrected.",
          ltWarning, "VelmoraSync.ReadRows");
    else if (date > last)
      last = date;
    ARun.RowRead(date);
    if (!fault) {
      try {
        AOnRow();
      } catch (const ERecordBeyondLimits& E) {
        fault = E;
        record = E.Record;
      } catch (const EFieldValueError& E) {
        fault = E;
      }
    }
    // The row joins the open batch; once it is held, that batch's delivery settles it too.
    if (fault) {
      // A refund is known by its line's id with "-R", as its record is.
      const std::string id = RowIdText(AData, ARun.IdColumns) + (ARun.Resource == "refunds_p1" ? "-R" : "");
      if (!RejectRow(ARun.HeldAs(), id, FieldText(AData, "modified_date"), *fault, record)) ARun.RowLost();
    }
    AData.Next();
  }
}

void TVelmoraSyncCoordinator::RunBatchedQuery(TVelmoraDataset& AData, TQueryRun& ARun, const std::string& AResource,
                                              int ABatchSize, TVelmoraBatchAccumulator& ABatch,
                                              const std::function<void()>& AAddRow,
                                              const std::function<void()>& AAfterFlush) {
  int inBatch = 0;
  // Up to velmora_max_in_flight batches are sent while the next is read; each is settled in turn.
  TVelmoraFlushPipeline pipeline(Sink(), MaxInFlightSetting(), [this] { return CancelRequested(); });
  auto flush = [&] {
    // A stop that came while the batches in flight were awaited leaves this one unsent.
    if (!pipeline.WaitForRoom()) return;
    const int batchNo = ++ARun.Batches;
    NoteDryRunFlush(AResource, batchNo);
    ARun.HandedOver();
    inBatch = 0;
    pipeline.Submit(ABatch, batchNo, AResource, [&](bool ADelivered) {
      CountFlush(ADelivered);
      ARun.SettleHandedOver(ADelivered);
      if (AAfterFlush) AAfterFlush();
    });
  };
  ReadRows(AData, ARun, [&] {
    AAddRow();
    if (++inBatch >= ABatchSize) flush();
  });
  // A stop waits for the batches in flight, and only for them.
  if (CancelRequested()) {
    pipeline.Drain();
    return;
  }
  const bool rowsLeft = inBatch > 0;
  if (rowsLeft) flush();
  pipeline.Drain();
  if (!rowsLeft) ARun.SettleHeldOnly();
}

// What every pass settles before it reads: where its window starts, the batch size, whether it
// writes files, and for the catalogue and sales passes the subsidiary's defaults.
struct TVelmoraSyncCoordinator::TPassStart {
  TDateTime Since = 0;
  int BatchSize = 50;
  bool DryRun = false;
  TSbsDefaults Defaults;
};

bool TVelmoraSyncCoordinator::BeginPass(TPassRun& ARun, bool AEnabled, const std::string& AName,
                                        const std::string& ASkipped, TPassDefaults AWhich, TPassStart& AStart) {
  const std::string area = "VelmoraSync." + AName;
  if (!AEnabled) {
    Log(5, ASkipped, ltInfo, area);
    ARun.S.Outcome = TSyncPassOutcome::Skipped;
    return false;
  }
  AStart.Since = EffectiveSince(*ARun.W);
  FCeiling = FClock->Now() + 1.0;
  AStart.BatchSize = BatchSizeSetting();
  AStart.DryRun = VelmoraDryRun;
  std::string defaults;
  if (AWhich != TPassDefaults::None) {
    GetSubsidiaryDefaults(FSession, FSbsNo, AStart.Defaults);
    FOrderCurrency = AStart.Defaults.CurrencyAbbr;
    if (AWhich == TPassDefaults::Catalogue)
      defaults = " season=" + std::to_string(AStart.Defaults.SeasonId) +
                 " priceLvl=" + std::to_string(AStart.Defaults.PriceLvl);
    defaults += " currency=" + AStart.Defaults.CurrencyAbbr;
  }
  Log(1,
      AName + " begin. since=[ " + ShowDate(AStart.Since) + " ] sbs=" + std::to_string(FSbsNo) + defaults +
          " batchSize=" + std::to_string(AStart.BatchSize) + " dryRun=" + BoolText(AStart.DryRun),
      ltEnter, area);
  return true;
}

void TVelmoraSyncCoordinator::EstimateFullLoad(TPassRun& ARun, const std::vector<std::string>& AStatements) {
  // Counting costs the database about as much as reading: worth it before a live load, which the
  // API's pacing makes long, not before a dry run, where reading is all the work there is.
  if (*ARun.W != 0 || VelmoraDryRun || CancelRequested()) return;
  const int cap = MaxRowsPerResource();
  int64_t total = 0;
  try {
    for (const std::string& sql : AStatements) {
      const int64_t n = CountExtractionRows(FSession, sql);
      total += cap > 0 ? std::min<int64_t>(n, cap) : n;
    }
  } catch (const std::exception& E) {
    Log(2, "Cannot count the rows of the first full load: " + std::string(E.what()), ltWarning,
        "VelmoraSync.EstimateFullLoad");
    return;
  }
  ARun.S.RowsExpected = total;
  Log(1, ARun.S.Name + ": first full load of about " + std::to_string(total) + " rows", ltInfo,
      "VelmoraSync.EstimateFullLoad");
}

void TVelmoraSyncCoordinator::RunSimplePass(const TSimplePass& APass) {
  const std::string area = "VelmoraSync." + APass.Name;
  TPassRun run(*this, APass.Index);
  TPassStart start;
  if (!BeginPass(run, APass.Enabled, APass.Name, APass.Name + " skipped: " + APass.SwitchName + " is FALSE.",
                 TPassDefaults::None, start))
    return;
  TDateTime& watermark = *run.W;
  const TDateTime since = start.Since;
  const int batchSize = start.BatchSize;
  const bool dryRun = start.DryRun;

  EstimateFullLoad(run, {APass.Sql(FSbsNo, since)});
  TDatasetPtr data = APass.Open(FSession, FSbsNo, since);
  TVelmoraBatchAccumulator batch;
  TQueryRun q(APass.Resource, APass.IdColumns, watermark, FCeiling);
  // Every delivered batch may move the watermark, as far as the rows delivered so far allow.
  auto advance = [&] {
    if (!dryRun) MoveWatermark(run, q.Tracker.Watermark());
  };
  RunBatchedQuery(
      *data, q, APass.Resource, batchSize, batch, [&] { APass.AddRow(*data, batch); }, advance);
  // The end of the data completes the last second.
  advance();
  data.reset();

  const std::string counts = "rowsSeen=" + std::to_string(q.RowsSeen) + " batches=" + std::to_string(q.Batches);
  if (CancelRequested()) {
    Log(1, APass.Name + " cancelled mid-cycle. " + counts, ltWarning, area);
    run.S.Outcome = TSyncPassOutcome::Cancelled;
  } else if (q.Success) {
    Log(1, APass.Name + " complete. " + counts + " newBookmark=[ " + ShowDate(watermark) + " ]", ltExit, area);
    run.S.Outcome = TSyncPassOutcome::Complete;
  } else {
    Log(0, APass.Name + " completed with batch failures. " + counts + APass.FailureTail, ltError, area);
    run.S.Outcome = TSyncPassOutcome::Failed;
  }
}

// Maps the current row into one reused record and adds a copy to the batch.
template <class TRecord>
static std::function<void(TVelmoraDataset&, TVelmoraBatchAccumulator&)> AddMapped(
    void (*AMap)(TVelmoraDataset&, TRecord&), void (TVelmoraBatchAccumulator::*AAdd)(const TRecord&)) {
  return [AMap, AAdd, record = TRecord{}](TVelmoraDataset& d, TVelmoraBatchAccumulator& b) mutable {
    AMap(d, record);
    CheckForApi(record);
    (b.*AAdd)(record);
  };
}

void TVelmoraSyncCoordinator::SyncLocations() {
  RunSimplePass({piLocations, "SyncLocations", "VelmoraSyncLocations", VelmoraSyncLocations, "locations",
                 "sbs_no,store_no", OpenQueryOnVelmoraStores, VelmoraStoresSQL,
                 AddMapped(StoreRowToLocation, &TVelmoraBatchAccumulator::AddLocation), "."});
}

void TVelmoraSyncCoordinator::SyncUsers() {
  RunSimplePass({piUsers, "SyncUsers", "VelmoraSyncUsers", VelmoraSyncUsers, "users", "sbs_no,empl_id",
                 OpenQueryOnVelmoraEmployees, VelmoraEmployeesSQL,
                 AddMapped(EmployeeRowToStaff, &TVelmoraBatchAccumulator::AddUser), "."});
}

void TVelmoraSyncCoordinator::SyncCustomers() {
  RunSimplePass({piCustomers, "SyncCustomers", "VelmoraSyncCustomers", VelmoraSyncCustomers, "customers",
                 "cust_sid", OpenQueryOnVelmoraCustomers, VelmoraCustomersSQL,
                 AddMapped(CustomerRowToCustomer, &TVelmoraBatchAccumulator::AddCustomer),
                 " bookmark NOT advanced past failure point."});
}

// The last step of the passes whose watermark follows several queries or whole receipts: the
// watermark takes the last second completely delivered (also after a stop or a failed batch, so
// only what follows is sent again), then the outcome is logged.
static TSyncPassOutcome FinishSharedWatermark(const std::string& APass, const std::string& AArea, bool ACancelled,
                                              bool ASuccess, TDateTime ABefore, TDateTime AWatermark,
                                              const std::string& ACancelTail) {
  if (ACancelled) {
    Log(1, APass + " cancelled mid-cycle." + ACancelTail, ltWarning, AArea);
    return TSyncPassOutcome::Cancelled;
  }
  if (ASuccess) return TSyncPassOutcome::Complete;
  if (AWatermark == ABefore)
    Log(0, APass + " completed with batch failures; bookmark NOT advanced.", ltError, AArea);
  else
    Log(0,
        APass + " completed with batch failures; bookmark advanced only to [ " + ShowDate(AWatermark) +
            " ], the last second delivered before the first failed batch.",
        ltError, AArea);
  return TSyncPassOutcome::Failed;
}

void TVelmoraSyncCoordinator::SyncStylesAndVariants() {
  const std::string area = "VelmoraSync.SyncStylesAndVariants";
  TPassRun run(*this, piCatalogue);
  TPassStart start;
  if (!BeginPass(run, VelmoraSyncProducts || VelmoraSyncVariants, "SyncStylesAndVariants",
                 "SyncStylesAndVariants skipped: both VelmoraSyncProducts and VelmoraSyncVariants are FALSE.",
                 TPassDefaults::Catalogue, start))
    return;
  TDateTime& watermark = *run.W;
  const auto& [since, batchSize, dryRun, defaults] = start;

  TVelmoraBatchAccumulator batch;
  // Both queries exist from the start, so the one not yet run holds the shared watermark.
  std::optional<TQueryRun> styles, variants;
  if (VelmoraSyncProducts) styles.emplace("styles", "style_sid", watermark, FCeiling);
  if (VelmoraSyncVariants) variants.emplace("variants", "item_sid", watermark, FCeiling);
  const TDateTime before = watermark;
  auto shared = [&] {
    return SharedWatermark(before, {styles ? &styles->Tracker : nullptr, variants ? &variants->Tracker : nullptr});
  };
  auto advance = [&] {
    if (!dryRun) MoveWatermark(run, shared());
  };

  std::vector<std::string> statements;
  if (styles) statements.push_back(VelmoraStylesSQL(FSbsNo, since));
  if (variants) statements.push_back(VelmoraItemsSQL(FSbsNo, defaults.SeasonId, defaults.PriceLvl, since));
  EstimateFullLoad(run, statements);

  if (styles && !CancelRequested()) {
    TDatasetPtr data = OpenQueryOnVelmoraStyles(FSession, FSbsNo, since);
    TVelmoraProduct record;
    RunBatchedQuery(*data, *styles, "styles", batchSize, batch,
                    [&] {
                      StyleRowToProduct(*data, record);
                      batch.AddProduct(record);
                    },
                    advance);
    Log(5, "Styles pass: rowsSeen=" + std::to_string(styles->RowsSeen) + " batches=" + std::to_string(styles->Batches),
        ltInfo, area);
  }
  if (variants && !CancelRequested()) {
    TDatasetPtr data = OpenQueryOnVelmoraItems(FSession, FSbsNo, defaults.SeasonId, defaults.PriceLvl, since);
    TVelmoraVariant record;
    RunBatchedQuery(*data, *variants, "variants", batchSize, batch,
                    [&] {
                      ItemRowToVariant(*data, defaults.CurrencyAbbr, record);
                      CheckForApi(record);
                      batch.AddVariant(record);
                    },
                    advance);
    Log(5,
        "Variants pass: rowsSeen=" + std::to_string(variants->RowsSeen) +
            " batches=" + std::to_string(variants->Batches),
        ltInfo, area);
  }

  const bool success = (!styles || styles->Success) && (!variants || variants->Success);
  advance();
  run.S.Outcome =
      FinishSharedWatermark("SyncStylesAndVariants", area, CancelRequested(), success, before, watermark, "");
  if (run.S.Outcome == TSyncPassOutcome::Complete)
    Log(1, "SyncStylesAndVariants complete. newBookmark=[ " + ShowDate(watermark) + " ]", ltExit, area);
}

void TVelmoraSyncCoordinator::SendOrderItems(const std::string& AIds, TVelmoraBatchAccumulator& ABatch, int ABatchSize,
                                             bool& ADelivered, bool& ACut) {
  const std::string& currency = FOrderCurrency;
  TDatasetPtr items = OpenQueryOnVelmoraOrderItems(FSession, AIds);
  TVelmoraLineItem record;
  int itemBatches = 0, inBatch = 0;
  // After the receipts batch went: its item batches may be open at once, up to the setting.
  TVelmoraFlushPipeline pipeline(Sink(), MaxInFlightSetting(), [this] { return CancelRequested(); });
  auto flush = [&] {
    // A stop that came while the batches in flight were awaited leaves these lines unsent.
    if (!pipeline.WaitForRoom()) {
      ACut = true;
      return;
    }
    ++itemBatches;
    NoteDryRunFlush("orderitems", itemBatches);
    inBatch = 0;
    pipeline.Submit(ABatch, itemBatches, "orderitems", [&](bool AArrived) {
      CountFlush(AArrived);
      if (!AArrived) ADelivered = false;
    });
  };
  for (; !items->Eof(); items->Next()) {
    if (CancelRequested()) {
      ACut = true;
      pipeline.Drain();
      return;
    }
    try {
      InvoiceItemRowToLineItem(*items, currency, record);
      CheckForApi(record);
    } catch (const EFieldValueError& E) {
      // The line is held; its receipt and the other lines go on.
      if (!RejectRow("orderitems", LineRowId(*items), "", E, InputOf(record))) ADelivered = false;
      continue;
    }
    ABatch.AddOrderItem(record);
    if (++inBatch >= ABatchSize) flush();
  }
  if (inBatch > 0) {
    if (CancelRequested())
      ACut = true;
    else
      flush();
  }
  // The receipts batch counts as delivered only with all of its items.
  pipeline.Drain();
}

void TVelmoraSyncCoordinator::SyncOrdersAndItems() {
  const std::string area = "VelmoraSync.SyncOrdersAndItems";
  TPassRun run(*this, piOrders);
  TPassStart start;
  if (!BeginPass(run, VelmoraSyncOrders, "SyncOrdersAndItems",
                 "SyncOrdersAndItems skipped: VelmoraSyncOrders is FALSE.", TPassDefaults::Currency, start))
    return;
  TDateTime& watermark = *run.W;
  const auto& [since, batchSize, dryRun, defaults] = start;

  TQueryRun q("orders", "invc_sid", watermark, FCeiling);
  const TDateTime before = watermark;
  auto advance = [&] {
    if (!dryRun) MoveWatermark(run, q.Tracker.Watermark());
  };
  EstimateFullLoad(run, {VelmoraOrdersSQL(FSbsNo, since)});
  TDatasetPtr data = OpenQueryOnVelmoraOrders(FSession, FSbsNo, since);
  TVelmoraBatchAccumulator batch;
  TVelmoraPurchase record;
  std::string ids;
  int inBatch = 0;
  // A batch of receipts counts as delivered only with all of its items.
  auto sendBatch = [&] {
    ++q.Batches;
    bool delivered = FlushBatch(batch, q.Batches, "orders");
    bool cut = false;
    SendOrderItems(ids, batch, batchSize, delivered, cut);
    ids.clear();
    inBatch = 0;
    q.Settle(delivered, cut);
    advance();
  };
  ReadRows(*data, q, [&] {
    InvoiceRowToPurchase(*data, defaults.CurrencyAbbr, record);
    CheckForApi(record);
    batch.AddPurchase(record);
    if (!ids.empty()) ids += ",";
    ids += record.Id;
    if (++inBatch >= batchSize) sendBatch();
  });
  if (inBatch > 0 && !CancelRequested())
    sendBatch();
  else if (!CancelRequested())
    q.SettleHeldOnly();
  data.reset();

  advance();
  run.S.Outcome = FinishSharedWatermark("SyncOrdersAndItems", area, CancelRequested(), q.Success, before, watermark,
                                        " rowsSeen=" + std::to_string(q.RowsSeen));
  if (run.S.Outcome == TSyncPassOutcome::Complete)
    Log(1,
        "SyncOrdersAndItems complete. rowsSeen=" + std::to_string(q.RowsSeen) +
            " batches=" + std::to_string(q.Batches) + " newBookmark=[ " + ShowDate(watermark) + " ]",
        ltExit, area);
}

void TVelmoraSyncCoordinator::SendReturnRefunds(const std::string& AIds, const TReturnDates& ADates,
                                                TVelmoraBatchAccumulator& ABatch, int ABatchSize, int& ABatches,
                                                bool& ADelivered, bool& ACut) {
  ++ABatches;
  TDatasetPtr items = OpenQueryOnVelmoraReturnItems(FSession, AIds);
  TVelmoraRefund record;
  for (; !items->Eof(); items->Next()) {
    if (CancelRequested()) {
      ACut = true;
      break;
    }
    try {
      ReturnItemRowToRefund(*items, FOrderCurrency, record);
      CheckForApi(record);
    } catch (const EFieldValueError& E) {
      auto dates = ADates.find(FieldText(*items, "invc_sid"));
      const std::string modified =
          dates != ADates.end() ? FormatDateTime("yyyy-mm-dd hh:nn:ss", dates->second.second) : "";
      if (!RejectRow("refunds", LineRowId(*items) + "-R", modified, E, nullptr)) ADelivered = false;
      continue;
    }
    // Each refund carries the dates of its own return receipt.
    auto it = ADates.find(FieldText(*items, "invc_sid"));
    if (it != ADates.end()) {
      record.ProcessedAt = record.CreatedAt = it->second.first;
      record.UpdatedAt = it->second.second;
    }
    ABatch.AddRefund(record);
    if (ABatch.RefundCount() >= ABatchSize) {
      if (!FlushBatch(ABatch, ABatches, "refunds_p2")) ADelivered = false;
      ++ABatches;
    }
  }
  // What was collected goes out even after a stop request.
  if (ABatch.RefundCount() > 0 && !FlushBatch(ABatch, ABatches, "refunds_p2")) ADelivered = false;
}

void TVelmoraSyncCoordinator::SyncRefunds() {
  const std::string area = "VelmoraSync.SyncRefunds";
  TPassRun run(*this, piRefunds);
  TPassStart start;
  if (!BeginPass(run, VelmoraSyncRefunds, "SyncRefunds", "SyncRefunds skipped: VelmoraSyncRefunds is FALSE.",
                 TPassDefaults::Currency, start))
    return;
  TDateTime& watermark = *run.W;
  const auto& [since, batchSize, dryRun, defaults] = start;

  TVelmoraBatchAccumulator batch;
  TQueryRun p1("refunds_p1", "invc_sid,item_pos", watermark, FCeiling);
  TQueryRun p2("refunds_p2", "invc_sid", watermark, FCeiling);
  const TDateTime before = watermark;
  auto advance = [&] {
    if (!dryRun) MoveWatermark(run, SharedWatermark(before, {&p1.Tracker, &p2.Tracker}));
  };

  EstimateFullLoad(run, {VelmoraNegativeRefundLinesSQL(FSbsNo, since), VelmoraReturnInvoicesSQL(FSbsNo, since)});
  // Pattern 1: returned lines rung up on a sales receipt.
  {
    TDatasetPtr data = OpenQueryOnVelmoraNegativeRefundLines(FSession, FSbsNo, since);
    TVelmoraRefund record;
    RunBatchedQuery(*data, p1, "refunds_p1", batchSize, batch,
                    [&] {
                      NegativeLineRowToRefund(*data, defaults.CurrencyAbbr, record);
                      CheckForApi(record);
                      batch.AddRefund(record);
                    },
                    advance);
    Log(5,
        "Refund pattern 1 ( negative-line ): rowsSeen=" + std::to_string(p1.RowsSeen) +
            " batches=" + std::to_string(p1.Batches),
        ltInfo, area);
  }

  // Pattern 2: return receipts, in groups of the batch size, with their lines.
  {
    TDatasetPtr data = OpenQueryOnVelmoraReturnInvoices(FSession, FSbsNo, since);
    std::string ids;
    TReturnDates dates;
    int inGroup = 0;
    auto sendGroup = [&] {
      bool delivered = true, cut = false;
      SendReturnRefunds(ids, dates, batch, batchSize, p2.Batches, delivered, cut);
      ids.clear();
      dates.clear();
      inGroup = 0;
      p2.Settle(delivered, cut);
      advance();
    };
    ReadRows(*data, p2, [&] {
      const std::string invc = FieldText(*data, "invc_sid");
      dates[invc] = {FieldDateTime(*data, "created_date"), FieldDateTime(*data, "modified_date")};
      if (!ids.empty()) ids += ",";
      ids += invc;
      if (++inGroup >= batchSize) sendGroup();
    });
    if (!ids.empty() && !CancelRequested())
      sendGroup();
    else if (!CancelRequested())
      p2.SettleHeldOnly();
    Log(5,
        "Refund pattern 2 ( return-invoice ): returnInvoices=" + std::to_string(p2.RowsSeen) +
            " batches=" + std::to_string(p2.Batches),
        ltInfo, area);
  }

  advance();
  run.S.Outcome =
      FinishSharedWatermark("SyncRefunds", area, CancelRequested(), p1.Success && p2.Success, before, watermark, "");
  if (run.S.Outcome == TSyncPassOutcome::Complete)
    Log(1, "SyncRefunds complete. newBookmark=[ " + ShowDate(watermark) + " ]", ltExit, area);
}

// ---------------------------------------------------------------- the cycle

TSyncCycleSummary TVelmoraSyncCoordinator::RunCycle() {
  const std::string area = "VelmoraSync.RunCycle";
  FSummary = FreshSummary();
  FOwnSink.reset();
  FLastSaveMs = FClock->MonotonicMs();
  const bool dryRun = VelmoraDryRun;
  Log(1,
      "Velmora sync cycle starting ( sbs=" + std::to_string(FSbsNo) + ", stores=[ " + FStoreNos +
          " ] dryRun=" + BoolText(dryRun) + " )",
      ltEnter, area);

  auto logSummary = [&] {
    for (const auto& p : FSummary.Passes)
      Log(1,
          "Pass " + p.Name + ": " + SyncPassOutcomeText(p.Outcome) + " rowsRead=" + std::to_string(p.RowsRead) +
              " batchesDelivered=" + std::to_string(p.BatchesDelivered) +
              " batchesFailed=" + std::to_string(p.BatchesFailed) + " rejected=" + std::to_string(p.RowsRejected) +
              " watermark=[ " + ShowDate(p.WatermarkBefore) +
              " ] -> [ " + ShowDate(p.WatermarkAfter) + " ] elapsedMs=" + std::to_string(p.ElapsedMs),
          ltInfo, area);
  };

  if (!FGraphQL && !dryRun && !FInjectedSink) {
    Log(0, "Velmora sync cycle aborted: GraphQL client is not initialised and dry-run is off.", ltError, area);
    FSummary.Aborted = true;
  } else {
    if (dryRun)
      Log(1, "Dry-run mode active -- batches will be written to [ " + DryRunFolder() + " ] instead of being POSTed.",
          ltInfo, area);
    const std::pair<int, void (TVelmoraSyncCoordinator::*)()> passes[] = {
        {piLocations, &TVelmoraSyncCoordinator::SyncLocations},
        {piUsers, &TVelmoraSyncCoordinator::SyncUsers},
        {piCustomers, &TVelmoraSyncCoordinator::SyncCustomers},
        {piCatalogue, &TVelmoraSyncCoordinator::SyncStylesAndVariants},
        {piOrders, &TVelmoraSyncCoordinator::SyncOrdersAndItems},
        {piRefunds, &TVelmoraSyncCoordinator::SyncRefunds},
    };
    for (const auto& [index, pass] : passes) {
      if (index != piLocations && CancelRequested()) break;
      try {
        (this->*pass)();
      } catch (const std::exception& E) {
        PassSummary(index).Error = E.what();
        logSummary();
        throw;
      } catch (...) {
        logSummary();
        throw;
      }
    }
  }
  logSummary();
  Log(1, "Velmora sync cycle complete.", ltExit, area);
  return FSummary;
}
