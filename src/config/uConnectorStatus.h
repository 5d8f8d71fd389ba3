#pragma once
// The service's status file "VelmoraRPro9.status.json" beside the configuration file: what the
// service is doing, when it runs next and how its last cycle went. The service writes it (atomic,
// mode 0640, so the configurator's group can read it); the configurator and "-status" read it.
// Times are UTC in the file ("2025-01-01T08:00:00.000Z", null when unknown) and local in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DateTime.h"

inline constexpr const char* StatusFileName = "VelmoraRPro9.status.json";

// The states the service reports.
inline constexpr const char* StatusStarting = "starting";
inline constexpr const char* StatusWaitingForDatabase = "waiting for the database";
inline constexpr const char* StatusIdle = "idle";
inline constexpr const char* StatusRunning = "running";
inline constexpr const char* StatusStopped = "stopped";

struct TStatusPass {
  std::string Name;
  std::string Outcome;  // complete, skipped, failed, cancelled, not run, error
  int64_t Rows = 0;
  int64_t Batches = 0;
  int64_t BatchesFailed = 0;
  int64_t Rejected = 0;
  bool operator==(const TStatusPass&) const = default;
};

struct TStatusCycle {
  TDateTime Start = 0;  // local
  TDateTime End = 0;
  bool DryRun = false;
  bool Succeeded = false;
  std::string Error;  // what ended the cycle; empty when nothing did
  std::vector<TStatusPass> Passes;
  bool operator==(const TStatusCycle&) const = default;
};

struct TConnectorStatus {
  TDateTime Updated = 0;  // local
  std::string State;
  TDateTime NextRun = 0;  // 0: none scheduled
  std::optional<TStatusCycle> LastCycle;
  bool operator==(const TConnectorStatus&) const = default;
};

// ExeDir joined with StatusFileName.
std::string StatusFilePath();

std::string StatusToJson(const TConnectorStatus& AStatus);
// Throws std::runtime_error naming the member that cannot be read.
TConnectorStatus StatusFromJson(const std::string& AText);

// Writes the file atomically with mode 0640; throws EFileError naming the file.
void WriteStatusFile(const TConnectorStatus& AStatus);
// Nothing when there is no file; throws (naming the file) when it cannot be read.
std::optional<TConnectorStatus> ReadStatusFile();

// Whether the status shows a healthy service at ANow (local): the last cycle succeeded and ended
// no longer than twice APeriodMs ago. AReason says why not.
bool StatusHealthy(const TConnectorStatus& AStatus, TDateTime ANow, int64_t APeriodMs, std::string& AReason);
// The status as the "-status" table.
std::string FormatStatusTable(const TConnectorStatus& AStatus);

// A duration for people: "45 s", "12 min", "2.5 h".
std::string DurationText(int64_t AMs);
// One line of the per-pass table that -once and -status print alike; an empty name gives the header.
std::string PassTableLine(const std::string& AName, int64_t ARows, int64_t ABatches, int64_t AFailed,
                          int64_t ARejected, const std::string& AOutcome);
