#pragma once
// Faults the stand-in service injects on request, set from the command line or at run time
// through the control endpoint. Each /graphql request takes its plan from here. Thread-safe.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <set>
#include <string_view>
#include <vector>

// A control object that cannot be applied; the message names the member.
class EDevControlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What to do with one request, before and after the normal answer is built.
struct TDevFaultPlan {
  int64_t Request = 0;       // number of this request since start or the last reset, from 1
  bool Drop = false;         // close the connection without an answer
  int Status = 0;            // answer this HTTP status instead (0: none)
  bool RateLimited = false;  // answer 429
  bool HasRetryAfter = false;
  std::string RetryAfter;    // the Retry-After header value, sent as given
  bool Complexity = false;   // answer a complexity error instead of running the document
  int DelayMs = 0;           // wait before answering
  bool Stall = false;        // send the headers and part of the body, then trickle or stop
  int TrickleMs = 0;         // stall: one byte per this many ms; 0 stops sending
  int StallMaxMs = 0;        // stall: give up the connection after this long
  std::set<std::string> RefuseIds;  // records with these ids are refused as bad input

  // "none", or the faults of the plan, e.g. "rate_limit" or "status=500".
  std::string Describe() const;
};

// What a control object asked for besides faults.
struct TDevControlResult {
  bool ClearData = false;
};

class TDevFaults {
 public:
  // Applies a control object (JSON text). Members, all optional:
  //   "rate_limit": {"count": N, "retry_after": "2"}  the next N requests answer 429
  //   "status_on_request": {"n": K, "status": S, "count": C}  requests K..K+C-1 from now answer S
  //   "complexity_error": true | N                   the next request(s) answer a complexity error
  //   "delay_ms": MS                                 every request waits MS first (0 ends it)
  //   "stall": true | N | {"count": N, "trickle_ms": T, "max_ms": M}
  //   "drop_connection": true | N                    the next request(s) get no answer at all
  //   "reset": true                                  clears every fault and the request count first
  //   "refuse_ids": ["ID", ...]                      every upsert holding one of these record ids is
  //                                                  refused as bad input ([] ends it)
  //   "clear_data": true                             (returned to the caller: empty the store)
  // Throws EDevControlError naming the first bad member; then nothing is applied.
  TDevControlResult Apply(std::string_view AControlJson);
  // Counts the request and takes the faults due for it.
  TDevFaultPlan Next();
  // The pending faults and the request count, as JSON text.
  std::string StateJson() const;
  int64_t Requests() const;

 private:
  struct TStatusFault {
    int64_t From, To;  // request numbers, inclusive
    int Status;
  };
  void ResetLocked();

  mutable std::mutex FLock;  // guards every field below
  int64_t FRequests = 0;
  int FRateLimitCount = 0;
  bool FHasRetryAfter = false;
  std::string FRetryAfter;
  std::vector<TStatusFault> FStatus;
  int FComplexityCount = 0;
  int FDelayMs = 0;
  int FStallCount = 0;
  int FTrickleMs = 0;
  int FStallMaxMs = 60000;
  int FDropCount = 0;
  std::set<std::string> FRefuseIds;
};
