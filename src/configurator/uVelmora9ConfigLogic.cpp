/*
 * Keeps the configurator window's logic apart from its widgets. It normalises and reads typed
 * times of day, converts scan intervals, and folds the store and vendor check lists into the
 * name=value lists saved in the configuration. It also words database errors and connection-test
 * results, sums up the service's status file and lists the keys the window edits. The functions
 * keep no state of their own, but DatabaseErrorText reads the global database settings (provider,
 * file, host, driver, password). Times travel as TDateTime, with -1 standing for an empty field.
 */
#include "configurator/uVelmora9ConfigLogic.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "api/Velmora.GraphQL.h"
#include "api/Velmora.Json.h"
#include "api/Velmora.Types.h"
#include "config/uConnectorConfig.h"
#include "config/uConnectorStatus.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "rpro/uVelmoraDB.h"

namespace {

const char* const CRLF = "\r\n";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A vendor entry's value read as a flag: "-1" or beginning with 1, T or Y (trimmed, any case).
bool FlagValue(const std::string& AValue) {
  // " yes" and "-1" read as set; "0", "False" and an empty value do not.
  const std::string value = UpperCase(Trim(AValue));
  return !value.empty() && (value == "-1" || value[0] == '1' || value[0] == 'T' || value[0] == 'Y');
}

}  // namespace

// ---------------------------------------------------------------- time fields

TTimeCheck CheckTimeText(const std::string& ATyped) {
  // On success this returns the normalised text; on failure, the text as far as it was normalised,
  // for the error message. An empty field is valid and stays empty.
  std::string s = UpperCase(Trim(ATyped));
  if (s.empty()) return {true, ""};
  // Captures s by reference, so a failure reports s as it stands at that point.
  auto fail = [&] { return TTimeCheck{false, s}; };
  // A one-digit hour becomes two digits.
  if (s.size() >= 2 && s[1] == ':') s.insert(0, "0");
  if (s.size() < 3 || s[2] != ':') return fail();
  // Several blanks before the designator shrink to one.
  while (s.size() >= 7 && s[5] == ' ' && s[6] == ' ') s.erase(5, 1);
  if (s.size() < 5 || s.size() > 8) return fail();

  // Hours 13 to 29 are read as a 24-hour clock: "13:05" gives hour 1 and "01:05 PM". A designator
  // that was already typed is kept.
  const bool twentyFour = s[0] == '2' || (s[0] == '1' && s[1] > '2');
  if (twentyFour) {
    if (!IsDigit(s[1])) return fail();
    const int hour = (s[0] - '0') * 10 + (s[1] - '0') - 12;
    std::string hh = (hour < 10 ? "0" : "") + std::to_string(hour);
    s = hh + s.substr(2) + (s.size() == 5 ? " PM" : "");
  } else if (s.size() == 5) {
    // A time typed without a designator: "00:15" becomes "12:15 AM", and "09:30" becomes "09:30
    // AM".
    if (s.rfind("00", 0) == 0)
      s = "12" + s.substr(2) + " AM";
    else
      s += " AM";
  }
  // "01:30PM" gets its blank and becomes "01:30 PM".
  if (s.size() > 5 && s[5] != ' ') s.insert(5, " ");

  if (s.size() < 8 || s[0] < '0' || s[0] > '2' || !IsDigit(s[1]) || !IsDigit(s[3]) || !IsDigit(s[4]) ||
      (s[6] != 'A' && s[6] != 'P') || s[7] != 'M')
    return fail();
  // The whole text must read as a time of day with a designator (hour 1 to 12).
  if (s.size() != 8) return fail();
  const auto value = TryReadTimeOfDay(s);
  if (!value) return fail();
  // The accepted value is formatted again, so every valid entry ends up in one spelling.
  return {true, FormatDateTime("hh:nn ampm", *value)};
}

std::string InvalidTimeMessage(const std::string& AText) { return "Invalid date time entered: \"" + AText + "\""; }

std::string TimeFieldText(TDateTime AValue) {
  // Any value at or below -0.05, such as the -1 that TimeFieldValue gives for a blank, shows as an
  // empty field.
  if (AValue <= -0.05) return "";
  return FormatDateTime("hh:nn ampm", AValue);
}

