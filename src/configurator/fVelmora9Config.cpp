/*
 * Runs the connector's configuration window: four tabs of controls, a status line, and Save, Close
 * and Check Service buttons. On creation it loads the configuration file into the controls and
 * snapshots every control's state. Once the window is on screen, a queued call starts a background
 * lookup that reads stores and vendors from the database. Database lookups and the connection test
 * run one at a time through StartTask and EndTask, which share FTask and the progress window. Save
 * compares each control with the snapshot and writes only the keys that changed, unless there is
 * no usable file, in which case it writes them all.
 */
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
#include <QTimer>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <mutex>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "api/Velmora.Client.h"
#include "config/uConfigForms.h"
#include "config/uConnectorConfig.h"
#include "config/uConnectorStatus.h"
#include "config/uVelmoraConfig.h"
#include "configurator/dKvStatus.h"
#include "configurator/uKvBackground.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

#include <nlohmann/json.hpp>

namespace {

// Prefix for the log areas built in StartLookup and WMConfigInit.
const char* const kClassName = "TfrmVelmoraConfig";
const char* const kNoDatabase = "Unable to connect to Oracle database -- please contact tech support";
const char* const kDayCaptions[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
// Converts the field's text and trims it; every trimmed setting read from a line edit goes through
// here.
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
  // The object name is what FieldCaption falls back on for a field that has no caption of its own.
  // A tooltip is set only when a hint is passed.
  AWidget->setObjectName(AName);
  if (AHint) AWidget->setToolTip(AHint);
  return AWidget;
}

// A tab's contents scroll when the screen is too small to show them whole.
QWidget* Scrolled(QWidget* AContents) {
  auto* area = new QScrollArea;
  // Lets the contents follow the area's width, so only the height scrolls.
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidget(AContents);
  return area;
}

// A list view over a selection model: whole rows, fixed row height so long lists scroll fast.
QTableView* ListView(TSelectionModel* AModel, const char* AName, const std::vector<int>& AWidths, int AStretch) {
  auto* view = new QTableView;
  view->setObjectName(AName);
  view->setModel(AModel);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->verticalHeader()->hide();
  view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // Font height plus 6 pixels per row.
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->horizontalHeader()->setStretchLastSection(false);
  // Widths are given by column index, in the model's column order.
  for (size_t i = 0; i < AWidths.size(); ++i) view->setColumnWidth(static_cast<int>(i), AWidths[i]);
  // The name column takes the room the window has.
  view->horizontalHeader()->setSectionResizeMode(AStretch, QHeaderView::Stretch);
  view->setWordWrap(false);
  return view;
}

}  // namespace

// ---------------------------------------------------------------- window

TfrmVelmoraConfig::TfrmVelmoraConfig(QWidget* AParent) : QWidget(AParent) {
  setObjectName("frmVelmoraConfig");
  setWindowTitle("Velmora Connector Configuration");
  setMaximumWidth(870);

  // Kept as a member; the connection test copies whatever factory is set when it starts and builds
  // its client with that copy.
  FClientFactory = [](const std::string& AKey, const std::string& AEndpoint) -> std::unique_ptr<IVelmoraClient> {
    return std::make_unique<TVelmoraClient>(AKey, AEndpoint);
  };

  pcMain = Named(new QTabWidget, "pcMain");
  // WMConfigInit selects index 0, so the Inventories tab is the one shown first.
  pcMain->addTab(Scrolled(BuildInventoriesTab()), "Inventories");
  pcMain->addTab(Scrolled(BuildFiltersTab()), "Filters");
  pcMain->addTab(Scrolled(BuildEndPointsTab()), "Velmora End-Points");
  pcMain->addTab(Scrolled(BuildAdvancedTab()), "Advanced");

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

  // Owned by the window, so it never outlives it nor keeps the program running without it.
  FProgress = new TProgressWindow(this);
  // The progress window connected its own Cancel handler first, and Qt runs slots in connection
  // order. Abend therefore already holds the operator's answer when this slot runs, and only a Yes
  // aborts.
  connect(FProgress->btnCancel, &QPushButton::clicked, this, [this] {
    if (FProgress->Abend) AbortTask();
  });

  // Queries open on the lookup's own thread; the wait there only checks for an abort.
  SetQueryWaitHook([] {
    // StartLookup's work catches ETaskAborted and ends without marking the lookup failed.
    if (CurrentTaskAborted()) throw ETaskAborted();
  });

  // Called before the tabs are filled; the screen's available area bounds the window size.
  FitToScreen(QGuiApplication::primaryScreen()->availableGeometry());
  // Must run before FormCreate: FormCreate snapshots ControlStates, which walks FEditedKeys.
  BuildEditedKeys();
  FormCreate();
}

TfrmVelmoraConfig::~TfrmVelmoraConfig() {
  // Lets background work that is still running stop at its next check of Aborted instead of
  // reading further.
  if (FTask) FTask->Aborted = true;
}

void TfrmVelmoraConfig::FitToScreen(const QRect& AAvailable) {
  // The window manager's frame lies outside the client area: leave room for it.
  const int frameWidth = 16, frameHeight = 48;
  // On a 1366x768 area: width = min(854, 1350) = 854, height = min(682, 720) = 682, left = (1366 -
  // 16 - 854) / 2 = 248, top = max(0, (768 - 48 - 682) / 2) = 19. On an 800x600 area the window is
  // 784x552 with a minimum width of 700.
  const int width = std::min(854, AAvailable.width() - frameWidth);
  const int height = std::min(682, AAvailable.height() - frameHeight);
  setMinimumWidth(std::min(700, width));
  setMinimumHeight(0);
  resize(width, height);
  move(AAvailable.left() + (AAvailable.width() - frameWidth - this->width()) / 2,
       AAvailable.top() + std::max(0, (AAvailable.height() - frameHeight - this->height()) / 2));
}

