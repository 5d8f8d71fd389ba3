// The store and vendor lists against a small Retail Pro database.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <future>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ConfiguratorTestSupport.h"
#include "config/uConnectorConfig.h"
#include "configurator/dKvStatus.h"
#include "configurator/uKvBackground.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"

namespace {

std::vector<std::string> StoreRows(TfrmVelmoraConfig& f) {
  std::vector<std::string> rows;
  for (const TSelectionRow& row : f.StoresModel->Rows()) {
    const QStringList& c = row.Cells;
    rows.push_back((c[0] + "/" + c[2] + " " + c[3] + " " + c[4] + " " + c[1]).toStdString() +
                   (row.Checked ? " [x]" : " [ ]"));
  }
  return rows;
}

std::vector<std::string> VendorRows(TfrmVelmoraConfig& f) {
  std::vector<std::string> rows;
  for (const TSelectionRow& row : f.VendorsModel->Rows())
    rows.push_back(row.Cells[0].toStdString() + (row.Checked ? " [x]" : " [ ]"));
  return rows;
}

// Checks or unchecks a vendor row as a click on its box would.
void CheckVendor(TfrmVelmoraConfig& f, const std::string& ACode, bool AChecked) {
  TSelectionModel* m = f.VendorsModel;
  for (int i = 0; i < m->Count(); ++i)
    if (m->Row(i).Cells[0].toStdString() == ACode) {
      m->setData(m->index(i, m->CheckColumn()), AChecked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
      return;
    }
  ADD_FAILURE() << "no vendor row " << ACode;
}

QPushButton* Letter(TfrmVelmoraConfig& f, char c) {
  return f.findChild<QPushButton*>(QString("btnVendorFilter") + QChar(c));
}

}  // namespace

class Lists : public ConfiguratorTest {
 protected:
  void SetUp() override {
    ConfiguratorTest::SetUp();
    DbFile = Dir + "rpro.db";
    BuildRProDatabase(DbFile, SmallRProInserts);
  }
  void WriteWith(std::vector<std::string> ALines) {
    ALines.push_back("dbprovider=SQLite");
    ALines.push_back("dbfile=" + DbFile);
    WriteConfig(ALines);
  }
  std::string DbFile;
};

TEST_F(Lists, StoresShowWithTheirStoredInclusionAndSaveInListOrder) {
  // Only the value "1" includes a store.
  WriteWith({"clientids=1.1=1|1.2=TRUE|9.9=1"});
  TfrmVelmoraConfig& f = Open();
  EXPECT_TRUE(f.StoresLoaded());
  EXPECT_EQ(StoreRows(f), (std::vector<std::string>{"1/1 001 Fifth Avenue Main Subsidiary [x]",
                                                    "1/2 002 Harbour Mall Main Subsidiary [ ]"}));
  // Long names can be read in full as a hint.
  EXPECT_EQ(f.StoresModel->data(f.StoresModel->index(0, 4), Qt::ToolTipRole).toString().toStdString(), "Fifth Avenue");
  // Start-up shows no message box; the status line tells what was loaded.
  EXPECT_TRUE(TakeMessages().empty());
  EXPECT_EQ(f.lblStatus->text().toStdString(), "Loaded 2 stores");
  EXPECT_FALSE(f.HasUnsavedEdits());

  f.StoresModel->setData(f.StoresModel->index(1, f.StoresModel->CheckColumn()), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(f.HasUnsavedEdits());
  f.btnSave->click();
  // The store list rebuilds the entries: stores no longer in the database leave.
  EXPECT_EQ(ReadConfig().Values("clientids"), "1.1=1|1.2=1");
}

TEST_F(Lists, VendorChoicesFoldIntoTheListAcrossLetters) {
  WriteWith({"usevendorfilters=True", "vendors=AJAX=Yes|BOLT=True"});
  TfrmVelmoraConfig& f = Open();
  // Start-up loads the letter of the first stored vendor; "Yes" reads as selected.
  EXPECT_EQ(f.FilterChar.toStdString(), "A");
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"ACME [ ]", "AJAX [x]"}));

  EXPECT_TRUE(Letter(f, 'A')->isChecked());
  EXPECT_EQ(f.lblVendorLetter->text().toStdString(), "Vendors starting with A");
  EXPECT_FALSE(f.HasUnsavedEdits());
  CheckVendor(f, "ACME", true);
  Letter(f, 'B')->click();
  WaitIdle();
  EXPECT_EQ(f.CurrentFilterButton, Letter(f, 'B'));
  EXPECT_TRUE(Letter(f, 'B')->isChecked());
  EXPECT_FALSE(Letter(f, 'A')->isChecked());
  EXPECT_EQ(f.lblVendorLetter->text().toStdString(), "Vendors starting with B");
  // The A choices were folded in before the B rows loaded.
  EXPECT_EQ(VendorList.Items(), (std::vector<std::string>{"ACME=TRUE", "AJAX=True", "BOLT=True"}));
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [x]", "BRIX [ ]"}));

  // Unchecking a stored vendor and moving on keeps its entry as False until Save.
  CheckVendor(f, "BOLT", false);
  Letter(f, 'A')->click();
  WaitIdle();
  EXPECT_EQ(VendorList.Values("BOLT"), "False");
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"ACME [x]", "AJAX [x]"}));

  CheckVendor(f, "AJAX", false);
  f.btnSave->click();
  EXPECT_EQ(ReadConfig().Values("vendors"), "ACME=True");
}

