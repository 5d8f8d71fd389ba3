#pragma once
// The service program's switches: which of its jobs a command line asks for, and the operator
// jobs that need no controller (-set, -show, --help, --version). Every switch is accepted with one
// dash, two dashes or a slash; values follow "=" or ":".

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

// Exit statuses of the program.
inline constexpr int ExitOK = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;  // a usage or configuration error
// The service and the console when they cannot start for their configuration (EX_CONFIG), so a
// supervisor that restarts on failure still tells it from a crash.
inline constexpr int ExitConfig = 78;

enum class TServiceJob {
  Help,
  Version,
  Configure,  // -set and/or -show
  Install,    // /install: the systemd unit and the registry values
  Uninstall,  // /uninstall
  Once,       // -once: one sync cycle now
  Console,    // console: the controller in the foreground
  Status,     // -status: the status file and the health verdict
  Reset,      // -reset=PASSES: clear watermarks
  Check,      // -check: configuration, database and API
  DeadLetter,        // -deadletter: what the dead-letter store holds
  ReplayDeadLetter,  // -replay-deadletter[=RESOURCE]: send the held rows again
  Run,        // no operator switch: the service's own run
};

struct TServiceOptions {
  TServiceJob Job = TServiceJob::Run;
  // -set=KEY=VALUE pairs in command-line order.
  std::vector<std::pair<std::string, std::string>> Settings;
  bool Show = false;
  bool Json = false;               // -json (with -status)
  bool Force = false;              // -force: -reset without asking; -set over a file with no configuration line
  std::vector<std::string> Only;   // -only=PASSES (with -once), pass names as given
  std::vector<std::string> Reset;  // -reset=PASSES
  std::string ReplayResource;      // -replay-deadletter=RESOURCE; empty for every resource
  // Set when the command line cannot be used; the job is then Help.
  std::string Error;
};

// Reads the process's command line (SetCommandLine must have run).
TServiceOptions ParseServiceCommandLine();
std::string ServiceUsage();
std::string ServiceVersionText();

// Applies the -set pairs to the configuration file of ExeDir the way the file would hold them and
// saves it. An unknown key, a value the service could not use (ConfigValueRefusal) or a file that
// holds no configuration line (unless AForce) changes nothing and returns ExitUsage saying why.
int RunSetSwitches(const std::vector<std::pair<std::string, std::string>>& ASettings, std::ostream& AOut,
                   std::ostream& AErr, bool AForce = false);
// Loads the file; false (with a message) when it exists with content that cannot be read, so a
// save does not replace it with defaults. A missing file loads the defaults.
bool LoadForCommandLine(std::ostream& AErr);
// Prints the loaded configuration as name=value lines in file order, secrets as asterisks.
int RunShowSwitch(std::ostream& AOut, std::ostream& AErr);

// The whole program after SetCommandLine and ReadLoggingSwitches; returns the exit status.
int RunServiceProgram(std::ostream& AOut, std::ostream& AErr);
