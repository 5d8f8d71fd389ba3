// Leftovers of killed saves on Windows: removed when their process is gone, never written through.
#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "platform/FileUtils.h"
#include "support/TempFolder.h"

namespace {

// Some other process that runs now (the wine or Windows system processes always do).
DWORD OtherRunningPid() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  DWORD pid = 0;
  // Stops at the first process that is neither pid 0 nor this one; if none is found pid stays 0,
  // which the test asserts against.
  for (BOOL ok = Process32FirstW(snap, &e); ok && !pid; ok = Process32NextW(snap, &e))
    if (e.th32ProcessID != 0 && e.th32ProcessID != GetCurrentProcessId()) pid = e.th32ProcessID;
  CloseHandle(snap);
  return pid;
}

TEST(WindowsAtomicSave, LeftoverTempFilesOfGoneSaversAreRemoved) {
  TTempFolder dir{"velmora-atomic"};
  const std::string path = dir.File("settings.cfg");
  const DWORD live = OtherRunningPid();
  ASSERT_NE(live, 0u);
  const struct {
    const char* What;
    std::string Name;
    bool Kept;
  } cases[] = {
      {"own pid, longer leftover", path + ".tmp" + std::to_string(GetCurrentProcessId()), false},
      {"process that is gone", path + ".tmp4294967292", false},
      {"process that runs", path + ".tmp" + std::to_string(live), true},
      {"not a pid", path + ".tmpx", true},
  };
  // Every leftover is created first. The single save of path afterwards is what removes those
  // whose process is gone or is this one, and it keeps the others.
  for (const auto& c : cases) WriteFileAtomic(c.Name, "0123456789 leftover secrets that must vanish");
  WriteFileAtomic(path, "new");
  // The own-pid leftover is longer than "new", so this also shows that no tail of it survives.
  EXPECT_EQ(ReadFileBytes(path), "new");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FileExists(c.Name), c.Kept);
  }
}

TEST(WindowsAtomicSave, TempNameThatCannotBeRemovedFailsTheSave) {
  TTempFolder dir{"velmora-atomic"};
  const std::string path = dir.File("settings.cfg");
  WriteFileAtomic(path, "old");
  const std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId());
  // A folder at this process's temp name cannot be removed as a leftover, so the save throws and
  // the old content stays.
  ASSERT_TRUE(ForceDirectories(tmp));
  EXPECT_THROW(WriteFileAtomic(path, "value"), EFileError);
  EXPECT_EQ(ReadFileBytes(path), "old");
}

}  // namespace
