#pragma once
// The service class: creates the controller on the service thread and drives it through the
// host's start, execute and stop; writes the registry values at install time.

#include <functional>
#include <memory>
#include <string>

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

  TdlgConnectorLogic* Controller() { return FController.get(); }

 private:
  void CreateController();
  void FreeController();

  TEventLoop& FLoop;
  TControllerFactory FFactory;
  TServiceHost* FHost = nullptr;
  std::unique_ptr<TdlgConnectorLogic> FController;
};

// The systemd unit for this program: the template with the command (the executable, then any
// arguments), the executable's folder, the base folder it may write (empty: the executable's
// folder) and the names filled in.
std::string ServiceUnitText(const std::string& ACommand, const std::string& ABaseDir = "");
