/*
 * Implements the operator switches beside the run modes. A table built once maps each pass name to
 * its watermark key and to the in-memory sync switches it governs; -only, -reset and the pass-name
 * checks all read that table, and the name "all" matches every entry. -status reads the status
 * file and judges health against the period of the current schedule. -reset loads the
 * configuration, blanks the chosen watermarks after a confirmation and hands only those keys to
 * SaveConfigKeys. -check prints one line each for configuration, database and API, then a Result
 * line.
 */
#include "service/uServiceOperator.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "api/Velmora.Client.h"
#include "api/Velmora.GraphQL.h"
#include "config/uConnectorConfig.h"
#include "config/uConnectorStatus.h"
#include "config/uSecretSources.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/Clock.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "service/dVelmoraRPro9ConnectorLogic.h"
#include "service/uConnectorDatabase.h"
#include "service/uRunScheduler.h"
#include "service/uServiceCommandLine.h"

namespace {

const char* const kArea = "ServiceOperator";

// Switches points at global flags. "catalogue" holds two of them, so switching that pass off
// clears both the products flag and the variants flag.
struct TPassInfo {
  const char* Name;
  const char* WatermarkKey;
  std::vector<bool*> Switches;
};

// The table is a function-local static, built on first use. Its order decides the order of
// PassNamesText and of the keys -reset clears.
const std::vector<TPassInfo>& Passes() {
  static const std::vector<TPassInfo> passes = {
      {"locations", "velmora_last_sync_locations", {&VelmoraSyncLocations}},
      {"users", "velmora_last_sync_users", {&VelmoraSyncUsers}},
      {"customers", "velmora_last_sync_customers", {&VelmoraSyncCustomers}},
      {"catalogue", "velmora_last_sync_products", {&VelmoraSyncProducts, &VelmoraSyncVariants}},
      {"orders", "velmora_last_sync_orders", {&VelmoraSyncOrders}},
      {"refunds", "velmora_last_sync_refunds", {&VelmoraSyncRefunds}},
  };
  return passes;
}

// The match ignores case through SameText; an unknown name gives nullptr.
const TPassInfo* FindPass(const std::string& AName) {
  for (const TPassInfo& p : Passes())
    if (SameText(p.Name, AName)) return &p;
  return nullptr;
}

// True when the list names the pass or holds "all", in any case. An empty list matches nothing.
bool Named(const std::vector<std::string>& ANames, const char* AName) {
  for (const std::string& n : ANames)
    if (SameText(n, AName) || SameText(n, "all")) return true;
  return false;
}

// One line of the -check report.
void CheckLine(std::ostream& AOut, const char* AWhat, bool AOk, const std::string& AText) {
  // resize pads or cuts the label to 15 characters so the verdict column lines up. For example,
  // "database" gets seven blanks appended.
  std::string left = AWhat;
  left.resize(15, ' ');
  AOut << left << (AOk ? "ok      " : "FAILED  ") << AText << "\n";
}

}  // namespace

