// The configuration into the controls at start, and back into the file at Save.
#include <sys/stat.h>
#include <unistd.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "ConfiguratorTestSupport.h"
#include "config/uConnectorConfig.h"
#include "config/uConfigForms.h"
#include "config/uVelmoraConfig.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/FileUtils.h"
#include "support/ExpectAsNobody.h"

namespace {

// Returns std::string so EXPECT_EQ can compare with literals and print both sides on failure.
std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

// Every key the window shows, none at its default.
const std::vector<std::string> kFullConfig = {
    "clientids=1.1=1|1.2=0",
    "vendors=ACME=TRUE|BOLT=False",
    "usevendorfilters=True",
    "scanscheduling=0",
    "scaninterval=10800000",
    "sleepbegin=11:00 PM",
    "sleepend=02:30 AM",
    "sundaytime1=08:00 AM",
    "wednesdaytime3=01:15 PM",
    "saturdaytime6=11:45 PM",
    "loglevel=5",
    "dbhostname=oraclebox",
    "dbconnectdelay=45",
    "debug=1",
    "debugsmtp=1",
    "createextendedbatch=1",
    "upcpadlength=13",
    "restartonmissingdata=True",
    "lastsuccessfulupload=2025-01-01 12:00:00.000",
    "dbprovider=SQLite",
    "velmora_api_key=key-123",
    "velmora_endpoint=https://example.test/graphql",
    "velmora_integration_id=int-7",
    "velmora_mode=csv",
    "velmora_batch_size=250",
    "velmora_sync_customers=0",
    "velmora_sync_products=1",
    "velmora_sync_variants=0",
    "velmora_sync_orders=1",
    "velmora_dry_run=1",
    "velmora_dry_run_path=/srv/dry",
    "velmora_last_sync_customers=2025-03-01T10:00:00.000Z",
};

}  // namespace

// Each test points dbfile at a file that does not exist, so the start-up lookups fail and only the
// non-list settings are exercised.
class LoadSave : public ConfiguratorTest {
 protected:
  void SetUp() override {
    ConfiguratorTest::SetUp();
    // The database is not reachable here: the lists stay empty, everything else works.
    DBFileLine = "dbfile=" + Dir + "no-such.db";
  }
  std::string DBFileLine;
};

TEST_F(LoadSave, EveryKeyMapsIntoItsControl) {
  std::vector<std::string> lines = kFullConfig;
  lines.push_back(DBFileLine);
  WriteConfig(lines);
  TfrmVelmoraConfig& f = Open();

  EXPECT_TRUE(f.cbUseVendorFilters->isChecked());
  EXPECT_EQ(f.rgSchedulingItems->checkedId(), 0);
  // 10800000 ms is split as 10800000 / 3600000 = 3 hours with nothing left over, so minutes show
  // 0.
  EXPECT_EQ(f.spnScanIntervalHours->value(), 3);
  EXPECT_EQ(f.spnScanIntervalMinutes->value(), 0);
  EXPECT_EQ(Text(f.edtSleepBegin), "11:00 PM");
  EXPECT_EQ(Text(f.edtSleepEnd), "02:30 AM");
  // edtScheduleTimes is indexed [day][slot], with day 0 as Sunday: sundaytime1 is [0][0],
  // wednesdaytime3 is [3][2] and saturdaytime6 is [6][5].
  EXPECT_EQ(Text(f.edtScheduleTimes[0][0]), "08:00 AM");
  EXPECT_EQ(Text(f.edtScheduleTimes[3][2]), "01:15 PM");
  EXPECT_EQ(Text(f.edtScheduleTimes[6][5]), "11:45 PM");
  EXPECT_EQ(Text(f.edtScheduleTimes[1][0]), "");
  // Interval mode shows the interval and the sleep window, not the weekly times.
  EXPECT_TRUE(f.pnlScheduleTimes->isHidden());
  EXPECT_FALSE(f.pnlScanInterval->isHidden());
  EXPECT_EQ(f.spnLoggingLevel->value(), 5);
  EXPECT_EQ(Text(f.edtDBHostname), "oraclebox");
  EXPECT_EQ(Text(f.edtDBConnectDelay), "45");
  EXPECT_TRUE(f.cbDebug->isChecked());
  EXPECT_TRUE(f.cbDebugSMTP->isChecked());
  EXPECT_TRUE(f.cbCreateExtendedBatch->isChecked());
  EXPECT_EQ(Text(f.edtUPCPadLength), "13");
  EXPECT_TRUE(f.cbRestartOnMissingData->isChecked());
  EXPECT_EQ(f.lblLastSuccessfulUpload->text().toStdString().substr(0, 10), "01-01-2025");
  EXPECT_EQ(Text(f.edtVelmoraAPIKey), "key-123");
  // The key is loaded but shown masked.
  EXPECT_EQ(f.edtVelmoraAPIKey->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Text(f.edtVelmoraEndpoint), "https://example.test/graphql");
  EXPECT_EQ(f.lblVelmoraIntegrationId->text().toStdString(), "int-7");
  // "csv" selects index 1; index 0 writes "graphql", as the row in
  // SaveWritesEveryKeyTheWindowEdits shows.
  EXPECT_EQ(f.cbVelmoraMode->currentIndex(), 1);
  EXPECT_EQ(f.spnVelmoraBatchSize->value(), 250);
  EXPECT_FALSE(f.cbVelmoraSyncCustomers->isChecked());
  EXPECT_TRUE(f.cbVelmoraSyncProducts->isChecked());
  EXPECT_FALSE(f.cbVelmoraSyncVariants->isChecked());
  EXPECT_TRUE(f.cbVelmoraSyncOrders->isChecked());
  EXPECT_TRUE(f.cbVelmoraDryRun->isChecked());
  EXPECT_EQ(Text(f.edtVelmoraDryRunPath), "/srv/dry");
  EXPECT_EQ(f.pcMain->currentIndex(), 0);
}

