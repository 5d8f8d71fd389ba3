// The real registry behind TRegistry: what another program wrote reads back as it was written,
// and what TRegistry writes another program reads.
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "platform/windows/WinText.h"

namespace {

// A key of its own under HKEY_LOCAL_MACHINE\SOFTWARE (in both views), removed with everything in
// it at the end.
class WindowsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name gives parallel runs separate keys.
    Path = "SOFTWARE\\VelmoraTest" + std::to_string(GetCurrentProcessId());
    // Key stays open for the whole test so that checks can read below it with the plain API,
    // bypassing TRegistry.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(Path).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &Key, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(Key);
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      HKEY software = nullptr;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | view, &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, Utf8ToWide(Path.substr(Path.find('\\') + 1)).c_str());
        RegCloseKey(software);
      }
    }
  }
  // Writes a value below the test's key as another program would, in the given view.
  void Put(const std::wstring& ASub, const std::wstring& AName, DWORD AType, const void* AData, DWORD ASize,
           REGSAM AView = KEY_WOW64_64KEY) {
    // RegCreateKeyExW creates missing subkeys along the way, so any nesting below the test key can
    // be written in one call.
    HKEY sub = nullptr;
    const std::wstring path = Utf8ToWide(Path) + L"\\" + ASub;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | AView, nullptr, &sub,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(sub, AName.c_str(), 0, AType, static_cast<const BYTE*>(AData), ASize), ERROR_SUCCESS);
    RegCloseKey(sub);
  }
  void PutString(const std::wstring& ASub, const std::wstring& AName, const std::wstring& AValue,
                 DWORD AType = REG_SZ, REGSAM AView = KEY_WOW64_64KEY) {
    // The size counts the terminating null: L"64" is 3 wide characters, 6 bytes.
    Put(ASub, AName, AType, AValue.c_str(), static_cast<DWORD>((AValue.size() + 1) * sizeof(wchar_t)), AView);
  }

  std::string Path;
  HKEY Key = nullptr;
};

}  // namespace

