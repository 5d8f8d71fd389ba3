// The store and vendor lists against a small Retail Pro database.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ConfiguratorTestSupport.h"
#include "config/uConnectorConfig.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"

namespace {

std::vector<std::string> StoreRows(TfrmVelmoraConfig& f) {
  std::vector<std::string> rows;
  for (int i = 0; i < f.grdClientIDs->PanelCount(); ++i) {
    auto* row = static_cast<TClientIDPanel*>(f.grdClientIDs->GetPanel(i));
    rows.push_back(row->lblSbsNo->text().toStdString() + "/" + row->lblStoreNo->text().toStdString() + " " +
                   row->lblStoreCode->text().toStdString() + " " + row->lblStoreName->text().toStdString() + " " +
                   row->lblSbsName->text().toStdString() + (row->cbIncluded->isChecked() ? " [x]" : " [ ]"));
  }
  return rows;
}

std::vector<std::string> VendorRows(TfrmVelmoraConfig& f) {
  std::vector<std::string> rows;
  for (int i = 0; i < f.grdVendors->PanelCount(); ++i) {
    auto* row = static_cast<TVendorPanel*>(f.grdVendors->GetPanel(i));
    rows.push_back(row->lblVendCode->text().toStdString() + (row->cbSelected->isChecked() ? " [x]" : " [ ]"));
  }
  return rows;
}

TVendorPanel* VendorRow(TfrmVelmoraConfig& f, const std::string& ACode) {
  for (int i = 0; i < f.grdVendors->PanelCount(); ++i) {
    auto* row = static_cast<TVendorPanel*>(f.grdVendors->GetPanel(i));
    if (row->lblVendCode->text().toStdString() == ACode) return row;
  }
  return nullptr;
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
  EXPECT_EQ(f.grdClientIDs->GetPanel(0)->findChild<QLabel*>("lblStoreName")->toolTip().toStdString(),
            "Fifth Avenue");
  // Start-up shows only its non-modal wait boxes.
  EXPECT_EQ(TakeMessages(),
            (std::vector<std::string>{"Connecting to database, please wait...", "Loading stores, please wait..."}));

  static_cast<TClientIDPanel*>(f.grdClientIDs->GetPanel(1))->cbIncluded->setChecked(true);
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

  VendorRow(f, "ACME")->cbSelected->setChecked(true);
  Letter(f, 'B')->click();
  EXPECT_EQ(f.CurrentFilterButton, Letter(f, 'B'));
  // The A choices were folded in before the B rows loaded.
  EXPECT_EQ(VendorList.Items(), (std::vector<std::string>{"ACME=TRUE", "AJAX=True", "BOLT=True"}));
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [x]", "BRIX [ ]"}));

  // Unchecking a stored vendor and moving on keeps its entry as False until Save.
  VendorRow(f, "BOLT")->cbSelected->setChecked(false);
  Letter(f, 'A')->click();
  EXPECT_EQ(VendorList.Values("BOLT"), "False");
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"ACME [x]", "AJAX [x]"}));

  VendorRow(f, "AJAX")->cbSelected->setChecked(false);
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
  VendorRow(f, "AJAX")->cbSelected->setChecked(true);
  TakeMessages();
  Letter(f, 'C')->click();
  const auto shown = TakeMessages();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "No vendors match the current filter"), shown.end());
  EXPECT_EQ(f.grdVendors->PanelCount(), 0);
  EXPECT_EQ(VendorList.Items(), (std::vector<std::string>{"ACME=True", "AJAX=TRUE"}));
}

TEST_F(Lists, WithoutTheVendorFilterLettersOnlyRememberTheCharacter) {
  WriteWith({"vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  EXPECT_EQ(f.grdVendors->PanelCount(), 0);
  Letter(f, 'B')->click();
  EXPECT_EQ(f.FilterChar.toStdString(), "B");
  EXPECT_EQ(f.grdVendors->PanelCount(), 0);
  // Switching the filter on loads the remembered character.
  f.cbUseVendorFilters->click();
  EXPECT_EQ(VendorRows(f), (std::vector<std::string>{"BOLT [ ]", "BRIX [ ]"}));
}

TEST_F(Lists, AnUnreachableDatabaseIsReportedOnceAndTheRestStillSaves) {
  WriteConfig({"dbprovider=SQLite", "dbfile=" + Dir + "missing/rpro.db", "clientids=1.1=1|1.2=0",
               "usevendorfilters=True", "vendors=ACME=True"});
  TfrmVelmoraConfig& f = Open();
  const auto shown = TakeMessages();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "Unable to connect to Oracle database -- please contact tech support"),
            1);
  EXPECT_FALSE(f.StoresLoaded());
  EXPECT_EQ(f.grdClientIDs->PanelCount(), 0);
  EXPECT_NE(LogText().find("WMConfigInit"), std::string::npos);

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
  ASSERT_EQ(f.grdClientIDs->PanelCount(), 2) << ::testing::PrintToString(TakeMessages()) << LogText();
  static_cast<TClientIDPanel*>(f.grdClientIDs->GetPanel(1))->cbIncluded->setChecked(true);
  TakeMessages();
  f.btnReconnect->click();
  EXPECT_EQ(StoreRows(f), (std::vector<std::string>{"1/1 001 Fifth Avenue Main Subsidiary [x]",
                                                    "1/2 002 Harbour Mall Main Subsidiary [ ]"}));
  EXPECT_EQ(f.grdVendors->PanelCount(), 0);
  const auto shown = TakeMessages();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Connected to RPROODS");
  f.edtDBHostname->setText("dbserver");
  f.btnReconnect->click();
  EXPECT_EQ(TakeMessages().back(), "Connected to database hosted on dbserver");
  EXPECT_EQ(DBHostName, "dbserver");
}

TEST_F(Lists, WhileALookupRunsTheControlsThatStartAnotherAreDisabled) {
  WriteWith({"usevendorfilters=True", "vendors=ACME=True"});
  std::vector<std::string> seen;
  TMessageBox::SetObserver([&](const QString& AText) {
    TfrmVelmoraConfig* form = Form.get();
    if (!form) return;
    seen.push_back(AText.toStdString() + (form->btnReconnect->isEnabled() ? " reconnect on" : " reconnect off") +
                   (Letter(*form, 'B')->isEnabled() ? " letters on" : " letters off") +
                   (form->cbUseVendorFilters->isEnabled() ? " filter on" : " filter off"));
  });
  TfrmVelmoraConfig& f = Open();
  Letter(f, 'B')->click();
  TMessageBox::SetObserver(nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "Connecting to database, please wait... reconnect off letters off filter off",
                      "Loading stores, please wait... reconnect off letters off filter off",
                      "Loading vendors, please wait... reconnect off letters off filter off",
                      "Loading vendors, please wait... reconnect off letters off filter off"}));
  EXPECT_TRUE(f.btnReconnect->isEnabled());
  EXPECT_TRUE(Letter(f, 'B')->isEnabled());
  EXPECT_TRUE(f.cbUseVendorFilters->isEnabled());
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
