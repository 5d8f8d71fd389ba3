#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "SyncTestSupport.h"
#include "api/Velmora.Client.h"

namespace {

// A sink that flushes on the pipeline's threads: each flush sends its "request" at once (as a
// client does after the pacing wait) and then waits until the test lets it end. Records the order
// flushes start and end and how many are open at once.
class TGatedSink : public IVelmoraBatchSink {
 public:
  std::function<bool(int ANo)> FailWhen;
  std::function<void(int ANo)> OnStart;  // runs under the sink's lock
  // Flush ANo ends only once this holds (asked under the sink's lock); empty: at once.
  std::function<bool(int ANo)> EndWhen;
  // The same by "resource#no"; both must hold.
  std::function<bool(const std::string& AName)> EndWhenNamed;

  bool ConcurrentFlushes() const override { return true; }
  bool Flush(TVelmoraBatchAccumulator& B, int ABatchNo, const std::string& AResource) override {
    std::unique_lock<std::mutex> g(FLock);
    const std::string name = AResource + "#" + std::to_string(ABatchNo);
    Events.push_back("start " + name);
    if (OnStart) OnStart(ABatchNo);
    TVelmoraRequestStartWatch::NotifyStarted();
    Threads.push_back(std::this_thread::get_id());
    for (const auto& r : B.FCustomers) Ids.insert(r.Id);
    MaxOpen = std::max(MaxOpen, ++Open);
    FChanged.notify_all();
    // The fallback only ends a test that went wrong; a working pipeline never needs it.
    FChanged.wait_for(g, std::chrono::seconds(20), [&] {
      return (!EndWhen || EndWhen(ABatchNo)) && (!EndWhenNamed || EndWhenNamed(name));
    });
    --Open;
    ++Ended;
    Events.push_back("end " + name);
    FChanged.notify_all();
    B.Reset();
    return !(FailWhen && FailWhen(ABatchNo));
  }
  // Waits (bounded) until APredicate holds under the sink's lock.
  bool WaitUntil(const std::function<bool()>& APredicate) {
    std::unique_lock<std::mutex> g(FLock);
    return FChanged.wait_for(g, std::chrono::seconds(20), APredicate);
  }
  void Poke() {
    std::lock_guard<std::mutex> g(FLock);
    FChanged.notify_all();
  }
  std::vector<std::string> Starts() {
    std::lock_guard<std::mutex> g(FLock);
    std::vector<std::string> out;
    for (const auto& e : Events)
      if (e.rfind("start ", 0) == 0) out.push_back(e.substr(6));
    return out;
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> Events;
  std::vector<std::thread::id> Threads;
  std::set<std::string> Ids;
  int Open = 0, MaxOpen = 0, Ended = 0;
};

class InFlight : public TSyncTest {
 protected:
  std::unique_ptr<TVelmoraSyncCoordinator> Make() {
    return std::make_unique<TVelmoraSyncCoordinator>(
        Db.Connection(), 1, "1", [this] { return Stop.load(); }, TVelmoraSyncDeps{Clock, nullptr, Sink});
  }
  // Customers 1..n, customer i modified at second i-1.
  void AddCustomers(int n) {
    std::string sql = "insert into customer (cust_sid, sbs_no, first_name, active, modified_date) values ";
    for (int i = 0; i < n; ++i) sql += (i ? "," : "") + ("(" + std::to_string(i + 1) + ", 1, 'C', 1, '" + Stamp(i) + "')");
    Db.Exec(sql);
  }
  static std::vector<std::string> Names(const std::string& AResource, int AFrom, int ATo) {
    std::vector<std::string> out;
    for (int i = AFrom; i <= ATo; ++i) out.push_back(AResource + "#" + std::to_string(i));
    return out;
  }
  static std::set<std::string> Ids(int AFrom, int ATo) {
    std::set<std::string> ids;
    for (int i = AFrom; i <= ATo; ++i) ids.insert(std::to_string(i));
    return ids;
  }