QWidget* TfrmVelmoraConfig::BuildInventoriesTab() {
  auto* tab = new QWidget;
  auto* v = new QVBoxLayout(tab);
  v->addWidget(BoldLabel("Set up each store to be scanned with the identifiers issued to you by the Velmora service:"));
  StoresModel = new TSelectionModel({"Sbs Num", "Subsidiary", "Store Num", "Code", "Store Name", "Include?"}, {1, 4},
                                    this);
  // Column 4, the store name, takes the spare width.
  grdClientIDs = ListView(StoresModel, "grdClientIDs", {60, 150, 70, 70, 200, 70}, 4);
  grdClientIDs->setMinimumHeight(90);
  grdClientIDs->setToolTip("Include each checked inventory in the transmissions to Velmora");
  v->addWidget(grdClientIDs, 1);
  v->addWidget(BoldLabel("Then set the schedule for scanning your inventory"));

  rgScheduling = Named(new QGroupBox("Scheduling"), "rgScheduling",
                       "Select whether the connector should run at intervals or specific times during the week.");
  rgSchedulingItems = new QButtonGroup(rgScheduling);
  auto* items = new QGridLayout(rgScheduling);
  for (int i = 0; i < 2; ++i) {
    auto* radio = new QRadioButton(i == 0 ? "Intervals" : "Times");
    // Button ids 0 (Intervals) and 1 (Times) are the values rgSchedulingClick reads, and the
    // values the scanscheduling key stores.
    rgSchedulingItems->addButton(radio, i);
    items->addWidget(radio, 0, i);
  }
  // Design-time state until the configuration is loaded.
  rgSchedulingItems->button(1)->setChecked(true);
  connect(rgSchedulingItems, &QButtonGroup::idClicked, this, [this] { rgSchedulingClick(); });
  btnRunImmediate = Named(new QPushButton("Run Immediately"), "btnRunImmediate",
                          "Click this to set a flag in the configuration that tells the service to perform an extract "
                          "as soon as possible.");
  // Guarded logs any exception and shows it in a message box, so a failing click never ends the
  // program.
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
    // At 0 hours the minutes start at MinIntervalMinutes, and at 24 hours they are held to 0, so
    // 24 h 00 min is the longest interval. Between those, the minutes run 0..59. Narrowing the
    // range also clamps a value that falls outside it.
    spnScanIntervalMinutes->setRange(AHours == 0 ? MinIntervalMinutes : 0, AHours == 24 ? 0 : 59);
  };
  // Sets the starting range to match the hours control's initial value of 0.
  holdMinutes(0);
  // Re-applied on every change of the hours control.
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
  // Row 0 holds the day captions and rows 1 to 6 hold each day's six time fields. The object names
  // follow the pattern of edtMondayTime3 for Monday's third slot.
  for (int d = 0; d < 7; ++d) {
    grid->addWidget(new QLabel(kDayCaptions[d]), 0, d, Qt::AlignHCenter);
    for (int s = 0; s < 6; ++s) {
      const std::string name = std::string("edt") + kDayCaptions[d] + "Time" + std::to_string(s + 1);
      auto* edit = new QLineEdit;
      edit->setObjectName(Q(name));
      edit->setToolTip("Enter the time as HH:MM am/pm");
      // Indexed [day][slot] with Sunday as day 0, the order FieldCaption and BuildEditedKeys also
      // use.
      edtScheduleTimes[static_cast<size_t>(d)][static_cast<size_t>(s)] = edit;
      grid->addWidget(edit, s + 1, d);
    }
  }
  v->addWidget(pnlScheduleTimes);

  auto* uploadRow = new QHBoxLayout;
  uploadRow->addWidget(new QLabel("Last successful upload:"));
  lblLastSuccessfulUpload = Named(new QLabel, "lblLastSuccessfulUpload");
  uploadRow->addWidget(lblLastSuccessfulUpload);
  lblServiceHealth = Named(new QLabel, "lblServiceHealth",
                           "What the service's status file says about its last run and its next one");
  lblServiceHealth->setWordWrap(true);
  lblServiceHealth->hide();
  uploadRow->addSpacing(12);
  uploadRow->addWidget(lblServiceHealth, 1);
  uploadRow->addStretch();
  v->addLayout(uploadRow);

  std::vector<QLineEdit*> timeFields = {edtSleepBegin, edtSleepEnd};
  for (auto& day : edtScheduleTimes)
    for (QLineEdit* e : day) timeFields.push_back(e);
  for (QLineEdit* e : timeFields) {
    // Return finishes an edit; leaving the field is checked every time, also when the text is
    // unchanged since the last check.
    connect(e, &QLineEdit::returnPressed, this, [this, e] { ValidateTimeControl(e); });
    // eventFilter validates the field whenever it loses focus.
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
  lblVendorLetter = Named(new QLabel("Choose a letter to show its vendors"), "lblVendorLetter");
  listColumn->addWidget(lblVendorLetter);
  VendorsModel = new TSelectionModel({"Vendor Code", "Vendor Name", "Selected"}, {1}, this);
  grdVendors = ListView(VendorsModel, "grdVendors", {110, 300, 70}, 1);
  grdVendors->setToolTip("Check to select a vendor");
  listColumn->addWidget(grdVendors, 1);
  row->addLayout(listColumn, 1);

  auto* letters = new QGridLayout;
  letters->setSpacing(1);
  for (int i = 0; i < 36; ++i) {
    // Indices 0 to 25 give A to Z, and 26 to 35 give 0 to 9.
    const QString caption = i < 26 ? QString(QChar('A' + i)) : QString(QChar('0' + i - 26));
    auto* button = new QPushButton(caption);
    button->setObjectName("btnVendorFilter" + caption);
    button->setToolTip("Vendors starting with...");
    button->setFixedSize(28, 18);
    button->setCheckable(true);  // the letter shown stays pressed
    btnVendorFilters[static_cast<size_t>(i)] = button;
    // Letters fill column 0 in rows 0 to 25, and digits fill column 1 in rows 0 to 9. For example,
    // i = 28 gives "2" at row 2, column 1.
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
  // Index 1 is the csv mode; FormCreate and the velmora_mode key both map index 1 to csv and any
  // other index to graphql.
  cbVelmoraMode->addItems({"graphql", "csv"});
  form->addRow("Velmora mode:", cbVelmoraMode);
  spnVelmoraBatchSize = Named(new QSpinBox, "spnVelmoraBatchSize");
  // The full int range, so the control shows any stored batch size without clamping it.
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
  // Accepts only digits, including an empty field; the dbconnectdelay and upcpadlength keys turn
  // the text into a number with defaults of 120 and 0.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), tab);

  v->addWidget(BoldLabel("Logging"));
  auto* logForm = new QFormLayout;
  spnLoggingLevel = Named(new QSpinBox, "spnLoggingLevel", "Controls the verbosity of the logging output");
  // Level 0 is allowed, although the caption reads 1-9.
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
  // Logs entry and exit at level 1 under the area "FormCreate".
  LogEnter(1, area);
  // Cleared here so a later save writes the runimmediate key only after btnRunImmediateClick sets
  // it.
  RunImmediate = false;
  FilterChar.clear();
  CurrentFilterButton = nullptr;
  std::string step;
  try {
    step = "loading configuration";
    const std::string path = ConfigFilePath();
    // Kept for the error text and the Save-disabling below.
    FFileExists = FileExists(path);
    // A file this user cannot read would load as defaults, and Save would replace it with them.
    FUnreadable = FFileExists && access(path.c_str(), R_OK) != 0;
    bool changed = false;
    const bool loaded = LoadConfig(changed);
    FFileAtLoad.Clear();
    // FFileAtLoad keeps the lines as loaded, so later checks can tell which keys the file really
    // holds.
    if (loaded) FFileAtLoad.SetText(ConfigLog);
    // A file with lines but none recognised as a configuration key is treated as not being a
    // configuration file.
    FForeignFile = loaded && FFileAtLoad.Count() > 0 && ConfigKeyLineCount(FFileAtLoad) == 0;

    step = "populating schedule controls";
    cbUseVendorFilters->setChecked(UseVendorFilters);
    // Splits the stored interval into the hours and minutes the two spin boxes show.
    const TIntervalFields interval = IntervalFields(ScanInterval);
    spnScanIntervalHours->setValue(interval.Hours);
    spnScanIntervalMinutes->setValue(interval.Minutes);
    // As the service reads it: 1 is weekly times, any other value intervals.
    rgSchedulingItems->button(ScanScheduling == 1 ? 1 : 0)->setChecked(true);
    // Shows the controls for the chosen mode, since idClicked does not fire for a programmatic
    // check.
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
    // An upload older than Now() - 2 is shown in red.
    if (DefaultClock().Now() - 2 > LastSuccessfulUpload) p.setColor(QPalette::WindowText, Qt::red);
    lblLastSuccessfulUpload->setPalette(p);
  } catch (const std::exception& E) {
    // Controls filled before the failing step keep their loaded values and the rest keep their
    // design-time values; the snapshot below is still taken.
    LogException(E, std::string(area) + " while " + step);
  }
  // The baseline for HasUnsavedEdits, and for the comparison that decides which keys a save
  // writes.
  FSavedStates = ControlStates();
  RefreshServiceHealth();
  // The service rewrites its status after every cycle.
  auto* healthTimer = new QTimer(this);
  connect(healthTimer, &QTimer::timeout, this, &TfrmVelmoraConfig::RefreshServiceHealth);
  // Polls the status file every 5000 ms.
  healthTimer->start(5000);
  // An unreadable file disables Save and Run Immediately, and leaves its message in the status
  // line, where ShowStatus will not overwrite it.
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
    // Save stays enabled; SaveSettingsKeys asks before replacing this file.
    lblStatus->setText(Q(ConfigFilePath() + " holds no configuration setting; Save will replace it"));
  }
  // The lists wait until the window is on screen.
  QMetaObject::invokeMethod(this, [this] { WMConfigInit(); }, Qt::QueuedConnection);
  // Logs the exit at level 1, matching the entry logged at the start.
  LogExit(1, area);
}

