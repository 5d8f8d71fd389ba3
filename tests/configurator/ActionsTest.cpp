// The operator's actions: the connection test against the local stand-in, Run Immediately,
// Browse and Check Service.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QTest>
#include <QTimer>
#include <future>

#include "ConfiguratorTestSupport.h"
#include "api/Velmora.Client.h"
#include "config/uConnectorConfig.h"
#include "config/uVelmoraConfig.h"
#include "configurator/dKvStatus.h"
#include "configurator/uKvDialogs.h"
#include "configurator/uVelmora9ConfigLogic.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

namespace {

// The window joins message lines with CR LF, so the expected texts are built with it.
const char* const CRLF = "\r\n";

// rfind starting at position 0 can only match at the start, so this checks a prefix without
// scanning the rest of the text.
bool StartsWith(const std::string& AText, const std::string& APrefix) { return AText.rfind(APrefix, 0) == 0; }

// Records what the window asks of a client and answers from a fixed object.
class TRecordingClient : public IVelmoraClient {
 public:
  // ACalls belongs to the test and must outlive the client, because each Execute adds one to it.
  TRecordingClient(std::string AKey, std::string AEndpoint, int* ACalls)
      : FKey(std::move(AKey)), FEndpoint(std::move(AEndpoint)), FCalls(ACalls) {}
  // Execute ignores the query variables and always gives the same brand, with no integration and
  // no customer total, which the window reports as the mismatch warning and "?". When Gate is
  // valid, Execute blocks until the test fulfils the promise, which holds the request open.
  nlohmann::ordered_json Execute(const std::string& AQuery, const nlohmann::ordered_json* AVariables) override {
    if (Gate.valid()) Gate.wait();
    ++*FCalls;
    LastQuery = AQuery;
    return nlohmann::ordered_json::parse(R"({"data":{"currentBrand":{"id":"b1","name":"Shop"}}})");
  }
  std::string CurrentIntegrationId() override { return ""; }
  std::string GetApiKey() const override { return FKey; }
  void SetApiKey(const std::string& AValue) override { FKey = AValue; }
  std::string GetEndpoint() const override { return FEndpoint; }
  void SetEndpoint(const std::string& AValue) override { FEndpoint = AValue; }
  std::shared_ptr<IVelmoraLog> GetLog() const override { return nullptr; }
  void SetLog(std::shared_ptr<IVelmoraLog>) override {}
  // This is static so the test can read the query without holding the client, which the factory
  // hands over to the window.
  inline static std::string LastQuery;
  std::shared_future<void> Gate;  // when set, the answer waits for it

 private:
  std::string FKey, FEndpoint;
  int* FCalls;
};

}  // namespace

class Actions : public ConfiguratorTest {
 protected:
  // Points the database at a file that does not exist and sets DEV-Integration as the configured
  // id. Messages shown while opening are dropped, so each test sees only its own.
  TfrmVelmoraConfig& OpenWithout() {
    WriteConfig({"dbprovider=SQLite", "dbfile=" + Dir + "none.db", "velmora_integration_id=DEV-Integration"});
    TfrmVelmoraConfig& f = Open();
    TakeMessages();
    return f;
  }
  // Runs the test against the endpoint with the key; returns the one message shown.
  std::string RunTest(TfrmVelmoraConfig& f, const std::string& AKey, const std::string& AEndpoint) {
    f.edtVelmoraAPIKey->setText(QString::fromStdString(AKey));
    f.edtVelmoraEndpoint->setText(QString::fromStdString(AEndpoint));
    // The click starts the test, and WaitIdle lets it finish before the messages are collected;
    // exactly one message is expected.
    f.btnTestVelmoraConnection->click();
    WaitIdle();
    const auto shown = TakeMessages();
    EXPECT_EQ(shown.size(), 1u);
    return shown.empty() ? "" : shown[0];
  }
  std::string Status(TfrmVelmoraConfig& f) { return f.lblStatus->text().toStdString(); }
};

