// Whole sync cycles of the built service program against a sample Retail Pro database and the
// local Velmora stand-in: -once and its exit status, and the service mode's schedule and stops.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <future>
#include <iostream>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "E2eSupport.h"
#include "platform/FileUtils.h"
#include "support/ChildProcess.h"
#include "support/NotifySocket.h"
#include "support/RProFixtureDb.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const char* const kKey = "e2e-key-31415";

// One row of the -once table.
struct TPassRow {
  bool Found = false;
  long long Rows = -1, Batches = -1, Failed = -1, Rejected = -1;
  std::string Status;
};

TPassRow PassRow(const std::string& AOut, const std::string& APass) {
  std::istringstream in(AOut);
  std::string line;
  TPassRow r;
  while (std::getline(in, line)) {
    if (line.compare(0, APass.size() + 1, APass + " ") != 0) continue;
    std::istringstream cols(line);
    std::string name;
    cols >> name >> r.Rows >> r.Batches >> r.Failed >> r.Rejected;
    std::getline(cols >> std::ws, r.Status);
    r.Found = true;
  }
  return r;
}

// Polls ACheck every 50 ms until it holds or ATimeout passed.
template <class F>
bool WaitFor(F ACheck, std::chrono::milliseconds ATimeout) {
  const auto end = TClock::now() + ATimeout;
  while (!ACheck()) {
    if (TClock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class SyncCycleTest : public SampleDatabaseSuite {
 protected:
  TTempFolder Dir{"velmora-e2e"};
  std::string Base = Dir.File("base/");
  std::unique_ptr<TDevServerProcess> Server;

  void StartServer(const std::vector<std::string>& AExtra = {}) {
    Server = std::make_unique<TDevServerProcess>(":memory:", kKey, AExtra);
    ASSERT_GT(Server->Port(), 0) << Server->Failure();
  }
  TRunResult Run(std::vector<std::string> AArgs) {
    AArgs.insert(AArgs.begin(), "-basedir=" + Base);
    return RunServiceProgram(AArgs, Dir.Path());
  }
  // A base folder on the sample database and, when one runs, the stand-in.
  void Configure(std::vector<std::string> AExtra, const std::string& ADb = SampleDb) {
    std::vector<std::string> args{"-set=dbprovider=SQLite", "-set=dbfile=" + ADb, std::string("-set=velmora_api_key=") + kKey};
    if (Server) args.push_back("-set=velmora_endpoint=" + Server->Url());
    args.insert(args.end(), AExtra.begin(), AExtra.end());
    const TRunResult r = Run(args);
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  nlohmann::json Stats() {
    httplib::Client c("127.0.0.1", Server->Port());
    auto res = c.Get("/_stats");
    return res && res->status == 200 ? nlohmann::json::parse(res->body) : nlohmann::json::object();
  }
  void Control(const nlohmann::json& AFaults) {
    httplib::Client c("127.0.0.1", Server->Port());
    auto res = c.Post("/_control", AFaults.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200);
  }
  std::string Shown() { return Run({"-show"}).Out; }
  static bool Contains(const std::string& AText, const std::string& APart) {
    return AText.find(APart) != std::string::npos;
  }
};

// Only these passes run; the rest are switched off.
std::vector<std::string> OnlyPasses(std::initializer_list<std::string> AOn) {
  std::vector<std::string> args;
  for (const char* p : {"locations", "users", "customers", "products", "variants", "orders", "refunds"}) {
    bool on = false;
    for (const auto& o : AOn) on = on || o == p;
    args.push_back(std::string("-set=velmora_sync_") + p + "=" + (on ? "1" : "0"));
  }
  return args;
}

const char* const kResources[] = {"customers", "products", "variants", "locations",
                                  "users",     "orders",   "order_items", "refunds"};

}  // namespace

TEST_F(SyncCycleTest, AgainstASlowServiceUpToTheLimitOfRequestsAreOpenAtOnce) {
  for (int limit : {1, 4}) {
    SCOPED_TRACE(limit);
    Base = Dir.File("inflight" + std::to_string(limit) + "/");
    StartServer({"--delay-ms", "300"});
    std::vector<std::string> settings = OnlyPasses({"customers"});
    settings.push_back("-set=velmora_batch_size=100");
    settings.push_back("-set=velmora_max_in_flight=" + std::to_string(limit));
    Configure(settings);
    const TRunResult r = Run({"-once"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    const nlohmann::json figures = Stats();
    EXPECT_GT(PassRow(r.Out, "customers").Batches, 4);
    EXPECT_EQ(figures.value("customers", -1), PassRow(r.Out, "customers").Rows);
    EXPECT_EQ(figures.value("max_open", -1), limit);
  }
}

TEST_F(SyncCycleTest, LiveOnceDeliversEverythingAndLaterCyclesSendNothingNew) {
  StartServer();
  Configure({"-set=velmora_batch_size=250"});
  const TRunResult first = Run({"-once"});
  ASSERT_EQ(first.Status, 0) << first.Out << first.Err;
  EXPECT_TRUE(Contains(first.Out, "Result: completed")) << first.Out;
  const nlohmann::json held = Stats();
  // What the table says was read is what the stand-in holds.
  EXPECT_EQ(PassRow(first.Out, "locations").Rows, held.value("locations", -1));
  EXPECT_EQ(PassRow(first.Out, "users").Rows, held.value("users", -1));
  EXPECT_EQ(PassRow(first.Out, "customers").Rows, held.value("customers", -1));
  EXPECT_EQ(PassRow(first.Out, "orders").Rows, held.value("orders", -1));
  EXPECT_EQ(PassRow(first.Out, "catalogue").Rows, held.value("products", 0) + held.value("variants", 0));
  for (const char* r : kResources) EXPECT_GT(held.value(r, 0), 0) << r;
  const std::string shown = Shown();
  for (const char* key : {"customers", "locations", "users", "products", "orders", "refunds"})
    EXPECT_TRUE(Contains(shown, std::string("velmora_last_sync_") + key + "=2025-")) << key << "\n" << shown;
  EXPECT_FALSE(Contains(ServiceLogText(Base), kKey));

  // The saved watermarks: nothing new is read in any pass, also where two queries share one.
  const TRunResult second = Run({"-once"});
  ASSERT_EQ(second.Status, 0) << second.Out << second.Err;
  for (const char* pass : {"locations", "users", "customers", "catalogue", "orders", "refunds"}) {
    const TPassRow row = PassRow(second.Out, pass);
    EXPECT_TRUE(row.Found && row.Rows == 0 && row.Batches == 0) << pass << "\n" << second.Out;
  }
  nlohmann::json after = Stats();
  for (const char* r : kResources) EXPECT_EQ(after.value(r, -1), held.value(r, -2)) << r;
  EXPECT_EQ(after.value("requests", -1), held.value("requests", -2)) << "the second cycle sent no request";

  const TRunResult third = Run({"-once"});
  ASSERT_EQ(third.Status, 0) << third.Out << third.Err;
  EXPECT_EQ(PassRow(third.Out, "refunds").Rows, 0) << third.Out;
  EXPECT_EQ(Stats().value("requests", -1), after.value("requests", -2)) << "the third cycle sent no request";
}

TEST_F(SyncCycleTest, CustomerDataIsNotReadableByOtherUsers) {
  // Under the usual umask: dry-run files only for the owner, logs for the group too, and the
  // folders the program creates closed to others.
  const mode_t old = umask(022);
  struct TRestore {
    mode_t Mask;
    ~TRestore() { umask(Mask); }
  } restore{old};
  const std::string dry = Base + "dry/run/";
  Configure({"-set=velmora_dry_run=1", "-set=velmora_dry_run_path=" + dry});
  const TRunResult r = Run({"-once"});
  ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
  auto mode = [](const std::filesystem::path& APath) {
    return static_cast<int>(std::filesystem::status(APath).permissions() & std::filesystem::perms::all);
  };
  int files = 0, logs = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Base)) {
    const std::string name = e.path().string();
    if (e.is_directory()) {
      EXPECT_EQ(mode(e.path()), 0750) << name;
    } else if (e.path().filename() == "VelmoraRPro9.status.json") {
      // The status file holds no customer data; the operator's group may read it.
      EXPECT_EQ(mode(e.path()), 0640) << name;
    } else if (e.path().extension() == ".json") {
      EXPECT_EQ(mode(e.path()), 0600) << name;
      ++files;
    } else if (e.path().extension() == ".log") {
      EXPECT_EQ(mode(e.path()), 0640) << name;
      ++logs;
    }
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(logs, 0);
  EXPECT_EQ(mode(Base), 0750);
}

TEST_F(SyncCycleTest, OnceWithAFailedBatchExitsOneAndKeepsTheWatermark) {
  StartServer();
  Control({{"status_on_request", {{"n", 1}, {"status", 500}, {"count", 1000}}}});
  Configure(OnlyPasses({"locations"}));
  // One batch and its retry (after the shortened wait), both answered 500.
  const auto start = TClock::now();
  const TRunResult r = Run({"-once"});
  EXPECT_LT(TClock::now() - start, 4s) << "the retry waited its full five seconds";
  EXPECT_EQ(r.Status, 1) << r.Out << r.Err;
  const TPassRow row = PassRow(r.Out, "locations");
  EXPECT_EQ(row.Rows, 8);
  EXPECT_EQ(row.Failed, 1);
  EXPECT_EQ(row.Status, "failed");
  EXPECT_EQ(PassRow(r.Out, "customers").Status, "skipped");
  EXPECT_TRUE(Contains(r.Out, "Result: failed"));
  EXPECT_EQ(Stats().value("locations", -1), 0);
  EXPECT_FALSE(Contains(Shown(), "velmora_last_sync_locations="));
}

TEST_F(SyncCycleTest, OnceWhenTheDatabaseCannotBeUsed) {
  // A database that loses a table the orders pass reads: the passes before it are reported.
  const std::string broken = Dir.File("broken.db");
  std::filesystem::copy_file(SampleDb, broken);
  ExecSQLiteFile(broken, "DROP TABLE invc_item");
  struct TCase {
    const char* Name;
    std::string DbFile;
    int Status;
    std::string Err;  // part of standard error
    bool Table;       // the summary table is printed
  } cases[] = {
      {"missing file", Dir.File("missing.db"), 1,
       "The Retail Pro database is not ready: Database file \"" + Dir.File("missing.db") + "\" does not exist", false},
      {"no dbfile", "", 2, "provider SQLite needs the key dbfile", false},
      {"table missing mid-cycle", broken, 1, "The sync cycle did not complete", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Base);
    Configure({"-set=velmora_dry_run=1", "-set=velmora_dry_run_path=" + Dir.File("dry")}, c.DbFile);
    const TRunResult r = Run({"-once"});
    EXPECT_EQ(r.Status, c.Status) << r.Out << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Err)) << r.Err;
    EXPECT_EQ(Contains(r.Out, "Pass "), c.Table) << r.Out;
    if (c.Table) {
      EXPECT_EQ(PassRow(r.Out, "locations").Status, "complete");
      EXPECT_EQ(PassRow(r.Out, "customers").Status, "complete");
      EXPECT_GT(PassRow(r.Out, "customers").Rows, 0);
      EXPECT_TRUE(Contains(PassRow(r.Out, "orders").Status, "error: no such table: invc_item")) << r.Out;
      EXPECT_EQ(PassRow(r.Out, "refunds").Status, "not run");
      EXPECT_TRUE(Contains(r.Out, "Result: failed"));
    }
  }
}

TEST_F(SyncCycleTest, ServiceRunsOnScheduleAndStopsAtOnceWhenIdle) {
  StartServer();
  std::vector<std::string> set = OnlyPasses({"locations", "users"});
  set.insert(set.end(), {"-set=scanscheduling=0", "-set=scaninterval=1000", "-set=dbconnectdelay=0"});
  Configure(set);
  TChildProcess service({VELMORA_SERVICE_EXE, "-basedir=" + Base});
  service.DrainOutput();
  ASSERT_TRUE(WaitFor([&] { return Stats().value("users", 0) == 24; }, 10s)) << Stats().dump();
  ASSERT_TRUE(WaitFor([&] { return Contains(ServiceLogText(Base), "======Run completed======="); }, 5s));
  // Between cycles of a second; a cycle of two small passes is over long before the next.
  const auto start = TClock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_LT(TClock::now() - start, 1s);
  const std::string log = ServiceLogText(Base);
  EXPECT_TRUE(Contains(log, "Service stopping..."));
  EXPECT_TRUE(Contains(log, "service shutting down"));
  EXPECT_TRUE(Contains(Shown(), "velmora_last_sync_users=2025-"));
}

// A stop during the API's 429 back-off ends the wait within a second, not after the minute the
// answers ask for: the batch fails and the program ends.
TEST_F(SyncCycleTest, ServiceStopsDuringARateLimitBackOff) {
  StartServer();
  Control({{"rate_limit", {{"count", 1000}, {"retry_after", 60}}}});
  std::vector<std::string> set = OnlyPasses({"locations"});
  set.insert(set.end(), {"-set=scanscheduling=0", "-set=scaninterval=1000", "-set=dbconnectdelay=0"});
  Configure(set);
  TChildProcess service({VELMORA_SERVICE_EXE, "-basedir=" + Base});
  service.DrainOutput();
  ASSERT_TRUE(WaitFor([&] { return Stats().value("requests", 0) >= 1; }, 15s)) << Stats().dump();
  std::this_thread::sleep_for(500ms);  // well into the first back-off
  const auto start = TClock::now();
  service.Signal(SIGTERM);
  auto exited = std::async(std::launch::async, [&] { return service.Wait(); });
  if (exited.wait_for(10s) != std::future_status::ready) {
    service.Signal(SIGKILL);
    FAIL() << "the service still waited 10 s after SIGTERM";
  }
  EXPECT_EQ(exited.get(), 0);
  EXPECT_LT(TClock::now() - start, 3s);
  EXPECT_EQ(Stats().value("requests", 0), 1) << "no call after the stop";
  EXPECT_FALSE(Contains(Shown(), "velmora_last_sync_locations=")) << "the batch was not delivered";
}

// A stop that arrives during a pass is seen at the next row: the batches in flight finish, the
// rest of the pass and the later passes are cancelled, what was delivered keeps its watermark,
// and the next cycle sends the rest.
TEST_F(SyncCycleTest, ServiceStoppedDuringAPassEndsAfterTheBatchInFlight) {
  StartServer({"--delay-ms", "100"});
  Configure({"-set=scanscheduling=0", "-set=scaninterval=1000", "-set=dbconnectdelay=0", "-set=velmora_batch_size=50"});
  TChildProcess service({VELMORA_SERVICE_EXE, "-basedir=" + Base});
  service.DrainOutput();
  // Customers go in 22 batches of 100 ms each: stop once the first have arrived.
  ASSERT_TRUE(WaitFor([&] { return Stats().value("customers", 0) > 0; }, 15s)) << Stats().dump();
  const auto start = TClock::now();
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  EXPECT_LT(TClock::now() - start, 5s);
  const nlohmann::json held = Stats();
  EXPECT_GT(held.value("customers", 0), 0);
  EXPECT_LT(held.value("customers", 0), 1080);
  EXPECT_EQ(held.value("products", -1), 0);
  EXPECT_EQ(held.value("orders", -1), 0);
  const std::string log = ServiceLogText(Base);
  const size_t stopping = log.find("Service stopping...");
  ASSERT_NE(stopping, std::string::npos);
  EXPECT_LT(stopping, log.find("SyncCustomers cancelled mid-cycle."));
  EXPECT_TRUE(Contains(log, "Pass orders: not run"));
  EXPECT_LT(stopping, log.find("service shutting down"));
  const std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, "velmora_last_sync_customers=2")) << shown;
  EXPECT_FALSE(Contains(shown, "velmora_last_sync_products=")) << shown;

  // Only the customers from the watermark on are read again.
  Control({{"delay_ms", 0}});
  Configure(OnlyPasses({"customers"}));
  const TRunResult rest = Run({"-once"});
  ASSERT_EQ(rest.Status, 0) << rest.Out << rest.Err;
  EXPECT_EQ(Stats().value("customers", 0), 1080);
  EXPECT_LT(PassRow(rest.Out, "customers").Rows, 1080 - held.value("customers", 0) + 50) << rest.Out;
}

