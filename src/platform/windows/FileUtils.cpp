/*
 * Windows file operations behind the shared FileUtils interface: queries, whole-file reads, atomic
 * replacement through a per-process temporary file, appends at the current end, wildcard listing,
 * an owned write handle and a byte-range lock file. Paths arrive as UTF-8 and are widened for each
 * call. A mode with no group or other bits selects the owner-only access list from
 * TOwnerOnlySecurity; any other mode lets a new file take its folder's inherited entries. Most
 * failures throw EFileError with the system's message, while TFileHandle stores the message in
 * FError and returns a status.
 */
#include "platform/FileUtils.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/DateTime.h"
#include "platform/windows/WinText.h"

#include <sddl.h>

namespace {

// FILETIME counts 100 ns from 1601-01-01 UTC.
int64_t FileTimeToUnixMs(const FILETIME& AFt) {
  const uint64_t t = (static_cast<uint64_t>(AFt.dwHighDateTime) << 32) | AFt.dwLowDateTime;
  // Ticks become milliseconds before the epoch shift: 116444736000000000 ticks, which is
  // 1970-01-01, divide to 11644473600000 ms, and the subtraction turns that into 0.
  return static_cast<int64_t>(t / 10000) - 11644473600000LL;
}

// Fills AData from a single attribute query without opening the file; false for any path that
// cannot be queried.
bool Attributes(const std::string& APath, WIN32_FILE_ATTRIBUTE_DATA& AData) {
  return GetFileAttributesExW(Utf8ToWide(APath).c_str(), GetFileExInfoStandard, &AData) != 0;
}

// Reads the calling thread's last error, so callers take it right after the failing call and
// before CloseHandle or DeleteFileW can replace it.
std::string LastErrorText() { return WinErrorMessage(GetLastError()); }

// "*" and "?" as the posix build matches them (FindFirstFile also matches short 8.3 names).
bool WildcardMatch(std::string_view APattern, std::string_view AName) {
  // Greedy matching with one backtrack point: star remembers the last '*' and mark the name
  // position it started at, and on a mismatch the star takes one more character. Example: "a*c"
  // against "abc" matches 'a', records the star at name position 1, fails 'b' against 'c', lets
  // the star absorb 'b', then matches 'c'. Characters compare exactly, so case matters.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < AName.size()) {
    if (p < APattern.size() && (APattern[p] == '?' || APattern[p] == AName[n])) {
      ++p;
      ++n;
    } else if (p < APattern.size() && APattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < APattern.size() && APattern[p] == '*') ++p;
  // Stars left over at the end match an empty rest, so "ab*" accepts "ab".
  return p == APattern.size();
}

// The process user's SID as text ("OW" for the owner is not known everywhere); "CO" failing that.
std::wstring CurrentUserSid() {
  // "CO" is returned unchanged when the token cannot be opened or its SID cannot be read or
  // converted.
  std::wstring text = L"CO";
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return text;
  DWORD size = 0;
  // This first call passes no buffer and only reports the needed byte count in size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  wchar_t* sid = nullptr;
  if (size && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// An access list of its own for files that posix would give no group or other bits: full
// access for the owner, the system and administrators, nothing inherited from the folder.
class TOwnerOnlySecurity {
 public:
  TOwnerOnlySecurity() {
    // "D:P" protects the list from inherited entries, and each "(A;;FA;;;X)" grants full file
    // access to X: first the process user's SID, then SY and BA.
    const std::wstring sddl = L"D:P(A;;FA;;;" + CurrentUserSid() + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    // On failure FDescriptor stays null, and Attributes() then returns null.
    ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &FDescriptor, nullptr);
    FAttributes.nLength = sizeof FAttributes;
    FAttributes.lpSecurityDescriptor = FDescriptor;
  }
  ~TOwnerOnlySecurity() {
    if (FDescriptor) LocalFree(FDescriptor);
  }
  // Null when the descriptor could not be made (the folder's entries apply then).
  SECURITY_ATTRIBUTES* Attributes() { return FDescriptor ? &FAttributes : nullptr; }

 private:
  PSECURITY_DESCRIPTOR FDescriptor = nullptr;
  // Holds a pointer into FDescriptor and is handed out by pointer, so the object must outlive the
  // CreateFileW call that uses it; each caller keeps it on the stack for that call.
  SECURITY_ATTRIBUTES FAttributes{};
};

// Closes H at scope exit, also when a read or write throws; INVALID_HANDLE_VALUE is left alone.
struct THandleCloser {
  HANDLE H;
  ~THandleCloser() {
    if (H != INVALID_HANDLE_VALUE) CloseHandle(H);
  }
};

}  // namespace

// err is a C runtime errno value; Windows error codes go through WinErrorMessage instead.
std::string SysErrorMessage(int err) { return std::strerror(err); }

// False for a folder and for any path the attribute query fails on, not only a missing one.
bool FileExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  return Attributes(path, d) && !(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  return Attributes(path, d) && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates only the last level, so it fails when the parent is missing or the folder already
// exists.
bool CreateDir(const std::string& path) { return CreateDirectoryW(Utf8ToWide(path).c_str(), nullptr) != 0; }

bool DeleteFile(const std::string& path) { return DeleteFileW(Utf8ToWide(path).c_str()) != 0; }

int64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!Attributes(path, d)) return -1;
  // Joins the two 32-bit halves of the size; -1 above means the path could not be queried.
  return static_cast<int64_t>((static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
}

double FileAge(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!Attributes(path, d)) return 0;
  // The last write time as a local TDateTime; 0 above when the path could not be queried.
  return UTCToLocal(UnixMsToDateTime(FileTimeToUnixMs(d.ftLastWriteTime)));
}

std::string ReadFileBytes(const std::string& path) {
  // Shares read, write and delete access, so a file held open by a writer can still be read.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFileError("Cannot open file \"" + path + "\". " + LastErrorText());
  THandleCloser closer{h};
  std::string out;
  // Reads in 64 KiB blocks; a successful read of 0 bytes marks the end of the file.
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr))
      throw EFileError("Cannot read file \"" + path + "\". " + LastErrorText());
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

