/*
 * Locates an Oracle client's net configuration and reads net service aliases out of tnsnames.ora.
 * The installation is found in the registry, or the file is found through environment variables,
 * and the file is then parsed into a flat list of named entries. ReadTnsEntries decodes any
 * byte-order mark, strips comments and splices IFILE includes in at their place, so
 * TNSConnectionString can search the list in file order. Nothing is kept between calls.
 */
#include "rpro/uKvOraUtils.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "platform/Utf8.h"
#include "rpro/uVelmoraDB.h"

namespace {

const char DQ = '"';

std::string Quoted(const std::string& s) { return DQ + s + DQ; }

// A byte-order mark selects the encoding; without one the text is the system's (UTF-8 here).
std::string DecodeText(const std::string& bytes) {
  // Tests whether the raw bytes begin with the given mark.
  auto starts = [&](const char* bom, size_t n) { return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return bytes.substr(3);
  bool le = starts("\xFF\xFE", 2), be = starts("\xFE\xFF", 2);
  if (!le && !be) return bytes;
  std::u16string units;
  // UTF-16 units start after the two-byte mark; a final odd byte has no partner and is dropped.
  // For example, after FF FE the bytes 41 00 form the unit 0x0041.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b)));
  }
  return Utf16ToUtf8(units);
}

// The home's folder below its first level: "C:\oracle\product\19" gives "product\19".
std::string BaseFromHome(const std::string& AHome) {
  // The search for a separator starts at index 3 to pass over "C:\". In "C:\oracle\product\19" the
  // first separator from there is at index 9, leaving "product\19"; a home with no later separator
  // is returned whole.
  size_t sep = AHome.size() > 3 ? AHome.find_first_of("\\/", 3) : std::string::npos;
  return sep == std::string::npos ? AHome : AHome.substr(sep + 1);
}

// One entry of tnsnames.ora: its names (upper case) and its value on one line.
struct TTnsEntry {
  std::vector<std::string> Names;
  std::string Value;
};

// Depth 0 is the file first read, so at most eight nested IFILE levels are followed, and a file
// that includes itself ends in an error rather than endless recursion.
constexpr int kMaxIfileDepth = 8;

// Reads the entries of a tnsnames.ora file in order, the entries of IFILE includes at their
// place. Comments run from "#" to the line end, also inside an entry; an entry may carry several
// names ("A, B = ..."), and its value starts right after "=" with or without blanks. A value
// whose parentheses do not close is an error naming the file and the entry.
void ReadTnsEntries(const std::string& APath, int ADepth, std::vector<TTnsEntry>& AEntries) {
  if (ADepth > kMaxIfileDepth)
    throw std::runtime_error("IFILE nesting deeper than " + std::to_string(kMaxIfileDepth) + " at " + Quoted(APath));
  std::string text;
  {
    const std::string raw = DecodeText(ReadFileBytes(APath));
    // "#" starts a comment even inside a value. The newline itself is kept so the line-based
    // skipping below still finds line ends.
    bool comment = false;
    for (char c : raw) {
      if (c == '\n') comment = false;
      else if (c == '#') comment = true;
      if (!comment) text += c;
    }
  }
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    while (pos < n && isSpace(text[pos])) ++pos;
    if (pos >= n) break;
    const size_t eq = text.find('=', pos);
    const size_t paren = text.find_first_of("()", pos);
    // A candidate entry needs its "=" before any parenthesis; otherwise the text is not an entry.
    if (eq == std::string::npos || (paren != std::string::npos && paren < eq)) {
      // Text that is not an entry: skip its line.
      const size_t nl = text.find('\n', pos);
      // With no "=" left and no line end, nothing further can be an entry.
      if (eq == std::string::npos && nl == std::string::npos) break;
      pos = nl == std::string::npos ? n : nl + 1;
      continue;
    }
    TTnsEntry entry;
    const std::string names = text.substr(pos, eq - pos);
    // The loop runs up to from == size so a name after the last comma is read; the empty pieces of
    // "A,,B" are dropped.
    for (size_t from = 0; from <= names.size();) {
      size_t comma = names.find(',', from);
      if (comma == std::string::npos) comma = names.size();
      const std::string name = UpperCase(Trim(names.substr(from, comma - from)));
      if (!name.empty()) entry.Names.push_back(name);
      from = comma + 1;
    }
    pos = eq + 1;
    while (pos < n && isSpace(text[pos])) ++pos;
    // A parenthesised value runs to the ")" that brings the depth back to 0, e.g. "(A=(B=1))".
    // Line breaks are left out so the value sits on one line.
    if (pos < n && text[pos] == '(') {
      int depth = 0;
      size_t i = pos;
      for (; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') entry.Value += c;
        if (c == '(') ++depth;
        if (c == ')' && --depth == 0) break;
      }
      // A nonzero depth means the text ended before the value closed.
      if (depth != 0) {
        const std::string name = entry.Names.empty() ? std::string("?") : entry.Names.front();
        throw std::runtime_error("Unbalanced parentheses in the entry " + Quoted(name) + " of " + Quoted(APath));
      }
      pos = i + 1;
    } else {
      // A value without parentheses, such as an IFILE path, runs to the end of its line.
      const size_t nl = text.find('\n', pos);
      entry.Value = Trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
      pos = nl == std::string::npos ? n : nl + 1;
    }
    // IFILE counts only as an entry's sole name. Its entries are appended at this point, so the
    // first-match search in TNSConnectionString keeps the files' order.
    if (entry.Names.size() == 1 && entry.Names.front() == "IFILE") {
      std::string included = entry.Value;
      if (included.size() >= 2 && included.front() == DQ && included.back() == DQ)
        included = included.substr(1, included.size() - 2);
      // A relative path is taken from the including file's folder; only a leading "/" counts as
      // absolute.
      if (!included.empty() && included[0] != '/') included = JoinPath(ExtractFilePath(APath), included);
      if (!FileExists(included))
        throw std::runtime_error("IFILE " + Quoted(included) + " named in " + Quoted(APath) + " not found");
      ReadTnsEntries(included, ADepth + 1, AEntries);
      continue;
    }
    AEntries.push_back(std::move(entry));
  }
}

}  // namespace

