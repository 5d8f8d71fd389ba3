#include "configurator/fVelmora9Config.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCloseEvent>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "api/Velmora.Client.h"
#include "config/uConfigForms.h"
#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "configurator/dKvStatus.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

#include <nlohmann/json.hpp>

namespace {

const char* const kClassName = "TfrmVelmoraConfig";
const char* const kNoDatabase = "Unable to connect to Oracle database -- please contact tech support";
const char* const kDayCaptions[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
std::string Trimmed(const QLineEdit* e) { return Trim(S(e->text())); }

QLabel* BoldLabel(const QString& AText) {
  auto* label = new QLabel(AText);
  QFont f = label->font();
  f.setBold(true);
  label->setFont(f);
  return label;
}

template <typename T>
T* Named(T* AWidget, const char* AName, const char* AHint = nullptr) {
  AWidget->setObjectName(AName);
  if (AHint) AWidget->setToolTip(AHint);
  return AWidget;
}

// A row control placed like its template: left, top and width from the template table.
template <typename T>
T* Place(T* AControl, QWidget* ARow, const char* AName, int ALeft, int ATop, int AWidth) {
  AControl->setParent(ARow);
  AControl->setObjectName(AName);
  AControl->setGeometry(ALeft, ATop, AWidth, 17);
  return AControl;
}

QLabel* RowLabel(QWidget* ARow, const char* AName, const QString& AText, int ALeft, int AWidth, bool AHint = false) {
  auto* label = Place(new QLabel(AText), ARow, AName, ALeft, 6, AWidth);
  if (AHint) label->setToolTip(AText);
  return label;
}

// A heading row above a list, each text at the left of its column.
QWidget* Headings(const std::vector<std::tuple<const char*, int, int>>& ATexts, int AHeight) {
  auto* w = new QWidget;
  w->setFixedHeight(AHeight);
  for (const auto& [text, left, top] : ATexts) {
    auto* label = new QLabel(text, w);
    label->move(left, top);
  }
  return w;
}

}  // namespace

// ---------------------------------------------------------------- rows

TClientIDPanel::TClientIDPanel(TControlGrid* AGrid, const QString& ASbsNo, const QString& ASbsName,
                               const QString& AStoreNo, const QString& AStoreCode, const QString& AStoreName,
                               bool AIncluded)
    : TControlPanel(AGrid) {
  lblSbsNo = RowLabel(this, "lblSbsNo", ASbsNo, 8, 30);
  lblSbsName = RowLabel(this, "lblSbsName", ASbsName, 44, 121, true);
  lblStoreNo = RowLabel(this, "lblStoreNo", AStoreNo, 171, 30);
  lblStoreCode = RowLabel(this, "lblStoreCode", AStoreCode, 207, 50);
  lblStoreName = RowLabel(this, "lblStoreName", AStoreName, 263, 114, true);
  cbIncluded = Place(new QCheckBox, this, "cbIncluded", 407, 4, 20);
  cbIncluded->setToolTip("Include this inventory in the transmissions to Velmora");
  cbIncluded->setChecked(AIncluded);
}

TVendorPanel::TVendorPanel(TControlGrid* AGrid, const QString& AVendCode, const QString& AVendName, bool ASelected)
    : TControlPanel(AGrid) {
  lblVendCode = RowLabel(this, "lblVendCode", AVendCode, 4, 81);
  lblVendName = RowLabel(this, "lblVendName", AVendName, 91, 206, true);
  cbSelected = Place(new QCheckBox, this, "cbSelected", 331, 4, 17);
  cbSelected->setToolTip("Check to select this vendor");
  cbSelected->setChecked(ASelected);
}

// ---------------------------------------------------------------- window

TfrmVelmoraConfig::TfrmVelmoraConfig(QWidget* AParent) : QWidget(AParent) {
  setObjectName("frmVelmoraConfig");
  setWindowTitle("Velmora Connector Configuration");
  resize(854, 682);
  setMinimumWidth(700);
  setMaximumWidth(870);

  FClientFactory = [](const std::string& AKey, const std::string& AEndpoint) -> std::unique_ptr<IVelmoraClient> {
    return std::make_unique<TVelmoraClient>(AKey, AEndpoint);
  };

  pcMain = Named(new QTabWidget, "pcMain");
  pcMain->addTab(BuildInventoriesTab(), "Inventories");
  pcMain->addTab(BuildFiltersTab(), "Filters");
  pcMain->addTab(BuildEndPointsTab(), "Velmora End-Points");
  pcMain->addTab(BuildAdvancedTab(), "Advanced");

  lblStatus = Named(new QLabel, "lblStatus");
  lblStatus->setAlignment(Qt::AlignCenter);
  btnCheckService = Named(new QPushButton("Check Service"), "btnCheckService");
  btnSave = Named(new QPushButton("Save"), "btnSave");
  btnCancel = Named(new QPushButton("Close"), "btnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnCheckService);
  buttons->addStretch();
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);

  auto* main = new QVBoxLayout(this);
  main->addWidget(pcMain, 1);
  main->addWidget(lblStatus);
  main->addLayout(buttons);

  connect(btnSave, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnSaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnCancelClick);
  connect(btnCheckService, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnCheckServiceClick);
  // Close is the window's cancel button.
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, &TfrmVelmoraConfig::btnCancelClick);

  // The lookups wait on a worker; meanwhile the window keeps answering.
  SetQueryWaitHook([] { QApplication::processEvents(); });

  BuildEditedKeys();
  FormCreate();
}

TfrmVelmoraConfig::~TfrmVelmoraConfig() = default;

