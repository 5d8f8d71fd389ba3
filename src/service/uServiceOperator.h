#pragma once
// The operator's switches beside the run modes: -status (the status file and a health verdict),
// -reset (clear watermarks), -check (configuration, database, API), and the pass names that
// -only and -reset take.

#include <iosfwd>
#include <string>
#include <vector>

// "customers, orders" -> {"customers", "orders"}; blanks around names and empty entries dropped.
std::vector<std::string> SplitPassNames(const std::string& AText);
// One of the cycle's passes: locations, users, customers, catalogue, orders, refunds.
bool IsPassName(const std::string& AName);
std::string PassNamesText();
// Switches off every pass that is not named, in memory only (the file keeps its switches).
void RunOnlyPasses(const std::vector<std::string>& ANames);

// Prints the status file (a table, or as it is with AJson) and the health verdict; 0 healthy,
// 1 not (or no status file). The configuration must be loaded (the schedule sets the period).
int RunStatusSwitch(bool AJson, std::ostream& AOut, std::ostream& AErr);
// Clears the watermarks of the named passes ("all": every pass). Without AForce it asks on
// AIn when AInteractive, and refuses otherwise (exit 2).
int RunResetSwitch(const std::vector<std::string>& ANames, bool AForce, bool AInteractive, std::istream& AIn,
                   std::ostream& AOut, std::ostream& AErr);
// Checks the configuration, connects to the database and sends one harmless query to the API;
// prints a line for each, 0 when all are fine, 1 otherwise, 2 when there is no configuration.
int RunCheckSwitch(std::ostream& AOut, std::ostream& AErr);
