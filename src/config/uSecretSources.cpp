/*
 * Finds the API key and the database password in their order of precedence, reading secret files
 * with their final line end removed. It can also report, for each secret, only where it came from.
 */
#include "config/uSecretSources.h"

#include <cstdlib>

#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "platform/FileUtils.h"

namespace {

// Drops at most one "\n" and then one "\r", so "abc\r\n" gives "abc" and earlier line ends stay.
std::string WithoutLineEnd(std::string AText) {
  if (!AText.empty() && AText.back() == '\n') AText.pop_back();
  if (!AText.empty() && AText.back() == '\r') AText.pop_back();
  return AText;
}

std::string ReadSecretFile(const std::string& APath) {
  if (!FileExists(APath)) throw EFileError("The secret file \"" + APath + "\" does not exist");
  return WithoutLineEnd(ReadFileBytes(APath));
}

}  // namespace

TSecretSource ResolveSecret(const std::string& AKey) {
  const bool api = AKey == "velmora_api_key";
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir) {
    const std::string path = JoinPath(dir, AKey);
    if (FileExists(path)) return {ReadSecretFile(path), "systemd credential " + path};
  }
  const std::string& file = api ? VelmoraApiKeyFile : DBPasswordFile;
  // The named file is used trimmed; once set, it must exist, and the configuration value is not
  // used as a fallback.
  if (!Trim(file).empty()) return {ReadSecretFile(Trim(file)), "file " + Trim(file) + " (" + AKey + "_file)"};
  return {api ? VelmoraApiKey : DBPassword, "configuration file"};
}

std::string EffectiveApiKey() { return ResolveSecret("velmora_api_key").Value; }
std::string EffectiveDBPassword() { return ResolveSecret("dbpassword").Value; }

std::string SecretOriginLines() {
  std::string out;
  for (const char* key : {"velmora_api_key", "dbpassword"}) {
    std::string origin;
    try {
      origin = ResolveSecret(key).Origin;
    } catch (const std::exception& E) {
      // A source that throws is reported with its message, so the other key is still listed.
      origin = std::string("nowhere: ") + E.what();
    }
    out += std::string("# ") + key + ": from " + origin + "\n";
  }
  return out;
}
