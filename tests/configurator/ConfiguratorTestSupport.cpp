/*
 * Builds the fixture each configurator test starts from. SetUp makes a fresh temporary folder,
 * points the command line, the configurator's folders and its logger at it, resets the
 * configuration globals, and makes message boxes answer Ok while recording their texts. TearDown
 * undoes this in reverse order. It destroys the window, waits for background lookups and releases
 * leftover sessions before it closes the log and deletes the folder. The helpers in between write
 * and read the configuration file through ScrambleConfigBytes, pump the event loop until the
 * window is ready or idle, and collect log text and message-box texts.
 */
#include "ConfiguratorTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "configurator/uKvBackground.h"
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
  // These are static because QApplication keeps argc and argv for its whole life, so locals would
  // dangle once this function returns.
  static int argc = 1;
  static char name[] = "test_configurator";
  static char* argv[] = {name, nullptr};
  // The application is made once and reused by every later test in the program.
  if (QApplication::instance()) return;
  // The offscreen platform is only set when nothing is chosen, so a platform set in the
  // environment still wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform warns about every window it cannot size; nothing to learn from that.
  static const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType AType, const QMessageLogContext& AContext, const QString& AMsg) {
        // The previous handler is held in a static so the lambda, which captures nothing, can
        // still forward every other message to it.
        if (!AMsg.contains("propagateSizeHints")) previous(AType, AContext, AMsg);
      });
  // The application is never deleted, so it lives until the program exits.
  new QApplication(argc, argv);
}
}  // namespace

void ConfiguratorTest::SetUp() {
  EnsureApplication();
  char tmpl[] = "/tmp/velmora-configurator-test-XXXXXX";
  // mkdtemp fills in the XXXXXX of tmpl in place, so tmpl then holds the created folder; if it
  // fails, the ASSERT ends SetUp early.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  Dir = IncludeTrailingPathDelimiter(tmpl);
  SetCommandLine(std::vector<std::string>{"test_configurator", "-basedir=" + Dir});
  ExeDir = Dir;
  LogFolder = Dir + "logs/";
  ForceDirectories(LogFolder);
  StartDefaultLogger("VelmoraConfigurator");
  // The globals are reset so values loaded by an earlier test cannot leak into this one.
  ResetConfigValues();
  // The lists use '|' so stored forms such as "1.1=1|1.2=0" split into entries.
  ClientIDList = TStringList('|');
  VendorList = TStringList('|');
  TMessageBox::SetAutoAnswer(TMessageBox::Ok);
  TMessageBox::ClearShown();
}

void ConfiguratorTest::TearDown() {
  // The window goes first, and its pending events run before the wait for its lookup threads.
  Form.reset();
  QApplication::processEvents();
  TfrmVelmoraConfig::SetLookupPause(nullptr);
  EXPECT_TRUE(WaitForBackgroundTasks(20000)) << "a lookup's thread did not end";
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
  // The same function scrambles in WriteConfig and unscrambles here, so these helpers only
  // round-trip if it is its own inverse.
  list.SetText(ScrambleConfigBytes(ReadFileBytes(ConfigFilePath())));
  return list;
}

TfrmVelmoraConfig& ConfiguratorTest::Open() {
  // Assigning replaces and destroys any window from an earlier Open in the same test.
  Form = std::make_unique<TfrmVelmoraConfig>();
  Form->show();
  QElapsedTimer timer;
  timer.start();
  while (!Form->ConfigInitDone() && timer.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // EXPECT rather than ASSERT, so the window is still returned after a 20 s timeout.
  EXPECT_TRUE(Form->ConfigInitDone());
  return *Form;
}

void ConfiguratorTest::WaitIdle() {
  QElapsedTimer timer;
  timer.start();
  while (Form && Form->TaskRunning() && timer.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(Form && Form->TaskRunning());
}

std::string ConfiguratorTest::LogText() const {
  // Queued lines are drained first, so text logged just before this call is in the files that are
  // read.
  if (DefaultLogger()) DefaultLogger()->WaitUntilDrained();
  std::string all;
  for (const auto& name : ListFiles(LogFolder, "*.log")) all += ReadFileBytes(JoinPath(LogFolder, name));
  return all;
}

std::vector<std::string> ConfiguratorTest::TakeMessages() const {
  std::vector<std::string> texts;
  for (const QString& text : TMessageBox::Shown()) texts.push_back(text.toStdString());
  // The recorded texts are cleared, so each call returns only the boxes shown since the last call.
  TMessageBox::ClearShown();
  return texts;
}

// AJAX has a null archived value; the Lists tests expect it to show like an unarchived vendor.
const char* const SmallRProInserts = R"(
insert into version values (0, 'schema', '9.40'), (1, 'build', '9.40.1');
insert into subsidiary (sbs_no, sbs_name) values (1, 'Main Subsidiary');
insert into store (sbs_no, store_no, store_code, store_name, active) values
  (1, 1, '001', 'Fifth Avenue', 1), (1, 2, '002', 'Harbour Mall', 1), (1, 3, '003', 'Closed Store', 0);
insert into vendor (vend_code, vend_name, active, archived) values
  ('ACME', 'Acme Textiles', 1, 0), ('AJAX', 'Ajax Goods', 1, null), ('ARCH', 'Archived Co', 1, 1),
  ('AOLD', 'Old Vendor', 0, 0), ('BOLT', 'Bolt Footwear', 1, 0), ('BRIX', 'Brix Trading', 1, 0);
)";

int UnusedPort() {
  // Bound and closed again: nothing listens there afterwards.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads back which one it picked.
  addr.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}
