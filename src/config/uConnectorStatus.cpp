/*
 * Converts the service's status between the in-memory structures and the JSON file, and turns a
 * loaded status into a health verdict or a printed table. StatusToJson and StatusFromJson mirror
 * each other. Times pass through TimeToJson and TimeFromJson, which convert local to UTC and back,
 * and a zero time becomes null and then zero again. WriteStatusFile writes StatusToJson's text,
 * and ReadStatusFile parses with StatusFromJson. StatusHealthy and FormatStatusTable only read a
 * status already in memory.
 */
#include "config/uConnectorStatus.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "config/uConnectorConfig.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"

using json = nlohmann::ordered_json;

namespace {

// Zero means unknown and is written as JSON null rather than as a date; any other local time is
// converted to UTC before formatting.
json TimeToJson(TDateTime ALocal) {
  if (ALocal == 0) return nullptr;
  return DateToISO8601(LocalToUTC(ALocal));
}

// A missing or null member reads as 0, matching TimeToJson's null. A non-string, or text
// ISO8601ToDate cannot parse, throws naming the member, and a parsed value is converted back to
// local time.
TDateTime TimeFromJson(const json& AObject, const char* AName) {
  const auto it = AObject.find(AName);
  if (it == AObject.end() || it->is_null()) return 0;
  if (!it->is_string()) throw std::runtime_error(std::string("\"") + AName + "\" is not a time");
  const std::optional<TDateTime> utc = ISO8601ToDate(it->get<std::string>());
  if (!utc) throw std::runtime_error(std::string("\"") + AName + "\" is not a time: " + it->get<std::string>());
  return UTCToLocal(*utc);
}

// A missing or null member gives ADefault. A value of another type, such as a string where a
// number is expected, turns the library's exception into a runtime_error naming the member.
template <typename T>
T Member(const json& AObject, const char* AName, T ADefault) {
  const auto it = AObject.find(AName);
  if (it == AObject.end() || it->is_null()) return ADefault;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    throw std::runtime_error(std::string("\"") + AName + "\" has the wrong type");
  }
}

// Zero (unknown) prints as "-" rather than as a date.
std::string LocalText(TDateTime ALocal) {
  return ALocal == 0 ? std::string("-") : FormatDateTime("yyyy-mm-dd hh:nn:ss", ALocal);
}


}  // namespace

// Truncates to whole seconds, then picks the unit: under 120 s it shows seconds, under 7200 s
// whole minutes rounded down, otherwise hours with one decimal. For example, 150000 ms is 150 s,
// which gives "2 min", and 9000000 ms gives "2.5 h".
std::string DurationText(int64_t AMs) {
  const int64_t s = AMs / 1000;
  char buf[64];
  if (s < 120) std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(s));
  else if (s < 7200) std::snprintf(buf, sizeof buf, "%lld min", static_cast<long long>(s / 60));
  else std::snprintf(buf, sizeof buf, "%.1f h", static_cast<double>(s) / 3600.0);
  return buf;
}

// The header and data forms share column widths, so the table lines up. For the header, the
// numbers are ignored and AOutcome supplies the last column's title.
std::string PassTableLine(const std::string& AName, int64_t ARows, int64_t ABatches, int64_t AFailed,
                          int64_t ARejected, const std::string& AOutcome) {
  char buf[256];
  if (AName.empty())
    std::snprintf(buf, sizeof buf, "%-12s %10s %10s %10s %10s  %s\n", "Pass", "Rows", "Batches", "Failed", "Rejected",
                  AOutcome.c_str());
  else
    std::snprintf(buf, sizeof buf, "%-12s %10lld %10lld %10lld %10lld  %s\n", AName.c_str(),
                  static_cast<long long>(ARows), static_cast<long long>(ABatches), static_cast<long long>(AFailed),
                  static_cast<long long>(ARejected), AOutcome.c_str());
  return buf;
}

std::string StatusFilePath() { return ExeDir + StatusFileName; }

// ordered_json keeps members in the order set here. A missing cycle and an empty Error are both
// written as null, so StatusFromJson reads them back to the same values.
std::string StatusToJson(const TConnectorStatus& AStatus) {
  json j;
  j["updated"] = TimeToJson(AStatus.Updated);
  j["state"] = AStatus.State;
  j["next_run"] = TimeToJson(AStatus.NextRun);
  if (!AStatus.LastCycle) {
    j["last_cycle"] = nullptr;
  } else {
    const TStatusCycle& c = *AStatus.LastCycle;
    json cycle;
    cycle["start"] = TimeToJson(c.Start);
    cycle["end"] = TimeToJson(c.End);
    cycle["dry_run"] = c.DryRun;
    cycle["succeeded"] = c.Succeeded;
    cycle["error"] = c.Error.empty() ? json(nullptr) : json(c.Error);
    json passes = json::array();
    for (const TStatusPass& p : c.Passes)
      passes.push_back({{"name", p.Name},
                        {"outcome", p.Outcome},
                        {"rows", p.Rows},
                        {"batches", p.Batches},
                        {"batches_failed", p.BatchesFailed},
                        {"rejected", p.Rejected}});
    cycle["passes"] = std::move(passes);
    j["last_cycle"] = std::move(cycle);
  }
  return j.dump(2) + "\n";
}

