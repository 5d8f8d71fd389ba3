/*
 * Creates uniquely named scratch folders under the system temporary folder. It removes them with
 * all their contents, restoring owner rights first. It also converts a test's "/" paths to the
 * platform's separator.
 */
#include "support/TempFolder.h"

#include <filesystem>
#include <random>
#include <stdexcept>

#include "platform/FileUtils.h"

namespace fs = std::filesystem;

TTempFolder::TTempFolder(const std::string& APrefix) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::mt19937 pick(rd());
  // sizeof kChars counts the closing null, so the last valid index is sizeof kChars - 2.
  std::uniform_int_distribution<size_t> index(0, sizeof kChars - 2);
  const fs::path base = fs::temp_directory_path();
  // Up to 100 random six-character names are tried before giving up.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = APrefix + "-";
    for (int i = 0; i < 6; ++i) name += kChars[index(pick)];
    std::error_code ec;
    // create_directory is false for a name already taken, so two tests never share a folder.
    if (fs::create_directory(base / name, ec)) {
      // Taken through u8string so the stored path holds UTF-8 bytes.
      const std::u8string utf8 = (base / name).u8string();
      FPath = IncludeTrailingPathDelimiter(std::string(utf8.begin(), utf8.end()));
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder in " + base.string());
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // Tests make folders read-only to see saves fail; give the rights back so everything goes.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
  // Directories get their owner rights back as the walk reaches them, so it can descend and
  // remove_all can delete their entries. Symlinked directories are left alone.
  for (auto it = fs::recursive_directory_iterator(FPath, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // ec is cleared first; any removal error is ignored.
  fs::remove_all(FPath, ec = {});
}

std::string NativePath(std::string APath) {
  for (char& c : APath)
    if (c == '/') c = PathDelim;
  return APath;
}
