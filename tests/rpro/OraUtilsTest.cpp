// The registry stand-in, the Oracle client lookup, tnsnames.ora and the direct connection string.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "RProTestSupport.h"
#include "platform/FileUtils.h"
#include "platform/Registry.h"
#include "rpro/uKvOraUtils.h"

namespace {

// Points the registry at a scratch file for the test's lifetime.
class TRegistryFile {
 public:
  // Writes the given text only when it is non-empty, so an empty argument leaves no file at all.
  // The previous value of VELMORA_REGISTRY_FILE is saved before it is redirected, and FDir is
  // declared before FPath, so the folder exists when FPath is initialized.
  explicit TRegistryFile(const std::string& AText = "") : FPath(FDir.File("registry")) {
    if (!AText.empty()) WriteFileAtomic(FPath, AText);
    const char* old = getenv("VELMORA_REGISTRY_FILE");
    FOld = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("VELMORA_REGISTRY_FILE", FPath.c_str(), 1);
  }
  // Puts the variable back as it was, or removes it if it was unset before. That keeps one test's
  // file from leaking into the next.
  ~TRegistryFile() {
    if (FOld)
      setenv("VELMORA_REGISTRY_FILE", FOld->c_str(), 1);
    else
      unsetenv("VELMORA_REGISTRY_FILE");
  }
  const std::string& Path() const { return FPath; }
  const TTempFolder& Dir() const { return FDir; }

 private:
  TTempFolder FDir;
  std::string FPath;
  std::optional<std::string> FOld;
};

TEST(Registry, FileFollowsTheEnvironment) {
  TRegistryFile file;
  EXPECT_EQ(RegistryFilePath(), file.Path());
  // With the variable unset, the path falls back to the fixed system location. The destructor then
  // restores whatever value was saved.
  unsetenv("VELMORA_REGISTRY_FILE");
  EXPECT_EQ(RegistryFilePath(), "/etc/velmora/registry");
}

TEST(Registry, WritesReadsAndListsWithoutRegardToCase) {
  TRegistryFile file;
  {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly("SOFTWARE\\Velmora"));
    // The second argument true creates the key and any missing parents.
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Velmora\\Service", true));
    reg.WriteString("BaseDir", "/opt/velmora/");
    reg.WriteString("Empty", "");
    reg.WriteString("basedir", "/srv/velmora/");  // same value, other case
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Velmora\\Beta", true));
    // A leading backslash is accepted, and the intermediate key "alpha" is created along the way.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Velmora\\alpha\\Deep", true));
  }
  // A new object reads what the first wrote; no temporary file is left beside it.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\VELMORA\\service"));
  EXPECT_EQ(reg.ReadString("BASEDIR"), "/srv/velmora/");
  EXPECT_TRUE(reg.ValueExists("Empty"));
  EXPECT_FALSE(reg.ValueExists("Missing"));
  // A missing value reads as an empty string, and ValueExists is what tells it apart from the
  // stored empty value.
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_THROW(reg.WriteString("X", "y"), ERegistryError);  // read-only
  ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE\\Velmora"));
  // Subkeys are sorted without regard to case, but each keeps the case it was created with.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"alpha", "Beta", "Service"}));
  EXPECT_TRUE(reg.KeyExists("Alpha"));  // exists through its subkey
  // Exactly one file in the folder means the atomic write left no temporary file behind.
  EXPECT_EQ(ListFiles(file.Dir().Path(), "*").size(), 1u);

  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Velmora", false));
  // Deleting alpha also removes its subkey Deep. Fresh objects on the next lines reread the file,
  // so the deletion must have been saved.
  EXPECT_TRUE(reg.DeleteKey("alpha"));
  EXPECT_FALSE(TRegistry().KeyExists("\\SOFTWARE\\Velmora\\alpha\\Deep"));
  EXPECT_TRUE(TRegistry().KeyExists("\\SOFTWARE\\Velmora\\Service"));
}

TEST(Registry, BadInputNamesWhatIsWrong) {
  {
    TRegistryFile file("[HKEY_LOCAL_MACHINE\\SOFTWARE]\nno equals sign here\n");
    std::string msg = ErrorOf([] { TRegistry reg; });
    EXPECT_NE(msg.find(file.Path()), std::string::npos) << msg;
    EXPECT_NE(msg.find("line 2"), std::string::npos) << msg;
  }
  TRegistryFile file;
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\X", true));
  EXPECT_NE(ErrorOf([&] { reg.WriteString("A", "two\nlines"); }).find("\"A\""), std::string::npos);
  EXPECT_NE(ErrorOf([&] { reg.WriteString("A=B", "v"); }).find("\"A=B\""), std::string::npos);
  EXPECT_FALSE(TRegistry().ValueExists("A"));
}

