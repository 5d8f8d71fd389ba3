/*
 * Tests for the connector controller, run against a fake event loop, a fake clock and a fake
 * database from the shared service fixture. Each test builds the controller through Create, which
 * injects a sync-cycle callback that counts calls, stores the stop question and report it was
 * given, and returns whatever the Cycle member yields. Time only moves when the loop is run or the
 * clock is advanced, so timer firings, pauses and reloads happen at exact millisecond counts. The
 * checks read log lines, the configuration and status files, and the timers' state.
 */
#include "service/dVelmoraRPro9ConnectorLogic.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "ServiceTestSupport.h"
#include "config/uConnectorConfig.h"
#include "config/uConnectorStatus.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"

namespace {

// Log source names for lines written while enabling and when the process timer fires.
const char* const kEnable = "Connector.Enable";
const char* const kProcess = "Connector.tmProcessTimer";

// The fixture's destructor destroys the controller before checking the fake database, so sessions
// released during destruction are counted as released.
class ConnectorLogicTest : public ::testing::Test, public TServiceFixture {
 protected:
  // The loop shares the fixture's clock, so its timers fire only when the test runs the loop or
  // advances that clock.
  TEventLoop Loop{Clock};
  std::shared_ptr<TFakeDatabase> Db = std::make_shared<TFakeDatabase>(*Clock);
  std::unique_ptr<TdlgConnectorLogic> Logic;
  // What each cycle does; by default nothing.
  std::function<TCycleReport()> Cycle = [] { return TCycleReport{true, {}}; };
  // The runner's report while Cycle runs, for a cycle that fills it and then raises.
  TCycleReport* Report = nullptr;
  // The stop question the runner was given, while Cycle runs.
  std::function<bool()> CycleStop;
  // Counts calls of the injected cycle callback; a run skipped before the callback is reached
  // leaves it unchanged.
  int Cycles = 0;
  // Collects the messages of exceptions that reach the controller's handler-error hook; tests
  // whose cycles raise compare its size.
  std::vector<std::string> HandlerErrors;

