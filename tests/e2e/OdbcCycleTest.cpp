// The whole program reading a SQLite copy of the database through ODBC (the SQLite ODBC driver
// with the Oracle extension, as on a test bench without Oracle) gives the same records, to the
// byte, as reading it through the embedded backend.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "platform/FileUtils.h"
#include "support/TempFolder.h"

namespace {

// Every dry-run file's text by resource, the files' texts in sorted order: files written within
// one millisecond sort by their batch number, not by the order they were written in, so the
// order of the names is not the same in two runs.
std::map<std::string, std::string> DryRunText(const std::string& AFolder) {
  std::map<std::string, std::vector<std::string>> files;
  for (const std::string& name : ListFiles(AFolder, "*.json")) {
    // yyyymmdd_hhnnss_zzz_<resource>_bNNNN.json: the stamps differ between the runs.
    const std::string resource = name.substr(20, name.rfind("_b") - 20);
    files[resource].push_back(ReadFileBytes(AFolder + name));
  }
  std::map<std::string, std::string> byResource;
  for (auto& [resource, texts] : files) {
    std::sort(texts.begin(), texts.end());
    for (const std::string& text : texts) byResource[resource] += text + "\n";
  }
  return byResource;
}

TEST(OdbcCycleTest, ThroughTheSQLiteDriverTheRecordsAreTheEmbeddedBackendsToTheByte) {
  if (std::system("odbcinst -q -d 2>/dev/null | grep -qx '\\[SQLite3\\]'") != 0)
    GTEST_SKIP() << "the SQLite3 ODBC driver is not registered";
  TTempFolder dir("velmora-odbc-cycle");
  const std::string db = dir.File("sample.db");
  ASSERT_TRUE(MakeSampleDatabase(db));
  WriteFileAtomic(dir.File("odbc.ini"), "[velmora-sample]\nDriver=SQLite3\nDatabase=" + db +
                                            "\nLoadExt=" + VELMORA_ORACLE_EXT + "\n");
  setenv("ODBCINI", dir.File("odbc.ini").c_str(), 1);

  std::map<std::string, std::string> text[2];
  const char* provider[2][2] = {{"-set=dbprovider=SQLite", nullptr}, {"-set=dbprovider=ODBC", "-set=dbhostname=velmora-sample"}};
  for (int i = 0; i < 2; ++i) {
    const std::string base = dir.File(i == 0 ? "embedded/" : "odbc/");
    ForceDirectories(base);
    std::vector<std::string> set = {"-basedir=" + base, provider[i][0], "-set=dbfile=" + db, "-set=dbconnectdelay=0",
                                    "-set=velmora_dry_run=1", "-set=velmora_dry_run_path=" + base + "dry"};
    if (provider[i][1]) set.push_back(provider[i][1]);
    ASSERT_EQ(RunServiceProgram(set, base).Status, 0);
    const TRunResult once = RunServiceProgram({"-basedir=" + base, "-once"}, base);
    ASSERT_EQ(once.Status, 0) << once.Out << once.Err << ServiceLogText(base);
    text[i] = DryRunText(base + "dry/");
  }
  unsetenv("ODBCINI");
  EXPECT_NE(ServiceLogText(dir.File("odbc/")).find("Using the ODBC data source \"velmora-sample\""), std::string::npos);
  ASSERT_EQ(text[0].size(), 9u) << "every kind of record";
  for (const auto& [resource, embedded] : text[0]) EXPECT_EQ(text[1][resource], embedded) << resource;
}

}  // namespace