// A null Base marks a failing case, and Version then holds the exact error message expected.
struct TOracleCase {
  const char* Name;
  const char* Registry;
  const char* Version;  // or the error message
  const char* Base;
};

TEST(GetOracleBase, FromTheRegistry) {
  // Cases, in order: among the KEY_ subkeys, KEY_b (the later of two) gives version "b"; the
  // WOW6432Node path is searched too; ORACLE_HOME alone loses its drive and first folder
  // ("C:\oracle\product\11.2.0\dbhome_1" becomes "product\11.2.0\dbhome_1"); ORACLE_BASE beats
  // ORACLE_HOME; the KEY_ prefix is matched with case.
  const TOracleCase cases[] = {
      {"last KEY_ subkey wins",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_a]\nORACLE_BASE=/opt/a\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_b]\nORACLE_BASE=/opt/b\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\OTHER]\nORACLE_BASE=/opt/other\n",
       "b", "/opt/b"},
      {"32-bit node",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\ORACLE\\KEY_OraClient12Home1]\nORACLE_BASE=C:\\app\n", "OraClient12Home1",
       "C:\\app"},
      {"home shortened below its first folder",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_x]\nORACLE_HOME=C:\\oracle\\product\\11.2.0\\dbhome_1\n", "x",
       "product\\11.2.0\\dbhome_1"},
      {"base preferred over home",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_x]\nORACLE_HOME=C:\\oracle\\h\nORACLE_BASE=/base\n", "x", "/base"},
      {"no ORACLE key", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nA=1\n",
       "Registry key \"ORACLE\" could not be found in GetOracleBase", nullptr},
      {"KEY_ is case-sensitive",
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\key_lower]\nORACLE_BASE=/x\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\"
       "OTHER]\nORACLE_BASE=/y\n",
       "Oracle key could not be determined in call to GetOracleBase", nullptr},
      {"no value", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_z]\nOTHER=1\n",
       "Neither ORACLE_HOME nor ORACLE_BASE were found in the registry in GetOracleBase", nullptr},
  };
  for (const TOracleCase& c : cases) {
    TRegistryFile file(c.Registry);
    // Both outputs start as "old", so a success must overwrite both of them.
    std::string version = "old", base = "old";
    if (c.Base == nullptr) {
      EXPECT_EQ(ErrorOf([&] { GetOracleBase(version, base); }), c.Version) << c.Name;
      continue;
    }
    // TLogMark captures the log from this point on, so Since() shows only what this call wrote.
    TLogMark mark;
    GetOracleBase(version, base);
    EXPECT_EQ(version, c.Version) << c.Name;
    EXPECT_EQ(base, c.Base) << c.Name;
    EXPECT_NE(mark.Since().find("Determined that Oracle version \"" + version + "\" is located at \"" + base + "\""),
              std::string::npos)
        << c.Name;
  }
}

TEST(GetOracleBase, GivenKeyPath) {
  TRegistryFile file("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mine\\KEY_q]\nORACLE_BASE=/q\n");
  std::string version, base;
  // A given key path skips the search. The version is its last segment with the KEY_ prefix
  // removed.
  GetOracleBase(version, base, "SOFTWARE\\Mine\\KEY_q");
  EXPECT_EQ(version, "q");
  EXPECT_EQ(base, "/q");
  EXPECT_EQ(ErrorOf([&] { GetOracleBase(version, base, "SOFTWARE\\Nope\\KEY_q"); }),
            "Oracle key \"SOFTWARE\\Nope\\KEY_q\" could not be opened in call to GetOracleBase");
  // After the failed open, both outputs are left empty rather than holding the previous call's "q"
  // and "/q".
  EXPECT_EQ(version, "");
  EXPECT_EQ(base, "");
}

TEST(GetTNSNamesPath, FromBaseOrRegistry) {
  EXPECT_EQ(GetTNSNamesPath("/opt/oracle", "19c"), "/opt/oracle/19c/NETWORK/ADMIN/tnsnames.ora");
  TRegistryFile file("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_12c]\nORACLE_BASE=/u01\n");
  // With an empty base, the registry supplies both the base and the version, so "ignored" is
  // replaced by "12c".
  EXPECT_EQ(GetTNSNamesPath("", "ignored"), "/u01/12c/NETWORK/ADMIN/tnsnames.ora");
}

struct TTnsCase {
  const char* Name;
  std::string Text;
  // An empty Expected means the alias must not be found.
  const char* Expected;
};