TEST_F(WindowsRegistry, ReadsTheOracleKeysAnotherProgramWrote) {
  PutString(L"ORACLE\\KEY_OraDb19Home1", L"ORACLE_HOME", L"C:\\app\\oracle\\product\\19.0.0\\dbhome_1");
  PutString(L"ORACLE\\KEY_OraDb19Home1", L"", L"the default value");
  PutString(L"ORACLE\\KEY_OraDb19Home1", L"Kunde", L"M\u00FCller \u65E5\u672C");
  PutString(L"ORACLE\\KEY_OraDb19Home1", L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
  PutString(L"ORACLE\\KEY_OraClient12Home1", L"ORACLE_HOME", L"D:\\client");
  PutString(L"ORACLE\\alpha", L"x", L"1");
  // Text stored without its terminator, as some programs write it.
  Put(L"ORACLE\\KEY_OraDb19Home1", L"Unterminated", REG_SZ, L"abc", 3 * sizeof(wchar_t));
  const DWORD number = 7;
  Put(L"ORACLE\\KEY_OraDb19Home1", L"Number", REG_DWORD, &number, sizeof number);

  TRegistry reg;
  reg.SetRootKey(TRegistryRoot::LocalMachine);
  // A leading backslash names a path from the root key; without it the path is relative to the
  // open key.
  EXPECT_TRUE(reg.KeyExists("\\" + Path + "\\ORACLE"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + Path + "\\ORACLE"));
  EXPECT_EQ(reg.CurrentPath(), Path + "\\ORACLE");
  // The names come back sorted without case: alpha comes before the KEY_ names although 'K' sorts
  // before 'a' in byte order.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"alpha", "KEY_OraClient12Home1", "KEY_OraDb19Home1"}));
  EXPECT_TRUE(reg.KeyExists("key_oradb19home1")) << "key names compare without case";
  EXPECT_FALSE(reg.KeyExists("KEY_None"));
  ASSERT_TRUE(reg.OpenKeyReadOnly("KEY_OraDb19Home1")) << "relative to the open key";

  struct Case {
    const char* name;
    std::string value;
    bool exists;
  };
  // Value names match without case and the empty name is the default value. REG_EXPAND_SZ comes
  // back unexpanded, and a missing value reads as empty text.
  const Case cases[] = {
      {"ORACLE_HOME", "C:\\app\\oracle\\product\\19.0.0\\dbhome_1", true},
      {"oracle_home", "C:\\app\\oracle\\product\\19.0.0\\dbhome_1", true},
      {"", "the default value", true},
      {"Kunde", "M\xC3\xBCller \xE6\x97\xA5\xE6\x9C\xAC", true},
      {"Expand", "%SystemRoot%\\x", true},
      {"Unterminated", "abc", true},
      {"Missing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ValueExists and ReadString are checked together so that a missing value is told apart from
    // an empty one.
    EXPECT_EQ(reg.ValueExists(c.name), c.exists);
    EXPECT_EQ(reg.ReadString(c.name), c.value);
  }
  // A REG_DWORD is not text: ReadString throws ERegistryError with the value name in quotes.
  try {
    reg.ReadString("Number");
    ADD_FAILURE() << "a number read as text";
  } catch (const ERegistryError& e) {
    EXPECT_NE(std::string(e.what()).find("\"Number\""), std::string::npos) << e.what();
  }
  // Six: the default value, four other strings and Number.
  EXPECT_EQ(reg.GetValueNames().size(), 6u) << "the default value is one of them";
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryError) << "opened read-only";
  EXPECT_FALSE(reg.OpenKeyReadOnly("\\" + Path + "\\No\\Such\\Key"));
  EXPECT_FALSE(reg.OpenKey("\\" + Path + "\\No\\Such\\Key", false));
  EXPECT_FALSE(reg.KeyExists("\\" + Path + "\\No\\Such\\Key")) << "a failed open creates nothing";
}

TEST_F(WindowsRegistry, WritesTheServiceDirectoryAnotherProgramReads) {
  TRegistry reg;
  // With true, OpenKey creates every missing key along the path.
  ASSERT_TRUE(reg.OpenKey("\\" + Path + "\\QeltSoftware\\Velmora\\VelmoraRPro9Connector", true));
  const std::string folder = "C:\\Program Files\\Velmora \xC3\xA9t\xC3\xA9\\";
  reg.WriteString("ServiceDirectory", folder);
  wchar_t buf[256];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(Key, L"QeltSoftware\\Velmora\\VelmoraRPro9Connector", L"ServiceDirectory", RRF_RT_REG_SZ,
                         nullptr, buf, &size),
            ERROR_SUCCESS);
  // The UTF-8 text written through TRegistry is stored as UTF-16, as another program reads it.
  EXPECT_EQ(std::wstring(buf), L"C:\\Program Files\\Velmora \u00E9t\u00E9\\");
  EXPECT_EQ(reg.ReadString("servicedirectory"), folder);
  reg.WriteString("ServiceDirectory", "D:\\other\\");
  EXPECT_EQ(reg.ReadString("ServiceDirectory"), "D:\\other\\") << "a write replaces the value";

  // DeleteValue reports whether there was a value: true the first time, false once it is gone.
  EXPECT_TRUE(reg.DeleteValue("ServiceDirectory"));
  EXPECT_FALSE(reg.DeleteValue("ServiceDirectory"));
  EXPECT_FALSE(reg.ValueExists("ServiceDirectory"));
  reg.CloseKey();
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryError) << "no key open";
  EXPECT_TRUE(reg.DeleteKey("\\" + Path + "\\QeltSoftware")) << "with its subkeys";
  EXPECT_FALSE(reg.KeyExists("\\" + Path + "\\QeltSoftware"));
  // Deleting a key that no longer exists gives false rather than throwing.
  EXPECT_FALSE(reg.DeleteKey("\\" + Path + "\\QeltSoftware"));
  EXPECT_FALSE(reg.DeleteKey("\\")) << "never the root";
}

TEST_F(WindowsRegistry, ReadsThe64BitView) {
  PutString(L"View", L"Bits", L"64", REG_SZ, KEY_WOW64_64KEY);
  PutString(L"View", L"Bits", L"32", REG_SZ, KEY_WOW64_32KEY);
  // Only meaningful where the two views are apart, as on Windows and in a 64-bit wine prefix.
  HKEY view32 = nullptr;
  const std::wstring path = Utf8ToWide(Path) + L"\\View";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &view32), ERROR_SUCCESS);
  wchar_t buf[8];
  DWORD size = sizeof buf;
  ASSERT_EQ(RegGetValueW(view32, nullptr, L"Bits", RRF_RT_REG_SZ, nullptr, buf, &size), ERROR_SUCCESS);
  RegCloseKey(view32);
  ASSERT_EQ(std::wstring(buf), L"32") << "the two views are one here";

  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\" + Path + "\\View"));
  // Where the views are apart, TRegistry gets the 64-bit view's value.
  EXPECT_EQ(reg.ReadString("Bits"), "64");
}