TDateTime TimeFieldValue(const std::string& AText) {
  const std::string text = Trim(AText);
  if (text.empty()) return -1;
  // Only a whole time of day counts: h:nn or hh:nn, optionally a blank and AM or PM.
  const std::string up = UpperCase(text);
  const size_t colon = up.find(':');
  // The colon must sit at index 1 or 2 with two characters after it; no colon gives npos, which
  // fails.
  if (colon < 1 || colon > 2 || up.size() < colon + 3) return -1;
  for (size_t i = 0; i < colon + 3; ++i)
    if (i != colon && !IsDigit(up[i])) return -1;
  // After the minutes, the text must end or hold AM or PM with at most one blank before it:
  // "9:30pm" and "9:30 PM" pass, "9:30 p" fails.
  std::string rest = up.substr(colon + 3);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  if (!rest.empty() && rest != "AM" && rest != "PM") return -1;
  const auto value = TryReadTimeOfDay(up);
  if (!value) return -1;
  return *value;
}

TIntervalFields IntervalFields(int AIntervalMs) {
  // Rounds to the nearest minute in 64 bits, so a large value cannot overflow. For example, 90000
  // ms gives (90000 + 30000) / 60000 = 2 minutes, which is then clamped and split into hours and
  // minutes.
  const int64_t minutes = (static_cast<int64_t>(AIntervalMs) + 30000) / 60000;
  const int held = static_cast<int>(std::clamp<int64_t>(minutes, MinIntervalMinutes, MaxIntervalMinutes));
  return {held / 60, held % 60};
}

int IntervalMs(int AHours, int AMinutes) {
  // The reverse of IntervalFields: 1 hour 30 minutes is 90 minutes, which after clamping gives
  // 5400000 ms.
  return std::clamp(AHours * 60 + AMinutes, MinIntervalMinutes, MaxIntervalMinutes) * 60000;
}

bool HasLineBreak(const std::string& AText) { return AText.find_first_of("\r\n") != std::string::npos; }

int DigitsFieldValue(const std::string& AText, int AFallback) {
  int value = 0;
  // Text that TryStrToInt rejects after trimming yields AFallback.
  return TryStrToInt(Trim(AText), value) ? value : AFallback;
}

// ---------------------------------------------------------------- selection lists

std::string ClientIDName(const std::string& ASbsNo, const std::string& AStoreNo) {
  // " 1 " and "002" give "1.002", the name a client ID entry is looked up by.
  return Trim(ASbsNo) + "." + Trim(AStoreNo);
}

bool ClientIDIncluded(const TStringList& AClientIDs, const std::string& ASbsNo, const std::string& AStoreNo) {
  const int index = AClientIDs.IndexOfName(ClientIDName(ASbsNo, AStoreNo));
  // Only an entry whose value is exactly "1" includes the store.
  return index >= 0 && AClientIDs.ValueFromIndex(index) == "1";
}

bool VendorSelected(const TStringList& AVendors, const std::string& ACode) {
  const int index = AVendors.IndexOfName(ACode);
  return index >= 0 && FlagValue(AVendors.ValueFromIndex(index));
}

void FoldVendorRow(TStringList& AVendors, const std::string& ACode, bool AChecked) {
  const int index = AVendors.IndexOfName(ACode);
  // An existing entry keeps its name as written and gets True or False. An unchecked code with no
  // entry adds nothing.
  if (index >= 0)
    AVendors[index] = AVendors.Names(index) + "=" + (AChecked ? "True" : "False");
  else if (AChecked)
    AVendors.Add(ACode + "=TRUE");
}

void DropDeselectedVendors(TStringList& AVendors) {
  std::vector<std::string> kept;
  // Drops entries whose value is FALSE in any case, as the fold functions write it; other unset
  // values such as "0" stay.
  for (int i = 0; i < AVendors.Count(); ++i)
    if (!SameText(AVendors.ValueFromIndex(i), "FALSE")) kept.push_back(AVendors[i]);
  AVendors.Clear();
  for (auto& item : kept) AVendors.Add(std::move(item));
}

std::unordered_map<std::string, bool> VendorSelections(const TStringList& AVendors) {
  std::unordered_map<std::string, bool> selected;
  // The first entry of a code counts, as IndexOfName finds it.
  for (int i = 0; i < AVendors.Count(); ++i)
    selected.emplace(UpperCase(AVendors.Names(i)), FlagValue(AVendors.ValueFromIndex(i)));
  return selected;
}

