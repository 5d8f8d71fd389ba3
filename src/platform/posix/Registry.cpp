/*
 * Keeps registry keys and their name=value pairs in a plain text file: a [path] line opens a key
 * and name=value lines fill it, with @ for the unnamed value. Keys are stored flat by path, and a
 * key counts as existing when it or any key below it is stored. Each change reloads the file,
 * edits the in-memory key list and saves it with WriteFileAtomic, so every save starts from the
 * file's current contents. OpenKey sets the current path that later reads and writes resolve
 * against, and paths and names compare without regard to letter case.
 */
#include "platform/Registry.h"

#include <algorithm>
#include <cstdlib>

#include "platform/FileUtils.h"
#include "platform/StringList.h"

namespace {

// True when APath lies below AParent: parent A\B matches path a\b\C, but A\BC does not, because
// the character after the parent must be a backslash.
bool IsDescendantPath(const std::string& AParent, const std::string& APath) {
  return APath.size() > AParent.size() + 1 && APath[AParent.size()] == '\\' &&
         SameText(std::string_view(APath).substr(0, AParent.size()), AParent);
}

}  // namespace

std::string RegistryFilePath() {
  // An empty variable counts as unset.
  const char* env = std::getenv("VELMORA_REGISTRY_FILE");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/velmora/registry";
}

TRegistry::TRegistry(std::string AFileName) : FFileName(std::move(AFileName)) {
  FRootName = RegistryRootName(TRegistryRoot::LocalMachine);
  Load();
}

void TRegistry::Load() {
  FKeys.clear();
  // A missing file is an empty registry, not an error.
  if (!FileExists(FFileName)) return;
  std::string text;
  try {
    text = ReadFileBytes(FFileName);
  } catch (const EFileError& e) {
    throw ERegistryError(e.what());
  }
  TStringList lines;
  lines.SetText(text);
  TKey* current = nullptr;
  for (int n = 0; n < lines.Count(); ++n) {
    const std::string& raw = lines[n];
    std::string line = Trim(raw);
    // Blank lines and lines starting with ; or # are skipped.
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // A repeated section merges into the first key that has the same path.
      std::string path = NormalizeRegistryPath(line.substr(1, line.size() - 2));
      current = FindKey(path);
      if (current == nullptr) {
        FKeys.push_back({path, {}});
        current = &FKeys.back();
      }
      continue;
    }
    // The split uses the untrimmed line, and the value keeps everything after the first = exactly
    // as written, blanks included.
    size_t eq = raw.find('=');
    // A name=value line before any [key] line is rejected like any other malformed line.
    if (current == nullptr || eq == std::string::npos)
      throw ERegistryError("Registry file \"" + FFileName + "\" line " + std::to_string(n + 1) +
                           " is neither a [key] nor a name=value line: \"" + raw + "\"");
    std::string name = Trim(raw.substr(0, eq));
    // @ stands for the unnamed value, which is stored under the empty name.
    if (name == "@") name.clear();
    std::string value = raw.substr(eq + 1);
    auto it = std::find_if(current->Values.begin(), current->Values.end(),
                           [&](const auto& v) { return SameText(v.first, name); });
    // A repeated name overwrites the earlier value in place, so the last one in the file wins.
    if (it == current->Values.end())
      current->Values.emplace_back(name, value);
    else
      it->second = value;
  }
}

void TRegistry::Save() const {
  std::string text;
  for (const TKey& key : FKeys) {
    text += "[" + key.Path + "]\n";
    // Each key is written as a [path] line followed by a blank line; comments read from the file
    // are not written back.
    for (const auto& [name, value] : key.Values) text += (name.empty() ? "@" : name) + "=" + value + "\n";
    text += "\n";
  }
  std::string folder = ExtractFilePath(FFileName);
  if (!folder.empty() && !DirectoryExists(folder) && !ForceDirectories(folder))
    throw ERegistryError("Cannot create the folder of the registry file \"" + FFileName + "\"");
  try {
    // Mode 0644 lets every account read the registry, but only its owner can write it.
    WriteFileAtomic(FFileName, text, 0644);
  } catch (const EFileError& e) {
    throw ERegistryError(e.what());
  }
}

std::string TRegistry::FullPath(const std::string& AKey) const {
  std::string rel;
  // A leading backslash makes the key absolute; anything else is relative to the open key.
  if (!AKey.empty() && AKey[0] == '\\')
    rel = AKey;
  else
    rel = FCurrentPath + "\\" + AKey;
  std::string norm = NormalizeRegistryPath(rel);
  // Every full path starts with the root name, and an empty normalized path means the root itself.
  return norm.empty() ? FRootName : FRootName + "\\" + norm;
}

TRegistry::TKey* TRegistry::FindKey(const std::string& AFullPath) {
  for (TKey& key : FKeys)
    if (SameText(key.Path, AFullPath)) return &key;
  return nullptr;
}

const TRegistry::TKey* TRegistry::FindKey(const std::string& AFullPath) const {
  // The const_cast only lets both versions share one lookup, which changes nothing.
  return const_cast<TRegistry*>(this)->FindKey(AFullPath);
}

