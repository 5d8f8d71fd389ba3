/*
 * Parses the program's switches into TServiceOptions and dispatches the chosen job.
 * ParseServiceCommandLine matches each argument against the kSwitches table, collects values, and
 * refuses conflicting run modes. After the loop it settles the job, with help, version and
 * configure taking precedence over a run mode. RunServiceProgram runs that job: configuration
 * edits go through RunSetSwitches, which validates everything, locks the file, edits and saves it.
 * The other jobs either work inside a ConfigUnitStart/ConfigUnitEnd pair or are passed to
 * RunServiceMode. Exit statuses are ExitOK, ExitFailed and ExitUsage.
 */
#include "service/uServiceCommandLine.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <ostream>

#include "config/uConfigForms.h"
#include "config/uConnectorConfig.h"
#include "config/uSecretSources.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"
#include "platform/ProcessSecrets.h"
#include "platform/StringList.h"
#include "sync/uVelmoraDeadLetter.h"
#include "service/uDeadLetterSwitches.h"
#include "service/uRunScheduler.h"
#include "service/uServiceOperator.h"
#include "service/uServiceProgram.h"

namespace {

const char* const kProgramName = "VelmoraSyncService";
const char* const kArea = "ServiceCommandLine";

// One row of the switch table, used both for parsing (name lookup, whether a value is required,
// optional or refused) and for the usage text.
struct TSwitchInfo {
  const char* Name;
  const char* Value;  // the value's placeholder ("[...]" when it may be left out), or null for none
  const char* Help;
};

// Every switch the program knows, in the order the usage text lists them.
const TSwitchInfo kSwitches[] = {
    {"basedir", "DIR", "use DIR in place of the program's folder for the configuration file, the logs/ folder and "
                       "the default dry-run folder"},
    {"set", "KEY=VALUE", "set a configuration key as the file would hold it, save the file and exit; may be "
                         "repeated; an empty VALUE removes the key (its default applies); VALUE \"-\" reads a secret "
                         "(velmora_api_key, dbpassword) from standard input"},
    {"show", nullptr, "print the configuration as name=value lines in file order, secrets as asterisks, and where "
                      "each secret comes from"},
    {"console", nullptr, "run in the foreground with the log on standard output; Ctrl+C ends it"},
    {"once", nullptr, "run one sync cycle now and exit: 0 every pass completed, 1 a failure"},
    {"only", "PASSES", "with -once: run only these passes (comma-separated: locations, users, customers, "
                       "catalogue, orders, refunds)"},
    {"status", nullptr, "print the service's status file as a table and exit 0 when its last cycle succeeded "
                        "within twice the schedule, 1 otherwise"},
    {"json", nullptr, "with -status: print the status file as it is"},
    {"reset", "PASSES", "clear the watermarks of these passes (or all), so the next cycle reads them from the "
                        "start; asks on a terminal"},
    {"force", nullptr, "with -reset: do not ask; with -set: replace a file that holds no configuration line"},
    {"check", nullptr, "check the configuration, the database connection and the API key, then exit 0 when "
                       "all are fine, 1 otherwise"},
    {"deadletter", nullptr, "list the rows held in the dead-letter store: how many per resource and the latest "
                            "reasons"},
    {"replay-deadletter", "[RESOURCE]",
     "read the held rows (of RESOURCE, or of all) again from the database, send them and remove each one once "
     "delivered; exit 0 when none stays held"},
    {"install", nullptr, "write the systemd unit (in $VELMORA_SYSTEMD_DIR or /etc/systemd/system) and the registry "
                         "values"},
    {"uninstall", nullptr, "remove the systemd unit"},
    {"loglevel", "N", "log lines up to level N (0 errors, 1 progress, 9 trace) until the configuration sets it"},
    {"logmachine", "1|0", "also log debug lines"},
    {"tracelogdir", "DIR", "write the log folder's name into DIR/qeltlogger.log"},
    {"help", nullptr, "print this text and exit"},
    {"version", nullptr, "print the program's version and exit"},
};

// Names match without regard to case, so "-ONCE" finds "once"; "h" and "?" are aliases for help.
const TSwitchInfo* FindSwitch(std::string_view name) {
  for (const auto& s : kSwitches)
    if (SameText(s.Name, name)) return &s;
  if (name == "h" || name == "?") return FindSwitch("help");
  return nullptr;
}

// The known key spelled as the file spells it, or empty.
std::string CanonicalKey(const std::string& AKey) {
  // Matches without regard to case and returns the table's spelling, so "DBFILE" yields the name
  // the file uses; an empty result marks an unknown key.
  for (const auto& k : ConfigKeyNames())
    if (SameText(k, AKey)) return k;
  return {};
}

// Reads the value from a list rebuilt from the configuration now in memory, so after
// ApplyConfigList it reflects what the save stored.
std::string WrittenValue(const std::string& AKey) { return BuildConfigList().Values(AKey); }

}  // namespace