  TRproFixture Db;
  std::shared_ptr<TGatedSink> Sink = std::make_shared<TGatedSink>();
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  std::atomic<bool> Stop{false};
};

TEST_F(InFlight, UpToTheLimitOfBatchesAreOpenAtOnceAndStartInOrder) {
  AddCustomers(20);
  VelmoraBatchSize = 2;
  for (int limit : {1, 2, 4}) {
    SCOPED_TRACE(limit);
    VelmoraMaxInFlight = limit;
    VelmoraLastSyncCustomers = 0;
    Sink = std::make_shared<TGatedSink>();
    // Flushes end only once the limit was open at one time (or no more can come): open flushes
    // only add up to it when the pass hands over the next batches while the earlier ones are open.
    Sink->EndWhen = [this, limit](int) { return Sink->MaxOpen >= limit || Sink->Open + Sink->Ended >= 10; };
    auto sync = Make();
    sync->SyncCustomers();
    EXPECT_EQ(Sink->MaxOpen, limit);
    EXPECT_EQ(Sink->Starts(), Names("customers", 1, 10));
    EXPECT_EQ(Sink->Ids, Ids(1, 20));
    EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(19));
    EXPECT_EQ(sync->Summary().Passes[2].Outcome, TSyncPassOutcome::Complete);
    EXPECT_EQ(sync->Summary().Passes[2].BatchesDelivered, 10);
    // One at a time is today's way: every flush on the pass's own thread.
    const bool ownThread = std::all_of(Sink->Threads.begin(), Sink->Threads.end(),
                                       [](std::thread::id t) { return t == std::this_thread::get_id(); });
    EXPECT_EQ(ownThread, limit == 1);
  }
}

TEST_F(InFlight, AFailureInFlightStopsTheWatermarkAtTheUnbrokenRunAndTheRestIsSentAgain) {
  AddCustomers(20);
  VelmoraBatchSize = 2;
  VelmoraMaxInFlight = 4;
  // Batch 3 fails, and only after batches 4 to 6 (opened behind it) were delivered.
  Sink->FailWhen = [](int no) { return no == 3; };
  Sink->EndWhen = [this](int no) { return no != 3 || Sink->Ended >= 5; };
  auto sync = Make();
  sync->SyncCustomers();
  const auto& pass = sync->Summary().Passes[2];
  EXPECT_EQ(pass.Outcome, TSyncPassOutcome::Failed);
  EXPECT_EQ(pass.BatchesFailed, 1);
  EXPECT_EQ(pass.BatchesDelivered, 9);
  {
    std::lock_guard<std::mutex> g(Sink->FLock);
    const auto end3 = std::find(Sink->Events.begin(), Sink->Events.end(), "end customers#3");
    const auto end6 = std::find(Sink->Events.begin(), Sink->Events.end(), "end customers#6");
    EXPECT_LT(end6, end3) << "batch 3 failed after later batches were delivered";
  }
  // Rows 1 to 4 (seconds 0 to 3) arrived without a gap; nothing after the failure counts.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(3));

  // The next cycle sends everything from row 5 again and then moves on to the end.
  Sink = std::make_shared<TGatedSink>();
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->Ids, Ids(5, 20));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(19));
}

TEST_F(InFlight, AStopWaitsForTheBatchesInFlightAndSendsNoOther) {
  AddCustomers(20);
  VelmoraBatchSize = 2;
  VelmoraMaxInFlight = 3;
  std::atomic<bool> release{false}, passDone{false};
  // The stop comes as batch 3 goes out; no flush ends before the test lets them.
  Sink->OnStart = [this](int no) { Stop = Stop || no == 3; };
  Sink->EndWhen = [&](int) { return release.load(); };
  std::unique_ptr<TVelmoraSyncCoordinator> sync;
  std::thread pass([&] {
    sync = Make();
    sync->SyncCustomers();
    passDone = true;
  });
  ASSERT_TRUE(Sink->WaitUntil([&] { return Sink->Open == 3; }));
  EXPECT_FALSE(passDone) << "the pass waits for the batches in flight";
  release = true;
  Sink->Poke();
  pass.join();
  EXPECT_EQ(Sink->Starts(), Names("customers", 1, 3));
  EXPECT_EQ(sync->Summary().Passes[2].Outcome, TSyncPassOutcome::Cancelled);
  EXPECT_EQ(sync->Summary().Passes[2].BatchesDelivered, 3);
  // Rows 1 to 6 arrived; the reading stopped before a row of a later second showed that second 5
  // was complete, so the watermark stays before it, as after any stop.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(4));

  Stop = false;
  Sink = std::make_shared<TGatedSink>();
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->Ids, Ids(6, 20));
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(19));
}

