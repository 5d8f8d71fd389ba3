/*
 * This is the Windows form of ExpectOwnerOnly. It reads the file's access list and expects every
 * entry to name the current user, LocalSystem or the built-in Administrators group. The user's SID
 * comes from the process token, and each entry's SID is compared with it and with the two
 * well-known SIDs.
 */
#include <aclapi.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "ConfigTestSupport.h"
#include "platform/windows/WinText.h"

void ExpectOwnerOnly(const std::string& APath) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  BYTE userBuf[512];
  DWORD userSize = sizeof userBuf;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuf, userSize, &userSize));
  CloseHandle(token);
  PSID user = reinterpret_cast<TOKEN_USER*>(userBuf)->User.Sid;

  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring path = Utf8ToWide(APath);
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS))
      << APath;
  // A null DACL grants everyone access, so it must fail here rather than pass an empty loop.
  ASSERT_NE(dacl, nullptr) << APath << ": no access list lets everyone in";
  EXPECT_GT(dacl->AceCount, 0) << APath;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    // The SID starts at the same offset in allowed and denied entries, so each entry is read
    // through the allowed-entry layout.
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    bool allowed = EqualSid(sid, user);
    for (WELL_KNOWN_SID_TYPE admin : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
      BYTE buf[SECURITY_MAX_SID_SIZE];
      DWORD size = sizeof buf;
      ASSERT_TRUE(CreateWellKnownSid(admin, nullptr, buf, &size));
      allowed = allowed || EqualSid(sid, buf);
    }
    EXPECT_TRUE(allowed) << APath << ": entry " << i << " lets someone else in";
  }
  // sd owns the memory that dacl points into, so it is freed only after the loop.
  LocalFree(sd);
}