bool TRegistry::KeyExistsFull(const std::string& AFullPath) const {
  // The root always exists, even in an empty file.
  if (SameText(AFullPath, FRootName)) return true;
  for (const TKey& key : FKeys)
    if (SameText(key.Path, AFullPath) || IsDescendantPath(AFullPath, key.Path)) return true;
  return false;
}

bool TRegistry::OpenKey(const std::string& AKey, bool ACanCreate) {
  std::string full = FullPath(AKey);
  // Brackets and line breaks in a key name would break the file's [key] lines.
  if (AKey.find_first_of("[]\r\n") != std::string::npos)
    throw ERegistryError("Invalid registry key name \"" + AKey + "\"");
  if (!KeyExistsFull(full)) {
    if (!ACanCreate) return false;
    // Reloading first keeps the save from wiping out keys that other processes added since the
    // last load.
    Load();
    if (FindKey(full) == nullptr) FKeys.push_back({full, {}});
    Save();
  }
  // Keeps the path without the root prefix, e.g. full path <root>\Software\X becomes Software\X.
  FCurrentPath = full.size() > FRootName.size() ? full.substr(FRootName.size() + 1) : std::string();
  FKeyOpen = true;
  FReadOnly = false;
  return true;
}

bool TRegistry::KeyExists(const std::string& AKey) const { return KeyExistsFull(FullPath(AKey)); }

std::vector<std::string> TRegistry::GetKeyNames() const {
  // FullPath("") is the full path of the open key.
  std::string parent = FullPath("");
  std::vector<std::string> names;
  for (const TKey& key : FKeys) {
    if (!IsDescendantPath(parent, key.Path)) continue;
    std::string rest = key.Path.substr(parent.size() + 1);
    // Only the first component below the parent is taken, so A\B\C under A reports B, and only
    // once.
    std::string name = rest.substr(0, rest.find('\\'));
    bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameText(n, name); });
    if (!seen) names.push_back(name);
  }
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() const {
  std::vector<std::string> names;
  // Names come back in the order they were stored.
  if (const TKey* key = FindKey(FullPath("")))
    for (const auto& v : key->Values) names.push_back(v.first);
  return names;
}

bool TRegistry::ValueExists(const std::string& AName) const {
  const TKey* key = FindKey(FullPath(""));
  return key != nullptr && std::any_of(key->Values.begin(), key->Values.end(),
                                       [&](const auto& v) { return SameText(v.first, AName); });
}

std::string TRegistry::ReadString(const std::string& AName) const {
  if (const TKey* key = FindKey(FullPath("")))
    for (const auto& v : key->Values)
      if (SameText(v.first, AName)) return v.second;
  return {};
}

template <class F>
void TRegistry::ChangeCurrentKey(F AChange) {
  // Writing needs an opened key; when that key is not yet in the file, it is added.
  if (!FKeyOpen) throw ERegistryError("No registry key is open for writing in \"" + FFileName + "\"");
  if (FReadOnly)
    throw ERegistryError("Registry key \"" + FCurrentPath + "\" is open read-only in \"" + FFileName + "\"");
  // Reloading before the change makes the save build on the file's latest state.
  Load();
  std::string full = FullPath("");
  TKey* key = FindKey(full);
  if (key == nullptr) {
    FKeys.push_back({full, {}});
    key = &FKeys.back();
  }
  AChange(*key);
  Save();
}

void TRegistry::WriteString(const std::string& AName, const std::string& AValue) {
  // = and line breaks would break parsing on reload, @ already stands for the unnamed value, and
  // surrounding blanks would be trimmed away when the file is read back.
  if (AName.find_first_of("=\r\n") != std::string::npos || AName == "@" || Trim(AName) != AName)
    throw ERegistryError("Invalid registry value name \"" + AName + "\" in key \"" + FCurrentPath + "\"");
  if (AValue.find_first_of("\r\n") != std::string::npos)
    throw ERegistryError("Registry value \"" + AName + "\" in key \"" + FCurrentPath + "\" holds a line break");
  ChangeCurrentKey([&](TKey& key) {
    for (auto& v : key.Values)
      if (SameText(v.first, AName)) {
        v.second = AValue;
        return;
      }
    key.Values.emplace_back(AName, AValue);
  });
}

bool TRegistry::DeleteValue(const std::string& AName) {
  // When there is nothing to delete, the answer is false and the file is left untouched; the check
  // uses the state last loaded.
  if (!ValueExists(AName)) return false;
  ChangeCurrentKey([&](TKey& key) {
    std::erase_if(key.Values, [&](const auto& v) { return SameText(v.first, AName); });
  });
  return true;
}

bool TRegistry::DeleteKey(const std::string& AKey) {
  std::string full = FullPath(AKey);
  // The root cannot be deleted; otherwise the key and every key below it are removed.
  if (SameText(full, FRootName) || !KeyExistsFull(full)) return false;
  Load();
  std::erase_if(FKeys, [&](const TKey& k) { return SameText(k.Path, full) || IsDescendantPath(full, k.Path); });
  Save();
  return true;
}
