/*
 * Names the roots, normalizes key paths and clears the current-key state when the root changes or
 * a key is closed.
 */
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

// Changing the root closes the current key, whose path was relative to the old root.
void TRegistry::SetRootKey(TRegistryRoot ARoot) {
  FRootName = RegistryRootName(ARoot);
  CloseKey();
}

bool TRegistry::OpenKeyReadOnly(const std::string& AKey) {
  if (!OpenKey(AKey, false)) return false;
  // Marked read-only only after the key opened, and OpenKey was told not to create it.
  FReadOnly = true;
  return true;
}

void TRegistry::CloseKey() {
  FCurrentPath.clear();
  FKeyOpen = false;
  FReadOnly = false;
}
