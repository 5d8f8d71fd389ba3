/*
 * Turns control objects into pending fault counts and hands each incoming request a plan drawn
 * from them. Apply checks the whole object into local optionals before it takes the mutex and
 * writes any field. Next is called once per request: it numbers the request, copies the delay and
 * the refused ids into the plan, and uses up at most one counted fault. StateJson and Requests
 * read the same fields under the same mutex. Status faults are kept as absolute request numbers,
 * shifted from relative ones when applied.
 */
#include "uDevFaults.h"

#include <nlohmann/json.hpp>

#include <optional>

using json = nlohmann::ordered_json;

namespace {

// [[noreturn]] lets callers use Bad in an if with no else. The message quotes the member path.
[[noreturn]] void Bad(std::string_view AMember, std::string_view AWhy) {
  throw EDevControlError("control member \"" + std::string(AMember) + "\": " + std::string(AWhy));
}

// Accepts only JSON integers from AMin to 100000000, so the cast to int cannot overflow. 1.5 or
// "3" are refused, and 100000001 is out of range.
int WholeNumber(const json& AValue, std::string_view AMember, int AMin) {
  if (!AValue.is_number_integer()) Bad(AMember, "expected a whole number, found " + AValue.dump());
  const int64_t v = AValue.get<int64_t>();
  if (v < AMin || v > 100000000) Bad(AMember, "out of range: " + AValue.dump());
  return static_cast<int>(v);
}

// true = 1, false = 0, or a count.
int Count(const json& AValue, std::string_view AMember) {
  // A boolean means one request or none; anything else must be a whole number from 0.
  if (AValue.is_boolean()) return AValue.get<bool>() ? 1 : 0;
  return WholeNumber(AValue, AMember, 0);
}

// Refuses a non-object and any member not in ANames. Errors name the member as "parent.member", or
// by its bare name at the top level, where AMember is empty.
void OnlyMembers(const json& AObj, std::string_view AMember, std::initializer_list<std::string_view> ANames) {
  if (!AObj.is_object()) Bad(AMember.empty() ? "(body)" : AMember, "expected an object, found " + AObj.dump());
  for (const auto& [name, value] : AObj.items()) {
    bool known = false;
    for (auto n : ANames) known = known || n == name;
    if (!known) Bad(AMember.empty() ? name : std::string(AMember) + "." + name, "unknown member");
  }
}

// Uses up one of a fault's pending requests; false when none is left.
bool Take(int& ACount) {
  if (ACount <= 0) return false;
  --ACount;
  return true;
}

}  // namespace

std::string TDevFaultPlan::Describe() const {
  std::string text;
  // Joins the faults with commas: a plan with a 150 ms delay and a stall gives
  // "delay_ms=150,stall".
  auto add = [&](const std::string& s) { text += (text.empty() ? "" : ",") + s; };
  if (Drop) add("drop_connection");
  if (Status) add("status=" + std::to_string(Status));
  if (RateLimited) add("rate_limit");
  if (Complexity) add("complexity_error");
  if (DelayMs) add("delay_ms=" + std::to_string(DelayMs));
  // Tells a trickling stall apart from one that stops sending.
  if (Stall) add(TrickleMs ? "stall(trickle)" : "stall");
  return text.empty() ? "none" : text;
}

