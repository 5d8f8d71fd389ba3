/*
 * Connects the service host's lifecycle hooks to the connector controller and builds the systemd
 * unit text. The connector makes its controller through the factory it is given and publishes it
 * in the global dlgConnectorLogic; its hooks reach the controller through that global. Start
 * creates the controller, and a failure there becomes exit 78. Execute waits the connect delay,
 * enables the controller, then runs the host's requests until the host terminates; Stop and Reload
 * pass on to the controller. The install hooks write registry values and call InitService on a
 * controller that is freed afterwards.
 */
#include "service/uVelmoraRPro9Service.h"

#include <limits>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "platform/ServiceNotify.h"
#include "service/uServiceCommandLine.h"
#include "service/uServiceUnitTemplate.h"

namespace {

// The search resumes after the inserted text, so a replacement that contains AWhat is not scanned
// again. Example: "{X}{X}" with "{X}" replaced by "a" gives "aa".
void ReplaceAll(std::string& AText, const std::string& AWhat, const std::string& AWith) {
  for (size_t p = AText.find(AWhat); p != std::string::npos; p = AText.find(AWhat, p + AWith.size()))
    AText.replace(p, AWhat.size(), AWith);
}

// The controller is freed on every way out of an install or uninstall hook.
struct TControllerGuard {
  // This is a reference to the connector's owned pointer. The destructor empties it and clears the
  // global unconditionally.
  std::unique_ptr<TdlgConnectorLogic>& Controller;
  ~TControllerGuard() {
    Controller.reset();
    dlgConnectorLogic = nullptr;
  }
};

// A path in a unit file: "%" doubled so no specifier is read into it.
std::string UnitPath(const std::string& APath) {
  std::string out;
  for (char c : APath) {
    // Example: "/srv/50%" becomes "/srv/50%%".
    if (c == '%') out += c;
    out += c;
  }
  return out;
}

}  // namespace