TEST(TNSConnectionString, EntriesOfSmallFiles) {
  const std::string desc = "(DESCRIPTION = (ADDRESS = (PROTOCOL = TCP)(HOST = db1)(PORT = 1521)))";
  // Line breaks are removed while indentation and tabs stay. A '#' comment runs to the end of its
  // line. For example, "(DESCRIPTION = # the primary" followed by "    (HOST = h) # (PORT = 9)"
  // and "  )" joins to "(DESCRIPTION =     (HOST = h)   )". Only names at the top level count, and
  // an exact name beats one with a domain suffix.
  const TTnsCase cases[] = {
      {"indented entry on one line",
       "RPROODS =\n  (DESCRIPTION =\n    (ADDRESS = (PROTOCOL = TCP)(HOST = db1)(PORT = 1521))\n  )\n",
       "(DESCRIPTION =    (ADDRESS = (PROTOCOL = TCP)(HOST = db1)(PORT = 1521))  )"},
      {"lower-case alias in the file", "rproods = " + desc + "\n", desc.c_str()},
      {"second entry", "OTHER = (DESCRIPTION = (HOST = x))\nRPROODS = " + desc + "\n", desc.c_str()},
      {"comments before", "# first\n# second\nRPROODS = " + desc + "\n", desc.c_str()},
      {"last entry without line end", "OTHER = (A = 1)\r\nRPROODS = " + desc, desc.c_str()},
      {"tabs stay", "RPROODS =\n\t(DESCRIPTION =\t(HOST = h))\n", "(DESCRIPTION =\t(HOST = h))"},
      {"no blanks at all", "RPROODS=(DESCRIPTION=(HOST=h)(PORT=1))\n", "(DESCRIPTION=(HOST=h)(PORT=1))"},
      {"domain suffix serves the bare name", "RPROODS.WORLD = " + desc + "\n", desc.c_str()},
      {"exact name wins over a domain", "RPROODS.WORLD = (A = 1)\nRPROODS = (B = 2)\n", "(B = 2)"},
      {"alias list", "RPRO, RPROODS , OTHER =\n  (C = 3)\n", "(C = 3)"},
      {"comments inside the entry", "RPROODS =\n  (DESCRIPTION = # the primary\n    (HOST = h) # (PORT = 9)\n  )\n",
       "(DESCRIPTION =     (HOST = h)   )"},
      {"entry after a multi-line one", "OTHER =\n (DESCRIPTION =\n  (HOST = x)\n )\nRPROODS=\n (HOST = y)\n", "(HOST = y)"},
      {"name inside another entry does not match", "OTHER = (RPROODS = (HOST = x))\n", ""},
      {"comment as last line, alias absent", "OTHER = (A = 1)\n# the end", ""},
      {"no = at all", "just some text\nwithout entries\n", ""},
      {"empty file", "", ""},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBFRPROODS = (HOST = h)\n", "(HOST = h)"},
      {"UTF-16 byte-order mark", std::string("\xFF\xFER\0P\0R\0O\0O\0D\0S\0 \0=\0 \0(\0H\0)\0\n\0", 30), "(H)"},
  };
  TTempFolder dir;
  for (const TTnsCase& c : cases) {
    std::string path = dir.File("tnsnames.ora");
    WriteFileAtomic(path, c.Text);
    // The alias is given in lower case with blanks around it, so it must be trimmed and matched
    // without regard to case.
    EXPECT_EQ(TNSConnectionString(" rproods ", path), c.Expected) << c.Name;
  }
}

TEST(TNSConnectionString, IncludesAndBrokenFiles) {
  TTempFolder dir;
  ASSERT_TRUE(ForceDirectories(dir.Path() + "inc"));
  WriteFileAtomic(dir.File("inc/more.ora"), "RPROODS = (HOST = included)\n");
  WriteFileAtomic(dir.File("tnsnames.ora"), "OTHER = (A = 1)\nIFILE = inc/more.ora\n");
  EXPECT_EQ(TNSConnectionString("RPROODS", dir.File("tnsnames.ora")), "(HOST = included)");
  WriteFileAtomic(dir.File("abs.ora"), "IFILE=\"" + dir.File("inc/more.ora") + "\"\n");
  EXPECT_EQ(TNSConnectionString("RPROODS", dir.File("abs.ora")), "(HOST = included)");

  const struct {
    const char* Name;
    std::string Text;
    std::string Error;
  } broken[] = {
      {"unclosed description", "RPROODS = (DESCRIPTION = (HOST = h)\n",
       "Unbalanced parentheses in the entry \"RPROODS\" of \"" + dir.File("broken.ora") + "\""},
      {"missing include", "IFILE = nowhere.ora\n",
       "IFILE \"" + dir.File("nowhere.ora") + "\" named in \"" + dir.File("broken.ora") + "\" not found"},
      {"include of itself", "IFILE = broken.ora\n", "IFILE nesting deeper than 8"},
  };
  for (const auto& c : broken) {
    WriteFileAtomic(dir.File("broken.ora"), c.Text);
    const std::string error = ErrorOf([&] { TNSConnectionString("RPROODS", dir.File("broken.ora")); });
    EXPECT_NE(error.find(c.Error), std::string::npos) << c.Name << ": " << error;
  }
}

