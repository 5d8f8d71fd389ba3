/*
 * Provides string helpers for paths, folder creation built on them, and the move and close
 * handling of TFileHandle. Path splitting accepts both separators through IsPathDelimiter.
 * ForceDirectories recurses up to the first existing ancestor and creates the missing levels on
 * the way back.
 */
#include "platform/FileUtils.h"

#include <utility>

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string p(path);
  // An empty path becomes just the separator; JoinPath avoids this case for an empty first part.
  if (p.empty() || !IsPathDelimiter(p.back())) p += PathDelim;
  return p;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  // Only one leading separator is dropped: on POSIX, "a" and "//b" give "a//b".
  if (!second.empty() && IsPathDelimiter(second.front())) second.remove_prefix(1);
  if (first.empty()) return std::string(second);
  return IncludeTrailingPathDelimiter(first) + std::string(second);
}

namespace {
size_t LastDelimiter(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsPathDelimiter(path[i - 1])) return i - 1;
  return std::string_view::npos;
}
}  // namespace

std::string ExtractFilePath(std::string_view path) {
  size_t p = LastDelimiter(path);
  // The result keeps the separator: "dir/file.txt" gives "dir/", and a name with no separator
  // gives an empty string.
  return p == std::string_view::npos ? std::string() : std::string(path.substr(0, p + 1));
}

std::string ExtractFileName(std::string_view path) {
  size_t p = LastDelimiter(path);
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool ForceDirectories(const std::string& path) {
  std::string p(path);
  while (p.size() > 1 && IsPathDelimiter(p.back())) p.pop_back();
  if (p.empty() || DirectoryExists(p)) return !p.empty();
  std::string parent = ExtractFilePath(p);
  // The parent is created first. Its trailing separator, kept by ExtractFilePath, is stripped
  // again by the recursive call.
  if (!parent.empty() && parent != p && !ForceDirectories(parent)) return false;
  // Checking again after a failed CreateDir counts a folder that appeared in the meantime as
  // success.
  return CreateDir(p) || DirectoryExists(p);
}

TFileHandle::TFileHandle(TFileHandle&& AOther) noexcept
    : FHandle(std::exchange(AOther.FHandle, kNone)), FError(std::move(AOther.FError)) {}

TFileHandle& TFileHandle::operator=(TFileHandle&& AOther) noexcept {
  if (this != &AOther) {
    // The current file is closed before the other's handle is taken over. The self-check keeps
    // self-assignment from closing the handle it would keep.
    Close();
    FHandle = std::exchange(AOther.FHandle, kNone);
    FError = std::move(AOther.FError);
  }
  return *this;
}

TFileHandle::~TFileHandle() { Close(); }