std::vector<std::string> SplitPassNames(const std::string& AText) {
  std::vector<std::string> names;
  size_t start = 0;
  // "<=" lets empty text and a trailing comma reach the npos branch. Example: "customers, ,orders"
  // yields "customers", then " " trimmed to empty and dropped, then "orders" before the break. ""
  // yields an empty vector.
  while (start <= AText.size()) {
    const size_t comma = AText.find(',', start);
    const std::string name = Trim(AText.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!name.empty()) names.push_back(name);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

bool IsPassName(const std::string& AName) { return FindPass(AName) != nullptr; }

std::string PassNamesText() {
  std::string text;
  for (const TPassInfo& p : Passes()) text += (text.empty() ? "" : ", ") + std::string(p.Name);
  return text;
}

// This only clears switches and never sets one, so a named pass whose switch is already off stays
// off. An empty list would switch off every pass.
void RunOnlyPasses(const std::vector<std::string>& ANames) {
  for (const TPassInfo& p : Passes()) {
    if (Named(ANames, p.Name)) continue;
    for (bool* on : p.Switches) *on = false;
  }
}

int RunStatusSwitch(bool AJson, std::ostream& AOut, std::ostream& AErr) {
  std::optional<TConnectorStatus> status;
  try {
    // A read that throws and a missing file both end in ExitFailed.
    status = ReadStatusFile();
  } catch (const std::exception& E) {
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  if (!status) {
    AErr << "No status file \"" << StatusFilePath() << "\": the service has not run a cycle in this folder\n";
    return ExitFailed;
  }
  const TDateTime now = DefaultClock().Now();
  std::string reason;
  // The period comes from the schedule in force at now. reason is filled only when the verdict is
  // not healthy.
  const bool healthy = StatusHealthy(*status, now, SchedulePeriodMs(ConfiguredSchedule(now)), reason);
  if (AJson) {
    // JSON mode re-reads the file and prints its bytes unchanged; the exit status still follows
    // the health verdict.
    AOut << ReadFileBytes(StatusFilePath());
  } else {
    AOut << FormatStatusTable(*status);
    AOut << (healthy ? std::string("Health:     ok\n") : "Health:     not healthy: " + reason + "\n");
  }
  return healthy ? ExitOK : ExitFailed;
}

int RunResetSwitch(const std::vector<std::string>& ANames, bool AForce, bool AInteractive, std::istream& AIn,
                   std::ostream& AOut, std::ostream& AErr) {
  // A missing file is a usage error here rather than a load of the defaults.
  if (!FileExists(ConfigFilePath())) {
    AErr << "No configuration file \"" << ConfigFilePath() << "\"\n";
    return ExitUsage;
  }
  if (!LoadForCommandLine(AErr)) return ExitUsage;
  // Keys follow the table's order, not the command line's. A name given twice still adds its key
  // once.
  std::vector<std::string> keys;
  for (const TPassInfo& p : Passes())
    if (Named(ANames, p.Name)) keys.push_back(p.WatermarkKey);
  TStringList list = BuildConfigList();
  std::string what;
  // The prompt shows each key with its current value, e.g. "velmora_last_sync_orders=<value>".
  for (const std::string& k : keys) what += "\n  " + k + "=" + list.Values(k);
  if (!AForce) {
    // Without -force and without a terminal, the command refuses instead of waiting on input that
    // nobody can give.
    if (!AInteractive) {
      AErr << "-reset clears watermarks; without a terminal to confirm on, add -force\n";
      return ExitUsage;
    }
    AOut << "Clear these watermarks? The next cycle reads the rows of these passes from the start" << what
         << "\n[y/N] " << std::flush;
    std::string answer;
    // An empty answer or end of input counts as no, and the exit status is 1.
    std::getline(AIn, answer);
    answer = Trim(answer);
    if (!SameText(answer, "y") && !SameText(answer, "yes")) {
      AOut << "Nothing changed\n";
      return ExitFailed;
    }
  }
  // The blanked values go into the in-memory configuration through ApplyConfigList before the
  // listed keys are saved.
  for (const std::string& k : keys) list.SetValue(k, "");
  bool changed = false;
  ApplyConfigList(list, changed);
  try {
    // If the save throws, the error is logged and the command exits 1 before any "Cleared" line is
    // printed.
    SaveConfigKeys(keys);
  } catch (const std::exception& E) {
    LogException(E, kArea);
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  for (const std::string& k : keys) {
    Log(1, "Watermark " + k + " cleared", ltInfo, kArea);
    AOut << "Cleared " << k << "\n";
  }
  return ExitOK;
}

// A missing or unreadable file stops at once with exit 2. After that, all three lines are printed
// even when an earlier one failed.
int RunCheckSwitch(std::ostream& AOut, std::ostream& AErr) {
  const std::string path = ConfigFilePath();
  if (!FileExists(path)) {
    CheckLine(AOut, "configuration", false, "no configuration file \"" + path + "\"");
    return ExitUsage;
  }
  if (!LoadForCommandLine(AErr)) {
    CheckLine(AOut, "configuration", false, "cannot read \"" + path + "\"");
    return ExitUsage;
  }
  bool allOk = true;
  std::string configProblem;
  if (SameText(Trim(DBProvider), "SQLite") && Trim(DBFile).empty())
    configProblem = "provider SQLite needs the key dbfile";
  std::string apiKey;
  try {
    // A throw from EffectiveApiKey becomes the problem text, replacing the SQLite message; apiKey
    // then stays empty.
    apiKey = EffectiveApiKey();
  } catch (const std::exception& E) {
    configProblem = E.what();
  }
  // The empty branch keeps an earlier problem. The key and endpoint test runs only when nothing
  // else was found.
  if (!configProblem.empty()) {
  } else if (!VelmoraDryRun && (Trim(apiKey).empty() || Trim(VelmoraEndpoint).empty()))
    configProblem = "velmora_api_key and velmora_endpoint must be set unless velmora_dry_run=1";
  CheckLine(AOut, "configuration", configProblem.empty(), configProblem.empty() ? path : configProblem);
  allOk = allOk && configProblem.empty();

  // The database: the same look-ups the service's check makes.
  TRProConnectorDatabase db;
  // The inner handler releases the session on any failure and rethrows, so the outer handler
  // prints the FAILED line. On success the session is released before the text is built.
  try {
    db.GetSession();
    try {
      std::string schema, build;
      int sbs = 0, store = 0;
      db.GetRProVersion(schema, build);
      db.GetSbsAndStoreNo(sbs, store);
      const bool upc = db.DoesLocalUPCExist();
      db.ReleaseSession();
      const std::string text = "Retail Pro " + schema + " (build " + build + "), subsidiary " +
                               std::to_string(sbs) + ", store " + std::to_string(store);
      // The database counts as fine only when the item table has the local UPC column.
      CheckLine(AOut, "database", upc, upc ? text : text + ": the item table has no local UPC column");
      allOk = allOk && upc;
    } catch (...) {
      db.ReleaseSession();
      throw;
    }
  } catch (const std::exception& E) {
    LogException(E, kArea + std::string(" while checking the database"));
    CheckLine(AOut, "database", false, E.what());
    allOk = false;
  }

  // allOk is left alone here: when this line fails, the configuration line has already failed.
  if (Trim(apiKey).empty() || Trim(VelmoraEndpoint).empty()) {
    CheckLine(AOut, "api", VelmoraDryRun, VelmoraDryRun ? "not checked: no API key (dry run)" : "no API key or endpoint");
  } else {
    try {
      TVelmoraClient client(apiKey, VelmoraEndpoint);
      // The request is VelmoraConnectionTestQuery with no variables.
      const nlohmann::ordered_json answer = client.Execute(VelmoraConnectionTestQuery, nullptr);
      // An answer without "data" becomes an empty object, so each field prints "?" and the line
      // still reads ok.
      const nlohmann::ordered_json data = answer.value("data", nlohmann::ordered_json::object());
      // The lambda gives "?" when a field is missing or null, or when the parent is not an object.
      // Non-string values are dumped, so a total of 42 prints as 42.
      auto text = [](const nlohmann::ordered_json& AObj, const char* AName) {
        const auto it = AObj.is_object() ? AObj.find(AName) : AObj.end();
        if (it == AObj.end() || it->is_null()) return std::string("?");
        return it->is_string() ? it->get<std::string>() : it->dump();
      };
      const auto brand = data.value("currentBrand", nlohmann::ordered_json::object());
      const auto integration = data.value("currentIntegration", nlohmann::ordered_json::object());
      const auto customers = data.value("searchCustomers", nlohmann::ordered_json::object());
      CheckLine(AOut, "api", true,
                VelmoraEndpoint + ": brand \"" + text(brand, "name") + "\", integration " + text(integration, "id") +
                    ", " + text(customers, "total") + " customers");
    } catch (const std::exception& E) {
      LogException(E, kArea + std::string(" while checking the API"));
      CheckLine(AOut, "api", false, VelmoraEndpoint + ": " + E.what());
      allOk = false;
    }
  }
  AOut << (allOk ? "Result: ready\n" : "Result: not ready\n");
  return allOk ? ExitOK : ExitFailed;
}