  // Builds the controller without enabling it. Every test that enables or runs a cycle calls this
  // first.
  void Create() {
    Logic = std::make_unique<TdlgConnectorLogic>(
        Loop, Db,
        [this](TVelmoraConnection*, const std::string& sbs, const std::string& store, std::function<bool()> stop,
               TCycleReport& report) {
          ++Cycles;
          CycleStop = stop;
          // The sbs and store arguments must match the values the fixture's configuration
          // supplies.
          EXPECT_EQ(sbs, "1");
          EXPECT_EQ(store, "7");
          // Report is set before Cycle runs. If Cycle throws, the assignment below never happens,
          // so the report holds only what Cycle wrote through this pointer.
          Report = &report;
          report = Cycle();
        });
    dlgConnectorLogic = Logic.get();
    Logic->SetOnHandlerError([this](const std::exception& e) { HandlerErrors.push_back(e.what()); });
    // A Stop request posted to the loop disables the controller, the same path a service stop
    // takes.
    Loop.SetRequestHandler([this](TLoopRequest r) {
      if (r == TLoopRequest::Stop) Logic->Disable();
    });
  }
  void CreateAndEnable() {
    Create();
    Logic->Enable();
  }
  ~ConnectorLogicTest() override {
    // Resetting first makes the controller release its sessions before the count is checked.
    Logic.reset();
    EXPECT_EQ(Db->OpenSessions, 0) << "every session taken was released";
  }
};

// The clock starts at 08:00:00, and the first run is due one 600000 ms interval later, at
// 08:10:00. Creation alone leaves both timers off.
TEST_F(ConnectorLogicTest, CreationLogsVersionsAndSchedulesTheFirstRun) {
  Create();
  EXPECT_EQ(BuildText, CompiledFileVersion());
  EXPECT_EQ(Logic->VersionCaption(), "Version: " + ShortVersionText(CompiledFileVersion()));
  EXPECT_TRUE(HasLine(ltInfo, "", "Service started."));
  EXPECT_TRUE(HasLine(ltInfo, "Connector.InitService", std::string(54, '=')));
  EXPECT_TRUE(HasLine(ltInfo, "", "Loglevel: 9"));
  EXPECT_TRUE(HasLine(ltExit, "Connector.InitService", "END"));
  EXPECT_EQ(Logic->tmProcess().Interval(), 600000u);
  EXPECT_FALSE(Logic->tmProcess().Enabled());
  EXPECT_FALSE(Logic->tmIdle().Enabled());
  EXPECT_EQ(Logic->Title(), "Idle.  Next run will start at 01/01/2025 08:10:00, timer set to 600 seconds");
}

// The version lines name each program of the base folder; a program that is not there has none.
TEST_F(ConnectorLogicTest, VersionLinesShowTheProgramsOfTheBaseFolder) {
  // Only the service program is written, so the configurator's version line ends after its label
  // with no version text.
  WriteFileAtomic(Folder() + "VelmoraSyncService" + ExeSuffix, "service", 0700);
  Create();
  EXPECT_TRUE(HasLine(ltInfo, "", "VelmoraSyncService.exe:      " + CompiledFileVersion()));
  EXPECT_TRUE(HasLine(ltInfo, "", "VelmoraConfigurator.exe: "));
}

// These cases show the rule: text longer than six characters is cut before its second dot, unless
// that dot is the last character. "1.0.0" is only five long and stays whole, and "1234.5678" has a
// single dot.
TEST(ConnectorVersionText, ShortensTheProductVersion) {
  EXPECT_EQ(ShortVersionText("2.0.0.0"), "2.0");
  EXPECT_EQ(ShortVersionText("10.20.30.40"), "10.20");
  EXPECT_EQ(ShortVersionText("1.0.0"), "1.0.0");  // not longer than 6
  EXPECT_EQ(ShortVersionText("1234.5678"), "1234.5678");
  EXPECT_EQ(ShortVersionText("12345.6."), "12345.6.");  // the second stop is the last character
  EXPECT_EQ(ShortVersionText(""), "");
}

// The database check waits until 180000 ms of machine uptime. With 100000 ms up, it pauses 80 s
// and checks at 180000. With 179500 up, the 500 ms left gives a pause of 0 s, so no pause line is
// written and the check is made at 179500.
TEST_F(ConnectorLogicTest, StartupPauseCountsFromTheMachineStart) {
  struct Row {
    int64_t Uptime;
    int64_t Wait;  // seconds
  } rows[] = {{100000, 80}, {0, 180}, {179500, 0}, {180000, 0}, {200000, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Uptime);
    // Each row creates a new controller, so the readiness flag and the recorded check times are
    // reset first.
    DatabaseReady = false;
    Db->CheckUptimes.clear();
    Clock->SetUptimeMs(r.Uptime);
    CreateAndEnable();
    const std::string pause =
        "Pausing " + std::to_string(r.Wait) + " seconds past system start time to allow Oracle to settle...";
    EXPECT_EQ(HasLine(ltInfo, kEnable, pause), r.Wait > 0);
    ASSERT_EQ(Db->CheckUptimes.size(), 1u);
    EXPECT_EQ(Db->CheckUptimes[0], r.Uptime + r.Wait * 1000);
    EXPECT_TRUE(HasLine(ltInfo, kEnable, "Database connection established"));
    EXPECT_TRUE(Logic->Enabled());
  }
}

// A failed connection does not stop enabling. Both timers start, and each firing of the process
// timer skips its run until the database answers.
TEST_F(ConnectorLogicTest, UnreachableDatabaseStartsTimersAndSkipsRunsUntilItAnswers) {
  Db->Fail = true;
  CreateAndEnable();
  EXPECT_TRUE(HasLine(ltWarning, kEnable, "Database is not ready; pausing..."));
  EXPECT_TRUE(AnyLineContains("in Connector.TVelmoraRPro9Connector.InitDatabase: ORA-12541: TNS:no listener"));
  EXPECT_TRUE(Logic->tmProcess().Enabled() && Logic->tmIdle().Enabled());

  // A run is skipped while the database still fails. Once it answers, the next 600000 ms firing
  // runs one cycle.
  Loop.RunFor(600000);
  EXPECT_EQ(CountLines("Database could not be properly accessed; skipping this run..."), 1);
  EXPECT_TRUE(HasLine(ltWarning, kProcess, "Database could not be properly accessed; skipping this run..."));
  EXPECT_EQ(Cycles, 0);
  EXPECT_TRUE(Logic->tmProcess().Enabled() && Logic->tmIdle().Enabled());

  Db->Fail = false;
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_TRUE(HasLine(ltInfo, kProcess, "======Run completed======="));
}

// The database connects, but each of the three timer firings finds it unusable and skips the run.
TEST_F(ConnectorLogicTest, MissingLocalUpcColumnSkipsEveryRun) {
  Db->HasLocalUPC = false;
  CreateAndEnable();
  Loop.RunFor(3 * 600000);
  EXPECT_EQ(CountLines("Database could not be properly accessed; skipping this run..."), 3);
  EXPECT_EQ(Cycles, 0);
}

// Clock->OnSleep runs on each pause of the configuration wait. It writes the file once monotonic
// time reaches 6000 ms, and the wait has logged three misses by then.
TEST_F(ConnectorLogicTest, ConfigurationWaitEndsWhenTheFileAppears) {
  ASSERT_TRUE(DeleteFile(ConfigFilePath()));
  Create();
  Clock->OnSleep = [this] {
    if (Clock->MonotonicMs() >= 6000 && !FileExists(ConfigFilePath())) SaveConfig();
  };
  Logic->Enable();
  EXPECT_EQ(CountLines("Configuration not found.  Pausing..."), 3);
  EXPECT_TRUE(HasLine(ltError, "", "Configuration not found.  Pausing..."));
  EXPECT_TRUE(HasLine(ltInfo, kEnable, "loading config"));
  EXPECT_TRUE(HasLine(ltInfo, kEnable,
                      "Connector logic enabled, awaiting trigger.  Process timer interval currently set to 600 seconds"));
  EXPECT_TRUE(Logic->Enabled());
}

// The file that appears during the wait sets a 120000 ms interval. The schedule follows it, so one
// cycle runs 120000 ms later.
TEST_F(ConnectorLogicTest, AConfigurationThatAppearsAfterStartIsScheduled) {
  // Started without a file, the first schedule is made from what the program starts with.
  ASSERT_TRUE(DeleteFile(ConfigFilePath()));
  Create();
  EXPECT_EQ(Logic->tmProcess().Interval(), 600000u);
  Clock->OnSleep = [this] {
    if (Clock->MonotonicMs() < 4000 || FileExists(ConfigFilePath())) return;
    ScanInterval = 120000;
    SaveConfig();
  };
  Logic->Enable();
  EXPECT_TRUE(Logic->Enabled());
  EXPECT_EQ(Logic->tmProcess().Interval(), 120000u);
  Clock->OnSleep = nullptr;
  Loop.RunFor(120000);
  EXPECT_EQ(Cycles, 1);
}

// RequestReload acts on the next message pass without waiting for the periodic idle reload.
TEST_F(ConnectorLogicTest, AReloadRequestReadsTheFileAtOnce) {
  CreateAndEnable();
  EditFile({"scaninterval"}, [] { ScanInterval = 120000; });
  Logic->RequestReload();
  Loop.ProcessMessages();  // no time passes: the five-second reload has not come yet
  EXPECT_EQ(ScanInterval, 120000);
  EXPECT_EQ(Logic->tmProcess().Interval(), 120000u);
  EXPECT_TRUE(HasLine(ltInfo, "Connector.Reload", "Reload requested; reading the configuration"));
  EXPECT_TRUE(Logic->tmProcess().Enabled() && Logic->tmIdle().Enabled());
}

// A Stop request posted during the configuration wait ends it after two misses. It leaves both
// timers off and the request consumed.
TEST_F(ConnectorLogicTest, StopEndsTheConfigurationWait) {
  ASSERT_TRUE(DeleteFile(ConfigFilePath()));
  Create();
  Clock->OnSleep = [this] {
    if (Clock->MonotonicMs() >= 4000) Loop.PostRequest(TLoopRequest::Stop);
  };
  Logic->Enable();
  EXPECT_EQ(CountLines("Configuration not found.  Pausing..."), 2);
  EXPECT_TRUE(HasLine(ltWarning, kEnable, "Service is closing... aborting startup..."));
  EXPECT_FALSE(Logic->Enabled());
  EXPECT_FALSE(Logic->tmProcess().Enabled() || Logic->tmIdle().Enabled());
  EXPECT_FALSE(Loop.RequestPending());
}

// With zero uptime the startup pause is taken, and the first sleep posts a stop. No database check
// is made.
TEST_F(ConnectorLogicTest, StopEndsTheStartupPause) {
  Clock->SetUptimeMs(0);
  Create();
  Clock->OnSleep = [this] { Loop.PostRequest(TLoopRequest::Stop); };
  Logic->Enable();
  EXPECT_TRUE(HasLine(ltWarning, kEnable, "Service is closing... aborting database connection..."));
  EXPECT_TRUE(HasLine(ltWarning, kEnable, "Service is closing... aborting startup..."));
  EXPECT_TRUE(Db->CheckUptimes.empty());
  EXPECT_FALSE(Logic->Enabled());
}

// The clock starts at 08:00:00 on a Wednesday, so a 09:00 slot gives 3600000 ms. Moving the slot
// to 08:30, the reload at 08:00:05 gives 1795 s, which is 1795000 ms. A change of mode alone keeps
// the same due time.
TEST_F(ConnectorLogicTest, IdleReloadReschedulesOnAChangedTimeButNotOnAChangedMode) {
  ScanScheduling = 1;
  ScheduleSlots[3][0] = EncodeTime(9, 0, 0, 0);  // Wednesday
  SaveConfig();
  CreateAndEnable();
  EXPECT_EQ(Logic->tmProcess().Interval(), 3600000u);

  EditFile({"wednesdaytime1"}, [] { ScheduleSlots[3][0] = EncodeTime(8, 30, 0, 0); });
  Loop.RunFor(5000);
  EXPECT_EQ(Logic->tmProcess().Interval(), 1795000u);
  const auto due = Logic->tmProcess().DueMs();

  EditFile({"scanscheduling"}, [] { ScanScheduling = 0; });
  Loop.RunFor(5000);
  EXPECT_EQ(ScanScheduling, 0);
  EXPECT_EQ(Logic->tmProcess().Interval(), 1795000u);
  EXPECT_EQ(Logic->tmProcess().DueMs(), due);
  EXPECT_TRUE(Logic->tmIdle().Enabled());
}

// The idle tick clears runimmediate in the file and sets a 1000 ms interval. After that run the
// regular 600000 ms interval is back.
TEST_F(ConnectorLogicTest, RunImmediatelyStartsWithinOneIdleTick) {
  CreateAndEnable();
  Loop.RunFor(60000);
  EditFile({"runimmediate"}, [] { RunImmediate = true; });
  Loop.RunFor(5000);
  EXPECT_TRUE(HasLine(ltInfo, "tmIdleTimer", "Run Immediate detected; calling SetTimerInterval"));
  EXPECT_TRUE(HasLine(ltInfo, "Connector.SetTimerInterval", "Run Immediate detected; setting run time to Now"));
  EXPECT_EQ(Logic->tmProcess().Interval(), 1000u);
  EXPECT_EQ(FileValue("runimmediate"), "0");
  EXPECT_EQ(Cycles, 0);
  Loop.RunFor(1000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_EQ(Logic->tmProcess().Interval(), 600000u);
}

TEST_F(ConnectorLogicTest, ARunImmediatelyThatCannotBeClearedRunsOnceAndKeepsTheSchedule) {
  CreateAndEnable();
  Loop.RunFor(60000);
  EditFile({"runimmediate"}, [] { RunImmediate = true; });
  // Every save fails from now on: a folder holds the temporary file's name.
  ASSERT_TRUE(ForceDirectories(ConfigFilePath() + ".tmp" + std::to_string(getpid())));
  Loop.RunFor(5000);
  EXPECT_EQ(Logic->tmProcess().Interval(), 1000u);
  Loop.RunFor(1000);
  EXPECT_EQ(Cycles, 1);
  // The file still asks for a run; the reloads do not take it again and the countdown runs on.
  Loop.RunFor(60000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_EQ(CountLines("Run Immediate detected; setting run time to Now"), 1);
  EXPECT_EQ(FileValue("runimmediate"), "1");
  int saveErrors = 0;
  for (const std::string& line : Lines())
    if (line.find("while clearing runimmediate") != std::string::npos) ++saveErrors;
  EXPECT_EQ(saveErrors, 1);
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 2);
  // The streamed message is built only when the check fails, so front() is read only when the list
  // holds an entry.
  EXPECT_TRUE(HandlerErrors.empty()) << HandlerErrors.front();
  std::filesystem::remove(ConfigFilePath() + ".tmp" + std::to_string(getpid()));
}

// An exception from the cycle is logged and passed to the handler-error hook. Processing ends,
// both timers stay on with the same interval, and the next firing runs again.
TEST_F(ConnectorLogicTest, ACycleThatRaisesKeepsTheServiceScheduled) {
  Cycle = []() -> TCycleReport { throw std::runtime_error("GraphQL endpoint unreachable"); };
  CreateAndEnable();
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_TRUE(AnyLineContains("in Connector.tmProcessTimer while running Velmora sync cycle: GraphQL endpoint unreachable"));
  ASSERT_EQ(HandlerErrors.size(), 1u);
  EXPECT_TRUE(Logic->tmProcess().Enabled() && Logic->tmIdle().Enabled());
  EXPECT_FALSE(Logic->Processing());
  EXPECT_EQ(Logic->tmProcess().Interval(), 600000u);
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 2);
}

// A second Disable changes nothing. Closing and StopRequested stay set, and no timer fires over
// three intervals.
TEST_F(ConnectorLogicTest, DisableTwiceClearsTheFlagsAndStopsAllWork) {
  CreateAndEnable();
  EXPECT_TRUE(DatabaseReady);
  Logic->Disable();
  Logic->Disable();
  EXPECT_TRUE(Logic->Closing());
  EXPECT_TRUE(Logic->StopRequested());
  EXPECT_FALSE(Logic->Enabled());
  EXPECT_FALSE(DatabaseReady);
  Loop.RunFor(3 * 600000);
  EXPECT_EQ(Cycles, 0);
  EXPECT_FALSE(Logic->tmProcess().Enabled());
  EXPECT_FALSE(Logic->tmIdle().Enabled());
}

// The startup log prints each secret key with asterisks, and the secret values appear on no line.
TEST_F(ConnectorLogicTest, StartupLogShowsAsterisksForTheSecrets) {
  VelmoraApiKey = "vk_live_5up3r";
  QeltFTPPassword = "ftp-pw-77";
  DBPassword = "db-pw-88";
  SaveConfig();
  Create();
  EXPECT_TRUE(AnyLineContains("velmora_api_key=****"));
  EXPECT_TRUE(AnyLineContains("qeltftppassword=****"));
  EXPECT_TRUE(AnyLineContains("dbpassword=****"));
  for (const char* secret : {"vk_live_5up3r", "ftp-pw-77", "db-pw-88"}) EXPECT_FALSE(AnyLineContains(secret)) << secret;
}

// A configuration file that holds control characters (one never written by the programs reads
// back as noise) reaches the log quoted, line by line.
TEST_F(ConnectorLogicTest, StartupLogQuotesControlCharactersOfTheConfiguration) {
  // The explicit length keeps the embedded zero byte, which would otherwise end the literal there.
  WriteFileAtomic(ConfigFilePath(), ScrambleConfigBytes(std::string("dbhostname=a\x1b[2Jb\0c\nloglevel=9\n", 31)));
  Create();
  // Control bytes are logged as backslash-x escapes with two hex digits. No raw escape or zero
  // byte reaches any line.
  EXPECT_TRUE(AnyLineContains("dbhostname=a\\x1b[2Jb\\x00c"));
  EXPECT_FALSE(AnyLineContains("\x1b"));
  EXPECT_FALSE(AnyLineContains(std::string(1, '\0')));
}

// The first cycle sees the configured watermark and stores first. The second cycle sees first
// again, which shows the idle reload kept it. The batch size edited in the file meanwhile is not
// overwritten by the controller's older copy.
TEST_F(ConnectorLogicTest, WatermarksSurviveTheIdleReloadAndAConcurrentEdit) {
  const TDateTime first = EncodeDateTime(2024, 12, 31, 23, 59, 58, 0);
  const TDateTime second = EncodeDateTime(2025, 1, 1, 8, 9, 0, 0);
  std::vector<TDateTime> seen;
  Cycle = [&] {
    seen.push_back(VelmoraLastSyncOrders);
    VelmoraLastSyncOrders = seen.size() == 1 ? first : second;
    VelmoraLastSyncCustomers = first;
    return TCycleReport{true, {}};
  };
  CreateAndEnable();
  // The configurator changes another key while the service runs with its older copy.
  EditFile({"velmora_batch_size"}, [] { VelmoraBatchSize = 77; });
  Loop.RunFor(600000);
  ASSERT_EQ(Cycles, 1);
  EXPECT_EQ(FileValue("velmora_last_sync_orders"), WatermarkToText(first));
  EXPECT_EQ(FileValue("velmora_last_sync_customers"), WatermarkToText(first));
  EXPECT_EQ(FileValue("velmora_batch_size"), "77");

  Loop.RunFor(5000);  // idle reload
  EXPECT_EQ(VelmoraLastSyncOrders, first);
  EXPECT_EQ(VelmoraBatchSize, 77);
  Loop.RunFor(600000);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], first);
  EXPECT_EQ(FileValue("velmora_last_sync_orders"), WatermarkToText(second));
}