QWidget* TfrmVelmoraConfig::BuildInventoriesTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  v->addWidget(BoldLabel("Set up each store to be scanned with the identifiers issued to you by the Velmora service:"));
  v->addWidget(Headings({{"Subsidiary", 8, 0},
                         {"Num", 8, 16},
                         {"Name", 44, 16},
                         {"Store", 171, 0},
                         {"Num", 171, 16},
                         {"Code", 207, 16},
                         {"Name", 263, 16},
                         {"Include?", 396, 16}},
                        34));
  grdClientIDs = Named(new TControlGrid, "grdClientIDs");
  v->addWidget(grdClientIDs, 1);
  v->addWidget(BoldLabel("Then set the schedule for scanning your inventory"));

  rgScheduling = Named(new QGroupBox("Scheduling"), "rgScheduling",
                       "Select whether the connector should run at intervals or specific times during the week.");
  rgSchedulingItems = new QButtonGroup(rgScheduling);
  auto* items = new QGridLayout(rgScheduling);
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(i == 0 ? "Intervals" : "Times");
    rgSchedulingItems->addButton(radio, i);
    items->addWidget(radio, 0, i);
  }
  // Design-time state until the configuration is loaded.
  rgSchedulingItems->button(1)->setChecked(true);
  connect(rgSchedulingItems, &QButtonGroup::idClicked, this, [this] { rgSchedulingClick(); });
  btnRunImmediate = Named(new QPushButton("Run Immediately"), "btnRunImmediate",
                          "Click this to set a flag in the configuration that tells the service to perform an extract "
                          "as soon as possible.");
  connect(btnRunImmediate, &QPushButton::clicked, this, [this] { Guarded("btnRunImmediateClick", [this] { btnRunImmediateClick(); }); });
  auto* schedRow = new QHBoxLayout;
  schedRow->addWidget(rgScheduling);
  schedRow->addWidget(btnRunImmediate);
  schedRow->addStretch();
  v->addLayout(schedRow);

  const char* sleepHint =
      "Enter the time period during which the connector should not run, such as during scheduled backups.  Enter the "
      "time as HH:MM am/pm";
  lblScanInterval = Named(new QLabel("Interval:"), "lblScanInterval");
  // Hours and minutes, 5 minutes to 24 hours: no setting of the control gives an interval of 0.
  spnScanIntervalHours = Named(new QSpinBox, "spnScanIntervalHours", "Hours between runs");
  spnScanIntervalHours->setRange(0, 24);
  spnScanIntervalHours->setSuffix(" h");
  spnScanIntervalMinutes = Named(new QSpinBox, "spnScanIntervalMinutes", "Minutes between runs");
  spnScanIntervalMinutes->setSuffix(" min");
  auto holdMinutes = [this](int AHours) {
    spnScanIntervalMinutes->setRange(AHours == 0 ? MinIntervalMinutes : 0, AHours == 24 ? 0 : 59);
  };
  holdMinutes(0);
  connect(spnScanIntervalHours, &QSpinBox::valueChanged, this, holdMinutes);
  pnlScanInterval = Named(new QWidget, "pnlScanInterval");
  auto* intervalFields = new QHBoxLayout(pnlScanInterval);
  intervalFields->setContentsMargins(0, 0, 0, 0);
  intervalFields->addWidget(spnScanIntervalHours);
  intervalFields->addWidget(spnScanIntervalMinutes);
  lblSleepBegin = Named(new QLabel("Sleep between:"), "lblSleepBegin");
  lblSleepAnd = Named(new QLabel("and"), "lblSleepAnd");
  edtSleepBegin = Named(new QLineEdit, "edtSleepBegin", sleepHint);
  edtSleepEnd = Named(new QLineEdit, "edtSleepEnd", sleepHint);
  lblTimeHint = Named(new QLabel("Times: h:mm AM/PM or hh:mm"), "lblTimeHint");
  auto* intervalRow = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{lblScanInterval, pnlScanInterval, lblSleepBegin, edtSleepBegin,
                                                    lblSleepAnd, edtSleepEnd})
    intervalRow->addWidget(w);
  intervalRow->addStretch();
  intervalRow->addWidget(lblTimeHint);
  v->addLayout(intervalRow);

  pnlScheduleTimes = Named(new QWidget, "pnlScheduleTimes");
  auto* grid = new QGridLayout(pnlScheduleTimes);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int d = 0; d < 7; ++d) {
    grid->addWidget(new QLabel(kDayCaptions[d]), 0, d, Qt::AlignHCenter);
    for (int s = 0; s < 6; ++s) {
      const std::string name = std::string("edt") + kDayCaptions[d] + "Time" + std::to_string(s + 1);
      auto* edit = new QLineEdit;
      edit->setObjectName(Q(name));
      edit->setToolTip("Enter the time as HH:MM am/pm");
      edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)] = edit;
      grid->addWidget(edit, s + 1, d);
    }
  }
  v->addWidget(pnlScheduleTimes);

  auto* uploadRow = new QHBoxLayout;
  uploadRow->addWidget(new QLabel("Last successful upload:"));
  lblLastSuccessfulUpload = Named(new QLabel, "lblLastSuccessfulUpload");
  uploadRow->addWidget(lblLastSuccessfulUpload);
  uploadRow->addStretch();
  v->addLayout(uploadRow);

  std::vector<QLineEdit*> timeFields = {edtSleepBegin, edtSleepEnd};
  for (auto& day : edtScheduleTimes)
    for (QLineEdit* e : day) timeFields.push_back(e);
  for (QLineEdit* e : timeFields) {
    // Return finishes an edit; leaving the field is checked every time, also when the text is
    // unchanged since the last check.
    connect(e, &QLineEdit::returnPressed, this, [this, e] { ValidateTimeControl(e); });
    e->installEventFilter(this);
  }
  return tab;
}

