/*
 * Turns configuration values into text and back, one pair of functions per value form (integer,
 * flag, time of day, UTC stamp, list, text) over a parsed name=value list. Readers never throw: a
 * value they cannot use gives a fallback and, for most forms, pushes a note onto the shared
 * ConfigReadNotes vector. The loader clears and drains those notes around each load.
 * IntegerKeyRange is the single range table, so ReadInteger at load and ConfigValueRefusal at
 * store apply the same limits.
 */
#include "config/uConfigForms.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "config/uVelmoraConfig.h"

namespace {

// The day count keeps the time of a date before 1899-12-30 as a positive fraction behind a
// negative day; shifting by a bias must happen on the straight time line (in whole milliseconds),
// or an unset 0 drifts in zones east of UTC.
TDateTime ShiftMinutes(TDateTime AValue, int AMinutes) {
  // Worked example: -1.25 (06:00 the day before day 0) gives day -1 and 21600000 ms, so line =
  // -64800000; shifting by -60 minutes gives -68400000, which normalises to days -1, ms 18000000
  // and returns -1.2083 (05:00 the same day).
  constexpr int64_t kMsPerDay = 86400000;
  const double day = std::trunc(AValue);
  int64_t line = static_cast<int64_t>(day) * kMsPerDay + std::llround(std::fabs(AValue - day) * MSecsPerDay);
  line += static_cast<int64_t>(AMinutes) * 60000;
  // Integer division truncates toward zero, so a negative line leaves a negative remainder; it is
  // folded into 0..kMsPerDay-1 by borrowing one day.
  int64_t days = line / kMsPerDay, ms = line % kMsPerDay;
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  const double frac = static_cast<double>(ms) / MSecsPerDay;
  // Rebuilds the signed-day form: for negative days the time fraction is subtracted again,
  // mirroring the fabs used when reading it.
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// A short, printable form of a value for the log (values can be long or binary).
std::string Printable(std::string_view AValue) {
  // For example, a 50-character value prints its first 40 characters followed by "... (50
  // characters)".
  constexpr size_t kMax = 40;
  std::string out;
  for (size_t i = 0; i < AValue.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(AValue[i]);
    // Control characters and DEL become '?' so one note stays on one log line.
    out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  }
  if (AValue.size() > kMax) out += "... (" + std::to_string(AValue.size()) + " characters)";
  return out;
}

}  // namespace

// A function-local static, so the vector exists on first use and notes pile up until a caller
// clears them.
std::vector<std::string>& ConfigReadNotes() {
  static std::vector<std::string> notes;
  return notes;
}

void NoteUnreadable(std::string_view key, std::string_view value, std::string_view outcome) {
  // Produces "key: cannot read "value", outcome", with the value shortened by Printable.
  ConfigReadNotes().push_back(std::string(key) + ": cannot read \"" + Printable(value) + "\", " +
                              std::string(outcome));
}

std::string IntegerText(int AValue) { return std::to_string(AValue); }

// Returns a pointer into a static table, valid for the whole run, or nullptr when the key has no
// range.
const TIntegerRange* IntegerKeyRange(std::string_view AKey) {
  struct TEntry {
    const char* Key;
    TIntegerRange Range;
  };
  // What the service can run with: the interval and the pause become millisecond timer values.
  static const TEntry kRanges[] = {
      {"scaninterval", {1000, std::numeric_limits<int>::max()}},
      {"dbconnectdelay", {0, std::numeric_limits<int>::max() / 1000}},
      {"velmora_batch_size", {1, std::numeric_limits<int>::max()}},
      {"velmora_max_rows_per_resource", {0, std::numeric_limits<int>::max()}},
      {"velmora_max_in_flight", {1, VelmoraMaxInFlightLimit}},
  };
  // Linear scan with SameText over the five entries; the first match wins.
  for (const TEntry& e : kRanges)
    if (SameText(e.Key, AKey)) return &e.Range;
  return nullptr;
}

namespace {
std::string RangeText(const TIntegerRange& ARange) {
  return "a whole number from " + std::to_string(ARange.Min) + " to " + std::to_string(ARange.Max);
}
}  // namespace

// An empty or missing value returns AFallback silently; only a non-empty bad value leaves a note.
int ReadInteger(const TStringList& AList, const char* AKey, int AFallback) {
  std::string v = AList.Values(AKey);
  int result;
  if (TryStrToInt(v, result)) {
    const TIntegerRange* range = IntegerKeyRange(AKey);
    // Keys without a range accept any parsed int. For example, scaninterval "500" is below 1000,
    // so it falls to the note and AFallback.
    if (!range || (result >= range->Min && result <= range->Max)) return result;
    NoteUnreadable(AKey, v, "it must be " + RangeText(*range) + "; using " + std::to_string(AFallback));
    return AFallback;
  }
  if (!v.empty()) NoteUnreadable(AKey, v, "using " + std::to_string(AFallback));
  return AFallback;
}

// Only integer keys are range-checked; any other key is refused only for a line break.
std::string ConfigValueRefusal(std::string_view AKey, std::string_view AValue) {
  // A line break would end the line and start another key's line.
  if (AValue.find_first_of("\r\n") != std::string_view::npos)
    return std::string(AKey) + ": a value cannot hold a line break";
  const TIntegerRange* range = IntegerKeyRange(AKey);
  // An empty value is accepted even for an integer key; reading it back yields ReadInteger's
  // fallback without a note.
  if (!range || AValue.empty()) return "";
  int value = 0;
  if (TryStrToInt(AValue, value) && value >= range->Min && value <= range->Max) return "";
  return std::string(AKey) + ": \"" + Printable(AValue) + "\" is not allowed; it must be " + RangeText(*range);
}

std::string FlagOneText(bool AValue) { return AValue ? "1" : "0"; }

// No trimming here, so " 1" reads false and leaves a note; "0" and empty read false silently.
bool IsFlagOne(const TStringList& AList, const char* AKey) {
  std::string v = AList.Values(AKey);
  if (!v.empty() && v != "1" && v != "0") NoteUnreadable(AKey, v, "only \"1\" is true; reading false");
  return v == "1";
}

std::string FlagTrueText(bool AValue) { return AValue ? "True" : "False"; }

// Never leaves a note. "-1" is tested first because its leading '-' would otherwise fail the
// first-character rule; "yes", "true" and "10" all read true.
bool IsFlagTrue(const TStringList& AList, const char* AKey) {
  std::string v = UpperCase(Trim(AList.Values(AKey)));
  if (v.empty()) return false;
  if (v == "-1") return true;
  return v[0] == '1' || v[0] == 'T' || v[0] == 'Y';
}

std::string TimeOfDayText(TDateTime AValue) {
  // The cleared slot value -1.0 falls here and is written as empty text.
  if (AValue <= -0.5) return {};
  return FormatDateTime("hh:nn ampm", AValue);
}

bool ReadTimeOfDay(const TStringList& AList, const char* AKey, TDateTime& AValue) {
  std::string v = AList.Values(AKey);
  if (v.empty()) return false;
  std::optional<TDateTime> t = TryReadTimeOfDay(v);
  if (!t) {
    NoteUnreadable(AKey, v, "keeping the current time");
    return false;
  }
  // Times read from text are whole milliseconds; anything closer is the same time.
  bool changed = std::fabs(*t - AValue) >= 0.5 / MSecsPerDay;
  // Assigned even when unchanged, so a difference under half a millisecond is replaced by the
  // value as read.
  AValue = *t;
  return changed;
}

std::string StampText(TDateTime ALocal) {
  // The bias is added to get UTC: with a bias of 300, a local 10:00 is written as 15:00.
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", ShiftMinutes(ALocal, CurrentBiasMinutes()));
}

TDateTime ReadStamp(const TStringList& AList, const char* AKey) {
  std::string v = AList.Values(AKey);
  std::optional<TDateTime> utc = TryParseDateTime(v, '-', ':');
  if (!utc) {
    if (!v.empty()) NoteUnreadable(AKey, v, "using 0");
    return 0;
  }
  // Subtracting the bias reverses StampText; a missing or unparsable value returns 0 unshifted.
  return ShiftMinutes(*utc, -CurrentBiasMinutes());
}

std::string ListText(const TStringList& AValue) { return AValue.DelimitedText(); }

// Clearing first means every failure path leaves an empty list, never the previous entries.
void ReadList(const TStringList& AList, const char* AKey, TStringList& AValue) {
  AValue.Clear();
  std::string v = AList.Values(AKey);
  // The test is for any '=' in the whole raw value, not in each entry.
  if (v.find('=') == std::string::npos) {
    if (!v.empty()) NoteUnreadable(AKey, v, "a list holds name=value entries; reading an empty list");
    return;
  }
  AValue.SetDelimitedText(v);
}

// A missing key and an empty value cannot be told apart; both give ADefault.
std::string ReadText(const TStringList& AList, const char* AKey, const std::string& ADefault) {
  std::string v = AList.Values(AKey);
  return v.empty() ? ADefault : v;
}

std::vector<std::string> KeyNames(const std::vector<TConfigKeyWriter>& AWriters) {
  std::vector<std::string> names;
  for (const auto& w : AWriters) names.push_back(w.Name);
  return names;
}

// Each writer is called at this moment, so the list holds the current values, in writer order.
void WriteKeys(const std::vector<TConfigKeyWriter>& AWriters, TStringList& AList) {
  for (const auto& w : AWriters) AList.SetValue(w.Name, w.Write());
}
