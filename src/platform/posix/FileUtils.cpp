/*
 * POSIX file and folder helpers: existence and size queries, whole-file reads, durable writes and
 * appends, a reusable write handle, an exclusive lock and carrying over group access.
 * WriteFileAtomic removes the temporaries left by dead processes, writes to a per-process
 * temporary beside the target, syncs it, renames it over the target and then syncs the folder.
 * AppendBytes serves both append entry points and cuts the file back to its old size when a write
 * fails. Most failures throw EFileError carrying the path and the system message, while the
 * queries answer false, -1 or 0 instead.
 */
#include "platform/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/DateTime.h"

// The C library's wording for an errno value.
std::string SysErrorMessage(int err) { return std::strerror(err); }

bool FileExists(const std::string& path) {
  struct stat st {};
  // Only regular files count, so a folder of that name gives false; stat follows links, so a link
  // to a file counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folders the program creates hold customer data and logs: no access for other users.
bool CreateDir(const std::string& path) { return mkdir(path.c_str(), 0750) == 0; }

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int64_t FileSize(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

double FileAge(const std::string& path) {
  struct stat st {};
  // A file that cannot be stat'ed gives 0 rather than an error; otherwise its modification time is
  // converted from UTC to local time.
  if (stat(path.c_str(), &st) != 0) return 0;
  int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return UTCToLocal(UnixMsToDateTime(ms));
}

std::string ReadFileBytes(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // An interrupted read is retried; errno is saved before close, which may change it.
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw EFileError("Cannot read file \"" + path + "\". " + SysErrorMessage(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

void CheckFileReadable(const std::string& path) {
  // Opening a folder read-only succeeds, so fstat is what catches a folder, and it is then
  // reported as EISDIR.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  close(fd);
  if (folder) throw EFileError("Cannot read file \"" + path + "\". " + SysErrorMessage(EISDIR));
}

namespace {

// Temporary files of saves that were killed before their rename hold whatever the file held
// (secrets too): remove those of processes that no longer run. A live one belongs to a save in
// progress elsewhere and stays.
void RemoveStaleTempFiles(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  const std::string prefix = ExtractFileName(path) + ".tmp";
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    const std::string_view name(e->d_name);
    if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string_view::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    // Signal 0 only probes: success or EPERM means a process with that id runs, so its file stays;
    // a file carrying this process's own id is removed too, because WriteFileAtomic is about to
    // create that very name with O_EXCL.
    if (pid != getpid() && (kill(pid, 0) == 0 || errno == EPERM)) continue;
    unlink(JoinPath(folder, std::string(name)).c_str());
  }
  closedir(d);
}

void SyncFolderOf(const std::string& path) {
  const std::string folder = ExtractFilePath(path);
  // A folder opened read-only is enough for fsync; failures here are ignored because the rename
  // has already taken place.
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

void WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode) {
  RemoveStaleTempFiles(path);
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  // Never write through a link or into a file somebody else placed there.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) throw EFileError("Cannot create file \"" + path + "\". " + SysErrorMessage(errno));
  // Every failure after creation removes the temporary, so no partial copy stays behind; errno is
  // saved first because close and unlink may change it.
  auto fail = [&](const char* what) {
    int err = errno;
    close(fd);
    unlink(tmp.c_str());
    throw EFileError(std::string(what) + " \"" + path + "\". " + SysErrorMessage(err));
  };
  fchmod(fd, mode);  // the umask must not widen or narrow what we ask for
  // A save by another user (root, typically) must not take the file from its owner.
  struct stat old {};
  // lstat leaves a link at the path unfollowed; only a regular file that belongs to another uid or
  // gid has its owner copied to the new file.
  if (lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && (old.st_uid != geteuid() || old.st_gid != getegid())) {
    // EPERM, as for an unprivileged caller, is tolerated, and the new file then keeps the caller's
    // owner.
    if (fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM) fail("Cannot keep the owner of file");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write file");
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the new name pointing at
  // empty content.
  if (fsync(fd) != 0) fail("Cannot flush file");
  // close can report a deferred write error; the descriptor is gone either way, so only the
  // temporary is removed.
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    throw EFileError("Cannot write file \"" + path + "\". " + SysErrorMessage(err));
  }
  // Within one folder, rename replaces the target in a single step, so readers see either the old
  // file or the new one.
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    throw EFileError("Cannot replace file \"" + path + "\". " + SysErrorMessage(err));
  }
  // The rename itself must survive a power loss.
  SyncFolderOf(path);
}

namespace {

void AppendBytes(const std::string& path, std::string_view bytes, unsigned mode, bool flush) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
  struct stat st {};
  // The size before this append; -1 when fstat fails, which turns the rollback off.
  const off_t start = fstat(fd, &st) == 0 ? st.st_size : -1;
  auto fail = [&](const char* what) {
    const int err = errno;
    // Cutting back to the starting size removes a partly written record, so the file ends where it
    // did before.
    if (start >= 0 && ftruncate(fd, start) == 0) fsync(fd);
    close(fd);
    throw EFileError(std::string(what) + " \"" + path + "\". " + SysErrorMessage(err));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin forever.
    if (n <= 0) fail("Cannot write file");
    done += static_cast<size_t>(n);
  }
  if (flush && fsync(fd) != 0) fail("Cannot flush file");
  if (close(fd) != 0) throw EFileError("Cannot write file \"" + path + "\". " + SysErrorMessage(errno));
}

}  // namespace

void AppendFileDurable(const std::string& path, std::string_view bytes, unsigned mode) {
  AppendBytes(path, bytes, mode, true);
}

void AppendFile(const std::string& path, std::string_view bytes, unsigned mode) { AppendBytes(path, bytes, mode, false); }

void FlushFileToDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file \"" + path + "\". " + SysErrorMessage(errno));
  const bool ok = fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!ok) throw EFileError("Cannot flush file \"" + path + "\". " + SysErrorMessage(err));
}