// ---------------------------------------------------------------- background tasks

namespace {

// One lookup at a time uses the shared database session: an aborted one still running holds it
// until it ends, and the next waits for it on its own thread.
std::mutex gDatabaseLock;
std::function<void()> gLookupPause;  // set by tests before a window opens

struct TStoreRow {
  std::string SbsNo, SbsName, StoreNo, StoreCode, StoreName;
};

}  // namespace

// Filled by the lookup's work and read by FinishLookup. The Want flags are fixed before the work
// starts. A Read flag is set only when its whole query has been read, so an abort or a failure
// partway leaves the list on screen untouched. Stage records the step that was under way, so the
// error text can say whether the connection or a list failed.
struct TfrmVelmoraConfig::TLookupResult {
  bool WantStores = false;
  bool WantVendors = false;
  bool StoresRead = false;
  bool VendorsRead = false;
  std::vector<TStoreRow> Stores;
  std::vector<std::pair<std::string, std::string>> Vendors;  // code, name
  bool Failed = false;
  TLookupStage Stage = TLookupStage::Connect;
  std::string Error;
};

// Stored in a global, so the pause applies to every lookup started afterwards.
void TfrmVelmoraConfig::SetLookupPause(std::function<void()> APause) { gLookupPause = std::move(APause); }