TEST_F(LoadSave, MissingKeysShowTheDefaults) {
  WriteConfig({"dbprovider=SQLite", DBFileLine});
  TfrmVelmoraConfig& f = Open();
  EXPECT_FALSE(f.cbUseVendorFilters->isChecked());
  // The default scheduling item is 1, the weekly times, so their panel shows and the interval
  // panel hides.
  EXPECT_EQ(f.rgSchedulingItems->checkedId(), 1);
  // The default interval of 600000 ms is 0 h 10 min: 600000 / 60000 = 10 minutes.
  EXPECT_EQ(f.spnScanIntervalHours->value(), 0);  // 600000 ms
  EXPECT_EQ(f.spnScanIntervalMinutes->value(), 10);
  EXPECT_FALSE(f.pnlScheduleTimes->isHidden());
  EXPECT_TRUE(f.pnlScanInterval->isHidden());
  EXPECT_EQ(Text(f.edtSleepBegin), "");
  EXPECT_EQ(Text(f.edtSleepEnd), "");
  for (const auto& day : f.edtScheduleTimes)
    for (const QLineEdit* e : day) EXPECT_EQ(Text(e), "");
  EXPECT_EQ(f.spnLoggingLevel->value(), 1);
  // An absent delay shows 120, the same value Save writes for an emptied field in
  // SaveWritesTheControlsBack.
  EXPECT_EQ(Text(f.edtDBConnectDelay), "120");
  EXPECT_EQ(Text(f.edtUPCPadLength), "0");
  EXPECT_EQ(Text(f.edtDBHostname), "");
  EXPECT_EQ(Text(f.edtVelmoraEndpoint), VelmoraDefaultEndpoint);
  EXPECT_EQ(f.cbVelmoraMode->currentIndex(), 0);
  EXPECT_EQ(f.spnVelmoraBatchSize->value(), 50);
  for (const QCheckBox* c : {f.cbVelmoraSyncCustomers, f.cbVelmoraSyncProducts, f.cbVelmoraSyncVariants,
                             f.cbVelmoraSyncOrders})
    EXPECT_TRUE(c->isChecked()) << c->objectName().toStdString();
  for (const QCheckBox* c : {f.cbVelmoraDryRun, f.cbDebug, f.cbDebugSMTP, f.cbCreateExtendedBatch,
                             f.cbRestartOnMissingData})
    EXPECT_FALSE(c->isChecked()) << c->objectName().toStdString();
  EXPECT_EQ(Text(f.edtVelmoraAPIKey), "");
  EXPECT_EQ(Text(f.edtVelmoraDryRunPath), "");
}

