/*
 * Writes a logger's lines to dated files on disk. Each public method of TLogOutput takes the
 * output's lock and then calls one subclass hook. THandleLogOutput picks the file name at each
 * open and keeps lines in a memory buffer with CR LF endings. It hands that buffer to the file
 * when the next line would not fit and at every close. Lines a close cannot write are counted as
 * lost, and TakeLostLines reports them once.
 */
#include "logging/uKvLogOutput.h"

#include "platform/FileUtils.h"
#include "platform/StringList.h"

namespace {
// Large enough that a flush interval of lines goes out in one system call.
constexpr size_t kBufferSize = 64 * 1024;
}  // namespace

TLogOutput::TLogOutput(const std::string& AModuleName, bool AIncludeTime, std::shared_ptr<IClock> AClock)
    : FModuleName(AModuleName), FIncludeTime(AIncludeTime), FClock(std::move(AClock)) {
  FStartTime = Now();
}

TDateTime TLogOutput::Now() const { return FClock ? FClock->Now() : DefaultClock().Now(); }

void TLogOutput::OpenLog() {
  std::lock_guard<std::mutex> g(FCS);
  DoOpenLog();
}

void TLogOutput::CloseLog() {
  std::lock_guard<std::mutex> g(FCS);
  DoCloseLog();
}

void TLogOutput::FlushLog() {
  std::lock_guard<std::mutex> g(FCS);
  DoCloseLog();
  DoOpenLog();
}

bool TLogOutput::Write(const std::string& AMsg) {
  std::lock_guard<std::mutex> g(FCS);
  if (!FOpen) {
    FError = "Log file is not open";
    return false;
  }
  return WriteMsg(AMsg);
}

bool TLogOutput::IsOpen() const {
  std::lock_guard<std::mutex> g(FCS);
  return FOpen;
}

std::string TLogOutput::FileName() const {
  std::lock_guard<std::mutex> g(FCS);
  return FFilename;
}

std::string TLogOutput::ErrorText() const {
  std::lock_guard<std::mutex> g(FCS);
  return FError;
}

int64_t TLogOutput::TakeLostLines() {
  std::lock_guard<std::mutex> g(FCS);
  int64_t n = FLostLines;
  FLostLines = 0;
  return n;
}

THandleLogOutput::THandleLogOutput(const std::string& AFolder, const std::string& AModuleName, bool AIncludeTime,
                                   std::shared_ptr<IClock> AClock)
    : TLogOutput(AModuleName, AIncludeTime, std::move(AClock)), FFolder(AFolder) {
  FBuffer.reserve(kBufferSize);
}

THandleLogOutput::~THandleLogOutput() { CloseLog(); }

std::string THandleLogOutput::BuildFileName() {
  const TDateTime now = Now();
  // A new day starts a new file at its first open.
  if (DateOf(FStartTime) != DateOf(now)) FStartTime = now;
  // With AIncludeTime the name carries the start time to the millisecond, so every reopen on the
  // same day returns to the same file rather than starting a new one per flush.
  const char* pattern = FIncludeTime ? "yyyymmdd_hhnnsszzz" : "yyyymmdd";
  return JoinPath(FFolder, FModuleName + "_" + FormatDateTime(pattern, FStartTime) + ".log");
}

void THandleLogOutput::DoOpenLog() {
  if (FOpen) return;
  FFilename = BuildFileName();
  // Log lines name customers and stores: readable by the group, not by every user.
  if (FFile.OpenAppend(FFilename, 0640) != TFileHandle::TOpenResult::Ok) {
    FError = "Cannot open log file \"" + FFilename + "\". " + FFile.LastError();
    throw EFileError(FError);
  }
  FOpen = true;
}

void THandleLogOutput::DoCloseLog() {
  if (!FOpen) return;
  // Lines the final write cannot take are counted as lost and discarded, so the next open starts
  // with an empty buffer.
  if (!FlushBuffer()) {
    FLostLines += FBufferedLines;
    FBuffer.clear();
    FBufferedLines = 0;
  }
  FFile.Close();
  FOpen = false;
}

bool THandleLogOutput::WriteMsg(const std::string& AMsg) {
  // Make room first, so a failure leaves this line out of the buffer and a retry cannot repeat it.
  if (!FBuffer.empty() && FBuffer.size() + AMsg.size() + 2 > kBufferSize && !FlushBuffer()) return false;
  // Example: with 65,000 bytes buffered, a 600-byte line needs 65,602 > 65,536 bytes, so the
  // buffer goes out first. An empty buffer is never flushed here, so a single line longer than the
  // buffer is still taken whole.
  FBuffer.append(AMsg);
  FBuffer.append("\r\n", 2);
  ++FBufferedLines;
  return true;
}

bool THandleLogOutput::FlushBuffer() {
  size_t done = 0;
  const bool ok = FFile.Write(FBuffer, done);
  if (!ok) FError = "Cannot write log file \"" + FFilename + "\". " + FFile.LastError();
  // Only the bytes the system took are removed; after a partial write the rest stays buffered for
  // the next flush or close.
  FBuffer.erase(0, done);
  if (FBuffer.empty()) FBufferedLines = 0;
  return ok;
}

void PurgeOldLogFiles(const std::string& AFolder, const std::string& AModuleName, int AKeep) {
  TStringList entries;
  for (const std::string& name : ListFiles(AFolder, AModuleName + "_*.log"))
    entries.Add(FormatDateTime("yyyymmdd", FileAge(JoinPath(AFolder, name))) + "=" + name);
  // With AKeep 30, up to 32 files stay untouched, and at 33 the three oldest go, leaving 30. Each
  // entry is "yyyymmdd=name", so the plain sort orders by modification day, then by name.
  if (entries.Count() <= AKeep + 2) return;
  entries.Sort();
  for (int i = 0; i < entries.Count() - AKeep; ++i) DeleteFile(JoinPath(AFolder, entries.ValueFromIndex(i)));
}
