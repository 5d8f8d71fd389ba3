/*
 * Implements the two dead-letter switches. RunDeadLetterSwitch only reads the store in its default
 * folder and prints, for each resource with held rows, the count, the file and the last few
 * entries through Describe. RunReplayDeadLetterSwitch loads and checks the configuration, takes a
 * database session, reads the subsidiary and store numbers and hands the replay to the sync
 * coordinator. It then prints the per-resource results as a fixed-width table built by Row. Both
 * write results to AOut and problems to AErr, and return ExitOK, ExitFailed or ExitUsage.
 */
#include "service/uDeadLetterSwitches.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "config/uConnectorConfig.h"
#include "config/uSecretSources.h"
#include "config/uVelmoraConfig.h"
#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "service/uConnectorDatabase.h"
#include "service/uServiceCommandLine.h"
#include "sync/uVelmoraDeadLetter.h"
#include "sync/uVelmoraSync.h"

namespace {

const char* const kArea = "DeadLetter";
constexpr size_t kLatestShown = 5;

// One held row on one line: when, which row, and why. Values from the database are shown quoted
// and escaped, so no byte of them acts on the terminal.
std::string Describe(const TDeadLetter& AEntry) {
  std::string line = AEntry.Time + "  row " + AEntry.RowId;
  if (!AEntry.ModifiedDate.empty()) line += " (modified " + AEntry.ModifiedDate + ")";
  line += ": ";
  // json(...).dump() puts the value in double quotes and escapes control characters, so a stored
  // newline or escape byte prints as text.
  if (!AEntry.Column.empty()) line += "column " + AEntry.Column + " value " + nlohmann::json(AEntry.Value).dump() + " ";
  return line + AEntry.Reason;
}

std::string Row(const std::string& AName, const std::string& AHeld, const std::string& ASent,
                const std::string& AStill) {
  char buf[160];
  // The columns are fixed-width so the header and data rows line up; a line longer than 159
  // characters is cut short by snprintf.
  std::snprintf(buf, sizeof buf, "%-12s %10s %10s %11s\n", AName.c_str(), AHeld.c_str(), ASent.c_str(),
                AStill.c_str());
  return buf;
}

}  // namespace

int RunDeadLetterSwitch(std::ostream& AOut, std::ostream& AErr) {
  TVelmoraDeadLetterStore store(TVelmoraDeadLetterStore::DefaultFolder());
  size_t total = 0;
  try {
    for (const std::string& resource : store.Resources()) {
      const std::vector<TDeadLetter> held = store.Held(resource);
      if (held.empty()) continue;
      total += held.size();
      AOut << resource << ": " << held.size() << " held in " << store.FileOf(resource) << "\n";
      // Starts at size minus at most five: with 12 entries it prints indexes 7 to 11, and with 3
      // entries it prints from 0.
      for (size_t i = held.size() - std::min(held.size(), kLatestShown); i < held.size(); ++i)
        AOut << "  " << Describe(held[i]) << "\n";
    }
  } catch (const std::exception& E) {
    LogException(E, kArea);
    AErr << E.what() << "\n";
    return ExitFailed;
  }
  // Printed only when no resource had a single held row, so an empty store still gives the
  // operator an answer.
  if (total == 0) AOut << "Nothing is held in the dead-letter store " << store.Folder() << "\n";
  return ExitOK;
}

int RunReplayDeadLetterSwitch(const std::string& AResource, std::ostream& AOut, std::ostream& AErr) {
  // The file must exist before loading, because the load treats a missing file as success with
  // defaults, and a replay on defaults would have no database to read.
  if (!FileExists(ConfigFilePath())) {
    AErr << "No configuration file \"" << ConfigFilePath() << "\"\n";
    return ExitUsage;
  }
  if (!LoadForCommandLine(AErr)) return ExitUsage;
  if (SameText(Trim(DBProvider), "SQLite") && Trim(DBFile).empty()) {
    AErr << "No database file: provider SQLite needs the key dbfile (-set=dbfile=FILE)\n";
    return ExitUsage;
  }
  std::vector<TReplayResult> results;
  TRProConnectorDatabase db;
  try {
    // A missing key or endpoint is only accepted in dry-run mode, which writes to a folder and
    // does not call the API.
    if (!VelmoraDryRun && (Trim(EffectiveApiKey()).empty() || Trim(VelmoraEndpoint).empty())) {
      AErr << "velmora_api_key and velmora_endpoint must be set unless velmora_dry_run=1\n";
      return ExitUsage;
    }
    TVelmoraConnection* session = db.GetSession();
    // The inner handler releases the session on any exception and rethrows, so the outer handler
    // still reports it. The release after the block covers the normal path.
    try {
      int sbsNo = 0, storeNo = 0;
      db.GetSbsAndStoreNo(sbsNo, storeNo);
      TVelmoraSyncCoordinator sync(session, sbsNo, std::to_string(storeNo), {});
      results = sync.ReplayDeadLetters(AResource);
    } catch (...) {
      db.ReleaseSession();
      throw;
    }
    db.ReleaseSession();
  } catch (const std::exception& E) {
    LogException(E, kArea);
    AErr << "The replay stopped: " << E.what() << "; rows not yet delivered stay held\n";
    return ExitFailed;
  }
  const bool dryRun = VelmoraDryRun;
  AOut << Row("Resource", "Held", dryRun ? "Written" : "Delivered", "Still held");
  int held = 0, sent = 0, stillHeld = 0;
  for (const TReplayResult& r : results) {
    // When a resource was named, its row is shown even with nothing held, so the operator always
    // sees the resource they asked for.
    if (r.Held == 0 && AResource.empty()) continue;  // only the resources something was held for
    AOut << Row(r.Resource, std::to_string(r.Held), std::to_string(r.Sent), std::to_string(r.StillHeld));
    held += r.Held;
    sent += r.Sent;
    stillHeld += r.StillHeld;
  }
  if (dryRun) {
    AOut << "Dry run: the rows were written to " << DryRunFolder() << " and stay held\n";
    // Dry-run rows stay held, so success means every held row was written out, not that none is
    // left.
    return sent == held ? ExitOK : ExitFailed;
  }
  if (stillHeld > 0) AErr << stillHeld << " row(s) stay held; -deadletter shows why\n";
  return stillHeld == 0 ? ExitOK : ExitFailed;
}