TEST_F(LoadSave, ALastUploadOlderThanTwoDaysShowsInRed) {
  // The clock is fixed at 2025-06-10 12:00, so the two stamps below are 3 days and 1 day old.
  auto clock = std::make_shared<TManualClock>(EncodeDateTime(2025, 6, 10, 12, 0, 0, 0));
  SetDefaultClock(clock);
  struct TCase {
    const char* Stamp;  // local time; the file holds UTC, so the zone must not matter: days apart
    bool Red;
  };
  for (const TCase& c : {TCase{"2025-06-07 12:00:00", true}, TCase{"2025-06-09 12:00:00", false}}) {
    // The global is cleared so the stamp loaded by the previous iteration cannot satisfy this one.
    LastSuccessfulUpload = 0;
    WriteConfig({"dbprovider=SQLite", DBFileLine,
                 std::string("lastsuccessfulupload=") + StampText(*TryParseDateTime(c.Stamp))});
    // Each iteration opens a new window, which reads the file just written.
    TfrmVelmoraConfig& f = Open();
    EXPECT_EQ(f.lblLastSuccessfulUpload->palette().color(QPalette::WindowText) == Qt::red, c.Red) << c.Stamp;
    EXPECT_EQ(f.lblLastSuccessfulUpload->text().toStdString(),
              FormatDateTime("mm-dd-yyyy hh:nn:ss", *TryParseDateTime(c.Stamp)));
  }
}

TEST_F(LoadSave, SaveWritesTheControlsBack) {
  WriteConfig({"dbprovider=SQLite", DBFileLine, "scaninterval=600000"});
  TfrmVelmoraConfig& f = Open();
  TakeMessages();
  // Choosing item 0 switches the panels at once, without a Save.
  f.rgSchedulingItems->button(0)->click();
  EXPECT_TRUE(f.pnlScheduleTimes->isHidden());
  EXPECT_FALSE(f.pnlScanInterval->isHidden());
  // Lower-case input is normalized: the file and the control both end up with "10:00 PM".
  f.edtSleepBegin->setText("10:00 pm");
  // Slot [2][4] is tuesdaytime5; "6:15" with no AM or PM is written as "06:15 AM".
  f.edtScheduleTimes[2][4]->setText("6:15");
  f.spnLoggingLevel->setValue(4);
  // Surrounding blanks are trimmed before writing: "dbhost".
  f.edtDBHostname->setText("  dbhost  ");
  f.edtDBConnectDelay->setText("");
  f.edtUPCPadLength->setText("11");
  f.cbDebug->setChecked(true);
  f.cbRestartOnMissingData->setChecked(true);
  f.edtVelmoraAPIKey->setText(" new-key ");
  // An emptied endpoint writes no line at all, so the default applies when the file is read.
  f.edtVelmoraEndpoint->setText("");
  f.cbVelmoraMode->setCurrentIndex(1);
  f.spnVelmoraBatchSize->setValue(75);
  f.cbVelmoraSyncVariants->setChecked(false);
  f.cbVelmoraDryRun->setChecked(true);
  f.edtVelmoraDryRunPath->setText("/tmp/dry ");
  f.btnSave->click();
  EXPECT_TRUE(TakeMessages().empty());  // no message box; the status line says what happened
  EXPECT_EQ(f.lblStatus->text().toStdString(), "Saved 15 settings to " + ConfigFilePath());
  EXPECT_FALSE(f.HasUnsavedEdits());

  const TStringList file = ReadConfig();
  EXPECT_EQ(file.Values("scanscheduling"), "0");
  // The interval control was not touched, so the file keeps its stored value even though item 0 is
  // now chosen.
  EXPECT_EQ(file.Values("scaninterval"), "600000");  // untouched: as it was read
  EXPECT_EQ(file.Values("sleepbegin"), "10:00 PM");
  EXPECT_EQ(Text(f.edtSleepBegin), "10:00 PM");
  EXPECT_EQ(file.Values("tuesdaytime5"), "06:15 AM");
  // An empty time slot writes no line.
  EXPECT_EQ(file.IndexOfName("fridaytime1"), -1);
  EXPECT_EQ(file.Values("loglevel"), "4");
  // Save also applies the new level to the running default logger.
  EXPECT_EQ(GetDefaultLogLevel(), 4);
  EXPECT_EQ(file.Values("dbhostname"), "dbhost");
  EXPECT_EQ(file.Values("dbconnectdelay"), "120");
  EXPECT_EQ(file.Values("upcpadlength"), "11");
  EXPECT_EQ(file.Values("debug"), "1");
  EXPECT_EQ(file.Values("restartonmissingdata"), "True");
  EXPECT_EQ(file.Values("velmora_api_key"), "new-key");
  EXPECT_EQ(file.IndexOfName("velmora_endpoint"), -1);  // empty: the default applies
  EXPECT_EQ(file.Values("velmora_mode"), "csv");
  EXPECT_EQ(file.Values("velmora_batch_size"), "75");
  EXPECT_EQ(file.Values("velmora_sync_variants"), "0");
  EXPECT_EQ(file.Values("velmora_dry_run"), "1");
  EXPECT_EQ(file.Values("velmora_dry_run_path"), "/tmp/dry");
  EXPECT_EQ(file.Values("dbfile"), Dir + "no-such.db");
  // The new key is written to the file but must not appear in any log.
  EXPECT_EQ(LogText().find("new-key"), std::string::npos);
}

