/*
 * Windows registry access behind TRegistry. Each call resolves its key below one of two roots and
 * opens it in the 64-bit view with only the rights it needs. OpenKey sets the current path that
 * value reads, writes, deletes and listings act on, while KeyExists and DeleteKey take a key
 * relative to it. A missing key or value reads as empty or false; other failures, and a value that
 * is not text, throw ERegistryError.
 */
#include "platform/Registry.h"

#include <algorithm>

#include "platform/StringList.h"
#include "platform/windows/WinText.h"

// The real registry. FCurrentPath is the open key below the root; every call opens the key it
// needs and closes it again, so a TRegistry holds no handle between calls.

namespace {

// Any root name other than the current user's maps to the local machine.
HKEY RootHandle(const std::string& ARootName) {
  return ARootName == RegistryRootName(TRegistryRoot::CurrentUser) ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Owns an open key.
class TKeyHandle {
 public:
  TKeyHandle() = default;
  ~TKeyHandle() {
    if (FKey) RegCloseKey(FKey);
  }
  TKeyHandle(const TKeyHandle&) = delete;
  TKeyHandle& operator=(const TKeyHandle&) = delete;
  // Lets an opening call write the key into this object, so the destructor closes it.
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// The 64-bit view, also from a 32-bit process: the 64-bit Oracle client keeps its homes there.
constexpr REGSAM kView = KEY_WOW64_64KEY;

LSTATUS OpenSub(const std::string& ARoot, const std::string& APath, REGSAM AAccess, TKeyHandle& AKey) {
  // kView is added to every access mask, so each open lands in the 64-bit view.
  return RegOpenKeyExW(RootHandle(ARoot), Utf8ToWide(APath).c_str(), 0, AAccess | kView, AKey.Out());
}

std::string Describe(const std::string& ARoot, const std::string& APath) {
  // Message text only; the root name stands alone when the path is empty.
  return APath.empty() ? ARoot : ARoot + "\\" + APath;
}

// Every registry failure but "not there" becomes ERegistryError here, naming the key or value.
[[noreturn]] void Raise(const std::string& AWhat, LSTATUS ACode) {
  throw ERegistryError(AWhat + ". " + WinErrorMessage(static_cast<DWORD>(ACode)));
}

}  // namespace

// No file backs this form, so the path is empty.
std::string RegistryFilePath() { return {}; }

// Starts at the local machine root; AFileName is only stored.
TRegistry::TRegistry(std::string AFileName) : FFileName(std::move(AFileName)) {
  FRootName = RegistryRootName(TRegistryRoot::LocalMachine);
}

// Path below the root (not the root's name, unlike the file form): absolute with a leading "\",
// else relative to the open key.
std::string TRegistry::FullPath(const std::string& AKey) const {
  // Before normalizing, with the open key "Software\A", "B" gives "Software\A\B", while
  // "\Software\C" ignores the open key.
  return NormalizeRegistryPath(!AKey.empty() && AKey[0] == '\\' ? AKey : FCurrentPath + "\\" + AKey);
}

bool TRegistry::OpenKey(const std::string& AKey, bool ACanCreate) {
  const std::string path = FullPath(AKey);
  TKeyHandle key;
  LSTATUS rc;
  if (ACanCreate) {
    // With ACanCreate, the key and any missing parent keys are created with read and write access.
    rc = RegCreateKeyExW(RootHandle(FRootName), Utf8ToWide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_READ | KEY_WRITE | kView, nullptr, key.Out(), nullptr);
  } else {
    rc = OpenSub(FRootName, path, KEY_READ, key);
  }
  // Only a missing key returns false, and the current path stays as it was; every other failure
  // throws.
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) Raise("Cannot open registry key \"" + Describe(FRootName, path) + "\"", rc);
  FCurrentPath = path;
  FKeyOpen = true;
  // Every successful open allows writing.
  FReadOnly = false;
  return true;
}

bool TRegistry::KeyExists(const std::string& AKey) const {
  TKeyHandle key;
  // Opened and closed at once; any failure, not only absence, reads as false.
  return OpenSub(FRootName, FullPath(AKey), KEY_READ, key) == ERROR_SUCCESS;
}

std::vector<std::string> TRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  TKeyHandle key;
  // A current key that cannot be opened lists as empty instead of throwing.
  if (OpenSub(FRootName, FCurrentPath, KEY_READ, key) != ERROR_SUCCESS) return names;
  wchar_t name[256];  // a key name has at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    // Stops at the first status other than success, which includes the end of the list; size comes
    // back as the name's length without its terminator.
    if (RegEnumKeyExW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(WideToUtf8(std::wstring_view(name, size)));
  }
  // Subkey names are sorted with CompareText, while value names below keep the order the registry
  // gives them.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  TKeyHandle key;
  if (OpenSub(FRootName, FCurrentPath, KEY_READ, key) != ERROR_SUCCESS) return names;
  // One buffer, sized for the longest possible name, is reused for every entry.
  std::wstring name(16384, L'\0');  // a value name has at most 16383 characters
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key.Get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(WideToUtf8(std::wstring_view(name.data(), size)));
  }
  return names;
}

