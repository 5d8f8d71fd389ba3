/*
 * Turns calls from any thread into timestamped lines in a module's log file. TKvLogger formats
 * each message and hands it to its TLogThread, whose queue feeds one writer thread. That thread
 * stamps, writes, flushes and closes the output, counts lines it cannot write, purges old files
 * and can report drops to the journal on standard error. StartLogging creates the output and
 * starts the writer; EndLogging stops taking lines, lets the writer drain the queue and only then
 * frees the output. A process-wide default logger backs the free Log functions, and a static
 * finalizer ends every logger still registered at exit.
 */
#include "logging/uKvLogging.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "logging/uKvLogOutput.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

// The relative default folder. The first StartLogging replaces it with the same folder under the
// program's folder, unless it was set to something else before.
std::string LogFolder = std::string("logs") + PathDelim;
// Width of the area column: longer areas are cut and shorter ones padded with spaces.
int LogAreaWidth = 50;
// LogQueueLimit and LogFlushLimit are copied when each logger is created. A logger that already
// exists takes new values only through SetQueueLimit and SetFlushLimit.
int LogQueueLimit = 100000;
int LogFlushLimit = 100;
// Read at every purge, so a change applies from the next one.
int LogKeepFiles = 30;
// When set, StartLogging writes the chosen log folder into a file in this directory.
std::string TraceLogDir;
bool LogMachine = false;

namespace {

const std::string kDefaultLogFolder = std::string("logs") + PathDelim;
// A line is given up after this many failed attempts to write it.
constexpr int kWriteAttempts = 3;
// One minute as a fraction of a day, the unit of the TDateTime differences it is compared with.
constexpr double kPurgeInterval = 1.0 / MinsPerDay;

// Fills width characters from the right, so width 2 and value 7 give "07". Digits beyond the width
// are lost from the left: 123 in width 2 gives "23".
void PutDigits(char* at, int value, int width) {
  for (int i = width - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
}

// "yyyy-mm-dd hh:nn:ss.zzz" without going through the general formatter: the writer does this
// for every line.
void AppendTimestamp(std::string& out, TDateTime value) {
  const TDateParts p = DecodeDateTime(value);
  // 23 characters with no terminating zero, so sizeof buf appends exactly the stamp. The fixed
  // separators sit at offsets 4, 7, 10, 13, 16 and 19 between the fields.
  char buf[23] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0',
                  '0', ':', '0', '0', ':', '0', '0', '.', '0', '0', '0'};
  PutDigits(buf, p.Year, 4);
  PutDigits(buf + 5, p.Month, 2);
  PutDigits(buf + 8, p.Day, 2);
  PutDigits(buf + 11, p.Hour, 2);
  PutDigits(buf + 14, p.Minute, 2);
  PutDigits(buf + 17, p.Second, 2);
  PutDigits(buf + 20, p.MSec, 3);
  out.append(buf, sizeof buf);
}

}  // namespace

namespace {
std::mutex gJournalLock;  // one line at a time on standard error
}  // namespace

void WriteJournalLine(int APriority, const std::string& AText) {
  std::lock_guard<std::mutex> g(gJournalLock);
  // Every line of a multi-line message carries the priority, so the journal keeps it.
  size_t start = 0;
  // A do-while, so an empty text still writes one "<priority>" line, while a final '\n' ends the
  // loop without an empty extra line. Example: "a\r\nb\n" with priority 3 gives "<3>a" and "<3>b",
  // with the CR removed from the first.
  do {
    size_t end = AText.find('\n', start);
    if (end == std::string::npos) end = AText.size();
    std::string line = "<" + std::to_string(APriority) + ">" + AText.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    start = end + 1;
  } while (start < AText.size());
  std::fflush(stderr);
}

// The queue between callers and the writer, and the writer thread itself. The object lives as long
// as its logger, so a caller racing with EndLogging finds it stopped instead of freed.
class TLogThread {
 public:
  TLogThread() : FQueueLimit(LogQueueLimit), FFlushLimit(LogFlushLimit) {}
  ~TLogThread() { Stop(); }

  // AOutput must outlive the writer: the logger frees it only after Stop().
  void Start(TLogOutput* AOutput) {
    // The flags are reset before the thread starts, so a logger that was ended and started again
    // takes lines anew.
    std::lock_guard<std::mutex> g(FCS);
    FLogOutput = AOutput;
    FStopping = false;
    FAccepting = true;
    FRunning = true;
    FThread = std::thread([this] { Execute(); });
  }

