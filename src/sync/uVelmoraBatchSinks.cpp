/*
 * Delivers a filled batch accumulator either through the Velmora GraphQL bulk upserts or as
 * dry-run JSON files, and lets several live flushes run at once. ForEachList walks the eight lists
 * in one fixed order for both sinks. The live sink sends every non-empty list and retries the
 * whole batch once after a wait. When the service refuses a list's input and a refusal handler is
 * set, SendInHalves bisects the list so only the refused records reach the handler. The pipeline
 * moves each batch into a TFlight run by a worker thread and settles the flights oldest first on
 * the caller's thread, with FLock and FChanged carrying the Started and Done flags between the
 * threads.
 */
#include "sync/uVelmoraBatchSinks.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "api/Velmora.Client.h"
#include "api/Velmora.GraphQL.h"
#include "api/Velmora.Json.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "sync/uVelmoraBatchAccumulator.h"

namespace {

using TJson = nlohmann::ordered_json;

// The eight lists in delivery order with what each flush needs of them; the one place that
// knows this order.
template <class F>
void ForEachList(TVelmoraBatchAccumulator& B, F&& f) {
  // Each call passes the list, the client's upsert member, the operation name for logs, the suffix
  // naming the list and an encoder from record to input object. The suffix without its underscore
  // is the refused-record resource, and the suffix is also part of the dry-run file name.
  f(B.FCustomers, &TVelmoraGraphQL::UpsertCustomers, "UpsertCustomers", "_customers",
    [](const TVelmoraCustomer& r) { return CustomerToInput(r); });
  f(B.FProducts, &TVelmoraGraphQL::UpsertProducts, "UpsertProducts", "_products",
    [](const TVelmoraProduct& r) { return ProductToInput(r); });
  f(B.FVariants, &TVelmoraGraphQL::UpsertVariants, "UpsertVariants", "_variants",
    [](const TVelmoraVariant& r) { return VariantToInput(r); });
  f(B.FLocations, &TVelmoraGraphQL::UpsertLocations, "UpsertLocations", "_locations",
    [](const TVelmoraLocation& r) { return LocationToInput(r); });
  f(B.FUsers, &TVelmoraGraphQL::UpsertUsers, "UpsertUsers", "_users",
    [](const TVelmoraStaff& r) { return UserToInput(r); });
  f(B.FPurchases, &TVelmoraGraphQL::UpsertOrders, "UpsertOrders", "_orders",
    [](const TVelmoraPurchase& r) { return OrderToInput(r); });
  f(B.FOrderItems, &TVelmoraGraphQL::UpsertOrderItems, "UpsertOrderItems", "_orderitems",
    [](const TVelmoraLineItem& r) { return OrderItemToInput(r, ""); });
  f(B.FRefunds, &TVelmoraGraphQL::UpsertRefunds, "UpsertRefunds", "_refunds",
    [](const TVelmoraRefund& r) { return RefundToInput(r); });
}

// Used in log lines, so the exception's class shows beside its message.
std::string Describe(const std::exception& E) { return ExceptionClassName(E) + ": " + E.what(); }

template <class TRecord>
std::string ModifiedOf(const TRecord& ARecord) {
  // Only record types with an UpdatedAt member give a date; for other types, and for an UpdatedAt
  // of 0, the result is empty, as TRefusedRecord expects.
  if constexpr (requires { ARecord.UpdatedAt; })
    return ARecord.UpdatedAt != 0 ? FormatDateTime("yyyy-mm-dd hh:nn:ss", ARecord.UpdatedAt) : "";
  return "";
}

// Sends AList again in halves after the service refused its input: a half that arrives is done, a
// refused half is split again, and a single refused record goes to AOnRefused. Any other failure
// ends the search and passes on, so the batch keeps today's retry rule.
template <class TRecord, class TUpsert, class TEncode>
void SendInHalves(TVelmoraGraphQL& AGraphQL, TUpsert AUpsert, TEncode AEncode, const std::vector<TRecord>& AList,
                  const std::string& AReason, const std::function<void(const TRecord&, const std::string&)>& AOnRefused) {
  // A single record is not split further. Its reason is the refusal of the send that held only it,
  // or of the whole list when the list had just one record.
  if (AList.size() == 1) return AOnRefused(AList.front(), AReason);
  // The first half takes the extra record of an odd count, so 5 records split 3 and 2. Lists
  // reaching this line hold at least two records, so both halves are non-empty. Trace with the
  // record at index 3 refused: [0..2] arrives, [3,4] is refused and split, [3] goes to AOnRefused
  // and [4] arrives.
  const auto middle = AList.begin() + static_cast<std::ptrdiff_t>((AList.size() + 1) / 2);
  for (const std::vector<TRecord>& half : {std::vector<TRecord>(AList.begin(), middle), std::vector<TRecord>(middle, AList.end())}) {
    try {
      (AGraphQL.*AUpsert)(half);
    } catch (const EVelmoraInputError& E) {
      // Only input refusals recurse. Any other exception leaves the loop and the function, so the
      // later halves are not sent and Flush's retry of the whole batch takes over.
      SendInHalves(AGraphQL, AUpsert, AEncode, half, E.what(), AOnRefused);
    }
  }
}

}  // namespace

