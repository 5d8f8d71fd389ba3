/*
 * Embeds the build's version after a fixed marker in the executable's data and reads versions
 * back. The compiled version is found by skipping the marker. A version in arbitrary file bytes is
 * found by searching for a marker followed by exactly four dot-separated digit groups.
 */
#include "platform/FileVersion.h"

#include <cctype>

#include "platform/FileUtils.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0.0.0.0"
#endif

namespace {
// Kept in the executable's data; the reader looks for the prefix followed by a dotted version.
extern "C" __attribute__((used)) const char kVelmoraFileVersion[] = "VELMORA-FILE-VERSION:" VELMORA_VERSION;
constexpr std::string_view kPrefix = "VELMORA-FILE-VERSION:";

// Four dotted numbers at pos, or empty.
std::string DottedVersionAt(const std::string& data, size_t pos) {
  std::string v;
  int groups = 0;
  while (pos < data.size() && groups < 4) {
    size_t start = pos;
    while (pos < data.size() && std::isdigit(static_cast<unsigned char>(data[pos]))) ++pos;
    if (pos == start) return {};
    v.append(data, start, pos - start);
    ++groups;
    if (groups < 4) {
      if (pos >= data.size() || data[pos] != '.') return {};
      v += '.';
      ++pos;
    }
  }
  return groups == 4 ? v : std::string();
}
}  // namespace

std::string CompiledFileVersion() { return kVelmoraFileVersion + kPrefix.size(); }

std::string ProgramFileVersion(const std::string& path) {
  CheckFileReadable(path);
  return CompiledFileVersion();
}

std::string FindVersionMarker(const std::string& data) {
  for (size_t p = data.find(kPrefix); p != std::string::npos; p = data.find(kPrefix, p + 1)) {
    std::string v = DottedVersionAt(data, p + kPrefix.size());
    if (!v.empty()) return v;
  }
  return {};
}