  // Lets the writer drain what is queued, then waits for it to end.
  void Stop() {
    {
      std::lock_guard<std::mutex> g(FCS);
      // A second Stop, or one for a writer never started, returns here, so join is only reached
      // for a running thread.
      if (!FRunning) return;
      FAccepting = false;
      FStopping = true;
    }
    FWake.notify_all();
    // Callers blocked on a full queue wake up, see FAccepting false and drop their lines.
    FRoom.notify_all();
    FThread.join();
    {
      std::lock_guard<std::mutex> g(FCS);
      FLogOutput = nullptr;
      FRunning = false;
    }
    // Wakes waiters in WaitUntilDrained that saw FStopping and are waiting for FRunning to fall.
    FDrained.notify_all();
  }

  // Blocks while the queue is full; drops the line when the writer is not taking lines.
  void Enqueue(std::string&& AMsg) {
    std::unique_lock<std::mutex> lk(FCS);
    // The wait also ends when Stop clears FAccepting, so a caller is not left blocked behind a
    // writer that has ended.
    if (static_cast<int>(FQueue.size()) >= FQueueLimit && FAccepting)
      FRoom.wait(lk, [this] { return static_cast<int>(FQueue.size()) < FQueueLimit || !FAccepting; });
    if (!FAccepting) return;
    const bool wasEmpty = FQueue.empty();
    FQueue.push_back(std::move(AMsg));
    lk.unlock();
    // The writer only sleeps on an empty queue, so only the first line needs to wake it.
    if (wasEmpty) FWake.notify_one();
  }

  void WaitUntilDrained() {
    std::unique_lock<std::mutex> lk(FCS);
    // Returns when the writer has taken everything and finished writing it, or when no writer
    // runs. FBusy covers the batch that was already swapped out of FQueue.
    FDrained.wait(lk, [this] { return !FRunning || FStopping || (FQueue.empty() && !FBusy); });
    // Ending drains the queue too; wait for it to finish.
    if (FStopping) FDrained.wait(lk, [this] { return !FRunning; });
  }

  bool Running() const {
    std::lock_guard<std::mutex> g(FCS);
    return FAccepting;
  }
  int QueueSize() const {
    std::lock_guard<std::mutex> g(FCS);
    // Lines swapped out to the writer but not yet written still count, so the size falls only as
    // each batch finishes.
    return static_cast<int>(FQueue.size() + FInFlight);
  }
  int QueueLimit() const {
    std::lock_guard<std::mutex> g(FCS);
    return FQueueLimit;
  }
  void SetQueueLimit(int Value) {
    {
      std::lock_guard<std::mutex> g(FCS);
      // A limit below 1 becomes 1. Waiters are woken in case the limit rose.
      FQueueLimit = std::max(1, Value);
    }
    FRoom.notify_all();
  }
  int FlushLimit() const {
    std::lock_guard<std::mutex> g(FCS);
    return FFlushLimit;
  }
  void SetFlushLimit(int Value) {
    std::lock_guard<std::mutex> g(FCS);
    // The writer reads this at the start of each batch, so a change takes effect from the next
    // batch.
    FFlushLimit = Value;
  }
  std::string LastError() const {
    std::lock_guard<std::mutex> g(FCS);
    return FLastError;
  }
  int64_t DroppedLines() const { return FDropped.load(std::memory_order_relaxed); }
  void SetEcho(bool Value) { FEcho.store(Value, std::memory_order_relaxed); }

  // Runs at once, or with AOnlyIfDue only when a minute has passed since the last run. The caller
  // keeps the output alive (the writer thread, or a logger holding its start lock).
  void PurgeOldFiles(TDateTime ANow, bool AOnlyIfDue = false) {
    std::lock_guard<std::mutex> g(FPurgeLock);
    // FLastPurge starts at 0, so the first due check purges at once.
    if (AOnlyIfDue && ANow - FLastPurge <= kPurgeInterval) return;
    // Only file outputs have a folder to purge; for other outputs nothing is deleted, but the time
    // is still recorded.
    if (auto* handle = dynamic_cast<THandleLogOutput*>(FLogOutput))
      PurgeOldLogFiles(handle->Folder(), handle->ModuleName(), LogKeepFiles);
    FLastPurge = ANow;
  }

 private:
  void SetLastError(const std::string& AText) {
    std::lock_guard<std::mutex> g(FCS);
    FLastError = AText;
  }

