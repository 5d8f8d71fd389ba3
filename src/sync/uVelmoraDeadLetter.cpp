/*
 * Keeps refused rows as JSON lines, in one append-only file per resource, and rebuilds what is
 * held by replaying a file's lines. Add appends an entry under the file's lock and records the
 * file for Sync, which flushes it to disk; Settle appends "delivered" lines and flushes them at
 * once. Parse walks the lines in order: a newer entry of a row replaces the older one, and a
 * delivered line cancels the row's current entry when its held_at is empty or matches that entry's
 * time. Held reads through Parse, and Compact rewrites a file from Parse's result.
 */
#include "sync/uVelmoraDeadLetter.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "api/Velmora.Json.h"
#include "api/Velmora.Types.h"
#include "config/uConnectorConfig.h"
#include "platform/DateTime.h"
#include "platform/FileUtils.h"
#include "logging/uKvLogging.h"
#include "platform/StringList.h"

using TJson = nlohmann::ordered_json;

namespace {

std::string NowIso() { return UtcToIso(SystemNowUTC()); }

std::string Str(const TJson& AObj, const char* AName) {
  const auto it = AObj.find(AName);
  // A missing or non-string member reads as "", which Parse then treats as absent.
  return it != AObj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The lines of a file, or none when it does not exist.
std::vector<std::string> Lines(const std::string& APath) {
  // Splits on "\n" and drops empty lines: "a\n\nb" gives "a" and "b", and a last line without a
  // newline is kept.
  std::vector<std::string> lines;
  if (!FileExists(APath)) return lines;
  const std::string text = ReadFileBytes(APath);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

struct TParsed {
  std::vector<TDeadLetter> Held;
  std::vector<std::string> Unreadable;  // kept as they are
};

TParsed Parse(const std::vector<std::string>& ALines) {
  TParsed out;
  std::unordered_map<std::string, size_t> at;  // row id -> index in Held
  std::vector<bool> live;
  for (const std::string& line : ALines) {
    // Parsed without exceptions: a broken line gives a discarded value rather than an object, so
    // it is kept as unreadable instead of failing the whole read.
    const TJson obj = TJson::parse(line, nullptr, false);
    if (!obj.is_object() || Str(obj, "row_id").empty()) {
      out.Unreadable.push_back(line);
      continue;
    }
    const std::string id = Str(obj, "row_id");
    const auto it = at.find(id);
    if (obj.value("delivered", false)) {
      const std::string heldAt = Str(obj, "held_at");
      // Example: entries of row 7 at T1, then at T2, then a delivered line with held_at T1. The T1
      // entry was already replaced, and the T2 entry stays held because T1 != T2. A delivered line
      // before any entry of its row does nothing.
      if (it != at.end() && (heldAt.empty() || heldAt == out.Held[it->second].Time)) live[it->second] = false;
      // Delivered lines are neither held nor unreadable, so Compact drops them.
      continue;
    }
    TDeadLetter e;
    e.Time = Str(obj, "time");
    e.Resource = Str(obj, "resource");
    e.RowId = id;
    e.ModifiedDate = Str(obj, "modified_date");
    e.Column = Str(obj, "column");
    e.Value = Str(obj, "value");
    e.Reason = Str(obj, "reason");
    if (const auto r = obj.find("record"); r != obj.end()) e.Record = *r;
    if (it != at.end()) live[it->second] = false;  // the newest entry of a row replaces the older
    at[id] = out.Held.size();
    out.Held.push_back(std::move(e));
    // live runs parallel to out.Held, and both keep file order, so the result is oldest first.
    live.push_back(true);
  }
  std::vector<TDeadLetter> held;
  for (size_t i = 0; i < out.Held.size(); ++i)
    if (live[i]) held.push_back(std::move(out.Held[i]));
  out.Held = std::move(held);
  return out;
}

}  // namespace

const std::vector<std::string>& DeadLetterResources() {
  static const std::vector<std::string> names = {"locations", "users",  "customers",  "products",
                                                 "variants",  "orders", "orderitems", "refunds"};
  return names;
}

TVelmoraDeadLetterStore::TVelmoraDeadLetterStore(std::string AFolder)
    : FFolder(IncludeTrailingPathDelimiter(AFolder)) {}

std::string TVelmoraDeadLetterStore::DefaultFolder() { return IncludeTrailingPathDelimiter(ExeDir) + "deadletter/"; }

std::string TVelmoraDeadLetterStore::FileOf(const std::string& AResource) const { return FFolder + AResource + ".jsonl"; }

TJson TVelmoraDeadLetterStore::ToJson(const TDeadLetter& AEntry) {
  TJson obj = TJson::object();
  obj["time"] = AEntry.Time;
  obj["resource"] = AEntry.Resource;
  obj["row_id"] = AEntry.RowId;
  obj["modified_date"] = AEntry.ModifiedDate;
  // Column and value are written only when there is a column, so an entry without one reads back
  // with both empty.
  if (!AEntry.Column.empty()) obj["column"] = AEntry.Column;
  if (!AEntry.Column.empty()) obj["value"] = AEntry.Value;
  obj["reason"] = AEntry.Reason;
  if (!AEntry.Record.is_null()) obj["record"] = AEntry.Record;
  return obj;
}

void TVelmoraDeadLetterStore::Add(TDeadLetter AEntry) {
  if (AEntry.Time.empty()) AEntry.Time = NowIso();
  if (!DirectoryExists(FFolder)) {
    if (!ForceDirectories(FFolder)) throw EFileError("Cannot create the folder \"" + FFolder + "\"");
    ::chmod(FFolder.c_str(), 0750);
  }
  const std::string path = FileOf(AEntry.Resource);
  const std::string line = VelmoraJsonText(ToJson(AEntry)) + "\n";
  // The lock covers only the append; other processes appending to this resource take the same lock
  // file.
  TFileLock lock(path + ".lock", path);
  AppendFile(path, line, 0600);
  // The append is not flushed here; Sync flushes each recorded file once, however many entries it
  // received.
  FUnsynced.insert(path);
}

void TVelmoraDeadLetterStore::Sync() {
  while (!FUnsynced.empty()) {
    FlushFileToDisk(*FUnsynced.begin());
    // A file is erased only after its flush returns, so a throwing flush leaves it and the later
    // files for the next Sync.
    FUnsynced.erase(FUnsynced.begin());
  }
}

TVelmoraDeadLetterStore::~TVelmoraDeadLetterStore() {
  try {
    Sync();
  } catch (const std::exception& E) {
    LogError(E.what(), "VelmoraSync.DeadLetter");
  }
}

void TVelmoraDeadLetterStore::Settle(const std::string& AResource, const std::vector<std::string>& ARowIds,
                                     const std::vector<std::string>& AHeldAt) {
  if (ARowIds.empty()) return;
  const std::string path = FileOf(AResource);
  // With no file nothing is held, so nothing is written and no file is created.
  if (!FileExists(path)) return;
  const std::string time = NowIso();
  std::string text;
  for (size_t i = 0; i < ARowIds.size(); ++i) {
    TJson obj = TJson::object();
    obj["time"] = time;
    obj["resource"] = AResource;
    obj["row_id"] = ARowIds[i];
    obj["delivered"] = true;
    if (i < AHeldAt.size() && !AHeldAt[i].empty()) obj["held_at"] = AHeldAt[i];
    text += VelmoraJsonText(obj) + "\n";
  }
  TFileLock lock(path + ".lock", path);
  // One durable append under the lock covers the whole list, so the settle is on disk before the
  // call returns.
  AppendFileDurable(path, text, 0600);
}

std::vector<TDeadLetter> TVelmoraDeadLetterStore::Held(const std::string& AResource) const {
  return Parse(Lines(FileOf(AResource))).Held;
}

std::vector<std::string> TVelmoraDeadLetterStore::Resources() const {
  std::vector<std::string> names;
  // Drops the six characters of ".jsonl", so "orders.jsonl" gives "orders".
  for (const std::string& file : ListFiles(FFolder, "*.jsonl")) names.push_back(file.substr(0, file.size() - 6));
  std::sort(names.begin(), names.end());
  return names;
}

void TVelmoraDeadLetterStore::Compact(const std::string& AResource) {
  const std::string path = FileOf(AResource);
  // The lock spans both the read and the rewrite, so a line another process appends cannot fall
  // between them and be lost.
  TFileLock lock(path + ".lock", path);
  const TParsed parsed = Parse(Lines(path));
  std::string text;
  // Unreadable lines go first, then the held entries in file order; delivered lines and replaced
  // entries are dropped.
  for (const std::string& line : parsed.Unreadable) text += line + "\n";
  for (const TDeadLetter& e : parsed.Held) text += VelmoraJsonText(ToJson(e)) + "\n";
  if (text.empty())
    DeleteFile(path);
  else
    WriteFileAtomic(path, text, 0600);
  FUnsynced.erase(path);  // written whole and flushed, or gone
}
