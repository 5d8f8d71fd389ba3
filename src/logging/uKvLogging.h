#pragma once
// The queued, file-based log writer shared by both programs. Callers in any thread hand a line
// (level, message, tag, area) to a logger; one writer thread per logger drains the queue into a
// dated file in the log folder. Almost all code uses the process-wide procedures below, which
// forward to DefaultLogger and do nothing when it does not exist. No call here ever throws.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/Clock.h"
#include "platform/StringList.h"

// The fixed 9-character tags.
inline constexpr const char* ltInfo = " INFO    ";
inline constexpr const char* ltWarning = " WARNING ";
inline constexpr const char* ltError = " ERROR   ";
inline constexpr const char* ltDebug = " DEBUG   ";
inline constexpr const char* ltEnter = " >> ENTER";
inline constexpr const char* ltExit = " << EXIT ";

// Process-wide settings; set them before the logger that should use them starts.
extern std::string LogFolder;   // "logs" and the separator until set; made absolute against ProgramFolder() at start
extern int LogAreaWidth;        // 50
extern int LogQueueLimit;       // 100000
extern int LogFlushLimit;       // 100
extern int LogKeepFiles;        // 30
extern std::string TraceLogDir; // from the "tracelogdir" switch
extern bool LogMachine;         // from the "logmachine" switch

class TLogOutput;
class TLogThread;

class TKvLogger {
 public:
  TKvLogger(const std::string& AModuleName, bool AIncludeTime);
  ~TKvLogger();
  TKvLogger(const TKvLogger&) = delete;
  TKvLogger& operator=(const TKvLogger&) = delete;

  void log(int ALevel, const std::string& AMsg, const std::string& AType, const std::string& AArea);
  void logenter(int ALevel, const std::string& AArea, const std::string& AProcID = "");
  void logexit(int ALevel, const std::string& AArea, const std::string& AProcID = "");
  void info(int ALevel, const std::string& AMsg, const std::string& AArea = "");
  void warn(int ALevel, const std::string& AMsg, const std::string& AArea = "");
  void err(const std::string& AMsg, const std::string& AMethod = "");
  void dbg(const std::string& AMsg, const std::string& AMethod = "");
  void exc(const std::exception& E, const std::string& AMethod = "", const std::string& AProcID = "");

  void logvalue(int ALevel, const std::string& AValueName, const std::string& AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  void logvalue(int ALevel, const std::string& AValueName, const char* AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  void logvalue(int ALevel, const std::string& AValueName, int64_t AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  // Plain int literals would otherwise be ambiguous between the 64-bit, double and bool forms.
  void logvalue(int ALevel, const std::string& AValueName, int AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  void logvalue(int ALevel, const std::string& AValueName, double AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  void logvalue(int ALevel, const std::string& AValueName, bool AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");
  // A null list logs "NIL".
  void logvalue(int ALevel, const std::string& AValueName, const TStringList* AValue, int ADots,
                const std::string& AType = ltInfo, const std::string& AArea = "");

  void StartLogging();
  // Starts logging into the given output (see logging/uKvLogOutput.h) instead of the dated file.
  void StartLogging(std::unique_ptr<TLogOutput> AOutput);
  void EndLogging();
  void PurgeLogFiles();

  const std::string& ModuleName() const;
  bool IncludeTime() const;
  TDateTime StartTime() const;
  int LogLevel() const;
  void SetLogLevel(int Value);
  bool LoggingEnabled() const;
  void SetLoggingEnabled(bool Value);
  bool LoggingStarted() const;
  int QueueLimit() const;
  void SetQueueLimit(int Value);
  int QueueSize() const;
  int FlushLimit() const;
  void SetFlushLimit(int Value);
  std::string OutputPath() const;
  std::string LastError() const;
  // Lines given up: three failed attempts to open or write, or lost when the file could not be
  // written at close.
  int64_t DroppedLines() const;
  // Logs "LogLevel set to N" when the level is set to a value other than 0 (the configurator's logger).
  void SetAnnounceLevelChanges(bool Value);
  // Also writes every written line to standard output (console mode).
  void SetEchoToStdout(bool Value);
  // Service mode under systemd: lines of level 1 and below also go to standard error with the
  // journal's priority prefix ("<3>" errors, "<4>" warnings, "<6>" the rest), and a log file
  // that cannot be written is reported there.
  void SetJournalToStderr(bool Value);
  // The clock for timestamps and daily file names; set before StartLogging.
  void SetClock(std::shared_ptr<IClock> AClock);
  // Blocks until every queued line has been handed to the output (tests, shutdown).
  void WaitUntilDrained();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};

// One line (or each line of a text) on standard error with the journal's priority prefix.
void WriteJournalLine(int APriority, const std::string& AText);

// "Name major.minor (Build n)" description of the running system, on Linux from uname with the
// patch level as build ("Linux 6.1 (Build 0)").
std::string DescribeOS();

// Process-wide procedures.
TKvLogger* DefaultLogger();
void Log(int ALevel, const std::string& AMsg, const std::string& AType = ltInfo, const std::string& AArea = "");
void LogEnter(int ALevel, const std::string& AArea, const std::string& AProcID = "");
void LogExit(int ALevel, const std::string& AArea, const std::string& AProcID = "");
void LogInfo(int ALevel, const std::string& AMsg, const std::string& AArea = "");
void LogError(const std::string& AMsg, const std::string& AMethod = "");
void LogDebug(const std::string& AMsg, const std::string& AMethod = "");
void LogException(const std::exception& E, const std::string& AMethod = "", const std::string& AProcID = "");
void StartDefaultLogger(const std::string& AModuleName, bool AIncludeTime = false);
void EndDefaultLogger();
void SetDefaultLogLevel(int Value);
int GetDefaultLogLevel();
void SetDefaultDebugEnabled(bool Flag);
// Reads the "loglevel", "logmachine" and "tracelogdir" switches; call once after SetCommandLine.
void ReadLoggingSwitches();
// The class name of an exception as the log shows it (for example "EVelmoraAuthError").
std::string ExceptionClassName(const std::exception& E);