  void Execute() {
    std::vector<std::string> batch;
    for (;;) {
      int flushLimit;
      {
        std::unique_lock<std::mutex> lk(FCS);
        FWake.wait(lk, [this] { return FStopping || !FQueue.empty(); });
        if (FQueue.empty()) break;  // told to stop and nothing left
        // Take everything at once: callers keep appending to the (already sized) other vector.
        batch.swap(FQueue);
        // FInFlight and FBusy keep QueueSize and WaitUntilDrained counting this batch while it
        // sits outside FQueue.
        FInFlight = batch.size();
        FBusy = true;
        flushLimit = FFlushLimit;
      }
      // The swap emptied the queue, so callers waiting for room may go on.
      FRoom.notify_all();
      try {
        Drain(batch, flushLimit);
      } catch (const std::exception& E) {
        // A batch's errors are recorded, not raised, so the writer thread stays alive to take the
        // next batch.
        SetLastError(ExceptionClassName(E) + ": " + E.what());
      } catch (...) {
        SetLastError("Unknown error");
      }
      batch.clear();
      try {
        // Runs on the writer thread, at most once a minute. The output is still alive here because
        // Stop waits for this thread to end.
        PurgeOldFiles(FLogOutput->Now(), true);
      } catch (const std::exception& E) {
        SetLastError(ExceptionClassName(E) + ": " + E.what());
      }
      {
        std::lock_guard<std::mutex> g(FCS);
        FBusy = false;
        FInFlight = 0;
      }
      // Wakes WaitUntilDrained, which checks again whether the queue filled meanwhile.
      FDrained.notify_all();
    }
  }

  // Writes one batch; the output is open only while lines are being written.
  void Drain(std::vector<std::string>& ABatch, int AFlushLimit) {
    TLogOutput& out = *FLogOutput;
    const bool echo = FEcho.load(std::memory_order_relaxed);
    std::string line;
    int linesSinceFlush = 0;
    for (const std::string& msg : ABatch) {
      line.clear();
      // Each line is stamped when it is written, not when it was queued.
      AppendTimestamp(line, out.Now());
      line.append(" | ", 3);
      line.append(msg);
      bool written = false;
      // THandleLogOutput's open returns at once when the file is already open, so an attempt after
      // a failed open or write tries again. After three failures the line counts as dropped.
      for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
        try {
          out.OpenLog();
          written = out.Write(line);
          if (!written) SetLastError("EInOutError: " + out.ErrorText());
        } catch (const std::exception& E) {
          SetLastError(ExceptionClassName(E) + ": " + E.what());
        }
      }
      if (!written) FDropped.fetch_add(1, std::memory_order_relaxed);
      if (echo) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
      }
      // With a flush limit of 100, the output is closed and reopened after every 101 lines. The
      // close hands the buffer to the file, and the reopen picks a new day's file.
      if (++linesSinceFlush > AFlushLimit) {
        linesSinceFlush = 0;
        try {
          out.FlushLog();
        } catch (const std::exception& E) {
          SetLastError(ExceptionClassName(E) + ": " + E.what());
        }
      }
    }
    // Closing after each batch puts its lines on disk and leaves the file closed while the writer
    // sleeps.
    out.CloseLog();
    // Lines the output accepted but lost at close join the dropped count.
    if (const int64_t lost = out.TakeLostLines()) {
      FDropped.fetch_add(lost, std::memory_order_relaxed);
      SetLastError("EInOutError: " + out.ErrorText());
    }
    if (echo) std::fflush(stdout);
    ReportDroppedToJournal();
  }

  // In service mode the journal hears of a log file that cannot be written: the first time
  // lines are dropped, then at most once a minute while more are.
  void ReportDroppedToJournal() {
    if (!FJournal.load(std::memory_order_relaxed)) return;
    const int64_t dropped = FDropped.load(std::memory_order_relaxed);
    if (dropped <= FReportedDropped) return;
    const auto now = std::chrono::steady_clock::now();
    // The first report goes out at once. After that, a higher count is reported only once a minute
    // has passed since the last report. Example: 5 dropped lines are reported at once, while 3
    // more within that minute wait for a batch after it.
    if (FReportedDropped > 0 && now - FLastDropReport < std::chrono::minutes(1)) return;
    FReportedDropped = dropped;
    FLastDropReport = now;
    std::string error;
    {
      std::lock_guard<std::mutex> g(FCS);
      error = FLastError;
    }
    // Priority 3 is the syslog error level.
    WriteJournalLine(3, "The log file cannot be written: " + std::to_string(dropped) +
                            " line(s) dropped so far; last error: " + error);
  }

  mutable std::mutex FCS;        // guards every field down to FLastError
  std::condition_variable FWake;  // the writer waits here for lines or the stop
  std::condition_variable FRoom;  // callers wait here while the queue is full
  // Signalled after each batch and when the writer ends; WaitUntilDrained waits here.
  std::condition_variable FDrained;
  std::vector<std::string> FQueue;
  // Lines of the batch now being written, counted by QueueSize.
  size_t FInFlight = 0;
  // True while a batch is being written or purged, so an empty queue alone does not mean drained.
  bool FBusy = false;
  bool FRunning = false;    // the writer thread exists
  bool FAccepting = false;  // callers' lines are taken
  // Set by Stop: the writer empties the queue and then ends.
  bool FStopping = false;
  int FQueueLimit;
  int FFlushLimit;
  TLogOutput* FLogOutput = nullptr;  // not owned
  std::atomic<bool> FEcho{false};
  std::string FLastError;
  std::thread FThread;

  std::mutex FPurgeLock;  // guards FLastPurge
  TDateTime FLastPurge = 0;
  std::atomic<int64_t> FDropped{0};
  std::atomic<bool> FJournal{false};
  int64_t FReportedDropped = 0;  // writer thread only, as the next field
  std::chrono::steady_clock::time_point FLastDropReport;

 public:
  void SetJournal(bool Value) { FJournal.store(Value, std::memory_order_relaxed); }
  bool Journal() const { return FJournal.load(std::memory_order_relaxed); }
};