void TfrmVelmoraConfig::SetLookupRunning(bool ARunning) {
  // TaskRunning-style checks elsewhere read FTask; this flag only records whether the lookup
  // controls are currently disabled, so EndTask knows to re-enable them.
  FLookupRunning = ARunning;
  btnReconnect->setEnabled(!ARunning);
  cbUseVendorFilters->setEnabled(!ARunning);
  for (QPushButton* b : btnVendorFilters) b->setEnabled(!ARunning);
  // Save changes the settings a starting lookup reads to connect.
  btnSave->setEnabled(!ARunning && !FUnreadable);
  // An unreadable file keeps these two buttons off even after the lookup ends.
  btnRunImmediate->setEnabled(!ARunning && !FUnreadable);
}

void TfrmVelmoraConfig::ShowStatus(const QString& AText) {
  // A warning about the file itself stays until the operator acts on it.
  if (FUnreadable || FForeignFile) return;
  lblStatus->setText(AText);
}

void TfrmVelmoraConfig::StartTask(const QString& ATitle, bool ADatabase, std::function<void(TTaskControl&)> AWork,
                                  std::function<void()> ADone) {
  // Kept for the abort log line and the status text.
  FTaskTitle = ATitle;
  // Disabled for any task, since only one task runs at a time.
  btnTestVelmoraConnection->setEnabled(false);
  if (ADatabase) SetLookupRunning(true);
  FProgress->Abend = false;
  FProgress->TaskTitle->setText(ATitle);
  FProgress->TaskStatus->clear();
  FProgress->TaskProgress->setRange(0, 0);  // busy: the length is not known beforehand
  // Shown non-modally, so the main window still takes clicks, including Close.
  FProgress->show();
  ShowStatus(ATitle);
  // The status callback may outlive the progress window; the guarded pointer is null once that
  // window is gone, and the text is then dropped.
  QPointer<TProgressWindow> progress = FProgress;
  FTask = RunInBackground(this, std::move(AWork), [this, done = std::move(ADone)] {
    // Clears FTask and hides the progress window before the caller's completion runs.
    EndTask();
    done();
  }, [progress](const QString& AText) {
    if (progress) progress->TaskStatus->setText(AText);
  });
}

void TfrmVelmoraConfig::EndTask() {
  // Dropping the handle does not stop the work; only Aborted does.
  FTask.reset();
  FProgress->hide();
  btnTestVelmoraConnection->setEnabled(true);
  // Re-enables the lookup controls only if this task disabled them.
  if (FLookupRunning) SetLookupRunning(false);
}

void TfrmVelmoraConfig::AbortTask() {
  if (!FTask) return;
  // The work stops at its next check; the window is released at once without waiting for it.
  FTask->Aborted = true;
  Log(1, "Stopped by the operator: " + S(FTaskTitle), ltInfo, "AbortTask");
  ShowStatus("Stopped: " + FTaskTitle);
  EndTask();
  // A startup lookup stopped this way still counts as done.
  FConfigInitDone = true;
}

void TfrmVelmoraConfig::StartLookup(TLookupKind AKind) {
  const std::string area = std::string(kClassName) + "StartLookup";
  auto result = std::make_shared<TLookupResult>();
  // Stores are read for the startup and reconnect lookups; the vendors lookup reads stores only if
  // it wants them anyway.
  result->WantStores = AKind != TLookupKind::Vendors;
  // Vendors are read only when filtering is on and a letter has been chosen.
  result->WantVendors = cbUseVendorFilters->isChecked() && !FilterChar.isEmpty();
  if (AKind == TLookupKind::Vendors || result->WantVendors) {
    // Folds the current checks into VendorList before the rows are cleared, so no selection is
    // lost.
    StoreVendorSelections();
    VendorsModel->Clear();
  }
  if (AKind == TLookupKind::Reconnect) {
    // The reconnect uses the host typed into the field at once, before it is saved.
    DBHostName = Trimmed(edtDBHostname);
    Log(7, "Host name set to \"" + DBHostName + "\", getting session...", ltInfo, "btnReconnectClick");
  }
  // Built here on the window's thread and copied into the work, which never touches a control.
  const std::string filter = VendorFilterCondition(S(FilterChar));
  const QString title = AKind == TLookupKind::Vendors ? "Loading vendors starting with " + FilterChar + "..."
                                                      : QString("Connecting to database, please wait...");
  StartTask(
      title, true,
      [result, filter, area](TTaskControl& ATask) {
        // Waits here while an aborted lookup that is still running holds the session.
        std::lock_guard<std::mutex> lock(gDatabaseLock);
        // Aborted while waiting for the lock: nothing is read, and FinishLookup finds no Read flag
        // set.
        if (ATask.Aborted) return;
        // A session left by a connect that failed holds no connection: drop it first.
        while (SessionConnection() && SessionRefCount() <= 0) ReleaseSession();
        bool session = false;
        try {
          GetSession();
          // Marks the session as acquired, so only a session this work obtained is released at the
          // end.
          session = true;
          if (gLookupPause) gLookupPause();
          if (result->WantStores) {
            result->Stage = TLookupStage::Stores;
            ATask.Progress("Loading stores...");
            TDatasetPtr qry = OpenQueryOnStores(SessionConnection());
            for (; !qry->Eof(); qry->Next()) {
              if (ATask.Aborted) throw ETaskAborted();
              result->Stores.push_back({qry->FieldByName("sbs_no").AsString(), qry->FieldByName("sbs_name").AsString(),
                                        qry->FieldByName("store_no").AsString(),
                                        qry->FieldByName("store_code").AsString(),
                                        qry->FieldByName("store_name").AsString()});
            }
            result->StoresRead = true;
          }
          // No vendors are read when stores were wanted but none exist.
          if (result->WantVendors && !(result->WantStores && result->Stores.empty())) {
            result->Stage = TLookupStage::Vendors;
            ATask.Progress("Loading vendors...");
            TDatasetPtr qry = OpenQueryOnVendors(SessionConnection(), filter);
            for (; !qry->Eof(); qry->Next()) {
              if (ATask.Aborted) throw ETaskAborted();
              result->Vendors.emplace_back(qry->FieldByName("vend_code").AsString(),
                                           qry->FieldByName("vend_name").AsString());
              // Reports progress every 1000 rows, for example at 1000, 2000 and 3000.
              if (result->Vendors.size() % 1000 == 0)
                ATask.Progress(QString("%1 vendors read").arg(result->Vendors.size()));
            }
            result->VendorsRead = true;
          }
        } catch (const ETaskAborted&) {
        } catch (const std::exception& E) {
          LogException(E, area);
          result->Failed = true;
          // Stage still names the step that threw, which FinishLookup turns into the message.
          result->Error = E.what();
        }
        if (session) ReleaseSession();
      },
      [this, AKind, result] { FinishLookup(AKind, *result); });
}

