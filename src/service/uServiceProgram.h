#pragma once
// The service program's run modes: the service under the host, the console, one cycle (-once),
// and installing or uninstalling the systemd unit.

#include <iosfwd>
#include <string>
#include <vector>

#include "service/dVelmoraRPro9ConnectorLogic.h"

enum class TRunMode { Service, Console, Once, Install, Uninstall };

// The cycle every mode runs; the sync engine's coordinator unless replaced.
void SetSyncCycleRunner(TSyncCycleRunner ARunner);
TSyncCycleRunner SyncCycleRunner();

// The passes -once runs (-only); empty: every pass its switch allows.
void SetOnlyPasses(std::vector<std::string> ANames);

// The -once summary: one row per pass.
std::string FormatCycleReport(const TCycleReport& AReport);

// Runs a mode after SetCommandLine; returns the exit status (0 done, 1 failed, 2 usage or
// configuration error).
int RunServiceMode(TRunMode AMode, std::ostream& AOut, std::ostream& AErr);
