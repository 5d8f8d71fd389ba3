/*
 * Checks the service's command-line parsing, its usage text and the cycle summary table. Each case
 * sets the process-wide command line with SetCommandLine, calls ParseServiceCommandLine and
 * inspects the returned TServiceOptions. The command line is shared state, so each test puts back
 * a bare program name before it ends. The report tests build a TCycleReport directly or convert a
 * TSyncCycleSummary through CycleReportOf, then compare the exact text FormatCycleReport returns.
 */
#include "service/uServiceProgram.h"

#include <gtest/gtest.h>

#include "platform/CommandLine.h"
#include "service/uServiceCommandLine.h"
#include "service/uSyncCycleAdapter.h"
#include "sync/uVelmoraSync.h"

namespace {

TEST(ServiceProgram, RunModesFromTheCommandLine) {
  // One case: the switches after the program name, the job the parser must pick, and whether it
  // must also set an error. A rejected command line comes back as the Help job with a non-empty
  // Error.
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
      {{"-status"}, TServiceJob::Status, false},
      {{"-status", "-json"}, TServiceJob::Status, false},
      {{"-json"}, TServiceJob::Help, true},
      {{"-check"}, TServiceJob::Check, false},
      {{"-reset=customers"}, TServiceJob::Reset, false},
      {{"-reset=all", "-force"}, TServiceJob::Reset, false},
      {{"-reset=stock"}, TServiceJob::Help, true},
      {{"-reset=customers", "-once"}, TServiceJob::Help, true},
      {{"-once", "-only=customers, Orders"}, TServiceJob::Once, false},
      {{"-only=customers"}, TServiceJob::Help, true},
      {{"-once", "-only=all"}, TServiceJob::Help, true},
      {{"-deadletter"}, TServiceJob::DeadLetter, false},
      {{"-deadletter=customers"}, TServiceJob::Help, true},
      {{"--replay-deadletter"}, TServiceJob::ReplayDeadLetter, false},
      {{"/replay-deadletter:orderitems"}, TServiceJob::ReplayDeadLetter, false},
      {{"-replay-deadletter=catalogue"}, TServiceJob::Help, true},  // a pass, not a resource
      {{"-replay-deadletter", "-once"}, TServiceJob::Help, true},
  };
  for (const Row& r : rows) {
    // The program name goes first, as argv[0], so the rows list only the switches.
    std::vector<std::string> args{"VelmoraSyncService"};
    args.insert(args.end(), r.Args.begin(), r.Args.end());
    SetCommandLine(args);
    TServiceOptions o = ParseServiceCommandLine();
    // Names the first switch in a failure message, so a failing row can be found among the loop's
    // cases.
    SCOPED_TRACE(r.Args.empty() ? "(none)" : r.Args[0]);
    EXPECT_EQ(o.Job, r.Job);
    // An empty Error means the parse succeeded; the message is printed when the expectation fails.
    EXPECT_EQ(!o.Error.empty(), r.Error) << o.Error;
  }
  // Leaves a bare command line, so tests that run after this one parse no leftover switches.
  SetCommandLine(std::vector<std::string>{"VelmoraSyncService"});
}

TEST(ServiceProgram, ReplayTakesAnOptionalResourceAndNamesTheValidOnes) {
  // A bare switch leaves ReplayResource empty, while "=refunds" carries the name through.
  for (const auto& [arg, resource] : std::vector<std::pair<std::string, std::string>>{
           {"-replay-deadletter", ""}, {"-replay-deadletter=refunds", "refunds"}}) {
    SetCommandLine(std::vector<std::string>{"VelmoraSyncService", arg});
    EXPECT_EQ(ParseServiceCommandLine().ReplayResource, resource) << arg;
  }
  // "stock" is not a resource, so the error names the switch and lists every valid resource in
  // order.
  SetCommandLine(std::vector<std::string>{"VelmoraSyncService", "-replay-deadletter=stock"});
  EXPECT_EQ(ParseServiceCommandLine().Error,
            "Unknown resource \"stock\" in \"-replay-deadletter=stock\"; the resources are locations, users, "
            "customers, products, variants, orders, orderitems, refunds");
  SetCommandLine(std::vector<std::string>{"VelmoraSyncService"});
  // The usage text is searched for fragments rather than compared whole, so only these two lines'
  // wording and column spacing are pinned.
  EXPECT_NE(ServiceUsage().find("  -replay-deadletter[=RESOURCE]  read the held rows"), std::string::npos)
      << ServiceUsage();
  EXPECT_NE(ServiceUsage().find("  -deadletter         list the rows held"), std::string::npos) << ServiceUsage();
}

TEST(ServiceProgram, CycleSummaryTable) {
  // The first field is the success flag. Each pass follows as name, rows, batches, failed,
  // rejected and status text, in the column order of the table.
  TCycleReport report{false, {{"locations", 3, 3, 0, 0, "ok"}, {"customers", 120, 100, 20, 7, "failed"}}};
  // Numbers are right-aligned in fixed-width columns, the status is printed as given, and the last
  // line follows the success flag.
  EXPECT_EQ(FormatCycleReport(report),
            "Pass               Rows    Batches     Failed   Rejected  Status\n"
            "locations             3          3          0          0  ok\n"
            "customers           120        100         20          7  failed\n"
            "Result: failed\n");
  // An empty pass list still ends with a Result line. Only the text from the last "Result" onward
  // is compared, so the header is not checked here.
  EXPECT_EQ(FormatCycleReport(TCycleReport{true, {}}).substr(FormatCycleReport(TCycleReport{true, {}}).rfind("Result")),
            "Result: completed\n");
}

TEST(ServiceProgram, CycleReportOfASummaryEndedByAnError) {
  TSyncCycleSummary summary;
  // Rejected rows are a thousandth of the rows read, by integer division: 2000 gives 2 and 12
  // gives 0.
  auto pass = [](const char* name, TSyncPassOutcome outcome, int64_t rows, int batches, std::string error = "") {
    TSyncPassSummary p;
    p.Name = name;
    p.Outcome = outcome;
    p.RowsRead = rows;
    p.BatchesDelivered = batches;
    p.RowsRejected = rows / 1000;
    p.Error = std::move(error);
    return p;
  };
  // Three passes: one complete, one ended by an error, one never reached.
  summary.Passes = {pass("customers", TSyncPassOutcome::Complete, 2000, 40),
                    pass("orders", TSyncPassOutcome::Error, 12, 0, "no such table: invc_item"),
                    pass("refunds", TSyncPassOutcome::NotRun, 0, 0)};
  const TCycleReport report = CycleReportOf(summary);
  EXPECT_FALSE(report.Success);
  // Outcomes become lower-case status words, and an error outcome gets its message after "error:
  // ". Failed stays 0 because the helper never sets it.
  EXPECT_EQ(FormatCycleReport(report),
            "Pass               Rows    Batches     Failed   Rejected  Status\n"
            "customers          2000         40          0          2  complete\n"
            "orders               12          0          0          0  error: no such table: invc_item\n"
            "refunds               0          0          0          0  not run\n"
            "Result: failed\n");
}

}  // namespace
