/*
 * Implements the shared service-test fixture. It provides a scratch base folder with a saved
 * configuration, the default logger rerouted into an in-memory sink, a virtual clock installed as
 * the process default, and a database stub that counts sessions. The constructor installs the
 * clock, resets and overrides the global configuration, then swaps the logger's output before
 * anything is logged. Lines waits for the logger to drain and returns every captured line
 * normalized, so HasLine, CountLines and AnyLineContains all see the same text.
 */
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "logging/uKvLogOutput.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"

TVelmoraConnection* TFakeDatabase::GetSession() {
  // Fail makes taking a session throw, to exercise the connect-failure path; nothing is counted
  // then.
  if (Fail) throw std::runtime_error("ORA-12541: TNS:no listener");
  ++OpenSessions;
  // Records the virtual uptime at each session taken, so tests can see when checks ran.
  CheckUptimes.push_back(Clock.UptimeMs());
  // No real connection is made; callers get null.
  return nullptr;
}

// Lock guards Lines, since the logger may write while a test reads them.
struct TServiceFixture::TSink {
  std::mutex Lock;
  std::vector<std::string> Lines;
};

namespace {

class TMemoryLogOutput : public TLogOutput {
 public:
  TMemoryLogOutput(std::shared_ptr<TServiceFixture::TSink> ASink, std::shared_ptr<IClock> AClock)
      : TLogOutput("VelmoraSyncService", false, std::move(AClock)), FSink(std::move(ASink)) {}
  ~TMemoryLogOutput() override { CloseLog(); }

 protected:
  void DoOpenLog() override { FOpen = true; }
  void DoCloseLog() override { FOpen = false; }
  bool WriteMsg(const std::string& AMsg) override {
    std::lock_guard<std::mutex> g(FSink->Lock);
    FSink->Lines.push_back(AMsg);
    return true;
  }

 private:
  std::shared_ptr<TServiceFixture::TSink> FSink;
};

// "tag|area| message" without the time stamp before it and the area's padding.
std::string Normalize(const std::string& ALine) {
  // For "12:00:00 | I|db   | opened" this gives "I|db| opened". Everything after the first " | "
  // is kept. The area between the first "|" and the next "| " then loses its trailing spaces. A
  // line without these marks comes back whole, or only without its time stamp.
  size_t start = ALine.find(" | ");
  if (start == std::string::npos) return ALine;
  std::string rest = ALine.substr(start + 3);
  size_t bar = rest.find('|');
  size_t bar2 = bar == std::string::npos ? bar : rest.find("| ", bar + 1);
  if (bar2 == std::string::npos) return rest;
  std::string area = rest.substr(bar + 1, bar2 - bar - 1);
  while (!area.empty() && area.back() == ' ') area.pop_back();
  return rest.substr(0, bar) + "|" + area + "| " + rest.substr(bar2 + 2);
}

}  // namespace

// A fixed start date keeps time stamps and schedules repeatable.
TServiceFixture::TServiceFixture() : Clock(std::make_shared<THookClock>(EncodeDateTime(2025, 1, 1, 8, 0, 0, 0))) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-service-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so tmpl then holds the created folder's name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FFolder = IncludeTrailingPathDelimiter(tmpl);
  // Makes the virtual clock the process default until the destructor clears it.
  SetDefaultClock(Clock);

  // Starts from default values, then points the base folder at the scratch folder. Console mode,
  // no database and no connect delay keep the tests quick.
  ResetConfigValues();
  ExeDir = FFolder;
  ConsoleMode = true;
  DatabaseReady = false;
  ScanScheduling = 0;
  // 600000 ms is ten minutes.
  ScanInterval = 600000;
  DBConnectDelay = 0;

  LogFolder = FFolder + "logs/";
  FSink = std::make_shared<TSink>();
  StartDefaultLogger("VelmoraSyncService");
  // The logger's own output is ended and replaced by the memory output, so lines reach FSink
  // rather than a file.
  DefaultLogger()->EndLogging();
  DefaultLogger()->StartLogging(std::make_unique<TMemoryLogOutput>(FSink, Clock));
  // The file's log level applies at every load.
  SetDefaultLogLevel(9);
  SaveConfig();
}

// Undoes the constructor's global changes so the next test starts from defaults. An error removing
// the folder is ignored.
TServiceFixture::~TServiceFixture() {
  EndDefaultLogger();
  ResetConfigValues();
  DatabaseReady = false;
  ConsoleMode = false;
  SetDefaultClock(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(FFolder, ec);
}

std::vector<std::string> TServiceFixture::Lines() {
  // Waiting for the drain first makes lines logged just before this call visible.
  if (TKvLogger* l = DefaultLogger()) l->WaitUntilDrained();
  std::lock_guard<std::mutex> g(FSink->Lock);
  std::vector<std::string> out;
  for (const auto& l : FSink->Lines) out.push_back(Normalize(l));
  return out;
}

bool TServiceFixture::HasLine(const std::string& AType, const std::string& AArea, const std::string& AMsg) {
  auto lines = Lines();
  return std::find(lines.begin(), lines.end(), AType + "|" + AArea + "| " + AMsg) != lines.end();
}

int TServiceFixture::CountLines(const std::string& AMsg) {
  int n = 0;
  for (const auto& l : Lines())
    if (l.size() >= AMsg.size() && l.compare(l.size() - AMsg.size(), AMsg.size(), AMsg) == 0) ++n;
  return n;
}

bool TServiceFixture::AnyLineContains(const std::string& AText) {
  for (const auto& l : Lines())
    if (l.find(AText) != std::string::npos) return true;
  return false;
}

void TServiceFixture::EditFile(const std::vector<std::string>& AKeys, const std::function<void()>& AChange) {
  // Snapshot of the in-memory values, taken before AChange alters them.
  const TStringList memory = BuildConfigList();
  AChange();
  // Only AKeys are written to the file. The snapshot is then applied back, so memory keeps its old
  // values while the file holds the new ones.
  SaveConfigKeys(AKeys);
  bool changed = false;
  ApplyConfigList(memory, changed);
}

std::string TServiceFixture::FileValue(const std::string& AKey) {
  TStringList file;
  // The file's bytes go through ScrambleConfigBytes before they are parsed into name=value
  // entries.
  file.SetText(ScrambleConfigBytes(ReadFileBytes(ConfigFilePath())));
  return file.Values(AKey);
}