// A watermark set before the cycle raises is still written to the file.
TEST_F(ConnectorLogicTest, WatermarksOfAFailedCycleAreSavedToo) {
  const TDateTime mark = EncodeDateTime(2024, 11, 2, 10, 0, 0, 0);
  Cycle = [&]() -> TCycleReport {
    VelmoraLastSyncCustomers = mark;
    throw std::runtime_error("batch rejected");
  };
  CreateAndEnable();
  Loop.RunFor(600000);
  EXPECT_EQ(FileValue("velmora_last_sync_customers"), WatermarkToText(mark));
}

// Thirty seconds pass inside the cycle, so the idle timer would be due. ProcessWhileQueryOpens
// takes the queued Stop, yet fires no timer event and does not enter idling.
TEST_F(ConnectorLogicTest, StopWhileAQueryOpensIsHandledWithoutTimerEvents) {
  bool stopSeen = false;
  Cycle = [&] {
    Clock->Advance(30000);  // a long open: the idle timer would be due
    Loop.PostRequest(TLoopRequest::Stop);
    Logic->ProcessWhileQueryOpens();
    stopSeen = Logic->StopRequested();
    EXPECT_FALSE(Logic->Idling());
    return TCycleReport{false, {}};
  };
  CreateAndEnable();
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_TRUE(stopSeen);
  EXPECT_FALSE(Logic->Processing());
  // The controller is closing, so a further interval runs no cycle and leaves the process timer
  // off.
  Loop.RunFor(600000);  // closing: the next event leaves the timers off
  EXPECT_EQ(Cycles, 1);
  EXPECT_FALSE(Logic->tmProcess().Enabled());
}

