// config-save-racer BASEDIR KEY COUNT [WATCHED]
//
// Saves KEY = "<KEY>-1" .. "<KEY>-COUNT" one by one the way both programs save a setting: load the
// file, change the setting, SaveConfigKeys. A COUNT of 0 goes on until a file "racer.stop" appears
// in BASEDIR. Before every step it reads the file and checks that its own previous value is still
// there; with WATCHED it also checks that the number at the end of another racer's key never goes
// down. Tests run several of these at once against one file: any lost update is printed as a line
// "lost: ...", the last line is "lost=N", and the exit status is 1 when N > 0 (2 for an error).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "config/uConnectorConfig.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"

namespace {

TStringList ReadFile() {
  TStringList file;
  if (FileExists(ConfigFilePath())) file.SetText(ScrambleConfigBytes(ReadFileBytes(ConfigFilePath())));
  return file;
}

// The number after the last '-', or -1.
long Counter(const std::string& AValue) {
  const size_t dash = AValue.rfind('-');
  return dash == std::string::npos ? -1 : std::strtol(AValue.c_str() + dash + 1, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: config-save-racer BASEDIR KEY COUNT [WATCHED]\n");
    return 2;
  }
  ExeDir = IncludeTrailingPathDelimiter(argv[1]);
  const std::string key = argv[2];
  const int count = std::atoi(argv[3]);
  const std::string watched = argc > 4 ? argv[4] : "";
  int lost = 0;
  long watchedSeen = -1;
  try {
    const std::string stopFile = ExeDir + "racer.stop";
    for (int i = 1; count > 0 ? i <= count : !FileExists(stopFile); ++i) {
      const TStringList file = ReadFile();
      const std::string mine = file.Values(key);
      if (i > 1 && mine != key + "-" + std::to_string(i - 1)) {
        ++lost;
        std::printf("lost: step %d found %s=\"%s\"\n", i, key.c_str(), mine.c_str());
        std::fflush(stdout);
      }
      if (!watched.empty()) {
        const long now = Counter(file.Values(watched));
        if (now < watchedSeen) {
          ++lost;
          std::printf("lost: step %d found %s back at %ld after %ld\n", i, watched.c_str(), now, watchedSeen);
          std::fflush(stdout);
        }
        watchedSeen = std::max(watchedSeen, now);
      }
      bool changed = false;
      ResetConfigValues();
      LoadConfig(changed);
      TStringList values = BuildConfigList();
      values.SetValue(key, key + "-" + std::to_string(i));
      ApplyConfigList(values, changed);
      SaveConfigKeys({key});
    }
  } catch (const std::exception& E) {
    std::printf("error: %s\n", E.what());
    return 2;
  }
  std::printf("lost=%d\n", lost);
  return lost == 0 ? 0 : 1;
}
