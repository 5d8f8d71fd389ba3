// What the Windows service reports to the service control manager through its life.
#include <gtest/gtest.h>

#include <vector>

#include "platform/windows/ServiceStatus.h"

namespace {
// Both constants are read from the reporter itself, so the expected rows follow whatever wait hint
// and accepted controls it defines.
const DWORD kHint = TServiceStatusReporter::kWaitHintMs;
const DWORD kControls = TServiceStatusReporter::kControls;
}  // namespace

TEST(WindowsServiceStatus, TransitionsCarryCheckpointsAndWaitHints) {
  std::vector<SERVICE_STATUS> sent;
  // The callback is the reporter's only way to reach the manager, so collecting its calls
  // separates a status that was sent from one that was only returned.
  TServiceStatusReporter r([&](const SERVICE_STATUS& s) { sent.push_back(s); });
  using TReport = SERVICE_STATUS (*)(TServiceStatusReporter&);
  // Each row gives the fields the returned status must carry and whether that call must also send
  // a report.
  struct Step {
    const char* what;
    TReport report;
    DWORD state, checkpoint, waitHint, controls;
    bool sends;
  };
  // The rows run in order against one reporter, and each depends on the state left by the row
  // before. Entering a pending state sets checkpoint 1, and each Tick or repeated Stopping adds
  // one. A settled state has checkpoint 0, no wait hint and kControls. A Tick in a settled state
  // sends nothing. StopRefused goes back to running. Once stop is pending, Running and Paused
  // leave it at checkpoint 3 and send nothing.
  const Step steps[] = {
      {"start", [](TServiceStatusReporter& x) { return x.Starting(); }, SERVICE_START_PENDING, 1, kHint, 0, true},
      {"still starting", [](TServiceStatusReporter& x) { return x.Tick(); }, SERVICE_START_PENDING, 2, kHint, 0, true},
      {"started", [](TServiceStatusReporter& x) { return x.Running(); }, SERVICE_RUNNING, 0, 0, kControls, true},
      {"idle tick", [](TServiceStatusReporter& x) { return x.Tick(); }, SERVICE_RUNNING, 0, 0, kControls, false},
      {"pause asked", [](TServiceStatusReporter& x) { return x.Pausing(); }, SERVICE_PAUSE_PENDING, 1, kHint, 0, true},
      {"cycle still running", [](TServiceStatusReporter& x) { return x.Tick(); }, SERVICE_PAUSE_PENDING, 2, kHint, 0,
       true},
      {"paused", [](TServiceStatusReporter& x) { return x.Paused(); }, SERVICE_PAUSED, 0, 0, kControls, true},
      {"continue asked", [](TServiceStatusReporter& x) { return x.Continuing(); }, SERVICE_CONTINUE_PENDING, 1, kHint,
       0, true},
      {"running again", [](TServiceStatusReporter& x) { return x.Running(); }, SERVICE_RUNNING, 0, 0, kControls, true},
      {"stop asked", [](TServiceStatusReporter& x) { return x.Stopping(); }, SERVICE_STOP_PENDING, 1, kHint, 0, true},
      {"stop refused", [](TServiceStatusReporter& x) { return x.StopRefused(); }, SERVICE_RUNNING, 0, 0, kControls,
       true},
      {"stop asked again", [](TServiceStatusReporter& x) { return x.Stopping(); }, SERVICE_STOP_PENDING, 1, kHint, 0,
       true},
      {"shutdown too", [](TServiceStatusReporter& x) { return x.Stopping(); }, SERVICE_STOP_PENDING, 2, kHint, 0, true},
      {"cycle still ending", [](TServiceStatusReporter& x) { return x.Tick(); }, SERVICE_STOP_PENDING, 3, kHint, 0,
       true},
      {"late continue", [](TServiceStatusReporter& x) { return x.Running(); }, SERVICE_STOP_PENDING, 3, kHint, 0,
       false},
      {"late pause", [](TServiceStatusReporter& x) { return x.Paused(); }, SERVICE_STOP_PENDING, 3, kHint, 0, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The send count is taken before the call, so each step can check that it sent exactly zero or
    // one report.
    const size_t before = sent.size();
    const SERVICE_STATUS st = s.report(r);
    EXPECT_EQ(st.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(st.dwCurrentState, s.state);
    EXPECT_EQ(st.dwCheckPoint, s.checkpoint);
    EXPECT_EQ(st.dwWaitHint, s.waitHint);
    EXPECT_EQ(st.dwControlsAccepted, s.controls);
    EXPECT_EQ(st.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    // Current() must agree with what was just returned, even for steps that sent nothing.
    EXPECT_EQ(r.Current().dwCurrentState, s.state);
    // This is an ASSERT, so a wrong send count ends the run, since every later row assumes the
    // exact sequence before it.
    ASSERT_EQ(sent.size(), before + (s.sends ? 1 : 0)) << "what the manager hears";
    if (s.sends) {
      EXPECT_EQ(sent.back().dwCheckPoint, s.checkpoint);
    }
  }
}

TEST(WindowsServiceStatus, StoppedCarriesTheExitCodeAndEndsTheReports) {
  struct Case {
    DWORD exit, win32, specific;
  };
  // Exit 0 gives NO_ERROR with a specific code of 0; any other exit gives
  // ERROR_SERVICE_SPECIFIC_ERROR with the code carried in dwServiceSpecificExitCode, so 78 becomes
  // a specific code of 78.
  for (const Case& c : {Case{0, NO_ERROR, 0}, Case{1, ERROR_SERVICE_SPECIFIC_ERROR, 1},
                        Case{78, ERROR_SERVICE_SPECIFIC_ERROR, 78}}) {
    SCOPED_TRACE(c.exit);
    int reports = 0;
    // A fresh reporter per case keeps the report count at zero at the start of each case.
    TServiceStatusReporter r([&](const SERVICE_STATUS&) { ++reports; });
    r.Starting();
    const SERVICE_STATUS st = r.Stopped(c.exit);
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(st.dwWin32ExitCode, c.win32);
    EXPECT_EQ(st.dwServiceSpecificExitCode, c.specific);
    EXPECT_EQ(st.dwControlsAccepted, 0u);
    EXPECT_EQ(st.dwWaitHint, 0u);
    EXPECT_EQ(st.dwCheckPoint, 0u);
    // Two reports were sent: one for Starting and one for Stopped.
    EXPECT_EQ(reports, 2);
    // A control that raced the end changes nothing the manager sees.
    r.Stopping();
    r.Tick();
    r.StopRefused();
    // After Stopped, none of these calls reaches the manager.
    EXPECT_EQ(reports, 2);
    // The reporter also keeps SERVICE_STOPPED internally, not just in what it sends.
    EXPECT_EQ(r.Current().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  }
}
