/*
 * Windows forms of the executable path, the command line and environment access, all kept as UTF-8
 * strings and passed to the wide API through Utf8ToWide and WideToUtf8.
 */
#include "platform/CommandLine.h"

#include "platform/FileUtils.h"
#include "platform/windows/WinText.h"

#include <shellapi.h>

std::string ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats, for example 260 then 520 characters.
    buf.resize(buf.size() * 2);
  }
}

void SetCommandLine(int argc, const char* const* argv) {
  // main's argv is in the ANSI code page; the wide command line keeps every character.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  // The wide list is taken only when its count matches argc; otherwise the narrow argv is used,
  // with null entries becoming empty strings.
  if (wide && count == argc) {
    for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
  } else {
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  }
  if (wide) LocalFree(wide);
  SetCommandLine(args);
}

std::string GetEnvVar(const std::string& AName) {
  const wchar_t* v = _wgetenv(Utf8ToWide(AName).c_str());
  return v ? WideToUtf8(v) : "";
}

bool EnvVarExists(const std::string& AName) { return _wgetenv(Utf8ToWide(AName).c_str()) != nullptr; }

// Through the C runtime, so getenv sees the change too.
void SetEnvVar(const std::string& AName, const std::string& AValue) {
  _wputenv_s(Utf8ToWide(AName).c_str(), Utf8ToWide(AValue).c_str());
}

// Setting an empty value removes the variable from the C runtime's environment.
void UnsetEnvVar(const std::string& AName) { _wputenv_s(Utf8ToWide(AName).c_str(), L""); }