TEST_F(LoadSave, KeysTheWindowDoesNotEditSurviveSave) {
  std::vector<std::string> lines = kFullConfig;
  lines.push_back(DBFileLine);
  lines.push_back("runimmediate=1");
  WriteConfig(lines);
  TfrmVelmoraConfig& f = Open();

  // Meanwhile the service consumed the run request, advanced a watermark and the integration id
  // was set by hand.
  TStringList file = ReadConfig();
  file.SetValue("runimmediate", "0");
  file.SetValue("velmora_last_sync_customers", "2025-04-02T08:30:00.000Z");
  file.SetValue("velmora_integration_id", "int-8");
  WriteFileAtomic(ConfigFilePath(), ScrambleConfigBytes(file.Text()));

  f.edtDBHostname->setText("otherhost");
  f.btnSave->click();
  file = ReadConfig();
  EXPECT_EQ(file.Values("dbhostname"), "otherhost");
  EXPECT_EQ(file.Values("runimmediate"), "0");
  EXPECT_EQ(file.Values("velmora_last_sync_customers"), "2025-04-02T08:30:00.000Z");
  EXPECT_EQ(file.Values("velmora_integration_id"), "int-8");
  // The store list never loaded: the stored store entries stay as they were.
  EXPECT_EQ(file.Values("clientids"), "1.1=1|1.2=0");
  // The BOLT entry is dropped because its value is False, while the selected ACME stays.
  EXPECT_EQ(file.Values("vendors"), "ACME=TRUE");  // BOLT=False leaves at Save
}

TEST_F(LoadSave, ASaveThatCannotWriteShowsTheError) {
  WriteConfig({"dbprovider=SQLite", DBFileLine});
  TfrmVelmoraConfig& f = Open();
  TakeMessages();
  // A folder where the file should be: it cannot be replaced.
  std::filesystem::remove(ConfigFilePath());
  std::filesystem::create_directory(ConfigFilePath());
  f.btnSave->click();
  const auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find(ConfigFileName), std::string::npos) << shown[0];
}

// A value the operator did not touch goes back exactly as it was read, whatever the control can
// show; an edited interval stays within 5 minutes and 24 hours.
TEST_F(LoadSave, UntouchedValuesAreWrittenBackAsRead) {
  struct TCase {
    std::vector<std::string> Stored;
    int Hours, Minutes;       // what the interval control shows
    int Scheduling;           // the chosen item
  };
  const TCase cases[] = {
      {{"scaninterval=600000"}, 0, 10, 1},
      {{"scaninterval=43200000"}, 12, 0, 1},
      {{"scaninterval=90500", "loglevel=12"}, 0, 5, 1},  // not whole minutes, a level above the control's 9
      // The service runs any mode but 1 by interval; an interval it cannot use reads as its default.
      {{"scaninterval=0", "scanscheduling=2"}, 0, 10, 0},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> lines = c.Stored;
    lines.insert(lines.end(), {"dbprovider=SQLite", DBFileLine, "sleepend=01:00 AM"});
    WriteConfig(lines);
    TfrmVelmoraConfig& f = Open();
    EXPECT_EQ(f.spnScanIntervalHours->value(), c.Hours) << c.Stored[0];
    EXPECT_EQ(f.spnScanIntervalMinutes->value(), c.Minutes) << c.Stored[0];
    EXPECT_EQ(f.rgSchedulingItems->checkedId(), c.Scheduling) << c.Stored[0];
    EXPECT_FALSE(f.HasUnsavedEdits());
    // Another value is edited; the stored ones stay byte for byte.
    f.edtSleepEnd->setText("02:00 AM");
    ASSERT_TRUE(f.SaveSettings());
    const TStringList file = ReadConfig();
    for (const std::string& line : c.Stored) {
      const std::string key = line.substr(0, line.find('='));
      // The line is rebuilt from the saved value and compared with the stored text byte for byte.
      EXPECT_EQ(key + "=" + file.Values(key), line);
    }
    EXPECT_EQ(file.Values("sleepend"), "02:00 AM");
    EXPECT_EQ(file.IndexOfName("sleepbegin"), -1);  // shown empty, left empty
  }
}

