#pragma once
// Executables carry their version: on Windows in their version resource, elsewhere as text that
// another program can find in the file on disk (a marker and the four dotted numbers).

#include <string>

// The version compiled into this program, "major.minor.release.build".
std::string CompiledFileVersion();
// The version found in the file (the fixed file version of a Windows version resource, else the
// marker's), or the empty text when it carries none. Throws EFileError when the file cannot be read.
std::string ReadFileVersion(const std::string& path);
// The version after the first marker in a file's bytes, or the empty text.
std::string FindVersionMarker(const std::string& data);
// The version of one of this build's programs lying at path. Both programs come from one build
// and are installed together, so this is the compiled-in version: reading a 20 MB executable at
// every start cost most of the start-up time. The file is only opened, so a missing or unreadable
// program still throws EFileError naming it, as ReadFileVersion would.
std::string ProgramFileVersion(const std::string& path);