void CheckFileReadable(const std::string& path) {
  // Opened as ReadFileBytes opens it: a folder fails here too.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFileError("Cannot open file \"" + path + "\". " + LastErrorText());
  CloseHandle(h);
}

// Files carry access lists here, not a group and mode bits: nothing to share or keep.
TGroupShare GroupShareOf(const std::string&) { return {}; }
void ApplyGroupShare(const std::string&, const TGroupShare&) {}

namespace {

bool ProcessRuns(DWORD APid) {
  HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, APid);
  // Access denied means the process exists but cannot be queried from this account, so it is taken
  // as running; any other open failure is taken as gone.
  if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
  CloseHandle(p);
  return running;
}

// Temporary files of saves that were killed before their rename hold whatever the file held
// (secrets too): remove those of processes that no longer run, and this process's own.
void RemoveStaleTempFiles(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  // Temporary names are the file name, ".tmp" and a decimal process id, as WriteFileAtomic builds
  // them; "cfg.ini.tmp4312" yields pid 4312.
  const std::string prefix = ExtractFileName(path) + ".tmp";
  for (const std::string& name : ListFiles(folder, prefix + "*")) {
    const std::string_view digits = std::string_view(name).substr(prefix.size());
    // Only 1 to 10 digits pass, so stoull cannot throw or overflow; any other name is not such a
    // file and is kept.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    const unsigned long long pid = std::stoull(std::string(digits));
    // A value wider than a DWORD cannot be a process id.
    if (pid > 0xffffffffULL) continue;
    // A file bearing this process's own id is removed as well, because the CREATE_NEW below would
    // fail on it.
    if (pid != GetCurrentProcessId() && ProcessRuns(static_cast<DWORD>(pid))) continue;
    DeleteFileW(Utf8ToWide(JoinPath(folder, name)).c_str());
  }
}

}  // namespace

