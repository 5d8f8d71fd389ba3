/*
 * Holds the connector's settings as globals and moves them to and from one scrambled name=value
 * file beside the program. LoadConfig reads the file, unscrambles it with ScrambleConfigBytes,
 * parses it and runs ApplyList, which sets every global in a fixed order and finally hands the
 * list to ReadVelmoraConfig. Notes left by the readers are then logged, but only when they differ
 * from the previous load. SaveConfig rebuilds the whole file from the writer table plus
 * WriteVelmoraConfig, while SaveConfigKeys, under the file lock, replaces only the named keys in
 * the existing file. MaskSecrets and IsSecretKey hide secret values in text.
 */
#include "config/uConnectorConfig.h"

#include <algorithm>
#include <stdexcept>

#include "config/uConfigForms.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"

namespace {

// Every byte of the stored file is combined with this one byte; both programs share it.
constexpr unsigned char kConfigKeyByte = 0xA7;

// These defaults serve three places: the initial globals, ResetConfigValues and the fallbacks
// passed to the readers in ApplyList.
constexpr int kDefaultScanScheduling = 1;
constexpr int kDefaultScanInterval = 600000;
constexpr int kDefaultLogLevel = 1;
constexpr int kDefaultConnectDelay = 120;
const char* const kDefaultQeltUser = "qeltsupport";
const char* const kDefaultDBProvider = "OraOLEDB.Oracle";
const char* const kDefaultDBUser = "custom";
const char* const kDefaultDBPassword = "k58w3p";
const char* const kDefaultDBOdbcDriver = "Oracle";
constexpr int kDefaultDBPort = 1521;
const char* const kDefaultDBServiceName = "RPROODS";
constexpr int kDefaultDBLoginTimeout = 30;
constexpr int kDefaultDBQueryTimeout = 600;
const char* const kSecretMask = "********";

// Index 0 is Sunday, matching the first index of ScheduleSlots.
const char* const kDayNames[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};

// For example, SlotKey(1, 0) gives "mondaytime1"; slots are stored from 0 but named from 1.
std::string SlotKey(int day, int slot) { return std::string(kDayNames[day]) + "time" + std::to_string(slot + 1); }

void ClearSlots() {
  // -1.0 marks an unset slot, which TimeOfDayText writes as empty because it is at or below -0.5.
  for (auto& day : ScheduleSlots) std::fill(std::begin(day), std::end(day), -1.0);
}

// The connector's keys and the added database keys, in file order.
const std::vector<TConfigKeyWriter>& ConnectorWriters() {
  // Built once on first call; the lambdas read the globals only when invoked, so each save writes
  // the values current at that time.
  static const std::vector<TConfigKeyWriter> writers = [] {
    std::vector<TConfigKeyWriter> w = {
        {"clientids", [] { return ListText(ClientIDList); }},
        {"vendors", [] { return ListText(VendorList); }},
        {"usevendorfilters", [] { return FlagTrueText(UseVendorFilters); }},
        {"scanscheduling", [] { return IntegerText(ScanScheduling); }},
        {"scaninterval", [] { return IntegerText(ScanInterval); }},
        {"sleepbegin", [] { return TimeOfDayText(SleepBegin); }},
        {"sleepend", [] { return TimeOfDayText(SleepEnd); }},
        {"lastquery", [] { return StampText(LastQuery); }},
    };
    // Adds 42 slot keys between lastquery and loglevel; d and s are captured by value so each
    // lambda keeps its own slot.
    for (int d = 0; d < 7; ++d)
      for (int s = 0; s < 6; ++s) w.push_back({SlotKey(d, s), [d, s] { return TimeOfDayText(ScheduleSlots[d][s]); }});
    std::vector<TConfigKeyWriter> rest = {
        {"loglevel", [] { return IntegerText(GetDefaultLogLevel()); }},
        {"runimmediate", [] { return FlagOneText(RunImmediate); }},
        {"dbhostname", [] { return DBHostName; }},
        {"dbconnectdelay", [] { return IntegerText(DBConnectDelay); }},
        {"debug", [] { return FlagOneText(DebugMode); }},
        {"debugsmtp", [] { return FlagOneText(DebugSMTP); }},
        {"createextendedbatch", [] { return FlagOneText(CreateExtendedBatch); }},
        {"ftpdirectory", [] { return FTPDirectory; }},
        {"upcpadlength", [] { return IntegerText(UPCPadLength); }},
        {"qeltftpusername", [] { return QeltFTPUserName; }},
        {"qeltftppassword", [] { return QeltFTPPassword; }},
        {"restartonmissingdata", [] { return FlagTrueText(RestartOnMissingData); }},
        {"notifyonstartup", [] { return FlagTrueText(NotifyOnStartup); }},
        {"lastsuccessfulupload", [] { return StampText(LastSuccessfulUpload); }},
        {"dbprovider", [] { return DBProvider; }},
        {"dbuser", [] { return DBUser; }},
        {"dbpassword", [] { return DBPassword; }},
        {"dbodbcdriver", [] { return DBOdbcDriver; }},
        {"dbfile", [] { return DBFile; }},
        {"dbpassword_file", [] { return DBPasswordFile; }},
        {"dbport", [] { return IntegerText(DBPort); }},
        {"dbservicename", [] { return DBServiceName; }},
        {"dblogintimeout", [] { return IntegerText(DBLoginTimeout); }},
        {"dbquerytimeout", [] { return IntegerText(DBQueryTimeout); }},
    };
    w.insert(w.end(), rest.begin(), rest.end());
    return w;
  }();
  return writers;
}

// Sets every variable from the list in the file's reading order; AStep names the current step.
void ApplyList(const TStringList& L, bool& ScheduleChanged, std::string& AStep) {
  // AStep is updated before each group so that LoadConfig's handler can report which group threw.
  AStep = "setting client IDs";
  ReadList(L, "clientids", ClientIDList);
  AStep = "setting vendors";
  ReadList(L, "vendors", VendorList);
  UseVendorFilters = IsFlagTrue(L, "usevendorfilters");

  AStep = "setting flags";
  ScanScheduling = ReadInteger(L, "scanscheduling", kDefaultScanScheduling);
  const int oldInterval = ScanInterval;
  ScanInterval = ReadInteger(L, "scaninterval", kDefaultScanInterval);
  // ScheduleChanged is only ever set to true here; resetting it to false is left to the caller.
  if (ScanInterval != oldInterval) ScheduleChanged = true;
  if (ReadTimeOfDay(L, "sleepbegin", SleepBegin)) ScheduleChanged = true;
  if (ReadTimeOfDay(L, "sleepend", SleepEnd)) ScheduleChanged = true;

  AStep = "setting schedule";
  LastQuery = ReadStamp(L, "lastquery");
  for (int d = 0; d < 7; ++d)
    for (int s = 0; s < 6; ++s)
      if (ReadTimeOfDay(L, SlotKey(d, s).c_str(), ScheduleSlots[d][s])) ScheduleChanged = true;
  // loglevel is applied through SetDefaultLogLevel rather than stored in a variable of this file.
  SetDefaultLogLevel(ReadInteger(L, "loglevel", kDefaultLogLevel));

  AStep = "setting database values";
  // Read raw: a missing key makes the host name empty, with no default and no note.
  DBHostName = L.Values("dbhostname");
  DBConnectDelay = ReadInteger(L, "dbconnectdelay", kDefaultConnectDelay);
  DBProvider = ReadText(L, "dbprovider", kDefaultDBProvider);
  DBUser = ReadText(L, "dbuser", kDefaultDBUser);
  DBPassword = ReadText(L, "dbpassword", kDefaultDBPassword);
  DBOdbcDriver = ReadText(L, "dbodbcdriver", kDefaultDBOdbcDriver);
  DBFile = L.Values("dbfile");
  DBPasswordFile = L.Values("dbpassword_file");
  DBPort = ReadInteger(L, "dbport", kDefaultDBPort);
  DBServiceName = ReadText(L, "dbservicename", kDefaultDBServiceName);
  DBLoginTimeout = ReadInteger(L, "dblogintimeout", kDefaultDBLoginTimeout);
  DBQueryTimeout = ReadInteger(L, "dbquerytimeout", kDefaultDBQueryTimeout);

  AStep = "setting debug values";
  DebugMode = IsFlagOne(L, "debug");
  DebugSMTP = IsFlagOne(L, "debugsmtp");
  CreateExtendedBatch = IsFlagOne(L, "createextendedbatch");
  RunImmediate = IsFlagOne(L, "runimmediate");

  AStep = "setting FTP Values";
  FTPDirectory = L.Values("ftpdirectory");
  // The current value is the fallback, so a bad entry keeps whatever UPCPadLength held before.
  UPCPadLength = ReadInteger(L, "upcpadlength", UPCPadLength);
  AStep = "setting Qelt FTP Values";
  QeltFTPUserName = ReadText(L, "qeltftpusername", kDefaultQeltUser);
  QeltFTPPassword = L.Values("qeltftppassword");

  AStep = "setting notifier values";
  RestartOnMissingData = IsFlagTrue(L, "restartonmissingdata");
  NotifyOnStartup = IsFlagTrue(L, "notifyonstartup");
  // Read only when present, so a missing key keeps the value already in memory.
  if (!L.Values("lastsuccessfulupload").empty()) LastSuccessfulUpload = ReadStamp(L, "lastsuccessfulupload");
  // A stamp still 0 becomes one day before now, as TDateTime counts in days.
  if (LastSuccessfulUpload == 0) LastSuccessfulUpload = DefaultClock().Now() - 1;

  AStep = "loading Velmora config";
  // Runs last, after every connector key, on the same list.
  ReadVelmoraConfig(&L);
}

// The notes of the previous load, so a file that stays bad is reported once, not every reload.
std::string gLastNotes;

// Always empties ConfigReadNotes. If a file keeps the same bad value across reloads, the joined
// text matches and nothing is logged again; after a clean load gLastNotes becomes empty, so the
// same fault returning is logged anew.
void LogReadNotes(const TStringList& AList) {
  auto& notes = ConfigReadNotes();
  int withoutEquals = 0;
  for (const auto& line : AList)
    if (line.find('=') == std::string::npos) ++withoutEquals;
  if (withoutEquals > 0) notes.push_back(std::to_string(withoutEquals) + " line(s) without \"=\" ignored");
  std::string joined;
  for (const auto& n : notes) joined += n + "\n";
  if (joined != gLastNotes)
    for (const auto& n : notes) Log(1, n, ltWarning, "LoadConfig");
  gLastNotes = joined;
  notes.clear();
}

// Puts the key's line where the file order wants it when the file does not hold it yet.
void SetValueInOrder(TStringList& AFile, const std::string& AKey, const std::string& AValue,
                     const std::vector<std::string>& AOrder) {
  // A name's rank is its position in AOrder, or -1 when the name is not listed there.
  auto rank = [&](const std::string& name) {
    for (size_t i = 0; i < AOrder.size(); ++i)
      if (SameText(AOrder[i], name)) return static_cast<int>(i);
    return -1;
  };
  int at = AFile.IndexOfName(AKey);
  // An empty value or an existing line is handed to SetValue in place, without repositioning.
  if (AValue.empty() || at >= 0) {
    AFile.SetValue(AKey, AValue);
    return;
  }
  const int keyRank = rank(AKey);
  // Inserts before the first line whose key ranks later; lines with unlisted names rank -1 and
  // never trigger the insert. For example, vendors (rank 1) goes in front of scaninterval in a
  // file holding clientids then scaninterval.
  for (int i = 0; i < AFile.Count(); ++i)
    if (rank(AFile.Names(i)) > keyRank) {
      AFile.Insert(i, AKey + "=" + AValue);
      return;
    }
  AFile.Add(AKey + "=" + AValue);
}

void WriteConfigFile(const TStringList& AList) {
  Log(9, "Encrypting list", ltInfo, "SaveConfig");
  // The whole text is scrambled in one pass, with the same function the load uses to unscramble.
  std::string bytes = ScrambleConfigBytes(AList.Text());
  Log(9, "Writing config to file", ltInfo, "SaveConfig");
  // Owner only, unless the file is shared with the service's group (0660): then a save by any
  // side, a member running the configurator included, keeps it so.
  const TGroupShare share = GroupShareOf(ConfigFilePath());
  WriteFileAtomic(ConfigFilePath(), bytes, 0600 | share.Mode);
  // The group share read before the write is reapplied to the newly written file.
  ApplyGroupShare(ConfigFilePath(), share);
}

// Runs during dynamic initialisation, after ScheduleSlots has been zero-filled, so slots start
// unset (-1) rather than at midnight (0).
const bool gSlotsCleared = (ClearSlots(), true);

}  // namespace

