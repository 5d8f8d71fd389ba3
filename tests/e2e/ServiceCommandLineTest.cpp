// The service program run as a whole: its operator switches against a fresh base folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "E2eSupport.h"
#include "config/uConnectorConfig.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "support/ChildProcess.h"

namespace {

// Each test gets its own fresh folder. Dir keeps the scratch in, out and err files of every run.
// Base, below it, is not created here, so a test that needs it before the first run creates it
// itself.
class ServiceProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the template must be a writable array rather than
    // a string literal.
    char tmpl[] = "/tmp/velmora-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The trailing separator matters because RunServiceProgram and ServiceLogText append file
    // names to it directly.
    Dir = IncludeTrailingPathDelimiter(tmpl);
    Base = Dir + "base/";
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  // Scratch files go to Dir rather than Base, so they never mix with the files the program writes.
  TRunResult Run(const std::vector<std::string>& args) const { return RunServiceProgram(args, Dir); }
  std::string LogText() const { return ServiceLogText(Base); }

  std::string Dir, Base;
};

}  // namespace

TEST_F(ServiceProgramTest, SetThenShowInABaseFolder) {
  // Single and double dashes are mixed, and so is key case: DBPASSWORD is expected back as
  // dbpassword from -show.
  TRunResult set = Run({"-basedir=" + Base, "-set=dbhostname=rpro-db", "--set=velmora_api_key=SECRET-KEY-123",
                        "-set=DBPASSWORD=SECRET-PW-456", "-set=velmora_batch_size=200", "-set=mondaytime1=9:05 pm",
                        "-set=dbprovider=SQLite"});
  ASSERT_EQ(set.Status, 0) << set.Err;
  struct stat st {};
  ASSERT_EQ(stat((Base + "VelmoraRPro9.cfg").c_str(), &st), 0);
  // Owner read and write only, since the file holds the API key and the database password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(set.Err.find("mondaytime1: \"9:05 pm\" is stored as \"09:05 PM\""), std::string::npos) << set.Err;

  TRunResult show = Run({"--basedir=" + Base, "-show"});
  ASSERT_EQ(show.Status, 0) << show.Err;
  // dbuser and qeltftpusername were never set, so -show also prints values that were not given.
  for (const char* line : {"dbhostname=rpro-db\n", "velmora_api_key=********\n", "dbpassword=********\n",
                           "velmora_batch_size=200\n", "mondaytime1=09:05 PM\n", "dbprovider=SQLite\n",
                           "dbuser=custom\n", "qeltftpusername=qeltsupport\n"})
    EXPECT_NE(show.Out.find(line), std::string::npos) << line << "in\n" << show.Out;
  // -show has a fixed key order, not the order of the -set switches: velmora_api_key was given
  // before dbprovider but is printed after it.
  EXPECT_LT(show.Out.find("dbhostname="), show.Out.find("dbprovider="));
  EXPECT_LT(show.Out.find("dbprovider="), show.Out.find("velmora_api_key="));
  // Lines end in LF alone.
  EXPECT_EQ(show.Out.find('\r'), std::string::npos);

  const std::string log = LogText();
  EXPECT_NE(log.find("START OF LOG"), std::string::npos);
  EXPECT_NE(log.find("ExeDir: " + Base), std::string::npos);
  EXPECT_NE(log.find("LogDir: " + Base + "logs/"), std::string::npos);
  // The configuration file is read raw, so this shows only that neither secret is stored as its
  // plain bytes.
  for (const std::string& text : {set.Out, set.Err, show.Out, show.Err, log, ReadFileBytes(Base + "VelmoraRPro9.cfg")}) {
    EXPECT_EQ(text.find("SECRET-KEY-123"), std::string::npos);
    EXPECT_EQ(text.find("SECRET-PW-456"), std::string::npos);
  }
}

// One unknown key refuses the whole run, including the valid dbhostname given before it.
TEST_F(ServiceProgramTest, UnknownKeyExitsTwoNamingIt) {
  TRunResult r = Run({"-basedir=" + Base, "-set=dbhostname=x", "-set=no_such_key=1"});
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("no_such_key"), std::string::npos) << r.Err;
  // Base started empty, so an absent file proves nothing at all was written.
  EXPECT_FALSE(FileExists(Base + "VelmoraRPro9.cfg")) << "nothing is saved";
}

