#pragma once
// Text at the Windows boundary: the system keeps UTF-8 inside and hands UTF-16 to every Windows
// call. Invalid UTF-8 becomes U+FFFD rather than failing the call.

#include <windows.h>

#include <string>
#include <string_view>

std::wstring Utf8ToWide(std::string_view AText);
std::string WideToUtf8(std::wstring_view AText);
// The system's text for a Win32 error code, without its line end.
std::string WinErrorMessage(DWORD AError);

// windows.h names these after its own functions; the system's own ones keep their names.
#undef DeleteFile
#undef CreateDirectory
#undef GetCommandLine