void TfrmVelmoraConfig::FinishLookup(TLookupKind AKind, const TLookupResult& AResult) {
  // Marks the startup lookup as done whatever its outcome.
  if (AKind == TLookupKind::Startup) FConfigInitDone = true;
  if (AResult.Failed) {
    const std::string text = DatabaseErrorText(AResult.Stage, AResult.Error);
    // The status line distinguishes a failed connection from a failed list read; the message box
    // holds the details.
    ShowStatus(AResult.Stage == TLookupStage::Connect ? "The Retail Pro database could not be reached"
                                                              : "A list could not be read from the database");
    TMessageBox::Error(this, Q(text));
  }
  if (AResult.StoresRead) {
    // Stays false when the database has no stores, so Save then keeps the stored client-id entries
    // instead of writing an empty list.
    FStoresLoaded = false;
    std::vector<TSelectionRow> rows;
    rows.reserve(AResult.Stores.size());
    for (const TStoreRow& r : AResult.Stores)
      rows.push_back({{Q(r.SbsNo), Q(r.SbsName), Q(r.StoreNo), Q(r.StoreCode), Q(r.StoreName)},
                      ClientIDIncluded(ClientIDList, r.SbsNo, r.StoreNo)});
    StoresModel->SetRows(std::move(rows));
    if (AResult.Stores.empty())
      TMessageBox::Information(this, "No stores defined in Retail Pro database -- please configure Retail Pro");
    else
      FStoresLoaded = true;
    // Rows rebuilt from the stored entries are not an edit.
    FSavedStates["clientids"] = StoresState();
  }
  // Turning filtering off empties the vendor list at the next store lookup; a vendors-only lookup
  // keeps it.
  if (AKind != TLookupKind::Vendors && !cbUseVendorFilters->isChecked()) VendorsModel->Clear();
  if (AResult.VendorsRead) {
    const auto selected = VendorSelections(VendorList);
    std::vector<TSelectionRow> rows;
    rows.reserve(AResult.Vendors.size());
    for (const auto& [code, name] : AResult.Vendors) {
      // Selections are keyed by upper-cased code, so a row matches its stored entry regardless of
      // letter case.
      const auto it = selected.find(UpperCase(code));
      rows.push_back({{Q(code), Q(name)}, it != selected.end() && it->second});
    }
    VendorsModel->SetRows(std::move(rows));
    if (AResult.Vendors.empty()) TMessageBox::Information(this, "No vendors match the current filter");
  }
  if (!AResult.Failed) {
    if (AKind == TLookupKind::Reconnect) {
      const QString host = edtDBHostname->text();
      const QString text = host.isEmpty() ? QString("Connected to RPROODS") : "Connected to database hosted on " + host;
      ShowStatus(text);
      TMessageBox::Information(this, text);
    } else if (AResult.StoresRead || AResult.VendorsRead) {
      ShowStatus(QString("Loaded %1 stores%2")
                             .arg(StoresModel->Count())
                             .arg(AResult.VendorsRead ? QString(" and %1 vendors").arg(VendorsModel->Count()) : ""));
    }
  }
}

void TfrmVelmoraConfig::WMConfigInit() {
  const std::string area = std::string(kClassName) + "WMConfigInit";
  LogEnter(9, area);
  // Always opens on the Inventories tab.
  pcMain->setCurrentIndex(0);
  // At start the first remembered vendor's letter is shown.
  if (cbUseVendorFilters->isChecked() && VendorList.Count() > 0 && !VendorList[0].empty()) {
    // Takes the first character of the first stored entry.
    FilterChar = Q(VendorList[0].substr(0, 1));
    for (QPushButton* b : btnVendorFilters)
      if (b->text().compare(FilterChar, Qt::CaseInsensitive) == 0) {
        CurrentFilterButton = b;
        b->setChecked(true);
      }
    lblVendorLetter->setText("Vendors starting with " + FilterChar);
  }
  // Closed before it was shown: nothing to fill.
  if (isVisible())
    StartLookup(TLookupKind::Startup);
  else
    FConfigInitDone = true;
  // Logs the exit at level 9, as the entry was logged.
  LogExit(9, area);
}