void GetOracleBase(std::string& AVersion, std::string& AOracleBase, const std::string& AKeyPath) {
  AVersion.clear();
  AOracleBase.clear();
  TRegistry reg;
  reg.SetRootKey(TRegistryRoot::LocalMachine);
  std::string keyPath = AKeyPath;
  std::string keyName = AKeyPath;
  if (keyPath.empty()) {
    std::string oracle = "\\SOFTWARE\\ORACLE";
    if (!reg.KeyExists(oracle)) {
      oracle = "\\SOFTWARE\\WOW6432Node\\ORACLE";
      if (!reg.KeyExists(oracle))
        throw std::runtime_error("Registry key " + Quoted("ORACLE") + " could not be found in GetOracleBase");
    }
    reg.OpenKeyReadOnly(oracle);
    keyName.clear();
    // The last "KEY_" name in the order GetKeyNames returns is the one kept.
    for (const std::string& name : reg.GetKeyNames())
      if (name.compare(0, 4, "KEY_") == 0) keyName = name;
    if (keyName.empty()) throw std::runtime_error("Oracle key could not be determined in call to GetOracleBase");
    keyPath = oracle + "\\" + keyName;
  } else {
    // The leading backslash makes the given path start at HKEY_LOCAL_MACHINE itself.
    keyPath = "\\" + keyPath;
    // The version comes from the key's own name, not from the path above it.
    size_t last = keyName.find_last_of('\\');
    if (last != std::string::npos) keyName = keyName.substr(last + 1);
  }
  if (!reg.OpenKeyReadOnly(keyPath))
    throw std::runtime_error("Oracle key " + Quoted(AKeyPath.empty() ? keyName : AKeyPath) +
                             " could not be opened in call to GetOracleBase");
  // ORACLE_BASE wins when both values exist.
  if (reg.ValueExists("ORACLE_BASE")) {
    AOracleBase = reg.ReadString("ORACLE_BASE");
  } else if (reg.ValueExists("ORACLE_HOME")) {
    AOracleBase = BaseFromHome(reg.ReadString("ORACLE_HOME"));
  } else {
    throw std::runtime_error("Neither ORACLE_HOME nor ORACLE_BASE were found in the registry in GetOracleBase");
  }
  // "KEY_X19" gives the version "X19"; a name of four characters or fewer gives an empty version.
  AVersion = keyName.size() > 4 ? keyName.substr(4) : std::string();
  Log(1, "Determined that Oracle version " + Quoted(AVersion) + " is located at " + Quoted(AOracleBase), ltInfo,
      "GetOracleBase");
}