bool TRegistry::ValueExists(const std::string& AName) const {
  TKeyHandle key;
  if (OpenSub(FRootName, FCurrentPath, KEY_READ, key) != ERROR_SUCCESS) return false;
  return RegQueryValueExW(key.Get(), Utf8ToWide(AName).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(const std::string& AName) const {
  TKeyHandle key;
  // A missing key gives empty text, the same as a missing value.
  if (OpenSub(FRootName, FCurrentPath, KEY_READ, key) != ERROR_SUCCESS) return {};
  const std::wstring name = Utf8ToWide(AName);
  std::wstring value;
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc;
  // Another program may make the value longer between the two calls: ask again then.
  for (int attempt = 0;; ++attempt) {
    rc = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryError("Registry value \"" + AName + "\" in key \"" + Describe(FRootName, FCurrentPath) +
                           "\" is not text");
    // size is in bytes, and one extra wchar_t leaves room for a terminator the stored text may
    // lack: 10 bytes give 6 characters.
    value.assign(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
    // ERROR_MORE_DATA means the value grew between the calls; after four reads in all the error is
    // raised.
    if (rc != ERROR_MORE_DATA || attempt == 3) break;
  }
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS)
    Raise("Cannot read registry value \"" + AName + "\" in key \"" + Describe(FRootName, FCurrentPath) + "\"", rc);
  // Stored text need not end with its terminator, or may carry more than one.
  value.resize(std::min<size_t>(value.size(), size / sizeof(wchar_t)));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return WideToUtf8(value);
}

void TRegistry::WriteString(const std::string& AName, const std::string& AValue) {
  // Refused before any registry call when no key has been opened or the key is marked read-only.
  if (!FKeyOpen) throw ERegistryError("No registry key is open for writing under \"" + FRootName + "\"");
  if (FReadOnly)
    throw ERegistryError("Registry key \"" + Describe(FRootName, FCurrentPath) + "\" is open read-only");
  TKeyHandle key;
  LSTATUS rc = OpenSub(FRootName, FCurrentPath, KEY_SET_VALUE, key);
  const std::wstring value = Utf8ToWide(AValue);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key.Get(), Utf8ToWide(AName).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (rc != ERROR_SUCCESS)
    Raise("Cannot write registry value \"" + AName + "\" in key \"" + Describe(FRootName, FCurrentPath) + "\"", rc);
}

bool TRegistry::DeleteValue(const std::string& AName) {
  if (FReadOnly)
    throw ERegistryError("Registry key \"" + Describe(FRootName, FCurrentPath) + "\" is open read-only");
  TKeyHandle key;
  LSTATUS rc = OpenSub(FRootName, FCurrentPath, KEY_SET_VALUE, key);
  if (rc == ERROR_SUCCESS) rc = RegDeleteValueW(key.Get(), Utf8ToWide(AName).c_str());
  // A missing key and a missing value both give false.
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS)
    Raise("Cannot delete registry value \"" + AName + "\" in key \"" + Describe(FRootName, FCurrentPath) + "\"", rc);
  return true;
}

bool TRegistry::DeleteKey(const std::string& AKey) {
  const std::string path = FullPath(AKey);
  if (path.empty()) return false;  // never the root
  const size_t cut = path.rfind('\\');
  const std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut);
  // "Software\A\B" splits into parent "Software\A" and leaf "B"; a path with one level has the
  // root itself as parent.
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  TKeyHandle parent;
  LSTATUS rc = OpenSub(FRootName, parentPath, KEY_READ | KEY_WRITE, parent);
  // Deletes the leaf together with all its subkeys and values.
  if (rc == ERROR_SUCCESS) rc = RegDeleteTreeW(parent.Get(), Utf8ToWide(leaf).c_str());
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) Raise("Cannot delete registry key \"" + Describe(FRootName, path) + "\"", rc);
  return true;
}
