#pragma once
// The connection and query classes every database access goes through. The connection string's
// Provider picks the backend:
//   Provider=SQLite;Data Source=<file>        the embedded database, opened read-only
//   Provider=OraOLEDB.Oracle;Data Source=<descriptor or alias>;User Id=<u>;Password=<p>;
//                                             Oracle through the ODBC driver named by
//                                             SetOdbcDriver (DBQ, UID, PWD)
//   Provider=ODBC;<any ODBC connection string>
// Statements are given in Oracle's dialect; the SQLite backend supplies the Oracle pieces it
// lacks. Every database failure is an EDatabaseError carrying the backend's message.
//
// Threads: a connection and its datasets may be used from different threads one after the
// other, never at the same time.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Money.h"

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the current row that cannot be read as asked: the row is at fault, not the database,
// so the dataset stays usable and the caller may go on with the next row.
class EFieldValueError : public EDatabaseError {
 public:
  EFieldValueError(std::string AField, std::string AValue, std::string AReason);
  const std::string& Field() const { return FField; }
  const std::string& Value() const { return FValue; }
  const std::string& Reason() const { return FReason; }

 private:
  std::string FField, FValue, FReason;
};

enum class TFieldKind { Null, Integer, Float, Number, Text, DateTime };

// One value of the current row. Number is an exact decimal kept as text ("-12.5").
struct TFieldValue {
  TFieldKind Kind = TFieldKind::Null;
  int64_t Int = 0;
  double Float = 0;  // also the day count of a DateTime
  std::string Text;
};

// A column of an open dataset; it shows the value of the current row. Owned by the dataset.
// A null value reads as "", 0 or 0.0; a value that cannot be converted raises EDatabaseError
// naming the field and the value. Dates held as text are read from "YYYY-MM-DD HH:MM:SS".
class TField {
 public:
  TField(std::string AName, const TFieldValue* AValue) : FName(std::move(AName)), FValue(AValue) {}
  const std::string& FieldName() const { return FName; }
  TFieldKind Kind() const { return FValue->Kind; }
  bool IsNull() const { return FValue->Kind == TFieldKind::Null; }
  std::string AsString() const;
  int AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  Currency AsCurrency() const;
  TDateTime AsDateTime() const;

 private:
  [[noreturn]] void RaiseConversion(const char* ATarget) const;
  std::string FName;
  const TFieldValue* FValue;
};

namespace velmora_db {
class IBackend;
class ICursor;
}  // namespace velmora_db

// Runs on every Oracle connection right after it is made. The extraction queries compare the
// stored local dates with a watermark written as +00:00; in any other session time zone Oracle
// would shift the stored dates by that zone and rows could be skipped.
inline constexpr const char* OracleSessionTimeZoneSQL = "ALTER SESSION SET TIME_ZONE = '+00:00'";

class TVelmoraConnection {
 public:
  TVelmoraConnection();
  ~TVelmoraConnection();
  TVelmoraConnection(const TVelmoraConnection&) = delete;
  TVelmoraConnection& operator=(const TVelmoraConnection&) = delete;

  const std::string& ConnectionString() const { return FConnectionString; }
  // Takes effect at the next connect.
  void SetConnectionString(std::string AValue) { FConnectionString = std::move(AValue); }
  // There is nobody to ask: the flag is kept for the callers that switch it off.
  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool AValue) { FLoginPrompt = AValue; }
  // The ODBC driver that stands for the Oracle provider ("Oracle" until set).
  const std::string& OdbcDriver() const { return FOdbcDriver; }
  void SetOdbcDriver(std::string AValue) { FOdbcDriver = std::move(AValue); }

  // Seconds to log in and to run one statement over ODBC; 0 leaves the driver's own.
  void SetTimeouts(int ALoginSec, int AQuerySec) {
    FLoginTimeoutSec = ALoginSec;
    FQueryTimeoutSec = AQuerySec;
  }

  bool Connected() const { return FBackend != nullptr; }
  void SetConnected(bool AValue);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

 private:
  friend class TVelmoraDataset;
  std::string FConnectionString;
  std::string FOdbcDriver = "Oracle";
  bool FLoginPrompt = true;
  int FLoginTimeoutSec = 0;
  int FQueryTimeoutSec = 0;
  std::unique_ptr<velmora_db::IBackend> FBackend;
};

// A forward-only query: rows are read one at a time as Next moves on, so reading a table of any
// size takes the same memory. The connection must outlive the dataset.
class TVelmoraDataset {
 public:
  TVelmoraDataset();
  ~TVelmoraDataset();
  TVelmoraDataset(const TVelmoraDataset&) = delete;
  TVelmoraDataset& operator=(const TVelmoraDataset&) = delete;

  TVelmoraConnection* Connection() const { return FConnection; }
  void SetConnection(TVelmoraConnection* AConnection);
  const std::string& SQL() const { return FSQL; }
  void SetSQL(std::string AText);

  // Connects the connection when needed, runs the statement and moves to the first row.
  void Open();
  void Close();
  bool Active() const { return FCursor != nullptr; }
  bool Eof() const { return FEof; }
  void Next();
  // Runs the statement again and moves to its first row.
  void First();
  // Counts the rows with a second pass over the statement (the position stays where it is).
  int RecordCount();

  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField& Fields(int AIndex) { return FFields.at(static_cast<size_t>(AIndex)); }
  // By name without regard to letter case; null when there is no such field.
  TField* FindField(std::string_view AName);
  // As FindField, but a missing field raises EDatabaseError naming it.
  TField& FieldByName(std::string_view AName);

 private:
  void CheckActive(const char* AOperation) const;
  void Fetch();
  TVelmoraConnection* FConnection = nullptr;
  std::string FSQL;
  std::unique_ptr<velmora_db::ICursor> FCursor;
  std::vector<TFieldValue> FRow;
  std::vector<TField> FFields;
  std::vector<std::string> FFoldedNames;  // FFields' names in lower case, same order
  bool FEof = true;
};

// The connection string with the values of Password and PWD replaced by asterisks.
std::string MaskConnectionString(std::string_view AConnectionString);
// A value for a connection string as ODBC quotes it: as is, or in braces with "}" doubled when it
// holds ";", a brace or a quote, or starts or ends with a blank.
std::string QuoteConnectionValue(const std::string& AValue);