void FoldVendorRows(TStringList& AVendors, const std::vector<std::pair<std::string, bool>>& ARows) {
  std::unordered_map<std::string, int> index;
  // Codes are matched ignoring case; emplace keeps the first line of a duplicated code, which is
  // the one VendorSelections reads.
  for (int i = 0; i < AVendors.Count(); ++i) index.emplace(UpperCase(AVendors.Names(i)), i);
  for (const auto& [code, checked] : ARows) {
    const auto it = index.find(UpperCase(code));
    if (it != index.end()) {
      AVendors[it->second] = AVendors.Names(it->second) + "=" + (checked ? "True" : "False");
    } else if (checked) {
      // Indexing the added line means a code repeated in ARows updates that line instead of adding
      // a second one.
      index.emplace(UpperCase(code), AVendors.Count());
      AVendors.Add(code + "=TRUE");
    }
  }
}

void SortByName(TStringList& AList) {
  std::vector<std::string> items = AList.Items();
  // The sort is stable and case-insensitive on the part before "=", so entries with equal names
  // keep their order. An entry without "=" sorts by its whole text.
  std::stable_sort(items.begin(), items.end(), [](const std::string& a, const std::string& b) {
    return CompareText(a.substr(0, a.find('=')), b.substr(0, b.find('='))) < 0;
  });
  AList.Clear();
  for (auto& item : items) AList.Add(std::move(item));
}

std::string VendorFilterCondition(const std::string& AFilterChar) {
  std::string quoted;
  for (char c : AFilterChar) {
    // Single quotes are doubled for the SQL literal: "O'B" gives "and vend_code like 'O''B%'". An
    // empty filter matches every code.
    quoted += c;
    if (c == '\'') quoted += c;
  }
  return "and vend_code like '" + quoted + "%'";
}

// ---------------------------------------------------------------- database errors

std::string DatabaseErrorText(TLookupStage AStage, const std::string& AError) {
  // Every occurrence of the database password is replaced by eight asterisks, and the search
  // resumes just past each mask.
  std::string error = MaskConnectionString(AError);
  if (!DBPassword.empty())
    for (size_t at = error.find(DBPassword); at != std::string::npos; at = error.find(DBPassword, at + 8))
      error.replace(at, DBPassword.size(), "********");
  const std::string reconnect = " Then press Reconnect on the Advanced tab.";
  std::string where, check;
  // The provider decides how the place and the advice are worded; any provider other than SQLite
  // or ODBC takes the last branch.
  if (SameText(DBProvider, "SQLite")) {
    // Without a database file no error text would help, so the message only says how to set one.
    if (DBFile.empty())
      return "No Retail Pro database file is set (dbprovider is SQLite, dbfile is empty). Set it with "
             "VelmoraSyncService -set=dbfile=FILE." + reconnect;
    // A missing file is reported only at the connect stage; later stages keep the database's own
    // error.
    if (AStage == TLookupStage::Connect && !FileExists(DBFile))
      return "The Retail Pro database file \"" + DBFile + "\" does not exist. Check the setting dbfile." + reconnect;
    where = "the Retail Pro database file \"" + DBFile + "\"";
    check = "Check that it is a Retail Pro database this user can read.";
  } else if (SameText(DBProvider, "ODBC")) {
    where = "the ODBC data source \"" + DBHostName + "\"";
    check = "Check the data source in /etc/odbc.ini, the database user and its password.";
  } else {
    where = DBHostName.empty() ? std::string("the Oracle database RPROODS (from tnsnames.ora)")
                               : "the Oracle database on " + DBHostName;
    check = "Check that the database is running, the host name on the Advanced tab and the ODBC driver \"" +
            DBOdbcDriver + "\".";
  }
  switch (AStage) {
    case TLookupStage::Connect:
      return "Unable to connect to " + where + ": " + error + CRLF + CRLF + check + reconnect;
    case TLookupStage::Stores:
      return "Connected to " + where + ", but the store list could not be read: " + error + CRLF + CRLF +
             "The database may not hold the Retail Pro tables.";
    case TLookupStage::Vendors:
      // The vendor stage adds no advice, and its text is built after the switch.
      break;
  }
  return "Connected to " + where + ", but the vendor list could not be read: " + error;
}

