#pragma once
// Executables carry their version as text that another program can find in the file on disk
// (the four dotted numbers), standing in for a version resource.

#include <string>

// The version compiled into this program, "major.minor.release.build".
std::string CompiledFileVersion();
// The version found in the file, or the empty text when it carries none. Throws EFileError
// when the file cannot be read.
std::string ReadFileVersion(const std::string& path);
// The version of one of this build's programs lying at path. Both programs come from one build
// and are installed together, so this is the compiled-in version: reading a 20 MB executable at
// every start cost most of the start-up time. The file is only opened, so a missing or unreadable
// program still throws EFileError naming it, as ReadFileVersion would.
std::string ProgramFileVersion(const std::string& path);
