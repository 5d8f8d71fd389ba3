#pragma once
// Where a logger's writer thread puts its lines. Only the writer thread writes; other threads may
// read FileName(). Open, close, flush and write each hold the output's own lock, never together
// with the logger's queue lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/FileUtils.h"

class TLogOutput {
 public:
  // AClock may be null: the process-wide clock is read then.
  TLogOutput(const std::string& AModuleName, bool AIncludeTime, std::shared_ptr<IClock> AClock);
  virtual ~TLogOutput() = default;
  TLogOutput(const TLogOutput&) = delete;
  TLogOutput& operator=(const TLogOutput&) = delete;

  // Throws when the output cannot be opened.
  void OpenLog();
  void CloseLog();
  // A flush is a close and reopen, which also picks the file of a new day.
  void FlushLog();
  // False when the line could not be written; ErrorText() then says why. Nothing is raised.
  bool Write(const std::string& AMsg);

  bool IsOpen() const;
  std::string FileName() const;
  std::string ErrorText() const;
  // Lines accepted by Write that were lost afterwards (a buffer that could not be written at
  // close); reading resets the count.
  int64_t TakeLostLines();

  const std::string& ModuleName() const { return FModuleName; }
  bool IncludeTime() const { return FIncludeTime; }
  TDateTime Now() const;

 protected:
  // Called with FCS held. Subclasses close their output here; derived destructors call CloseLog().
  virtual void DoCloseLog() = 0;
  virtual void DoOpenLog() = 0;
  virtual bool WriteMsg(const std::string& AMsg) = 0;

  std::string FModuleName;
  bool FIncludeTime;
  std::shared_ptr<IClock> FClock;
  TDateTime FStartTime;
  std::string FFilename;  // guarded by FCS
  std::string FError;     // guarded by FCS
  int64_t FLostLines = 0; // guarded by FCS
  bool FOpen = false;     // guarded by FCS
  mutable std::mutex FCS;
};

// The dated file "<folder>/<module>_yyyymmdd[_hhnnsszzz].log", appended to when it exists.
// Lines are buffered in memory and handed to the system at every close and whenever the buffer
// fills; each ends in CR LF and is written byte for byte.
class THandleLogOutput : public TLogOutput {
 public:
  THandleLogOutput(const std::string& AFolder, const std::string& AModuleName, bool AIncludeTime,
                   std::shared_ptr<IClock> AClock);
  ~THandleLogOutput() override;

  const std::string& Folder() const { return FFolder; }
  // The file name for the current time; moves the start time to today after midnight.
  std::string BuildFileName();

 protected:
  void DoCloseLog() override;
  void DoOpenLog() override;
  bool WriteMsg(const std::string& AMsg) override;

 private:
  bool FlushBuffer();

  std::string FFolder;
  TFileHandle FFile;
  std::string FBuffer;
  int64_t FBufferedLines = 0;
};

// Deletes the oldest "<module>_*.log" files of the folder when there are more than AKeep + 2 of
// them, keeping the newest AKeep (by modification day, then name). Failures are ignored.
void PurgeOldLogFiles(const std::string& AFolder, const std::string& AModuleName, int AKeep);