std::string ExeDir = ProgramFolder();
// Placeholder text until a load succeeds and stores the parsed list here.
std::string ConfigLog = "[not loaded]";

// Both lists use '|' as delimiter, which ListText and ReadList rely on.
TStringList ClientIDList('|');
TStringList VendorList('|');
bool UseVendorFilters = false;
int ScanScheduling = kDefaultScanScheduling;
int ScanInterval = kDefaultScanInterval;
TDateTime SleepBegin = 0;
// One second past midnight.
TDateTime SleepEnd = 1.0 / SecsPerDay;
TDateTime LastQuery = 0;
TDateTime ScheduleSlots[7][6];
bool RunImmediate = false;
std::string DBHostName;
int DBConnectDelay = kDefaultConnectDelay;
bool DebugMode = false;
bool DebugSMTP = false;
bool CreateExtendedBatch = false;
std::string FTPDirectory;
int UPCPadLength = 0;
std::string QeltFTPUserName;
std::string QeltFTPPassword;
bool RestartOnMissingData = false;
bool NotifyOnStartup = false;
TDateTime LastSuccessfulUpload = 0;
std::string DBProvider = kDefaultDBProvider;
std::string DBUser = kDefaultDBUser;
std::string DBPassword = kDefaultDBPassword;
std::string DBOdbcDriver = kDefaultDBOdbcDriver;
std::string DBFile;
std::string DBPasswordFile;
int DBPort = kDefaultDBPort;
std::string DBServiceName = kDefaultDBServiceName;
int DBLoginTimeout = kDefaultDBLoginTimeout;
int DBQueryTimeout = kDefaultDBQueryTimeout;