QWidget* TfrmVelmoraConfig::BuildFiltersTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  cbUseVendorFilters = Named(new QCheckBox("Use vendor filter"), "cbUseVendorFilters");
  QFont f = cbUseVendorFilters->font();
  f.setBold(true);
  cbUseVendorFilters->setFont(f);
  connect(cbUseVendorFilters, &QCheckBox::clicked, this, [this] { cbUseVendorFiltersClick(); });
  v->addWidget(cbUseVendorFilters);

  auto* row = new QHBoxLayout;
  auto* listColumn = new QVBoxLayout;
  listColumn->addWidget(Headings({{"Vendor Code", 4, 0}, {"Vendor Name", 91, 0}, {"Selected", 316, 0}}, 18));
  grdVendors = Named(new TControlGrid, "grdVendors");
  listColumn->addWidget(grdVendors, 1);
  row->addLayout(listColumn, 1);

  auto* letters = new QGridLayout;
  letters->setSpacing(1);
  for (int i = 0; i < 36; ++i) {
    const QString caption = i < 26 ? QString(QChar('A' + i)) : QString(QChar('0' + i - 26));
    auto* button = new QPushButton(caption);
    button->setObjectName("btnVendorFilter" + caption);
    button->setToolTip("Vendors starting with...");
    button->setFixedSize(28, 18);
    btnVendorFilters[static_cast<size_t>(i)] = button;
    letters->addWidget(button, i < 26 ? i : i - 26, i < 26 ? 0 : 1);
    connect(button, &QPushButton::clicked, this, [this, button] { btnVendorFilterClick(button); });
  }
  auto* letterColumn = new QVBoxLayout;
  letterColumn->addLayout(letters);
  letterColumn->addStretch();
  row->addLayout(letterColumn);
  v->addLayout(row, 1);

  btnSelectAllVendors = Named(new QPushButton("Select All"), "btnSelectAllVendors");
  btnUnselectAllVendors = Named(new QPushButton("Unselect All"), "btnUnselectAllVendors");
  connect(btnSelectAllVendors, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnSelectAllVendorsClick);
  connect(btnUnselectAllVendors, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnUnselectAllVendorsClick);
  auto* selectRow = new QHBoxLayout;
  selectRow->addWidget(btnSelectAllVendors);
  selectRow->addWidget(btnUnselectAllVendors);
  selectRow->addStretch();
  v->addLayout(selectRow);
  return tab;
}

QWidget* TfrmVelmoraConfig::BuildEndPointsTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  auto* form = new QFormLayout;

  edtVelmoraAPIKey = Named(new QLineEdit, "edtVelmoraAPIKey", "VelmoraAPI Key, obtained from the Velmora website.");
  // The key is a secret: hidden unless the operator asks to see it.
  edtVelmoraAPIKey->setEchoMode(QLineEdit::Password);
  btnShowAPIKey = Named(new QToolButton, "btnShowAPIKey", "Show or hide the API key");
  btnShowAPIKey->setText("Show");
  btnShowAPIKey->setCheckable(true);
  connect(btnShowAPIKey, &QToolButton::toggled, this, [this](bool AShow) {
    edtVelmoraAPIKey->setEchoMode(AShow ? QLineEdit::Normal : QLineEdit::Password);
    btnShowAPIKey->setText(AShow ? "Hide" : "Show");
  });
  auto* keyRow = new QHBoxLayout;
  keyRow->addWidget(edtVelmoraAPIKey, 1);
  keyRow->addWidget(btnShowAPIKey);
  form->addRow("Velmora API Key:", keyRow);

  edtVelmoraEndpoint = Named(new QLineEdit, "edtVelmoraEndpoint");
  form->addRow("Velmora endpoint:", edtVelmoraEndpoint);
  lblVelmoraIntegrationId = Named(new QLabel, "lblVelmoraIntegrationId");
  lblVelmoraIntegrationId->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow("Integration id:", lblVelmoraIntegrationId);
  cbVelmoraMode = Named(new QComboBox, "cbVelmoraMode");
  cbVelmoraMode->addItems({"graphql", "csv"});
  form->addRow("Velmora mode:", cbVelmoraMode);
  spnVelmoraBatchSize = Named(new QSpinBox, "spnVelmoraBatchSize");
  spnVelmoraBatchSize->setRange(INT_MIN, INT_MAX);
  spnVelmoraBatchSize->setMaximumWidth(120);
  form->addRow("Records per batch:", spnVelmoraBatchSize);
  v->addLayout(form);

  cbVelmoraSyncCustomers = Named(new QCheckBox("Sync customers"), "cbVelmoraSyncCustomers");
  cbVelmoraSyncProducts = Named(new QCheckBox("Sync products"), "cbVelmoraSyncProducts");
  cbVelmoraSyncVariants = Named(new QCheckBox("Sync variants"), "cbVelmoraSyncVariants");
  cbVelmoraSyncOrders = Named(new QCheckBox("Sync orders"), "cbVelmoraSyncOrders");
  for (QCheckBox* c : {cbVelmoraSyncCustomers, cbVelmoraSyncProducts, cbVelmoraSyncVariants, cbVelmoraSyncOrders})
    v->addWidget(c);
  cbVelmoraDryRun = Named(new QCheckBox("Dry run -- write to files, do not transmit"), "cbVelmoraDryRun",
                          "When checked, batches are written as JSON files to the dry-run folder instead of being "
                          "POSTed to Velmora. Bookmarks are NOT advanced.");
  v->addWidget(cbVelmoraDryRun);

  auto* pathForm = new QFormLayout;
  edtVelmoraDryRunPath = Named(new QLineEdit, "edtVelmoraDryRunPath");
  edtVelmoraDryRunPath->setToolTip(
      Q("Folder for dry-run JSON files. Blank = \"" + JoinPath(ProgramFolder(), "Logs/VelmoraDryRun") + "\"."));
  btnVelmoraDryRunBrowse = Named(new QPushButton("Browse..."), "btnVelmoraDryRunBrowse");
  connect(btnVelmoraDryRunBrowse, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnVelmoraDryRunBrowseClick);
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(edtVelmoraDryRunPath, 1);
  pathRow->addWidget(btnVelmoraDryRunBrowse);
  pathForm->addRow("Dry-run folder:", pathRow);
  v->addLayout(pathForm);

  btnTestVelmoraConnection = Named(new QPushButton("Test Velmora"), "btnTestVelmoraConnection",
                                   "Test connectivity to the Velmora upload site");
  connect(btnTestVelmoraConnection, &QPushButton::clicked, this, &TfrmVelmoraConfig::btnTestVelmoraConnectionClick);
  auto* testRow = new QHBoxLayout;
  testRow->addWidget(btnTestVelmoraConnection);
  testRow->addStretch();
  v->addLayout(testRow);
  v->addStretch();
  return tab;
}