TEST_F(ServiceProgramTest, SetRefusesValuesTheServiceCannotUse) {
  // A valid save first gives the baseline bytes that every refused -set below must leave
  // untouched.
  ASSERT_EQ(Run({"-basedir=" + Base, "-set=scaninterval=600000", "-set=dbhostname=kept"}).Status, 0);
  const std::string before = ReadFileBytes(Base + "VelmoraRPro9.cfg");
  struct TCase {
    std::string Set;
    std::string Err;  // part of standard error
  };
  const TCase cases[] = {
      {"scaninterval=-5", "scaninterval: \"-5\" is not allowed; it must be a whole number from 1000 to 2147483647"},
      {"scaninterval=0", "scaninterval: \"0\" is not allowed; it must be a whole number from 1000 to 2147483647"},
      {"scaninterval=ten", "it must be a whole number from 1000 to 2147483647"},
      {"dbconnectdelay=3000000", "dbconnectdelay: \"3000000\" is not allowed; it must be a whole number from 0 to 2147483"},
      {"velmora_batch_size=0", "velmora_batch_size: \"0\" is not allowed"},
      {"velmora_max_in_flight=17", "velmora_max_in_flight: \"17\" is not allowed; it must be a whole number from 1 to 16"},
      {"velmora_api_key=abc\nPART2", "velmora_api_key: a value cannot hold a line break"},
      {"dbhostname=host\r\nscaninterval=1", "dbhostname: a value cannot hold a line break"},
  };
  // The dbhostname case would add a second key line through CR LF. Each refused value must exit 2
  // without changing the file.
  for (const TCase& c : cases) {
    const TRunResult r = Run({"-basedir=" + Base, "-set=" + c.Set});
    EXPECT_EQ(r.Status, 2) << c.Set;
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Set << ": " << r.Err;
    // PART2 follows the line break in the API key case; a refused value must not be echoed past
    // its line break.
    EXPECT_EQ(r.Err.find("PART2"), std::string::npos) << r.Err;
  }
  EXPECT_EQ(ReadFileBytes(Base + "VelmoraRPro9.cfg"), before) << "nothing was saved";
  EXPECT_EQ(LogText().find("PART2"), std::string::npos);
}

TEST_F(ServiceProgramTest, SetNeverReplacesAFileThatIsNoConfigurationUnlessForced) {
  ASSERT_TRUE(ForceDirectories(Base));
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  // Random bytes, and a configuration that was never scrambled.
  std::string noise;
  // The pattern is deterministic: i = 0 gives 13 and i = 1 gives 7932 % 256 = 252. Because 7919 is
  // odd, every run of 256 indices hits each byte value once, and 4096 bytes give sixteen such
  // runs.
  for (int i = 0; i < 4096; ++i) noise += static_cast<char>((i * 7919 + 13) % 256);
  const TCase cases[] = {{"random bytes", noise}, {"plain text", "dbhostname=x\r\nscaninterval=600000\r\n"}};
  for (const TCase& c : cases) {
    // Each case writes its bytes again, since the forced run of the previous case replaced the
    // file.
    WriteFileAtomic(Base + "VelmoraRPro9.cfg", c.Bytes);
    const TRunResult refused = Run({"-basedir=" + Base, "-set=dbhostname=new"});
    EXPECT_EQ(refused.Status, 2) << c.Name;
    // Both the unscrambled text and the noise are refused with the same message. The message must
    // also point the operator to -force.
    EXPECT_NE(refused.Err.find("holds no configuration line"), std::string::npos) << c.Name << ": " << refused.Err;
    EXPECT_NE(refused.Err.find("-force"), std::string::npos) << refused.Err;
    EXPECT_EQ(ReadFileBytes(Base + "VelmoraRPro9.cfg"), c.Bytes) << c.Name;

    // After -force, -show reads dbhostname=new back, so a whole readable configuration replaced
    // the junk.
    const TRunResult forced = Run({"-basedir=" + Base, "-force", "-set=dbhostname=new"});
    EXPECT_EQ(forced.Status, 0) << c.Name << ": " << forced.Err;
    EXPECT_NE(Run({"-basedir=" + Base, "-show"}).Out.find("dbhostname=new\n"), std::string::npos) << c.Name;
  }
}