// A failed load is an error only when the file has content; when FileSize reports no size the
// program goes on with defaults.
bool LoadForCommandLine(std::ostream& AErr) {
  bool changed = false;
  if (LoadConfig(changed)) return true;
  const std::string path = ConfigFilePath();
  if (FileSize(path) > 0) {
    AErr << "Cannot read the configuration file \"" << path << "\"; see the log in " << LogFolder << "\n";
    return false;
  }
  return true;
}

namespace {

// True when the loaded text holds at least one line of a known key: anything else (random bytes,
// a file that was never scrambled) is not a configuration file and must not be replaced.
bool LoadedTextHoldsAKey() {
  // RunSetSwitches sets this marker before loading, so if it is still present no file text was
  // read.
  if (ConfigLog == "[not loaded]") return true;  // no file: nothing to lose
  TStringList lines;
  lines.SetText(ConfigLog);
  for (int i = 0; i < lines.Count(); ++i)
    if (lines[i].find('=') != std::string::npos && !CanonicalKey(lines.Names(i)).empty()) return true;
  return false;
}

}  // namespace

TServiceOptions ParseServiceCommandLine() {
  TServiceOptions o;
  bool help = false, version = false;
  TServiceJob mode = TServiceJob::Run;
  for (int i = 1; i <= ParamCount(); ++i) {
    const std::string arg = ParamStr(i);
    // The prefix length: "--once" gives 2, "-once" and "/once" give 1, and "once" gives 0. A bare
    // "-" or "--" ends up with start equal to the size. Both cases are rejected.
    size_t start = arg.rfind("--", 0) == 0 ? 2 : (!arg.empty() && (arg[0] == '-' || arg[0] == '/') ? 1 : 0);
    if (start == 0 || start == arg.size()) {
      o.Error = "Unexpected argument \"" + arg + "\"";
      break;
    }
    // The name ends at the first ":" or "=", so "-set=dbfile=x" and "-set:dbfile=x" both give name
    // "set" and value "dbfile=x".
    const size_t sep = arg.find_first_of(":=", start);
    const std::string name = arg.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    const TSwitchInfo* sw = FindSwitch(name);
    if (!sw) {
      o.Error = "Unknown switch \"" + arg + "\"";
      break;
    }
    const bool hasValue = sep != std::string::npos;
    const std::string value = hasValue ? arg.substr(sep + 1) : std::string();
    // A placeholder not in brackets marks a required value, so "-only" and "-only=" are both
    // refused, while "-replay-deadletter" alone is accepted.
    if (sw->Value && sw->Value[0] != '[' && value.empty()) {
      o.Error = "The switch \"" + arg + "\" needs a value: -" + sw->Name + "=" + sw->Value;
      break;
    }
    // A switch with no placeholder refuses even an empty value: "-once=" is refused because a
    // separator was present.
    if (!sw->Value && hasValue) {
      o.Error = "The switch \"" + arg + "\" takes no value";
      break;
    }
    const std::string id = sw->Name;
    if (id == "help") help = true;
    else if (id == "version") version = true;
    else if (id == "show") o.Show = true;
    else if (id == "json") o.Json = true;
    else if (id == "force") o.Force = true;
    else if (id == "only" || id == "reset") {
      // The switch may be repeated; each one appends its names to the same list.
      std::vector<std::string>& names = id == "only" ? o.Only : o.Reset;
      for (const std::string& n : SplitPassNames(value)) {
        // "all" is accepted only by -reset; -once with -only=all is refused.
        if (!IsPassName(n) && !(id == "reset" && SameText(n, "all"))) {
          o.Error = "Unknown pass \"" + n + "\" in \"" + arg + "\"; the passes are " + PassNamesText();
          break;
        }
        names.push_back(n);
      }
      if (!o.Error.empty()) break;
      // -reset sets the mode only if no run mode came before it. If one did, the check after the
      // loop reports the conflict; if -reset came first, a later run mode fails at the combine
      // check.
      if (id == "reset") mode = mode == TServiceJob::Run ? TServiceJob::Reset : mode;
    }
    else if (id == "console" || id == "once" || id == "install" || id == "uninstall" || id == "status" ||
             id == "check" || id == "deadletter" || id == "replay-deadletter") {
      const TServiceJob job = id == "console"             ? TServiceJob::Console
                              : id == "once"              ? TServiceJob::Once
                              : id == "install"           ? TServiceJob::Install
                              : id == "status"            ? TServiceJob::Status
                              : id == "check"             ? TServiceJob::Check
                              : id == "deadletter"        ? TServiceJob::DeadLetter
                              : id == "replay-deadletter" ? TServiceJob::ReplayDeadLetter
                                                          : TServiceJob::Uninstall;
      // The resource must match a store resource name exactly, case included; an empty value means
      // every resource.
      if (job == TServiceJob::ReplayDeadLetter && !value.empty()) {
        const auto& names = DeadLetterResources();
        if (std::find(names.begin(), names.end(), value) == names.end()) {
          std::string valid;
          for (const std::string& n : names) valid += (valid.empty() ? "" : ", ") + n;
          o.Error = "Unknown resource \"" + value + "\" in \"" + arg + "\"; the resources are " + valid;
          break;
        }
        o.ReplayResource = value;
      }
      // Repeating the same mode, as in "-once -once", is accepted; two different modes are not.
      if (mode != TServiceJob::Run && mode != job) {
        o.Error = "The switch \"" + arg + "\" cannot be combined with another run mode";
        break;
      }
      mode = job;
    }
    else if (id == "set") {
      // "dbfile=x" splits at index 6 into key "dbfile" and value "x". "=x" has no key and is
      // refused. "dbfile=" keeps an empty value, which removes the key.
      const size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) {
        o.Error = "The switch \"" + arg + "\" needs KEY=VALUE";
        break;
      }
      o.Settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    }
  }
  // Switches that only qualify another one.
  if (o.Error.empty() && !o.Reset.empty() && mode != TServiceJob::Reset)
    o.Error = "-reset cannot be combined with another run mode";
  // These checks run after the loop because the qualified switch may come before or after its run
  // mode.
  if (o.Error.empty() && !o.Only.empty() && mode != TServiceJob::Once) o.Error = "-only goes with -once";
  if (o.Error.empty() && o.Json && mode != TServiceJob::Status) o.Error = "-json goes with -status";
  // The first error stops the loop, and the usage text is then printed with the error. -show or
  // -set makes the job Configure even if a run mode was given, so "-once -show" only shows the
  // configuration.
  if (!o.Error.empty() || help) o.Job = TServiceJob::Help;
  else if (version) o.Job = TServiceJob::Version;
  else if (o.Show || !o.Settings.empty()) o.Job = TServiceJob::Configure;
  else o.Job = mode;
  return o;
}

