#include "service/uServiceProgram.h"

#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "service/uServiceCommandLine.h"

namespace {

TEST(ServiceProgram, RunModesFromTheCommandLine) {
  struct Row {
    std::vector<std::string> Args;
    TServiceJob Job;
    bool Error;
  } rows[] = {
      {{}, TServiceJob::Run, false},
      {{"/CONSOLE"}, TServiceJob::Console, false},
      {{"-Console"}, TServiceJob::Console, false},
      {{"--once"}, TServiceJob::Once, false},
      {{"/install"}, TServiceJob::Install, false},
      {{"-uninstall", "-basedir=/srv/v"}, TServiceJob::Uninstall, false},
      {{"-once", "-console"}, TServiceJob::Help, true},
      {{"console"}, TServiceJob::Help, true},  // a switch begins with "-" or "/"
  };
  for (const Row& r : rows) {
    std::vector<std::string> args{"VelmoraSyncService"};
    args.insert(args.end(), r.Args.begin(), r.Args.end());
    SetCommandLine(args);
    TServiceOptions o = ParseServiceCommandLine();
    SCOPED_TRACE(r.Args.empty() ? "(none)" : r.Args[0]);
    EXPECT_EQ(o.Job, r.Job);
    EXPECT_EQ(!o.Error.empty(), r.Error) << o.Error;
  }
  SetCommandLine(std::vector<std::string>{"VelmoraSyncService"});
}

TEST(ServiceProgram, CycleSummaryTable) {
  TCycleReport report{false, {{"locations", 3, 3, 0, "ok"}, {"customers", 120, 100, 20, "failed"}}};
  EXPECT_EQ(FormatCycleReport(report),
            "Pass               Rows    Batches     Failed  Status\n"
            "locations             3          3          0  ok\n"
            "customers           120        100         20  failed\n"
            "Result: failed\n");
  EXPECT_EQ(FormatCycleReport(TCycleReport{true, {}}).substr(FormatCycleReport(TCycleReport{true, {}}).rfind("Result")),
            "Result: completed\n");
}

}  // namespace