void TfrmVelmoraConfig::Guarded(const char* AArea, const std::function<void()>& AAction) {
  try {
    // Only std::exception is caught here; the message shown adds WithPermissionHint's text to the
    // error.
    AAction();
  } catch (const std::exception& E) {
    LogException(E, AArea);
    TMessageBox::Error(this, Q(WithPermissionHint(E.what())));
  }
}

// ---------------------------------------------------------------- main window handlers

void TfrmVelmoraConfig::ValidateTimeControl(QLineEdit* ASender) {
  // The message box takes the focus, which would finish the editing again.
  if (FValidating) return;
  // When the text is valid, the check returns it in normalised form, and that form replaces what
  // was typed.
  const TTimeCheck check = CheckTimeText(S(ASender->text()));
  if (check.Valid) {
    ASender->setText(Q(check.Text));
    return;
  }
  // Set around the message box, because the box takes the focus and that focus loss would run this
  // check again.
  FValidating = true;
  TMessageBox::Error(this, Q(InvalidTimeMessage(check.Text)));
  ASender->setFocus();
  FValidating = false;
}

void TfrmVelmoraConfig::rgSchedulingClick() {
  // Id 0 is Intervals, so any other checked id shows the weekly times grid instead.
  const bool intervals = rgSchedulingItems->checkedId() == 0;
  for (QWidget* w : std::initializer_list<QWidget*>{lblScanInterval, pnlScanInterval, lblSleepBegin, lblSleepAnd,
                                                    edtSleepBegin, edtSleepEnd})
    w->setVisible(intervals);
  pnlScheduleTimes->setVisible(!intervals);
}

// A plain save adds no extra keys to the changed ones.
bool TfrmVelmoraConfig::SaveSettings() { return SaveSettingsKeys({}); }

std::vector<QLineEdit*> TfrmVelmoraConfig::TimeFields() const {
  // The order is the sleep window first, then Sunday to Saturday with slots 1 to 6;
  // CheckFieldsBeforeSave reports the first invalid field in this order.
  std::vector<QLineEdit*> fields = {edtSleepBegin, edtSleepEnd};
  for (const auto& day : edtScheduleTimes) fields.insert(fields.end(), day.begin(), day.end());
  return fields;
}

QString TfrmVelmoraConfig::FieldCaption(const QWidget* AField) const {
  // Captions read as part of a sentence in the refusal messages.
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
  // Any other field is named by its object name.
  return AField->objectName();
}

bool TfrmVelmoraConfig::CheckFieldsBeforeSave() {
  auto refuse = [this](QLineEdit* AField, const QString& AText) {
    // Switches to the tab that holds the field, so the operator sees it.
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
    // Every valid time is rewritten in normalised form before the states are compared, so
    // reformatting alone may count as an edit.
    field->setText(Q(check.Text));
  }
  // Checks every line edit in the window, not only the time fields.
  for (QLineEdit* field : findChildren<QLineEdit*>())
    if (HasLineBreak(S(field->text())))
      return refuse(field, FieldCaption(field) + " holds a line break, which the configuration file cannot keep. "
                                                 "Remove it; nothing was saved.");
  // True only when every time is valid and no field holds a line break.
  return true;
}

void TfrmVelmoraConfig::BuildEditedKeys() {
  // Each entry pairs a key with a state getter, whose text is compared with the snapshot, and an
  // apply step that copies the control into the setting it saves. Checkboxes give "1" or "0", and
  // spin boxes give their number.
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
      // Keys follow the pattern "mondaytime3" for Monday's third slot.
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
  // The order of FEditedKeys is the order in which SaveSettingsKeys applies and lists the keys.
  FEditedKeys.insert(FEditedKeys.end(), rest.begin(), rest.end());
}

std::map<std::string, QString> TfrmVelmoraConfig::ControlStates() const {
  std::map<std::string, QString> states;
  // A map keyed by key name, so two maps compare equal only when every state matches.
  for (const TEditedKey& k : FEditedKeys) states[k.Key] = k.State();
  // The store and vendor lists are compared through their own state texts, not through
  // FEditedKeys.
  states["clientids"] = StoresState();
  states["vendors"] = VendorsState();
  return states;
}

QString TfrmVelmoraConfig::StoresState() const {
  // Before the stores are loaded, the stored entries themselves stand as the state, so an unloaded
  // list never counts as edited.
  if (!FStoresLoaded) return Q(ListText(ClientIDList));
  QString state;
  // One character per row: three rows checked, unchecked and checked give "101".
  for (const TSelectionRow& row : StoresModel->Rows()) state += row.Checked ? '1' : '0';
  return state;
}

QString TfrmVelmoraConfig::VendorsState() const {
  // The vendors selected, whatever form their entries have: a shown row overrides its entry.
  auto selected = VendorSelections(VendorList);
  for (const TSelectionRow& row : VendorsModel->Rows()) selected[UpperCase(S(row.Cells.value(0)))] = row.Checked;
  std::vector<std::string> codes;
  for (const auto& [code, on] : selected)
    if (on) codes.push_back(code);
  // Sorted, so the same selection gives the same text whatever order the rows or entries came in;
  // for example "A100|B20|".
  std::sort(codes.begin(), codes.end());
  QString state;
  for (const std::string& code : codes) state += Q(code) + "|";
  return state;
}