// The stop question answers false until a Stop is queued, then true on every later call. It also
// consumes the request, so none is left pending after the cycle.
TEST_F(ConnectorLogicTest, TheCyclesStopQuestionTakesAQueuedStopAtOnce) {
  // A signal queues a stop while rows are read: the next question of the cycle answers it.
  std::vector<bool> answers;
  Cycle = [&] {
    answers.push_back(CycleStop());
    Loop.PostRequest(TLoopRequest::Stop);
    answers.push_back(CycleStop());
    answers.push_back(CycleStop());
    return TCycleReport{false, {}};
  };
  CreateAndEnable();
  Loop.RunFor(600000);
  EXPECT_EQ(Cycles, 1);
  EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));
  EXPECT_TRUE(Logic->Closing());
  EXPECT_FALSE(Loop.RequestPending());
}

// RunOnce checks the database before calling the cycle. When the check fails it returns false, and
// the cycle count stays at one.
TEST_F(ConnectorLogicTest, RunOnceChecksTheDatabaseRunsACycleAndSavesWatermarks) {
  const TDateTime mark = EncodeDateTime(2024, 12, 1, 0, 0, 0, 0);
  Cycle = [&] {
    VelmoraLastSyncUsers = mark;
    return TCycleReport{true, {{"users", 3, 3, 0, 0, "ok"}}};
  };
  Create();
  TCycleReport report;
  EXPECT_TRUE(Logic->RunOnce(report));
  EXPECT_TRUE(report.Success);
  ASSERT_EQ(report.Passes.size(), 1u);
  EXPECT_EQ(FileValue("velmora_last_sync_users"), WatermarkToText(mark));

  Db->HasLocalUPC = false;
  EXPECT_FALSE(Logic->RunOnce(report));
  EXPECT_EQ(Cycles, 1);
}

