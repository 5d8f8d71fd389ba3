/*
 * Tests the two batch sinks against fake clients and a manual clock. The live sink sends each list
 * that holds rows as its own bulk upsert. When a request fails it resends the whole batch once
 * after a wait. When the service refuses a record as bad input it splits the request in halves to
 * isolate that record and passes it to an optional handler. It gives up early on a stop request or
 * a missing client. The dry-run sink writes each list as a compact JSON array to a file named from
 * the clock time, resource, list and batch number. The manual clock moves only when a sink waits.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>

#include "SyncTestSupport.h"
#include "api/Velmora.Client.h"
#include "api/Velmora.GraphQL.h"
#include "platform/Clock.h"

namespace {

using TJson = nlohmann::ordered_json;

// A client that answers every bulk upsert with status OK and fails the calls FailCalls names
// (counted from 1).
class TFakeClient : public IVelmoraClient {
 public:
  // Call numbers that should throw a transport error, counted by how many documents have been
  // recorded.
  std::set<int> FailCalls;
  std::vector<std::string> Documents;

  TJson Execute(const std::string& AQuery, const TJson* AVariables) override {
    Documents.push_back(AQuery);
    // The document is recorded before the check, so Documents.size() is this call's number from 1
    // and Sent() also lists calls that failed.
    if (FailCalls.count(static_cast<int>(Documents.size()))) throw EVelmoraTransportError("HTTP 503 from endpoint");
    TJson data = TJson::object();
    // All three mutation fields get an OK status whichever mutation was sent, so one canned answer
    // serves customers, products and locations alike.
    for (const char* f : {"bulkUpsertExternalCustomers", "bulkUpsertExternalProducts", "bulkUpsertExternalLocations"})
      data[f] = {{"status", "OK"}};
    return {{"data", data}};
  }
  std::string CurrentIntegrationId() override { return ""; }
  std::string GetApiKey() const override { return "k"; }
  void SetApiKey(const std::string&) override {}
  std::string GetEndpoint() const override { return ""; }
  void SetEndpoint(const std::string&) override {}
  std::shared_ptr<IVelmoraLog> GetLog() const override { return nullptr; }
  void SetLog(std::shared_ptr<IVelmoraLog>) override {}

  // Which mutation each call sent, by its first list's name.
  std::vector<std::string> Sent() const {
    // A document containing "Customers" is classed as customers before products is even checked;
    // anything with neither name is reported as "other".
    std::vector<std::string> out;
    for (const auto& d : Documents)
      out.push_back(d.find("Customers") != std::string::npos  ? "customers"
                    : d.find("Products") != std::string::npos ? "products"
                                                              : "other");
    return out;
  }
};

// Two lists with one row each, so a clean flush makes exactly two requests, customers first and
// then products.
TVelmoraBatchAccumulator TwoListBatch() {
  TVelmoraBatchAccumulator b;
  TVelmoraCustomer c;
  c.Id = "c1";
  b.AddCustomer(c);
  TVelmoraProduct p;
  p.Id = "p1";
  p.Title = "Shirt";
  b.AddProduct(p);
  return b;
}

// Refuses every upsert holding one of the Refused ids as bad input, as the service does, and
// fails the calls TransientCalls names (from 1) as a transport failure.
class TRefusingClient : public TFakeClient {
 public:
  // Ids whose presence anywhere in a request makes the whole request fail as refused input.
  std::set<std::string> Refused;
  std::set<int> TransientCalls;
  std::set<std::string> Accepted;
  // Counts every call, including those that throw; the base class's Documents records only calls
  // that get past both checks here.
  int Calls = 0;

  TJson Execute(const std::string& AQuery, const TJson* AVariables) override {
    ++Calls;
    if (TransientCalls.count(Calls)) throw EVelmoraTransportError("HTTP 503 from endpoint");
    std::vector<std::string> ids;
    // Collects the id of every record in every list of the request's variables, so this client
    // needs requests that carry variables.
    for (const auto& [name, list] : AVariables->items())
      for (const auto& r : list) ids.push_back(r["id"].get<std::string>());
    // One refused id fails the whole request before anything is accepted, so the sink must narrow
    // the request down to find the record at fault.
    for (const auto& id : ids)
      if (Refused.count(id)) throw EVelmoraInputError("Velmora GraphQL input refused: " + id);
    // Accepted is a set, so a record that is accepted again in a later, smaller request is still
    // counted once.
    Accepted.insert(ids.begin(), ids.end());
    return TFakeClient::Execute(AQuery, AVariables);
  }
};

// Builds customers c1 to cACount, all in the same minute, with the second set to i % 60 so it
// stays in range.
TVelmoraBatchAccumulator Customers(int ACount) {
  TVelmoraBatchAccumulator b;
  for (int i = 1; i <= ACount; ++i) {
    TVelmoraCustomer c;
    c.Id = "c" + std::to_string(i);
    c.UpdatedAt = EncodeDateTime(2024, 3, 1, 10, 0, i % 60, 0);
    b.AddCustomer(c);
  }
  return b;
}

// Member order matters: the sink is built from the GraphQL wrapper and clock declared above it,
// and the wrapper from the client.
class LiveSink : public TSyncTest {
 protected:
  std::shared_ptr<TFakeClient> Client = std::make_shared<TFakeClient>();
  TVelmoraGraphQL GraphQL{Client};
  TManualClock Clock;
  TVelmoraLiveSink Sink{&GraphQL, Clock};
};

TEST_F(LiveSink, SendsEveryListWithItsStatus) {
  auto batch = TwoListBatch();
  EXPECT_TRUE(Sink.Flush(batch, 3, "styles"));
  EXPECT_EQ(Client->Sent(), (std::vector<std::string>{"customers", "products"}));
  EXPECT_EQ(batch.CustomerCount() + batch.ProductCount(), 0);
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(log.Has("INFO|VelmoraSync.FlushBatchLive|styles batch 3: UpsertCustomers status=[ OK ] count=1"));
  EXPECT_TRUE(log.Has("styles batch 3: UpsertProducts status=[ OK ] count=1"));
  // The clock stays at zero because a clean flush never waits.
  EXPECT_EQ(Clock.MonotonicMs(), 0);
}

// Call 2 fails, so the retry sends both lists again as calls 3 and 4, after one wait of 5000 ms;
// customers that call 1 already delivered are sent a second time.
TEST_F(LiveSink, AFailureSendsEveryListAgainOnceAfterFiveSeconds) {
  Client->FailCalls = {2};  // the products list of the first attempt
  auto batch = TwoListBatch();
  EXPECT_TRUE(Sink.Flush(batch, 1, "styles"));
  EXPECT_EQ(Client->Sent(), (std::vector<std::string>{"customers", "products", "customers", "products"}));
  EXPECT_EQ(Clock.MonotonicMs(), 5000);
  auto& log = TLogCapture::Instance();
  EXPECT_TRUE(
      log.Has("WARNING|VelmoraSync.FlushBatchLive|styles batch 1 first attempt failed: "
              "EVelmoraTransportError: HTTP 503 from endpoint -- retrying after 5s."));
  EXPECT_TRUE(log.Has("INFO|VelmoraSync.FlushBatchLive|styles batch 1 retry succeeded."));
}

TEST_F(LiveSink, ASecondFailureLosesTheBatch) {
  Client->FailCalls = {1, 3};
  auto batch = TwoListBatch();
  // Call 1 fails, the retry succeeds with customers on call 2 and fails on products at call 3;
  // there is no third attempt, and the batch is still emptied, so its rows are gone.
  EXPECT_FALSE(Sink.Flush(batch, 2, "styles"));
  // The retry starts again from the first list and stops at its failure.
  EXPECT_EQ(Client->Sent(), (std::vector<std::string>{"customers", "customers", "products"}));
  EXPECT_EQ(batch.CustomerCount() + batch.ProductCount(), 0);
  EXPECT_TRUE(TLogCapture::Instance().Has(
      "ERROR|VelmoraSync.FlushBatchLive|styles batch 2 retry failed: EVelmoraTransportError: HTTP 503 from endpoint"));
}

TEST_F(LiveSink, ARefusedRecordIsFoundByHalvingAndHeldWhileTheOthersArrive) {
  struct TCase {
    const char* Name;
    std::set<std::string> Refused;
    int MaxCalls;  // the first request and at most 2*log2(n)+1 more
  };
  // For 50 records, 2*log2(50)+1 is about 12.3, hence 12 extra calls for one refused record and 24
  // for two; "all refused" only checks that the search ends.
  const TCase cases[] = {
      {"one of fifty", {"c17"}, 1 + 12},
      {"the first", {"c1"}, 1 + 12},
      {"the last", {"c50"}, 1 + 12},
      {"two apart", {"c3", "c40"}, 1 + 24},
      {"all refused", {}, 99},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = std::make_shared<TRefusingClient>();
    client->Refused = c.Refused;
    // An empty Refused set in the table stands for all fifty ids.
    if (c.Refused.empty())
      for (int i = 1; i <= 50; ++i) client->Refused.insert("c" + std::to_string(i));
    TVelmoraGraphQL graphql(client);
    std::vector<TRefusedRecord> held;
    // The handler returns true to say the refused record has been held, which lets the flush count
    // the batch as settled.
    TVelmoraLiveSink sink(&graphql, Clock, [&](const TRefusedRecord& r) {
      held.push_back(r);
      return true;
    });
    TVelmoraBatchAccumulator batch = Customers(50);
    EXPECT_TRUE(sink.Flush(batch, 1, "customers"));
    std::set<std::string> heldIds;
    for (const auto& r : held) heldIds.insert(r.RowId);
    EXPECT_EQ(heldIds, client->Refused);
    // Each record ends up either accepted or held, never both and never neither.
    EXPECT_EQ(client->Accepted.size() + heldIds.size(), 50u);
    for (const auto& id : heldIds) EXPECT_EQ(client->Accepted.count(id), 0u) << id;
    EXPECT_LE(client->Calls, c.MaxCalls);
    // The refusal search sends its smaller requests at once, unlike the retry after a transport
    // failure.
    EXPECT_EQ(Clock.MonotonicMs(), 0) << "a refusal is not waited for";
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].Resource, "customers");
    // The held record keeps the JSON as it was sent, with its id, its modification time and the
    // service's refusal text.
    EXPECT_EQ(held[0].Record["id"], held[0].RowId) << "the record as it was sent";
    EXPECT_EQ(held[0].ModifiedDate.substr(0, 16), "2024-03-01 10:00");
    EXPECT_NE(held[0].Reason.find("input refused"), std::string::npos) << held[0].Reason;
  }
}

// Ten customers, c5 refused, and call 3 fails in transport while the request is being halved.
TEST_F(LiveSink, ATransientFailureWhileHalvingKeepsTheRetryRuleAndAHoldFailureLosesTheBatch) {
  auto client = std::make_shared<TRefusingClient>();
  client->Refused = {"c5"};
  client->TransientCalls = {3};
  TVelmoraGraphQL graphql(client);
  int held = 0;
  // The comma operator counts the held record and then returns true.
  TVelmoraLiveSink sink(&graphql, Clock, [&](const TRefusedRecord&) { return ++held, true; });
  TVelmoraBatchAccumulator batch = Customers(10);
  EXPECT_TRUE(sink.Flush(batch, 1, "customers"));
  // The transient failure costs exactly one retry wait, and the search still delivers the nine
  // good customers.
  EXPECT_EQ(Clock.MonotonicMs(), TVelmoraLiveSink::RetryWaitMs);
  EXPECT_EQ(client->Accepted.size(), 9u);
  EXPECT_GE(held, 1);

  // A handler that returns false leaves the refused record unsettled, so the flush reports
  // failure.
  TVelmoraLiveSink failing(&graphql, Clock, [](const TRefusedRecord&) { return false; });
  batch = Customers(10);
  EXPECT_FALSE(failing.Flush(batch, 2, "customers")) << "a refused record that is not held is not settled";

  // Without a handler, a refusal is treated like any other failure: one send and one retry, with
  // no halving.
  TVelmoraLiveSink withoutHandler(&graphql, Clock);
  batch = Customers(10);
  const int before = client->Calls;
  EXPECT_FALSE(withoutHandler.Flush(batch, 3, "customers"));
  EXPECT_EQ(client->Calls - before, 2) << "without a handler: sent once, retried once";
}

// The stop predicate turns true once the manual clock reaches 600 ms; ending by 1000 ms requires
// the wait to check the predicate while it is waiting, not only when it ends.
TEST_F(LiveSink, AStopDuringTheRetryWaitEndsItWithinASecondAndFailsTheBatch) {
  Client->FailCalls = {1};
  bool stop = false;
  TManualClock clock;
  // The braces pass an empty refusal handler.
  TVelmoraLiveSink sink(&GraphQL, clock, {}, [&] {
    // The stop arrives 600 ms into the wait.
    if (clock.MonotonicMs() >= 600) stop = true;
    return stop;
  });
  auto batch = TwoListBatch();
  EXPECT_FALSE(sink.Flush(batch, 5, "styles"));
  // The first request failed, the stop cut the wait short, and no retry was sent, yet the batch is
  // still emptied.
  EXPECT_LE(clock.MonotonicMs(), 1000);
  EXPECT_EQ(Client->Sent(), std::vector<std::string>{"customers"}) << "no retry after the stop";
  EXPECT_EQ(batch.CustomerCount() + batch.ProductCount(), 0);
  EXPECT_TRUE(TLogCapture::Instance().Has(
      "ERROR|VelmoraSync.FlushBatchLive|styles batch 5 not retried: a stop request came during the wait."));
}

TEST_F(LiveSink, TheRetryWaitCanBeShortenedForTests) {
  EXPECT_EQ(Sink.RetryWait(), 5000);
  // The wait is read from the environment when the sink is built, so unsetting the variable
  // afterwards leaves quick at 20 ms.
  SetEnvVar(TVelmoraLiveSink::RetryWaitEnv, "20");
  TVelmoraLiveSink quick(&GraphQL, Clock);
  UnsetEnvVar(TVelmoraLiveSink::RetryWaitEnv);
  EXPECT_EQ(quick.RetryWait(), 20);
  Client->FailCalls = {1};
  auto batch = TwoListBatch();
  EXPECT_TRUE(quick.Flush(batch, 6, "styles"));
  EXPECT_EQ(Clock.MonotonicMs(), 20);
  // Negative or unparsable values fall back to the default of 5000 ms.
  for (const char* bad : {"-1", "x", ""}) {
    SetEnvVar(TVelmoraLiveSink::RetryWaitEnv, bad);
    EXPECT_EQ(TVelmoraLiveSink(&GraphQL, Clock).RetryWait(), 5000) << bad;
  }
  UnsetEnvVar(TVelmoraLiveSink::RetryWaitEnv);
}

// With no client the sink fails before sending anything.
TEST_F(LiveSink, WithoutAClientTheBatchStays) {
  TVelmoraLiveSink none(nullptr, Clock);
  auto batch = TwoListBatch();
  EXPECT_FALSE(none.Flush(batch, 4, "customers"));
  // Unlike a failed send, this failure leaves the batch's rows in place for a later flush.
  EXPECT_EQ(batch.CustomerCount(), 1);
  EXPECT_TRUE(TLogCapture::Instance().Has(
      "ERROR|VelmoraSync.FlushBatchLive|customers: cannot flush batch 4 -- GraphQL client is not initialised."));
}

// The fixed clock time, down to the millisecond, becomes the prefix of every dry-run file name.
class DryRunSink : public TSyncTest {
 protected:
  void SetUp() override {
    TSyncTest::SetUp();
    Clock.Set(EncodeDateTime(2024, 3, 5, 14, 7, 9, 42));
  }
  TManualClock Clock;
};

// Two customers and one order item give two files; each must be byte-equal to the compact dump of
// the encoders' output.
TEST_F(DryRunSink, WritesOneFilePerListWithTheEncodersJson) {
  const std::string folder = Scratch.Path();
  TVelmoraDryRunSink sink(folder, Clock);
  TVelmoraBatchAccumulator batch;
  TVelmoraCustomer c;
  c.Id = "42";
  c.FirstName = "Zoë";
  c.Emails = {"z@x.test"};
  c.UpdatedAt = EncodeDateTime(2024, 1, 2, 3, 4, 5, 0);
  batch.AddCustomer(c);
  c.Id = "43";
  batch.AddCustomer(c);
  TVelmoraLineItem item;
  item.Id = "9-1";
  item.OrderId = "9";
  item.Quantity = 2;
  item.Price = Currency::FromInt(3);
  batch.AddOrderItem(item);
  ASSERT_TRUE(sink.Flush(batch, 1, "customers"));
  EXPECT_EQ(batch.CustomerCount() + batch.OrderItemCount(), 0);

  // The name is made of the time prefix, the resource, the list name and the batch number padded
  // to four digits.
  const std::string customers = folder + "20240305_140709_042_customers_customers_b0001.json";
  const std::string items = folder + "20240305_140709_042_customers_orderitems_b0001.json";
  TJson expected = TJson::array();
  // c now has id 43, so the expected first record is a copy of it with the id set back to 42.
  TVelmoraCustomer first = c;
  first.Id = "42";
  expected.push_back(CustomerToInput(first));
  expected.push_back(CustomerToInput(c));
  const std::string bytes = ReadFileBytes(customers);
  EXPECT_EQ(bytes, expected.dump());
  // The file must not start with a byte order mark, and non-ASCII text must be written as raw
  // UTF-8 rather than escaped.
  EXPECT_NE(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(bytes.find("Zoë"), std::string::npos);  // UTF-8 as is
  // An order item is encoded with an empty second argument.
  EXPECT_EQ(ReadFileBytes(items), TJson::array({OrderItemToInput(item, "")}).dump());
  EXPECT_TRUE(
      TLogCapture::Instance().Has("INFO|VelmoraSync.WriteJsonToFile|customers_customers batch 1: wrote 2 "
                                  "record(s) to [ " +
                                  customers + " ]"));
}

// Two writes in the same millisecond would share a name, so the sink moves the clock to the next
// millisecond for the second file, 042 becoming 043.
TEST_F(DryRunSink, ANameAlreadyTakenWaitsForTheNextMillisecond) {
  TVelmoraDryRunSink sink(Scratch.Path(), Clock);
  const TJson one = TJson::array({TJson{{"id", "1"}}});
  const TJson two = TJson::array({TJson{{"id", "2"}}});
  const std::string a = sink.WriteJsonToFile("orders_orderitems", 1, one);
  const std::string b = sink.WriteJsonToFile("orders_orderitems", 1, two);
  EXPECT_EQ(ExtractFileName(a), "20240305_140709_042_orders_orderitems_b0001.json");
  EXPECT_EQ(ExtractFileName(b), "20240305_140709_043_orders_orderitems_b0001.json");
  EXPECT_EQ(ReadFileBytes(a), one.dump());
  EXPECT_EQ(ReadFileBytes(b), two.dump());
  // The third name is new, so no bump is needed; it keeps the moved time, and a batch number
  // longer than four digits is written in full.
  EXPECT_EQ(ExtractFileName(sink.WriteJsonToFile("x", 12345, two)), "20240305_140709_043_x_b12345.json");
}

// An empty array returns an empty path and creates no file.
TEST_F(DryRunSink, AnEmptyArrayWritesNothing) {
  TVelmoraDryRunSink sink(Scratch.Path(), Clock);
  EXPECT_EQ(sink.WriteJsonToFile("refunds_p2_refunds", 3, TJson::array()), "");
  EXPECT_TRUE(ListFiles(Scratch.Path(), "*").empty());
  EXPECT_TRUE(TLogCapture::Instance().Has("refunds_p2_refunds batch 3: nothing to write."));
}

// A file stands where a folder is needed, so creating the dry-run folder fails for any user.
TEST_F(DryRunSink, AWriteFailureLosesTheBatchAndSaysWhy) {
  // A folder below a regular file cannot exist, whoever runs the test.
  WriteFileAtomic(Scratch.Path() + "plain", "x");
  const std::string folder = Scratch.Path() + "plain/dry/";
  TVelmoraDryRunSink sink(folder, Clock);
  auto batch = TwoListBatch();
  EXPECT_FALSE(sink.Flush(batch, 7, "styles"));
  // The failed batch is emptied anyway; the log names the first file tried, the customers list.
  EXPECT_EQ(batch.CustomerCount() + batch.ProductCount(), 0);
  EXPECT_TRUE(
      TLogCapture::Instance().Has("ERROR|VelmoraSync.FlushBatchToFiles|styles batch 7 dry-run write failed: "
                                  "EFileError: Cannot create dry-run file " +
                                  folder + "20240305_140709_042_styles_customers_b0007.json"));
}

}  // namespace