// The HTTP library and the many libraries it pulls in are loaded by the first request only, so
// the operator's quick switches start fast. The loader's own record of the files it opened says so.
TEST_F(ServiceProgramTest, SwitchesThatSendNothingNeverLoadTheHttpLibrary) {
  // Writes a configuration first, so that -show and -status have one to read.
  ASSERT_EQ(Run({"-basedir=" + Base, "-set=dbprovider=SQLite"}).Status, 0);
  int run = 0;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-basedir=" + Base, "-show"}, {"-basedir=" + Base, "-status"}, {"-help"}, {"-version"}}) {
    const std::string record = Dir + "loaded-" + std::to_string(++run);
    // LD_DEBUG=files makes the glibc dynamic loader record each shared object it opens.
    // LD_DEBUG_OUTPUT names the record file, and the loader appends the process id to that name.
    // This is why the records of both the shell and the program are gathered with a ".*" pattern.
    setenv("LD_DEBUG", "files", 1);
    setenv("LD_DEBUG_OUTPUT", record.c_str(), 1);
    const TRunResult r = Run(args);
    // Unset at once, so later runs in the loop and the other tests start without loader records.
    unsetenv("LD_DEBUG");
    unsetenv("LD_DEBUG_OUTPUT");
    std::string loaded;
    for (const auto& name : ListFiles(Dir, ExtractFileName(record) + ".*")) loaded += ReadFileBytes(Dir + name);
    // Finding libsqlite3 proves a record was written at all, which makes the absence of libcurl
    // meaningful.
    EXPECT_NE(loaded.find("libsqlite3"), std::string::npos) << args.back() << ": no record of the linked libraries";
    EXPECT_EQ(loaded.find("libcurl"), std::string::npos) << args.back() << " loaded the HTTP library (status " << r.Status << ")";
  }
}

TEST_F(ServiceProgramTest, HelpVersionAndUsageErrors) {
  TRunResult help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* sw : {"-basedir=DIR", "-set=KEY=VALUE", "-show", "-help", "-version", "-loglevel=N"})
    EXPECT_NE(help.Out.find(sw), std::string::npos) << sw;

  TRunResult version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  // rfind with position 0 is a starts-with test: the version line must begin with the program
  // name.
  EXPECT_EQ(version.Out.rfind("VelmoraSyncService ", 0), 0u) << version.Out;

  struct Case {
    std::vector<std::string> args;
    const char* mention;
  };
  // Each usage error must exit 2 and name the offending switch or the expected form.
  const Case cases[] = {
      {{"-once", "-console"}, "cannot be combined"},
      {{"-frobnicate"}, "-frobnicate"},
      {{"-set=novalue"}, "KEY=VALUE"},
      {{"-show=x"}, "takes no value"},
      {{"stray"}, "stray"},
  };
  for (const auto& c : cases) {
    TRunResult r = Run(c.args);
    EXPECT_EQ(r.Status, 2) << c.mention;
    EXPECT_NE(r.Err.find(c.mention), std::string::npos) << r.Err;
  }
}

// -set holds the configuration lock from its load to its save, and so does every save of the
// other program: each side keeps seeing its own latest value, none is put back.
TEST_F(ServiceProgramTest, SetRacingAnotherProgramsSavesLosesNoUpdate) {
  ASSERT_EQ(Run({"-basedir=" + Base, "-set=dbhostname=h-0"}).Status, 0);
  const std::string file = Base + "VelmoraRPro9.cfg";
  // Descrambles the file's current bytes and returns its dbhostname value.
  auto hostInFile = [&] {
    TStringList lines;
    lines.SetText(ScrambleConfigBytes(ReadFileBytes(file)));
    return lines.Values("dbhostname");
  };
  // Saves ftpdirectory over and over, and says when it finds one of its values put back.
  TChildProcess racer({VELMORA_CONFIG_RACER_EXE, Base, "ftpdirectory", "0", "dbhostname"});
  ASSERT_GT(racer.Pid(), 0);
  std::vector<std::string> lost;
  // Eight saves with the distinct values h-1 to h-8. Any other value found afterwards means a
  // stale save put an older one back.
  for (int i = 1; i <= 8; ++i) {
    const TRunResult r = Run({"-basedir=" + Base, "-set=dbhostname=h-" + std::to_string(i)});
    ASSERT_EQ(r.Status, 0) << r.Err;
    // A save of the racer that read the file before this one's would land within milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const std::string host = hostInFile(); host != "h-" + std::to_string(i))
      lost.push_back("-set " + std::to_string(i) + " found dbhostname=" + host);
  }
  // An empty racer.stop file in the base folder tells the racer to finish.
  WriteFileAtomic(Base + "racer.stop", "");
  std::string racerOut;
  // Collects the racer's lines until a read comes back empty.
  for (std::string line; !(line = racer.ReadLine(60000)).empty();) racerOut += line + "\n";
  EXPECT_EQ(racer.Wait(), 0) << racerOut;
  // The racer saw none of its own values undone, and the check below sees none of this side's
  // values undone.
  EXPECT_EQ(racerOut, "lost=0\n");
  EXPECT_EQ(lost, std::vector<std::string>{});
}