// The passes the raising cycle wrote through Report reach the caller, with Success cleared. The
// watermark is still saved.
TEST_F(ConnectorLogicTest, RunOnceReportsThePassesOfACycleThatRaised) {
  const TDateTime mark = EncodeDateTime(2024, 12, 2, 0, 0, 0, 0);
  Cycle = [&]() -> TCycleReport {
    VelmoraLastSyncCustomers = mark;
    *Report = TCycleReport{true, {{"customers", 120, 3, 0, 0, "complete"}, {"orders", 0, 0, 0, 0, "error: no such table"}}};
    throw std::runtime_error("no such table: invoice");
  };
  Create();
  TCycleReport report;
  EXPECT_FALSE(Logic->RunOnce(report));
  EXPECT_FALSE(report.Success);
  ASSERT_EQ(report.Passes.size(), 2u);
  EXPECT_EQ(report.Passes[0].Read, 120);
  EXPECT_EQ(report.Passes[1].Status, "error: no such table");
  EXPECT_EQ(FileValue("velmora_last_sync_customers"), WatermarkToText(mark));
  EXPECT_TRUE(AnyLineContains("no such table: invoice"));

  // The next cycle starts from an empty report.
  Cycle = [] { return TCycleReport{true, {}}; };
  // The same report object is passed again, and RunOnce clears its earlier passes before the new
  // cycle.
  EXPECT_TRUE(Logic->RunOnce(report));
  EXPECT_TRUE(report.Passes.empty());
}