// The parameters are copies so GetOracleBase can fill them. The caller's version is replaced only
// when no base was given, and that lookup throws when no installation is found.
std::string GetTNSNamesPath(std::string AOracleBase, std::string AVersion) {
  if (AOracleBase.empty()) GetOracleBase(AVersion, AOracleBase);
  if (AOracleBase.empty()) return {};
  return JoinPath(JoinPath(AOracleBase, AVersion), "NETWORK/ADMIN/tnsnames.ora");
}

std::string FindTNSNamesFile() {
  // TNS_ADMIN names the folder that holds the file; ORACLE_HOME needs network/admin below it.
  // Variables that are unset or empty are skipped.
  for (const auto& [variable, below] : {std::pair{"TNS_ADMIN", ""}, std::pair{"ORACLE_HOME", "network/admin"}}) {
    const char* dir = std::getenv(variable);
    if (!dir || !*dir) continue;
    const std::string path = JoinPath(JoinPath(dir, below), "tnsnames.ora");
    if (FileExists(path)) return path;
  }
  return {};
}

std::string TNSConnectionString(const std::string& AAlias, const std::string& ATNSNamesPath,
                                const std::string& AOracleBase, const std::string& AVersion) {
  // Upper-casing matches the names, which ReadTnsEntries stores in upper case.
  const std::string alias = UpperCase(Trim(AAlias));
  if (alias.empty()) throw std::runtime_error("Invalid alias passed to TNSConnectionString");
  std::string path = ATNSNamesPath;
  if (path.empty()) {
    path = GetTNSNamesPath(AOracleBase, AVersion);
    if (!FileExists(path))
      throw std::runtime_error(Quoted(path) + " not found in call to TNSConnectionString using OracleBase=" +
                               Quoted(AOracleBase) + " and Version=" + Quoted(AVersion));
  } else if (!FileExists(path)) {
    throw std::runtime_error(Quoted(path) + " not found in call to TNSConnectionString using configured path");
  }

  std::vector<TTnsEntry> entries;
  ReadTnsEntries(path, 0, entries);
  // An exact name first; then a name with a domain ("RPROODS.WORLD") for an alias without one.
  for (const TTnsEntry& e : entries)
    for (const std::string& n : e.Names)
      if (n == alias) return e.Value;
  // Only an alias without a dot falls back; "RPROODS" then takes the first name beginning
  // "RPROODS.", in file order.
  if (alias.find('.') == std::string::npos)
    for (const TTnsEntry& e : entries)
      for (const std::string& n : e.Names)
        if (n.compare(0, alias.size() + 1, alias + ".") == 0) return e.Value;
  return {};
}

std::string ConstructOracleADOConnectionString(const std::string& AServiceName, const std::string& AUserId,
                                               const std::string& APassword, const std::string& AHost,
                                               const std::string& AProvider, int APort) {
  // Only the user id and password pass through QuoteConnectionValue; the service name, host and
  // provider are inserted as given.
  return "Provider=" + AProvider + ";Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=" + AHost +
         ")(PORT = " + std::to_string(APort) + ")))(CONNECT_DATA=(SERVICE_NAME=" + AServiceName +
         ")));;User Id=" + QuoteConnectionValue(AUserId) + ";Password=" + QuoteConnectionValue(APassword) + ";";
}