TDevControlResult TDevFaults::Apply(std::string_view AControlJson) {
  json control;
  try {
    control = json::parse(AControlJson);
  } catch (const json::exception& e) {
    // Parse errors become control errors, so callers handle one exception type.
    throw EDevControlError(std::string("control body is not valid JSON: ") + e.what());
  }
  // Unknown top-level members are refused before any member is read.
  OnlyMembers(control, "",
              {"rate_limit", "status_on_request", "complexity_error", "delay_ms", "stall", "drop_connection", "reset",
               "clear_data", "refuse_ids"});

  // Read everything first so a bad member leaves the faults as they were.
  TDevControlResult result;
  bool reset = false;
  std::optional<int> rateCount, complexity, delay, stallCount, trickle, stallMax, drop;
  std::optional<std::string> retryAfter;
  std::optional<TStatusFault> status;
  std::optional<std::set<std::string>> refuse;
  for (const auto& [name, value] : control.items()) {
    if (name == "reset" || name == "clear_data") {
      // The conditional picks which bool is written: reset is acted on below under the lock, while
      // ClearData goes back to the caller.
      if (!value.is_boolean()) Bad(name, "expected true or false, found " + value.dump());
      (name == "reset" ? reset : result.ClearData) = value.get<bool>();
    } else if (name == "rate_limit") {
      OnlyMembers(value, name, {"count", "retry_after"});
      // A rate_limit without count means one request; count 0 turns the limit off.
      rateCount = value.contains("count") ? WholeNumber(value["count"], "rate_limit.count", 0) : 1;
      if (value.contains("retry_after")) {
        const json& ra = value["retry_after"];
        // An integer retry_after is kept as its JSON text, so 2 and "2" both send the header value
        // 2.
        if (ra.is_string()) retryAfter = ra.get<std::string>();
        else if (ra.is_number_integer()) retryAfter = ra.dump();
        else Bad("rate_limit.retry_after", "expected text or a whole number, found " + ra.dump());
        // CR or LF would break the header line the value is sent in, so both are refused.
        if (retryAfter->find_first_of("\r\n") != std::string::npos) Bad("rate_limit.retry_after", "line breaks are not allowed");
      }
    } else if (name == "status_on_request") {
      OnlyMembers(value, name, {"n", "status", "count"});
      if (!value.contains("n")) Bad("status_on_request.n", "missing");
      if (!value.contains("status")) Bad("status_on_request.status", "missing");
      // n starts from 1, and the status must be from 100 to 599; count defaults to one request.
      const int n = WholeNumber(value["n"], "status_on_request.n", 1);
      const int code = WholeNumber(value["status"], "status_on_request.status", 100);
      if (code > 599) Bad("status_on_request.status", "not an HTTP status: " + value["status"].dump());
      const int count = value.contains("count") ? WholeNumber(value["count"], "status_on_request.count", 1) : 1;
      // From and To are relative here: n=2 with count=3 gives 2..4.
      status = TStatusFault{n, n + count - 1, code};  // made absolute below
    } else if (name == "complexity_error") {
      complexity = Count(value, name);
    } else if (name == "delay_ms") {
      delay = WholeNumber(value, name, 0);
    } else if (name == "stall") {
      // The object form sets the count, trickle and max. The true or N form sets only the count
      // and stops sending rather than trickling.
      if (value.is_object()) {
        OnlyMembers(value, name, {"count", "trickle_ms", "max_ms"});
        stallCount = value.contains("count") ? WholeNumber(value["count"], "stall.count", 0) : 1;
        trickle = value.contains("trickle_ms") ? WholeNumber(value["trickle_ms"], "stall.trickle_ms", 0) : 0;
        // A missing max_ms falls back to 60000 ms when applied.
        if (value.contains("max_ms")) stallMax = WholeNumber(value["max_ms"], "stall.max_ms", 1);
      } else {
        stallCount = Count(value, name);
        trickle = 0;
      }
    } else if (name == "drop_connection") {
      drop = Count(value, name);
    } else if (name == "refuse_ids") {
      // Each id must be non-empty text; repeated ids collapse in the set.
      if (!value.is_array()) Bad(name, "expected a list of ids, found " + value.dump());
      refuse.emplace();
      for (const auto& id : value) {
        if (!id.is_string() || id.get<std::string>().empty()) Bad(name, "expected ids as text, found " + id.dump());
        refuse->insert(id.get<std::string>());
      }
    }
  }

  std::lock_guard lock(FLock);
  // Reset runs before the other members, so {"reset":true,"delay_ms":5} ends with only the delay
  // set.
  if (reset) ResetLocked();
  // A new rate_limit replaces the count, and it also drops an earlier Retry-After when it gives
  // none itself.
  if (rateCount) {
    FRateLimitCount = *rateCount;
    FHasRetryAfter = retryAfter.has_value();
    FRetryAfter = retryAfter.value_or("");
  }
  // Shifts to absolute request numbers: after 10 requests, n=2 covers request 12. Each apply adds
  // one more range to the list.
  if (status) FStatus.push_back({FRequests + status->From, FRequests + status->To, status->Status});
  if (complexity) FComplexityCount = *complexity;
  // An optional holding 0 is still set, so "delay_ms": 0 is assigned and ends the delay.
  if (delay) FDelayMs = *delay;
  // Any stall member resets trickle and max too, so a bare true goes back to stopping with the
  // 60000 ms default.
  if (stallCount) {
    FStallCount = *stallCount;
    FTrickleMs = trickle.value_or(0);
    FStallMaxMs = stallMax.value_or(60000);
  }
  if (drop) FDropCount = *drop;
  // An empty list still replaces the set, which ends the refusing.
  if (refuse) FRefuseIds = std::move(*refuse);
  return result;
}

