/*
 * Exercises TDevFaults, which turns JSON control text into a plan for each incoming request. Apply
 * parses a control object and changes the pending faults, Next takes the plan for one request and
 * counts it, Describe names that plan, and Requests reports the count. Count-based faults are used
 * up one request at a time, and when several are pending the cases show drop_connection, then
 * rate_limit, then complexity_error. refuse_ids and delay_ms stay in place until they are replaced
 * or reset. A bad control throws EDevControlError and leaves the state as it was.
 */
#include <gtest/gtest.h>

#include <vector>

#include "uDevFaults.h"

namespace {

// Each Next call counts as a request, so Plans both advances the fault state and collects ACount
// descriptions in order.
std::vector<std::string> Plans(TDevFaults& AFaults, int ACount) {
  std::vector<std::string> out;
  for (int i = 0; i < ACount; ++i) out.push_back(AFaults.Next().Describe());
  return out;
}

// The value true counts as one request, as complexity_error true gives one fault and then none. In
// status_on_request, n picks the n-th request after Apply and count stretches the fault over that
// many requests from there. delay_ms is never used up, so every request carries it.
TEST(DevFaultsTest, EachFaultTakesItsRequests) {
  struct TCase {
    std::string Control;
    std::vector<std::string> Expected;  // the plans of the next requests
  };
  const std::vector<TCase> cases = {
      {R"({"rate_limit":{"count":2,"retry_after":"2"}})", {"rate_limit", "rate_limit", "none"}},
      {R"({"status_on_request":{"n":2,"status":503}})", {"none", "status=503", "none"}},
      {R"({"status_on_request":{"n":1,"status":500,"count":2}})", {"status=500", "status=500", "none"}},
      {R"({"complexity_error":true})", {"complexity_error", "none"}},
      {R"({"complexity_error":2})", {"complexity_error", "complexity_error", "none"}},
      {R"({"drop_connection":true})", {"drop_connection", "none"}},
      {R"({"stall":true})", {"stall", "none"}},
      {R"({"stall":{"count":1,"trickle_ms":5}})", {"stall(trickle)", "none"}},
      {R"({"delay_ms":20})", {"delay_ms=20", "delay_ms=20"}},
      // One fault decides an answer; the others wait for the next requests.
      {R"({"drop_connection":1,"rate_limit":{"count":1},"complexity_error":1})",
       {"drop_connection", "rate_limit", "complexity_error", "none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control);
    TDevFaults faults;
    faults.Next();  // requests before the control do not count towards "n"
    faults.Apply(c.Control);
    EXPECT_EQ(Plans(faults, static_cast<int>(c.Expected.size())), c.Expected);
  }
}

// Each control that holds refuse_ids replaces the whole set, and an empty array clears it. A
// string in place of the array, or a non-string element, is rejected.
TEST(DevFaultsTest, RefusedIdsLastUntilReplacedOrReset) {
  TDevFaults faults;
  faults.Apply(R"({"refuse_ids":["c7","c9"]})");
  EXPECT_EQ(faults.Next().RefuseIds, (std::set<std::string>{"c7", "c9"}));
  EXPECT_EQ(faults.Next().RefuseIds, (std::set<std::string>{"c7", "c9"})) << "every request, not only the next";
  faults.Apply(R"({"refuse_ids":[]})");
  EXPECT_TRUE(faults.Next().RefuseIds.empty());
  faults.Apply(R"({"refuse_ids":["x"]})");
  faults.Apply(R"({"reset":true})");
  EXPECT_TRUE(faults.Next().RefuseIds.empty());
  EXPECT_THROW(faults.Apply(R"({"refuse_ids":"c7"})"), EDevControlError);
  EXPECT_THROW(faults.Apply(R"({"refuse_ids":[7]})"), EDevControlError);
}

// A numeric retry_after comes back as the text "5". A later rate_limit without retry_after
// replaces the earlier one, so HasRetryAfter is false again.
TEST(DevFaultsTest, RateLimitCarriesRetryAfterOnlyWhenGiven) {
  TDevFaults faults;
  faults.Apply(R"({"rate_limit":{"count":1,"retry_after":5}})");
  TDevFaultPlan plan = faults.Next();
  EXPECT_TRUE(plan.HasRetryAfter);
  EXPECT_EQ(plan.RetryAfter, "5");
  faults.Apply(R"({"rate_limit":{"count":1}})");
  plan = faults.Next();
  EXPECT_TRUE(plan.RateLimited);
  EXPECT_FALSE(plan.HasRetryAfter);
}

// Within one control, reset takes effect before the other members, so complexity_error survives
// it. The request count restarts at zero and counts only the two Next calls that follow.
TEST(DevFaultsTest, ResetClearsFaultsAndTheRequestCount) {
  TDevFaults faults;
  faults.Apply(R"({"rate_limit":{"count":5},"delay_ms":100,"stall":3})");
  faults.Next();
  faults.Apply(R"({"reset":true,"complexity_error":true})");
  EXPECT_EQ(faults.Requests(), 0);
  EXPECT_EQ(Plans(faults, 2), (std::vector<std::string>{"complexity_error", "none"}));
  EXPECT_EQ(faults.Requests(), 2);
}

// Each control is checked as a whole before anything changes. In the first case rate_limit is
// valid, but the unknown "slow" still leaves the plan at "none". Nested members are named with
// dots, and a body that is not an object is named "(body)". retry_after is refused if it holds a
// line break, since it is sent as a header value.
TEST(DevFaultsTest, BadControlNamesTheMemberAndChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"rate_limit":{"count":1},"slow":true})", R"(control member "slow": unknown member)"},
      {R"({"rate_limit":{"count":"3"}})", R"(control member "rate_limit.count": expected a whole number, found "3")"},
      {R"({"rate_limit":{"cnt":3}})", R"(control member "rate_limit.cnt": unknown member)"},
      {R"({"status_on_request":{"status":500}})", R"(control member "status_on_request.n": missing)"},
      {R"({"status_on_request":{"n":0,"status":500}})", R"(control member "status_on_request.n": out of range: 0)"},
      {R"({"status_on_request":{"n":1,"status":700}})", R"(control member "status_on_request.status": not an HTTP status: 700)"},
      {R"({"delay_ms":-1})", R"(control member "delay_ms": out of range: -1)"},
      {R"({"stall":"yes"})", R"(control member "stall": expected a whole number, found "yes")"},
      {R"({"rate_limit":{"retry_after":"1\r\nX-Evil: 1"}})", R"(control member "rate_limit.retry_after": line breaks are not allowed)"},
      {R"({"reset":1})", R"(control member "reset": expected true or false, found 1)"},
      {"[1]", R"x(control member "(body)": expected an object, found [1])x"},
  };
  for (const auto& [control, message] : cases) {
    TDevFaults faults;
    try {
      faults.Apply(control);
      ADD_FAILURE() << "accepted " << control;
    } catch (const EDevControlError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    EXPECT_EQ(faults.Next().Describe(), "none") << control;
  }
  TDevFaults faults;
  // Text that is not valid JSON is rejected the same way.
  EXPECT_THROW(faults.Apply("{oops"), EDevControlError);
}

// clear_data is not a fault. Apply only hands it back in its result, true only when the control
// asks for it, and leaves the clearing to the caller.
TEST(DevFaultsTest, ClearDataIsReturnedToTheCaller) {
  TDevFaults faults;
  EXPECT_TRUE(faults.Apply(R"({"clear_data":true})").ClearData);
  EXPECT_FALSE(faults.Apply(R"({})").ClearData);
}

}  // namespace
