/*
 * Runs the sample generator and the service program for tests. The service runs through a shell
 * whose redirections send its input and both outputs through files in a scratch folder, which are
 * read back once it ends.
 */
#include "E2eSupport.h"

#include <stdlib.h>
#include <sys/wait.h>

#include "platform/FileUtils.h"
#include "support/ChildProcess.h"

namespace {

// Single-quotes one shell word; an embedded quote closes the quoting, is escaped and reopens it,
// so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

bool MakeSampleDatabase(const std::string& AFile, const std::string& AScale) {
  TChildProcess sample({VELMORA_RPRO_SAMPLE_EXE, "--out", AFile, "--scale", AScale});
  sample.DrainOutput();
  return sample.Wait() == 0;
}

TRunResult RunServiceProgram(const std::vector<std::string>& AArgs, const std::string& AScratch,
                             const std::string* AStdin) {
  std::string cmd = Quote(VELMORA_SERVICE_EXE);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  std::string in = "/dev/null";
  if (AStdin) {
    in = AScratch + "in";
    WriteFileAtomic(in, *AStdin);
  }
  cmd += " >" + Quote(AScratch + "out") + " 2>" + Quote(AScratch + "err") + " <" + Quote(in);
  TRunResult r;
  const int raw = std::system(cmd.c_str());
  // A run ended by a signal reports -1 rather than a shell status.
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.Out = ReadFileBytes(AScratch + "out");
  r.Err = ReadFileBytes(AScratch + "err");
  return r;
}

std::string ServiceLogText(const std::string& ABase) {
  std::string all;
  for (const auto& name : ListFiles(ABase + "logs/", "VelmoraSyncService_*.log"))
    all += ReadFileBytes(ABase + "logs/" + name);
  return all;
}
