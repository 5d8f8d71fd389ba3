#include "ConfiguratorTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "configurator/uKvDialogs.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

extern char** environ;

namespace {
// One application object for the whole test program, on the offscreen platform.
void EnsureApplication() {
  static int argc = 1;
  static char name[] = "test_configurator";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform warns about every window it cannot size; nothing to learn from that.
  static const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType AType, const QMessageLogContext& AContext, const QString& AMsg) {
        if (!AMsg.contains("propagateSizeHints")) previous(AType, AContext, AMsg);
      });
  new QApplication(argc, argv);
}
}  // namespace

void ConfiguratorTest::SetUp() {
  EnsureApplication();
  char tmpl[] = "/tmp/velmora-configurator-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  Dir = IncludeTrailingPathDelimiter(tmpl);
  SetCommandLine(std::vector<std::string>{"test_configurator", "-basedir=" + Dir});
  ExeDir = Dir;
  LogFolder = Dir + "logs/";
  ForceDirectories(LogFolder);
  StartDefaultLogger("VelmoraConfigurator");
  ResetConfigValues();
  ClientIDList = TStringList('|');
  VendorList = TStringList('|');
  TMessageBox::SetAutoAnswer(TMessageBox::Ok);
  TMessageBox::ClearShown();
}

void ConfiguratorTest::TearDown() {
  Form.reset();
  QApplication::processEvents();
  // A session whose connect failed stays behind with its connection string: drop it.
  while (SessionConnection()) ReleaseSession();
  TMessageBox::SetAutoAnswer(TMessageBox::NoAnswer);
  EndDefaultLogger();
  SetDefaultLogLevel(1);
  SetDefaultClock(nullptr);
  std::filesystem::remove_all(Dir);
}

void ConfiguratorTest::WriteConfig(const std::vector<std::string>& ALines) const {
  TStringList list;
  for (const auto& line : ALines) list.Add(line);
  WriteFileAtomic(ConfigFilePath(), ScrambleConfigBytes(list.Text()));
}

TStringList ConfiguratorTest::ReadConfig() const {
  TStringList list;
  list.SetText(ScrambleConfigBytes(ReadFileBytes(ConfigFilePath())));
  return list;
}

TfrmVelmoraConfig& ConfiguratorTest::Open() {
  Form = std::make_unique<TfrmVelmoraConfig>();
  Form->show();
  QElapsedTimer timer;
  timer.start();
  while (!Form->ConfigInitDone() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(Form->ConfigInitDone());
  return *Form;
}

std::string ConfiguratorTest::LogText() const {
  if (DefaultLogger()) DefaultLogger()->WaitUntilDrained();
  std::string all;
  for (const auto& name : ListFiles(LogFolder, "*.log")) all += ReadFileBytes(JoinPath(LogFolder, name));
  return all;
}

std::vector<std::string> ConfiguratorTest::TakeMessages() const {
  std::vector<std::string> texts;
  for (const QString& text : TMessageBox::Shown()) texts.push_back(text.toStdString());
  TMessageBox::ClearShown();
  return texts;
}

void BuildRProFixture(const std::string& APath, const std::string& AInserts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(APath.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + APath);
  const std::string sql = ReadFileBytes(VELMORA_RPRO_SCHEMA) + AInserts;
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("fixture " + APath + ": " + message);
}

const char* const SmallRProInserts = R"(
insert into version values (0, 'schema', '9.40'), (1, 'build', '9.40.1');
insert into subsidiary (sbs_no, sbs_name) values (1, 'Main Subsidiary');
insert into store (sbs_no, store_no, store_code, store_name, active) values
  (1, 1, '001', 'Fifth Avenue', 1), (1, 2, '002', 'Harbour Mall', 1), (1, 3, '003', 'Closed Store', 0);
insert into vendor (vend_code, vend_name, active, archived) values
  ('ACME', 'Acme Textiles', 1, 0), ('AJAX', 'Ajax Goods', 1, null), ('ARCH', 'Archived Co', 1, 1),
  ('AOLD', 'Old Vendor', 0, 0), ('BOLT', 'Bolt Footwear', 1, 0), ('BRIX', 'Brix Trading', 1, 0);
)";

std::string TDevServer::Binary() {
  return std::string(VELMORA_BINARY_DIR) + "/tools/velmora-devserver/velmora-devserver";
}

TDevServer::TDevServer(const std::string& AKey, const std::vector<std::string>& AExtra) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {Binary(), "--db", ":memory:", "--key", AKey, "--port", "0"};
  args.insert(args.end(), AExtra.begin(), AExtra.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + Binary());
  }
  FPid = pid;
  FOut = fdopen(out[0], "r");
  char line[256] = {0};
  if (!fgets(line, sizeof line, FOut)) throw std::runtime_error("velmora-devserver did not start");
  std::cmatch m;
  if (!std::regex_search(line, m, std::regex(R"(listening on ([0-9.]+):(\d+))")))
    throw std::runtime_error(std::string("unexpected first line: ") + line);
  Url = "http://" + m[1].str() + ":" + m[2].str() + "/graphql";
}

TDevServer::~TDevServer() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  if (FOut) fclose(FOut);
}

int UnusedPort() {
  // Bound and closed again: nothing listens there afterwards.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}
