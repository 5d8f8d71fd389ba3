#pragma once
// The registry under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER: keys and string values.
//
// On Windows this is the real registry, its 64-bit view (where the 64-bit Oracle client and the
// service keep their keys, also when read from a 32-bit process); the file members stay unused.
// Elsewhere a stand-in keeps the keys in one text file:
//
//   ; comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\ORACLE\KEY_OraDb19Home1]
//   ORACLE_HOME=/opt/oracle/product/19c
//   @=value of the key's default (unnamed) value
//
// Key paths and value names compare without regard to letter case, like the registry's. A key
// exists when it has a section or a descendant has one. The file is read when a TRegistry is
// created; every write reads it again, changes the one key or value and replaces it atomically.

#include <stdexcept>
#include <string>
#include <vector>

class ERegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TRegistryRoot { LocalMachine, CurrentUser };

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
const char* RegistryRootName(TRegistryRoot ARoot);
// "a\\b\" -> "a\b": no empty parts, no leading or trailing separator.
std::string NormalizeRegistryPath(const std::string& APath);

// The stand-in's file: "/etc/velmora/registry", or the environment variable VELMORA_REGISTRY_FILE
// when set. Empty on Windows.
std::string RegistryFilePath();

class TRegistry {
 public:
  // Reads the file (a missing file is an empty registry; an unreadable one throws ERegistryError).
  // On Windows it opens nothing yet: every call opens the key it needs and closes it again.
  explicit TRegistry(std::string AFileName = RegistryFilePath());

  void SetRootKey(TRegistryRoot ARoot);
  const std::string& FileName() const { return FFileName; }

  // Key paths are relative to the current key, or to the root when they begin with "\".
  // False when the key does not exist (and, for OpenKey, may not be created).
  bool OpenKey(const std::string& AKey, bool ACanCreate);
  bool OpenKeyReadOnly(const std::string& AKey);
  void CloseKey();
  // Path of the current key below the root, without a leading "\"; empty for the root itself.
  const std::string& CurrentPath() const { return FCurrentPath; }

  bool KeyExists(const std::string& AKey) const;
  // Names of the direct subkeys of the current key, sorted without regard to case.
  std::vector<std::string> GetKeyNames() const;
  std::vector<std::string> GetValueNames() const;
  bool ValueExists(const std::string& AName) const;
  // The empty text when the value does not exist; a value that is not text (a number in the real
  // registry) throws ERegistryError naming it.
  std::string ReadString(const std::string& AName) const;

  // Writes go straight to the file or the registry; they throw ERegistryError naming the file,
  // the key or the value at fault (in the file: a name or value holding a line break, a name
  // holding "="; in the registry: what Windows refused, such as access).
  void WriteString(const std::string& AName, const std::string& AValue);
  bool DeleteValue(const std::string& AName);
  // Deletes the key with all its subkeys and values.
  bool DeleteKey(const std::string& AKey);

 private:
  struct TKey {
    std::string Path;  // full path with the root's name
    std::vector<std::pair<std::string, std::string>> Values;
  };

  void Load();
  void Save() const;
  std::string FullPath(const std::string& AKey) const;
  TKey* FindKey(const std::string& AFullPath);
  const TKey* FindKey(const std::string& AFullPath) const;
  bool KeyExistsFull(const std::string& AFullPath) const;
  // Reloads, applies AChange to the current key (created when missing), saves.
  template <class F>
  void ChangeCurrentKey(F AChange);

  std::string FFileName;
  std::string FRootName;
  std::string FCurrentPath;
  bool FKeyOpen = false;
  bool FReadOnly = false;
  std::vector<TKey> FKeys;
};
