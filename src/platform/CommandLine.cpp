/*
 * Keeps a locked copy of the arguments and rescans it on every switch query, so SetCommandLine
 * must run before any switch is read. The folder helpers build on GetSwitchValue and
 * ExecutablePath.
 */
#include "platform/CommandLine.h"

#include <mutex>

#include "platform/FileUtils.h"
#include "platform/StringList.h"

namespace {
std::mutex gArgsLock;
std::vector<std::string> gArgs;  // guarded by gArgsLock
}  // namespace

void SetCommandLine(const std::vector<std::string>& args) {
  std::lock_guard<std::mutex> g(gArgsLock);
  gArgs = args;
}

int ParamCount() {
  std::lock_guard<std::mutex> g(gArgsLock);
  // Counts the arguments after the program name, so an empty list and a list holding only the
  // program both give 0.
  return gArgs.empty() ? 0 : static_cast<int>(gArgs.size()) - 1;
}

std::string ParamStr(int index) {
  std::lock_guard<std::mutex> g(gArgsLock);
  return index >= 0 && static_cast<size_t>(index) < gArgs.size() ? gArgs[static_cast<size_t>(index)] : std::string();
}

std::string GetSwitchValue(std::string_view name, std::string_view switchChars, bool ignoreCase) {
  for (int i = 1; i <= ParamCount(); ++i) {
    std::string arg = ParamStr(i);
    if (arg.empty()) continue;
    if (!switchChars.empty() && switchChars.find(arg[0]) == std::string_view::npos) continue;
    size_t nameStart = 1;
    if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-') nameStart = 2;
    size_t sep = arg.find_first_of(":=", nameStart);
    // Arguments with no separator, or with nothing after it, are skipped, so a later argument of
    // the same name can still match; the first match wins. For "-a:b=c" the name is "a" and the
    // value "b=c".
    if (sep == std::string::npos || sep + 1 == arg.size()) continue;
    std::string_view argName = std::string_view(arg).substr(nameStart, sep - nameStart);
    bool match = ignoreCase ? SameText(argName, name) : argName == name;
    if (match) return arg.substr(sep + 1);
  }
  return std::string();
}

bool FindCmdLineSwitch(std::string_view name) {
  for (int i = 1; i <= ParamCount(); ++i) {
    std::string arg = ParamStr(i);
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) continue;
    std::string_view rest = std::string_view(arg).substr(arg.size() > 2 && arg[0] == '-' && arg[1] == '-' ? 2 : 1);
    if (SameText(rest, name)) return true;
  }
  return false;
}

std::string ExecutableFolder() {
  const std::string path = ExecutablePath();
  return path.empty() ? IncludeTrailingPathDelimiter(".") : ExtractFilePath(path);
}

std::string ProgramFolder() {
  std::string base = GetSwitchValue("basedir");
  if (!base.empty()) return IncludeTrailingPathDelimiter(base);
  return ExecutableFolder();
}