TEST_F(Actions, TestVelmoraReportsTheBrandAndChecksTheIntegrationId) {
  if (access(DevServerBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "velmora-devserver not built";
  TDevServerProcess server(":memory:", "good-key");
  ASSERT_GT(server.Port(), 0) << server.Failure();
  TfrmVelmoraConfig& f = OpenWithout();

  // The configured id differs only in letter case: no warning.
  std::string message = RunTest(f, "  good-key ", server.Url());
  EXPECT_TRUE(StartsWith(message, "Velmora connection OK  (")) << message;
  EXPECT_NE(message.find(std::string(" secs)") + CRLF + CRLF + "Brand        : "), std::string::npos) << message;
  // The answer carries dev-integration in lower case while DEV-Integration is configured, so a
  // difference only in letter case gives no warning.
  EXPECT_NE(message.find(std::string(CRLF) + "             : dev-integration" + CRLF + CRLF +
                         "Customers in brand : 0" + CRLF + CRLF +
                         "Note: Velmora's GraphQL API does not expose row counts" + CRLF +
                         "for locations, users, products, variants, orders, or" + CRLF +
                         "refunds. Verify those on the Velmora website after sync."),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find("WARNING"), std::string::npos);
  EXPECT_TRUE(StartsWith(Status(f), "Velmora OK  brand=")) << Status(f);
  EXPECT_NE(Status(f).find("  customers=0  ("), std::string::npos) << Status(f);

  // Changing the label changes the configured id that the comparison uses, with no save needed.
  f.lblVelmoraIntegrationId->setText("int-other");
  message = RunTest(f, "good-key", server.Url());
  EXPECT_NE(message.find(std::string(CRLF) + "  *** WARNING: integration id does not match configured value "
                                              "(int-other) ***" + CRLF),
            std::string::npos)
      << message;
  // The test never changes the configured id.
  EXPECT_EQ(f.lblVelmoraIntegrationId->text().toStdString(), "int-other");
  // The log records the brand, integration, customer total and elapsed time, but never the key.
  const std::string log = LogText();
  EXPECT_NE(log.find("Velmora test OK: brand=["), std::string::npos);
  EXPECT_NE(log.find("] integration=[dev-integration] customerTotal=0 elapsed="), std::string::npos);
  EXPECT_EQ(log.find("good-key"), std::string::npos);
}

// Each case sets up one kind of failure and checks the status text, the fixed start of the message
// and a log line, and the error's own text must follow that fixed start.
TEST_F(Actions, TestVelmoraFailuresByKind) {
  if (access(DevServerBinary().c_str(), X_OK) != 0) GTEST_SKIP() << "velmora-devserver not built";
  TfrmVelmoraConfig& f = OpenWithout();
  struct TCase {
    std::vector<std::string> ServerOptions;  // empty with NoServer: nothing listens
    bool NoServer;
    const char* Key;
    const char* Status;
    std::string MessageStart;  // {endpoint} stands for the endpoint
    const char* LogStart;
  };
  const std::vector<TCase> cases = {
      {{}, false, "wrong-key", "Velmora auth failed",
       std::string("Velmora authentication failed.") + CRLF + CRLF +
           "The configured API key was rejected by {endpoint}." + CRLF +
           "Verify the key in your Velmora admin console, paste a fresh" + CRLF +
           "one into the Velmora API Key field, click Save, then retest." + CRLF + CRLF,
       "Velmora test FAILED (auth): "},
      {{"--rate-limit", "10", "--retry-after", "999"}, false, "good-key", "Velmora rate-limited",
       std::string("Velmora rate limit hit during test.  Wait a few seconds and retry.") + CRLF + CRLF,
       "Velmora test FAILED (rate limit): "},
      {{}, true, "good-key", "Velmora transport error",
       std::string("Could not reach the Velmora endpoint at {endpoint}") + CRLF + CRLF,
       "Velmora test FAILED (transport): "},
      {{"--complexity-error"}, false, "good-key", "Velmora test failed",
       std::string("Velmora test failed:") + CRLF + CRLF + "EVelmoraComplexityError: ", "Velmora test FAILED: "},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TDevServerProcess> server;
    std::string endpoint;
    if (c.NoServer) {
      // A port with nothing listening gives the transport failure.
      endpoint = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/graphql";
    } else {
      // Each case gets its own server, and the options choose the failure, such as a rate limit or
      // a complexity error.
      server = std::make_unique<TDevServerProcess>(":memory:", "good-key", c.ServerOptions);
      ASSERT_GT(server->Port(), 0) << server->Failure();
      endpoint = server->Url();
    }
    std::string expected = c.MessageStart;
    // 10 is the length of "{endpoint}", and only the first occurrence is replaced.
    if (const size_t at = expected.find("{endpoint}"); at != std::string::npos) expected.replace(at, 10, endpoint);
    const std::string message = RunTest(f, c.Key, endpoint);
    EXPECT_TRUE(StartsWith(message, expected)) << c.Status << ":\n" << message;
    EXPECT_GT(message.size(), expected.size()) << "the error's own text follows: " << c.Status;
    EXPECT_EQ(Status(f), c.Status);
    const std::string log = LogText();
    // Every kind of failure is logged at ERROR under the button's click handler.
    EXPECT_NE(log.find(std::string(" ERROR   |btnTestVelmoraConnectionClick") ), std::string::npos) << c.Status;
    EXPECT_NE(log.find(c.LogStart), std::string::npos) << c.Status;
  }
  // Neither key may reach the log in any of the failure cases.
  EXPECT_EQ(LogText().find("wrong-key"), std::string::npos);
  EXPECT_EQ(LogText().find("good-key"), std::string::npos);
}

TEST_F(Actions, TestVelmoraWithoutKeySendsNothingAndAnEmptyEndpointUsesTheDefault) {
  TfrmVelmoraConfig& f = OpenWithout();
  int calls = 0;
  std::string usedEndpoint;
  // The factory replaces the real client; it records the endpoint the window passes and counts the
  // calls through TRecordingClient.
  f.SetClientFactory([&](const std::string& AKey, const std::string& AEndpoint) -> std::unique_ptr<IVelmoraClient> {
    usedEndpoint = AEndpoint;
    return std::make_unique<TRecordingClient>(AKey, AEndpoint, &calls);
  });
  // A key made only of spaces counts as empty: a message and a status are shown and no client is
  // called.
  EXPECT_EQ(RunTest(f, "   ", ""), "Cannot test: the Velmora API Key field is empty.");
  EXPECT_EQ(Status(f), "No API key set");
  EXPECT_EQ(calls, 0);

  // An empty endpoint field sends VelmoraDefaultEndpoint to the client but leaves the field itself
  // empty.
  const std::string message = RunTest(f, "k", "");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(usedEndpoint, VelmoraDefaultEndpoint);
  EXPECT_EQ(f.edtVelmoraEndpoint->text().toStdString(), "");
  EXPECT_EQ(TRecordingClient::LastQuery, VelmoraTestQuery);
  // No integration in the answer while one is configured: the warning; no total: "?".
  EXPECT_NE(message.find("  *** WARNING: integration id does not match configured value (DEV-Integration) ***"),
            std::string::npos);
  EXPECT_NE(message.find(std::string("Customers in brand : ?") + CRLF), std::string::npos);
  EXPECT_NE(message.find(std::string("Brand        : Shop  [b1]") + CRLF), std::string::npos);
}

TEST(ConnectionTest, ElapsedTextShowsSecondsAndMilliseconds) {
  // The seconds are zero-padded to two digits and the milliseconds to three, so 1250 ms shows as
  // 01.250.
  EXPECT_EQ(ElapsedText(1250), "01.250 secs");
  // Whole minutes are dropped: 65000 ms shows as 05.000.
  EXPECT_EQ(ElapsedText(65000), "05.000 secs");
  EXPECT_EQ(ElapsedText(7), "00.007 secs");
}

TEST_F(Actions, RunImmediatelySavesTheRequestAndALaterSaveDoesNotRepeatIt) {
  TfrmVelmoraConfig& f = OpenWithout();
  f.edtDBHostname->setText("host-a");
  // Run Immediately writes runimmediate=1 along with the fields as they stand in the window, such
  // as the changed host name.
  f.btnRunImmediate->click();
  TStringList file = ReadConfig();
  EXPECT_EQ(file.Values("runimmediate"), "1");
  EXPECT_EQ(file.Values("dbhostname"), "host-a");
  EXPECT_EQ(f.lblStatus->text().toStdString(), "Run requested; the service starts within 5 s");

  // The service consumes the request; the operator's next Save leaves that alone.
  file.SetValue("runimmediate", "0");
  // This acts as the service clearing the flag, writing the file the same way the program does,
  // through ScrambleConfigBytes.
  WriteFileAtomic(ConfigFilePath(), ScrambleConfigBytes(file.Text()));
  // A later Save must not write the window's old runimmediate value back over the service's 0.
  f.btnSave->click();
  EXPECT_EQ(ReadConfig().Values("runimmediate"), "0");
}

TEST_F(Actions, BrowsePutsTheChosenFolderIntoTheField) {
  TfrmVelmoraConfig& f = OpenWithout();
  // An empty field starts in the program folder's Logs/VelmoraDryRun.
  TFileDialog::SetNextDirectory("/srv/velmora/dry");
  f.btnVelmoraDryRunBrowse->click();
  EXPECT_EQ(f.edtVelmoraDryRunPath->text().toStdString(), "/srv/velmora/dry");
  EXPECT_EQ(TFileDialog::LastCaption().toStdString(), "Choose a folder to receive Velmora dry-run JSON files");
  EXPECT_EQ(TFileDialog::LastStart().toStdString(), Dir + "Logs/VelmoraDryRun");

  // Cancelled: unchanged; the dialog started at the field's folder.
  TFileDialog::SetNextDirectory("");
  f.btnVelmoraDryRunBrowse->click();
  EXPECT_EQ(f.edtVelmoraDryRunPath->text().toStdString(), "/srv/velmora/dry");
  EXPECT_EQ(TFileDialog::LastStart().toStdString(), "/srv/velmora/dry");
}

TEST_F(Actions, CheckServiceAndTheHiddenKey) {
  TfrmVelmoraConfig& f = OpenWithout();
  f.btnCheckService->click();
  // The button only shows this fixed message.
  EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Service health check is no longer wired -- the legacy CSV/FTP "
                                                     "path it depended on has been removed."});
  // The key field starts hidden, and each click on the show button switches it between Password
  // and Normal.
  EXPECT_EQ(f.edtVelmoraAPIKey->echoMode(), QLineEdit::Password);
  f.btnShowAPIKey->click();
  EXPECT_EQ(f.edtVelmoraAPIKey->echoMode(), QLineEdit::Normal);
  f.btnShowAPIKey->click();
  EXPECT_EQ(f.edtVelmoraAPIKey->echoMode(), QLineEdit::Password);
  f.btnCancel->click();
  // Cancel hides the window.
  EXPECT_FALSE(f.isVisible());
}

