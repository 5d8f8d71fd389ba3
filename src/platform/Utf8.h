#pragma once
// Text that leaves the database layer is always valid UTF-8. These turn what a database may hold or
// a driver may hand over into it.

#include <string>
#include <string_view>

// True when AText is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool IsValidUtf8(std::string_view AText);

// Keeps every well-formed UTF-8 sequence and reads each byte of an ill-formed one as Windows-1252,
// the usual single-byte code page of Western point-of-sale data. The five bytes that code page
// leaves undefined become U+FFFD. Valid input comes back unchanged.
std::string RepairUtf8(std::string_view AText);

// UTF-16 code units (native order) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view AText);