TEST_F(LoadSave, AnEditedIntervalIsHeldToFiveMinutesAndADay) {
  struct TCase {
    int Hours, Minutes;
    const char* Saved;
  };
  // 1 h 30 min gives (60 + 30) × 60000 = 5400000. 0 h 0 min is raised to the 5-minute floor of
  // 300000. 24 h 45 min is capped at one day, 86400000. 0 h 7 min gives 420000.
  for (const TCase& c : {TCase{1, 30, "5400000"}, TCase{0, 0, "300000"}, TCase{24, 45, "86400000"},
                         TCase{0, 7, "420000"}}) {
    WriteConfig({"dbprovider=SQLite", DBFileLine, "scaninterval=600000"});
    TfrmVelmoraConfig& f = Open();
    f.spnScanIntervalHours->setValue(c.Hours);
    f.spnScanIntervalMinutes->setValue(c.Minutes);
    ASSERT_TRUE(f.SaveSettings());
    EXPECT_EQ(ReadConfig().Values("scaninterval"), c.Saved) << c.Hours << " h " << c.Minutes << " min";
  }
}

// Every key the window edits is written when its control changes: a key left out of Save fails
// its row. The rows are this test's own list, checked against the window's list of keys.
TEST_F(LoadSave, SaveWritesEveryKeyTheWindowEdits) {
  std::vector<std::string> lines = kFullConfig;
  lines.push_back(DBFileLine);
  WriteConfig(lines);
  TfrmVelmoraConfig& f = Open();
  struct TRow {
    std::string Key;
    std::function<void()> Change;
    std::string Written;
  };
  std::vector<TRow> rows = {
      {"usevendorfilters", [&] { f.cbUseVendorFilters->setChecked(false); }, "False"},
      {"scanscheduling", [&] { f.rgSchedulingItems->button(1)->setChecked(true); }, "1"},
      {"scaninterval", [&] { f.spnScanIntervalMinutes->setValue(20); }, "12000000"},  // 3 h 20 min
      {"sleepbegin", [&] { f.edtSleepBegin->setText("9:15 pm"); }, "09:15 PM"},
      {"sleepend", [&] { f.edtSleepEnd->setText("03:45 AM"); }, "03:45 AM"},
      {"loglevel", [&] { f.spnLoggingLevel->setValue(7); }, "7"},
      {"dbhostname", [&] { f.edtDBHostname->setText("db2"); }, "db2"},
      {"dbconnectdelay", [&] { f.edtDBConnectDelay->setText("30"); }, "30"},
      {"debug", [&] { f.cbDebug->setChecked(false); }, "0"},
      {"debugsmtp", [&] { f.cbDebugSMTP->setChecked(false); }, "0"},
      {"createextendedbatch", [&] { f.cbCreateExtendedBatch->setChecked(false); }, "0"},
      {"velmora_api_key", [&] { f.edtVelmoraAPIKey->setText("key-456"); }, "key-456"},
      {"velmora_endpoint", [&] { f.edtVelmoraEndpoint->setText("https://other.test/graphql"); },
       "https://other.test/graphql"},
      {"velmora_mode", [&] { f.cbVelmoraMode->setCurrentIndex(0); }, "graphql"},
      {"velmora_batch_size", [&] { f.spnVelmoraBatchSize->setValue(20); }, "20"},
      {"velmora_sync_customers", [&] { f.cbVelmoraSyncCustomers->setChecked(true); }, "1"},
      {"velmora_sync_products", [&] { f.cbVelmoraSyncProducts->setChecked(false); }, "0"},
      {"velmora_sync_variants", [&] { f.cbVelmoraSyncVariants->setChecked(true); }, "1"},
      {"velmora_sync_orders", [&] { f.cbVelmoraSyncOrders->setChecked(false); }, "0"},
      {"velmora_dry_run", [&] { f.cbVelmoraDryRun->setChecked(false); }, "0"},
      {"velmora_dry_run_path", [&] { f.edtVelmoraDryRunPath->setText("/srv/other"); }, "/srv/other"},
      {"upcpadlength", [&] { f.edtUPCPadLength->setText("14"); }, "14"},
      {"restartonmissingdata", [&] { f.cbRestartOnMissingData->setChecked(false); }, "False"},
  };
  const char* const days[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s) {
      // A different time in every slot: 01:00 AM, 01:01 AM, ...
      const int n = d * 6 + s;
      char text[16];
      // The hour cycles 1 to 12 and the minute is n itself, from 0 to 41. For example, d = 6 and s
      // = 5 give n = 41 and "06:41 AM"; no two slots share a time.
      std::snprintf(text, sizeof text, "%02d:%02d AM", n % 12 + 1, n);
      QLineEdit* e = f.edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)];
      rows.push_back({std::string(days[d]) + "time" + std::to_string(s + 1), [e, t = std::string(text)] {
                        e->setText(QString::fromStdString(t));
                      },
                      text});
    }
  // "clientids" and "vendors" come from the lists (their own tests); every other key has a row.
  std::vector<std::string> covered;
  for (const TRow& r : rows) covered.push_back(r.Key);
  // Only "vendors" is skipped here, so every other key in the window's list needs a row, or the
  // test fails by name.
  for (const std::string& key : EditedConfigKeys(false)) {
    if (key == "vendors") continue;
    EXPECT_NE(std::find(covered.begin(), covered.end(), key), covered.end()) << key << " has no row";
  }

  const TStringList before = ReadConfig();
  for (const TRow& r : rows) {
    r.Change();
    // Each new value must differ from the file, otherwise a key that Save forgets would still
    // match.
    ASSERT_NE(before.Values(r.Key), r.Written) << r.Key << ": the change must show in the file";
  }
  ASSERT_TRUE(f.SaveSettings());
  const TStringList file = ReadConfig();
  for (const TRow& r : rows) EXPECT_EQ(file.Values(r.Key), r.Written) << r.Key;
}