void TDevFaults::ResetLocked() {
  FRequests = 0;
  FRateLimitCount = 0;
  FHasRetryAfter = false;
  FRetryAfter.clear();
  FStatus.clear();
  FComplexityCount = 0;
  FDelayMs = 0;
  FStallCount = 0;
  FTrickleMs = 0;
  FStallMaxMs = 60000;
  FDropCount = 0;
  FRefuseIds.clear();
}

// One fault decides the answer, in this order: drop, status, 429, complexity. A delay applies to
// every request; a stall only to an answer that would otherwise be normal.
TDevFaultPlan TDevFaults::Next() {
  std::lock_guard lock(FLock);
  TDevFaultPlan plan;
  // Numbers start at 1 after start or after a reset.
  plan.Request = ++FRequests;
  plan.DelayMs = FDelayMs;
  // The delay and the refused ids go into every plan, whichever fault wins.
  plan.RefuseIds = FRefuseIds;
  // Ranges that are already passed are dropped, so the list does not grow without end.
  std::erase_if(FStatus, [&](const TStatusFault& f) { return f.To < plan.Request; });
  // Drop is checked first: a dropped request still uses up its number, even when a status range
  // covers it.
  if (Take(FDropCount)) {
    plan.Drop = true;
    return plan;
  }
  for (const auto& f : FStatus)
    if (f.From <= plan.Request && plan.Request <= f.To) {
      plan.Status = f.Status;
      return plan;
    }
  // A request answered by a status fault takes no rate-limit count, so the 429 waits for a later
  // request.
  if (Take(FRateLimitCount)) {
    plan.RateLimited = true;
    plan.HasRetryAfter = FHasRetryAfter;
    plan.RetryAfter = FRetryAfter;
    return plan;
  }
  if (Take(FComplexityCount)) {
    plan.Complexity = true;
    return plan;
  }
  // Reached only when no earlier fault returned, so a stall only ever delays a normal answer.
  if (Take(FStallCount)) {
    plan.Stall = true;
    plan.TrickleMs = FTrickleMs;
    plan.StallMaxMs = FStallMaxMs;
  }
  return plan;
}

std::string TDevFaults::StateJson() const {
  std::lock_guard lock(FLock);
  json status = json::array();
  for (const auto& f : FStatus) status.push_back({{"from_request", f.From}, {"to_request", f.To}, {"status", f.Status}});
  // retry_after is null when none was given, which differs from an empty string.
  json state = {{"requests", FRequests},
                {"rate_limit", {{"count", FRateLimitCount}, {"retry_after", FHasRetryAfter ? json(FRetryAfter) : json(nullptr)}}},
                {"status_on_request", status},
                {"complexity_error", FComplexityCount},
                {"delay_ms", FDelayMs},
                {"stall", {{"count", FStallCount}, {"trickle_ms", FTrickleMs}, {"max_ms", FStallMaxMs}}},
                {"drop_connection", FDropCount},
                {"refuse_ids", FRefuseIds}};
  return state.dump();
}

int64_t TDevFaults::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}