QWidget* TfrmVelmoraConfig::BuildAdvancedTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), tab);

  v->addWidget(BoldLabel("Logging"));
  auto* logForm = new QFormLayout;
  spnLoggingLevel = Named(new QSpinBox, "spnLoggingLevel", "Controls the verbosity of the logging output");
  spnLoggingLevel->setRange(0, 9);
  spnLoggingLevel->setMaximumWidth(60);
  logForm->addRow("Logging level (verbosity, 1-9):", spnLoggingLevel);
  v->addLayout(logForm);

  v->addWidget(BoldLabel("Advanced Settings: Don't alter these unless you know what you're doing."));
  auto* advForm = new QFormLayout;
  edtDBHostname = Named(new QLineEdit, "edtDBHostname",
                        "The machine name of the server hosting the Oracle database -- not the TNS name alias");
  btnReconnect = Named(new QPushButton("Reconnect"), "btnReconnect");
  connect(btnReconnect, &QPushButton::clicked, this, [this] { Guarded("btnReconnectClick", [this] { btnReconnectClick(); }); });
  auto* hostRow = new QHBoxLayout;
  hostRow->addWidget(edtDBHostname, 1);
  hostRow->addWidget(btnReconnect);
  advForm->addRow("Database host name:", hostRow);
  edtDBConnectDelay = Named(new QLineEdit("120"), "edtDBConnectDelay",
                            "When the service starts, this is the number of seconds that we allow Oracle to settle "
                            "before accessing the database.");
  edtDBConnectDelay->setValidator(digits);
  edtDBConnectDelay->setMaximumWidth(80);
  auto* delayRow = new QHBoxLayout;
  delayRow->addWidget(edtDBConnectDelay);
  delayRow->addWidget(new QLabel("seconds"));
  delayRow->addStretch();
  advForm->addRow("Data connect delay:", delayRow);
  edtUPCPadLength = Named(new QLineEdit("12"), "edtUPCPadLength",
                          "If specified, pads short UPCs out to the number of characters indicated");
  edtUPCPadLength->setValidator(digits);
  edtUPCPadLength->setMaximumWidth(80);
  advForm->addRow("Pad non-standard UPCs:", edtUPCPadLength);
  cbRestartOnMissingData = Named(new QCheckBox, "cbRestartOnMissingData");
  advForm->addRow("Restart service when database issues are detected:", cbRestartOnMissingData);
  v->addLayout(advForm);

  v->addWidget(BoldLabel("Support flags"));
  auto* flagForm = new QFormLayout;
  cbDebug = Named(new QCheckBox, "cbDebug");
  cbDebugSMTP = Named(new QCheckBox, "cbDebugSMTP");
  cbCreateExtendedBatch = Named(new QCheckBox, "cbCreateExtendedBatch");
  flagForm->addRow("General debug:", cbDebug);
  flagForm->addRow("SMTP debug:", cbDebugSMTP);
  flagForm->addRow("Create extended batch:", cbCreateExtendedBatch);
  v->addLayout(flagForm);
  v->addStretch();
  return tab;
}

// ---------------------------------------------------------------- start-up

void TfrmVelmoraConfig::FormCreate() {
  const char* area = "FormCreate";
  LogEnter(1, area);
  RunImmediate = false;
  FilterChar.clear();
  CurrentFilterButton = nullptr;
  std::string step;
  try {
    step = "loading configuration";
    const std::string path = ConfigFilePath();
    FFileExists = FileExists(path);
    // A file this user cannot read would load as defaults, and Save would replace it with them.
    FUnreadable = FFileExists && access(path.c_str(), R_OK) != 0;
    bool changed = false;
    const bool loaded = LoadConfig(changed);
    FFileAtLoad.Clear();
    if (loaded) FFileAtLoad.SetText(ConfigLog);
    FForeignFile = loaded && FFileAtLoad.Count() > 0 && ConfigKeyLineCount(FFileAtLoad) == 0;

    step = "populating schedule controls";
    cbUseVendorFilters->setChecked(UseVendorFilters);
    const TIntervalFields interval = IntervalFields(ScanInterval);
    spnScanIntervalHours->setValue(interval.Hours);
    spnScanIntervalMinutes->setValue(interval.Minutes);
    // As the service reads it: 1 is weekly times, any other value intervals.
    rgSchedulingItems->button(ScanScheduling == 1 ? 1 : 0)->setChecked(true);
    rgSchedulingClick();
    // A sleep key the file does not hold shows empty (the stored default means no sleep window).
    auto sleepText = [this](const char* AKey, TDateTime AValue) {
      return FFileAtLoad.Values(AKey).empty() ? QString() : Q(TimeFieldText(AValue));
    };
    edtSleepBegin->setText(sleepText("sleepbegin", SleepBegin));
    edtSleepEnd->setText(sleepText("sleepend", SleepEnd));
    for (int d = 0; d < 7; ++d)
      for (int s = 0; s < 6; ++s)
        edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)]->setText(Q(TimeFieldText(ScheduleSlots[d][s])));

    step = "populating logging and DB controls";
    spnLoggingLevel->setValue(GetDefaultLogLevel());
    cbDebug->setChecked(DebugMode);
    cbDebugSMTP->setChecked(DebugSMTP);
    cbCreateExtendedBatch->setChecked(CreateExtendedBatch);
    edtDBHostname->setText(Q(DBHostName));
    edtDBConnectDelay->setText(QString::number(DBConnectDelay));
    edtUPCPadLength->setText(QString::number(UPCPadLength));
    cbRestartOnMissingData->setChecked(RestartOnMissingData);
    edtVelmoraAPIKey->setText(Q(VelmoraApiKey));
    edtVelmoraEndpoint->setText(Q(VelmoraEndpoint));
    lblVelmoraIntegrationId->setText(Q(VelmoraIntegrationId));
    cbVelmoraMode->setCurrentIndex(VelmoraMode == TVelmoraMode::csv ? 1 : 0);
    spnVelmoraBatchSize->setValue(VelmoraBatchSize);
    cbVelmoraSyncCustomers->setChecked(VelmoraSyncCustomers);
    cbVelmoraSyncProducts->setChecked(VelmoraSyncProducts);
    cbVelmoraSyncVariants->setChecked(VelmoraSyncVariants);
    cbVelmoraSyncOrders->setChecked(VelmoraSyncOrders);
    cbVelmoraDryRun->setChecked(VelmoraDryRun);
    edtVelmoraDryRunPath->setText(Q(VelmoraDryRunPath));

    lblLastSuccessfulUpload->setText(Q(FormatDateTime("mm-dd-yyyy hh:nn:ss", LastSuccessfulUpload)));
    QPalette p = lblLastSuccessfulUpload->palette();
    if (DefaultClock().Now() - 2 > LastSuccessfulUpload) p.setColor(QPalette::WindowText, Qt::red);
    lblLastSuccessfulUpload->setPalette(p);
  } catch (const std::exception& E) {
    LogException(E, std::string(area) + " while " + step);
  }
  FSavedStates = ControlStates();
  if (FUnreadable) {
    const std::string text = "Cannot read " + ConfigFilePath() + ": " + std::strerror(EACCES) +
                             ". Run the configurator as the service's user, or as a member of the file's group with "
                             "group read and write on it (mode 0660). Save is off.";
    Log(0, text, ltError, area);
    lblStatus->setText(Q(text));
    lblStatus->setWordWrap(true);
    btnSave->setEnabled(false);
    btnRunImmediate->setEnabled(false);
  } else if (FForeignFile) {
    lblStatus->setText(Q(ConfigFilePath() + " holds no configuration setting; Save will replace it"));
  }
  // The lists wait until the window is on screen.
  QMetaObject::invokeMethod(this, [this] { WMConfigInit(); }, Qt::QueuedConnection);
  LogExit(1, area);
}