// The test query runs without blocking the window: while Gate is unfulfilled, the window shows
// progress, disables the test button, keeps running timers and still takes clicks.
TEST_F(Actions, TestVelmoraRunsWhileTheWindowKeepsAnswering) {
  TfrmVelmoraConfig& f = OpenWithout();
  std::promise<void> answer;
  std::shared_future<void> gate = answer.get_future().share();
  int calls = 0;
  f.SetClientFactory([&](const std::string& AKey, const std::string& AEndpoint) -> std::unique_ptr<IVelmoraClient> {
    auto client = std::make_unique<TRecordingClient>(AKey, AEndpoint, &calls);
    client->Gate = gate;
    return client;
  });
  f.edtVelmoraAPIKey->setText("k");
  f.btnTestVelmoraConnection->click();
  // The request is outstanding; the event loop runs its timers and the window takes clicks.
  EXPECT_TRUE(f.TaskRunning());
  EXPECT_TRUE(f.Progress()->isVisible());
  EXPECT_FALSE(f.btnTestVelmoraConnection->isEnabled());
  bool fired = false;
  // The timer can fire within the 100 ms wait only if the request does not block the event loop.
  QTimer::singleShot(10, [&] { fired = true; });
  QTest::qWait(100);
  EXPECT_TRUE(fired);
  f.cbDebug->click();
  EXPECT_TRUE(f.cbDebug->isChecked());
  // No message appears while the answer is held back.
  EXPECT_TRUE(TakeMessages().empty());

  // Releasing the gate lets the answer through. After that there is one success message and one
  // call, and the button and progress return to idle.
  answer.set_value();
  WaitIdle();
  const auto shown = TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(StartsWith(shown[0], "Velmora connection OK  (")) << shown[0];
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(f.btnTestVelmoraConnection->isEnabled());
  EXPECT_FALSE(f.Progress()->isVisible());
}