namespace {

// Process-wide state of the unit. Never destroyed, so loggers in other static objects can still
// reach it while the program ends; TUnitFinalizer ends the loggers instead.
struct TLoggingUnit {
  std::mutex Lock;  // guards every field below
  std::vector<TKvLogger*> Loggers;
  // The level and debug flag each new logger starts with; SetDefaultLogLevel and
  // SetDefaultDebugEnabled change them.
  int DefaultLevel = 1;
  bool DefaultDebug = true;
  // Ended default loggers stay allocated until the program ends: a thread may still be inside
  // one of the procedures with the old pointer.
  std::vector<std::unique_ptr<TKvLogger>> Retired;
};

TLoggingUnit& Unit() {
  // Allocated once and never freed, so its lock and lists stay valid while static objects, the
  // finalizer included, are destroyed.
  static TLoggingUnit* unit = new TLoggingUnit;
  return *unit;
}

// The logger behind the free Log functions. It is read without a lock and changed only under
// gDefaultLoggerLock.
std::atomic<TKvLogger*> gDefaultLogger{nullptr};

void RemoveFromList(TKvLogger* ALogger) {
  TLoggingUnit& u = Unit();
  std::lock_guard<std::mutex> g(u.Lock);
  u.Loggers.erase(std::remove(u.Loggers.begin(), u.Loggers.end(), ALogger), u.Loggers.end());
}

}  // namespace

struct TKvLogger::Impl {
  std::string FModuleName;
  bool FIncludeTime = false;
  TDateTime FStartTime = 0;
  // Atomics let log() test the level and the started flag on any thread without a lock.
  std::atomic<int> FLogLevel{1};
  std::atomic<bool> FLoggingEnabled{true};
  std::atomic<bool> FStarted{false};  // the output exists
  std::atomic<bool> FAnnounceLevel{false};
  std::shared_ptr<IClock> FClock;
  std::mutex FStartLock;  // serialises start and end
  std::unique_ptr<TLogOutput> FLogOutput;
  // Declared after FLogOutput, so it is destroyed first, and its destructor stops the writer
  // before the output is freed.
  TLogThread FLogThread;
};

// The logger is registered at once, but it takes lines only after StartLogging creates the output.
TKvLogger::TKvLogger(const std::string& AModuleName, bool AIncludeTime) : FImpl(std::make_unique<Impl>()) {
  FImpl->FModuleName = AModuleName;
  FImpl->FIncludeTime = AIncludeTime;
  TLoggingUnit& u = Unit();
  std::lock_guard<std::mutex> g(u.Lock);
  FImpl->FLogLevel = u.DefaultLevel;
  FImpl->FLoggingEnabled = u.DefaultDebug;
  // Only time-stamped loggers record a start time; the others keep 0.
  if (AIncludeTime) FImpl->FStartTime = DefaultClock().Now();
  u.Loggers.push_back(this);
}

TKvLogger::~TKvLogger() {
  try {
    // Anything EndLogging raises is swallowed so the destructor does not let it out.
    EndLogging();
  } catch (...) {
  }
  // EndLogging already does this; it is repeated so the logger leaves the list even when
  // EndLogging threw.
  RemoveFromList(this);
}

