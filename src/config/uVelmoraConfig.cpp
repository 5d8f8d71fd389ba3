/*
 * Holds the velmora_ settings as process-wide variables and converts them to and from the
 * configuration's name=value list. One table of key writers sets the file order and written forms
 * for both WriteVelmoraConfig and VelmoraConfigKeyNames. ReadVelmoraConfig reads the same keys by
 * hand, replacing every variable and noting unreadable values. The initialisers here and
 * ResetVelmoraConfig give the same start values. EffectiveSince, DryRunFolder and
 * MaxRowsPerResource derive the values the sync engine uses from these variables and the
 * environment.
 */
#include "config/uVelmoraConfig.h"

#include <cstdlib>

#include "config/uConfigForms.h"
#include "platform/CommandLine.h"
#include "platform/FileUtils.h"

std::string VelmoraApiKey;
std::string VelmoraApiKeyFile;
std::string VelmoraEndpoint = VelmoraDefaultEndpoint;
std::string VelmoraIntegrationId;
TVelmoraMode VelmoraMode = TVelmoraMode::graphql;
int VelmoraBatchSize = 50;
bool VelmoraSyncCustomers = true;
bool VelmoraSyncLocations = true;
bool VelmoraSyncUsers = true;
bool VelmoraSyncProducts = true;
bool VelmoraSyncVariants = true;
bool VelmoraSyncOrders = true;
bool VelmoraSyncRefunds = true;
TDateTime VelmoraBackfillFloor = 0;
TDateTime VelmoraLastSyncCustomers = 0;
TDateTime VelmoraLastSyncLocations = 0;
TDateTime VelmoraLastSyncUsers = 0;
TDateTime VelmoraLastSyncProducts = 0;
TDateTime VelmoraLastSyncOrders = 0;
TDateTime VelmoraLastSyncRefunds = 0;
bool VelmoraDryRun = false;
std::string VelmoraDryRunPath;
int VelmoraMaxRowsPerResource = 0;
int VelmoraMaxInFlight = VelmoraDefaultMaxInFlight;

namespace {

// The batch size ReadInteger falls back to, and the value that replaces any size of zero or below.
constexpr int kDefaultBatchSize = 50;

// Sync switches: an empty value means on, otherwise only "1" is on.
bool ReadSwitch(const TStringList& AList, const char* AKey) {
  return AList.Values(AKey).empty() ? true : IsFlagOne(AList, AKey);
}

// Empty text simply means no watermark. Only non-blank text that fails to parse is noted; it also
// gives 0, so EffectiveSince falls back to the backfill floor.
TDateTime ReadWatermark(const TStringList& AList, const char* AKey) {
  std::string v = AList.Values(AKey);
  TDateTime result = TextToWatermark(v);
  if (result == 0 && !Trim(v).empty()) NoteUnreadable(AKey, v, "using no watermark");
  return result;
}

}  // namespace

// 0 (no watermark) is written as empty text, which TextToWatermark reads back as 0.
std::string WatermarkToText(TDateTime AValue) { return AValue == 0 ? std::string() : DateToISO8601(AValue); }

// Blank text and text ISO8601ToDate rejects both give 0, so only a check of the text itself, as
// ReadWatermark does, tells them apart.
TDateTime TextToWatermark(const std::string& AText) {
  if (Trim(AText).empty()) return 0;
  return ISO8601ToDate(AText).value_or(0);
}