namespace {
// Takes the session for a scope; released on every way out.
struct TSessionHold {
  TSessionHold() { GetSession(); }
  ~TSessionHold() { ReleaseSession(); }
  TSessionHold(const TSessionHold&) = delete;
  TSessionHold& operator=(const TSessionHold&) = delete;
};
}  // namespace

// Disables the controls that start a lookup while one runs (the lookups let events run).
class TLookupBusy {
 public:
  explicit TLookupBusy(TfrmVelmoraConfig* AForm) : FForm(AForm), FWasRunning(AForm->FLookupRunning) {
    FForm->SetLookupRunning(true);
  }
  ~TLookupBusy() { FForm->SetLookupRunning(FWasRunning); }
  TLookupBusy(const TLookupBusy&) = delete;
  TLookupBusy& operator=(const TLookupBusy&) = delete;

 private:
  TfrmVelmoraConfig* FForm;
  bool FWasRunning;
};

void TfrmVelmoraConfig::SetLookupRunning(bool ARunning) {
  FLookupRunning = ARunning;
  btnReconnect->setEnabled(!ARunning);
  cbUseVendorFilters->setEnabled(!ARunning);
  for (QPushButton* b : btnVendorFilters) b->setEnabled(!ARunning);
}

void TfrmVelmoraConfig::WMConfigInit() {
  const std::string area = std::string(kClassName) + "WMConfigInit";
  LogEnter(9, area);
  pcMain->setCurrentIndex(0);
  TLookupBusy busy(this);
  try {
    std::optional<TSessionHold> session;
    {
      std::optional<TWaitMessage> wait(std::in_place, this, "Connecting to database, please wait...");
      try {
        session.emplace();
      } catch (const std::exception& E) {
        wait.reset();
        LogException(E, area);
        TMessageBox::Error(this, kNoDatabase);
      }
    }
    if (session) {
      bool stores = false;
      {
        std::optional<TWaitMessage> wait(std::in_place, this, "Loading stores, please wait...");
        try {
          LoadStores();
          stores = true;
        } catch (const std::exception& E) {
          wait.reset();
          LogException(E, area);
          TMessageBox::Error(this, kNoDatabase);
        }
      }
      if (stores && cbUseVendorFilters->isChecked()) {
        std::optional<TWaitMessage> wait(std::in_place, this, "Loading vendors, please wait...");
        try {
          FilterChar.clear();
          if (VendorList.Count() > 0 && !VendorList[0].empty()) {
            FilterChar = QString::fromStdString(VendorList[0].substr(0, 1));
            LoadVendors();
          }
        } catch (const std::exception& E) {
          wait.reset();
          LogException(E, area);
          TMessageBox::Error(this, kNoDatabase);
        }
      }
    }
  } catch (const std::exception& E) {
    // Nothing can pass an error on from a queued call: it ends here, shown.
    LogException(E, area);
    TMessageBox::Error(this, QString::fromStdString(E.what()));
  }
  FConfigInitDone = true;
  LogExit(9, area);
}

void TfrmVelmoraConfig::Guarded(const char* AArea, const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const std::exception& E) {
    LogException(E, AArea);
    TMessageBox::Error(this, QString::fromStdString(E.what()));
  }
}

// ---------------------------------------------------------------- main window handlers

void TfrmVelmoraConfig::ValidateTimeControl(QLineEdit* ASender) {
  // The message box takes the focus, which would finish the editing again.
  if (FValidating) return;
  const TTimeCheck check = CheckTimeText(S(ASender->text()));
  if (check.Valid) {
    ASender->setText(Q(check.Text));
    return;
  }
  FValidating = true;
  TMessageBox::Error(this, Q(InvalidTimeMessage(check.Text)));
  ASender->setFocus();
  FValidating = false;
}

void TfrmVelmoraConfig::rgSchedulingClick() {
  const bool intervals = rgSchedulingItems->checkedId() == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lblScanInterval, pnlScanInterval, lblSleepBegin, lblSleepAnd,
                                                    edtSleepBegin, edtSleepEnd})
    w->setVisible(intervals);
  pnlScheduleTimes->setVisible(!intervals);
}

bool TfrmVelmoraConfig::SaveSettings() { return SaveSettingsKeys({}); }

std::vector<QLineEdit*> TfrmVelmoraConfig::TimeFields() const {
  std::vector<QLineEdit*> fields = {edtSleepBegin, edtSleepEnd};
  for (const auto& day : edtScheduleTimes) fields.insert(fields.end(), day.begin(), day.end());
  return fields;
}

QString TfrmVelmoraConfig::FieldCaption(const QWidget* AField) const {
  if (AField == edtSleepBegin) return "the sleep window's start";
  if (AField == edtSleepEnd) return "the sleep window's end";
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s)
      if (edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)] == AField)
        return QString("%1 time %2").arg(kDayCaptions[d]).arg(s + 1);
  const std::pair<const QWidget*, const char*> captions[] = {
      {edtVelmoraAPIKey, "Velmora API Key"},     {edtVelmoraEndpoint, "Velmora endpoint"},
      {edtVelmoraDryRunPath, "Dry-run folder"},   {edtDBHostname, "Database host name"},
      {edtDBConnectDelay, "Data connect delay"}, {edtUPCPadLength, "Pad non-standard UPCs"}};
  for (const auto& [field, caption] : captions)
    if (field == AField) return caption;
  return AField->objectName();
}

