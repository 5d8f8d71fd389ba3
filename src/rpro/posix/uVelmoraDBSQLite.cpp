// The embedded backend: a SQLite file opened read-only, with the Oracle pieces the statements
// use supplied as functions, an aggregate, a rewrite and an attached "sys" schema. Built where
// the build has SQLite (Linux); Windows reads the database through ODBC only.

#include <sqlite3.h>

#include <cctype>
#include <cstring>

#include "logging/uKvLogging.h"
#include "platform/FileUtils.h"
#include "platform/StringList.h"
#include "platform/Utf8.h"
#include "rpro/uSQLiteOraclePieces.h"
#include "rpro/uVelmoraDBBackend.h"

namespace velmora_db {
namespace {

// ---------------------------------------------------------------- handles and errors

// The one place where a SQLite failure becomes the system's exception.
[[noreturn]] void RaiseSQLite(sqlite3* ADb, int ACode, const std::string& AFile) {
  std::string msg = ADb != nullptr ? sqlite3_errmsg(ADb) : sqlite3_errstr(ACode);
  throw EDatabaseError(msg + " (database file \"" + AFile + "\")");
}

class TSQLiteDb {
 public:
  TSQLiteDb() = default;
  explicit TSQLiteDb(sqlite3* h) : FHandle(h) {}
  TSQLiteDb(TSQLiteDb&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
  TSQLiteDb& operator=(TSQLiteDb&& o) noexcept {
    std::swap(FHandle, o.FHandle);
    return *this;
  }
  TSQLiteDb(const TSQLiteDb&) = delete;
  TSQLiteDb& operator=(const TSQLiteDb&) = delete;
  ~TSQLiteDb() { sqlite3_close_v2(FHandle); }
  sqlite3* get() const { return FHandle; }

 private:
  sqlite3* FHandle = nullptr;
};

class TSQLiteStmt {
 public:
  explicit TSQLiteStmt(sqlite3_stmt* h) : FHandle(h) {}
  TSQLiteStmt(TSQLiteStmt&& o) noexcept : FHandle(std::exchange(o.FHandle, nullptr)) {}
  TSQLiteStmt& operator=(TSQLiteStmt&&) = delete;
  TSQLiteStmt(const TSQLiteStmt&) = delete;
  TSQLiteStmt& operator=(const TSQLiteStmt&) = delete;
  ~TSQLiteStmt() { sqlite3_finalize(FHandle); }
  sqlite3_stmt* get() const { return FHandle; }

 private:
  sqlite3_stmt* FHandle;
};

// ---------------------------------------------------------------- cursor and backend

class TSQLiteCursor : public ICursor {
 public:
  TSQLiteCursor(TSQLiteStmt AStmt, sqlite3* ADb, std::string AFile)
      : FStmt(std::move(AStmt)), FDb(ADb), FFile(std::move(AFile)) {
    int n = sqlite3_column_count(FStmt.get());
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(FStmt.get(), i);
      FNames.emplace_back(name != nullptr ? name : "");
    }
    FIdColumn = IdColumn(FNames);
  }
  int ColumnCount() const override { return static_cast<int>(FNames.size()); }
  const std::string& ColumnName(int i) const override { return FNames.at(static_cast<size_t>(i)); }

  bool Fetch(std::vector<TFieldValue>& ARow) override {
    if (FDone) return false;
    int rc = sqlite3_step(FStmt.get());
    if (rc == SQLITE_DONE) {
      FDone = true;
      return false;
    }
    if (rc != SQLITE_ROW) RaiseSQLite(FDb, rc, FFile);
    sqlite3_stmt* s = FStmt.get();
    for (int i = 0; i < static_cast<int>(ARow.size()); ++i) {
      TFieldValue& v = ARow[static_cast<size_t>(i)];
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_NULL: v.Kind = TFieldKind::Null; break;
        case SQLITE_INTEGER:
          v.Kind = TFieldKind::Integer;
          v.Int = sqlite3_column_int64(s, i);
          break;
        case SQLITE_FLOAT:
          v.Kind = TFieldKind::Float;
          v.Float = sqlite3_column_double(s, i);
          break;
        default: {
          v.Kind = TFieldKind::Text;
          const char* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          v.Text.assign(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(s, i)));
          if (!IsValidUtf8(v.Text)) FBadText.push_back(i);
        }
      }
    }
    for (int i : FBadText) RepairText(ARow, i);
    FBadText.clear();
    return true;
  }

