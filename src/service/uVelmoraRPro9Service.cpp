#include "service/uVelmoraRPro9Service.h"

#include <limits>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "logging/uKvLogging.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "platform/ServiceNotify.h"
#include "service/uServiceUnitTemplate.h"

namespace {

void ReplaceAll(std::string& AText, const std::string& AWhat, const std::string& AWith) {
  for (size_t p = AText.find(AWhat); p != std::string::npos; p = AText.find(AWhat, p + AWith.size()))
    AText.replace(p, AWhat.size(), AWith);
}

// The controller is freed on every way out of an install or uninstall hook.
struct TControllerGuard {
  std::unique_ptr<TdlgConnectorLogic>& Controller;
  ~TControllerGuard() {
    Controller.reset();
    dlgConnectorLogic = nullptr;
  }
};

}  // namespace

std::string ServiceUnitText(const std::string& ACommand, const std::string& ABaseDir) {
  std::string text = ServiceUnitTemplate;
  const std::string executable = ACommand.substr(0, ACommand.find(' '));
  ReplaceAll(text, "{DISPLAY_NAME}", ServiceDisplayName);
  ReplaceAll(text, "{EXECUTABLE}", ACommand);
  ReplaceAll(text, "{FOLDER}", ExtractFilePath(executable));
  ReplaceAll(text, "{BASEDIR}", ABaseDir.empty() ? ExtractFilePath(executable) : ABaseDir);
  return text;
}

TVelmoraRPro9Connector::TVelmoraRPro9Connector(TEventLoop& ALoop, TControllerFactory AFactory)
    : FLoop(ALoop), FFactory(std::move(AFactory)) {}

TVelmoraRPro9Connector::~TVelmoraRPro9Connector() { FreeController(); }

void TVelmoraRPro9Connector::CreateController() {
  FController = FFactory(FLoop);
  dlgConnectorLogic = FController.get();
}

void TVelmoraRPro9Connector::FreeController() {
  if (dlgConnectorLogic == FController.get()) dlgConnectorLogic = nullptr;
  FController.reset();
}

void TVelmoraRPro9Connector::ServiceAfterInstall() {
  TControllerGuard guard{FController};
  bool pathKeyWritten = false;
  {
    TRegistry reg;
    reg.SetRootKey(TRegistryRoot::LocalMachine);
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

void TVelmoraRPro9Connector::ServiceBeforeUninstall() {
  CreateController();
  FController->InitService();
  Log(1, "Uninstalling service", ltInfo, "");
}

void TVelmoraRPro9Connector::ServiceAfterUninstall() {
  Log(1, "Service uninstalled.", ltInfo, "");
  FreeController();
  EndDefaultLogger();
}

bool TVelmoraRPro9Connector::ServiceStart() {
  CreateController();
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
  try {
    try {
      Log(1, "Pausing " + std::to_string(DBConnectDelay) + " seconds to allow Oracle to settle.", ltInfo, area);
      const int64_t ms = int64_t{DBConnectDelay} * 1000;
      if (ms > std::numeric_limits<int32_t>::max() || ms < std::numeric_limits<int32_t>::min())
        throw std::range_error("dbconnectdelay " + std::to_string(DBConnectDelay) + " s is out of range");
      // A stop ends the pause at once; it stays queued for the request loop.
      if (ms > 0) FLoop.Sleep(ms);
      Log(9, "Calling logic.Enable", ltInfo, area);
      if (dlgConnectorLogic) dlgConnectorLogic->Enable();
      Log(1, "Velmora for Retail Pro 9 service entering execution loop", ltInfo, area);
      try {
        while (FHost && !FHost->Terminated()) FHost->ProcessRequests(true);
      } catch (...) {
        // An error inside the loop ends it silently.
      }
      Log(1, "Velmora for Retail Pro 9 service shutting down", ltInfo, "");
    } catch (...) {
      disable();
      throw;
    }
    disable();
  } catch (const std::exception& E) {
    LogException(E, area);
  }
  LogExit(1, area);
}

bool TVelmoraRPro9Connector::ServiceStop() {
  const std::string area = "Connector.ServiceStop";
  Log(9, "BEGIN", ltEnter, area);
  Log(1, "Service stopping...", ltInfo, area);
  if (dlgConnectorLogic) dlgConnectorLogic->Disable();
  Log(1, "Service stopped", ltInfo, area);
  Log(9, "END", ltExit, area);
  return true;
}