TEST_F(Lists, SelectAllAndUnselectAllTouchOnlyTheShownRows) {
  WriteWith({"usevendorfilters=True", "vendors=BOLT=True"});
  TfrmVelmoraConfig& f = Open();
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [x]", "BRIX [ ]"}));
  f.btnSelectAllVendors->click();
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [x]", "BRIX [x]"}));
  f.btnUnselectAllVendors->click();
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [ ]", "BRIX [ ]"}));
  EXPECT_EQ(VendorList.Items(), (std::vector<std::string>{"BOLT=True"}));  // nothing stored yet
}

TEST_F(Lists, ALetterWithoutVendorsSaysSoAndKeepsTheEarlierChoices) {
  WriteWith({"usevendorfilters=True", "vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  CheckVendor(f, "AJAX", true);
  TakeMessages();
  Letter(f, 'C')->click();
  WaitIdle();
  const auto shown = TakeMessages();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "No vendors match the current filter"), shown.end());
  EXPECT_EQ(f.VendorsModel->Count(), 0);
  EXPECT_EQ(VendorList.Items(), (std::vector<std::string>{"ACME=True", "AJAX=TRUE"}));
}

TEST_F(Lists, WithoutTheVendorFilterLettersOnlyRememberTheCharacter) {
  WriteWith({"vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  EXPECT_EQ(f.VendorsModel->Count(), 0);
  Letter(f, 'B')->click();
  EXPECT_FALSE(f.TaskRunning());
  EXPECT_EQ(f.FilterChar.toStdString(), "B");
  EXPECT_EQ(f.VendorsModel->Count(), 0);
  // Switching the filter on loads the remembered character.
  f.cbUseVendorFilters->click();
  WaitIdle();
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [ ]", "BRIX [ ]"}));
}

TEST_F(Lists, AnUnreachableDatabaseIsReportedOnceAndTheRestStillSaves) {
  WriteConfig({"dbprovider=SQLite", "dbfile=" + Dir + "missing/rpro.db", "clientids=1.1=1|1.2=0",
               "usevendorfilters=True", "vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  // Reported once, with the real cause and what to do.
  const auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(shown);
  EXPECT_EQ(shown[0], "The Retail Pro database file \"" + Dir + "missing/rpro.db\" does not exist. Check the setting "
                      "dbfile. Then press Reconnect on the Advanced tab.");
  EXPECT_FALSE(f.StoresLoaded());
  EXPECT_EQ(f.StoresModel->Count(), 0);
  EXPECT_NE(LogText().find("missing/rpro.db"), std::string::npos);

  f.edtUPCPadLength->setText("14");
  f.btnSave->click();
  const TStringList file = ReadConfig();
  EXPECT_EQ(file.Values("upcpadlength"), "14");
  EXPECT_EQ(file.Values("clientids"), "1.1=1|1.2=0");
  EXPECT_EQ(file.Values("vendors"), "ACME=True");
}

TEST_F(Lists, ReconnectRebuildsTheStoresFromTheSavedEntries) {
  WriteWith({"clientids=1.1=1|1.2=0", "vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  ASSERT_EQ(f.StoresModel->Count(), 2) << ::testing::PrintToString(TakeMessages()) << LogText();
  f.StoresModel->SetChecked(1, true);
  TakeMessages();
  f.btnReconnect->click();
  WaitIdle();
  EXPECT_EQ(StoreRows(f), (std::vector<std::string>{"1/1 001 Fifth Avenue Main Subsidiary [x]",
                                                    "1/2 002 Harbour Mall Main Subsidiary [ ]"}));
  EXPECT_EQ(f.VendorsModel->Count(), 0);
  const auto shown = TakeMessages();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Connected to RPROODS");
  f.edtDBHostname->setText("dbserver");
  f.btnReconnect->click();
  WaitIdle();
  EXPECT_EQ(TakeMessages().back(), "Connected to database hosted on dbserver");
  EXPECT_EQ(DBHostName, "dbserver");
}

// A lookup held on its thread: the window keeps answering, the controls that would start another
// lookup are off until it ends, and Cancel in the progress window (answered Yes) stops it at once.
class HeldLookup : public Lists {
 protected:
  void SetUp() override {
    Lists::SetUp();
    Release = std::make_shared<std::promise<void>>();
    TfrmVelmoraConfig::SetLookupPause([gate = Release->get_future().share()] { gate.wait(); });
  }
  void TearDown() override {
    if (!Released) Release->set_value();
    Lists::TearDown();
  }
  void Let() {
    Released = true;
    Release->set_value();
  }
  // Opens the window with its start-up lookup held.
  TfrmVelmoraConfig& OpenHeld() {
    Form = std::make_unique<TfrmVelmoraConfig>();
    Form->show();
    QElapsedTimer timer;
    timer.start();
    while (!Form->TaskRunning() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(Form->TaskRunning());
    return *Form;
  }
  std::shared_ptr<std::promise<void>> Release;
  bool Released = false;
};

TEST_F(HeldLookup, WhileALookupRunsTheWindowAnswersAndTheControlsThatStartAnotherAreOff) {
  WriteWith({"usevendorfilters=True", "vendors=ACME=True"});
  TfrmVelmoraConfig& f = OpenHeld();
  // A timer of the event loop fires while the lookup waits.
  bool fired = false;
  QTimer::singleShot(10, [&] { fired = true; });
  QTest::qWait(100);
  EXPECT_TRUE(fired);
  EXPECT_TRUE(f.Progress()->isVisible());
  EXPECT_EQ(f.Progress()->TaskTitle->text().toStdString(), "Connecting to database, please wait...");
  for (QWidget* w : std::initializer_list<QWidget*>{f.btnReconnect, Letter(f, 'B'), f.cbUseVendorFilters, f.btnSave})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Other controls still work.
  f.cbDebug->click();
  EXPECT_TRUE(f.cbDebug->isChecked());
  Let();
  WaitIdle();
  EXPECT_FALSE(f.Progress()->isVisible());
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"ACME [x]", "AJAX [ ]"}));
  for (QWidget* w : std::initializer_list<QWidget*>{f.btnReconnect, Letter(f, 'B'), f.cbUseVendorFilters, f.btnSave})
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(HeldLookup, AbortYesStopsTheLookupAndNoLetsItGoOn) {
  WriteWith({"clientids=1.1=1"});
  TfrmVelmoraConfig& f = OpenHeld();
  TMessageBox::SetNextAnswer(TMessageBox::No);
  f.Progress()->btnCancel->click();
  EXPECT_TRUE(f.TaskRunning());
  TMessageBox::SetNextAnswer(TMessageBox::Yes);
  f.Progress()->btnCancel->click();
  EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Abort process?", "Abort process?"}));
  // Stopped at once: the window is free although the database has not answered.
  EXPECT_FALSE(f.TaskRunning());
  EXPECT_FALSE(f.Progress()->isVisible());
  EXPECT_TRUE(f.btnReconnect->isEnabled());
  EXPECT_EQ(f.lblStatus->text().toStdString(), "Stopped: Connecting to database, please wait...");
  // What the lookup reads after that is dropped.
  Let();
  ASSERT_TRUE(WaitForBackgroundTasks(10000));
  QTest::qWait(50);
  EXPECT_EQ(f.StoresModel->Count(), 0);
  EXPECT_FALSE(f.StoresLoaded());
  // A store list that never loaded keeps the stored entries.
  f.edtDBHostname->setText("x");
  ASSERT_TRUE(f.SaveSettings());
  EXPECT_EQ(ReadConfig().Values("clientids"), "1.1=1");
}

TEST_F(HeldLookup, ClosingTheWindowDuringALookupEndsTheEventLoop) {
  WriteWith({});
  TfrmVelmoraConfig& f = OpenHeld();
  // The program's own loop: it ends when its last window closes, as in the program.
  QTimer::singleShot(0, &f, [&f] { f.close(); });
  QTimer timeout;
  timeout.setSingleShot(true);
  QObject::connect(&timeout, &QTimer::timeout, [] { QApplication::exit(7); });
  timeout.start(5000);
  EXPECT_EQ(QApplication::exec(), 0) << "the event loop went on after the window closed";
  EXPECT_FALSE(f.isVisible());
  // No window of the program stays on screen (the progress window closed with its owner).
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
}

TEST_F(Lists, FiftyThousandVendorsLoadAndScrollWithoutHoldingTheWindow) {
  // One letter with 50,000 vendors.
  std::string inserts = "insert into vendor (vend_code, vend_name, active, archived) values ";
  for (int i = 0; i < 50000; ++i)
    inserts += (i ? ",(" : "(") + std::string("'Z") + std::to_string(100000 + i) + "', 'Vendor " + std::to_string(i) +
               "', 1, 0)";
  BuildRProDatabase(Dir + "big.db", std::string(SmallRProInserts) + inserts + ";");
  WriteConfig({"dbprovider=SQLite", "dbfile=" + Dir + "big.db", "usevendorfilters=True", "vendors=Z100007=True"});
  QElapsedTimer timer;
  timer.start();
  TfrmVelmoraConfig& f = Open();
  ASSERT_EQ(f.VendorsModel->Count(), 50000);
  EXPECT_TRUE(f.VendorsModel->Row(7).Checked);
  f.pcMain->setCurrentIndex(1);
  f.grdVendors->scrollToBottom();
  QApplication::processEvents();
  f.grdVendors->scrollTo(f.VendorsModel->index(25000, 0));
  QApplication::processEvents();
  // Generous: rows as widgets took minutes here; the figure itself is the benchmark's business.
  EXPECT_LT(timer.elapsed(), 10000) << "time to load and scroll";
  f.btnSelectAllVendors->click();
  ASSERT_TRUE(f.SaveSettings());
  EXPECT_EQ(VendorList.Count(), 50000);
}

TEST(VendorList, StoredFormOfTheSelections) {
  TStringList vendors('|');
  vendors.SetDelimitedText("acme=Yes|BOLT=-1|CORK=no|DUNE=|EMU=1x");
  EXPECT_TRUE(VendorSelected(vendors, "ACME"));
  EXPECT_TRUE(VendorSelected(vendors, "bolt"));
  EXPECT_FALSE(VendorSelected(vendors, "CORK"));
  EXPECT_FALSE(VendorSelected(vendors, "DUNE"));
  EXPECT_TRUE(VendorSelected(vendors, "EMU"));
  EXPECT_FALSE(VendorSelected(vendors, "FIG"));
  FoldVendorRow(vendors, "Acme", false);
  FoldVendorRow(vendors, "ZED", true);
  FoldVendorRow(vendors, "YAK", false);
  FoldVendorRow(vendors, "AB1", true);
  SortByName(vendors);
  EXPECT_EQ(vendors.Items(),
            (std::vector<std::string>{"AB1=TRUE", "acme=False", "BOLT=-1", "CORK=no", "DUNE=", "EMU=1x", "ZED=TRUE"}));
  DropDeselectedVendors(vendors);
  EXPECT_EQ(vendors.DelimitedText(), "AB1=TRUE|BOLT=-1|CORK=no|DUNE=|EMU=1x|ZED=TRUE");
  EXPECT_EQ(VendorFilterCondition("A"), "and vend_code like 'A%'");
  EXPECT_EQ(VendorFilterCondition("'"), "and vend_code like '''%'");
}
