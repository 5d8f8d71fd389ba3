#include "platform/ProcessSecrets.h"

#include <iostream>
#include <stdexcept>

#include "platform/windows/WinText.h"

namespace {

bool IsConsole(DWORD AStdHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(AStdHandle), &mode) != 0;
}

}  // namespace

void DisableCoreDumps() {
  // No fault dialog waiting for a person, and an error report's dump leaves the heap (where the
  // secrets live) out. Reading another process's memory takes rights its account grants; the
  // process's own access list does not stand against its own user, so nothing else is set here.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  // Looked up rather than linked: the cross compiler's error-reporting header does not build.
  using TWerSetFlags = HRESULT(WINAPI*)(DWORD);
  constexpr DWORD kNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
  if (auto set = reinterpret_cast<TWerSetFlags>(
          reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags"))))
    set(kNoHeap);
}

std::string ReadSecretFromStdin(const std::string& APrompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) {
    // A pipe or a file: its bytes are taken as UTF-8, as on Linux.
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (!got && line.empty()) throw std::runtime_error("Nothing to read on standard input");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  // A console: read as UTF-16 (the narrow read would go through the console's code page), unechoed.
  const std::wstring prompt = Utf8ToWide(APrompt);
  DWORD written = 0;
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  WriteConsoleW(err, prompt.c_str(), static_cast<DWORD>(prompt.size()), &written, nullptr);
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  wchar_t buf[256];
  bool got = false;
  for (;;) {
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, 256, &n, nullptr) || n == 0) break;
    got = true;
    line.append(buf, n);
    if (line.find(L'\n') != std::wstring::npos) break;
  }
  SetConsoleMode(in, saved);
  WriteConsoleW(err, L"\r\n", 2, &written, nullptr);
  const size_t end = line.find_first_of(L"\r\n");
  if (end != std::wstring::npos) line.resize(end);
  if (!got) throw std::runtime_error("Nothing to read on standard input");
  return WideToUtf8(line);
}

bool StandardInputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StandardErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }
