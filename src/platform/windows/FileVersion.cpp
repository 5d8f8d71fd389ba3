/*
 * Reads a file's fixed version resource and returns it as four dotted numbers, or an empty string
 * when the file has none or the resource is too short.
 */
#include "platform/FileVersion.h"

#include <windows.h>

#include <vector>

#include "platform/FileUtils.h"
#include "platform/windows/WinText.h"

std::string ReadFileVersion(const std::string& path) {
  CheckFileReadable(path);  // a missing or unreadable file names itself, as elsewhere
  const std::wstring wide = Utf8ToWide(path);
  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &unused);
  if (size == 0) return {};  // no version resource
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data()))
    throw EFileError("Cannot read the version of \"" + path + "\". " + WinErrorMessage(GetLastError()));
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO))
    return {};
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}
