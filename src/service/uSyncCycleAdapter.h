#pragma once
// The controller's cycle: the sync engine's coordinator on the taken session.

#include "service/dVelmoraRPro9ConnectorLogic.h"

struct TSyncCycleSummary;

void RunVelmoraSyncCycle(TVelmoraConnection* ASession, const std::string& ASbsNo, const std::string& AStoreNo,
                         std::function<bool()> AStopRequested, TCycleReport& AReport);

// The -once table's rows of a cycle's summary; a pass ended by an error carries its message.
TCycleReport CycleReportOf(const TSyncCycleSummary& ASummary);
