/*
 * Adapts the controller's database interface to the process-wide session functions, running each
 * look-up on the session's connection; the hook hands query waits to whichever controller is
 * current.
 */
#include "service/uConnectorDatabase.h"

#include "rpro/uVelmoraRPro9ConnectorSQLs.h"

TVelmoraConnection* TRProConnectorDatabase::GetSession() {
  ::GetSession();
  return SessionConnection();
}

void TRProConnectorDatabase::ReleaseSession() { ::ReleaseSession(); }

void TRProConnectorDatabase::GetRProVersion(std::string& ASchemaVersion, std::string& ABuildNumber) {
  ::GetRProVersion(SessionConnection(), ASchemaVersion, ABuildNumber);
}

void TRProConnectorDatabase::GetSbsAndStoreNo(int& ASbsNo, int& AStoreNo) {
  ::GetSbsAndStoreNo(SessionConnection(), ASbsNo, AStoreNo);
}

bool TRProConnectorDatabase::DoesLocalUPCExist() { return ::DoesLocalUPCExist(SessionConnection()); }

void InstallQueryWaitHook() {
  SetQueryWaitHook([] {
    // The controller is looked up at each wait; with none current, the wait does nothing.
    if (dlgConnectorLogic) dlgConnectorLogic->ProcessWhileQueryOpens();
  });
}