std::string DryRunBatchText(int ABatchNo) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4d", ABatchNo);
  return buf;
}

TVelmoraLiveSink::TVelmoraLiveSink(TVelmoraGraphQL* AGraphQL, IClock& AClock, TRefusedRecordHandler AOnRefused,
                                   std::function<bool()> AStop)
    : FGraphQL(AGraphQL), FClock(AClock), FOnRefused(std::move(AOnRefused)), FStop(std::move(AStop)) {
  int64_t ms = 0;
  // A missing, unparsable or negative value keeps the RetryWaitMs default.
  if (const char* env = std::getenv(RetryWaitEnv); env && TryStrToInt64(env, ms) && ms >= 0) FRetryWaitMs = ms;
}

void TVelmoraLiveSink::SendAll(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource,
                               bool ALogStatus, bool& AHoldFailed) {
  ForEachList(ABatch, [&](auto& list, auto upsert, const char* op, const char* suffix, auto encode) {
    // Empty lists send nothing, so a batch holding only customers makes one request.
    if (list.empty()) return;
    using TRecord = typename std::decay_t<decltype(list)>::value_type;
    std::string status;
    try {
      status = (FGraphQL->*upsert)(list);
    } catch (const EVelmoraInputError& E) {
      // Without a handler there is nowhere to put refused records, so the refusal takes the same
      // path as any failure: Flush's single retry.
      if (!FOnRefused) throw;
      Log(0,
          AResource + " batch " + std::to_string(ABatchNo) + ": " + op + " refused its input (" + E.what() +
              ") -- sending it in halves to find the records at fault.",
          ltWarning, "VelmoraSync.FlushBatchLive");
      // Drops the leading underscore, so "_orderitems" gives "orderitems".
      const std::string kind = suffix + 1;
      SendInHalves<TRecord>(*FGraphQL, upsert, encode, list, E.what(), [&](const TRecord& r, const std::string& why) {
        // A handler answer of false does not stop the search. It only raises the flag, which Flush
        // then uses to count the batch as lost.
        if (!FOnRefused({kind, r.Id, ModifiedOf(r), why, encode(r)})) AHoldFailed = true;
      });
      // The status line then shows "split" in place of the service's answer for this list.
      status = "split";
    }
    if (ALogStatus)
      Log(5,
          AResource + " batch " + std::to_string(ABatchNo) + ": " + op + " status=[ " + status +
              " ] count=" + std::to_string(list.size()),
          ltInfo, "VelmoraSync.FlushBatchLive");
  });
}

bool TVelmoraLiveSink::Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) {
  const std::string area = "VelmoraSync.FlushBatchLive";
  const std::string batch = AResource + " batch " + std::to_string(ABatchNo);
  if (!FGraphQL) {
    Log(0, AResource + ": cannot flush batch " + std::to_string(ABatchNo) + " -- GraphQL client is not initialised.",
        ltError, area);
    return false;
  }
  bool delivered = true;
  bool holdFailed = false;
  try {
    // Status lines are logged on the first attempt only. The retry sends every list again,
    // including the ones that already arrived.
    SendAll(ABatch, ABatchNo, AResource, true, holdFailed);
  } catch (const std::exception& E) {
    Log(0, batch + " first attempt failed: " + Describe(E) + " -- retrying after 5s.", ltWarning, area);
    // A stop during the wait drops the batch without its retry. The batch is still emptied, unlike
    // the missing-client case above, which keeps it.
    if (!SleepUnlessStopped(FClock, FRetryWaitMs, FStop)) {
      Log(0, batch + " not retried: a stop request came during the wait.", ltError, area);
      ABatch.Reset();
      return false;
    }
    try {
      SendAll(ABatch, ABatchNo, AResource, false, holdFailed);
      Log(5, batch + " retry succeeded.", ltInfo, area);
    } catch (const std::exception& E2) {
      Log(0, batch + " retry failed: " + Describe(E2), ltError, area);
      delivered = false;
    }
  }
  // A batch whose lists all arrived still fails when a refused record was neither delivered nor
  // held, so the caller does not move past it.
  if (delivered && holdFailed) {
    Log(0, batch + ": a refused record could not be held in the dead-letter store; the batch counts as lost.", ltError,
        area);
    delivered = false;
  }
  // The batch is emptied whether it was delivered or not; only the missing-client return keeps the
  // records.
  ABatch.Reset();
  return delivered;
}

