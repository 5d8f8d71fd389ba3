#include "rpro/uKvOraUtils.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "platform/StringList.h"
#include "platform/Utf8.h"

namespace {

const char DQ = '"';

std::string Quoted(const std::string& s) { return DQ + s + DQ; }

// A byte-order mark selects the encoding; without one the text is the system's (UTF-8 here).
std::string DecodeText(const std::string& bytes) {
  auto starts = [&](const char* bom, size_t n) { return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0; };
  if (starts("\xEF\xBB\xBF", 3)) return bytes.substr(3);
  bool le = starts("\xFF\xFE", 2), be = starts("\xFE\xFF", 2);
  if (!le && !be) return bytes;
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const unsigned char a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(le ? (a | (b << 8)) : ((a << 8) | b)));
  }
  return Utf16ToUtf8(units);
}

// The home's folder below its first level: "C:\oracle\product\19" gives "product\19".
std::string BaseFromHome(const std::string& AHome) {
  size_t sep = AHome.size() > 3 ? AHome.find_first_of("\\/", 3) : std::string::npos;
  return sep == std::string::npos ? AHome : AHome.substr(sep + 1);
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
    for (const std::string& name : reg.GetKeyNames())
      if (name.compare(0, 4, "KEY_") == 0) keyName = name;
    if (keyName.empty()) throw std::runtime_error("Oracle key could not be determined in call to GetOracleBase");
    keyPath = oracle + "\\" + keyName;
  } else {
    keyPath = "\\" + keyPath;
    // The version comes from the key's own name, not from the path above it.
    size_t last = keyName.find_last_of('\\');
    if (last != std::string::npos) keyName = keyName.substr(last + 1);
  }
  if (!reg.OpenKeyReadOnly(keyPath))
    throw std::runtime_error("Oracle key " + Quoted(AKeyPath.empty() ? keyName : AKeyPath) +
                             " could not be opened in call to GetOracleBase");
  if (reg.ValueExists("ORACLE_BASE")) {
    AOracleBase = reg.ReadString("ORACLE_BASE");
  } else if (reg.ValueExists("ORACLE_HOME")) {
    AOracleBase = BaseFromHome(reg.ReadString("ORACLE_HOME"));
  } else {
    throw std::runtime_error("Neither ORACLE_HOME nor ORACLE_BASE were found in the registry in GetOracleBase");
  }
  AVersion = keyName.size() > 4 ? keyName.substr(4) : std::string();
  Log(1, "Determined that Oracle version " + Quoted(AVersion) + " is located at " + Quoted(AOracleBase), ltInfo,
      "GetOracleBase");
}

std::string GetTNSNamesPath(std::string AOracleBase, std::string AVersion) {
  if (AOracleBase.empty()) GetOracleBase(AVersion, AOracleBase);
  if (AOracleBase.empty()) return {};
  return JoinPath(JoinPath(AOracleBase, AVersion), "NETWORK/ADMIN/tnsnames.ora");
}

std::string TNSConnectionString(const std::string& AAlias, const std::string& ATNSNamesPath,
                                const std::string& AOracleBase, const std::string& AVersion) {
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

  TStringList lines;
  lines.SetText(DecodeText(ReadFileBytes(path)));
  std::string text = Trim(lines.Text());
  std::string result;
  bool found = false;
  while (!found && !text.empty()) {
    if (text[0] == '#') {
      size_t cr = text.find('\r');
      text.erase(0, cr == std::string::npos ? 1 : cr + 2);
      text = Trim(text);
      continue;
    }
    size_t eq = text.find('=');
    if (eq == std::string::npos) break;
    // Only the text after the previous entry's last line break or ")" names this entry;
    // otherwise no entry after the first could ever match.
    std::string name = text.substr(0, eq);
    size_t cut = name.find_last_of("\r\n)");
    if (cut != std::string::npos) name.erase(0, cut + 1);
    found = UpperCase(Trim(name)) == alias;
    // The name, the "=" and the one character after it.
    text = Trim(text.substr(std::min(text.size(), eq + 2)));
    size_t open = text.find('(');
    if (open == std::string::npos || !found) continue;
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') continue;
      result += c;
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
    }
  }
  return result;
}

std::string ConstructOracleADOConnectionString(const std::string& AServiceName, const std::string& AUserId,
                                               const std::string& APassword, const std::string& AHost,
                                               const std::string& AProvider, int APort) {
  return "Provider=" + AProvider + ";Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=" + AHost +
         ")(PORT = " + std::to_string(APort) + ")))(CONNECT_DATA=(SERVICE_NAME=" + AServiceName +
         ")));;User Id=" + AUserId + ";Password=" + APassword + ";";
}