void TKvLogger::log(int ALevel, const std::string& AMsg, const std::string& AType, const std::string& AArea) {
  try {
    // The cheap checks come first, so a filtered or unstarted call builds no string.
    if (ALevel > FImpl->FLogLevel.load(std::memory_order_relaxed)) return;
    if (!FImpl->FStarted.load(std::memory_order_acquire)) return;
    // A negative width is treated as 0.
    const size_t width = static_cast<size_t>(std::max(0, LogAreaWidth));
    std::string text;
    text.reserve(AType.size() + width + 3 + AMsg.size());
    text.append(AType);
    text.push_back('|');
    // Example with width 50: area "Sync" becomes "Sync" followed by 46 spaces, so messages of one
    // type line up, while an area of 60 characters keeps its first 50.
    text.append(AArea, 0, width);
    if (AArea.size() < width) text.append(width - AArea.size(), ' ');
    text.append("| ", 2);
    text.append(AMsg);
    FImpl->FLogThread.Enqueue(std::move(text));
    // Lines of level 0 and 1 also go to the journal when that is on, as error (3), warning (4) or
    // info (6) by type. The journal gets the bare message, without type and area.
    if (ALevel <= 1 && FImpl->FLogThread.Journal())
      WriteJournalLine(AType == ltError ? 3 : AType == ltWarning ? 4 : 6, AMsg);
  } catch (...) {
  }
}

namespace {
std::string WithProcID(const std::string& AProcID, std::string AMsg) {
  return AProcID.empty() ? AMsg : "[" + AProcID + "] " + AMsg;
}
}  // namespace

void TKvLogger::logenter(int ALevel, const std::string& AArea, const std::string& AProcID) {
  // Tests the level before building the text; log() tests it again.
  if (ALevel > LogLevel()) return;
  log(ALevel, WithProcID(AProcID, "BEGIN"), ltEnter, AArea);
}

void TKvLogger::logexit(int ALevel, const std::string& AArea, const std::string& AProcID) {
  if (ALevel > LogLevel()) return;
  log(ALevel, WithProcID(AProcID, "END"), ltExit, AArea);
}

void TKvLogger::info(int ALevel, const std::string& AMsg, const std::string& AArea) { log(ALevel, AMsg, ltInfo, AArea); }

void TKvLogger::warn(int ALevel, const std::string& AMsg, const std::string& AArea) {
  log(ALevel, AMsg, ltWarning, AArea);
}

// Errors are logged at level 0, so they pass any level of 0 or more.
void TKvLogger::err(const std::string& AMsg, const std::string& AMethod) { log(0, AMsg, ltError, AMethod); }

void TKvLogger::dbg(const std::string& AMsg, const std::string& AMethod) {
  // Debug lines need the enabled flag and a level of 9 or more.
  if (LoggingEnabled()) log(9, AMsg, ltDebug, AMethod);
}

