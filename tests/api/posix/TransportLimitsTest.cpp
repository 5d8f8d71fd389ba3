// The transport against a TLS server with a certificate nobody vouches for.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestSupport.h"
#include "api/Velmora.Client.h"

namespace {

const std::string kKey = "key-tls-5d21";

// A key and a certificate for 127.0.0.1 (subject and address name) that signs itself, so a client
// that checks the chain refuses it while the host name matches.
struct TSelfSignedCert {
  TSelfSignedCert() {
    Key.reset(EVP_EC_gen("P-256"));
    Cert.reset(X509_new());
    if (!Key || !Cert) return;
    X509* x = Cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, Key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    if (san == nullptr) return;
    X509_add_ext(x, san, -1);
    X509_EXTENSION_free(san);
    Signed = X509_sign(x, Key.get(), EVP_sha256()) > 0;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Key{nullptr, EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> Cert{nullptr, X509_free};
  bool Signed = false;
};

// An HTTPS server on 127.0.0.1 that answers every POST with {} and counts them.
class TTlsServer {
 public:
  explicit TTlsServer(TSelfSignedCert& ACert) : FServer(ACert.Cert.get(), ACert.Key.get()) {
    FServer.Post("/graphql", [this](const httplib::Request&, httplib::Response& res) {
      ++FRequests;
      res.set_content("{}", "application/json");
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TTlsServer() {
    FServer.stop();
    FThread.join();
  }
  bool Valid() const { return FServer.is_valid() && FPort > 0; }
  int Port() const { return FPort; }
  int Requests() const { return FRequests; }

 private:
  httplib::SSLServer FServer;
  int FPort = 0;
  std::thread FThread;
  std::atomic<int> FRequests{0};
};

TEST(TransportTls, AServerCertificateNobodyVouchesForIsRefused) {
  TSelfSignedCert cert;
  ASSERT_TRUE(cert.Signed);
  TTlsServer server(cert);
  ASSERT_TRUE(server.Valid());

  // The server works for a client that does not check: what the transport must never be.
  httplib::SSLClient careless("127.0.0.1", server.Port());
  careless.enable_server_certificate_verification(false);
  auto answer = careless.Post("/graphql", "{}", "application/json");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  ASSERT_EQ(answer->status, 200);
  ASSERT_EQ(server.Requests(), 1);

  TVelmoraClient client(kKey, "https://127.0.0.1:" + std::to_string(server.Port()) + "/graphql",
                        std::make_shared<TRecordingClock>());
  ExpectCertificateRefused(client, kKey);
  EXPECT_EQ(server.Requests(), 1) << "the request (and its key) reached an untrusted server";
}

}  // namespace