TEST_F(LoadSave, AnInvalidTimeIsRefusedAtEverySaveAndNothingIsWritten) {
  WriteConfig({"dbprovider=SQLite", DBFileLine, "mondaytime2=08:00 AM"});
  TfrmVelmoraConfig& f = Open();
  TakeMessages();
  // Slot [1][1] is mondaytime2, which is why the message must say "Monday time 2" and quote the
  // typed text.
  f.edtScheduleTimes[1][1]->setText("930");
  f.edtDBHostname->setText("edited");
  for (int attempt = 0; attempt < 2; ++attempt) {
    f.btnSave->click();
    const auto shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u) << "attempt " << attempt;
    EXPECT_NE(shown[0].find("\"930\""), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("Monday time 2"), std::string::npos) << shown[0];
    EXPECT_EQ(f.edtScheduleTimes[1][1]->text().toStdString(), "930");
    const TStringList file = ReadConfig();
    EXPECT_EQ(file.Values("mondaytime2"), "08:00 AM");
    // The valid host-name edit is not written either, because the refused time stops the whole
    // save.
    EXPECT_EQ(file.IndexOfName("dbhostname"), -1);
  }
  // Run Immediately saves too: refused the same way, and no run is requested.
  f.btnRunImmediate->click();
  EXPECT_EQ(TakeMessages().size(), 1u);
  // Run Immediately goes through the same refused save, so no run request reaches the file.
  EXPECT_EQ(ReadConfig().IndexOfName("runimmediate"), -1);
}

TEST_F(LoadSave, ALineBreakInAValueIsRefusedNamingTheField) {
  WriteConfig({"dbprovider=SQLite", DBFileLine, "velmora_api_key=abc"});
  TfrmVelmoraConfig& f = Open();
  TakeMessages();
  struct TCase {
    QLineEdit* Field;
    const char* Caption;
  };
  for (const TCase& c : {TCase{f.edtVelmoraAPIKey, "Velmora API Key"}, TCase{f.edtDBHostname, "Database host name"},
                         TCase{f.edtVelmoraDryRunPath, "Dry-run folder"}}) {
    const QString old = c.Field->text();
    // Only one field is broken at a time, and its old text is restored, so each refusal must name
    // that field.
    c.Field->setText("abc\nPART2");
    EXPECT_FALSE(f.SaveSettings());
    const auto shown = TakeMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.Caption), std::string::npos) << shown[0];
    c.Field->setText(old);
  }
  // A CR LF pair is refused as well; the file keeps the old key, and the typed text never reaches
  // the log.
  f.edtVelmoraAPIKey->setText("abc\r\nPART2");
  EXPECT_FALSE(f.SaveSettings());
  TakeMessages();
  EXPECT_EQ(ReadConfig().Values("velmora_api_key"), "abc");
  EXPECT_EQ(LogText().find("PART2"), std::string::npos);
}