// One open flush. It owns its batch, so the caller's accumulator is free for the next rows.
struct TVelmoraFlushPipeline::TFlight {
  TVelmoraBatchAccumulator Batch;
  TSettle Settle;
  std::thread Worker;
  bool Started = false;  // its first request went out (or it ended); guarded by FLock
  bool Done = false;     // guarded by FLock
  // Written by the worker without the lock and read only after join, which orders the write before
  // the read.
  bool Delivered = false;
};

// A sink that cannot flush concurrently, or a limit below 2, gives FMax 1, and Submit then flushes
// on the caller's thread. A limit of 0 therefore still flushes one batch at a time.
TVelmoraFlushPipeline::TVelmoraFlushPipeline(IVelmoraBatchSink& ASink, int AMaxInFlight, std::function<bool()> AStop)
    : FSink(ASink), FMax(ASink.ConcurrentFlushes() ? std::max(1, AMaxInFlight) : 1), FStop(std::move(AStop)) {}

TVelmoraFlushPipeline::~TVelmoraFlushPipeline() {
  try {
    // Drain throws only when a settle throws; by then the flight being settled is already out of
    // the deque.
    Drain();
  } catch (...) {
    // Also reached while an error unwinds the pass: the flushes are waited for, nothing escapes.
    while (!FFlights.empty()) {
      if (FFlights.front()->Worker.joinable()) FFlights.front()->Worker.join();
      FFlights.pop_front();
    }
  }
}

void TVelmoraFlushPipeline::WaitFor(std::unique_lock<std::mutex>& ALock, const std::function<bool()>& APredicate) {
  while (!APredicate()) {
    // wait_for with a predicate returns true as soon as the predicate holds, and false after
    // PollMs without it; only in the second case is the stop question asked.
    if (FChanged.wait_for(ALock, std::chrono::milliseconds(PollMs), APredicate)) return;
    if (FStop) {
      // The stop question may run the caller's own hooks: never under the lock.
      ALock.unlock();
      // Called for its effect: its answer does not end this wait, which lasts until APredicate
      // holds.
      FStop();
      ALock.lock();
    }
  }
}

void TVelmoraFlushPipeline::SettleOldest() {
  // Needs a non-empty FFlights; every caller checks that first.
  TFlight* oldest = FFlights.front().get();
  {
    std::unique_lock<std::mutex> lock(FLock);
    WaitFor(lock, [oldest] { return oldest->Done; });
  }
  // The worker may still be between setting Done and returning; the join waits for that before the
  // flight is destroyed.
  oldest->Worker.join();
  std::unique_ptr<TFlight> flight = std::move(FFlights.front());
  // Popped before Settle runs, so a settle that throws leaves only open flights in the deque.
  FFlights.pop_front();
  if (flight->Settle) flight->Settle(flight->Delivered);
}

void TVelmoraFlushPipeline::Submit(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource,
                                   TSettle ASettle) {
  // Synchronous path: no thread is started, and the settle runs before Submit returns.
  if (FMax <= 1) {
    const bool delivered = FSink.Flush(ABatch, ABatchNo, AResource);
    if (ASettle) ASettle(delivered);
    return;
  }
  WaitForRoom();
  auto flight = std::make_unique<TFlight>();
  // The swap hands the records to the flight and leaves ABatch with the flight's empty
  // accumulator, so no record is copied.
  std::swap(flight->Batch, ABatch);
  flight->Settle = std::move(ASettle);
  TFlight* f = flight.get();
  FFlights.push_back(std::move(flight));
  try {
    // ABatchNo and AResource are captured by value, so the thread does not depend on the caller's
    // string.
    f->Worker = std::thread([this, f, ABatchNo, AResource] {
      bool delivered = false;
      {
        // The watch's callback marks the flight as started so Submit can return; the watch is
        // scoped to end before Done is set.
        TVelmoraRequestStartWatch watch([this, f] {
          {
            std::lock_guard<std::mutex> g(FLock);
            f->Started = true;
          }
          FChanged.notify_all();
        });
        try {
          delivered = FSink.Flush(f->Batch, ABatchNo, AResource);
        } catch (const std::exception& E) {
          Log(0, AResource + " batch " + std::to_string(ABatchNo) + " failed: " + Describe(E), ltError,
              "VelmoraSync.FlushBatchLive");
        } catch (...) {
        }
      }
      f->Delivered = delivered;
      {
        std::lock_guard<std::mutex> g(FLock);
        // Started is set here too, for a flush that ended before any request went out, so the wait
        // in Submit always ends.
        f->Started = f->Done = true;
      }
      FChanged.notify_all();
    });
  } catch (...) {
    // If the thread could not be started, the flight just pushed is dropped, so SettleOldest never
    // meets a worker that was never started.
    FFlights.pop_back();
    throw;
  }
  // The next batch may begin only once this one's first request went out.
  std::unique_lock<std::mutex> lock(FLock);
  WaitFor(lock, [f] { return f->Started; });
}