bool TfrmVelmoraConfig::CheckFieldsBeforeSave() {
  auto refuse = [this](QLineEdit* AField, const QString& AText) {
    for (int i = 0; i < pcMain->count(); ++i)
      if (pcMain->widget(i)->isAncestorOf(AField)) pcMain->setCurrentIndex(i);
    TMessageBox::Error(this, AText);
    AField->setFocus();
    lblStatus->setText("Nothing saved: " + FieldCaption(AField) + " needs a valid value");
    return false;
  };
  for (QLineEdit* field : TimeFields()) {
    const TTimeCheck check = CheckTimeText(S(field->text()));
    if (!check.Valid)
      return refuse(field, Q(InvalidTimeMessage(check.Text)) + " in " + FieldCaption(field) + ". Nothing was saved.");
    field->setText(Q(check.Text));
  }
  for (QLineEdit* field : findChildren<QLineEdit*>())
    if (HasLineBreak(S(field->text())))
      return refuse(field, FieldCaption(field) + " holds a line break, which the configuration file cannot keep. "
                                                 "Remove it; nothing was saved.");
  return true;
}

void TfrmVelmoraConfig::BuildEditedKeys() {
  auto text = [](QLineEdit* e) { return [e] { return e->text(); }; };
  auto check = [](QCheckBox* c) { return [c] { return QString(c->isChecked() ? "1" : "0"); }; };
  auto spin = [](QSpinBox* sp) { return [sp] { return QString::number(sp->value()); }; };
  FEditedKeys = {
      {"usevendorfilters", check(cbUseVendorFilters), [this] { UseVendorFilters = cbUseVendorFilters->isChecked(); }},
      {"scanscheduling", [this] { return QString::number(rgSchedulingItems->checkedId()); },
       [this] { ScanScheduling = rgSchedulingItems->checkedId(); }},
      {"scaninterval",
       [this] { return QString::number(IntervalMs(spnScanIntervalHours->value(), spnScanIntervalMinutes->value())); },
       [this] { ScanInterval = IntervalMs(spnScanIntervalHours->value(), spnScanIntervalMinutes->value()); }},
      {"sleepbegin", text(edtSleepBegin), [this] { SleepBegin = TimeFieldValue(S(edtSleepBegin->text())); }},
      {"sleepend", text(edtSleepEnd), [this] { SleepEnd = TimeFieldValue(S(edtSleepEnd->text())); }},
  };
  static const char* const days[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s) {
      QLineEdit* e = edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)];
      FEditedKeys.push_back({std::string(days[d]) + "time" + std::to_string(s + 1), text(e),
                             [e, d, s] { ScheduleSlots[d][s] = TimeFieldValue(S(e->text())); }});
    }
  std::vector<TEditedKey> rest = {
      {"loglevel", spin(spnLoggingLevel), [this] { SetDefaultLogLevel(spnLoggingLevel->value()); }},
      {"dbhostname", text(edtDBHostname), [this] { DBHostName = Trimmed(edtDBHostname); }},
      {"dbconnectdelay", text(edtDBConnectDelay),
       [this] { DBConnectDelay = DigitsFieldValue(Trimmed(edtDBConnectDelay), 120); }},
      {"debug", check(cbDebug), [this] { DebugMode = cbDebug->isChecked(); }},
      {"debugsmtp", check(cbDebugSMTP), [this] { DebugSMTP = cbDebugSMTP->isChecked(); }},
      {"createextendedbatch", check(cbCreateExtendedBatch),
       [this] { CreateExtendedBatch = cbCreateExtendedBatch->isChecked(); }},
      {"velmora_api_key", text(edtVelmoraAPIKey), [this] { VelmoraApiKey = Trimmed(edtVelmoraAPIKey); }},
      {"velmora_endpoint", text(edtVelmoraEndpoint), [this] { VelmoraEndpoint = Trimmed(edtVelmoraEndpoint); }},
      {"velmora_mode", [this] { return QString::number(cbVelmoraMode->currentIndex()); },
       [this] { VelmoraMode = cbVelmoraMode->currentIndex() == 1 ? TVelmoraMode::csv : TVelmoraMode::graphql; }},
      {"velmora_batch_size", spin(spnVelmoraBatchSize), [this] { VelmoraBatchSize = spnVelmoraBatchSize->value(); }},
      {"velmora_sync_customers", check(cbVelmoraSyncCustomers),
       [this] { VelmoraSyncCustomers = cbVelmoraSyncCustomers->isChecked(); }},
      {"velmora_sync_products", check(cbVelmoraSyncProducts),
       [this] { VelmoraSyncProducts = cbVelmoraSyncProducts->isChecked(); }},
      {"velmora_sync_variants", check(cbVelmoraSyncVariants),
       [this] { VelmoraSyncVariants = cbVelmoraSyncVariants->isChecked(); }},
      {"velmora_sync_orders", check(cbVelmoraSyncOrders),
       [this] { VelmoraSyncOrders = cbVelmoraSyncOrders->isChecked(); }},
      {"velmora_dry_run", check(cbVelmoraDryRun), [this] { VelmoraDryRun = cbVelmoraDryRun->isChecked(); }},
      {"velmora_dry_run_path", text(edtVelmoraDryRunPath),
       [this] { VelmoraDryRunPath = Trimmed(edtVelmoraDryRunPath); }},
      {"upcpadlength", text(edtUPCPadLength), [this] { UPCPadLength = DigitsFieldValue(Trimmed(edtUPCPadLength), 0); }},
      {"restartonmissingdata", check(cbRestartOnMissingData),
       [this] { RestartOnMissingData = cbRestartOnMissingData->isChecked(); }},
  };
  FEditedKeys.insert(FEditedKeys.end(), rest.begin(), rest.end());
}