TEST(TNSConnectionString, FileFromTheOracleEnvironment) {
  TTempFolder dir;
  ASSERT_TRUE(ForceDirectories(dir.Path() + "admin") && ForceDirectories(dir.Path() + "home/network/admin"));
  const std::string admin = dir.File("admin/tnsnames.ora"), home = dir.File("home/network/admin/tnsnames.ora");
  // An empty value unsets the variable, so each step controls exactly which Oracle variables
  // exist.
  auto set = [](const char* name, const std::string& value) {
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
  };
  set("TNS_ADMIN", "");
  set("ORACLE_HOME", "");
  EXPECT_EQ(FindTNSNamesFile(), "");
  set("ORACLE_HOME", dir.File("home"));
  EXPECT_EQ(FindTNSNamesFile(), "") << "no file there yet";
  WriteFileAtomic(home, "RPROODS = (H = home)\n");
  // A file under ORACLE_HOME/network/admin is used when TNS_ADMIN is unset.
  EXPECT_EQ(FindTNSNamesFile(), home);
  set("TNS_ADMIN", dir.File("admin"));
  // TNS_ADMIN is preferred only when its folder actually contains tnsnames.ora. Otherwise the
  // ORACLE_HOME file is still used.
  EXPECT_EQ(FindTNSNamesFile(), home) << "TNS_ADMIN without the file";
  WriteFileAtomic(admin, "RPROODS = (H = admin)\n");
  EXPECT_EQ(FindTNSNamesFile(), admin);
  set("TNS_ADMIN", "");
  set("ORACLE_HOME", "");
}

TEST(TNSConnectionString, Errors) {
  TTempFolder dir;
  // An alias of only blanks is refused before any file is read.
  EXPECT_EQ(ErrorOf([] { TNSConnectionString("  ", "x"); }), "Invalid alias passed to TNSConnectionString");
  const std::string given = dir.File("missing.ora");
  EXPECT_EQ(ErrorOf([&] { TNSConnectionString("RPROODS", given); }),
            "\"" + given + "\" not found in call to TNSConnectionString using configured path");
  // The message shows the computed path along with the base and version it came from, which tells
  // the user which setting to fix.
  EXPECT_EQ(ErrorOf([&] { TNSConnectionString("RPROODS", "", dir.Path() + "base", "19c"); }),
            "\"" + dir.Path() + "base/19c/NETWORK/ADMIN/tnsnames.ora\" not found in call to TNSConnectionString "
            "using OracleBase=\"" + dir.Path() + "base\" and Version=\"19c\"");
  // Without a base the registry is asked.
  TRegistryFile file("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ORACLE\\KEY_9]\nORACLE_BASE=" + dir.Path() + "ora\n");
  ASSERT_TRUE(ForceDirectories(dir.Path() + "ora/9/NETWORK/ADMIN"));
  WriteFileAtomic(dir.Path() + "ora/9/NETWORK/ADMIN/tnsnames.ora", "RPROODS = (HOST = found)\n");
  // With neither a path nor a base, the base and version come from the registry: KEY_9 gives
  // version "9".
  EXPECT_EQ(TNSConnectionString("RPROODS"), "(HOST = found)");
}

TEST(ConstructOracleADOConnectionString, ExactText) {
  // The expected text is pinned byte for byte, including "(ADDRESS= ", "(PORT = 1521)" and the
  // doubled ";;", so any change to the format breaks this test.
  EXPECT_EQ(ConstructOracleADOConnectionString("RPROODS", "custom", "k58w3p", "db.example", "OraOLEDB.Oracle", 1521),
            "Provider=OraOLEDB.Oracle;Data Source=(DESCRIPTION=(ADDRESS_LIST=(ADDRESS= (PROTOCOL=TCP)(HOST=db.example)"
            "(PORT = 1521)))(CONNECT_DATA=(SERVICE_NAME=RPROODS)));;User Id=custom;Password=k58w3p;");
}

}  // namespace
