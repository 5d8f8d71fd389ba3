#pragma once
// Where the API key and the database password come from, in this order: a systemd credential
// ($CREDENTIALS_DIRECTORY/velmora_api_key or .../dbpassword), the file named by the setting
// velmora_api_key_file or dbpassword_file, or the configuration file itself. The configuration
// variables keep the file's own values, so saving never writes a secret taken from elsewhere.

#include <string>

struct TSecretSource {
  std::string Value;
  // "systemd credential PATH", "file PATH (KEY_file)" or "configuration file".
  std::string Origin;
};

// AKey is "velmora_api_key" or "dbpassword". A credential or file that exists but cannot be read,
// or a named file that is missing, throws EFileError naming it. One line end at the end is dropped.
TSecretSource ResolveSecret(const std::string& AKey);
// The values the service uses.
std::string EffectiveApiKey();
std::string EffectiveDBPassword();
// "# velmora_api_key: from ORIGIN" for each resolvable secret, never a value (for -show).
std::string SecretOriginLines();
