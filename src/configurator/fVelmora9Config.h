#pragma once
// The configurator's main window: every control of the configuration file's settings on four
// tabs, the store and vendor selection lists filled from the Retail Pro database, and the
// operator's actions. It holds one copy of the configuration, loaded when it is created; Save
// writes back only what the operator changed, so values the service wrote meanwhile stay.
// The widgets live on the main thread; database lookups and the connection test run on a
// background task (one at a time) shown by the progress window, whose Cancel stops it.

#include <QRect>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/StringList.h"

#include "configurator/uKvSelectionModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QButtonGroup;
class QGroupBox;
class QSpinBox;
class QTabWidget;
class QTableView;
class QToolButton;
class IVelmoraClient;
class TProgressWindow;
class TTaskControl;

class TfrmVelmoraConfig : public QWidget {
  Q_OBJECT
 public:
  // Makes the client the connection test uses (the real one unless a test swaps it).
  using TClientFactory = std::function<std::unique_ptr<IVelmoraClient>(const std::string& AKey,
                                                                        const std::string& AEndpoint)>;

  explicit TfrmVelmoraConfig(QWidget* AParent = nullptr);
  ~TfrmVelmoraConfig() override;

  void SetClientFactory(TClientFactory AFactory) { FClientFactory = std::move(AFactory); }
  // Called on a lookup's thread before it reads the database (tests hold a lookup there).
  static void SetLookupPause(std::function<void()> APause);
  // Sizes and places the window within the screen's available area (the frame included).
  void FitToScreen(const QRect& AAvailable);

  // Start-up: the configuration into the controls, then (queued, once the window shows) the lists.
  void FormCreate();
  void WMConfigInit();
  void ValidateTimeControl(QLineEdit* ASender);
  void rgSchedulingClick();
  // False when nothing was written: a field is invalid (named in the message) or the operator
  // kept a file that is not a configuration file.
  bool SaveSettings();
  // The controls differ from what was loaded or last saved.
  bool HasUnsavedEdits() const;
  void btnSaveClick();
  void btnCancelClick();
  void btnCheckServiceClick();
  // Reads the service's status file again (also every 5 s).
  void RefreshServiceHealth();

  // Selection lists.
  void cbUseVendorFiltersClick();
  void btnVendorFilterClick(QPushButton* AButton);
  void btnSelectAllVendorsClick();
  void btnUnselectAllVendorsClick();

  // Actions.
  void btnTestVelmoraConnectionClick();
  void btnReconnectClick();
  void btnRunImmediateClick();
  void btnVelmoraDryRunBrowseClick();

  // State the tests look at.
  QString FilterChar;
  QPushButton* CurrentFilterButton = nullptr;
  bool StoresLoaded() const { return FStoresLoaded; }
  // A database lookup runs (the controls that would start another are off).
  bool LookupRunning() const { return FLookupRunning; }
  // A lookup or the connection test runs.
  bool TaskRunning() const { return FTask != nullptr; }
  // Stops waiting for the running task: its outcome is dropped; the window is free at once.
  void AbortTask();
  TProgressWindow* Progress() const { return FProgress; }
  // True once the start-up lookups have run (whatever their outcome).
  bool ConfigInitDone() const { return FConfigInitDone; }

  // Controls, named as the settings they edit.
  QTabWidget* pcMain;
  QLabel* lblStatus;
  QPushButton* btnCheckService;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  // Inventories
  QTableView* grdClientIDs;
  TSelectionModel* StoresModel;  // sbs no, sbs name, store no, store code, store name; Include?
  QGroupBox* rgScheduling;
  QButtonGroup* rgSchedulingItems;
  QPushButton* btnRunImmediate;
  QLabel* lblScanInterval;
  QSpinBox* spnScanIntervalHours;
  QSpinBox* spnScanIntervalMinutes;
  QWidget* pnlScanInterval;
  QLabel* lblTimeHint;
  QLabel* lblSleepBegin;
  QLabel* lblSleepAnd;
  QLineEdit* edtSleepBegin;
  QLineEdit* edtSleepEnd;
  QWidget* pnlScheduleTimes;
  std::array<std::array<QLineEdit*, 6>, 7> edtScheduleTimes{};  // [day Sunday=0][slot 0..5]
  QLabel* lblLastSuccessfulUpload;
  QLabel* lblServiceHealth;  // the service's status file: last run and next run
  // Filters
  QCheckBox* cbUseVendorFilters;
  QTableView* grdVendors;
  TSelectionModel* VendorsModel;  // vendor code, vendor name; Selected
  QLabel* lblVendorLetter;
  std::array<QPushButton*, 36> btnVendorFilters{};  // A..Z then 0..9
  QPushButton* btnSelectAllVendors;
  QPushButton* btnUnselectAllVendors;
  // Velmora End-Points
  QLineEdit* edtVelmoraAPIKey;
  QToolButton* btnShowAPIKey;
  QLineEdit* edtVelmoraEndpoint;
  QLabel* lblVelmoraIntegrationId;
  QComboBox* cbVelmoraMode;
  QSpinBox* spnVelmoraBatchSize;
  QCheckBox* cbVelmoraSyncCustomers;
  QCheckBox* cbVelmoraSyncProducts;
  QCheckBox* cbVelmoraSyncVariants;
  QCheckBox* cbVelmoraSyncOrders;
  QCheckBox* cbVelmoraDryRun;
  QLineEdit* edtVelmoraDryRunPath;
  QPushButton* btnVelmoraDryRunBrowse;
  QPushButton* btnTestVelmoraConnection;
  // Advanced
  QSpinBox* spnLoggingLevel;
  QCheckBox* cbDebug;
  QCheckBox* cbDebugSMTP;
  QCheckBox* cbCreateExtendedBatch;
  QLineEdit* edtDBHostname;
  QPushButton* btnReconnect;
  QLineEdit* edtDBConnectDelay;
  QLineEdit* edtUPCPadLength;
  QCheckBox* cbRestartOnMissingData;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  // One key the window edits: how the control's state reads (compared with its state at load,
  // so an untouched value is never rewritten) and how it goes into the configuration.
  struct TEditedKey {
    std::string Key;
    std::function<QString()> State;
    std::function<void()> Apply;
  };
  void BuildEditedKeys();
  std::map<std::string, QString> ControlStates() const;
  // SaveSettings with further keys to write (Run Immediately adds its flag).
  bool SaveSettingsKeys(const std::vector<std::string>& AExtraKeys);
  // Every time field and text value checked again; the first fault is shown, naming its field.
  bool CheckFieldsBeforeSave();
  QString FieldCaption(const QWidget* AField) const;
  std::vector<QLineEdit*> TimeFields() const;
  QWidget* BuildInventoriesTab();
  QWidget* BuildFiltersTab();
  QWidget* BuildEndPointsTab();
  QWidget* BuildAdvancedTab();
  struct TLookupResult;
  enum class TLookupKind { Startup, Reconnect, Vendors };
  // Starts a lookup of the stores and/or the vendors of FilterChar on a background task.
  void StartLookup(TLookupKind AKind);
  void FinishLookup(TLookupKind AKind, const TLookupResult& AResult);
  // Shows the progress window titled ATitle and runs AWork in the background; ADone on return.
  void StartTask(const QString& ATitle, bool ADatabase, std::function<void(TTaskControl&)> AWork,
                 std::function<void()> ADone);
  void EndTask();
  // Folds the shown vendor rows' check boxes into VendorList.
  void StoreVendorSelections();
  // Disables the controls that start another task while one runs.
  void SetLookupRunning(bool ARunning);
  QString StoresState() const;
  void ShowStatus(const QString& AText);
  QString VendorsState() const;
  // Runs an operator action; an error the action does not handle is shown with its message.
  void Guarded(const char* AArea, const std::function<void()>& AAction);

  TClientFactory FClientFactory;
  std::vector<TEditedKey> FEditedKeys;
  std::map<std::string, QString> FSavedStates;  // control states at load or at the last save
  TStringList FFileAtLoad;                      // the file's lines as loaded
  bool FFileExists = false;
  bool FForeignFile = false;  // a file without one configuration line: Save asks before replacing it
  bool FUnreadable = false;   // the file exists but cannot be read: Save would lose it
  bool FStoresLoaded = false;
  bool FLookupRunning = false;
  bool FValidating = false;
  bool FConfigInitDone = false;
  std::shared_ptr<TTaskControl> FTask;  // the running task, none when idle
  QString FTaskTitle;
  TProgressWindow* FProgress;  // owned by the window: it closes with it
};