// The steps run in order: "%" is doubled, then "$", then quotes are added if needed. Example:
// "/opt/a b$" becomes "/opt/a b$$" and, since it contains a blank, is wrapped as "\"/opt/a b$$\"".
std::string SystemdWord(const std::string& AWord, bool AAlwaysQuote) {
  // "$" starts a variable in a command line: doubled to stay literal, as "%" is everywhere.
  std::string literal;
  for (char c : UnitPath(AWord)) {
    if (c == '$') literal += c;
    literal += c;
  }
  if (!AAlwaysQuote && literal.find_first_of(" \t\"'\\;") == std::string::npos) return literal;
  std::string out = "\"";
  for (char c : literal) {
    // Inside quotes, a quote or backslash gets a backslash in front of it.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ServiceUnitText(const std::string& AExecutable, const std::vector<std::string>& AArguments,
                            const std::string& ABaseDir) {
  std::string text = ServiceUnitTemplate;
  std::string command = SystemdWord(AExecutable, false);
  // The executable is quoted only when needed; every argument is quoted. Example: -basedir=/srv/x/
  // becomes "-basedir=/srv/x/".
  for (const std::string& arg : AArguments) command += " " + SystemdWord(arg, true);
  // {FOLDER} gets the executable's folder with "%" doubled, but no quotes.
  const std::string folder = UnitPath(ExtractFilePath(AExecutable));
  ReplaceAll(text, "{DISPLAY_NAME}", ServiceDisplayName);
  ReplaceAll(text, "{EXECUTABLE}", command);
  ReplaceAll(text, "{FOLDER}", folder);
  // ReadWritePaths is a list: a folder with a blank goes in quotes.
  const std::string base = UnitPath(ABaseDir.empty() ? ExtractFilePath(AExecutable) : ABaseDir);
  ReplaceAll(text, "{BASEDIR}", base.find_first_of(" \t") == std::string::npos ? base : "\"" + base + "\"");
  return text;
}

TVelmoraRPro9Connector::TVelmoraRPro9Connector(TEventLoop& ALoop, TControllerFactory AFactory)
    : FLoop(ALoop), FFactory(std::move(AFactory)) {}

TVelmoraRPro9Connector::~TVelmoraRPro9Connector() { FreeController(); }

// If the factory throws, FController and the global are left as they were.
void TVelmoraRPro9Connector::CreateController() {
  FController = FFactory(FLoop);
  dlgConnectorLogic = FController.get();
}

void TVelmoraRPro9Connector::FreeController() {
  // The global is cleared only while it still points at this controller.
  if (dlgConnectorLogic == FController.get()) dlgConnectorLogic = nullptr;
  FController.reset();
}

void TVelmoraRPro9Connector::ServiceAfterInstall() {
  // The guard frees the controller and clears the global on every way out, including a throw from
  // InitService.
  TControllerGuard guard{FController};
  bool pathKeyWritten = false;
  {
    TRegistry reg;
    reg.SetRootKey(TRegistryRoot::LocalMachine);
    // A key that fails to open is skipped. pathKeyWritten reports only on the second key.
    if (reg.OpenKey(std::string("SYSTEM\\CurrentControlSet\\Services\\") + ServiceName, true)) {
      reg.WriteString("Description", ServiceDescription);
      reg.CloseKey();
    }
    if (reg.OpenKey(std::string("\\SOFTWARE\\QeltSoftware\\Velmora\\") + ServiceName, true)) {
      pathKeyWritten = true;
      reg.WriteString("ServiceDirectory", ExecutableFolder());
      reg.CloseKey();
    }
  }
  CreateController();
  FController->InitService();
  Log(1, "Service installed.", ltInfo, "");
  if (pathKeyWritten) Log(1, "Registry key for execution path was created.", ltInfo, "");
}

// No guard is used here: the controller lives until ServiceAfterUninstall frees it.
void TVelmoraRPro9Connector::ServiceBeforeUninstall() {
  CreateController();
  FController->InitService();
  Log(1, "Uninstalling service", ltInfo, "");
}

void TVelmoraRPro9Connector::ServiceAfterUninstall() {
  Log(1, "Service uninstalled.", ltInfo, "");
  FreeController();
  // The logger is ended after the last log line of the uninstall.
  EndDefaultLogger();
}

// Returns false with FExitCode set to ExitConfig, the exit code the program reports for a start
// that failed.
bool TVelmoraRPro9Connector::ServiceStart() {
  // InitService reads the registry, the configuration and the schedule: what fails there is the
  // configuration's fault.
  try {
    CreateController();
  } catch (const std::exception& E) {
    LogException(E, "Connector.TVelmoraRPro9Connector.ServiceStart");
    FExitCode = ExitConfig;
    return false;
  } catch (...) {
    LogError("Unknown error while starting", "Connector.TVelmoraRPro9Connector.ServiceStart");
    FExitCode = ExitConfig;
    return false;
  }
  // The configuration is loaded and the first run scheduled: systemd may go on.
  NotifyServiceManager("READY=1\nSTATUS=starting: " + std::to_string(DBConnectDelay) +
                       " s connect delay before the database check");
  Log(1, "Service started.", ltInfo, "");
  return true;
}

void TVelmoraRPro9Connector::ServiceExecute() {
  const std::string area = "Connector.TVelmoraRPro9Connector.ServiceExecute";
  bool disabled = false;
  auto disable = [&] {
    if (!disabled && dlgConnectorLogic) dlgConnectorLogic->Disable();
    disabled = true;
  };
  // Nothing may leave this handler; what ends it early decides the exit status.
  try {
    Log(1, "Pausing " + std::to_string(DBConnectDelay) + " seconds to allow Oracle to settle.", ltInfo, area);
    // The product is computed in 64 bits. Above the int32 maximum, or below zero, the delay is
    // refused: for example, 3000000 s gives 3e9 ms. FExitCode is set to ExitConfig before the
    // throw so the handler below keeps it.
    const int64_t ms = int64_t{DBConnectDelay} * 1000;
    if (ms > std::numeric_limits<int32_t>::max() || ms < 0) {
      FExitCode = ExitConfig;
      throw std::range_error("dbconnectdelay " + std::to_string(DBConnectDelay) + " s is out of range");
    }
    // A stop ends the pause and the start-up at once; it stays queued for the request loop.
    if (ms > 0 && !FLoop.Sleep(ms)) {
      Log(0, "Service is closing... aborting startup...", ltWarning, area);
    } else {
      Log(9, "Calling logic.Enable", ltInfo, area);
      if (dlgConnectorLogic) dlgConnectorLogic->Enable();
    }
    Log(1, "Velmora for Retail Pro 9 service entering execution loop", ltInfo, area);
    while (FHost && !FHost->Terminated()) FHost->ProcessRequests(true);
    Log(1, "Velmora for Retail Pro 9 service shutting down", ltInfo, "");
  } catch (const std::exception& E) {
    LogException(E, area);
    // Only an exit code still at ExitOK is changed, so ExitConfig survives.
    if (FExitCode == ExitOK) FExitCode = ExitFailed;
  } catch (...) {
    LogError("Unknown error", area);
    if (FExitCode == ExitOK) FExitCode = ExitFailed;
  }
  // The controller is disabled at most once, after the loop or after an error.
  disable();
  LogExit(1, area);
}

void TVelmoraRPro9Connector::ServiceReload() {
  if (dlgConnectorLogic) dlgConnectorLogic->RequestReload();
}

// Always reports success to the host.
bool TVelmoraRPro9Connector::ServiceStop() {
  const std::string area = "Connector.ServiceStop";
  Log(9, "BEGIN", ltEnter, area);
  Log(1, "Service stopping...", ltInfo, area);
  if (dlgConnectorLogic) dlgConnectorLogic->Disable();
  Log(1, "Service stopped", ltInfo, area);
  Log(9, "END", ltExit, area);
  return true;
}
