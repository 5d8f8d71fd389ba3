// The version resource: the program's own gives the compiled version; a file without one gives
// the empty text; a missing file names its path.
#include <gtest/gtest.h>

#include <string>

#include "platform/CommandLine.h"
#include "platform/FileUtils.h"
#include "platform/FileVersion.h"
#include "support/TempFolder.h"

TEST(WindowsFileVersion, ReadFromTheVersionResource) {
  TTempFolder dir("velmora-fileversion");
  // A marker alone is no version resource here.
  WriteFileAtomic(dir.File("plain.exe"), "VELMORA-FILE-VERSION:9.9.9.9");
  EXPECT_EQ(ReadFileVersion(ExecutablePath()), CompiledFileVersion());
  EXPECT_EQ(ReadFileVersion(dir.File("plain.exe")), "");
  try {
    ReadFileVersion(dir.File("missing.exe"));
    ADD_FAILURE() << "a missing file gave a version";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("\"" + dir.File("missing.exe") + "\""), std::string::npos) << e.what();
  }
}
