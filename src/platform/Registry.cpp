#include "platform/Registry.h"

const char* RegistryRootName(TRegistryRoot ARoot) {
  return ARoot == TRegistryRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string NormalizeRegistryPath(const std::string& APath) {
  std::string out;
  size_t i = 0;
  while (i < APath.size()) {
    size_t j = APath.find('\\', i);
    if (j == std::string::npos) j = APath.size();
    if (j > i) {
      if (!out.empty()) out += '\\';
      out.append(APath, i, j - i);
    }
    i = j + 1;
  }
  return out;
}