namespace {

// The keys in file order with their written forms.
const std::vector<TConfigKeyWriter>& VelmoraWriters() {
  // Built once, on first use; each lambda reads its variable when called, so a write reflects the
  // current values. velmora_sync_purchases is read but never written.
  static const std::vector<TConfigKeyWriter> writers = {
      {"velmora_api_key", [] { return VelmoraApiKey; }},
      {"velmora_api_key_file", [] { return VelmoraApiKeyFile; }},
      {"velmora_endpoint", [] { return VelmoraEndpoint; }},
      {"velmora_integration_id", [] { return VelmoraIntegrationId; }},
      {"velmora_mode", [] { return std::string(VelmoraMode == TVelmoraMode::csv ? "csv" : "graphql"); }},
      {"velmora_batch_size", [] { return IntegerText(VelmoraBatchSize); }},
      {"velmora_sync_customers", [] { return FlagOneText(VelmoraSyncCustomers); }},
      {"velmora_sync_locations", [] { return FlagOneText(VelmoraSyncLocations); }},
      {"velmora_sync_users", [] { return FlagOneText(VelmoraSyncUsers); }},
      {"velmora_sync_products", [] { return FlagOneText(VelmoraSyncProducts); }},
      {"velmora_sync_variants", [] { return FlagOneText(VelmoraSyncVariants); }},
      {"velmora_sync_orders", [] { return FlagOneText(VelmoraSyncOrders); }},
      {"velmora_sync_refunds", [] { return FlagOneText(VelmoraSyncRefunds); }},
      {"velmora_backfill_floor", [] { return WatermarkToText(VelmoraBackfillFloor); }},
      {"velmora_last_sync_customers", [] { return WatermarkToText(VelmoraLastSyncCustomers); }},
      {"velmora_last_sync_locations", [] { return WatermarkToText(VelmoraLastSyncLocations); }},
      {"velmora_last_sync_users", [] { return WatermarkToText(VelmoraLastSyncUsers); }},
      {"velmora_last_sync_products", [] { return WatermarkToText(VelmoraLastSyncProducts); }},
      {"velmora_last_sync_orders", [] { return WatermarkToText(VelmoraLastSyncOrders); }},
      {"velmora_last_sync_refunds", [] { return WatermarkToText(VelmoraLastSyncRefunds); }},
      {"velmora_dry_run", [] { return FlagOneText(VelmoraDryRun); }},
      {"velmora_dry_run_path", [] { return VelmoraDryRunPath; }},
      {"velmora_max_rows_per_resource", [] { return IntegerText(VelmoraMaxRowsPerResource); }},
      {"velmora_max_in_flight", [] { return IntegerText(VelmoraMaxInFlight); }},
  };
  return writers;
}

}  // namespace

std::vector<std::string> VelmoraConfigKeyNames() { return KeyNames(VelmoraWriters()); }

void WriteVelmoraConfig(TStringList* AList) {
  if (AList) WriteKeys(VelmoraWriters(), *AList);
}

// Every variable is assigned, so a key missing from the list takes its read default instead of
// keeping the previous value.
void ReadVelmoraConfig(const TStringList* AList) {
  if (!AList) return;
  const TStringList& L = *AList;
  VelmoraApiKey = L.Values("velmora_api_key");
  VelmoraApiKeyFile = L.Values("velmora_api_key_file");
  VelmoraEndpoint = ReadText(L, "velmora_endpoint", VelmoraDefaultEndpoint);
  VelmoraIntegrationId = L.Values("velmora_integration_id");
  std::string mode = L.Values("velmora_mode");
  // Matched case-insensitively. Anything but "csv", empty included, gives graphql, and only a
  // non-empty value that is neither word is noted.
  VelmoraMode = SameText(mode, "csv") ? TVelmoraMode::csv : TVelmoraMode::graphql;
  if (!mode.empty() && !SameText(mode, "csv") && !SameText(mode, "graphql"))
    NoteUnreadable("velmora_mode", mode, "using graphql");
  VelmoraBatchSize = ReadInteger(L, "velmora_batch_size", kDefaultBatchSize);
  if (VelmoraBatchSize <= 0) VelmoraBatchSize = kDefaultBatchSize;
  VelmoraSyncCustomers = ReadSwitch(L, "velmora_sync_customers");
  VelmoraSyncLocations = ReadSwitch(L, "velmora_sync_locations");
  VelmoraSyncUsers = ReadSwitch(L, "velmora_sync_users");
  VelmoraSyncProducts = ReadSwitch(L, "velmora_sync_products");
  VelmoraSyncVariants = ReadSwitch(L, "velmora_sync_variants");
  // Older files name the orders switch velmora_sync_purchases; only the line's absence counts.
  VelmoraSyncOrders = L.IndexOfName("velmora_sync_orders") >= 0 ? ReadSwitch(L, "velmora_sync_orders")
                                                               : ReadSwitch(L, "velmora_sync_purchases");
  VelmoraSyncRefunds = ReadSwitch(L, "velmora_sync_refunds");
  VelmoraBackfillFloor = ReadWatermark(L, "velmora_backfill_floor");
  VelmoraLastSyncCustomers = ReadWatermark(L, "velmora_last_sync_customers");
  VelmoraLastSyncLocations = ReadWatermark(L, "velmora_last_sync_locations");
  VelmoraLastSyncUsers = ReadWatermark(L, "velmora_last_sync_users");
  VelmoraLastSyncProducts = ReadWatermark(L, "velmora_last_sync_products");
  VelmoraLastSyncOrders = ReadWatermark(L, "velmora_last_sync_orders");
  VelmoraLastSyncRefunds = ReadWatermark(L, "velmora_last_sync_refunds");
  VelmoraDryRun = IsFlagOne(L, "velmora_dry_run");
  VelmoraDryRunPath = L.Values("velmora_dry_run_path");
  VelmoraMaxRowsPerResource = ReadInteger(L, "velmora_max_rows_per_resource", 0);
  // A negative cap becomes 0, meaning no cap.
  if (VelmoraMaxRowsPerResource < 0) VelmoraMaxRowsPerResource = 0;
  // Out of range gives the default (ReadInteger notes it).
  VelmoraMaxInFlight = ReadInteger(L, "velmora_max_in_flight", VelmoraDefaultMaxInFlight);
}