 private:
  // The column that names a row in log lines: the first "*_sid", else the first "*_id", else the first.
  static int IdColumn(const std::vector<std::string>& ANames) {
    for (std::string_view tail : {"_sid", "_id"})
      for (size_t i = 0; i < ANames.size(); ++i)
        if (ANames[i].size() > tail.size() && SameText(std::string_view(ANames[i]).substr(ANames[i].size() - tail.size()), tail))
          return static_cast<int>(i);
    return 0;
  }

  // A file written through a single-byte code page holds bytes that are not UTF-8; they are read
  // as Windows-1252 so every later step sees valid text, and the row is named once.
  void RepairText(std::vector<TFieldValue>& ARow, int ACol) {
    TFieldValue& v = ARow[static_cast<size_t>(ACol)];
    v.Text = RepairUtf8(v.Text);
    const char* table = sqlite3_column_table_name(FStmt.get(), ACol);
    const char* column = sqlite3_column_origin_name(FStmt.get(), ACol);
    std::string id = "?";
    if (static_cast<size_t>(FIdColumn) < ARow.size()) {
      const TFieldValue& key = ARow[static_cast<size_t>(FIdColumn)];
      if (key.Kind == TFieldKind::Integer) id = std::to_string(key.Int);
      if (key.Kind == TFieldKind::Text) id = key.Text;
    }
    Log(1,
        std::string("Text that is not UTF-8 read as Windows-1252: table ") + (table ? table : "(expression)") +
            ", row " + FNames[static_cast<size_t>(FIdColumn)] + "=" + id + ", column " +
            (column ? column : FNames[static_cast<size_t>(ACol)].c_str()) + " (database file \"" + FFile + "\")",
        ltWarning, "VelmoraDB.SQLite");
  }

  TSQLiteStmt FStmt;
  sqlite3* FDb;
  std::string FFile;
  std::vector<std::string> FNames;
  int FIdColumn = 0;
  std::vector<int> FBadText;
  bool FDone = false;
};

std::string FileUri(const std::string& APath) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : APath) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri + "?mode=ro";
}

class TSQLiteBackend : public IBackend {
 public:
  explicit TSQLiteBackend(const std::string& AFile) : FFile(AFile) {
    if (DirectoryExists(AFile)) throw EDatabaseError("Database file \"" + AFile + "\" is a folder");
    if (!FileExists(AFile)) throw EDatabaseError("Database file \"" + AFile + "\" does not exist");
    if (FileSize(AFile) == 0) throw EDatabaseError("Database file \"" + AFile + "\" is empty");
    sqlite3* h = nullptr;
    // Read-only through the URI, not the open flags: those would make the attached "sys"
    // schema read-only as well. Without SQLITE_OPEN_CREATE the file is never created.
    int rc = sqlite3_open_v2(FileUri(AFile).c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    FDb = TSQLiteDb(h);
    if (rc != SQLITE_OK) RaiseSQLite(h, rc, FFile);
    sqlite3_extended_result_codes(h, 1);
    // Reading the schema shows at once whether the file is a database at all.
    Exec("select count(*) from main.sqlite_schema");
    std::string error;
    if (AddOraclePieces(h, error) != SQLITE_OK)
      throw EDatabaseError("Cannot add the Oracle functions: " + error + " (database file \"" + FFile + "\")");
  }

  std::unique_ptr<ICursor> Execute(const std::string& ASQL) override {
    std::string text = RewriteOracleForSQLite(ASQL);
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(FDb.get(), text.c_str(), static_cast<int>(text.size()), &s, &tail);
    TSQLiteStmt stmt(s);
    if (rc != SQLITE_OK) RaiseSQLite(FDb.get(), rc, FFile);
    if (s == nullptr) throw EDatabaseError("The statement is empty (database file \"" + FFile + "\")");
    if (tail != nullptr && !Trim(tail).empty() && Trim(tail) != ";")
      throw EDatabaseError("Only one statement may be run at a time (database file \"" + FFile + "\")");
    // The file is opened read-only; this keeps statements on the attached schema from writing too.
    if (!sqlite3_stmt_readonly(s)) throw EDatabaseError("Only queries are allowed (database file \"" + FFile + "\")");
    return std::make_unique<TSQLiteCursor>(std::move(stmt), FDb.get(), FFile);
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) RaiseSQLite(FDb.get(), rc, FFile);
  }
  void Exec(const char* sql) { Check(sqlite3_exec(FDb.get(), sql, nullptr, nullptr, nullptr)); }

  std::string FFile;
  TSQLiteDb FDb;
};

}  // namespace

std::unique_ptr<IBackend> OpenSQLiteBackend(const std::string& AFileName) {
  return std::make_unique<TSQLiteBackend>(AFileName);
}

}  // namespace velmora_db