// kill -9 at random moments of live cycles, then a clean cycle: nothing is missing, and each kill
// costs at most the records of one checkpoint interval (plus the batches in flight) sent again.
TEST_F(SyncCycleTest, KillsAtRandomMomentsLoseNothingAndResendLittle) {
  const std::string db = Dir.File("kill.db");
  ASSERT_TRUE(MakeSampleDatabase(db, "3"));
  const std::vector<std::string> passes = OnlyPasses({"locations", "users", "customers"});
  const char* const resources[] = {"locations", "users", "customers"};

  // What a cycle without kills delivers.
  nlohmann::json reference;
  {
    StartServer();
    std::vector<std::string> set = passes;
    set.push_back("-set=velmora_batch_size=250");
    Configure(set, db);
    const TRunResult r = Run({"-once"});
    ASSERT_EQ(r.Status, 0) << r.Out << r.Err;
    reference = Stats();
    ASSERT_GT(reference.value("customers", 0), 2000);
    std::filesystem::remove_all(Base);
  }

  constexpr int kCheckpointMs = 100;
  setenv("VELMORA_CHECKPOINT_MS", std::to_string(kCheckpointMs).c_str(), 1);
  struct TUnset {
    ~TUnset() { unsetenv("VELMORA_CHECKPOINT_MS"); }
  } unset;
  // Four requests of ten records open at once, each answered after 120 ms: one batch per 30 ms,
  // so the customers alone take about 10 s.
  constexpr int kInFlight = 4;
  constexpr int kDelayMs = 30 * kInFlight;
  StartServer({"--delay-ms", std::to_string(kDelayMs)});
  std::vector<std::string> set = passes;
  set.push_back("-set=velmora_batch_size=10");
  set.push_back("-set=velmora_max_in_flight=" + std::to_string(kInFlight));
  Configure(set, db);

  auto totals = [&](const nlohmann::json& AStats) {
    int64_t distinct = 0;
    for (const char* r : resources) distinct += AStats.value(r, 0);
    return std::make_pair(AStats.value("accepted", int64_t{0}), distinct);
  };
  std::mt19937 random(20240301);
  std::uniform_int_distribution<int> moment(0, 700);
  std::vector<std::pair<int64_t, int64_t>> after;  // accepted and distinct after each run
  after.push_back(totals(Stats()));
  constexpr int kKills = 20;
  for (int i = 0; i < kKills; ++i) {
    TChildProcess once({VELMORA_SERVICE_EXE, "-basedir=" + Base, "-once"});
    once.DrainOutput();
    // A random moment once the cycle is sending.
    const int64_t before = after.back().first;
    ASSERT_TRUE(WaitFor([&] { return Stats().value("accepted", int64_t{0}) > before; }, 20s)) << "run " << i;
    const int ms = moment(random);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    once.Signal(SIGKILL);
    once.Wait();
    // A request in flight still ends on the stand-in's side.
    std::this_thread::sleep_for(150ms);
    after.push_back(totals(Stats()));
  }
  // The clean cycle sends the rest at full speed.
  Control({{"delay_ms", 0}});
  ASSERT_EQ(Run({"-set=velmora_batch_size=250"}).Status, 0);
  const TRunResult clean = Run({"-once"});
  ASSERT_EQ(clean.Status, 0) << clean.Out << clean.Err;
  after.push_back(totals(Stats()));

  const nlohmann::json held = Stats();
  for (const char* r : resources) EXPECT_EQ(held.value(r, -1), reference.value(r, -2)) << r << " missing";
  // The records each run sent that an earlier run had already delivered: those of the kill before it.
  // The batches delivered within one checkpoint interval, those in flight and a few rows of a
  // second read again: without checkpoints a kill costs everything its cycle had sent.
  const int64_t bound = (kCheckpointMs * kInFlight / kDelayMs + kInFlight + 3) * 10;
  std::string report = "re-sent records per kill:";
  for (size_t i = 1; i + 1 < after.size(); ++i) {
    const int64_t resent = (after[i + 1].first - after[i].first) - (after[i + 1].second - after[i].second);
    report += " " + std::to_string(resent);
    EXPECT_LE(resent, bound) << "after kill " << i;
  }
  std::cout << report << " (bound " << bound << ")" << std::endl;
  RecordProperty("resent_per_kill", report);
  EXPECT_GT(after[kKills].second, after[0].second) << "the killed cycles delivered something";
}