bool TVelmoraFlushPipeline::WaitForRoom() {
  bool waited = false;
  // Example with FMax 3 and three open flights: the oldest is settled, two stay open, and the loop
  // ends with waited true.
  for (; static_cast<int>(FFlights.size()) >= FMax && !FFlights.empty(); waited = true) SettleOldest();
  // Without a wait the stop question is not asked, and the result is true.
  return !(waited && FStop && FStop());
}

void TVelmoraFlushPipeline::Drain() {
  while (!FFlights.empty()) SettleOldest();
}

bool TVelmoraDryRunSink::Flush(TVelmoraBatchAccumulator& ABatch, int ABatchNo, const std::string& AResource) {
  bool written = true;
  try {
    ForEachList(ABatch, [&](auto& list, auto, const char*, const char* suffix, auto) {
      if (list.empty()) return;
      // Written as text straight from the records: the same bytes as the encoders' objects.
      FText.clear();
      FText += '[';
      for (size_t i = 0; i < list.size(); ++i) {
        // Commas go between records only, giving [a,b,c].
        if (i > 0) FText += ',';
        AppendInputText(FText, list[i]);
      }
      FText += ']';
      // The name part is the resource followed by the list suffix, for example
      // "<resource>_customers".
      WriteTextToFile(AResource + suffix, ABatchNo, FText, list.size());
    });
  } catch (const std::exception& E) {
    // A failed write skips the remaining lists of this batch; the batch is still emptied and
    // counts as not written.
    Log(0, AResource + " batch " + std::to_string(ABatchNo) + " dry-run write failed: " + Describe(E), ltError,
        "VelmoraSync.FlushBatchToFiles");
    written = false;
  }
  ABatch.Reset();
  return written;
}

std::string TVelmoraDryRunSink::WriteJsonToFile(const std::string& AName, int ABatchNo, const TJson& AArray) {
  // An empty array gives a count of 0, so no file is made and the result is "".
  return WriteTextToFile(AName, ABatchNo, AArray.empty() ? std::string() : VelmoraJsonText(AArray), AArray.size());
}

std::string TVelmoraDryRunSink::WriteTextToFile(const std::string& AName, int ABatchNo, const std::string& AText,
                                                size_t ACount) {
  const std::string area = "VelmoraSync.WriteJsonToFile";
  const std::string batch = AName + " batch " + std::to_string(ABatchNo);
  if (ACount == 0) {
    Log(9, batch + ": nothing to write.", ltInfo, area);
    return "";
  }
  const std::string& text = AText;
  // Batch 7 of "x_customers" gives a name ending in "_x_customers_b0007.json".
  const std::string tail = "_" + AName + "_b" + DryRunBatchText(ABatchNo) + ".json";

  // Exclusive creation: a name taken by an earlier file of the cycle is never replaced; the next
  // millisecond gives a free name of the same form.
  constexpr int MaxTries = 10000;
  std::string path;
  TFileHandle file;
  // The loop sleeps 1 ms for a new timestamp only when the name is taken. Any other failure, or
  // the 10000th try, throws at once.
  for (int attempt = 0;; ++attempt) {
    path = FFolder + FormatDateTime("yyyymmdd_hhnnss_zzz", FClock.Now()) + tail;
    const TFileHandle::TOpenResult opened = file.CreateNew(path, 0600);  // customer data
    if (opened == TFileHandle::TOpenResult::Ok) break;
    if (opened != TFileHandle::TOpenResult::Exists || attempt + 1 >= MaxTries)
      throw EFileError("Cannot create dry-run file " + path + ": " + file.LastError());
    FClock.SleepMs(1);
  }
  size_t written = 0;
  // A failed Close counts as a failed write, the same as a short Write.
  if (!file.Write(text, written) || !file.Close()) {
    // The error is read before the second Close, which may change it, and the partial file is
    // deleted so no truncated array is left.
    const std::string err = file.LastError();
    file.Close();
    DeleteFile(path);
    throw EFileError("Cannot write dry-run file " + path + ": " + err);
  }
  Log(5, batch + ": wrote " + std::to_string(ACount) + " record(s) to [ " + path + " ]", ltInfo, area);
  return path;
}