// The status file reads Running inside the cycle. The cycle starts at 08:10:00 and advances 65 s,
// so it ends at 08:11:05, and the next run is one interval after the end: 08:21:05.
TEST_F(ConnectorLogicTest, StatusFileFollowsTheServiceThroughItsCycles) {
  auto status = [] {
    std::optional<TConnectorStatus> s = ReadStatusFile();
    EXPECT_TRUE(s.has_value());
    return s.value_or(TConnectorStatus{});
  };
  std::string stateDuringCycle;
  Cycle = [&] {
    stateDuringCycle = status().State;
    Clock->Advance(65000);
    return TCycleReport{true, {{"users", 24, 1, 0, 2, "complete", "complete"}}};
  };
  CreateAndEnable();
  EXPECT_EQ(status().State, StatusIdle);
  EXPECT_FALSE(status().LastCycle.has_value());
  EXPECT_NEAR(status().NextRun, EncodeDateTime(2025, 1, 1, 8, 10, 0, 0), 1.0 / SecsPerDay);

  Loop.RunFor(600000);
  ASSERT_EQ(Cycles, 1);
  EXPECT_EQ(stateDuringCycle, StatusRunning);
  TConnectorStatus after = status();
  EXPECT_EQ(after.State, StatusIdle);
  ASSERT_TRUE(after.LastCycle.has_value());
  EXPECT_TRUE(after.LastCycle->Succeeded);
  EXPECT_NEAR(after.LastCycle->Start, EncodeDateTime(2025, 1, 1, 8, 10, 0, 0), 1.0 / SecsPerDay);
  EXPECT_NEAR(after.LastCycle->End, EncodeDateTime(2025, 1, 1, 8, 11, 5, 0), 1.0 / SecsPerDay);
  EXPECT_EQ(after.LastCycle->Passes, (std::vector<TStatusPass>{{"users", "complete", 24, 1, 0, 2}}));
  EXPECT_NEAR(after.NextRun, EncodeDateTime(2025, 1, 1, 8, 21, 5, 0), 1.0 / SecsPerDay);

  // A database that cannot be used: the run is a failed cycle with the reason.
  Db->HasLocalUPC = false;
  Loop.RunFor(600000);
  after = status();
  EXPECT_EQ(after.State, StatusWaitingForDatabase);
  ASSERT_TRUE(after.LastCycle.has_value());
  EXPECT_FALSE(after.LastCycle->Succeeded);
  EXPECT_NE(after.LastCycle->Error.find("The Retail Pro database is not ready"), std::string::npos)
      << after.LastCycle->Error;
  EXPECT_EQ(Cycles, 1);

  // A new controller (a restarted service) keeps the last cycle; a stop says stopped.
  Db->HasLocalUPC = true;
  // The status file outlives the controller, and a new one keeps its last cycle.
  Logic.reset();
  CreateAndEnable();
  EXPECT_EQ(status().LastCycle, after.LastCycle);
  Logic->Disable();
  EXPECT_EQ(status().State, StatusStopped);
}

