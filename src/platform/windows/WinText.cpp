/*
 * Converts text between UTF-8 and UTF-16, each time asking first for the output size and then
 * filling a buffer of that size. Also turns a Win32 error code into the system's message.
 */
#include "platform/windows/WinText.h"

#include <climits>

std::wstring Utf8ToWide(std::string_view AText) {
  if (AText.empty()) return {};
  // The Win32 conversion calls take int counts, so longer input gives an empty result.
  if (AText.size() > INT_MAX) return {};
  const int in = static_cast<int>(AText.size());
  // With no output buffer, the call returns the needed length. A zero here, meaning failure,
  // leaves the result empty.
  const int n = MultiByteToWideChar(CP_UTF8, 0, AText.data(), in, nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, AText.data(), in, out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view AText) {
  if (AText.empty()) return {};
  if (AText.size() > INT_MAX) return {};
  const int in = static_cast<int>(AText.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, AText.data(), in, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, AText.data(), in, out.data(), n, nullptr, nullptr);
  return out;
}

std::string WinErrorMessage(DWORD AError) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, AError, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // n counts the wide characters written; the buffer itself is released through LocalFree.
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  // A code with no system text, such as 12345, gives "System error 12345".
  if (text.empty()) return "System error " + std::to_string(AError);
  return WideToUtf8(text);
}
