#pragma once
// The configurator's main window: every control of the configuration file's settings on four
// tabs, the store and vendor selection lists filled from the Retail Pro database, and the
// operator's actions. It holds one copy of the configuration, loaded when it is created; Save
// writes back only the keys this window edits, so values the service wrote meanwhile stay.
// Everything runs on the main thread.

#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/StringList.h"

#include "configurator/uKvControlGrid.h"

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
class QToolButton;
class IVelmoraClient;

// One store row of the Inventories list.
class TClientIDPanel : public TControlPanel {
  Q_OBJECT
 public:
  TClientIDPanel(TControlGrid* AGrid, const QString& ASbsNo, const QString& ASbsName, const QString& AStoreNo,
                 const QString& AStoreCode, const QString& AStoreName, bool AIncluded);
  QLabel* lblSbsNo;
  QLabel* lblSbsName;
  QLabel* lblStoreNo;
  QLabel* lblStoreCode;
  QLabel* lblStoreName;
  QCheckBox* cbIncluded;
};

// One vendor row of the Filters list.
class TVendorPanel : public TControlPanel {
  Q_OBJECT
 public:
  TVendorPanel(TControlGrid* AGrid, const QString& AVendCode, const QString& AVendName, bool ASelected);
  QLabel* lblVendCode;
  QLabel* lblVendName;
  QCheckBox* cbSelected;
};

class TfrmVelmoraConfig : public QWidget {
  Q_OBJECT
 public:
  // Makes the client the connection test uses (the real one unless a test swaps it).
  using TClientFactory = std::function<std::unique_ptr<IVelmoraClient>(const std::string& AKey,
                                                                        const std::string& AEndpoint)>;

  explicit TfrmVelmoraConfig(QWidget* AParent = nullptr);
  ~TfrmVelmoraConfig() override;

  void SetClientFactory(TClientFactory AFactory) { FClientFactory = std::move(AFactory); }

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

  // Selection lists.
  void LoadStores();
  void LoadVendors();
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
  bool LookupRunning() const { return FLookupRunning; }
  // True once the start-up lookups have run (whatever their outcome).
  bool ConfigInitDone() const { return FConfigInitDone; }

  // Controls, named as the settings they edit.
  QTabWidget* pcMain;
  QLabel* lblStatus;
  QPushButton* btnCheckService;
  QPushButton* btnSave;
  QPushButton* btnCancel;
  // Inventories
  TControlGrid* grdClientIDs;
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
  // Filters
  QCheckBox* cbUseVendorFilters;
  TControlGrid* grdVendors;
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
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  friend class TLookupBusy;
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
  void StoreVendorSelections(class TProgressWindow& AProgress);
  void AddVendorPanels(class TVelmoraDataset& AQry, TProgressWindow& AProgress);
  // Disables the controls that start another lookup while one runs.
  void SetLookupRunning(bool ARunning);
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
};
