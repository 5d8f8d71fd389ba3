/*
 * Checks where a secret's value comes from: a credential under CREDENTIALS_DIRECTORY wins over a
 * file named by the matching _file setting, which wins over the configuration value. The trailing
 * line break is dropped from file contents. ResolveSecret reports both value and origin, and
 * SecretOriginLines lists origins without values. SaveConfig always writes the configuration's own
 * value.
 */
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "config/uSecretSources.h"
#include "config/uVelmoraConfig.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

class SecretSourcesTest : public ConfigTest {
 protected:
  // Unsets the folder so a later test does not resolve secrets from it.
  void TearDown() override {
    UnsetEnvVar("CREDENTIALS_DIRECTORY");
    ConfigTest::TearDown();
  }
};

TEST_F(SecretSourcesTest, CredentialThenFileThenConfiguration) {
  ASSERT_TRUE(ForceDirectories(Dir + "creds"));
  const std::string cred = JoinPath(Dir + "creds", "velmora_api_key"), file = Dir + "key.txt";
  WriteFileAtomic(cred, "from-credential\n");
  WriteFileAtomic(file, "from-file\r\n");
  const struct {
    const char* Name;
    bool Credential;
    std::string KeyFile;
    const char* Value;
    std::string Origin;
  } cases[] = {
      {"configuration only", false, "", "from-config", "configuration file"},
      {"file over configuration", false, file, "from-file", "file " + file + " (velmora_api_key_file)"},
      {"credential over file", true, file, "from-credential", "systemd credential " + cred},
      {"credential folder without that credential", false, "", "from-config", "configuration file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    VelmoraApiKey = "from-config";
    VelmoraApiKeyFile = c.KeyFile;
    // The folder case points at the base folder, which holds no velmora_api_key file, so the
    // configuration value is used.
    if (c.Credential) SetEnvVar("CREDENTIALS_DIRECTORY", Dir + "creds");
    else if (std::string(c.Name).find("folder") != std::string::npos) SetEnvVar("CREDENTIALS_DIRECTORY", Dir);
    else UnsetEnvVar("CREDENTIALS_DIRECTORY");
    const TSecretSource s = ResolveSecret("velmora_api_key");
    EXPECT_EQ(s.Value, c.Value);
    EXPECT_EQ(s.Origin, c.Origin);
    // Saving writes the configuration's own value, never one taken from elsewhere.
    SaveConfig();
    EXPECT_EQ(ReadConfigText().find("from-file"), std::string::npos);
    EXPECT_EQ(ReadConfigText().find("from-credential"), std::string::npos);
  }
  UnsetEnvVar("CREDENTIALS_DIRECTORY");
  DBPassword = "db-config";
  EXPECT_EQ(EffectiveDBPassword(), "db-config");
  const std::string origins = SecretOriginLines();
  EXPECT_NE(origins.find("# dbpassword: from configuration file\n"), std::string::npos) << origins;
  EXPECT_EQ(origins.find("db-config"), std::string::npos);
}

// A named secret file that cannot be read throws EFileError naming that file, and its origin line
// says 'from nowhere'.
TEST_F(SecretSourcesTest, ANamedFileThatCannotBeReadIsAnErrorNamingIt) {
  DBPasswordFile = Dir + "missing.txt";
  try {
    EffectiveDBPassword();
    ADD_FAILURE() << "no error";
  } catch (const EFileError& E) {
    EXPECT_NE(std::string(E.what()).find(Dir + "missing.txt"), std::string::npos) << E.what();
  }
  EXPECT_NE(SecretOriginLines().find("# dbpassword: from nowhere: "), std::string::npos);
}

}  // namespace