// Matches the initialisers at the top, value for value.
void ResetVelmoraConfig() {
  VelmoraApiKey.clear();
  VelmoraApiKeyFile.clear();
  VelmoraEndpoint = VelmoraDefaultEndpoint;
  VelmoraIntegrationId.clear();
  VelmoraMode = TVelmoraMode::graphql;
  VelmoraBatchSize = kDefaultBatchSize;
  VelmoraSyncCustomers = VelmoraSyncLocations = VelmoraSyncUsers = VelmoraSyncProducts = true;
  VelmoraSyncVariants = VelmoraSyncOrders = VelmoraSyncRefunds = true;
  VelmoraBackfillFloor = VelmoraLastSyncCustomers = VelmoraLastSyncLocations = VelmoraLastSyncUsers = 0;
  VelmoraLastSyncProducts = VelmoraLastSyncOrders = VelmoraLastSyncRefunds = 0;
  VelmoraDryRun = false;
  VelmoraDryRunPath.clear();
  VelmoraMaxRowsPerResource = 0;
  VelmoraMaxInFlight = VelmoraDefaultMaxInFlight;
}

// A set watermark wins; without one the backfill floor is used, and if that is also 0 the result
// is 0.
TDateTime EffectiveSince(TDateTime AWatermark) {
  if (AWatermark != 0) return AWatermark;
  return VelmoraBackfillFloor;
}

// A blank setting uses Logs/VelmoraDryRun under ProgramFolder(); either way the path ends with a
// separator.
std::string DryRunFolder() {
  std::string path = Trim(VelmoraDryRunPath);
  if (path.empty()) path = JoinPath(JoinPath(ProgramFolder(), "Logs"), "VelmoraDryRun");
  path = IncludeTrailingPathDelimiter(path);
  ForceDirectories(path);  // a failure shows when the files are written
  return path;
}

// The environment overrides the setting only when it trims to an integer of zero or more. For
// example, " 250 " gives 250, while "-1" or "abc" keeps the configured value; a negative result is
// clamped to 0.
int MaxRowsPerResource() {
  int result = VelmoraMaxRowsPerResource;
  const char* env = std::getenv("VELMORA_MAX_ROWS_PER_RESOURCE");
  int fromEnv;
  if (env && TryStrToInt(Trim(env), fromEnv) && fromEnv >= 0) result = fromEnv;
  return result < 0 ? 0 : result;
}