// Each case resets the stored upload time and batch size in the file, then advances an hour. The
// time moves to the current clock time only when the cycle succeeds, is not a dry run, and does
// not raise.
TEST_F(ConnectorLogicTest, LastSuccessfulUploadMovesOnlyAfterASuccessfulLiveCycle) {
  const TDateTime before = EncodeDateTime(2024, 12, 30, 8, 0, 0, 0);
  LastSuccessfulUpload = before;
  SaveConfig();
  const struct {
    const char* Name;
    bool Success;
    bool DryRun;
    bool Raises;
    bool Moves;
  } cases[] = {
      {"failed batch", false, false, false, false},
      {"cycle raised", true, false, true, false},
      {"dry run", true, true, false, false},
      {"live success", true, false, false, true},
  };
  Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EditFile({"lastsuccessfulupload", "velmora_batch_size"}, [&] {
      LastSuccessfulUpload = before;
      VelmoraBatchSize = 42;
    });
    Cycle = [&]() -> TCycleReport {
      if (c.Raises) throw std::runtime_error("ORA-03113");
      TCycleReport r{c.Success, {}};
      r.DryRun = c.DryRun;
      return r;
    };
    Clock->Advance(3600000);
    TCycleReport report;
    Logic->RunOnce(report);
    // The file stores the time converted to UTC, to the millisecond.
    const std::string expected = c.Moves ? FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", LocalToUTC(Clock->Now()))
                                         : FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", LocalToUTC(before));
    EXPECT_EQ(FileValue("lastsuccessfulupload"), expected);
    // Only that key (and the watermarks) is written: an edit made meanwhile stays.
    EXPECT_EQ(FileValue("velmora_batch_size"), "42");
  }
}

}  // namespace