std::string ConfigFilePath() { return JoinPath(ExeDir, ConfigFileName); }

// The lock is taken on a separate path+".lock" file next to the configuration file.
TFileLock LockConfigFile() {
  const std::string path = ConfigFilePath();
  return TFileLock(path + ".lock", path);
}

// XOR with one fixed byte is its own inverse, so this single function both scrambles and
// unscrambles.
std::string ScrambleConfigBytes(std::string ABytes) {
  for (auto& c : ABytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ kConfigKeyByte);
  return ABytes;
}

// Unlike LoadConfig, this leaves ScheduleChanged as passed in, discards the step name and neither
// clears nor logs the read notes.
void ApplyConfigList(const TStringList& AList, bool& ScheduleChanged) {
  std::string step;
  ApplyList(AList, ScheduleChanged, step);
}

// Returns false for a missing file, an empty file or any exception; true only after the list was
// applied.
bool LoadConfig(bool& ScheduleChanged) {
  ScheduleChanged = false;
  std::string step = "determining if configuration exists and needs to be loaded";
  try {
    const std::string path = ConfigFilePath();
    if (!FileExists(path)) {
      Log(1, "Config file not found", ltInfo, "LoadConfig");
      return false;
    }
    step = "opening configuration file";
    std::string bytes;
    // A zero-size file is not read, so bytes stays empty and the next check returns.
    if (FileSize(path) == 0) Log(1, "Config file empty", ltInfo, "LoadConfig");
    else bytes = ReadFileBytes(path);
    if (bytes.empty()) {
      Log(1, "Config empty, skipping parse", ltInfo, "LoadConfig");
      return false;
    }
    step = "decrypting config";
    bytes = ScrambleConfigBytes(std::move(bytes));
    step = "parsing config values";
    TStringList list;
    list.SetText(bytes);
    // Cleared before applying so that only this load's notes are compared and logged.
    ConfigReadNotes().clear();
    ApplyList(list, ScheduleChanged, step);
    LogReadNotes(list);
    step = "setting ConfigLog";
    ConfigLog = list.Text();
    return true;
  } catch (const std::exception& E) {
    // Cleared on failure so notes from a half-applied list do not carry into the next load.
    ConfigReadNotes().clear();
    LogException(E, "LoadConfig while " + step);
    return false;
  }
}

