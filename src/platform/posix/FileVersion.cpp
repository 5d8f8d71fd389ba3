/*
 * Reads the whole file and looks for the version marker in its bytes.
 */
#include "platform/FileVersion.h"

#include "platform/FileUtils.h"

std::string ReadFileVersion(const std::string& path) { return FindVersionMarker(ReadFileBytes(path)); }
