#include "LoggingTestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/FileUtils.h"
#include "platform/StringList.h"

TTempFolder::TTempFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-logtest-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FPath = IncludeTrailingPathDelimiter(tmpl);
}

TTempFolder::~TTempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

std::vector<std::string> ReadLines(const std::string& path) {
  TStringList list;
  list.SetText(ReadFileBytes(path));
  return list.Items();
}

std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // timestamp (23) + " | " + tag (9) + "|" + area (50) + "| "
  constexpr size_t kPrefix = 23 + 3 + 9 + 1 + 50 + 2;
  for (const std::string& l : lines) out.push_back(l.size() >= kPrefix ? l.substr(kPrefix) : std::string());
  return out;
}
