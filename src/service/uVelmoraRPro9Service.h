#pragma once
// The service class: creates the controller on the service thread and drives it through the
// host's start, execute and stop; writes the registry values at install time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ServiceHost.h"
#include "service/dVelmoraRPro9ConnectorLogic.h"

inline constexpr const char* ServiceName = "VelmoraRPro9Connector";
inline constexpr const char* ServiceDisplayName = "Velmora Service for Retail Pro 9";
inline constexpr const char* ServiceDescription = "Velmora connector service for Retail Pro 9.";

// Makes a controller on the given loop (its creation runs InitService).
using TControllerFactory = std::function<std::unique_ptr<TdlgConnectorLogic>(TEventLoop&)>;

class TVelmoraRPro9Connector : public IServiceHooks {
 public:
  TVelmoraRPro9Connector(TEventLoop& ALoop, TControllerFactory AFactory);
  ~TVelmoraRPro9Connector() override;

  void SetHost(TServiceHost* AHost) { FHost = AHost; }

  void ServiceAfterInstall() override;
  void ServiceBeforeUninstall() override;
  void ServiceAfterUninstall() override;
  bool ServiceStart() override;
  void ServiceExecute() override;
  bool ServiceStop() override;
  void ServiceReload() override;
  // ExitOK, or the exit status a failed start or run asks for (ExitConfig, ExitFailed).
  int ExitCode() const { return FExitCode; }
  int ServiceExitCode() const override { return FExitCode; }

  TdlgConnectorLogic* Controller() { return FController.get(); }

 private:
  void CreateController();
  void FreeController();

  TEventLoop& FLoop;
  TControllerFactory FFactory;
  TServiceHost* FHost = nullptr;
  std::unique_ptr<TdlgConnectorLogic> FController;
  int FExitCode = 0;
};

// The systemd unit for this program: the template with the command (the executable, then the
// arguments, each quoted for systemd), the executable's folder, the base folder it may write
// (empty: the executable's folder) and the names filled in.
std::string ServiceUnitText(const std::string& AExecutable, const std::vector<std::string>& AArguments = {},
                            const std::string& ABaseDir = "");
// One word of a unit file's command line: "%" and "$" doubled, in double quotes (with inner
// quotes and backslashes escaped) when asked or when it holds a blank or a quote.
std::string SystemdWord(const std::string& AWord, bool AAlwaysQuote);