// Writes the bytes to path plus ".tmp" plus the process id, flushes them, then renames the file
// over path, so path never holds a partly written file. The temporary file is deleted on every
// failure after it is created.
void WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  RemoveStaleTempFiles(path);
  const std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId());
  const std::wstring wtmp = Utf8ToWide(tmp);
  TOwnerOnlySecurity ownerOnly;
  // With (mode & 077) == 0, 0600 selects the owner-only list and 0644 the folder's inherited
  // entries; if the descriptor could not be built, the folder's entries apply either way.
  SECURITY_ATTRIBUTES* security = (mode & 077) == 0 ? ownerOnly.Attributes() : nullptr;
  // A new file only: never written through a link or into a file somebody else placed there.
  HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFileError("Cannot create file \"" + path + "\". " + LastErrorText());
  // Takes the error text first, then closes and deletes the temporary file, so no partial copy
  // remains behind.
  auto fail = [&](const char* what) {
    const std::string err = LastErrorText();
    CloseHandle(h);
    DeleteFileW(wtmp.c_str());
    throw EFileError(std::string(what) + " \"" + path + "\". " + err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a DWORD count, so each call writes at most 1 GiB; a write reporting 0 bytes
    // is treated as failure so the loop cannot spin.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr) || n == 0) fail("Cannot write file");
    done += n;
  }
  // The data reaches the disk before the rename makes it visible under path.
  if (!FlushFileBuffers(h)) fail("Cannot flush file");
  CloseHandle(h);
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move itself has been written to
  // disk.
  if (!MoveFileExW(wtmp.c_str(), Utf8ToWide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string err = LastErrorText();
    DeleteFileW(wtmp.c_str());
    throw EFileError("Cannot replace file \"" + path + "\". " + err);
  }
}

namespace {

// Opens path, creating it if missing, writes each chunk at the current end and, on failure, cuts
// the file back to the size it had when opened.
void AppendBytes(const std::string& path, std::string_view bytes, unsigned mode, bool flush) {
  TOwnerOnlySecurity ownerOnly;
  SECURITY_ATTRIBUTES* security = (mode & 077) == 0 ? ownerOnly.Attributes() : nullptr;
  // Write access (not only append access) so a failed write can be cut off and the file flushed.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFileError("Cannot open file \"" + path + "\". " + LastErrorText());
  THandleCloser closer{h};
  LARGE_INTEGER start{};
  // If the starting size cannot be read, a failed write is left as far as it got.
  const bool sized = GetFileSizeEx(h, &start) != 0;
  auto fail = [&](const char* what) {
    const std::string err = LastErrorText();
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = start;
    // Truncates to start to undo this call's partial data; the flush follows only when the
    // truncation worked.
    if (sized && SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end)) FlushFileBuffers(h);
    throw EFileError(std::string(what) + " \"" + path + "\". " + err);
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    // Both offsets all ones: at the end of the file as it is then, as another writer left it.
    OVERLAPPED atEnd{};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, &atEnd) || n == 0) fail("Cannot write file");
    done += n;
  }
  // Only AppendFileDurable asks for this flush; AppendFile leaves the data in the cache.
  if (flush && !FlushFileBuffers(h)) fail("Cannot flush file");
}

}  // namespace

void AppendFileDurable(const std::string& path, std::string_view bytes, unsigned mode) {
  AppendBytes(path, bytes, mode, true);
}

void AppendFile(const std::string& path, std::string_view bytes, unsigned mode) { AppendBytes(path, bytes, mode, false); }

void FlushFileToDisk(const std::string& path) {
  // FlushFileBuffers needs a handle with write access, so the existing file is opened for writing
  // without being changed.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw EFileError("Cannot open file \"" + path + "\". " + LastErrorText());
  THandleCloser closer{h};
  if (!FlushFileBuffers(h)) throw EFileError("Cannot flush file \"" + path + "\". " + LastErrorText());
}

// Reads every entry and filters with WildcardMatch instead of passing the pattern to
// FindFirstFileW, so short 8.3 names never cause a match. Folders are skipped, an empty folder
// name means the current folder, and a folder that cannot be read yields an empty list.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW fd{};
  HANDLE h = FindFirstFileW(Utf8ToWide(JoinPath(folder.empty() ? "." : folder, "*")).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    std::string name = WideToUtf8(fd.cFileName);
    if (WildcardMatch(pattern, name)) names.push_back(std::move(name));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return names;
}

// ---------------------------------------------------------------- TFileHandle