std::map<std::string, QString> TfrmVelmoraConfig::ControlStates() const {
  std::map<std::string, QString> states;
  for (const TEditedKey& k : FEditedKeys) states[k.Key] = k.State();
  QString stores;
  for (int i = 0; i < grdClientIDs->PanelCount(); ++i)
    stores += static_cast<TClientIDPanel*>(grdClientIDs->GetPanel(i))->cbIncluded->isChecked() ? '1' : '0';
  states["clientids"] = stores;
  QString vendors = Q(ListText(VendorList));
  for (int i = 0; i < grdVendors->PanelCount(); ++i) {
    auto* row = static_cast<TVendorPanel*>(grdVendors->GetPanel(i));
    vendors += "|" + row->lblVendCode->text() + (row->cbSelected->isChecked() ? "=1" : "=0");
  }
  states["vendors"] = vendors;
  return states;
}

bool TfrmVelmoraConfig::HasUnsavedEdits() const { return ControlStates() != FSavedStates; }

bool TfrmVelmoraConfig::SaveSettingsKeys(const std::vector<std::string>& AExtraKeys) {
  if (!CheckFieldsBeforeSave()) return false;
  const std::string path = ConfigFilePath();
  if (FForeignFile && TMessageBox::Question(this, Q(path + " holds no configuration setting (it may not be a "
                                                        "configuration file). Replace it with the settings shown?")) !=
                          TMessageBox::Yes) {
    lblStatus->setText("Nothing saved");
    return false;
  }
  TStringList before;
  if (FileExists(path)) before.SetText(ScrambleConfigBytes(ReadFileBytes(path)));

  // Stores: rebuilt from the list only when it was loaded; otherwise the stored entries stay.
  if (FStoresLoaded) {
    ClientIDList.Clear();
    for (int i = 0; i < grdClientIDs->PanelCount(); ++i) {
      auto* row = static_cast<TClientIDPanel*>(grdClientIDs->GetPanel(i));
      ClientIDList.Add(ClientIDName(S(row->lblSbsNo->text()), S(row->lblStoreNo->text())) + "=" +
                       (row->cbIncluded->isChecked() ? "1" : "0"));
    }
  }
  try {
    for (int i = 0; i < grdVendors->PanelCount(); ++i) {
      auto* row = static_cast<TVendorPanel*>(grdVendors->GetPanel(i));
      FoldVendorRow(VendorList, S(row->lblVendCode->text()), row->cbSelected->isChecked());
    }
    DropDeselectedVendors(VendorList);
  } catch (...) {
    SortByName(VendorList);
    throw;
  }
  SortByName(VendorList);

  // A value the operator left alone is written back exactly as the file holds it (whatever the
  // control can show); without a usable file every value is written.
  const bool whole = !FileExists(path) || FForeignFile;
  std::vector<std::string> keys;
  if (FStoresLoaded) keys.push_back("clientids");
  keys.push_back("vendors");
  for (const TEditedKey& k : FEditedKeys)
    if (whole || k.State() != FSavedStates[k.Key]) {
      k.Apply();
      keys.push_back(k.Key);
    }
  keys.insert(keys.end(), AExtraKeys.begin(), AExtraKeys.end());
  if (whole) {
    const TFileLock lock = LockConfigFile();
    SaveConfig();
  } else {
    SaveConfigKeys(keys);
  }
  FForeignFile = false;
  FSavedStates = ControlStates();

  TStringList after;
  after.SetText(ScrambleConfigBytes(ReadFileBytes(path)));
  int changed = 0;
  for (const std::string& key : ConfigKeyNames())
    if (before.Values(key) != after.Values(key)) ++changed;
  lblStatus->setText(Q(SavedStatusText(changed, path)));
  Log(1, SavedStatusText(changed, path), ltInfo, "SaveSettings");
  return true;
}

void TfrmVelmoraConfig::btnSaveClick() {
  Guarded("btnSaveClick", [this] { SaveSettings(); });
}

void TfrmVelmoraConfig::btnCancelClick() { close(); }

void TfrmVelmoraConfig::closeEvent(QCloseEvent* AEvent) {
  if (HasUnsavedEdits() &&
      TMessageBox::Question(this, "Discard the changes you have not saved?") != TMessageBox::Yes) {
    AEvent->ignore();
    return;
  }
  AEvent->accept();
}

bool TfrmVelmoraConfig::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AEvent->type() == QEvent::FocusOut)
    if (auto* field = qobject_cast<QLineEdit*>(AWatched)) ValidateTimeControl(field);
  return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmVelmoraConfig::btnCheckServiceClick() {
  TMessageBox::Information(
      this, "Service health check is no longer wired -- the legacy CSV/FTP path it depended on has been removed.");
}

// ---------------------------------------------------------------- selection lists

void TfrmVelmoraConfig::LoadStores() {
  FStoresLoaded = false;
  TDatasetPtr qry = OpenQueryOnStores(SessionConnection());
  if (qry->Eof()) {
    TMessageBox::Information(this, "No stores defined in Retail Pro database -- please configure Retail Pro");
    return;
  }
  while (!qry->Eof()) {
    const std::string sbsNo = qry->FieldByName("sbs_no").AsString();
    const std::string storeNo = qry->FieldByName("store_no").AsString();
    grdClientIDs->AddPanel(new TClientIDPanel(grdClientIDs, Q(sbsNo), Q(qry->FieldByName("sbs_name").AsString()),
                                              Q(storeNo), Q(qry->FieldByName("store_code").AsString()),
                                              Q(qry->FieldByName("store_name").AsString()),
                                              ClientIDIncluded(ClientIDList, sbsNo, storeNo)));
    qry->Next();
  }
  FStoresLoaded = true;
}

void TfrmVelmoraConfig::StoreVendorSelections(TProgressWindow& AProgress) {
  const int rows = grdVendors->PanelCount();
  AProgress.TaskTitle->setText(QString("Saving %1 vendors").arg(rows));
  AProgress.SetMax(rows / 10 + 1);
  AProgress.show();
  QApplication::processEvents();
  try {
    for (int i = 0; i < rows; ++i) {
      auto* row = static_cast<TVendorPanel*>(grdVendors->GetPanel(i));
      if ((i + 1) % 10 == 0) AProgress.UpdateGauge(row->lblVendCode->text());
      FoldVendorRow(VendorList, S(row->lblVendCode->text()), row->cbSelected->isChecked());
    }
  } catch (...) {
    SortByName(VendorList);
    throw;
  }
  SortByName(VendorList);
}

