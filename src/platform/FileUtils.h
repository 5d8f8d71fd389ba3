#pragma once
// Paths and files. Paths use the platform's separator; every folder name returned by these
// helpers ends with it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
constexpr char PathDelim = '\\';
constexpr const char* ExeSuffix = ".exe";  // of a program's file name
#else
constexpr char PathDelim = '/';
constexpr const char* ExeSuffix = "";
#endif
// Windows also takes "/" between folders; reading a path accepts both there.
constexpr bool IsPathDelimiter(char c) { return c == PathDelim || c == '/'; }

// An operating-system error with the file it concerns in the message.
class EFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string IncludeTrailingPathDelimiter(std::string_view path);
// Joins two parts with exactly one separator: one leading separator of the second part is
// dropped and one is inserted when the first part does not end with one.
std::string JoinPath(std::string_view first, std::string_view second);
std::string ExtractFilePath(std::string_view path);  // with trailing separator
std::string ExtractFileName(std::string_view path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; false when it could not.
bool ForceDirectories(const std::string& path);
// Creates one folder level; false when it could not (or it exists).
bool CreateDir(const std::string& path);
bool DeleteFile(const std::string& path);
int64_t FileSize(const std::string& path);  // -1 when missing
// Modification time of the file as a local date-time; 0 when missing.
double FileAge(const std::string& path);

// Reads a whole file; throws EFileError naming the file.
std::string ReadFileBytes(const std::string& path);
// Throws the EFileError ReadFileBytes would throw when the file cannot be opened or is a folder,
// without reading it.
void CheckFileReadable(const std::string& path);
// Writes a temporary file beside path, flushes it to disk and renames it over path, so a reader
// sees either the old or the new content. The file keeps its owner and group where the saver may
// give them; temporary files left by killed saves are removed first. Throws EFileError naming the
// file; on failure the old file is left as it was.
void WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Appends bytes to path (created with mode when missing) and flushes it to disk before returning.
// Throws EFileError naming the file; a failed write is cut off again, so the file stays as it was.
void AppendFileDurable(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// The same without the flush: the bytes are in the file for every reader at once and reach the
// disk with FlushFileToDisk (or whenever the system writes them).
void AppendFile(const std::string& path, std::string_view bytes, unsigned mode = 0600);
// Flushes what was written to path to disk. Throws EFileError naming the file.
void FlushFileToDisk(const std::string& path);
// How an existing file is shared with its group: its group and its group read/write bits (none
// when the file is missing or shares nothing). A replacement written with them stays usable by
// the other members of that group.
struct TGroupShare {
  unsigned Mode = 0;  // 0, or some of 0060
  long Gid = -1;
};
TGroupShare GroupShareOf(const std::string& path);
// Gives path the group AShare names, when it shares anything (a member of that group may);
// silent when it cannot: the file's mode still protects it.
void ApplyGroupShare(const std::string& path, const TGroupShare& AShare);
// File names in folder matching a pattern with * and ? (names only, unsorted).
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern);
// The system's text for an errno value.
std::string SysErrorMessage(int err);

// An exclusive advisory lock on a lock file (created with mode 0600 when missing), held until the
// object goes. Every program that reads a shared file, changes it and writes it back takes the
// same lock around all three steps, so neither side's update is lost to the other's. The
// constructor waits while another process holds it; it throws EFileError naming AGuarded, the
// file the lock stands for, when the lock file cannot be opened or locked. Not re-entrant: a
// second lock on the same file in one process waits for the first.
class TFileLock {
 public:
  TFileLock(const std::string& ALockPath, const std::string& AGuarded);
  ~TFileLock();
  TFileLock(TFileLock&& o) noexcept;
  TFileLock& operator=(TFileLock&&) = delete;
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  intptr_t FHandle = -1;  // a descriptor or a Windows HANDLE
};

// A file written from its start or appended to, closed when the object goes. Move-only.
class TFileHandle {
 public:
  enum class TOpenResult { Ok, Exists, Failed };

  TFileHandle() = default;
  ~TFileHandle();
  TFileHandle(TFileHandle&& AOther) noexcept;
  TFileHandle& operator=(TFileHandle&& AOther) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // Opens APath for appending, creating it with AMode when missing (Windows: the folder's access
  // list applies).
  TOpenResult OpenAppend(const std::string& APath, unsigned AMode = 0644);
  // Creates APath with AMode; Exists (nothing opened) when a file of that name is there already.
  TOpenResult CreateNew(const std::string& APath, unsigned AMode = 0644);
  // Writes all of AData; false when the system refused part of it. AWritten is what went out.
  bool Write(std::string_view AData, size_t& AWritten);
  // False when the last write-back failed; the handle is closed either way.
  bool Close();
  bool IsOpen() const { return FHandle != kNone; }
  // The system's text for the last failure of this handle.
  const std::string& LastError() const { return FError; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t FHandle = kNone;  // a descriptor or a Windows HANDLE
  std::string FError;
};

// Name and version of the running system, for the log's start lines.
struct TOsVersion {
  std::string Name;
  int Major = 0, Minor = 0, Build = 0;
  int Fields = 0;  // how many of the numbers the system reported
};
TOsVersion OsVersion();