// Returns bare names in readdir order, matched with shell wildcards through fnmatch; only regular
// files, or links to them, are kept, and a folder that cannot be opened gives an empty list.
std::vector<std::string> ListFiles(const std::string& folder, std::string_view pattern) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return names;
  std::string pat(pattern);
  while (dirent* e = readdir(d)) {
    if (fnmatch(pat.c_str(), e->d_name, 0) != 0) continue;
    if (FileExists(JoinPath(folder, e->d_name))) names.emplace_back(e->d_name);
  }
  closedir(d);
  return names;
}

// ---------------------------------------------------------------- TFileHandle

namespace {
TFileHandle::TOpenResult OpenWith(intptr_t& AHandle, std::string& AError, const std::string& APath, int AFlags,
                                  unsigned AMode) {
  // Write-only and O_CREAT always apply; with O_EXCL an existing file fails with EEXIST, which is
  // reported as Exists.
  int fd = open(APath.c_str(), AFlags | O_WRONLY | O_CREAT | O_CLOEXEC, AMode);
  if (fd >= 0) {
    AHandle = fd;
    return TFileHandle::TOpenResult::Ok;
  }
  AError = SysErrorMessage(errno);
  return errno == EEXIST ? TFileHandle::TOpenResult::Exists : TFileHandle::TOpenResult::Failed;
}
}  // namespace

TFileHandle::TOpenResult TFileHandle::OpenAppend(const std::string& APath, unsigned AMode) {
  // Closing first keeps a reused handle from leaking its old descriptor.
  Close();
  return OpenWith(FHandle, FError, APath, O_APPEND, AMode);
}

TFileHandle::TOpenResult TFileHandle::CreateNew(const std::string& APath, unsigned AMode) {
  Close();
  return OpenWith(FHandle, FError, APath, O_EXCL, AMode);
}

bool TFileHandle::Write(std::string_view AData, size_t& AWritten) {
  // After a failure AWritten tells how much reached the file; a write of zero bytes is reported as
  // EIO.
  AWritten = 0;
  while (AWritten < AData.size()) {
    ssize_t n = ::write(static_cast<int>(FHandle), AData.data() + AWritten, AData.size() - AWritten);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FError = SysErrorMessage(n < 0 ? errno : EIO);
      return false;
    }
    AWritten += static_cast<size_t>(n);
  }
  return true;
}

bool TFileHandle::Close() {
  // Closing an already closed handle gives true; the handle is reset even when close fails, so it
  // is never closed twice.
  if (FHandle == kNone) return true;
  const bool ok = ::close(static_cast<int>(FHandle)) == 0;
  if (!ok) FError = SysErrorMessage(errno);
  FHandle = kNone;
  return ok;
}

TOsVersion OsVersion() {
  TOsVersion v;
  utsname u{};
  if (uname(&u) != 0) return v;
  v.Name = u.sysname;
  // Fields counts how many of the three numbers were parsed, e.g. release 6.1.0-18-amd64 gives 3
  // and 5.15 gives 2; EOF (-1) is clamped to 0.
  v.Fields = std::sscanf(u.release, "%d.%d.%d", &v.Major, &v.Minor, &v.Build);
  if (v.Fields < 0) v.Fields = 0;
  return v;
}

// ---------------------------------------------------------------- TFileLock

TFileLock::TFileLock(const std::string& ALockPath, const std::string& AGuarded) {
  // Blocks until it holds an exclusive flock on the lock file, which stays held for as long as
  // this object owns the descriptor.
  int fd = open(ALockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // flock needs no write access: a lock file another account created still serves.
  if (fd < 0 && errno != ENOENT) fd = open(ALockPath.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOENT, a missing folder, skips the read-only retry and fails here.
  if (fd < 0)
    throw EFileError("Cannot lock file \"" + AGuarded + "\": cannot open \"" + ALockPath + "\". " +
                     SysErrorMessage(errno));
  // Waits with no timeout; a signal that interrupts the wait only resumes it.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    throw EFileError("Cannot lock file \"" + AGuarded + "\" with \"" + ALockPath + "\". " + SysErrorMessage(err));
  }
  FHandle = fd;
}

// The moved-from lock is left with -1, so its destructor closes nothing.
TFileLock::TFileLock(TFileLock&& o) noexcept : FHandle(std::exchange(o.FHandle, -1)) {}

TFileLock::~TFileLock() {
  // Closing the only descriptor releases the lock.
  if (FHandle >= 0) close(static_cast<int>(FHandle));
}

TGroupShare GroupShareOf(const std::string& path) {
  struct stat st {};
  // Only a regular file whose group may read or write gives a share, holding those group bits and
  // the gid; anything else gives the empty value.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0060) == 0) return {};
  return {static_cast<unsigned>(st.st_mode & 0060), static_cast<long>(st.st_gid)};
}

void ApplyGroupShare(const std::string& path, const TGroupShare& AShare) {
  // An empty share changes nothing; otherwise only the file's group is set, the mode is left alone
  // here, and a failed chown is ignored.
  if (AShare.Mode == 0 || AShare.Gid < 0) return;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && static_cast<long>(st.st_gid) != AShare.Gid)
    (void)!chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(AShare.Gid));
}
