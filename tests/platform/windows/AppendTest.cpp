// Appends and new files on Windows: the bytes land at the end, a new file of a mode without group
// or other bits gets the owner-only access list that mode stands for, and failures name the file.
#include <gtest/gtest.h>

#include "platform/windows/WinText.h"

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/FileUtils.h"
#include "support/TempFolder.h"

namespace {

// The file's access list in the security descriptor language, its "protected" mark left out
// (wine does not report it).
std::string AccessList(const std::string& APath) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(Utf8ToWide(APath).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return "(unreadable)";
  wchar_t* text = nullptr;
  std::string out = "(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    out = WideToUtf8(text);
    LocalFree(text);
  }
  LocalFree(sd);
  if (out.rfind("D:P", 0) == 0) out.erase(2, 1);
  return out;
}

std::string UserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  BYTE buf[512];
  DWORD size = sizeof buf;
  GetTokenInformation(token, TokenUser, buf, size, &size);
  CloseHandle(token);
  wchar_t* text = nullptr;
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text);
  std::string out = WideToUtf8(text);
  LocalFree(text);
  return out;
}

TEST(WindowsAppend, AppendsAndTheirFlush) {
  TTempFolder dir{"velmora-append"};
  const std::string log = dir.File("held.jsonl");
  AppendFile(log, "a\n");
  AppendFileDurable(log, "b\n");
  AppendFile(log, "c\n", 0644);  // the mode only applies to a new file
  EXPECT_EQ(ReadFileBytes(log), "a\nb\nc\n");
  EXPECT_NO_THROW(FlushFileToDisk(log));

  DeleteFile(log);
  const struct {
    const char* What;
    std::string Path;
    void (*Call)(const std::string&);
  } failures[] = {
      {"flush of a missing file", log, [](const std::string& p) { FlushFileToDisk(p); }},
      {"append into a missing folder", dir.File("no\\such\\folder\\x"), [](const std::string& p) { AppendFile(p, "x"); }},
      {"durable append into a missing folder", dir.File("no\\such\\x"),
       [](const std::string& p) { AppendFileDurable(p, "x"); }},
  };
  for (const auto& f : failures) {
    try {
      f.Call(f.Path);
      ADD_FAILURE() << f.What << ": no error";
    } catch (const EFileError& E) {
      EXPECT_NE(std::string(E.what()).find(f.Path), std::string::npos) << f.What << ": " << E.what();
    }
  }
}

TEST(WindowsAppend, ANewFileWithoutGroupOrOtherBitsIsTheOwners) {
  TTempFolder dir{"velmora-append"};
  const struct {
    const char* Name;
    void (*Make)(const std::string&);
  } cases[] = {
      {"append.jsonl", [](const std::string& p) { AppendFile(p, "x"); }},
      {"durable.jsonl", [](const std::string& p) { AppendFileDurable(p, "x"); }},
      {"dry.json",
       [](const std::string& p) {
         TFileHandle f;
         f.CreateNew(p, 0600);
       }},
  };
  // Every entry lets in only the user, the system or administrators (wine lists the entries in an
  // order of its own).
  const std::string allowed[] = {"(A;;FA;;;" + UserSid() + ")", "(A;;FA;;;SY)", "(A;;FA;;;BA)"};
  for (const auto& c : cases) {
    const std::string path = dir.File(c.Name);
    c.Make(path);
    ASSERT_TRUE(FileExists(path)) << c.Name;
    std::string rest = AccessList(path);
    ASSERT_EQ(rest.rfind("D:(", 0), 0u) << c.Name << ": " << rest;
    rest.erase(0, 2);
    for (const std::string& entry : allowed)
      if (const size_t at = rest.find(entry); at != std::string::npos) rest.erase(at, entry.size());
    EXPECT_EQ(rest, "") << c.Name << ": entries for someone else";
  }
}

// Two handles appending in turn: each write lands after the other's, none overwrites.
TEST(WindowsAppend, EveryWriteLandsAtTheEndAsAnotherWriterLeftIt) {
  TTempFolder dir{"velmora-append"};
  const std::string path = dir.File("two.txt");
  AppendFile(path, "1");
  HANDLE other = CreateFileW(Utf8ToWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(other, "22", 2, &n, nullptr));
  AppendFile(path, "333");
  ASSERT_TRUE(WriteFile(other, "4", 1, &n, nullptr));
  CloseHandle(other);
  EXPECT_EQ(ReadFileBytes(path), "1223334");
}

}  // namespace