std::string ServiceUsage() {
  std::string text = std::string("Usage: ") + kProgramName + " [switches]\n\n" +
                     "Synchronises the Retail Pro 9 database with the Velmora service.\n" +
                     "Switches may start with \"-\", \"--\" or \"/\"; values follow \"=\" or \":\".\n\n";
  for (const auto& s : kSwitches) {
    std::string value = s.Value ? std::string("=") + s.Value : std::string();
    // An optional placeholder "[RESOURCE]" is printed as "-replay-deadletter[=RESOURCE]".
    if (s.Value && s.Value[0] == '[') value = std::string("[=") + (s.Value + 1);
    std::string left = std::string("  -") + s.Name + value;
    // Pads the left column to 22 characters, or to two spaces past a longer entry: the
    // 31-character replay entry becomes 33.
    left.resize(std::max<size_t>(left.size() + 2, 22), ' ');
    text += left + s.Help + "\n";
  }
  text += "\nExit status: 0 done, 1 failed, 2 usage or configuration error.\n";
  return text;
}

std::string ServiceVersionText() { return std::string(kProgramName) + " " + CompiledFileVersion() + "\n"; }

int RunSetSwitches(const std::vector<std::pair<std::string, std::string>>& ASettings, std::ostream& AOut,
                   std::ostream& AErr, bool AForce) {
  // Every key and value is checked before the file is locked or loaded, so one bad setting leaves
  // the file unchanged.
  for (const auto& [key, value] : ASettings) {
    if (CanonicalKey(key).empty()) {
      LogError("Unknown configuration key \"" + key + "\"", kArea);
      AErr << "Unknown configuration key \"" << key << "\"\n";
      return ExitUsage;
    }
    // Never echo a secret's value, not even a refused one.
    const std::string refusal = ConfigValueRefusal(CanonicalKey(key), IsSecretKey(key) ? std::string() : value);
    // Each key is one line in the file, so a line break in a value is refused.
    const bool lineBreak = value.find_first_of("\r\n") != std::string::npos;
    if (!refusal.empty() || lineBreak) {
      const std::string why = lineBreak ? CanonicalKey(key) + ": a value cannot hold a line break" : refusal;
      LogError(why, kArea);
      AErr << why << "\n";
      return ExitUsage;
    }
  }
  // Held from the load to the save, so a watermark the service saves meanwhile is not put back.
  std::optional<TFileLock> lock;
  try {
    // The optional keeps the lock until the function returns, including on every early error
    // return below.
    lock.emplace(LockConfigFile());
  } catch (const std::exception& E) {
    LogException(E, kArea);
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  ConfigLog = "[not loaded]";
  if (!LoadForCommandLine(AErr)) return ExitUsage;
  if (!AForce && !LoadedTextHoldsAKey()) {
    const std::string why = "The file \"" + ConfigFilePath() +
                            "\" holds no configuration line (it may not be a configuration file); nothing was "
                            "changed. Give -force to replace it.";
    LogError(why, kArea);
    AErr << why << "\n";
    return ExitUsage;
  }

  // Edit the file's lines and read them back as a freshly started program would.
  TStringList list = BuildConfigList();
  for (const auto& [key, value] : ASettings) {
    const std::string name = CanonicalKey(key);
    // "-" takes a secret from standard input, so it never shows in the process list.
    if (value == "-" && IsSecretKey(name)) {
      try {
        list.SetValue(name, ReadSecretFromStdin(name + ": "));
      } catch (const std::exception& E) {
        AErr << name << ": " << E.what() << "\n";
        return ExitUsage;
      }
    } else {
      list.SetValue(name, value);
    }
  }
  // Clearing and reapplying the edited list gives the same values a fresh start would read, and
  // those values are then saved.
  ResetConfigValues();
  bool changed = false;
  ApplyConfigList(list, changed);
  try {
    SaveConfig();
  } catch (const std::exception& E) {
    LogException(E, kArea);
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  // The written value may differ from the one given when the apply normalises it; the operator is
  // told, except for secrets, which are never echoed.
  for (const auto& [key, value] : ASettings) {
    const std::string name = CanonicalKey(key);
    const std::string written = WrittenValue(name);
    Log(1, "Set " + MaskSecrets(name + "=" + written), ltInfo, kArea);
    if (!IsSecretKey(name) && written != value)
      AErr << name << ": \"" << value << "\" is stored as \"" << written << "\"\n";
  }
  AOut << "Saved " << ConfigFilePath() << "\n";
  return ExitOK;
}

int RunShowSwitch(std::ostream& AOut, std::ostream& AErr) {
  if (!LoadForCommandLine(AErr)) return ExitUsage;
  // A missing file is not an error here: the load succeeded on defaults, and those defaults are
  // listed.
  if (!FileExists(ConfigFilePath()))
    AErr << "No configuration file \"" << ConfigFilePath() << "\"; showing the defaults\n";
  for (const auto& line : BuildConfigList()) AOut << MaskSecrets(line) << "\n";
  // A comment without "=", so the output still reads as a configuration list.
  if (RunsDailyByDefault(ConfiguredSchedule(DefaultClock().Now()))) AOut << "# " << DailyDefaultText << "\n";
  AOut << SecretOriginLines();
  return ExitOK;
}

int RunServiceProgram(std::ostream& AOut, std::ostream& AErr) {
  // Called before any branch loads the configuration or reads a secret from standard input.
  DisableCoreDumps();
  const TServiceOptions options = ParseServiceCommandLine();
  switch (options.Job) {
    case TServiceJob::Help:
      if (!options.Error.empty()) {
        AErr << options.Error << "\n\n" << ServiceUsage();
        return ExitUsage;
      }
      AOut << ServiceUsage();
      return ExitOK;
    case TServiceJob::Version:
      AOut << ServiceVersionText();
      return ExitOK;
    case TServiceJob::Configure: {
      // The base folder may be new; the log folder inside it is created by the logger.
      if (!options.Settings.empty()) ForceDirectories(ProgramFolder());
      ConfigUnitStart(kProgramName);
      int status = options.Settings.empty() ? ExitOK : RunSetSwitches(options.Settings, AOut, AErr, options.Force);
      // -show runs after -set only if the save succeeded, so it prints the stored values.
      if (status == ExitOK && options.Show) status = RunShowSwitch(AOut, AErr);
      // Each branch computes its status first, so ConfigUnitEnd runs before the return on every
      // path.
      ConfigUnitEnd();
      return status;
    }
    case TServiceJob::Status:
    case TServiceJob::Reset:
    case TServiceJob::Check: {
      ConfigUnitStart(kProgramName);
      int status = ExitOK;
      // Only -status loads the configuration here; the reset and check functions are given no
      // loaded state by this code.
      if (options.Job == TServiceJob::Status)
        status = LoadForCommandLine(AErr) ? RunStatusSwitch(options.Json, AOut, AErr) : ExitUsage;
      else if (options.Job == TServiceJob::Reset)
        status = RunResetSwitch(options.Reset, options.Force, StandardInputIsTerminal(), std::cin, AOut, AErr);
      else
        status = RunCheckSwitch(AOut, AErr);
      ConfigUnitEnd();
      return status;
    }
    case TServiceJob::DeadLetter:
    case TServiceJob::ReplayDeadLetter: {
      ConfigUnitStart(kProgramName);
      const int status = options.Job == TServiceJob::DeadLetter
                             ? RunDeadLetterSwitch(AOut, AErr)
                             : RunReplayDeadLetterSwitch(options.ReplayResource, AOut, AErr);
      ConfigUnitEnd();
      return status;
    }
    case TServiceJob::Install:
      return RunServiceMode(TRunMode::Install, AOut, AErr);
    case TServiceJob::Uninstall:
      return RunServiceMode(TRunMode::Uninstall, AOut, AErr);
    case TServiceJob::Once:
      // The list is empty when -only was not given.
      SetOnlyPasses(options.Only);
      return RunServiceMode(TRunMode::Once, AOut, AErr);
    case TServiceJob::Console:
      return RunServiceMode(TRunMode::Console, AOut, AErr);
    // No run-mode switch was given, so the program runs as the service.
    case TServiceJob::Run:
      break;
  }
  return RunServiceMode(TRunMode::Service, AOut, AErr);
}
