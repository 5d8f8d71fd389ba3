/*
 * Builds the configurator's usage and version texts and scans the command line for a help or
 * version switch, so the program can answer on standard output and exit before any window opens.
 * The switch table only feeds the usage text; of its switches, only help and version are acted on
 * here. RunConfiguratorSwitches reads its arguments through ParamCount and ParamStr, so the
 * command line must be set before it runs.
 */
#include "configurator/uConfiguratorCommandLine.h"

#include <algorithm>
#include <ostream>

#include "platform/CommandLine.h"
#include "platform/FileVersion.h"
#include "platform/StringList.h"

namespace {
const char* const kProgramName = "VelmoraConfigurator";

struct TSwitchInfo {
  const char* Name;
  const char* Value;
  const char* Help;
};

// Listed in usage order. A null Value prints the switch without "=VALUE".
const TSwitchInfo kSwitches[] = {
    {"basedir", "DIR", "use DIR in place of the program's folder for the configuration file and the logs/ folder"},
    {"loglevel", "N", "log lines up to level N (0 errors, 1 progress, 9 trace) until the configuration sets it"},
    {"logmachine", "1|0", "also log debug lines"},
    {"tracelogdir", "DIR", "write the log folder's name into DIR/qeltlogger.log"},
    {"screenshots", "DIR", "save a picture of each tab into DIR once the lists are loaded, then exit"},
    {"help", nullptr, "print this text and exit"},
    {"version", nullptr, "print the program's version and exit"},
};

// The switch's name without its leading "-", "--" or "/" and its value; empty for no switch.
std::string SwitchName(const std::string& AArg) {
  // "--basedir=/x" gives "basedir" and "/?" gives "?". The search for ":" or "=" starts one past
  // the prefix, so a name keeps at least its first character. A path such as "/tmp" also reads as
  // a switch named "tmp", which matches nothing here.
  size_t start = 0;
  if (AArg.rfind("--", 0) == 0) start = 2;
  else if (!AArg.empty() && (AArg[0] == '-' || AArg[0] == '/')) start = 1;
  else return {};
  const size_t end = AArg.find_first_of(":=", start + 1);
  return AArg.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
}  // namespace

std::string ConfiguratorUsage() {
  std::string text = std::string("Usage: ") + kProgramName + " [switches]\n\n" +
                     "Opens the window that edits the connector's configuration file.\n" +
                     "Switches may start with \"-\", \"--\" or \"/\"; values follow \"=\" or \":\".\n\n";
  for (const auto& s : kSwitches) {
    std::string left = std::string("  -") + s.Name + (s.Value ? std::string("=") + s.Value : std::string());
    // Pads the left column to 22 characters, always with at least two blanks, so the help texts
    // line up. For example, "  -help" (7 characters) grows to 22.
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + s.Help + "\n";
  }
  return text;
}

std::string ConfiguratorVersionText() { return std::string(kProgramName) + " " + CompiledFileVersion() + "\n"; }

int RunConfiguratorSwitches(std::ostream& AOut, std::ostream& AErr) {
  bool help = false, version = false;
  // Every argument is scanned before acting, so help wins over version whichever comes first on
  // the line.
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string arg = ParamStr(i);
    const std::string name = SwitchName(arg);
    if (name.empty()) continue;  // Qt's own arguments and plain words are left to Qt
    if (SameText(name, "help") || name == "h" || name == "?") help = true;
    else if (SameText(name, "version")) version = true;
  }
  if (help) {
    AOut << ConfiguratorUsage();
    return 0;
  }
  if (version) {
    AOut << ConfiguratorVersionText();
    return 0;
  }
  (void)AErr;
  // -1 tells the caller that no switch answered and the window should open.
  return -1;
}