// Connector keys come first, then the Velmora keys; SetValueInOrder ranks keys by this order.
std::vector<std::string> ConfigKeyNames() {
  std::vector<std::string> names = KeyNames(ConnectorWriters());
  std::vector<std::string> velmora = VelmoraConfigKeyNames();
  names.insert(names.end(), velmora.begin(), velmora.end());
  return names;
}

TStringList BuildConfigList() {
  TStringList list;
  WriteKeys(ConnectorWriters(), list);
  WriteVelmoraConfig(&list);
  return list;
}

// Writes every key, replacing whatever the file held.
void SaveConfig() {
  LogEnter(9, "SaveConfig");
  Log(9, "Writing config values to list", ltInfo, "SaveConfig");
  WriteConfigFile(BuildConfigList());
  Log(9, "Config values written to list", ltInfo, "SaveConfig");
  LogExit(9, "SaveConfig");
}

// All keys are checked before the lock is taken, so an unknown key throws with the file untouched.
void SaveConfigKeys(const std::vector<std::string>& keys) {
  const std::vector<std::string> order = ConfigKeyNames();
  for (const auto& key : keys)
    if (std::none_of(order.begin(), order.end(), [&](const std::string& k) { return SameText(k, key); }))
      throw std::invalid_argument("Unknown configuration key \"" + key + "\"");
  const std::string path = ConfigFilePath();
  // The lock object lives until the function returns, covering the read, the merge and the write.
  const TFileLock lock = LockConfigFile();
  // Without a file there is nothing of anybody else's to keep.
  if (!FileExists(path)) {
    SaveConfig();
    return;
  }
  TStringList file;
  file.SetText(ScrambleConfigBytes(ReadFileBytes(path)));
  // Builds the full list only to take the current value of each requested key.
  const TStringList current = BuildConfigList();
  for (const auto& key : keys) SetValueInOrder(file, key, current.Values(key), order);
  WriteConfigFile(file);
}

