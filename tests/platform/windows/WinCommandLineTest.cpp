// The service's command line as the manager stores it reads back, word for word, as the program's
// arguments.
#include <gtest/gtest.h>

#include "platform/windows/WinCommandLine.h"
#include "platform/windows/WinText.h"

#include <shellapi.h>

TEST(WindowsCommandLine, WordsSurviveTheProgramsParsing) {
  const std::string exe = "C:\\Program Files\\Velmora \xC3\xA9t\xC3\xA9\\VelmoraSyncService.exe";
  struct Case {
    std::vector<std::string> words;
    std::wstring line;  // empty: only the round trip is checked
  };
  const Case cases[] = {
      {{"C:\\Velmora\\VelmoraSyncService.exe"}, L"C:\\Velmora\\VelmoraSyncService.exe"},
      {{exe}, L"\"C:\\Program Files\\Velmora \u00E9t\u00E9\\VelmoraSyncService.exe\""},
      {{exe, "-basedir=C:\\Velmora Data\\"}, L""},  // a trailing backslash before the closing quote
      {{exe, "-basedir=C:\\data\\"}, L""},
      {{exe, "a \"quoted\" word", "back\\\\\"slash"}, L""},
      {{exe, ""}, L""},  // an empty word stays a word
      {{exe, "tab\there", "x"}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    const std::wstring line = WindowsCommandLine(c.words);
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
    }
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(WideToUtf8(argv[i]));
    LocalFree(argv);
    EXPECT_EQ(back, c.words) << WideToUtf8(line);
  }
}
