// Whole sync cycles of the built service program against a sample Retail Pro database and the
// local Velmora stand-in: -once and its exit status, and the service mode's schedule and stops.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <iostream>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "E2eSupport.h"
#include "platform/FileUtils.h"
#include "support/ChildProcess.h"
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

class SyncCycleTest : public ::testing::Test {
 protected:
  // The default-scale sample, made once for all tests; each test only reads it.
  static inline std::unique_ptr<TTempFolder> SampleDir;
  static inline std::string SampleDb;

  static void SetUpTestSuite() {
    SampleDir = std::make_unique<TTempFolder>("velmora-e2e-sample");
    SampleDb = SampleDir->File("rpro9.db");
    TChildProcess sample({VELMORA_RPRO_SAMPLE_EXE, "--out", SampleDb});
    sample.DrainOutput();
    if (sample.Wait() != 0) SampleDb.clear();
  }
  static void TearDownTestSuite() { SampleDir.reset(); }

  void SetUp() override { ASSERT_FALSE(SampleDb.empty()) << "rpro-sample failed"; }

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
  // One batch, its retry after five seconds, both answered 500.
  const TRunResult r = Run({"-once"});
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

// Service mode starts with a pause until the machine has been up three minutes.
bool StartupPauseOver() {
  timespec ts{};
  return clock_gettime(CLOCK_BOOTTIME, &ts) == 0 && ts.tv_sec > 200;
}

TEST_F(SyncCycleTest, ServiceRunsOnScheduleAndStopsAtOnceWhenIdle) {
  if (!StartupPauseOver()) GTEST_SKIP() << "the machine started less than 200 s ago";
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

// A stop that arrives during a pass is seen at the next row: the batch in flight finishes, the
// rest of the pass and the later passes are cancelled, what was delivered keeps its watermark,
// and the next cycle sends the rest.
TEST_F(SyncCycleTest, ServiceStoppedDuringAPassEndsAfterTheBatchInFlight) {
  if (!StartupPauseOver()) GTEST_SKIP() << "the machine started less than 200 s ago";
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
  {
    TChildProcess sample({VELMORA_RPRO_SAMPLE_EXE, "--out", db, "--scale", "3"});
    sample.DrainOutput();
    ASSERT_EQ(sample.Wait(), 0);
  }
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
  // 30 ms per request of ten records: the customers alone take about 10 s.
  StartServer({"--delay-ms", "30"});
  std::vector<std::string> set = passes;
  set.push_back("-set=velmora_batch_size=10");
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
  // The batches delivered within one checkpoint interval, the one in flight and a few rows of a
  // second read again: without checkpoints a kill costs everything its cycle had sent.
  const int64_t bound = (kCheckpointMs / 30 + 4) * 10;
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
