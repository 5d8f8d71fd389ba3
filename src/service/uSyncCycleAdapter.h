#pragma once
// The controller's cycle: the sync engine's coordinator on the taken session.

#include "service/dVelmoraRPro9ConnectorLogic.h"

TCycleReport RunVelmoraSyncCycle(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                                 std::function<bool()> AStopRequested);
