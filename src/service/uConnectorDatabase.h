#pragma once
// The controller's database look-ups on the process-wide Retail Pro session.

#include "service/dVelmoraRPro9ConnectorLogic.h"

class TRProConnectorDatabase : public IConnectorDatabase {
 public:
  TVelmoraConnection* GetSession() override;
  void ReleaseSession() override;
  void GetRProVersion(std::string& ASchemaVersion, std::string& ABuildNumber) override;
  void GetSbsAndStoreNo(int& ASbsNo, int& AStoreNo) override;
  bool DoesLocalUPCExist() override;
};

// While a query opens on a worker, the current controller's thread handles stop requests only,
// never a timer event.
void InstallQueryWaitHook();