// Any difference in any key, the stores or the vendors counts as an unsaved edit.
bool TfrmVelmoraConfig::HasUnsavedEdits() const { return ControlStates() != FSavedStates; }

bool TfrmVelmoraConfig::SaveSettingsKeys(const std::vector<std::string>& AExtraKeys) {
  // A refused field has already been reported; nothing is written.
  if (!CheckFieldsBeforeSave()) return false;
  const std::string path = ConfigFilePath();
  if (FForeignFile && TMessageBox::Question(this, Q(path + " holds no configuration setting (it may not be a "
                                                        "configuration file). Replace it with the settings shown?")) !=
                          TMessageBox::Yes) {
    lblStatus->setText("Nothing saved");
    return false;
  }
  TStringList before;
  // Kept for counting the values the save changes.
  if (FileExists(path)) before.SetText(ScrambleConfigBytes(ReadFileBytes(path)));

  // Stores: rebuilt from the list only when it was loaded; otherwise the stored entries stay.
  if (FStoresLoaded) {
    ClientIDList.Clear();
    for (const TSelectionRow& row : StoresModel->Rows())
      ClientIDList.Add(ClientIDName(S(row.Cells.value(0)), S(row.Cells.value(2))) + "=" + (row.Checked ? "1" : "0"));
  }
  StoreVendorSelections();
  // The folded vendor list drops deselected entries before it is written.
  DropDeselectedVendors(VendorList);

  // A value the operator left alone is written back exactly as the file holds it (whatever the
  // control can show); without a usable file every value is written.
  const bool whole = !FileExists(path) || FForeignFile;
  std::vector<std::string> keys;
  // The vendors key is always written; clientids only when the list on screen came from the
  // database.
  if (FStoresLoaded) keys.push_back("clientids");
  keys.push_back("vendors");
  for (const TEditedKey& k : FEditedKeys)
    if (whole || k.State() != FSavedStates[k.Key]) {
      k.Apply();
      keys.push_back(k.Key);
    }
  keys.insert(keys.end(), AExtraKeys.begin(), AExtraKeys.end());
  if (whole) {
    // A whole save rewrites the file under the lock; the lock is released when this scope ends.
    const TFileLock lock = LockConfigFile();
    SaveConfig();
  } else {
    SaveConfigKeys(keys);
  }
  // After a save the file holds settings, so a later save no longer asks before replacing it.
  FForeignFile = false;
  // The new baseline: the values just saved no longer count as edits.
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
  // Runs under Guarded, so a failure during the save is reported in a message box.
  Guarded("btnSaveClick", [this] { SaveSettings(); });
}

// Goes through closeEvent, which asks about unsaved edits.
void TfrmVelmoraConfig::btnCancelClick() { close(); }

void TfrmVelmoraConfig::closeEvent(QCloseEvent* AEvent) {
  // Only a Yes discards; any other answer keeps the window open.
  if (HasUnsavedEdits() &&
      TMessageBox::Question(this, "Discard the changes you have not saved?") != TMessageBox::Yes) {
    AEvent->ignore();
    return;
  }
  // Closing ends the program, also while a lookup or the test runs: stop waiting for it.
  if (FTask) AbortTask();
  // Hidden even when no task was running.
  FProgress->hide();
  AEvent->accept();
}

void TfrmVelmoraConfig::keyPressEvent(QKeyEvent* AEvent) {
  // Close is the window's cancel button: Esc not taken by a control presses it.
  if (AEvent->key() == Qt::Key_Escape && AEvent->modifiers() == Qt::NoModifier) {
    btnCancelClick();
    return;
  }
  QWidget::keyPressEvent(AEvent);
}

bool TfrmVelmoraConfig::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Only the time fields install this filter, so only they are checked on losing focus.
  if (AEvent->type() == QEvent::FocusOut)
    if (auto* field = qobject_cast<QLineEdit*>(AWatched)) ValidateTimeControl(field);
  // The base class decides, so the focus change still goes through.
  return QWidget::eventFilter(AWatched, AEvent);
}

void TfrmVelmoraConfig::RefreshServiceHealth() {
  const std::string path = StatusFilePath();
  // Without a status file (an older service, or none has run yet) there is nothing to show.
  if (!FileExists(path)) {
    lblServiceHealth->hide();
    return;
  }
  TServiceHealth health;
  try {
    // ServiceHealthText turns the file's bytes into the text shown and an Ok flag.
    health = ServiceHealthText(ReadFileBytes(path));
  } catch (const std::exception& E) {
    // A read failure becomes the shown text instead of an error box, so the 5-second timer cannot
    // stack up message boxes.
    health.Text = std::string("The service's status file cannot be read: ") + E.what();
  }
  lblServiceHealth->setText(Q("Service: " + health.Text));
  QPalette p = lblServiceHealth->palette();
  // Ok shows in the window's normal text colour; anything else shows in red.
  p.setColor(QPalette::WindowText, health.Ok ? palette().color(QPalette::WindowText) : QColor(Qt::red));
  lblServiceHealth->setPalette(p);
  lblServiceHealth->show();
}

void TfrmVelmoraConfig::btnCheckServiceClick() {
  // Only shows this message; no check is run.
  TMessageBox::Information(
      this, "Service health check is no longer wired -- the legacy CSV/FTP path it depended on has been removed.");
}

// ---------------------------------------------------------------- selection lists

void TfrmVelmoraConfig::StoreVendorSelections() {
  std::vector<std::pair<std::string, bool>> rows;
  rows.reserve(VendorsModel->Rows().size());
  for (const TSelectionRow& row : VendorsModel->Rows()) rows.emplace_back(S(row.Cells.value(0)), row.Checked);
  try {
    // Merges the rows' checks into VendorList.
    FoldVendorRows(VendorList, rows);
  } catch (...) {
    // VendorList is sorted on failure too, before the exception goes on to the caller.
    SortByName(VendorList);
    throw;
  }
  SortByName(VendorList);
}

