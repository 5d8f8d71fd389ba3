#pragma once
// What the configurator's window decides, kept apart from the widgets so it can be tested
// without them: the time fields, the selection lists' stored form and the connection test.

#include <cstdint>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/DateTime.h"
#include "platform/StringList.h"

// ---------------------------------------------------------------- time fields

struct TTimeCheck {
  bool Valid = false;
  // Valid: the text the field shows from now on ("" or "hh:nn AM"). Invalid: the text as the
  // normalising steps left it, which the message quotes.
  std::string Text;
};

// Normalises a typed time of day: "9:30pm" -> "09:30 PM", "17:00" -> "05:00 PM",
// "12:30" -> "12:30 AM" (five characters without a 24-hour hour are taken as AM).
TTimeCheck CheckTimeText(const std::string& ATyped);
// "Invalid date time entered: "<text>"".
std::string InvalidTimeMessage(const std::string& AText);
// The field's text for a stored time: empty for no time (-0.05 or less), else "hh:nn AM".
std::string TimeFieldText(TDateTime AValue);
// The stored time for a field's text: -1 when empty or unreadable.
TDateTime TimeFieldValue(const std::string& AText);

// The interval control: hours and minutes, from 5 minutes to 24 hours.
inline constexpr int MinIntervalMinutes = 5;
inline constexpr int MaxIntervalMinutes = 24 * 60;
struct TIntervalFields {
  int Hours = 0;
  int Minutes = 0;
};
// What the control shows for a stored interval: rounded to the minute and held to the range.
TIntervalFields IntervalFields(int AIntervalMs);
// The interval the control's fields give, held to the range.
int IntervalMs(int AHours, int AMinutes);

// A value holding a line break would end its line in the file and start another.
bool HasLineBreak(const std::string& AText);

// A digits-only field saved as an integer, AFallback when it holds no number.
int DigitsFieldValue(const std::string& AText, int AFallback);

// ---------------------------------------------------------------- selection lists

// The store entry name: subsidiary and store number joined by a full stop.
std::string ClientIDName(const std::string& ASbsNo, const std::string& AStoreNo);
// Included only when the stored value is exactly "1".
bool ClientIDIncluded(const TStringList& AClientIDs, const std::string& ASbsNo, const std::string& AStoreNo);

// A vendor entry's value read as a flag: "-1" or beginning with 1, T or Y (trimmed, any case).
bool VendorSelected(const TStringList& AVendors, const std::string& ACode);
// Folds one shown vendor row into the list: an existing entry becomes "True"/"False", a new
// checked one is appended as "CODE=TRUE". The caller sorts afterwards (SortByName).
void FoldVendorRow(TStringList& AVendors, const std::string& ACode, bool AChecked);
// Drops every entry whose value is "FALSE" in any case (deselected vendors leave at Save).
void DropDeselectedVendors(TStringList& AVendors);
// Every vendor entry read as a flag, by upper-case code: one pass, for lists of any length.
std::unordered_map<std::string, bool> VendorSelections(const TStringList& AVendors);
// FoldVendorRow for many rows at once, in linear time. ARows: code and checked state.
void FoldVendorRows(TStringList& AVendors, const std::vector<std::pair<std::string, bool>>& ARows);
// Sorts name=value entries by name without regard to letter case.
void SortByName(TStringList& AList);
// The condition for the vendor lookup: "and vend_code like 'X%'" with quotes doubled.
std::string VendorFilterCondition(const std::string& AFilterChar);

// ---------------------------------------------------------------- database errors

enum class TLookupStage { Connect, Stores, Vendors };
// What the operator reads when a lookup fails: the database the settings name (file, data source
// or Oracle host), the cause, and what to check; secrets masked.
std::string DatabaseErrorText(TLookupStage AStage, const std::string& AError);

// ---------------------------------------------------------------- connection test

extern const char* const VelmoraTestQuery;

// What the test reports: the status line, the message box text and the log line.
struct TVelmoraTestReport {
  bool Ok = false;
  std::string Status;
  std::string Message;
  std::string LogText;
};

// "ss.zzz secs" of an elapsed time (whole minutes are not shown).
std::string ElapsedText(int64_t AElapsedMs);
// The report for an answer of the test query.
TVelmoraTestReport VelmoraTestSuccess(const nlohmann::ordered_json& AAnswer, const std::string& AConfiguredId,
                                      const std::string& AElapsed);
// The report for an error raised by the test, by class (auth, rate limit, transport, others).
TVelmoraTestReport VelmoraTestFailure(const std::exception& AError, const std::string& AEndpoint);

// ---------------------------------------------------------------- service status

struct TServiceHealth {
  bool Ok = false;   // the last cycle succeeded, or none has run yet
  std::string Text;  // "Last run 06-30-2025 18:00:05: succeeded; next run 06-30-2025 18:10:00"
};
// What the status file the service writes beside the configuration says about its last cycle and
// next run. A text that cannot be read says so (never throws).
TServiceHealth ServiceHealthText(const std::string& AJson);

// ---------------------------------------------------------------- keys

// The keys the window edits and Save writes back; "clientids" only when the store list is known.
std::vector<std::string> EditedConfigKeys(bool AWithClientIDs);
// How many lines of a loaded file name a configuration key; 0 for a file that is not one.
int ConfigKeyLineCount(const TStringList& AFile);
// An error text, with what to do when the system refused access to the file or its folder.
std::string WithPermissionHint(const std::string& AError);
// "Saved 3 settings to FILE" (or that nothing changed).
std::string SavedStatusText(int AChanged, const std::string& AFile);