TEST_F(LoadSave, AFileThatIsNotAConfigurationIsReplacedOnlyWhenTheOperatorSaysSo) {
  // Random bytes: no line names a configuration key.
  WriteFileAtomic(ConfigFilePath(), std::string("\x01\x7f\x13garbage=\x02\r\n\xfe\xfd no equals\r\n", 26));
  // The exact bytes are kept so the No answer can be shown to leave the file untouched.
  const std::string garbage = ReadFileBytes(ConfigFilePath());
  TfrmVelmoraConfig& f = Open();
  EXPECT_NE(f.lblStatus->text().toStdString().find("holds no configuration setting"), std::string::npos);
  TakeMessages();
  TMessageBox::SetNextAnswer(TMessageBox::No);
  EXPECT_FALSE(f.SaveSettings());
  EXPECT_EQ(ReadFileBytes(ConfigFilePath()), garbage);

  TMessageBox::SetNextAnswer(TMessageBox::Yes);
  ASSERT_TRUE(f.SaveSettings());
  const TStringList file = ReadConfig();
  // The Yes answer replaces the file with a full configuration: more than 10 key lines, the
  // default interval, and no line without '='.
  EXPECT_GT(ConfigKeyLineCount(file), 10);
  EXPECT_EQ(file.Values("scaninterval"), "600000");
  EXPECT_EQ(file.IndexOfName("garbage"), -1);
  for (const std::string& line : file) EXPECT_NE(line.find('='), std::string::npos) << line;
}

TEST_F(LoadSave, EscapeAsksBeforeDroppingUnsavedEdits) {
  WriteConfig({"dbprovider=SQLite", DBFileLine});
  TfrmVelmoraConfig& f = Open();
  TakeMessages();
  f.edtDBHostname->setText("typed");
  TMessageBox::SetNextAnswer(TMessageBox::No);
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Discard the changes you have not saved?"});
  EXPECT_TRUE(f.isVisible());

  TMessageBox::SetNextAnswer(TMessageBox::Yes);
  QTest::keyClick(&f, Qt::Key_Escape);
  EXPECT_EQ(TakeMessages().size(), 1u);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(ReadConfig().IndexOfName("dbhostname"), -1);

  // Nothing edited: Esc closes without a question.
  Open();
  TakeMessages();
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_FALSE(Form->isVisible());
}

TEST_F(LoadSave, TheWindowFitsASmallScreenAndItsTabsScroll) {
  WriteConfig({"dbprovider=SQLite", DBFileLine});
  TfrmVelmoraConfig& f = Open();
  // 720 pixels at 150 %: 480 logical pixels, less a panel.
  const QRect small(0, 24, 1280, 456);
  f.FitToScreen(small);
  QApplication::processEvents();
  EXPECT_GE(f.y(), small.top());
  // 48 pixels are allowed for the title bar that the window's own geometry leaves out.
  EXPECT_LE(f.y() + f.height() + 48, small.bottom() + 1) << "the frame's title bar included";
  // 16 pixels are allowed for the side borders of the frame.
  EXPECT_LE(f.width() + 16, small.width());
  for (QWidget* w : std::initializer_list<QWidget*>{f.btnSave, f.btnCancel}) {
    const QRect inWindow(w->mapTo(&f, QPoint(0, 0)), w->size());
    EXPECT_TRUE(f.rect().contains(inWindow)) << w->objectName().toStdString();
  }
  auto* inventories = qobject_cast<QScrollArea*>(f.pcMain->widget(0));
  ASSERT_NE(inventories, nullptr);
  // The first tab is a scroll area; at this height its contents must be taller than the view.
  EXPECT_GT(inventories->verticalScrollBar()->maximum(), 0) << "the tab's contents scroll";

  // A large screen gets the designed size.
  f.FitToScreen(QRect(0, 0, 1920, 1080));
  // On a screen with room to spare, the designed size is applied exactly.
  EXPECT_EQ(f.size(), QSize(854, 682));
}

