#pragma once
// The configurator's own switches: --help and --version answer on standard output without
// opening the window; -basedir (read through ProgramFolder) and the logger's switches pass on.

#include <iosfwd>
#include <string>

std::string ConfiguratorUsage();
std::string ConfiguratorVersionText();
// After SetCommandLine: the exit status when a switch answered (help, version), or -1 when the
// window should open. Other arguments are left to the toolkit (for example -platform).
int RunConfiguratorSwitches(std::ostream& AOut, std::ostream& AErr);