// ---------------------------------------------------------------- connection test

const char* const VelmoraTestQuery = VelmoraConnectionTestQuery;

std::string ElapsedText(int64_t AElapsedMs) {
  if (AElapsedMs < 0) AElapsedMs = 0;
  // Whole minutes are not shown: 75250 ms gives "15.250 secs".
  const int64_t seconds = (AElapsedMs / 1000) % 60;
  const int64_t ms = AElapsedMs % 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld.%03lld secs", static_cast<long long>(seconds), static_cast<long long>(ms));
  return buf;
}

TVelmoraTestReport VelmoraTestSuccess(const nlohmann::ordered_json& AAnswer, const std::string& AConfiguredId,
                                      const std::string& AElapsed) {
  // Each object is looked up inside the one before it. Missing strings take the given defaults,
  // which is "?" for the customer total.
  const auto* data = TVelmoraJson::GetObject(&AAnswer, "data");
  const auto* brand = TVelmoraJson::GetObject(data, "currentBrand");
  const auto* integration = TVelmoraJson::GetObject(data, "currentIntegration");
  const auto* customers = TVelmoraJson::GetObject(data, "searchCustomers");
  const std::string brandId = TVelmoraJson::GetStr(brand, "id", "");
  const std::string brandName = TVelmoraJson::GetStr(brand, "name", "");
  const std::string integrationId = TVelmoraJson::GetStr(integration, "id", "");
  const std::string integrationLabel = TVelmoraJson::GetStr(integration, "label", "");
  const std::string total = TVelmoraJson::GetStr(customers, "total", "?");

  TVelmoraTestReport r;
  r.Ok = true;
  std::string& m = r.Message;
  m = "Velmora connection OK  (" + AElapsed + ")" + CRLF + CRLF;
  m += "Brand        : " + brandName + "  [" + brandId + "]" + CRLF;
  m += "Integration  : " + integrationLabel + CRLF;
  m += "             : " + integrationId + CRLF;
  // The configured id is compared ignoring case, and only when one is set.
  if (!AConfiguredId.empty() && !SameText(AConfiguredId, integrationId))
    m += "  *** WARNING: integration id does not match configured value (" + AConfiguredId + ") ***" + CRLF;
  m += std::string(CRLF) + "Customers in brand : " + total + CRLF + CRLF;
  m += std::string("Note: Velmora's GraphQL API does not expose row counts") + CRLF +
       "for locations, users, products, variants, orders, or" + CRLF +
       "refunds. Verify those on the Velmora website after sync.";
  // Status is the one-line summary; LogText is the line written to the log.
  r.Status = "Velmora OK  brand=" + brandName + "  customers=" + total + "  (" + AElapsed + ")";
  r.LogText = "Velmora test OK: brand=[" + brandName + "] integration=[" + integrationId +
              "] customerTotal=" + total + " elapsed=" + AElapsed;
  return r;
}

TVelmoraTestReport VelmoraTestFailure(const std::exception& AError, const std::string& AEndpoint) {
  const std::string msg = AError.what();
  TVelmoraTestReport r;
  // The error's class picks the wording, tested in this order, and the first match wins. Any other
  // error shows its class name.
  if (dynamic_cast<const EVelmoraAuthError*>(&AError)) {
    r.Status = "Velmora auth failed";
    r.LogText = "Velmora test FAILED (auth): " + msg;
    r.Message = std::string("Velmora authentication failed.") + CRLF + CRLF + "The configured API key was rejected by " +
                AEndpoint + "." + CRLF + "Verify the key in your Velmora admin console, paste a fresh" + CRLF +
                "one into the Velmora API Key field, click Save, then retest." + CRLF + CRLF + msg;
  } else if (dynamic_cast<const EVelmoraRateLimitError*>(&AError)) {
    r.Status = "Velmora rate-limited";
    r.LogText = "Velmora test FAILED (rate limit): " + msg;
    r.Message = std::string("Velmora rate limit hit during test.  Wait a few seconds and retry.") + CRLF + CRLF + msg;
  } else if (dynamic_cast<const EVelmoraTransportError*>(&AError)) {
    r.Status = "Velmora transport error";
    r.LogText = "Velmora test FAILED (transport): " + msg;
    r.Message = "Could not reach the Velmora endpoint at " + AEndpoint + CRLF + CRLF + msg;
  } else {
    r.Status = "Velmora test failed";
    r.LogText = "Velmora test FAILED: " + msg;
    r.Message = std::string("Velmora test failed:") + CRLF + CRLF + ExceptionClassName(AError) + ": " + msg;
  }
  return r;
}

