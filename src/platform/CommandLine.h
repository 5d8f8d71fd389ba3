#pragma once
// The process's command line, the switches read from it, the program folder and the environment.

#include <string>
#include <string_view>
#include <vector>

// Keeps the arguments for the switch readers; call first thing in main.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(const std::vector<std::string>& args);  // args[0] is the program
int ParamCount();
std::string ParamStr(int index);

// The value of "-name=value" / "/name:value" (the separator is the earliest ":" or "=" after the
// first character); arguments whose first character is not in switchChars are skipped when
// switchChars is not empty. A second leading dash is accepted ("--name=value"). Empty when absent.
std::string GetSwitchValue(std::string_view name, std::string_view switchChars = "-/", bool ignoreCase = true);
// True when an argument is "-name", "/name" or "--name" (case-insensitive).
bool FindCmdLineSwitch(std::string_view name);

// The folder of the running executable with a trailing separator, or the "-basedir" folder
// when that switch was given.
std::string ProgramFolder();
// The folder of the running executable itself, whatever -basedir says.
std::string ExecutableFolder();
// The running executable's full path; empty when the system does not tell.
std::string ExecutablePath();

// The process environment, UTF-8 on every platform; unset reads as the empty text.
std::string GetEnvVar(const std::string& AName);
bool EnvVarExists(const std::string& AName);
void SetEnvVar(const std::string& AName, const std::string& AValue);
void UnsetEnvVar(const std::string& AName);
