/*
 * Drives the server over real HTTP on loopback. Each test gets its own store, fault set and log
 * stream, and starts the server on a port the system picks; TearDown stops it. Faults are set
 * through the /_control endpoint before the requests under test. Outcomes are checked through HTTP
 * status, the JSON body, Store.Count on the shared store and, once the server has stopped, the log
 * text.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <sstream>

#include "DevSamples.h"
#include "uDevFaults.h"
#include "uDevServer.h"
#include "uDevStore.h"

namespace {

const char* const Key = "loopback-key";

class DevServerHttpTest : public ::testing::Test {
 protected:
  // The server is given this same object, so the tests can read counts and clear results from it
  // directly.
  TDevStore Store{":memory:"};
  TDevFaults Faults;
  std::ostringstream Log;  // read only after Stop: the server's threads write it
  std::unique_ptr<TDevServer> Server;
  int Port = 0;

  void SetUp() override {
    TDevIdentity identity;
    identity.ApiKey = Key;
    Server = std::make_unique<TDevServer>(Store, identity, Faults, Log);
    // Port 0 lets the system choose a free port. The value Start returns is the port that every
    // client below connects to.
    Port = Server->Start("127.0.0.1", 0);
  }
  void TearDown() override { Server->Stop(); }

  std::unique_ptr<httplib::Client> Client(int AReadTimeoutMs = 5000) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", Port);
    // httplib takes seconds and microseconds separately: 300 ms becomes 0 s and 300000 µs, and
    // 5000 ms becomes 5 s and 0 µs.
    c->set_read_timeout(AReadTimeoutMs / 1000, (AReadTimeoutMs % 1000) * 1000);
    return c;
  }
  httplib::Result PostGraphQL(httplib::Client& AClient, const std::string& ABody, const std::string& AKey = Key) {
    // Every call carries the key header; AKey lets a test send a wrong one.
    return AClient.Post("/graphql", httplib::Headers{{"X-Velmora-Api-Key", AKey}}, ABody, "application/json");
  }
  httplib::Result PostGraphQL(const std::string& ABody, const std::string& AKey = Key) {
    // Uses a fresh client with the default 5 s read timeout.
    return PostGraphQL(*Client(), ABody, AKey);
  }
  // ASSERT_* inside a void helper only returns from the helper. gtest still records the failure,
  // but the calling test goes on running.
  void Control(const std::string& AJson) {
    auto res = Client()->Post("/_control", AJson, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }
  // A one-record customers upsert; each accepted one stores the same record id.
  static std::string CustomersBody() {
    const auto& s = DevSample("customers");
    return DevUpsertBody(s, ojson::array({s.Record}));
  }
  static std::string TestQueryBody() { return ojson{{"query", DevTestQuery}}.dump(); }
};

// A wrong key and a missing key both answer 401. A non-JSON content type answers 415 even with the
// right key, and GET answers 405. Only the well-formed upsert reaches the store.
TEST_F(DevServerHttpTest, ChecksTheKeyAndServesTheRightOne) {
  auto wrong = PostGraphQL(TestQueryBody(), "other-key");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto missing = Client()->Post("/graphql", TestQueryBody(), "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 401);
  auto plain = Client()->Post("/graphql", httplib::Headers{{"X-Velmora-Api-Key", Key}}, TestQueryBody(), "text/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 415);

  auto ok = PostGraphQL(CustomersBody());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ojson::parse(ok->body)["data"]["bulkUpsertExternalCustomers"]["status"], "ACCEPTED");
  EXPECT_EQ(Store.Count("customers"), 1);

  auto get = Client()->Get("/graphql");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);

  // Stop first because the server threads write to Log while running. The key text must appear
  // nowhere in the log.
  Server->Stop();
  EXPECT_NE(Log.str().find("bulkUpsertExternalCustomers  accepted=1  status=200"), std::string::npos) << Log.str();
  EXPECT_NE(Log.str().find("status=401"), std::string::npos);
  EXPECT_EQ(Log.str().find(Key), std::string::npos) << "the key is a secret";
}

TEST_F(DevServerHttpTest, RateLimitAnswers429WithRetryAfter) {
  // Count 2 makes the first two requests answer 429 with the given Retry-After text. The third is
  // served normally and is the only one that stores the record.
  Control(R"({"rate_limit":{"count":2,"retry_after":"2"}})");
  auto client = Client();
  for (int i = 0; i < 2; ++i) {
    auto res = PostGraphQL(*client, CustomersBody());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 429);
    EXPECT_EQ(res->get_header_value("Retry-After"), "2");
  }
  auto res = PostGraphQL(*client, CustomersBody());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Store.Count("customers"), 1);
}

TEST_F(DevServerHttpTest, StatusOnTheNthRequest) {
  // n counts from now: with no requests made yet, n=2 makes only the second request answer 503,
  // because count defaults to one.
  Control(R"({"status_on_request":{"n":2,"status":503}})");
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto res = PostGraphQL(TestQueryBody());
    ASSERT_TRUE(res);
    statuses.push_back(res->status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{200, 503, 200}));
}

TEST_F(DevServerHttpTest, ComplexityErrorStoresNothing) {
  // The complexity error comes back as HTTP 200 with an errors array, and the mutation does not
  // run. The fault is then used up, so the repeat request stores the record.
  Control(R"({"complexity_error":true})");
  auto res = PostGraphQL(CustomersBody());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const ojson body = ojson::parse(res->body);
  ASSERT_TRUE(body["errors"].is_array());
  std::string text = body["errors"].dump();
  // Lowercased so the check does not depend on how the message capitalises the word.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(text.find("complexity"), std::string::npos);
  EXPECT_EQ(Store.Count("customers"), 0);
  EXPECT_EQ(PostGraphQL(CustomersBody())->status, 200);
  EXPECT_EQ(Store.Count("customers"), 1);
}

TEST_F(DevServerHttpTest, DelayHoldsTheAnswer) {
  Control(R"({"delay_ms":150})");
  const auto start = std::chrono::steady_clock::now();
  auto res = PostGraphQL(TestQueryBody());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The elapsed time covers the whole call, including the round trip, so only a lower bound of 150
  // ms is checked.
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
}

TEST_F(DevServerHttpTest, StalledAnswerLeavesTheClientWaiting) {
  // max_ms 30000 makes the server hold the connection far longer than the 300 ms client read
  // timeout, so the client gives up with a read error.
  Control(R"({"stall":{"count":1,"max_ms":30000}})");
  auto stalled = PostGraphQL(*Client(300), CustomersBody());
  EXPECT_FALSE(stalled) << "a stalled answer must not complete";
  if (!stalled) {
    EXPECT_EQ(stalled.error(), httplib::Error::Read);
  }
  // The service ran the mutation before its answer stalled.
  EXPECT_EQ(Store.Count("customers"), 1);
  // The single stall was used up by the first request, so this one is answered normally.
  auto next = PostGraphQL(TestQueryBody());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(DevServerHttpTest, TricklingAnswerArrivesWhole) {
  // trickle_ms 1 sends the rest of the answer one byte per millisecond. The client must still
  // receive a complete body that parses and carries the integration id.
  Control(R"({"stall":{"count":1,"trickle_ms":1}})");
  auto res = PostGraphQL(TestQueryBody());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(ojson::parse(res->body)["data"]["currentIntegration"]["id"], "dev-integration");
}

TEST_F(DevServerHttpTest, DroppedConnectionGetsNoAnswer) {
  // The drop comes before the mutation runs, so nothing is stored. The fault is used up, and the
  // next request is served.
  Control(R"({"drop_connection":true})");
  auto dropped = PostGraphQL(CustomersBody());
  EXPECT_FALSE(dropped) << "status " << (dropped ? dropped->status : 0);
  EXPECT_EQ(Store.Count("customers"), 0);
  auto next = PostGraphQL(CustomersBody());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST_F(DevServerHttpTest, ControlRefusesBadMembersAndResets) {
  // A misspelt member is refused with 400, and the error body names the member.
  auto bad = Client()->Post("/_control", R"({"rate_limt":{"count":1}})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_NE(bad->body.find("rate_limt"), std::string::npos);

  Control(R"({"rate_limit":{"count":3}})");
  auto state = Client()->Get("/_control");
  ASSERT_TRUE(state);
  EXPECT_EQ(ojson::parse(state->body)["rate_limit"]["count"], 3);
  // reset clears the pending rate limit of 3, so the next query answers 200 rather than 429.
  Control(R"({"reset":true})");
  EXPECT_EQ(PostGraphQL(TestQueryBody())->status, 200);
}

TEST_F(DevServerHttpTest, StatsAndOverviewShowWhatIsStored) {
  // The second record's id holds markup, to check that the overview page shows it escaped and
  // never as raw tags.
  const auto& s = DevSample("products");
  ojson tagged = s.Record;
  tagged["id"] = "<b>7</b>";
  ASSERT_EQ(PostGraphQL(DevUpsertBody(s, ojson::array({s.Record, tagged})))->status, 200);

  auto stats = Client()->Get("/_stats");
  ASSERT_TRUE(stats);
  const ojson counts = ojson::parse(stats->body);
  EXPECT_EQ(counts["products"], 2);
  EXPECT_EQ(counts["customers"], 0);
  // requests counts calls to /graphql, while accepted counts records: here one request carried two
  // records.
  EXPECT_EQ(counts["requests"], 1);
  EXPECT_EQ(counts["accepted"], 2);

  auto page = Client()->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("&lt;b&gt;7&lt;/b&gt;, 2001"), std::string::npos) << page->body;
  EXPECT_EQ(page->body.find("<b>7</b>"), std::string::npos);

  // A record sent again counts again; the store still holds it once.
  ASSERT_EQ(PostGraphQL(DevUpsertBody(s, ojson::array({s.Record})))->status, 200);
  const ojson again = ojson::parse(Client()->Get("/_stats")->body);
  EXPECT_EQ(again["accepted"], 3);
  EXPECT_EQ(again["products"], 2);

  // clear_data empties the store through the server; Store.Count sees this because the fixture
  // shares the store.
  Control(R"({"clear_data":true})");
  EXPECT_EQ(Store.Count("products"), 0);
}

}  // namespace
