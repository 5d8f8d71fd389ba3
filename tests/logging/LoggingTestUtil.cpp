/*
 * Reads a written log file back as lines and cuts the fixed-width header off each line, so tests
 * can compare only the messages.
 */
#include "LoggingTestUtil.h"

#include "platform/FileUtils.h"
#include "platform/StringList.h"

std::vector<std::string> ReadLines(const std::string& path) {
  TStringList list;
  list.SetText(ReadFileBytes(path));
  return list.Items();
}

std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // timestamp (23) + " | " + tag (9) + "|" + area (50) + "| "
  constexpr size_t kPrefix = 23 + 3 + 9 + 1 + 50 + 2;
  // Lines shorter than the 88-character header become empty messages, so there is still one output
  // per input line.
  for (const std::string& l : lines) out.push_back(l.size() >= kPrefix ? l.substr(kPrefix) : std::string());
  return out;
}
