#pragma once
// The connector's configuration file "VelmoraRPro9.cfg" in the base folder: scrambled name=value
// lines shared by both programs. Every setting is a process-wide variable; LoadConfig replaces
// them from the file and SaveConfig writes all of them back. Only one thread uses this unit.

#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"

inline constexpr const char* ConfigFileName = "VelmoraRPro9.cfg";

// Base folder with a trailing separator (the program folder, or -basedir, or the registry's
// service directory in the service).
extern std::string ExeDir;
// Text of the last loaded file, unknown keys included; "[not loaded]" until a load succeeds.
// It holds the secrets in the clear: show it only through MaskSecrets.
extern std::string ConfigLog;

extern TStringList ClientIDList;       // clientids
extern TStringList VendorList;         // vendors
extern bool UseVendorFilters;          // usevendorfilters
extern int ScanScheduling;             // scanscheduling: 0 interval, 1 weekly
extern int ScanInterval;               // scaninterval, milliseconds
extern TDateTime SleepBegin;           // sleepbegin, time of day
extern TDateTime SleepEnd;             // sleepend, time of day
extern TDateTime LastQuery;            // lastquery
extern TDateTime ScheduleSlots[7][6];  // sundaytime1..saturdaytime6; -1 = no time
extern bool RunImmediate;              // runimmediate
extern std::string DBHostName;         // dbhostname
extern int DBConnectDelay;             // dbconnectdelay, seconds
extern bool DebugMode;                 // debug
extern bool DebugSMTP;                 // debugsmtp
extern bool CreateExtendedBatch;       // createextendedbatch
extern std::string FTPDirectory;       // ftpdirectory
extern int UPCPadLength;               // upcpadlength
extern std::string QeltFTPUserName;    // qeltftpusername
extern std::string QeltFTPPassword;    // qeltftppassword (secret)
extern bool RestartOnMissingData;      // restartonmissingdata
extern bool NotifyOnStartup;           // notifyonstartup
extern TDateTime LastSuccessfulUpload; // lastsuccessfulupload
// Database connection settings.
extern std::string DBProvider;         // dbprovider: "OraOLEDB.Oracle", "SQLite" or "ODBC"
extern std::string DBUser;             // dbuser
extern std::string DBPassword;         // dbpassword (secret)
extern std::string DBOdbcDriver;       // dbodbcdriver
extern std::string DBFile;             // dbfile (embedded database)
extern std::string DBPasswordFile;     // dbpassword_file: a file holding the database password
extern int DBPort;                     // dbport: the Oracle listener's port (with dbhostname)
extern std::string DBServiceName;      // dbservicename: the service name, and the TNS alias looked up
extern int DBLoginTimeout;             // dblogintimeout: seconds to connect (0 = the driver's)
extern int DBQueryTimeout;             // dbquerytimeout: seconds a statement may run (0 = no limit)

// ExeDir joined with ConfigFileName.
std::string ConfigFilePath();
// Both programs hold this lock (on ConfigFilePath() + ".lock") around every read, change and
// write-back of the file. SaveConfigKeys takes it itself; a caller that loads, changes and saves
// the whole file (SaveConfig) takes it around all of that.
TFileLock LockConfigFile();

// Loads every variable from the file; never throws. True when the file existed, was not empty
// and was read to the end. ScheduleChanged tells whether the interval or a time of day changed.
bool LoadConfig(bool& ScheduleChanged);
// Writes every variable to the file atomically (mode 0600); throws EFileError naming the file.
void SaveConfig();
// Reads the file again and replaces only the given keys with the current variables' written
// forms (a key whose value is empty is removed), leaving every other line as the file holds it;
// then writes it atomically. Throws EFileError naming the file.
// A key that is not a configuration key throws std::invalid_argument; without a file it saves all.
void SaveConfigKeys(const std::vector<std::string>& keys);
// Sets every variable from a name=value list exactly as LoadConfig reads the file (the keys
// that keep their value when missing keep it here too).
void ApplyConfigList(const TStringList& AList, bool& ScheduleChanged);
// Every variable back to its value at program start.
void ResetConfigValues();
// The file's scrambling: every byte combined with the build's key byte (its own inverse).
std::string ScrambleConfigBytes(std::string ABytes);
// Every key this unit and the Velmora settings write, in file order.
std::vector<std::string> ConfigKeyNames();
// The list SaveConfig would write (names and written values), in file order.
TStringList BuildConfigList();

// Secrets never appear in a log, a message or standard output.
bool IsSecretKey(const std::string& name);
// The same name=value text with the value of every secret key replaced by asterisks.
std::string MaskSecrets(const std::string& text);

// Unit start and end: start the default logger with the program's name, log the versions of
// both programs and the folders, prepare the variables.
void ConfigUnitStart(const std::string& AModuleName);
void ConfigUnitEnd();