TConnectorStatus StatusFromJson(const std::string& AText) {
  // With exceptions off, bad text comes back discarded, so invalid JSON and a top-level array or
  // scalar end in the same message.
  const json j = json::parse(AText, nullptr, false);
  if (j.is_discarded() || !j.is_object()) throw std::runtime_error("not a JSON object");
  TConnectorStatus s;
  s.Updated = TimeFromJson(j, "updated");
  s.State = Member<std::string>(j, "state", "");
  s.NextRun = TimeFromJson(j, "next_run");
  const auto cycle = j.find("last_cycle");
  if (cycle != j.end() && !cycle->is_null()) {
    if (!cycle->is_object()) throw std::runtime_error("\"last_cycle\" is not an object");
    TStatusCycle c;
    c.Start = TimeFromJson(*cycle, "start");
    c.End = TimeFromJson(*cycle, "end");
    c.DryRun = Member<bool>(*cycle, "dry_run", false);
    c.Succeeded = Member<bool>(*cycle, "succeeded", false);
    c.Error = Member<std::string>(*cycle, "error", "");
    const auto passes = cycle->find("passes");
    if (passes != cycle->end() && !passes->is_null()) {
      if (!passes->is_array()) throw std::runtime_error("\"passes\" is not an array");
      for (const json& p : *passes) {
        if (!p.is_object()) throw std::runtime_error("an entry of \"passes\" is not an object");
        c.Passes.push_back({Member<std::string>(p, "name", ""), Member<std::string>(p, "outcome", ""),
                            Member<int64_t>(p, "rows", 0), Member<int64_t>(p, "batches", 0),
                            Member<int64_t>(p, "batches_failed", 0), Member<int64_t>(p, "rejected", 0)});
      }
    }
    s.LastCycle = std::move(c);
  }
  return s;
}

void WriteStatusFile(const TConnectorStatus& AStatus) { WriteFileAtomic(StatusFilePath(), StatusToJson(AStatus), 0640); }

std::optional<TConnectorStatus> ReadStatusFile() {
  const std::string path = StatusFilePath();
  if (!FileExists(path)) return std::nullopt;
  const std::string text = ReadFileBytes(path);
  try {
    // ReadFileBytes is outside the try, so its own errors pass through unwrapped; only parse
    // errors gain the file's path.
    return StatusFromJson(text);
  } catch (const std::exception& E) {
    throw EFileError("Cannot read the status file \"" + path + "\": " + E.what());
  }
}

// No cycle or a failed cycle is unhealthy whatever the time. Otherwise the age is the day
// difference to the cycle's end, converted to milliseconds and rounded. For example, with
// APeriodMs 3600000 the limit is 7200000, so a cycle that ended 9000000 ms ago fails with "2.5 h
// ago … (2.0 h)".
bool StatusHealthy(const TConnectorStatus& AStatus, TDateTime ANow, int64_t APeriodMs, std::string& AReason) {
  if (!AStatus.LastCycle) {
    AReason = "no cycle has run yet";
    return false;
  }
  const TStatusCycle& c = *AStatus.LastCycle;
  if (!c.Succeeded) {
    // The error text comes from the file, so its control characters are quoted before it joins the
    // reason.
    AReason = "the last cycle failed" + (c.Error.empty() ? std::string() : ": " + QuoteControlChars(c.Error));
    return false;
  }
  const int64_t age = std::llround((ANow - c.End) * MSecsPerDay);
  const int64_t allowed = 2 * APeriodMs;
  if (age > allowed) {
    AReason = "the last cycle ended " + DurationText(age) + " ago, more than twice the schedule (" +
              DurationText(allowed) + ")";
    return false;
  }
  AReason.clear();
  return true;
}

// Each free text taken from the file passes through QuoteControlChars. A status without a cycle
// ends after the "none" line, with no pass table.
std::string FormatStatusTable(const TConnectorStatus& AStatus) {
  std::string out;
  // The file may have been edited by anyone who can write it: nothing in it may forge a line.
  out += "State:      " + QuoteControlChars(AStatus.State) + "\n";
  out += "Updated:    " + LocalText(AStatus.Updated) + "\n";
  out += "Next run:   " + LocalText(AStatus.NextRun) + "\n";
  if (!AStatus.LastCycle) {
    out += "Last cycle: none\n";
    return out;
  }
  const TStatusCycle& c = *AStatus.LastCycle;
  out += "Last cycle: " + LocalText(c.Start) + " to " + LocalText(c.End) + (c.DryRun ? ", dry run" : ", live") +
         (c.Succeeded ? ", succeeded" : ", failed") + "\n";
  if (!c.Error.empty()) out += "Error:      " + QuoteControlChars(c.Error) + "\n";
  out += PassTableLine("", 0, 0, 0, 0, "Outcome");
  for (const TStatusPass& p : c.Passes)
    out += PassTableLine(QuoteControlChars(p.Name), p.Rows, p.Batches, p.BatchesFailed, p.Rejected,
                         QuoteControlChars(p.Outcome));
  return out;
}