// The service's status file beside the configuration: its last cycle and next run show beside
// the last successful upload; a missing file shows nothing and a damaged one says so.
TEST_F(LoadSave, TheServiceStatusFileShowsTheLastRunAndTheNextOne) {
  // The UTC stamps from the file are turned into the local display format, so the expected texts
  // hold in any time zone.
  auto local = [](const char* AUtc) { return FormatDateTime("mm-dd-yyyy hh:nn:ss", UTCToLocal(*ISO8601ToDate(AUtc))); };
  struct TCase {
    const char* File;  // nullptr: no status file
    std::string Shown;  // empty: the label is hidden
    bool Red;
  };
  const TCase cases[] = {
      {nullptr, "", false},
      {R"({"updated":"2025-06-30T18:00:06.000Z","state":"idle","next_run":"2025-06-30T18:10:00.000Z",
          "last_cycle":{"start":"2025-06-30T18:00:00.000Z","end":"2025-06-30T18:00:05.000Z","dry_run":false,
          "succeeded":true,"error":null,"passes":[]}})",
       "Service: Last run " + local("2025-06-30T18:00:05.000Z") + ": succeeded; next run " +
           local("2025-06-30T18:10:00.000Z"),
       false},
      {R"({"state":"idle","next_run":null,"last_cycle":{"start":"2025-06-30T18:00:00.000Z","end":null,
          "dry_run":true,"succeeded":false,"error":"database is locked","passes":[]}})",
       "Service: Last run " + local("2025-06-30T18:00:00.000Z") + ": failed (dry run) -- database is locked", true},
      {R"({"state":"starting","next_run":"2025-06-30T18:10:00.000Z","last_cycle":null})",
       "Service: No run yet; next run " + local("2025-06-30T18:10:00.000Z"), false},
      {R"({"state":"idle","last_cycle":{"start":"2025-06-30T18:00:00.000Z","succeeded":false,
          "error":"ORA-1\r\nforged"}})",
       "Service: Last run " + local("2025-06-30T18:00:00.000Z") + ": failed -- ORA-1\\r\\nforged", true},
      {"{\"state\":", "Service: The service's status file cannot be read: ", true},
      {R"({"last_cycle":{"succeeded":"yes"}})", "Service: The service's status file cannot be read: ", true},
  };
  for (const TCase& c : cases) {
    // The file is removed each round, so an earlier case's file cannot stand in for "no file".
    std::filesystem::remove(Dir + "VelmoraRPro9.status.json");
    if (c.File) WriteFileAtomic(Dir + "VelmoraRPro9.status.json", c.File);
    WriteConfig({"dbprovider=SQLite", DBFileLine});
    TfrmVelmoraConfig& f = Open();
    const std::string what = c.File ? c.File : "no file";
    EXPECT_EQ(f.lblServiceHealth->isHidden(), c.Shown.empty()) << what;
    // Only the expected prefix is compared, because a file that cannot be read adds the parser's
    // detail after the colon.
    EXPECT_EQ(f.lblServiceHealth->text().toStdString().substr(0, c.Shown.size()), c.Shown) << what;
    if (!c.Shown.empty()) {
      EXPECT_EQ(f.lblServiceHealth->palette().color(QPalette::WindowText) == QColor(Qt::red), c.Red) << what;
    }
  }
  // The label follows the file while the window is open.
  TfrmVelmoraConfig& f = *Form;
  WriteFileAtomic(Dir + "VelmoraRPro9.status.json", cases[1].File);
  // A new file only shows after RefreshServiceHealth reads it again.
  f.RefreshServiceHealth();
  EXPECT_EQ(f.lblServiceHealth->text().toStdString(), cases[1].Shown);
}

TEST(SaveErrors, ARefusedFileSaysWhoMayWriteIt) {
  const std::string denied = "Cannot replace file \"/srv/v/VelmoraRPro9.cfg\". Permission denied (13)";
  EXPECT_EQ(WithPermissionHint(denied).substr(0, denied.size()), denied);
  EXPECT_NE(WithPermissionHint(denied).find("group read and write (mode 0660)"), std::string::npos);
  // Errors other than a refused permission come back unchanged, with no hint added.
  EXPECT_EQ(WithPermissionHint("Cannot write file \"x\". No space left on device"),
            "Cannot write file \"x\". No space left on device");
}

// A file this user may not read would load as defaults, and Save would replace it with them: the
// window says why and whom to run as, and Save and Run Immediately stay off.
TEST_F(LoadSave, AFileThisUserCannotReadIsNeverReplaced) {
  // Root can read a file whatever its mode, so as root the test reruns itself in a child running
  // as nobody and only checks that the child passed.
  if (geteuid() == 0) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    ExpectPassedAsNobody(RunAsNobody("/proc/self/exe", std::string(info->test_suite_name()) + "." + info->name(),
                                     {"QT_QPA_PLATFORM=offscreen"}));
    return;
  }
  WriteConfig({"dbprovider=SQLite", DBFileLine, "velmora_api_key=kept"});
  const std::string before = ReadFileBytes(ConfigFilePath());
  // Mode 0200 lets the owner write but not read, which is the case being tested.
  ASSERT_EQ(chmod(ConfigFilePath().c_str(), 0200), 0);
  TfrmVelmoraConfig& f = Open();
  const std::string status = f.lblStatus->text().toStdString();
  EXPECT_NE(status.find("Cannot read " + ConfigFilePath()), std::string::npos) << status;
  EXPECT_NE(status.find("mode 0660"), std::string::npos) << status;
  EXPECT_FALSE(f.btnSave->isEnabled());
  EXPECT_FALSE(f.btnRunImmediate->isEnabled());
  // The button is off, so the click must not write anything.
  f.btnSave->click();
  // Read permission is restored so the test can read the bytes back and compare them.
  ASSERT_EQ(chmod(ConfigFilePath().c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(ConfigFilePath()), before);
}
