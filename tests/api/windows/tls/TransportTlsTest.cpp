// The WinHTTP transport against a TLS server whose certificate signs itself. The server is the
// host's openssl s_server, started by tls-peer.sh beside this file, which names its port and the
// file its copy of what it received goes to.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "api/Velmora.Client.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

const std::string kKey = "key-tls-5d21";

TEST(TransportTls, AServerCertificateNobodyVouchesForIsRefused) {
  const std::string port = GetEnvVar("VELMORA_TLS_PEER_PORT");
  const std::string received = GetEnvVar("VELMORA_TLS_PEER_RECEIVED");
  ASSERT_FALSE(port.empty() || received.empty()) << "run through tls-peer.sh";

  TVelmoraClient client(kKey, "https://127.0.0.1:" + port + "/graphql", std::make_shared<TRecordingClock>());
  ExpectCertificateRefused(client, kKey);
  // The server copies every byte it decrypts: the request (and its key) must not have reached it.
  ASSERT_TRUE(FileExists(received)) << received;
  const std::string text = ReadFileBytes(received);
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  EXPECT_EQ(text.find("POST"), std::string::npos) << text;
}

}  // namespace