bool IsSecretKey(const std::string& name) {
  return SameText(name, "velmora_api_key") || SameText(name, "qeltftppassword") || SameText(name, "dbpassword");
}

// Works line by line and keeps each line's original ending; "dbpassword=abc" becomes
// "dbpassword=********", while a secret key with an empty value is left as it stands.
std::string MaskSecrets(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq + 1 < line.size() && IsSecretKey(std::string(line.substr(0, eq))))
      out.append(line.substr(0, eq + 1)).append(kSecretMask);
    else
      out.append(line);
    size_t next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    out.append(text, end, next - end);
    pos = next;
  }
  return out;
}

// Clearing gLastNotes as well means the next load logs its notes even if they match those of the
// last load.
void ResetConfigValues() {
  ClientIDList.Clear();
  VendorList.Clear();
  UseVendorFilters = false;
  ScanScheduling = kDefaultScanScheduling;
  ScanInterval = kDefaultScanInterval;
  SleepBegin = 0;
  SleepEnd = 1.0 / SecsPerDay;
  LastQuery = 0;
  ClearSlots();
  RunImmediate = false;
  DBHostName.clear();
  DBConnectDelay = kDefaultConnectDelay;
  DebugMode = DebugSMTP = CreateExtendedBatch = false;
  FTPDirectory.clear();
  UPCPadLength = 0;
  QeltFTPUserName.clear();
  QeltFTPPassword.clear();
  RestartOnMissingData = NotifyOnStartup = false;
  LastSuccessfulUpload = 0;
  DBProvider = kDefaultDBProvider;
  DBUser = kDefaultDBUser;
  DBPassword = kDefaultDBPassword;
  DBOdbcDriver = kDefaultDBOdbcDriver;
  DBFile.clear();
  DBPasswordFile.clear();
  DBPort = kDefaultDBPort;
  DBServiceName = kDefaultDBServiceName;
  DBLoginTimeout = kDefaultDBLoginTimeout;
  DBQueryTimeout = kDefaultDBQueryTimeout;
  ResetVelmoraConfig();
  gLastNotes.clear();
  ConfigReadNotes().clear();
}

// Logs the version of both programs, then resets the slots and the two lists.
void ConfigUnitStart(const std::string& AModuleName) {
  ExeDir = ProgramFolder();
  StartDefaultLogger(AModuleName, false);
  // The programs lie beside each other in the executable's folder, wherever the base folder is.
  for (const char* program : {"VelmoraSyncService", "VelmoraConfigurator"}) {
    const std::string file = std::string(program) + ExeSuffix;
    const std::string path = JoinPath(ExecutableFolder(), file);
    // A version lookup that throws is logged and does not stop startup.
    try {
      Log(0, file + " (" + path + "): " + ProgramFileVersion(path), ltInfo, "Init");
    } catch (const std::exception& E) {
      Log(0, "Unable to acquire the version number for \"" + path + "\": " + E.what(), ltInfo, "");
    }
  }
  Log(0, "ExeDir: " + ExeDir, ltInfo, "Init");
  Log(0, "LogDir: " + LogFolder, ltInfo, "Init");
  LogEnter(9, "Init");
  ClearSlots();
  ClientIDList = TStringList('|');
  VendorList = TStringList('|');
  LogExit(9, "Init");
}

// Empties both lists before stopping the default logger.
void ConfigUnitEnd() {
  ClientIDList.Clear();
  VendorList.Clear();
  EndDefaultLogger();
}