namespace {

std::string FileValueShown(const std::string& AShown, const std::string& AKey) {
  const size_t at = AShown.find("\n" + AKey + "=");
  if (at == std::string::npos) return {};
  const size_t start = at + AKey.size() + 2;
  return AShown.substr(start, AShown.find('\n', start) - start);
}

}  // namespace

// The status file after each cycle, -status as a health check, and lastsuccessfulupload moved
// only by a successful live cycle.
TEST_F(SyncCycleTest, StatusFileAndLastSuccessfulUploadFollowEachCycle) {
  StartServer();
  Configure({"-set=scanscheduling=0", "-set=scaninterval=600000"});
  const std::string uploadBefore = FileValueShown(Shown(), "lastsuccessfulupload");
  ASSERT_FALSE(uploadBefore.empty());
  const TRunResult none = Run({"-status"});
  EXPECT_EQ(none.Status, 1);
  EXPECT_TRUE(Contains(none.Err, "No status file")) << none.Err;

  // -only leaves the other passes out of this cycle without changing their switches.
  const TRunResult live = Run({"-once", "-only=locations,users"});
  ASSERT_EQ(live.Status, 0) << live.Out << live.Err;
  EXPECT_EQ(PassRow(live.Out, "users").Status, "complete");
  EXPECT_EQ(PassRow(live.Out, "customers").Status, "skipped");
  EXPECT_EQ(Stats().value("customers", -1), 0);
  const std::string shown = Shown();
  EXPECT_TRUE(Contains(shown, "velmora_sync_customers=1")) << shown;
  const std::string uploadAfter = FileValueShown(shown, "lastsuccessfulupload");
  EXPECT_GT(uploadAfter, uploadBefore);

  const TRunResult status = Run({"-status"});
  EXPECT_EQ(status.Status, 0) << status.Out << status.Err;
  EXPECT_TRUE(Contains(status.Out, "live, succeeded")) << status.Out;
  EXPECT_TRUE(Contains(status.Out, "Health:     ok")) << status.Out;
  const TRunResult json = Run({"-status", "-json"});
  EXPECT_EQ(json.Status, 0);
  const nlohmann::json j = nlohmann::json::parse(json.Out);
  EXPECT_EQ(j["last_cycle"]["succeeded"], true);
  EXPECT_EQ(j["last_cycle"]["dry_run"], false);
  ASSERT_EQ(j["last_cycle"]["passes"].size(), 6u);
  EXPECT_EQ(j["last_cycle"]["passes"][1]["name"], "users");
  EXPECT_EQ(j["last_cycle"]["passes"][1]["rows"], 24);
  EXPECT_EQ(j["last_cycle"]["passes"][1]["rejected"], 0);
  EXPECT_EQ(j["state"], "stopped");
  struct stat st {};
  ASSERT_EQ(stat((Base + "VelmoraRPro9.status.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // A failed live cycle: the status says so, -status fails, the upload time stays.
  Control({{"status_on_request", {{"n", 1}, {"status", 500}, {"count", 1000}}}});
  Configure({"-set=velmora_last_sync_users="});
  const TRunResult failed = Run({"-once", "-only=users"});
  EXPECT_EQ(failed.Status, 1) << failed.Out << failed.Err;
  EXPECT_EQ(FileValueShown(Shown(), "lastsuccessfulupload"), uploadAfter);
  const TRunResult unhealthy = Run({"-status"});
  EXPECT_EQ(unhealthy.Status, 1) << unhealthy.Out;
  EXPECT_TRUE(Contains(unhealthy.Out, "not healthy: the last cycle failed")) << unhealthy.Out;

  // A database that cannot be used is a failed cycle with its reason.
  Configure({"-set=dbfile=" + Dir.File("missing.db")});
  EXPECT_EQ(Run({"-once"}).Status, 1);
  const TRunResult down = Run({"-status", "-json"});
  EXPECT_EQ(down.Status, 1);
  EXPECT_TRUE(Contains(nlohmann::json::parse(down.Out)["last_cycle"]["error"].get<std::string>(),
                       "The Retail Pro database is not ready"))
      << down.Out;
}

TEST_F(SyncCycleTest, ResetClearsOnlyTheNamedWatermarks) {
  StartServer();
  Configure(OnlyPasses({"locations", "users"}));
  ASSERT_EQ(Run({"-once"}).Status, 0);
  ASSERT_TRUE(Contains(Shown(), "velmora_last_sync_users=2025-"));

  struct {
    std::vector<std::string> Args;
    int Status;
    const char* Err;
  } refused[] = {
      {{"-reset=users"}, 2, "add -force"},
      {{"-reset=users,stock"}, 2, "Unknown pass \"stock\""},
      {{"-reset=users", "-once"}, 2, "cannot be combined"},
      {{"-once", "-only=everything"}, 2, "Unknown pass \"everything\""},
  };
  for (const auto& c : refused) {
    const TRunResult r = Run(c.Args);
    EXPECT_EQ(r.Status, c.Status) << c.Args[0] << r.Err;
    EXPECT_TRUE(Contains(r.Err, c.Err)) << c.Args[0] << r.Err;
  }
  EXPECT_TRUE(Contains(Shown(), "velmora_last_sync_users=2025-"));

  const TRunResult reset = Run({"-reset=users", "-force"});
  ASSERT_EQ(reset.Status, 0) << reset.Err;
  EXPECT_TRUE(Contains(reset.Out, "Cleared velmora_last_sync_users")) << reset.Out;
  const std::string shown = Shown();
  EXPECT_FALSE(Contains(shown, "velmora_last_sync_users=")) << shown;
  EXPECT_TRUE(Contains(shown, "velmora_last_sync_locations=2025-")) << shown;
  // The next cycle reads the users again.
  const TRunResult again = Run({"-once"});
  EXPECT_EQ(PassRow(again.Out, "users").Rows, 24) << again.Out;
  EXPECT_EQ(PassRow(again.Out, "locations").Rows, 0) << again.Out;
}

TEST_F(SyncCycleTest, CheckReportsConfigurationDatabaseAndApi) {
  const TRunResult noConfig = Run({"-check"});
  EXPECT_EQ(noConfig.Status, 2);
  EXPECT_TRUE(Contains(noConfig.Out, "no configuration file")) << noConfig.Out;

  StartServer();
  Configure({});
  const TRunResult ok = Run({"-check"});
  EXPECT_EQ(ok.Status, 0) << ok.Out << ok.Err;
  for (const char* line : {"configuration  ok", "database       ok      Retail Pro", "api            ok", "Result: ready"})
    EXPECT_TRUE(Contains(ok.Out, line)) << line << "\n" << ok.Out;
  EXPECT_EQ(Stats().value("customers", -1), 0) << "the check sends no data";

  Configure({"-set=velmora_api_key=wrong-key", "-set=dbfile=" + Dir.File("missing.db")});
  const TRunResult bad = Run({"-check"});
  EXPECT_EQ(bad.Status, 1) << bad.Out;
  EXPECT_TRUE(Contains(bad.Out, "database       FAILED  ")) << bad.Out;
  EXPECT_TRUE(Contains(bad.Out, "api            FAILED  ")) << bad.Out;
  EXPECT_TRUE(Contains(bad.Out, "Result: not ready")) << bad.Out;
  EXPECT_FALSE(Contains(bad.Out + bad.Err + ServiceLogText(Base), "wrong-key"));
}

namespace {

bool AnyHas(const std::vector<std::string>& AMessages, const std::string& APart) {
  for (const auto& m : AMessages)
    if (m.find(APart) != std::string::npos) return true;
  return false;
}

}  // namespace

// Under systemd: readiness, status, watchdog and stopping on the notification socket, and the log
// lines with the journal's priorities on standard error.
TEST_F(SyncCycleTest, ServiceTalksToTheServiceManagerAndTheJournal) {
  std::vector<std::string> set = OnlyPasses({"locations"});
  set.insert(set.end(), {"-set=scanscheduling=0", "-set=scaninterval=1000", "-set=dbconnectdelay=0",
                         "-set=velmora_dry_run=1", "-set=velmora_dry_run_path=" + Dir.File("dry")});
  Configure(set);
  TNotifySocket sock(Dir.File("notify"));
  ASSERT_TRUE(sock.Ok());
  setenv("NOTIFY_SOCKET", Dir.File("notify").c_str(), 1);
  setenv("WATCHDOG_USEC", "200000", 1);
  const std::string errFile = Dir.File("stderr");
  TChildProcess service({"/bin/sh", "-c", std::string("exec '") + VELMORA_SERVICE_EXE + "' '-basedir=" + Base + "' 2>'" + errFile + "'"});
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  service.DrainOutput();
  std::vector<std::string> messages;
  ASSERT_TRUE(WaitFor(
      [&] {
        sock.Collect(messages, 50);
        return AnyHas(messages, "STATUS=idle, next run") && AnyHas(messages, "WATCHDOG=1") &&
               Contains(ServiceLogText(Base), "======Run completed=======");
      },
      15s));
  service.Signal(SIGTERM);
  EXPECT_EQ(service.Wait(), 0);
  sock.Collect(messages, 200);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front().rfind("READY=1", 0), 0u) << messages.front();
  EXPECT_TRUE(AnyHas(messages, "STATUS=waiting for the database"));
  EXPECT_TRUE(AnyHas(messages, "STATUS=running a cycle"));
  EXPECT_TRUE(AnyHas(messages, "STOPPING=1"));
  int watchdogs = 0;
  for (const auto& m : messages) watchdogs += m == "WATCHDOG=1";
  EXPECT_GE(watchdogs, 2);

  const std::string err = ReadFileBytes(errFile);
  EXPECT_TRUE(Contains(err, "<6>Service started.")) << err;
  EXPECT_TRUE(Contains(err, "<6>======Run completed=======")) << err;
  EXPECT_TRUE(Contains(err, "<6>Service stopping...")) << err;
  EXPECT_FALSE(Contains(err, "Calculating next start time")) << "lines above level 1 stay out of the journal";
  // The status file says the service stopped, with the cycle it ran.
  const TRunResult status = Run({"-status", "-json"});
  EXPECT_EQ(nlohmann::json::parse(status.Out)["state"], "stopped") << status.Out;
}

// The API key from a systemd credential, from a file and from standard input; the configuration
// file's own value stays, and the key shows nowhere.
TEST_F(SyncCycleTest, SecretsFromACredentialAFileAndStandardInput) {
  StartServer();
  Configure(OnlyPasses({"locations"}));
  Configure({"-set=velmora_api_key=wrong-key-in-file"});
  EXPECT_EQ(Run({"-check"}).Status, 1) << "the stored key is refused";

  const std::string creds = Dir.File("creds/");
  ASSERT_TRUE(ForceDirectories(creds));
  WriteFileAtomic(creds + "velmora_api_key", std::string(kKey) + "\n");
  setenv("CREDENTIALS_DIRECTORY", creds.c_str(), 1);
  const TRunResult byCredential = Run({"-once"});
  const TRunResult shownCredential = Run({"-show"});
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_EQ(byCredential.Status, 0) << byCredential.Out << byCredential.Err;
  EXPECT_TRUE(Contains(shownCredential.Out, "# velmora_api_key: from systemd credential " + creds + "velmora_api_key"))
      << shownCredential.Out;
  EXPECT_TRUE(Contains(shownCredential.Out, "velmora_api_key=********")) << "the file keeps its own value";

  const std::string keyFile = Dir.File("api.key");
  WriteFileAtomic(keyFile, std::string(kKey) + "\r\n");
  Configure({"-set=velmora_api_key_file=" + keyFile, "-set=velmora_last_sync_locations="});
  const TRunResult byFile = Run({"-once"});
  EXPECT_EQ(byFile.Status, 0) << byFile.Out << byFile.Err;
  EXPECT_EQ(PassRow(byFile.Out, "locations").Rows, 8) << byFile.Out;
  EXPECT_TRUE(Contains(Shown(), "# velmora_api_key: from file " + keyFile + " (velmora_api_key_file)"));
  Configure({"-set=velmora_api_key_file=" + Dir.File("missing.key")});
  const TRunResult missing = Run({"-check"});
  EXPECT_EQ(missing.Status, 1);
  EXPECT_TRUE(Contains(missing.Out, Dir.File("missing.key"))) << missing.Out;

  Configure({"-set=velmora_api_key_file="});
  const std::string input = std::string(kKey) + "\n";
  const TRunResult fromStdin = RunServiceProgram({"-basedir=" + Base, "-set=velmora_api_key=-"}, Dir.Path(), &input);
  ASSERT_EQ(fromStdin.Status, 0) << fromStdin.Err;
  const TRunResult checked = Run({"-check"});
  EXPECT_EQ(checked.Status, 0) << checked.Out;
  EXPECT_TRUE(Contains(Shown(), "# velmora_api_key: from configuration file"));

  for (const std::string& text : {byCredential.Out, byCredential.Err, shownCredential.Out, byFile.Out, checked.Out,
                                  fromStdin.Out, fromStdin.Err, Shown(), ServiceLogText(Base)})
    EXPECT_FALSE(Contains(text, kKey)) << text;
}