// ---------------------------------------------------------------- service status

TServiceHealth ServiceHealthText(const std::string& AJson) {
  TServiceHealth h;
  auto time = [](TDateTime ALocal) { return FormatDateTime("mm-dd-yyyy hh:nn:ss", ALocal); };
  try {
    const TConnectorStatus status = StatusFromJson(AJson);
    // A status without a finished cycle does not count as a failure.
    if (!status.LastCycle) {
      h.Ok = true;  // nothing has failed
      h.Text = "No run yet";
    } else {
      const TStatusCycle& c = *status.LastCycle;
      h.Ok = c.Succeeded;
      // Uses the cycle's end when it is set, else its start. The error, when there is one, follows
      // after " -- ".
      h.Text = "Last run " + time(c.End != 0 ? c.End : c.Start) + ": " + (h.Ok ? "succeeded" : "failed") +
               (c.DryRun ? " (dry run)" : "") + (c.Error.empty() ? "" : " -- " + QuoteControlChars(c.Error));
    }
    if (status.NextRun != 0) h.Text += "; next run " + time(status.NextRun);
  } catch (const std::exception& E) {
    h.Ok = false;
    h.Text = std::string("The service's status file cannot be read: ") + E.what();
  }
  return h;
}

// ---------------------------------------------------------------- keys

std::vector<std::string> EditedConfigKeys(bool AWithClientIDs) {
  // The list has 67 keys with client IDs and 66 without: 6 vendor and scan keys, 42 day keys such
  // as mondaytime3 (7 days, 6 slots each), and 18 others.
  std::vector<std::string> keys;
  if (AWithClientIDs) keys.push_back("clientids");
  for (const char* k : {"vendors", "usevendorfilters", "scanscheduling", "scaninterval", "sleepbegin", "sleepend"})
    keys.push_back(k);
  static const char* const days[7] = {"sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
  for (const char* day : days)
    for (int slot = 1; slot <= 6; ++slot) keys.push_back(std::string(day) + "time" + std::to_string(slot));
  for (const char* k :
       {"loglevel", "dbhostname", "dbconnectdelay", "debug", "debugsmtp", "createextendedbatch", "velmora_api_key",
        "velmora_endpoint", "velmora_mode", "velmora_batch_size", "velmora_sync_customers", "velmora_sync_products",
        "velmora_sync_variants", "velmora_sync_orders", "velmora_dry_run", "velmora_dry_run_path", "upcpadlength",
        "restartonmissingdata"})
    keys.push_back(k);
  return keys;
}

int ConfigKeyLineCount(const TStringList& AFile) {
  const std::vector<std::string> known = ConfigKeyNames();
  int count = 0;
  for (int i = 0; i < AFile.Count(); ++i) {
    // Lines without "=" are not settings. A known key written twice is counted twice.
    if (AFile[i].find('=') == std::string::npos) continue;
    const std::string name = AFile.Names(i);
    if (std::any_of(known.begin(), known.end(), [&](const std::string& k) { return SameText(k, name); })) ++count;
  }
  return count;
}

std::string WithPermissionHint(const std::string& AError) {
  // Only an error mentioning "Permission denied" gets the advice; any other error passes through
  // unchanged.
  if (AError.find("Permission denied") == std::string::npos) return AError;
  return AError + CRLF + CRLF +
         "Run the configurator as the service's user, or as a member of the service's group: the "
         "configuration file then needs group read and write (mode 0660) and its folder group write.";
}

std::string SavedStatusText(int AChanged, const std::string& AFile) {
  // 0 gives the no-change text, and 1 takes the singular: "Saved 1 setting to FILE".
  if (AChanged == 0) return "No setting changed; " + AFile + " holds them already";
  return "Saved " + std::to_string(AChanged) + (AChanged == 1 ? " setting to " : " settings to ") + AFile;
}