namespace {
// On success stores the handle as an intptr_t in AHandle; on failure fills AError with the system
// message and reports an existing file as Exists, separately from Failed.
TFileHandle::TOpenResult OpenWith(intptr_t& AHandle, std::string& AError, const std::string& APath, DWORD AAccess,
                                  DWORD ADisposition, unsigned AMode) {
  // A mode without group or other bits stands for the owner-only access list; else the folder's applies.
  TOwnerOnlySecurity ownerOnly;
  SECURITY_ATTRIBUTES* security = (AMode & 077) == 0 ? ownerOnly.Attributes() : nullptr;
  // Readers (a tail, the configurator) may open the file while it is written.
  HANDLE h = CreateFileW(Utf8ToWide(APath).c_str(), AAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         security, ADisposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    AHandle = reinterpret_cast<intptr_t>(h);
    return TFileHandle::TOpenResult::Ok;
  }
  const DWORD err = GetLastError();
  AError = WinErrorMessage(err);
  return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? TFileHandle::TOpenResult::Exists
                                                                  : TFileHandle::TOpenResult::Failed;
}
}  // namespace

// Any handle held before is closed first; FILE_APPEND_DATA without write access makes every write
// land at the current end, and OPEN_ALWAYS creates a missing file.
TFileHandle::TOpenResult TFileHandle::OpenAppend(const std::string& APath, unsigned AMode) {
  Close();
  return OpenWith(FHandle, FError, APath, FILE_APPEND_DATA, OPEN_ALWAYS, AMode);
}

// CREATE_NEW makes the open fail with Exists when the path is already taken.
TFileHandle::TOpenResult TFileHandle::CreateNew(const std::string& APath, unsigned AMode) {
  Close();
  return OpenWith(FHandle, FError, APath, GENERIC_WRITE, CREATE_NEW, AMode);
}

// AWritten counts the bytes written even when a write fails, so the caller knows how far it got;
// the chunks are capped at 1 GiB for the DWORD count.
bool TFileHandle::Write(std::string_view AData, size_t& AWritten) {
  AWritten = 0;
  HANDLE h = reinterpret_cast<HANDLE>(FHandle);
  while (AWritten < AData.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(AData.size() - AWritten, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, AData.data() + AWritten, chunk, &n, nullptr) || n == 0) {
      FError = LastErrorText();
      return false;
    }
    AWritten += n;
  }
  return true;
}

// FHandle is reset to kNone even when CloseHandle fails, so a second Close returns true.
bool TFileHandle::Close() {
  if (FHandle == kNone) return true;
  const bool ok = CloseHandle(reinterpret_cast<HANDLE>(FHandle)) != 0;
  if (!ok) FError = LastErrorText();
  FHandle = kNone;
  return ok;
}

// Major, Minor, Build and Fields are set only when RtlGetVersion is found and succeeds; otherwise
// only Name is filled.
TOsVersion OsVersion() {
  // GetVersionEx answers what the manifest claims; ntdll tells the truth.
  TOsVersion v;
  v.Name = "Windows";
  using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Looked up at run time, and the FARPROC is cast through void* to the exact function type.
  auto get = ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                   : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get && get(&info) == 0) {
    v.Major = static_cast<int>(info.dwMajorVersion);
    v.Minor = static_cast<int>(info.dwMinorVersion);
    v.Build = static_cast<int>(info.dwBuildNumber);
    v.Fields = 3;
  }
  return v;
}

// ---------------------------------------------------------------- TFileLock

TFileLock::TFileLock(const std::string& ALockPath, const std::string& AGuarded) {
  // Share everything: the lock is the byte range, not the open; another account's file serves too.
  const std::wstring path = Utf8ToWide(ALockPath);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // OPEN_ALWAYS creates the lock file on first use.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // When read-write access is refused, a read-only handle to the existing file can still take the
  // byte lock.
  if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    h = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw EFileError("Cannot lock file \"" + AGuarded + "\": cannot open \"" + ALockPath + "\". " + LastErrorText());
  OVERLAPPED at{};
  // Takes an exclusive lock on byte 0 alone and waits until no other holder has it; the file's
  // content plays no part.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    const std::string err = LastErrorText();
    CloseHandle(h);
    throw EFileError("Cannot lock file \"" + AGuarded + "\" with \"" + ALockPath + "\". " + err);
  }
  // Stored only once the lock is held, so every constructed TFileLock owns a locked handle.
  FHandle = reinterpret_cast<intptr_t>(h);
}

// The source is left at -1, so its destructor closes nothing.
TFileLock::TFileLock(TFileLock&& o) noexcept : FHandle(std::exchange(o.FHandle, -1)) {}

TFileLock::~TFileLock() {
  // Closing the handle releases the lock.
  if (FHandle != -1) CloseHandle(reinterpret_cast<HANDLE>(FHandle));
}
