#pragma once
// Executables carry their version as text that another program can find in the file on disk
// (the four dotted numbers), standing in for a version resource.

#include <string>

// The version compiled into this program, "major.minor.release.build".
std::string CompiledFileVersion();
// The version found in the file, or the empty text when it carries none. Throws EFileError
// when the file cannot be read.
std::string ReadFileVersion(const std::string& path);
