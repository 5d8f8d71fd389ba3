/*
 * Runs the built server executable as a child process and talks to it only through arguments,
 * stdout, HTTP and signals. Each serving test reads the first stdout line to learn the bound port,
 * then checks answers and log lines. It then signals the child and expects exit code 0. The usage
 * test checks only exit codes, for option sets the program must refuse.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DevSamples.h"
#include "support/ChildProcess.h"

namespace {

// The program with stdout on a pipe and stderr dropped; the test reads and waits.
struct TChild : TChildProcess {
  explicit TChild(std::vector<std::string> AArgs) : TChildProcess(WithBinary(std::move(AArgs)), true) {}
  // Puts the executable path first, so the list reads as argv.
  static std::vector<std::string> WithBinary(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), VELMORA_DEVSERVER_EXE);
    return AArgs;
  }
};

// The pid in the name keeps concurrent runs of this test from sharing one database file.
std::string TempDb() {
  return std::string(VELMORA_BINARY_DIR) + "/devserver-process-" + std::to_string(getpid()) + ".db";
}

TEST(DevServerProcessTest, PrintsItsPortServesAndStopsOnSigterm) {
  const std::string db = TempDb();
  // Removes any file left from an earlier failed run, so the counts start at zero.
  std::remove(db.c_str());
  // --retry-after=3 uses the = form of an option, which must work like the spaced form. Rate limit
  // 1 makes only the first request answer 429.
  TChild child({"--port", "0", "--db", db, "--key", "k1", "--rate-limit", "1", "--retry-after=3"});
  ASSERT_GT(child.Pid(), 0);
  const std::string first = child.ReadLine();
  ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  // The port is the text after the last colon of the first line.
  const int port = std::stoi(first.substr(first.rfind(':') + 1));

  httplib::Client client("127.0.0.1", port);
  const auto& s = DevSample("locations");
  const std::string body = DevUpsertBody(s, ojson::array({s.Record}));
  const httplib::Headers headers{{"X-Velmora-Api-Key", "k1"}};
  auto limited = client.Post("/graphql", headers, body, "application/json");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After"), "3");
  auto ok = client.Post("/graphql", headers, body, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // The program writes one log line per request, in order, so the 429 line is read before the 200
  // line.
  EXPECT_NE(child.ReadLine().find("status=429"), std::string::npos);
  EXPECT_NE(child.ReadLine().find("bulkUpsertExternalLocations  accepted=1  status=200"), std::string::npos);

  // SIGTERM must stop the server with exit 0 and leave the database file for the restart below.
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);

  // What it accepted is in the file for the next start.
  TChild again({"--db", db, "--key", "k1"});
  // No --port is given here; the test relies only on the port it prints.
  const std::string line = again.ReadLine();
  ASSERT_EQ(line.rfind("listening on ", 0), 0u);
  httplib::Client second("127.0.0.1", std::stoi(line.substr(line.rfind(':') + 1)));
  auto stats = second.Get("/_stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(ojson::parse(stats->body)["locations"], 1);
  // SIGINT must stop it the same way as SIGTERM.
  again.Signal(SIGINT);
  EXPECT_EQ(again.Wait(), 0);
  std::remove(db.c_str());
}

TEST(DevServerProcessTest, FaultOptionsSetTheSameFaultsAsTheControlEndpoint) {
  // Sets every fault option at once. The resulting /_control state must equal the expected JSON: a
  // bare --stall becomes count 1 with the given trickle and max, --drop-connection becomes 1, and
  // 4:502 becomes requests 4 to 4.
  TChild child({"--db=:memory:", "--key=k", "--integration-id", "int-7", "--rate-limit", "2", "--retry-after", "Wed, 21 Oct 2026 07:28:00 GMT",
                "--status-on-request", "4:502", "--complexity-error=3", "--delay-ms", "5", "--stall", "--stall-trickle-ms",
                "7", "--stall-max-ms", "900", "--drop-connection", "--refuse-id", "c7,c9"});
  const std::string line = child.ReadLine();
  ASSERT_EQ(line.rfind("listening on ", 0), 0u) << line;
  httplib::Client client("127.0.0.1", std::stoi(line.substr(line.rfind(':') + 1)));
  auto state = client.Get("/_control");
  ASSERT_TRUE(state);
  // Both sides are ordered_json, whose object comparison also follows member order, so the state's
  // member order is checked too.
  EXPECT_EQ(ojson::parse(state->body),
            ojson::parse(R"({"requests":0,"rate_limit":{"count":2,"retry_after":"Wed, 21 Oct 2026 07:28:00 GMT"},)"
                         R"("status_on_request":[{"from_request":4,"to_request":4,"status":502}],"complexity_error":3,)"
                         R"("delay_ms":5,"stall":{"count":1,"trickle_ms":7,"max_ms":900},"drop_connection":1,)"
                         R"("refuse_ids":["c7","c9"]})"));
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("Integration int-7"), std::string::npos);
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(DevServerProcessTest, UsageErrorsExitWithTwo) {
  // --help exits 0; every other case is a usage error and must exit 2.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"--help"}, 0},
      {{"--db", ":memory:"}, 2},                                   // no key
      {{"--key", "k"}, 2},                                         // no db
      {{"--db", ":memory:", "--key", "k", "--port", "x"}, 2},
      {{"--db", ":memory:", "--key", "k", "--status-on-request", "5"}, 2},
      {{"--db", ":memory:", "--key", "k", "--frobnicate"}, 2},
      {{"--db", ":memory:", "--key", "k", "--retry-after", "2"}, 2},  // without --rate-limit
  };
  for (const auto& [args, code] : cases) {
    TChild child(args);
    ASSERT_GT(child.Pid(), 0);
    // args.back() identifies the failing case in the message.
    EXPECT_EQ(child.Wait(), code) << args.back();
  }
}

}  // namespace