void TfrmVelmoraConfig::cbUseVendorFiltersClick() {
  // Unchecked, or no letter chosen yet: nothing to load; the shown rows stay.
  if (!cbUseVendorFilters->isChecked() || FilterChar.isEmpty() || TaskRunning()) return;
  // The lookup clears the shown rows only after folding their checks into VendorList.
  StartLookup(TLookupKind::Vendors);
}

void TfrmVelmoraConfig::btnVendorFilterClick(QPushButton* AButton) {
  CurrentFilterButton = AButton;
  FilterChar = AButton->text();
  // Checkable buttons toggle on click; this keeps exactly the clicked letter pressed, even when it
  // is clicked a second time.
  for (QPushButton* b : btnVendorFilters) b->setChecked(b == AButton);
  lblVendorLetter->setText("Vendors starting with " + FilterChar);
  cbUseVendorFiltersClick();
}

// Changes only the rows shown; other letters' selections stay in VendorList.
void TfrmVelmoraConfig::btnSelectAllVendorsClick() { VendorsModel->SetAllChecked(true); }

void TfrmVelmoraConfig::btnUnselectAllVendorsClick() { VendorsModel->SetAllChecked(false); }

// ---------------------------------------------------------------- actions

void TfrmVelmoraConfig::btnTestVelmoraConnectionClick() {
  const char* area = "btnTestVelmoraConnectionClick";
  // The outcome of any earlier test is cleared first.
  lblStatus->clear();
  const std::string key = Trimmed(edtVelmoraAPIKey);
  std::string endpoint = Trimmed(edtVelmoraEndpoint);
  // An empty endpoint field is tested against the default endpoint.
  if (endpoint.empty()) endpoint = VelmoraDefaultEndpoint;
  // Checked before any task starts, so no progress window appears.
  if (key.empty()) {
    lblStatus->setText("No API key set");
    TMessageBox::Information(this, "Cannot test: the Velmora API Key field is empty.");
    return;
  }
  // Ignored while another task runs.
  if (TaskRunning()) return;
  struct TOutcome {
    // Written by the work and read by the completion; the shared pointer keeps it alive between
    // the two.
    nlohmann::ordered_json Answer;
    std::exception_ptr Error;
    int64_t ElapsedMs = 0;
  };
  auto outcome = std::make_shared<TOutcome>();
  // Read on the window's thread, before the work starts.
  const std::string configuredId = Trim(S(lblVelmoraIntegrationId->text()));
  StartTask(
      "Testing the Velmora connection...", false,
      [outcome, factory = FClientFactory, key, endpoint](TTaskControl&) {
        const int64_t start = DefaultClock().MonotonicMs();
        try {
          std::unique_ptr<IVelmoraClient> client = factory(key, endpoint);
          outcome->Answer = client->Execute(VelmoraTestQuery, nullptr);
        } catch (...) {
          // Any exception is stored, then rethrown at the completion step.
          outcome->Error = std::current_exception();
        }
        // The elapsed time is measured on the monotonic clock, for failures as well as successes.
        outcome->ElapsedMs = DefaultClock().MonotonicMs() - start;
      },
      [this, outcome, configuredId, endpoint, area] {
        try {
          // Rethrows the work's exception, so one catch block below handles both an error from the
          // client and a failed check of the answer.
          if (outcome->Error) std::rethrow_exception(outcome->Error);
          const TVelmoraTestReport report =
              VelmoraTestSuccess(outcome->Answer, configuredId, ElapsedText(outcome->ElapsedMs));
          lblStatus->setText(Q(report.Status));
          Log(1, report.LogText, ltInfo, area);
          TMessageBox::Information(this, Q(report.Message));
        } catch (const std::exception& E) {
          const TVelmoraTestReport report = VelmoraTestFailure(E, endpoint);
          Log(0, report.LogText, ltError, area);
          lblStatus->setText(Q(report.Status));
          TMessageBox::Error(this, Q(report.Message));
        }
      });
}

void TfrmVelmoraConfig::btnReconnectClick() {
  // Ignored while another task runs.
  if (TaskRunning()) return;
  // Trace the reconnect and what follows it in the log.
  SetDefaultLogLevel(9);
  // Logged at level 9, which the line above has just enabled.
  LogEnter(9, "btnReconnectClick");
  StartLookup(TLookupKind::Reconnect);
  LogExit(9, "btnReconnectClick");
}

void TfrmVelmoraConfig::btnRunImmediateClick() {
  // Set before saving so the runimmediate key is written as requested; a refused save sets it
  // back.
  RunImmediate = true;
  if (!SaveSettingsKeys({"runimmediate"})) {
    RunImmediate = false;
    return;
  }
  // Shown only after the save succeeds.
  lblStatus->setText("Run requested; the service starts within 5 s");
}

void TfrmVelmoraConfig::btnVelmoraDryRunBrowseClick() {
  QString start = QString::fromStdString(Trimmed(edtVelmoraDryRunPath));
  // Starts from the same default folder the tooltip names.
  if (start.isEmpty()) start = Q(JoinPath(ProgramFolder(), "Logs/VelmoraDryRun"));
  const QString folder =
      TFileDialog::GetExistingDirectory(this, "Choose a folder to receive Velmora dry-run JSON files", start);
  // An empty result leaves the field unchanged.
  if (!folder.isEmpty()) edtVelmoraDryRunPath->setText(folder);
}
