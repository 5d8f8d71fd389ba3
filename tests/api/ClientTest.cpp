/*
 * Drives the API client against a loopback HTTP server that replays queued replies and records
 * every request it sees. A recording clock logs sleeps instead of sleeping, so back-off and pacing
 * are checked by their planned durations. The fixture shares one server, clock, log and client.
 * Each test queues replies, calls Execute, and compares the requests seen, the exception type and
 * text, the sleeps and the log lines. LockIsFree runs a call on another thread to prove the
 * request lock was released, and THostileServer is a one-connection peer that misbehaves at the
 * socket to exercise the time and size limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <typeinfo>

#include "LoopbackSocket.h"
#include "TestSupport.h"
#include "api/Velmora.Client.h"

using nlohmann::ordered_json;

namespace {

const std::string kKey = "key-7f3a9c";

// A plain-text reply with the given status. A Retry-After header is added only when one is given,
// so the "missing" case sends none.
TReply Status(int status, std::string body = "", std::optional<std::string> retryAfter = std::nullopt) {
  TReply r;
  r.Status = status;
  r.Body = std::move(body);
  r.ContentType = "text/plain";
  if (retryAfter) r.Headers.emplace("Retry-After", *retryAfter);
  return r;
}

// Only the body is set; everything else keeps TReply's defaults.
TReply Json(std::string body) {
  TReply r;
  r.Body = std::move(body);
  return r;
}

class ClientTest : public ::testing::Test {
 protected:
  // The client writes into the shared recording log, so tests can compare its lines.
  void SetUp() override { Client->SetLog(Log); }

  // A further call gets through within seconds only when the request lock was released.
  bool LockIsFree() {
    // A reply is queued so the probe call is answered. The thread is detached and holds shared
    // copies of the client and the promise, so a probe that hangs past the 5 s wait leaves nothing
    // dangling when the test ends.
    Server.Queue(Json("{}"));
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::shared_ptr<TVelmoraClient> client = Client;
    std::thread([client, done] {
      try {
        client->Execute("query { again }", nullptr);
      } catch (...) {
      }
      done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  TLoopbackServer Server;
  std::shared_ptr<TRecordingClock> Clock = std::make_shared<TRecordingClock>();
  std::shared_ptr<TRecordingLog> Log = std::make_shared<TRecordingLog>();
  std::shared_ptr<TVelmoraClient> Client = std::make_shared<TVelmoraClient>(kKey, Server.Url(), Clock);
};

TEST_F(ClientTest, SendsTheHeadersAndTheBodyExactly) {
  // ordered_json keeps insertion order, so "b" before "a" in the sent body shows the variables are
  // serialized as given, not sorted.
  ordered_json vars = ordered_json::object();
  vars["b"] = 1;
  vars["a"] = "x\xC3\xA9";
  Client->Execute("query { x }", &vars);
  // With null variables the body has no variables key at all.
  Client->Execute("query { y }", nullptr);

  const auto seen = Server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  // The UTF-8 bytes of the accented letter go out unescaped.
  EXPECT_EQ(seen[0].Body, "{\"query\":\"query { x }\",\"variables\":{\"b\":1,\"a\":\"x\xC3\xA9\"}}");
  EXPECT_EQ(seen[1].Body, R"({"query":"query { y }"})");
  EXPECT_EQ(vars.dump(), "{\"b\":1,\"a\":\"x\xC3\xA9\"}");  // the caller keeps its object
  const TSeenRequest& r = seen[0];
  EXPECT_EQ(r.Path, "/graphql");
  EXPECT_EQ(r.Header("X-Velmora-Api-Key"), kKey);
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // Exactly one Content-Type header is sent.
  EXPECT_EQ(r.Headers.count("Content-Type"), 1u);
  EXPECT_EQ(r.Header("User-Agent"), TVelmoraClient::UserAgent());
  EXPECT_TRUE(TVelmoraClient::UserAgent() == "Qelt-VelmoraAPI/1.0 (Linux)" ||
              TVelmoraClient::UserAgent() == "Qelt-VelmoraAPI/1.0 (Windows)")
      << TVelmoraClient::UserAgent();
  EXPECT_EQ(r.Header("Accept-Charset"), "utf-8");
  // No Expect header may be sent.
  EXPECT_EQ(r.Header("Expect"), "<missing>");
}

TEST_F(ClientTest, EmptyKeyFailsBeforeAnyRequest) {
  // Both an empty key and one holding CR/LF are refused as auth errors before anything is sent, so
  // no extra header can ride in on the key. The server count stays 0.
  Client->SetApiKey("");
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraAuthError& e) {
    EXPECT_STREQ(e.what(), "Velmora API key not set");
  }
  Client->SetApiKey("a\r\nX-Other: 1");
  EXPECT_THROW(Client->Execute("query { x }", nullptr), EVelmoraAuthError);
  EXPECT_EQ(Server.Count(), 0u);
}

TEST_F(ClientTest, ReturnsTheAnswerOfA200) {
  struct TCase {
    const char* Name;
    std::string Body;
  };
  // A 200 answer is returned as parsed whenever errors is empty or not an array. dump()
  // reproducing the body shows that key order and values are kept.
  const TCase cases[] = {
      {"plain", R"({"data":{"a":1}})"},
      {"empty errors", R"({"data":{"a":1},"errors":[]})"},
      {"errors not an array", R"({"data":{"a":1},"errors":"oops"})"},
  };
  for (const TCase& c : cases) {
    Server.Queue(Json(c.Body));
    const ordered_json answer = Client->Execute("query { a }", nullptr);
    EXPECT_EQ(answer.dump(), c.Body) << c.Name;
  }
}

TEST_F(ClientTest, MapsEveryFailureToItsExceptionAndReleasesTheLock) {
  struct TCase {
    const char* Name;
    TReply Reply;
    const std::type_info* Type;
    std::string Message;
  };
  // The "echoing the key" cases require the API key to be replaced with *** wherever a reply
  // quotes it, in HTTP bodies and GraphQL errors alike. Status 400, 413 and 422, a BAD_USER_INPUT
  // code, and a "Variable" message all map to input errors. Control characters in an HTTP body
  // appear escaped as text, while in GraphQL errors they stay as JSON escapes.
  const TCase cases[] = {
      {"401", Status(401, "bad key"), &typeid(EVelmoraAuthError), "Velmora auth failed (HTTP 401): bad key"},
      {"403", Status(403, "forbidden"), &typeid(EVelmoraAuthError), "Velmora auth failed (HTTP 403): forbidden"},
      {"500", Status(500, "boom"), &typeid(EVelmoraTransportError), "Velmora HTTP 500: boom"},
      {"body echoing the key", Status(404, "no such key " + kKey), &typeid(EVelmoraTransportError),
       "Velmora HTTP 404: no such key ***"},
      {"401 echoing the key", Status(401, "unknown key " + kKey + " for " + kKey), &typeid(EVelmoraAuthError),
       "Velmora auth failed (HTTP 401): unknown key *** for ***"},
      {"403 echoing the key", Status(403, "{\"key\":\"" + kKey + "\"}"), &typeid(EVelmoraAuthError),
       "Velmora auth failed (HTTP 403): {\"key\":\"***\"}"},
      {"array", Json("[1,2]"), &typeid(EVelmoraGraphQLError), "Velmora: response was not a JSON object"},
      {"not JSON", Json("<html>hi</html>"), &typeid(EVelmoraGraphQLError), "Velmora: response was not a JSON object"},
      {"empty body", Json(""), &typeid(EVelmoraGraphQLError), "Velmora: response was not a JSON object"},
      {"complexity", Json(R"({"errors":[{"message":"Query COMPLEXITY 900 > 500"}]})"),
       &typeid(EVelmoraComplexityError), R"(Velmora GraphQL complexity exceeded: [{"message":"Query COMPLEXITY 900 > 500"}])"},
      {"errors with data", Json(R"({"data":{"a":1},"errors":[{"message":"bad field"}]})"),
       &typeid(EVelmoraGraphQLError), R"(Velmora GraphQL error: [{"message":"bad field"}])"},
      {"400", Status(400, "bad"), &typeid(EVelmoraInputError), "Velmora HTTP 400: bad"},
      {"413", Status(413, "too big"), &typeid(EVelmoraInputError), "Velmora HTTP 413: too big"},
      {"422", Status(422, "no"), &typeid(EVelmoraInputError), "Velmora HTTP 422: no"},
      {"coercion code", Json(R"({"errors":[{"message":"x","extensions":{"code":"BAD_USER_INPUT"}}]})"),
       &typeid(EVelmoraInputError),
       R"(Velmora GraphQL input refused: [{"message":"x","extensions":{"code":"BAD_USER_INPUT"}}])"},
      {"variable message", Json(R"({"errors":[{"message":"Variable \"$c\" got invalid value"}]})"),
       &typeid(EVelmoraInputError), R"(Velmora GraphQL input refused: [{"message":"Variable \"$c\" got invalid value"}])"},
      {"GraphQL errors echoing the key", Json(R"({"errors":[{"message":"API key key-7f3a9c is not valid"}]})"),
       &typeid(EVelmoraGraphQLError), R"(Velmora GraphQL error: [{"message":"API key *** is not valid"}])"},
      {"401 echoing the key", Status(401, "key " + kKey + " unknown"), &typeid(EVelmoraAuthError),
       "Velmora auth failed (HTTP 401): key *** unknown"},
      {"control characters forging log lines", Status(500, "boom\r\n2020-01-01 forged\x1b[31m\x7f"),
       &typeid(EVelmoraTransportError), "Velmora HTTP 500: boom\\r\\n2020-01-01 forged\\x1b[31m\\x7f"},
      {"control characters in GraphQL errors", Json("{\"errors\":[{\"message\":\"a\\u001b[2Jb\"}]}"),
       &typeid(EVelmoraGraphQLError), R"(Velmora GraphQL error: [{"message":"a\u001b[2Jb"}])"},
  };
  for (const TCase& c : cases) {
    Server.Queue(c.Reply);
    try {
      Client->Execute("query { x }", nullptr);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EVelmoraError& e) {
      // typeid compares the exact dynamic type, so a subclass cannot pass for its base here;
      // ComplexityIsAlsoAGraphQLError checks the inheritance separately.
      EXPECT_EQ(typeid(e), *c.Type) << c.Name;
      EXPECT_EQ(std::string(e.what()), c.Message) << c.Name;
    }
    // Every failure must leave the request lock released, or the next probe would hang.
    EXPECT_TRUE(LockIsFree()) << c.Name;
  }
  // None of these failures triggers a back-off sleep.
  EXPECT_TRUE(Clock->Sleeps().empty());
}

TEST_F(ClientTest, ComplexityIsAlsoAGraphQLError) {
  Server.Queue(Json(R"({"errors":[{"message":"complexity"}]})"));
  EXPECT_THROW(Client->Execute("query { x }", nullptr), EVelmoraGraphQLError);
}

TEST_F(ClientTest, TransportFailuresAreTransportErrors) {
  TVelmoraClientLimits limits;
  // A one-second low-speed limit makes a stalled server end the call long before its own stall
  // would.
  limits.LowSpeedTimeSec = 1;
  Client->SetLimits(limits);
  Server.SetStalled(true);
  const auto start = std::chrono::steady_clock::now();
  std::string message;
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "a stalled server did not end the call";
  } catch (const EVelmoraTransportError& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("Velmora transport: ", 0), 0u) << message;
  // The server would stall for 30 s; curl needs a second or two beyond the limit to notice.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << message;
  // Release lets the stalled server finish its side before the lock probe sends.
  Server.Release();
  EXPECT_TRUE(LockIsFree());

  // Nothing listens on port 1.
  Client->SetEndpoint("http://127.0.0.1:1/graphql");
  EXPECT_THROW(Client->Execute("query { x }", nullptr), EVelmoraTransportError);
}

TEST_F(ClientTest, RetryAfterDecidesTheBackOff) {
  struct TCase {
    const char* Name;
    std::optional<std::string> RetryAfter;
    int64_t SleepMs;
  };
  // The back-off is the Retry-After seconds converted to milliseconds. A missing or unparsable
  // header, such as an HTTP date, gives 1000 ms, a zero or negative value gives 500 ms, and 120 s
  // is still accepted.
  const TCase cases[] = {
      {"missing", std::nullopt, 1000}, {"zero", "0", 500},    {"negative", "-3", 500},
      {"HTTP date", "Wed, 21 Oct 2015 07:28:00 GMT", 1000}, {"two", "2", 2000}, {"the limit", "120", 120000},
  };
  for (const TCase& c : cases) {
    auto clock = std::make_shared<TRecordingClock>();
    auto log = std::make_shared<TRecordingLog>();
    // A fresh client and clock for each case keep sleeps, log lines and the pacing window from
    // carrying over between cases.
    TVelmoraClient client(kKey, Server.Url(), clock);
    client.SetLog(log);
    Server.Queue(Status(429, "slow down", c.RetryAfter));
    Server.Queue(Json(R"({"data":{}})"));
    EXPECT_NO_THROW(client.Execute("query { x }", nullptr)) << c.Name;
    EXPECT_EQ(clock->Sleeps(), std::vector<int64_t>{c.SleepMs}) << c.Name;
    EXPECT_EQ(log->Lines(), std::vector<std::string>{"429: backing off " + std::to_string(c.SleepMs) +
                                                     " ms (attempt 1)"})
        << c.Name;
  }
}

TEST_F(ClientTest, ThreeRateLimitsAreRetriedAndAFourthEndsTheCall) {
  // Three 429s are retried after 1000 ms each, and the fourth request succeeds, making four
  // requests in all.
  for (int i = 0; i < 3; ++i) Server.Queue(Status(429, "", "1"));
  Server.Queue(Json(R"({"data":{"ok":true}})"));
  EXPECT_EQ(Client->Execute("query { x }", nullptr)["data"]["ok"], true);
  EXPECT_EQ(Clock->Sleeps(), (std::vector<int64_t>{1000, 1000, 1000}));
  EXPECT_EQ(Log->Lines().back(), "429: backing off 1000 ms (attempt 3)");
  EXPECT_EQ(Server.Count(), 4u);

  // A fourth 429 within one call ends it. That adds three sleeps, six in total, and four requests,
  // eight in total.
  for (int i = 0; i < 4; ++i) Server.Queue(Status(429, "", "1"));
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraRateLimitError& e) {
    EXPECT_STREQ(e.what(), "Velmora rate limit (429) exceeded retries");
  }
  EXPECT_EQ(Clock->Sleeps().size(), 6u);
  EXPECT_EQ(Server.Count(), 8u);
  EXPECT_TRUE(LockIsFree());
}

TEST_F(ClientTest, ALongRetryAfterEndsTheCallAtOnce) {
  // The second is too large for 64 bits and still far above the limit, never "missing".
  for (const std::string retryAfter : {"121", "99999999999999999999999999"}) {
    // A Retry-After above 120 s fails the call at once: no sleep, exactly one request, and the
    // message quotes the value as sent.
    const size_t before = Server.Count();
    Server.Queue(Status(429, "", retryAfter));
    try {
      Client->Execute("query { x }", nullptr);
      ADD_FAILURE() << retryAfter << ": no exception";
    } catch (const EVelmoraRateLimitError& e) {
      EXPECT_NE(std::string(e.what()).find(retryAfter + " s is above the limit of 120 s"), std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(Clock->Sleeps().empty()) << retryAfter;
    EXPECT_EQ(Server.Count(), before + 1) << retryAfter;
    EXPECT_TRUE(LockIsFree());
  }
}

TEST_F(ClientTest, PacesToAHundredCallsInTenSeconds) {
  // Each call advances the fake clock by 50 ms, so 100 calls span 0 to 4950 ms, all inside one 10
  // s window.
  for (int i = 0; i < 100; ++i) {
    Client->Execute("query { x }", nullptr);
    Clock->Advance(50);
  }
  EXPECT_TRUE(Clock->Sleeps().empty()) << "calls 1 to 100 never wait";
  // Call 101 at 5 s: the oldest call was at 0, so it waits 5 s. Call 102 follows at once and waits
  // for the second oldest (50 ms) to turn 10 s old.
  Client->Execute("query { x }", nullptr);
  Client->Execute("query { x }", nullptr);
  EXPECT_EQ(Clock->Sleeps(), (std::vector<int64_t>{5000, 50}));
  EXPECT_EQ(Log->Lines(), (std::vector<std::string>{"rate-limit: sleeping 5000 ms", "rate-limit: sleeping 50 ms"}));
  EXPECT_EQ(Server.Count(), 102u);
}

// Waits (in real time, bounded) until APredicate holds; false when it never did.
bool Eventually(const std::function<bool()>& APredicate) {
  // Polls every 10 ms for up to 1000 rounds, about 10 s, then checks once more so a predicate that
  // turned true during the last sleep still counts.
  for (int i = 0; i < 1000 && !APredicate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return APredicate();
}

TEST_F(ClientTest, RequestsOfSeveralThreadsAreOpenAtOnceAndShareThePacingBudget) {
  for (int i = 0; i < 97; ++i) Client->Execute("query { x }", nullptr);
  // Three more fit into the window while they are open; the fourth must wait for the oldest call
  // to turn 10 s old although none of the open ones has ended.
  Server.SetStalled(true);
  Clock->HoldSleeps(true);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([this, &failures] {
      try {
        Client->Execute("query { x }", nullptr);
      } catch (...) {
        ++failures;
      }
    });
  // Waits until three stalled requests have reached the server and one pacing sleep has been
  // recorded. Both hold at once only while the fourth thread is waiting for the window.
  ASSERT_TRUE(Eventually([&] { return Server.Count() == 100 && !Clock->Sleeps().empty(); }));
  // The wait is 10000 ms because the clock never advanced, so the oldest of the 100 calls turns 10
  // s old only after a full window.
  EXPECT_EQ(Clock->Sleeps(), std::vector<int64_t>{10000});
  EXPECT_EQ(Server.Count(), 100u) << "three requests open at once, the fourth held back";
  Server.Release();
  Clock->HoldSleeps(false);
  // Once released, the three stalled requests finish and the fourth goes out, 101 in all, with no
  // thread failing.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Server.Count(), 101u);
}

TEST_F(ClientTest, AStartWatchRunsOnceWhenTheFirstRequestGoesOut) {
  std::vector<std::string> events;
  // The client runs with no log here.
  Client->SetLog(nullptr);
  {
    // Only the innermost live watch fires. The first request triggers the inner one while the
    // server count is still 0; the outer one waits for the first request sent after the inner one
    // is gone, and neither fires twice.
    TVelmoraRequestStartWatch outer([&] { events.push_back("outer"); });
    {
      TVelmoraRequestStartWatch inner([&] { events.push_back("inner at " + std::to_string(Server.Count())); });
      // A 429 and its retry: still one start.
      Server.Queue(Status(429, "", "0"));
      Client->Execute("query { x }", nullptr);
      Client->Execute("query { x }", nullptr);
    }
    // A call that fails before it is sent starts nothing.
    Client->SetApiKey("");
    EXPECT_THROW(Client->Execute("query { x }", nullptr), EVelmoraAuthError);
    Client->SetApiKey(kKey);
    Client->Execute("query { x }", nullptr);
  }
  Client->Execute("query { x }", nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"inner at 0", "outer"}));
  // The five requests are the 429, its retry, the second call, and the two calls after the key is
  // restored.
  EXPECT_EQ(Server.Count(), 5u);
}

TEST_F(ClientTest, FailedAnswersUseThePacingBudgetToo) {
  struct TCase {
    const char* Name;
    std::vector<TReply> Replies;  // the 100th request onwards
    bool Throws;
    std::vector<int64_t> Sleeps;
  };
  // 99 answered calls and then the 100th request answered with a failure, all at the same moment:
  // the next request has to wait for the first one to turn 10 s old.
  const TCase cases[] = {
      {"HTTP 500", {Status(500, "boom"), Json("{}")}, true, {10000}},
      {"HTTP 403", {Status(403, "no"), Json("{}")}, true, {10000}},
      {"HTTP 429", {Status(429, "", "0"), Json("{}")}, false, {500, 9500}},
  };
  // In the 429 case, the 500 ms back-off and then 9500 ms of pacing add up to 10000 ms. The
  // back-off time counts toward the window, and the retry still needs a slot of its own.
  for (const TCase& c : cases) {
    // A fresh client for each case starts the pacing window empty.
    auto clock = std::make_shared<TRecordingClock>();
    TVelmoraClient client(kKey, Server.Url(), clock);
    for (int i = 0; i < 99; ++i) client.Execute("query { x }", nullptr);
    for (const TReply& r : c.Replies) Server.Queue(r);
    if (c.Throws) {
      EXPECT_THROW(client.Execute("query { x }", nullptr), EVelmoraError) << c.Name;
      // After the failed 100th request, this 101st call pays the 10000 ms pacing wait, so a failed
      // answer still took a slot.
      client.Execute("query { x }", nullptr);
    } else {
      EXPECT_NO_THROW(client.Execute("query { x }", nullptr)) << c.Name;
    }
    EXPECT_EQ(clock->Sleeps(), c.Sleeps) << c.Name;
  }
}

TEST_F(ClientTest, OtherCallersWaitBehindABackOff) {
  // With sleeps held, the first caller stays inside its 1 s back-off, and a second caller started
  // during that back-off must not send before the retry.
  Clock->HoldSleeps(true);
  Server.Queue(Status(429, "", "1"));
  auto first = std::async(std::launch::async, [&] { return Client->Execute("query { first }", nullptr); });
  Clock->WaitForSleeps(1);
  auto second = std::async(std::launch::async, [&] { return Client->Execute("query { second }", nullptr); });
  // 200 ms of real time gives the second caller a chance to slip in; only the first request may
  // have been seen.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Server.Count(), 1u);
  Clock->HoldSleeps(false);
  first.get();
  second.get();
  const auto seen = Server.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].Body.find("first"), std::string::npos) << "the retry goes before the waiting caller";
  EXPECT_NE(seen[2].Body.find("second"), std::string::npos);
}

TEST_F(ClientTest, CurrentIntegrationId) {
  Server.Queue(Json(R"({"data":{"currentIntegration":{"id":"int-9"}}})"));
  EXPECT_EQ(Client->CurrentIntegrationId(), "int-9");
  EXPECT_EQ(Server.Seen()[0].Body, R"({"query":"query { currentIntegration { id } }"})");
  // Each missing link along data.currentIntegration.id yields an empty string instead of an
  // exception.
  for (const char* body : {"{}", R"({"data":{}})", R"({"data":{"currentIntegration":null}})",
                           R"({"data":{"currentIntegration":{}}})"}) {
    Server.Queue(Json(body));
    EXPECT_EQ(Client->CurrentIntegrationId(), "") << body;
  }
}

TEST_F(ClientTest, AConnectionTheServerEndedIsNotUsedAgain) {
  struct TCase {
    const char* Name;
    TReply::TAfter After;
  };
  const TCase cases[] = {
      {"closed with Connection: close", TReply::TAfter::Close},
      {"dropped unannounced", TReply::TAfter::Drop},
  };
  for (const TCase& c : cases) {
    // The first reply ends its connection, either with Connection: close or by dropping the
    // socket. The second call must open a new connection rather than write into the dead one,
    // which the rising connection count and the arrival of reply 2 show.
    TReply ending = Json(R"({"data":{"n":1}})");
    ending.After = c.After;
    Server.Queue(ending);
    Server.Queue(Json(R"({"data":{"n":2}})"));
    const size_t before = Server.Connections();
    EXPECT_EQ(Client->Execute("query { x }", nullptr)["data"]["n"], 1) << c.Name;
    // The server's end of the connection has arrived long before the next call, as with an idle
    // connection a server dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Client->Execute("query { x }", nullptr)["data"]["n"], 2) << c.Name;
    EXPECT_GT(Server.Connections(), before) << c.Name;
  }
}

TEST_F(ClientTest, ReadsALatin1Body) {
  TReply reply = Json("{\"name\":\"Caf\xE9\"}");
  reply.ContentType = "application/json; charset=ISO-8859-1";
  Server.Queue(reply);
  // The Latin-1 byte E9 is re-encoded as the UTF-8 pair C3 A9, following the charset in the
  // content type.
  EXPECT_EQ(Client->Execute("query { x }", nullptr)["name"], "Caf\xC3\xA9");
}

TEST_F(ClientTest, PlainHttpOnlyToALoopbackHost) {
  struct TCase {
    const char* Endpoint;
    bool Allowed;
  };
  const TCase cases[] = {
      {"https://api.velmora.example/graphql", true},
      {"HTTPS://api.velmora.example", true},
      {"http://127.0.0.1:8080/graphql", true},
      {"http://127.255.3.4/graphql", true},
      {"http://localhost:9000/graphql", true},
      {"HTTP://LOCALHOST/graphql", true},
      {"http://[::1]:8080/graphql", true},
      {"http://api.velmora.example/graphql", false},
      {"http://10.0.0.5/graphql", false},
      {"http://128.0.0.1/graphql", false},
      {"http://127.0.0.1.evil.example/graphql", false},
      {"http://localhost.evil.example/graphql", false},
      {"http://127.0.0.1@evil.example/graphql", false},
      {"ftp://127.0.0.1/graphql", false},
      {"", false},
      {"http://127.0.0.1:8080/graph\rql", false},
      {"http://127.0.0.1:8080/graphql\x7f", false},
      {"https://api.velmora.example/\tgraphql", false},
  };
  for (const TCase& c : cases) {
    const std::string refusal = EndpointRefusal(c.Endpoint);
    EXPECT_EQ(refusal.empty(), c.Allowed) << c.Endpoint << ": " << refusal;
  }

  // A refused endpoint surfaces at Execute as a transport error that names the endpoint and the
  // loopback rule but never the key.
  Client->SetEndpoint("http://api.velmora.example/graphql");
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraTransportError& e) {
    const std::string msg = e.what();
    EXPECT_NE(msg.find("loopback"), std::string::npos) << msg;
    EXPECT_NE(msg.find("http://api.velmora.example/graphql"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kKey), std::string::npos) << msg;
  }
}

TEST_F(ClientTest, AnEndpointCutByANulByteIsRefused) {
  // Checked as written the host is the loopback after the "@"; the transport would see only
  // "http://evil.invalid".
  const std::string raw = std::string("http://evil.invalid") + '\0' + "@127.0.0.1:" + std::to_string(Server.Port()) +
                          "/graphql";
  EXPECT_FALSE(EndpointRefusal(raw).empty());
  EXPECT_NE(EndpointRefusal(raw).find("control character"), std::string::npos) << EndpointRefusal(raw);
  Client->SetEndpoint(raw);
  EXPECT_THROW(Client->Execute("query { x }", nullptr), EVelmoraTransportError);
  EXPECT_EQ(Server.Count(), 0u);
}

TEST_F(ClientTest, DeeplyNestedAnswersAreRefusedUnread) {
  struct TCase {
    const char* Name;
    std::string Body;
    bool Refused;
  };
  // nest(n, x) wraps x in n brackets, and the enclosing object adds one more level, so nest(63)
  // reaches 64 levels and nest(64) reaches 65.
  auto nest = [](int levels, const std::string& inner) {
    return std::string(static_cast<size_t>(levels), '[') + inner + std::string(static_cast<size_t>(levels), ']');
  };
  const TCase cases[] = {
      {"errors 100,000 deep", R"({"errors":)" + nest(100000, "") + "}", true},
      {"data 100,000 deep", R"({"data":)" + nest(100000, "1") + "}", true},
      {"65 levels", R"({"data":)" + nest(64, "") + "}", true},
      {"64 levels", R"({"data":)" + nest(63, "") + "}", false},
      {"brackets inside strings do not count", R"({"data":")" + std::string(1000, '[') + R"("})", false},
  };
  for (const TCase& c : cases) {
    Server.Queue(Json(c.Body));
    try {
      Client->Execute("query { x }", nullptr);
      EXPECT_FALSE(c.Refused) << c.Name << ": accepted";
    } catch (const EVelmoraTransportError& e) {
      EXPECT_TRUE(c.Refused) << c.Name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("deeper than 64 levels"), std::string::npos) << e.what();
    }
  }
  // A value built by a caller is checked without recursion too.
  ordered_json answer = ordered_json::object();
  ordered_json* inner = &answer["errors"];
  // Builds errors directly as 5000 nested arrays, so CheckGraphQLErrors must refuse a deep value
  // that never went through parsing.
  for (int i = 0; i < 5000; ++i) {
    *inner = ordered_json::array();
    inner->push_back(ordered_json::array());
    inner = &(*inner)[0];
  }
  EXPECT_THROW(CheckGraphQLErrors(answer), EVelmoraTransportError);
}

TEST_F(ClientTest, AnErrorPageIsQuotedAtMostTwoKilobytes) {
  // Large, but under the size limit of an answer.
  Server.Queue(Status(500, std::string(10 * 1024 * 1024, 'x') + kKey));
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraTransportError& e) {
    const std::string msg = e.what();
    // Only the start of the body is quoted, with the remainder counted as "more bytes", so the key
    // at the very end is dropped along with everything after the first two kilobytes.
    EXPECT_LT(msg.size(), 2200u);
    EXPECT_EQ(msg.rfind("Velmora HTTP 500: xxx", 0), 0u) << msg.substr(0, 100);
    EXPECT_NE(msg.find("more bytes)"), std::string::npos) << msg.substr(msg.size() - std::min<size_t>(msg.size(), 100));
  }
}

// A peer that reads a request and then misbehaves at the socket: its answer is written by the
// test's function until the client goes away.
class THostileServer {
 public:
  using TBehaviour = std::function<void(TTestSocket AFd)>;
  // Listens on a loopback port recorded in FPort, which Url reports, and serves a single
  // connection on its own thread.
  explicit THostileServer(TBehaviour ABehaviour) : FBehaviour(std::move(ABehaviour)) {
    FListen = ListenOnLoopback(FPort);
    FThread = std::thread([this] { Serve(); });
  }
  // Closing the listener first releases an accept that is still waiting, so join does not hang
  // when no client ever connected.
  ~THostileServer() {
    ShutAndClose(FListen);
    FThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/graphql"; }

  // Writes everything or tells that the client has gone.
  static bool Send(TTestSocket AFd, const std::string& AText) { return SendAll(AFd, AText); }

 private:
  void Serve() {
    const TTestSocket fd = AcceptConnection(FListen);
    if (fd == kNoSocket) return;
    std::string request;
    char buf[4096];
    // Reads until the end of the request headers, or until the peer closes or fails; the behaviour
    // then runs on the same socket.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const long n = ReceiveSome(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // The behaviour keeps writing until Send fails, which happens once the client has closed its
    // end.
    FBehaviour(fd);
    CloseSocket(fd);
  }

  TBehaviour FBehaviour;
  int FPort = 0;
  TTestSocket FListen = kNoSocket;
  std::thread FThread;
};

TEST_F(ClientTest, EveryAttemptIsBoundedInTimeAndSize) {
  struct TCase {
    const char* Name;
    THostileServer::TBehaviour Behaviour;
    std::string Message;
  };
  // Two bytes every 500 ms never completes the declared 100000 bytes, so the 1500 ms attempt bound
  // must end that case. The endless chunked body and the 30000000-byte Content-Length must both
  // hit the 1 MiB answer limit.
  const TCase cases[] = {
      {"a body trickled at 2 bytes/s",
       [](TTestSocket fd) {
         if (!THostileServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
         for (int i = 0; i < 200 && THostileServer::Send(fd, "{}"); ++i)
           std::this_thread::sleep_for(std::chrono::milliseconds(500));
       },
       "timed out"},
      {"an endless chunked body",
       [](TTestSocket fd) {
         if (!THostileServer::Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
         // The chunk size line is hex, so each chunk carries 16384 bytes.
         const std::string chunk = "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
         while (THostileServer::Send(fd, chunk)) {
         }
       },
       "the answer is larger than 1048576 bytes"},
      {"a declared length above the limit",
       [](TTestSocket fd) { THostileServer::Send(fd, "HTTP/1.1 500 Oops\r\nContent-Length: 30000000\r\n\r\nxx"); },
       "the answer is larger than 1048576 bytes"},
  };
  for (const TCase& c : cases) {
    THostileServer server(c.Behaviour);
    Client->SetEndpoint(server.Url());
    TVelmoraClientLimits limits;
    limits.AttemptTimeoutMs = 1500;
    limits.MaxAnswerBytes = 1024 * 1024;
    Client->SetLimits(limits);
    const auto start = std::chrono::steady_clock::now();
    try {
      Client->Execute("query { x }", nullptr);
      ADD_FAILURE() << c.Name << ": no exception";
    } catch (const EVelmoraTransportError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << c.Name << ": " << e.what();
    }
    // Ten seconds of real time bounds every case, well above the 1500 ms attempt timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.Name;
  }
  // The bounds the service runs with.
  const TVelmoraClientLimits defaults;
  // The defaults are a 120 s attempt bound and a 16 MiB answer limit.
  EXPECT_EQ(defaults.AttemptTimeoutMs, 120000);
  EXPECT_EQ(defaults.MaxAnswerBytes, 16 * 1024 * 1024);
}

TEST_F(ClientTest, AnAnswerSlowerThanTheLowSpeedRateEndsWithinItsTime) {
  // 4 bytes a second against a floor of 1000 bytes a second for 1 s; the attempt's own bound is
  // far away.
  THostileServer server([](TTestSocket fd) {
    if (!THostileServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 200 && THostileServer::Send(fd, "{}"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  Client->SetEndpoint(server.Url());
  TVelmoraClientLimits limits;
  limits.LowSpeedBytesPerSec = 1000;
  limits.LowSpeedTimeSec = 1;
  limits.AttemptTimeoutMs = 60000;
  Client->SetLimits(limits);
  const auto start = std::chrono::steady_clock::now();
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraTransportError& e) {
    // curl: "Operation too slow. ..."; WinHTTP: "the answer arrived slower than ...".
    EXPECT_NE(std::string(e.what()).find("slow"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(ClientTest, AStopEndsTheBackOffAndThePacingWait) {
  // The stop comes while the client sleeps its second quarter second of a 100 s back-off.
  Client->SetStopQuery([this] { return Clock->Sleeps().size() >= 2; });
  Server.Queue(Status(429, "", "100"));
  try {
    Client->Execute("query { x }", nullptr);
    FAIL() << "no exception";
  } catch (const EVelmoraRateLimitError& e) {
    EXPECT_NE(std::string(e.what()).find("stop request"), std::string::npos) << e.what();
  }
  int64_t slept = 0;
  for (int64_t ms : Clock->Sleeps()) slept += ms;
  // At most one second of the 100 s back-off was slept.
  EXPECT_LE(slept, 1000);
  EXPECT_EQ(Server.Count(), 1u);
  EXPECT_TRUE(LockIsFree());

  // A hundred calls fill the pacing window; the next one would wait 10 s.
  auto clock = std::make_shared<TRecordingClock>();
  TVelmoraClient client(kKey, Server.Url(), clock);
  bool stop = false;
  client.SetStopQuery([&] { return stop; });
  for (int i = 0; i < 100; ++i) client.Execute("query { x }", nullptr);
  // The stop is set only after the window is full, so the 101st call's 10 s pacing wait is refused
  // at once with no sleep recorded.
  stop = true;
  EXPECT_THROW(client.Execute("query { x }", nullptr), EVelmoraRateLimitError);
  EXPECT_TRUE(clock->Sleeps().empty());
  // The 102 requests are the one 429, the lock probe's call and the hundred calls; the stopped
  // call sent nothing.
  EXPECT_EQ(Server.Count(), 102u);
}

}  // namespace
