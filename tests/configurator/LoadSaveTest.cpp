// The configuration into the controls at start, and back into the file at Save.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <filesystem>

#include "ConfiguratorTestSupport.h"
#include "config/uConnectorConfig.h"
#include "config/uConfigForms.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/FileUtils.h"

namespace {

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
  EXPECT_EQ(f.spnScanInterval->value(), 3);
  EXPECT_EQ(Text(f.edtSleepBegin), "11:00 PM");
  EXPECT_EQ(Text(f.edtSleepEnd), "02:30 AM");
  EXPECT_EQ(Text(f.edtScheduleTimes[0][0]), "08:00 AM");
  EXPECT_EQ(Text(f.edtScheduleTimes[3][2]), "01:15 PM");
  EXPECT_EQ(Text(f.edtScheduleTimes[6][5]), "11:45 PM");
  EXPECT_EQ(Text(f.edtScheduleTimes[1][0]), "");
  // Interval mode shows the interval and the sleep window, not the weekly times.
  EXPECT_TRUE(f.pnlScheduleTimes->isHidden());
  EXPECT_FALSE(f.spnScanInterval->isHidden());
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
  EXPECT_EQ(f.edtVelmoraAPIKey->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Text(f.edtVelmoraEndpoint), "https://example.test/graphql");
  EXPECT_EQ(f.lblVelmoraIntegrationId->text().toStdString(), "int-7");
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
  EXPECT_EQ(f.rgSchedulingItems->checkedId(), 1);
  EXPECT_EQ(f.spnScanInterval->value(), 0);  // 600000 ms is below an hour
  EXPECT_FALSE(f.pnlScheduleTimes->isHidden());
  EXPECT_TRUE(f.spnScanInterval->isHidden());
  for (const auto& day : f.edtScheduleTimes)
    for (const QLineEdit* e : day) EXPECT_EQ(Text(e), "");
  EXPECT_EQ(f.spnLoggingLevel->value(), 1);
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
  auto clock = std::make_shared<TManualClock>(EncodeDateTime(2025, 6, 10, 12, 0, 0, 0));
  SetDefaultClock(clock);
  struct TCase {
    const char* Stamp;  // local time; the file holds UTC, so the zone must not matter: days apart
    bool Red;
  };
  for (const TCase& c : {TCase{"2025-06-07 12:00:00", true}, TCase{"2025-06-09 12:00:00", false}}) {
    LastSuccessfulUpload = 0;
    WriteConfig({"dbprovider=SQLite", DBFileLine,
                 std::string("lastsuccessfulupload=") + StampText(*TryParseDateTime(c.Stamp))});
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
  f.rgSchedulingItems->button(0)->click();
  EXPECT_TRUE(f.pnlScheduleTimes->isHidden());
  EXPECT_FALSE(f.spnScanInterval->isHidden());
  f.edtSleepBegin->setText("10:00 PM");
  f.edtScheduleTimes[2][4]->setText("06:15 AM");
  f.edtScheduleTimes[5][0]->setText("10:30P");  // refused when typed: saved as no time
  f.spnLoggingLevel->setValue(4);
  f.edtDBHostname->setText("  dbhost  ");
  f.edtDBConnectDelay->setText("");
  f.edtUPCPadLength->setText("11");
  f.cbDebug->setChecked(true);
  f.cbRestartOnMissingData->setChecked(true);
  f.edtVelmoraAPIKey->setText(" new-key ");
  f.edtVelmoraEndpoint->setText("");
  f.cbVelmoraMode->setCurrentIndex(1);
  f.spnVelmoraBatchSize->setValue(75);
  f.cbVelmoraSyncVariants->setChecked(false);
  f.cbVelmoraDryRun->setChecked(true);
  f.edtVelmoraDryRunPath->setText("/tmp/dry ");
  f.btnSave->click();
  EXPECT_TRUE(TakeMessages().empty());  // no confirmation

  const TStringList file = ReadConfig();
  EXPECT_EQ(file.Values("scanscheduling"), "0");
  EXPECT_EQ(file.Values("scaninterval"), "0");  // shown as 0 hours, saved as such
  EXPECT_EQ(file.Values("sleepbegin"), "10:00 PM");
  EXPECT_EQ(file.Values("tuesdaytime5"), "06:15 AM");
  EXPECT_EQ(file.IndexOfName("fridaytime1"), -1);
  EXPECT_EQ(file.Values("loglevel"), "4");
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