TEST_F(InFlight, AStopWhileTheNextBatchWaitsForRoomLeavesItUnsent) {
  AddCustomers(20);
  VelmoraBatchSize = 2;
  VelmoraMaxInFlight = 2;
  std::atomic<bool> release{false};
  std::atomic<int> asks{-1};  // stop questions since batch 2 went out
  Sink->OnStart = [&](int no) {
    if (no == 2) asks = 0;
  };
  Sink->EndWhen = [&](int) { return release.load(); };
  // Rows 5 and 6 are read (one question each) and fill batch 3, which must wait for batch 1: the
  // stop comes while it waits.
  auto stopped = [&] {
    if (asks < 0 || ++asks < 3) return false;
    Sink->Poke();
    return true;
  };
  std::unique_ptr<TVelmoraSyncCoordinator> sync;
  std::thread pass([&] {
    sync = std::make_unique<TVelmoraSyncCoordinator>(Db.Connection(), 1, "1", stopped,
                                                     TVelmoraSyncDeps{Clock, nullptr, Sink});
    sync->SyncCustomers();
  });
  ASSERT_TRUE(Sink->WaitUntil([&] { return asks >= 3; }));
  release = true;
  Sink->Poke();
  pass.join();
  EXPECT_EQ(Sink->Starts(), Names("customers", 1, 2));
  EXPECT_EQ(sync->Summary().Passes[2].Outcome, TSyncPassOutcome::Cancelled);
  EXPECT_EQ(sync->Summary().Passes[2].BatchesDelivered, 2);
  // Rows 5 and 6 were read but not sent: the watermark stays before them.
  EXPECT_EQ(VelmoraLastSyncCustomers, StampValue(3));

  Sink = std::make_shared<TGatedSink>();
  Make()->SyncCustomers();
  EXPECT_EQ(Sink->Ids, Ids(5, 20));
}

TEST_F(InFlight, OrderItemsStartOnlyAfterTheirReceiptsArrivedAndEndBeforeTheNextReceipts) {
  VelmoraMaxInFlight = 4;
  VelmoraBatchSize = 2;
  std::string receipts = "insert into invoice (invc_sid, sbs_no, store_no, invc_no, invc_type, modified_date) values ";
  std::string items = "insert into invc_item (invc_sid, item_pos, qty, price) values ";
  for (int i = 1; i <= 6; ++i) {
    receipts += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 1, 1, " + std::to_string(i) + ", 0, '" + Stamp(i) + "')");
    items += (i > 1 ? "," : "") + ("(" + std::to_string(i) + ", 1, 1, 1),(" + std::to_string(i) + ", 2, 1, 1)");
  }
  Db.Exec(receipts + ";" + items);
  // Each batch of two receipts has two batches of items: they end only once both are open.
  Sink->EndWhenNamed = [this](const std::string& name) { return name.rfind("orders#", 0) == 0 || Sink->MaxOpen >= 2; };
  Make()->SyncOrdersAndItems();
  std::lock_guard<std::mutex> g(Sink->FLock);
  EXPECT_EQ(Sink->MaxOpen, 2);
  const auto& e = Sink->Events;
  for (int batch = 1; batch <= 3; ++batch) {
    SCOPED_TRACE(batch);
    const std::string no = std::to_string(batch);
    const auto receiptsEnd = std::find(e.begin(), e.end(), "end orders#" + no);
    ASSERT_NE(receiptsEnd, e.end());
    // The items of this batch of receipts start only once it ended ...
    EXPECT_EQ(*std::next(receiptsEnd), "start orderitems#1");
    // ... and the next batch of receipts only once they all ended.
    const auto nextReceipts = std::find(e.begin(), e.end(), "start orders#" + std::to_string(batch + 1));
    const auto itemsEnd = std::find(receiptsEnd, e.end(), "end orderitems#2");
    EXPECT_LT(itemsEnd, nextReceipts);
  }
  EXPECT_EQ(VelmoraLastSyncOrders, StampValue(6));
}

}  // namespace
