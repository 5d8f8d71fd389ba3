#pragma once
// Paths and files. Paths use the platform's separator; every folder name returned by these
// helpers ends with it.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

constexpr char PathDelim = '/';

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
// "message (errno text)" for the last system error.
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
  int FFd = -1;
};