void TfrmVelmoraConfig::AddVendorPanels(TVelmoraDataset& AQry, TProgressWindow& AProgress) {
  const int rows = AQry.RecordCount();
  AProgress.TaskTitle->setText(QString("Loading %1 vendors").arg(rows));
  AProgress.SetMax(rows / 10 + 1);
  AProgress.show();
  QApplication::processEvents();
  int count = 0;
  while (!AQry.Eof()) {
    const std::string code = AQry.FieldByName("vend_code").AsString();
    const std::string name = AQry.FieldByName("vend_name").AsString();
    if (++count % 10 == 0) AProgress.UpdateGauge(Q(code));
    grdVendors->AddPanel(new TVendorPanel(grdVendors, Q(code), Q(name), VendorSelected(VendorList, code)));
    AQry.Next();
  }
}

void TfrmVelmoraConfig::LoadVendors() {
  TProgressWindow progress(nullptr);
  StoreVendorSelections(progress);
  progress.TaskTitle->setText("Loading vendors...");
  QApplication::processEvents();
  grdVendors->Clear();
  TDatasetPtr qry = OpenQueryOnVendors(SessionConnection(), VendorFilterCondition(S(FilterChar)));
  if (qry->Eof()) {
    TMessageBox::Information(this, "No vendors match the current filter");
    return;
  }
  AddVendorPanels(*qry, progress);
}

void TfrmVelmoraConfig::cbUseVendorFiltersClick() {
  if (!cbUseVendorFilters->isChecked()) return;
  const std::string area = std::string(kClassName) + "cbUseVendorFiltersClick";
  TLookupBusy busy(this);
  TWaitMessage wait(this, "Loading vendors, please wait...");
  try {
    TSessionHold session;
    if (!FilterChar.isEmpty()) LoadVendors();
  } catch (const std::exception& E) {
    LogException(E, area);
    TMessageBox::Error(this, "Unable to load vendors -- please contact tech support");
  }
}

void TfrmVelmoraConfig::btnVendorFilterClick(QPushButton* AButton) {
  CurrentFilterButton = AButton;
  FilterChar = AButton->text();
  cbUseVendorFiltersClick();
}

void TfrmVelmoraConfig::btnSelectAllVendorsClick() {
  for (int i = 0; i < grdVendors->PanelCount(); ++i)
    static_cast<TVendorPanel*>(grdVendors->GetPanel(i))->cbSelected->setChecked(true);
}

void TfrmVelmoraConfig::btnUnselectAllVendorsClick() {
  for (int i = 0; i < grdVendors->PanelCount(); ++i)
    static_cast<TVendorPanel*>(grdVendors->GetPanel(i))->cbSelected->setChecked(false);
}

// ---------------------------------------------------------------- actions

void TfrmVelmoraConfig::btnTestVelmoraConnectionClick() {
  const char* area = "btnTestVelmoraConnectionClick";
  lblStatus->clear();
  QApplication::processEvents();
  const std::string key = Trimmed(edtVelmoraAPIKey);
  std::string endpoint = Trimmed(edtVelmoraEndpoint);
  if (endpoint.empty()) endpoint = VelmoraDefaultEndpoint;
  if (key.empty()) {
    lblStatus->setText("No API key set");
    TMessageBox::Information(this, "Cannot test: the Velmora API Key field is empty.");
    return;
  }
  struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  const int64_t start = DefaultClock().MonotonicMs();
  try {
    std::unique_ptr<IVelmoraClient> client = FClientFactory(key, endpoint);
    const nlohmann::ordered_json answer = client->Execute(VelmoraTestQuery, nullptr);
    const std::string elapsed = ElapsedText(DefaultClock().MonotonicMs() - start);
    const TVelmoraTestReport report = VelmoraTestSuccess(answer, Trim(S(lblVelmoraIntegrationId->text())), elapsed);
    lblStatus->setText(Q(report.Status));
    TMessageBox::Information(this, Q(report.Message));
    Log(1, report.LogText, ltInfo, area);
  } catch (const std::exception& E) {
    const TVelmoraTestReport report = VelmoraTestFailure(E, endpoint);
    Log(0, report.LogText, ltError, area);
    lblStatus->setText(Q(report.Status));
    TMessageBox::Error(this, Q(report.Message));
  }
}

void TfrmVelmoraConfig::btnReconnectClick() {
  const char* area = "btnReconnectClick";
  SetDefaultLogLevel(9);
  LogEnter(9, area);
  {
    TLookupBusy busy(this);
    TWaitMessage wait(this, "Connecting...");
    if (SessionConnection()) {
      Log(7, "Releasing existing session", ltInfo, area);
      ReleaseSession();
    }
    DBHostName = Trimmed(edtDBHostname);
    Log(7, "Host name set to \"" + DBHostName + "\", getting session...", ltInfo, area);
    GetSession();
    try {
      Log(7, "Returned from GetSession, clearing IDs and loading store grid", ltInfo, area);
      grdClientIDs->Clear();
      LoadStores();
      if (!cbUseVendorFilters->isChecked())
        grdVendors->Clear();
      else if (!FilterChar.isEmpty())
        LoadVendors();
    } catch (...) {
      Log(7, "Releasing session", ltInfo, area);
      ReleaseSession();
      throw;
    }
    Log(7, "Releasing session", ltInfo, area);
    ReleaseSession();
  }
  const QString host = edtDBHostname->text();
  TMessageBox::Information(this, host.isEmpty() ? QString("Connected to RPROODS") : "Connected to database hosted on " + host);
  LogExit(9, area);
}

void TfrmVelmoraConfig::btnRunImmediateClick() {
  RunImmediate = true;
  if (!SaveSettingsKeys({"runimmediate"})) {
    RunImmediate = false;
    return;
  }
  lblStatus->setText("Run requested; the service starts within 5 s");
}

void TfrmVelmoraConfig::btnVelmoraDryRunBrowseClick() {
  QString start = QString::fromStdString(Trimmed(edtVelmoraDryRunPath));
  if (start.isEmpty()) start = Q(JoinPath(ProgramFolder(), "Logs/VelmoraDryRun"));
  const QString folder =
      TFileDialog::GetExistingDirectory(this, "Choose a folder to receive Velmora dry-run JSON files", start);
  if (!folder.isEmpty()) edtVelmoraDryRunPath->setText(folder);
}
