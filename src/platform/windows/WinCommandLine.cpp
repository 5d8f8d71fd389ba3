#include "platform/windows/WinCommandLine.h"

#include "platform/windows/WinText.h"

namespace {

// Backslashes are literal except before a quote, where each pair gives one and an odd one makes
// the quote literal; the closing quote is such a place too.
std::wstring QuoteWord(const std::wstring& AWord) {
  if (!AWord.empty() && AWord.find_first_of(L" \t\n\v\"") == std::wstring::npos) return AWord;
  std::wstring out = L"\"";
  size_t i = 0;
  for (;;) {
    size_t backslashes = 0;
    while (i < AWord.size() && AWord[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == AWord.size()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (AWord[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += AWord[i++];
  }
  return out + L"\"";
}

}  // namespace

std::wstring WindowsCommandLine(const std::vector<std::string>& AWords) {
  std::wstring line;
  for (const std::string& word : AWords) {
    if (!line.empty()) line += L' ';
    line += QuoteWord(Utf8ToWide(word));
  }
  return line;
}
