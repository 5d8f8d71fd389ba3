#pragma once
// Settings of the Velmora API client and the sync engine (the "velmora_" keys), stored in the
// connector's configuration file, plus the derived values the sync engine asks for.

#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/StringList.h"

enum class TVelmoraMode { graphql = 0, csv = 1 };

inline constexpr const char* VelmoraDefaultEndpoint = "https://api.velmora.io/graphql";

extern std::string VelmoraApiKey;        // velmora_api_key (secret)
extern std::string VelmoraApiKeyFile;    // velmora_api_key_file: a file holding the API key
extern std::string VelmoraEndpoint;      // velmora_endpoint
extern std::string VelmoraIntegrationId; // velmora_integration_id
extern TVelmoraMode VelmoraMode;         // velmora_mode
extern int VelmoraBatchSize;             // velmora_batch_size, > 0
extern bool VelmoraSyncCustomers;        // velmora_sync_customers
extern bool VelmoraSyncLocations;        // velmora_sync_locations
extern bool VelmoraSyncUsers;            // velmora_sync_users
extern bool VelmoraSyncProducts;         // velmora_sync_products
extern bool VelmoraSyncVariants;         // velmora_sync_variants
extern bool VelmoraSyncOrders;           // velmora_sync_orders (old name velmora_sync_purchases)
extern bool VelmoraSyncRefunds;          // velmora_sync_refunds
extern TDateTime VelmoraBackfillFloor;       // velmora_backfill_floor
extern TDateTime VelmoraLastSyncCustomers;   // velmora_last_sync_customers
extern TDateTime VelmoraLastSyncLocations;   // velmora_last_sync_locations
extern TDateTime VelmoraLastSyncUsers;       // velmora_last_sync_users
extern TDateTime VelmoraLastSyncProducts;    // velmora_last_sync_products
extern TDateTime VelmoraLastSyncOrders;      // velmora_last_sync_orders
extern TDateTime VelmoraLastSyncRefunds;     // velmora_last_sync_refunds
extern bool VelmoraDryRun;               // velmora_dry_run
extern std::string VelmoraDryRunPath;    // velmora_dry_run_path
extern int VelmoraMaxRowsPerResource;    // velmora_max_rows_per_resource, >= 0
extern int VelmoraMaxInFlight;           // velmora_max_in_flight, 1 to VelmoraMaxInFlightLimit

inline constexpr int VelmoraDefaultMaxInFlight = 4;
inline constexpr int VelmoraMaxInFlightLimit = 16;

// Called by SaveConfig / LoadConfig with their list; a null list does nothing.
void WriteVelmoraConfig(TStringList* AList);
void ReadVelmoraConfig(const TStringList* AList);
// The keys the writer sets, in file order.
std::vector<std::string> VelmoraConfigKeyNames();
// Every variable back to its value at program start.
void ResetVelmoraConfig();

// The watermark when set, else the backfill floor, else 0.
TDateTime EffectiveSince(TDateTime AWatermark);
// The dry-run folder with a trailing separator, created on the way.
std::string DryRunFolder();
// The row cap per pass and cycle (0 = none), with the VELMORA_MAX_ROWS_PER_RESOURCE override.
int MaxRowsPerResource();

// Watermark form: "2024-03-05T14:07:09.042Z"; 0 reads from empty or unreadable text.
std::string WatermarkToText(TDateTime AValue);
TDateTime TextToWatermark(const std::string& AText);
