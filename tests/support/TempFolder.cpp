#include "support/TempFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

TTempFolder::TTempFolder(const std::string& APrefix) {
  std::string tmpl = (fs::temp_directory_path() / (APrefix + "-XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("cannot create a scratch folder from " + tmpl);
  FPath = tmpl + "/";
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  // Tests make folders read-only to see saves fail; give the rights back so everything goes.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(FPath, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(FPath, ec = {});
}