void TKvLogger::exc(const std::exception& E, const std::string& AMethod, const std::string& AProcID) {
  std::string msg;
  try {
    msg = WithProcID(AProcID, ExceptionClassName(E));
    // Without a method name the line holds only the class name, with the proc ID when one is
    // given.
    if (!AMethod.empty()) msg += " in " + AMethod + ": " + E.what();
  } catch (...) {
    return;
  }
  log(0, msg, ltError, "");
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, const std::string& AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  if (ALevel > LogLevel()) return;
  std::string msg;
  try {
    msg = AValueName;
    // Example: name "Count" with ADots 10 becomes "Count....." followed by the value. A name of 10
    // or more characters gets no dots.
    if (static_cast<int>(msg.size()) < ADots) msg.append(static_cast<size_t>(ADots) - msg.size(), '.');
    msg += AValue;
  } catch (...) {
    return;
  }
  log(ALevel, msg, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, const char* AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  // A null C string is logged as an empty value.
  logvalue(ALevel, AValueName, std::string(AValue ? AValue : ""), ADots, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, int64_t AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  logvalue(ALevel, AValueName, std::to_string(AValue), ADots, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, int AValue, int ADots, const std::string& AType,
                         const std::string& AArea) {
  logvalue(ALevel, AValueName, static_cast<int64_t>(AValue), ADots, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, double AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  char buf[64];
  // Six decimals, so 2.5 is logged as "2.500000".
  std::snprintf(buf, sizeof buf, "%.6f", AValue);
  logvalue(ALevel, AValueName, std::string(buf), ADots, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, bool AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  logvalue(ALevel, AValueName, std::string(AValue ? "True" : "False"), ADots, AType, AArea);
}

void TKvLogger::logvalue(int ALevel, const std::string& AValueName, const TStringList* AValue, int ADots,
                         const std::string& AType, const std::string& AArea) {
  // A null list logs one NIL line and an empty list one [empty] line.
  if (!AValue) return logvalue(ALevel, AValueName, std::string("NIL"), ADots, AType, AArea);
  if (AValue->Empty()) return logvalue(ALevel, AValueName, std::string("[empty]"), ADots, AType, AArea);
  if (ALevel > LogLevel()) return;
  try {
    // Each item gets its own line, indented by ADots spaces and numbered from 0, as "  [0] first"
    // with ADots 2.
    const std::string indent(static_cast<size_t>(std::max(0, ADots)), ' ');
    for (int i = 0; i < AValue->Count(); ++i)
      log(ALevel, indent + "[" + std::to_string(i) + "] " + (*AValue)[i], AType, AArea);
  } catch (...) {
  }
}

void TKvLogger::StartLogging() {
  try {
    if (LoggingStarted()) return;
    std::string folder;
    {
      TLoggingUnit& u = Unit();
      std::lock_guard<std::mutex> g(u.Lock);
      // Resolved once under the unit lock. The relative default becomes a folder beside the
      // program; any other folder is used as set.
      if (LogFolder == kDefaultLogFolder) LogFolder = JoinPath(ProgramFolder(), kDefaultLogFolder);
      folder = LogFolder;
    }
    if (!TraceLogDir.empty()) {
      try {
        // Records where this logger writes. A failure is ignored so that logging still starts.
        WriteFileAtomic(JoinPath(TraceLogDir, "qeltlogger.log"), "LogDir = \"" + folder + "\"\r\n", 0644);
      } catch (...) {
      }
    }
    if (!DirectoryExists(folder)) CreateDir(folder);
    StartLogging(std::make_unique<THandleLogOutput>(folder, FImpl->FModuleName, FImpl->FIncludeTime, FImpl->FClock));
  } catch (...) {
  }
}

void TKvLogger::StartLogging(std::unique_ptr<TLogOutput> AOutput) {
  try {
    {
      std::lock_guard<std::mutex> g(FImpl->FStartLock);
      // A second start, or a null output, returns here, and the unused AOutput is freed when the
      // call ends.
      if (FImpl->FLogOutput || !AOutput) return;
      FImpl->FLogOutput = std::move(AOutput);
      // The writer starts before FStarted is set, so log() queues lines only once a writer exists.
      FImpl->FLogThread.Start(FImpl->FLogOutput.get());
      FImpl->FStarted.store(true, std::memory_order_release);
      TLoggingUnit& u = Unit();
      std::lock_guard<std::mutex> lg(u.Lock);
      // EndLogging removes the logger from the unit list, so a restart adds it back and the
      // finalizer ends it again.
      if (std::find(u.Loggers.begin(), u.Loggers.end(), this) == u.Loggers.end()) u.Loggers.push_back(this);
    }
    const std::string rule(86, '=');
    // The header goes out at level 0, so every logger with a level of 0 or more writes it.
    for (const std::string& line : {std::string(), rule, std::string("START OF LOG"), rule, std::string(),
                                    "LogLevel = " + std::to_string(LogLevel()), std::string(), std::string(),
                                    DescribeOS()})
      log(0, line, ltInfo, "");
  } catch (...) {
  }
}

void TKvLogger::EndLogging() {
  {
    std::lock_guard<std::mutex> g(FImpl->FStartLock);
    // Cleared first, so new calls return in log() before reaching the queue. A call already past
    // that check finds the queue not accepting and its line is dropped.
    FImpl->FStarted.store(false, std::memory_order_release);
    // The writer drains the queue and ends before the output it writes to is freed.
    FImpl->FLogThread.Stop();
    FImpl->FLogOutput.reset();
  }
  RemoveFromList(this);
}

void TKvLogger::PurgeLogFiles() {
  std::lock_guard<std::mutex> g(FImpl->FStartLock);
  // The start lock keeps the output from being freed during the purge.
  if (FImpl->FLogOutput) FImpl->FLogThread.PurgeOldFiles(FImpl->FLogOutput->Now());
}

const std::string& TKvLogger::ModuleName() const { return FImpl->FModuleName; }
bool TKvLogger::IncludeTime() const { return FImpl->FIncludeTime; }
TDateTime TKvLogger::StartTime() const { return FImpl->FStartTime; }
int TKvLogger::LogLevel() const { return FImpl->FLogLevel.load(std::memory_order_relaxed); }

void TKvLogger::SetLogLevel(int Value) {
  FImpl->FLogLevel.store(Value, std::memory_order_relaxed);
  // A change to 0 is not announced. Any other change writes a level-0 line when announcing is on.
  if (FImpl->FAnnounceLevel && Value != 0) log(0, "LogLevel set to " + std::to_string(Value), ltInfo, "");
}

bool TKvLogger::LoggingEnabled() const { return FImpl->FLoggingEnabled.load(std::memory_order_relaxed); }
void TKvLogger::SetLoggingEnabled(bool Value) { FImpl->FLoggingEnabled.store(Value, std::memory_order_relaxed); }
bool TKvLogger::LoggingStarted() const { return FImpl->FStarted.load(std::memory_order_acquire); }
int TKvLogger::QueueLimit() const { return FImpl->FLogThread.QueueLimit(); }
void TKvLogger::SetQueueLimit(int Value) { FImpl->FLogThread.SetQueueLimit(Value); }
int TKvLogger::QueueSize() const { return FImpl->FLogThread.QueueSize(); }
int TKvLogger::FlushLimit() const { return FImpl->FLogThread.FlushLimit(); }
void TKvLogger::SetFlushLimit(int Value) { FImpl->FLogThread.SetFlushLimit(Value); }

std::string TKvLogger::OutputPath() const {
  std::lock_guard<std::mutex> g(FImpl->FStartLock);
  // Empty when the logger has not started.
  return FImpl->FLogOutput ? FImpl->FLogOutput->FileName() : std::string();
}

std::string TKvLogger::LastError() const { return FImpl->FLogThread.LastError(); }
int64_t TKvLogger::DroppedLines() const { return FImpl->FLogThread.DroppedLines(); }
void TKvLogger::SetAnnounceLevelChanges(bool Value) { FImpl->FAnnounceLevel = Value; }
void TKvLogger::SetEchoToStdout(bool Value) { FImpl->FLogThread.SetEcho(Value); }
void TKvLogger::SetJournalToStderr(bool Value) { FImpl->FLogThread.SetJournal(Value); }
// Only outputs created after this call use the new clock.
void TKvLogger::SetClock(std::shared_ptr<IClock> AClock) { FImpl->FClock = std::move(AClock); }
void TKvLogger::WaitUntilDrained() { FImpl->FLogThread.WaitUntilDrained(); }

std::string DescribeOS() {
  const TOsVersion v = OsVersion();
  if (v.Name.empty()) return "Unknown";
  char buf[256];
  // Fewer than two fields print "Name major.minor". Otherwise a build is appended, and it is the
  // real build only when there are exactly three fields.
  if (v.Fields < 2)
    std::snprintf(buf, sizeof buf, "%s %d.%d", v.Name.c_str(), v.Major, v.Minor);
  else
    std::snprintf(buf, sizeof buf, "%s %d.%d (Build %d)", v.Name.c_str(), v.Major, v.Minor, v.Fields == 3 ? v.Build : 0);
  return buf;
}

std::string ExceptionClassName(const std::exception& E) {
  const char* raw = typeid(E).name();
  int status = 0;
  // The type's name is demangled where the runtime can do so; otherwise the raw name from typeid
  // is kept.
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : raw;
  std::free(demangled);
  // Only the class's own name, as "EVelmoraAuthError" rather than a qualified one.
  const size_t templ = name.find('<');
  // Searching back from the first '<' skips template arguments, so "ns::TBox<a::B>" becomes
  // "TBox<a::B>".
  const size_t colon = name.rfind("::", templ);
  if (colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

TKvLogger* DefaultLogger() { return gDefaultLogger.load(std::memory_order_acquire); }

void Log(int ALevel, const std::string& AMsg, const std::string& AType, const std::string& AArea) {
  // Each free function does nothing while there is no default logger.
  if (TKvLogger* l = DefaultLogger()) l->log(ALevel, AMsg, AType, AArea);
}

void LogEnter(int ALevel, const std::string& AArea, const std::string& AProcID) {
  if (TKvLogger* l = DefaultLogger()) l->logenter(ALevel, AArea, AProcID);
}

void LogExit(int ALevel, const std::string& AArea, const std::string& AProcID) {
  if (TKvLogger* l = DefaultLogger()) l->logexit(ALevel, AArea, AProcID);
}

void LogInfo(int ALevel, const std::string& AMsg, const std::string& AArea) {
  if (TKvLogger* l = DefaultLogger()) l->log(ALevel, AMsg, ltInfo, AArea);
}

void LogError(const std::string& AMsg, const std::string& AMethod) {
  if (TKvLogger* l = DefaultLogger()) l->err(AMsg, AMethod);
}

void LogDebug(const std::string& AMsg, const std::string& AMethod) {
  if (TKvLogger* l = DefaultLogger()) l->dbg(AMsg, AMethod);
}

void LogException(const std::exception& E, const std::string& AMethod, const std::string& AProcID) {
  if (TKvLogger* l = DefaultLogger()) l->exc(E, AMethod, AProcID);
}

namespace {
std::mutex gDefaultLoggerLock;  // serialises creating and ending the default logger
}

void StartDefaultLogger(const std::string& AModuleName, bool AIncludeTime) {
  std::lock_guard<std::mutex> g(gDefaultLoggerLock);
  TKvLogger* l = DefaultLogger();
  // An existing default logger is reused, and StartLogging returns at once if it already runs.
  if (!l) {
    l = new TKvLogger(AModuleName, AIncludeTime);
    gDefaultLogger.store(l, std::memory_order_release);
  }
  l->StartLogging();
}

void EndDefaultLogger() {
  try {
    std::lock_guard<std::mutex> g(gDefaultLoggerLock);
    // Taken out of the global before it is ended, so new calls to the free functions find no
    // logger.
    TKvLogger* l = gDefaultLogger.exchange(nullptr);
    if (!l) return;
    l->EndLogging();
    TLoggingUnit& u = Unit();
    std::lock_guard<std::mutex> ug(u.Lock);
    u.Retired.emplace_back(l);
  } catch (...) {
  }
}

void SetDefaultLogLevel(int Value) {
  {
    TLoggingUnit& u = Unit();
    std::lock_guard<std::mutex> g(u.Lock);
    // Applies to loggers created later as well as to the current default logger.
    u.DefaultLevel = Value;
  }
  if (TKvLogger* l = DefaultLogger()) l->SetLogLevel(Value);
}

int GetDefaultLogLevel() {
  TKvLogger* l = DefaultLogger();
  // -1 means there is no default logger.
  return l ? l->LogLevel() : -1;
}

void SetDefaultDebugEnabled(bool Flag) {
  {
    TLoggingUnit& u = Unit();
    std::lock_guard<std::mutex> g(u.Lock);
    u.DefaultDebug = Flag;
  }
  if (TKvLogger* l = DefaultLogger()) l->SetLoggingEnabled(Flag);
}

void ReadLoggingSwitches() {
  const std::string level = Trim(GetSwitchValue("loglevel", "-/", true));
  if (!level.empty()) {
    // An unreadable value keeps the current level, or gives -1 without a default logger. Level 0
    // then turns debug lines off and any other level turns them on; for example, "3" gives level 3
    // with debug on.
    SetDefaultLogLevel(StrToIntDef(level, GetDefaultLogLevel()));
    int now;
    {
      TLoggingUnit& u = Unit();
      std::lock_guard<std::mutex> g(u.Lock);
      now = u.DefaultLevel;
    }
    SetDefaultDebugEnabled(now != 0);
  }
  const std::string machine = Trim(GetSwitchValue("logmachine", "-/", true));
  if (!machine.empty()) {
    // Only the first character decides, compared as written, so "1", "True" or "Yes" switch
    // machine logging on. This can turn debug lines on but never off.
    LogMachine = machine[0] == '1' || machine[0] == 'T' || machine[0] == 'Y';
    bool debug;
    {
      TLoggingUnit& u = Unit();
      std::lock_guard<std::mutex> g(u.Lock);
      debug = u.DefaultDebug;
    }
    SetDefaultDebugEnabled(debug || LogMachine);
  }
  const std::string trace = Trim(GetSwitchValue("tracelogdir", "-/", true));
  // An empty value leaves the trace directory unchanged.
  if (!trace.empty()) TraceLogDir = trace;
}

namespace {
// Ends every logger still running when the program ends, newest first, so queued lines reach
// their files; only the default logger is owned here and freed.
struct TUnitFinalizer {
  ~TUnitFinalizer() {
    // The default logger is ended and retired before the remaining loggers.
    EndDefaultLogger();
    std::vector<TKvLogger*> loggers;
    {
      TLoggingUnit& u = Unit();
      std::lock_guard<std::mutex> g(u.Lock);
      // The list is copied under the lock because EndLogging removes each logger from it and takes
      // the same lock.
      loggers = u.Loggers;
    }
    for (auto it = loggers.rbegin(); it != loggers.rend(); ++it) {
      try {
        (*it)->EndLogging();
      } catch (...) {
      }
    }
  }
} gUnitFinalizer;
}  // namespace
