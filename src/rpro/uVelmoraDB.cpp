/*
 * Reads row values by their kind tag, parses and re-quotes connection strings, picks a backend
 * from the connection string's Provider, and runs forward-only datasets. A dataset opens its
 * connection on demand and runs its SQL through the connection's backend. It keeps one row buffer
 * (FRow), and each TField points at one element of it; every Fetch overwrites that buffer in
 * place, so every field shows the current row. TField conversions either convert by kind or raise
 * EFieldValueError naming the field and its text.
 */
#include "rpro/uVelmoraDB.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/StringList.h"
#include "rpro/uVelmoraDBBackend.h"

using namespace velmora_db;

// ---------------------------------------------------------------- fields

namespace {

// Fifteen significant digits, so 0.1 prints as "0.1" rather than 0.10000000000000001, and trailing
// zeros are dropped.
std::string FloatText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// Succeeds only when strtod consumes the whole string: "12.5" parses, while "", "abc" and "12abc"
// are refused. Callers trim first, because a trailing blank would also count as unread text.
bool ParseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0';
}

}  // namespace

// The message reads, for example, Field "AMOUNT": "x1" is not a valid integer value; the three
// parts are also kept apart for callers.
EFieldValueError::EFieldValueError(std::string AField, std::string AValue, std::string AReason)
    : EDatabaseError("Field \"" + AField + "\": \"" + AValue + "\" " + AReason),
      FField(std::move(AField)),
      FValue(std::move(AValue)),
      FReason(std::move(AReason)) {}

void TField::RaiseConversion(const char* ATarget) const {
  throw EFieldValueError(FName, AsString(), std::string("is not a valid ") + ATarget + " value");
}

std::string TField::AsString() const {
  const TFieldValue& v = *FValue;
  switch (v.Kind) {
    case TFieldKind::Null: return {};
    case TFieldKind::Integer: return std::to_string(v.Int);
    case TFieldKind::Float: return FloatText(v.Float);
    case TFieldKind::DateTime:
      // Milliseconds appear only when nonzero, so 12:00:00.250 keeps ".250" and 12:00:00.000
      // prints as plain "hh:nn:ss".
      return FormatDateTime(DecodeDateTime(v.Float).MSec != 0 ? "yyyy-mm-dd hh:nn:ss.zzz" : "yyyy-mm-dd hh:nn:ss",
                            v.Float);
    case TFieldKind::Number:
    case TFieldKind::Text: return v.Text;
  }
  return {};
}

int64_t TField::AsInt64() const {
  const TFieldValue& v = *FValue;
  switch (v.Kind) {
    case TFieldKind::Null: return 0;
    case TFieldKind::Integer: return v.Int;
    case TFieldKind::Float:
      // NaN, infinities and magnitudes of 9.2e18 or more, just under the int64 limit, are refused
      // before llround could overflow. llround rounds half away from zero, so 2.5 gives 3 and -2.5
      // gives -3.
      if (!std::isfinite(v.Float) || std::fabs(v.Float) >= 9.2e18) RaiseConversion("integer");
      return std::llround(v.Float);
    case TFieldKind::Number:
    case TFieldKind::Text: {
      int64_t i;
      // The trimmed text is tried as a plain integer first; "12.5" fails there and goes through
      // Currency rounded to no digits. Because RaiseConversion never returns, control cannot fall
      // into the DateTime case.
      if (TryStrToInt64(Trim(v.Text), i)) return i;
      if (auto c = Currency::TryParse(Trim(v.Text))) return c->RoundToDigits(0);
      RaiseConversion("integer");
    }
    case TFieldKind::DateTime: RaiseConversion("integer");
  }
  return 0;
}

int TField::AsInteger() const {
  int64_t i = AsInt64();
  // Every rule and error of AsInt64 applies first; a value such as 3000000000 then fails with a
  // range message instead of wrapping.
  if (i < INT32_MIN || i > INT32_MAX) throw EFieldValueError(FName, AsString(), "is outside the 32-bit integer range");
  return static_cast<int>(i);
}

double TField::AsFloat() const {
  const TFieldValue& v = *FValue;
  switch (v.Kind) {
    case TFieldKind::Null: return 0;
    case TFieldKind::Integer: return static_cast<double>(v.Int);
    case TFieldKind::Float:
    case TFieldKind::DateTime: return v.Float;
    case TFieldKind::Number:
    case TFieldKind::Text: {
      double d;
      // Decimal text becomes a double here, so an exact Number can lose digits; AsCurrency parses
      // it without a double.
      if (ParseDouble(Trim(v.Text), d)) return d;
      RaiseConversion("floating point");
    }
  }
  return 0;
}

Currency TField::AsCurrency() const {
  const TFieldValue& v = *FValue;
  switch (v.Kind) {
    case TFieldKind::Null: return {};
    case TFieldKind::Integer: return Currency::FromInt(v.Int);
    case TFieldKind::Float:
      // Only the float path has a magnitude bound: 9.2e14 or more, NaN or an infinity is refused
      // before FromDouble.
      if (!std::isfinite(v.Float) || std::fabs(v.Float) >= 9.2e14) RaiseConversion("currency");
      return Currency::FromDouble(v.Float);
    case TFieldKind::Number:
    case TFieldKind::Text:
      if (auto c = Currency::TryParse(Trim(v.Text))) return *c;
      RaiseConversion("currency");
    case TFieldKind::DateTime: RaiseConversion("currency");
  }
  return {};
}

TDateTime TField::AsDateTime() const {
  const TFieldValue& v = *FValue;
  switch (v.Kind) {
    // Null reads as day 0. Text is parsed untrimmed, unlike the numeric conversions; Integer,
    // Float and Number raise through the default case.
    case TFieldKind::Null: return 0;
    case TFieldKind::DateTime: return v.Float;
    case TFieldKind::Text:
      if (auto d = TryParseDateTime(v.Text)) return *d;
      RaiseConversion("date-time");
    default: RaiseConversion("date-time");
  }
}

// ---------------------------------------------------------------- connection strings

std::vector<TConnectionEntry> velmora_db::ParseConnectionString(const std::string& AText) {
  // One pass keeps three states. quote holds the open quote character, or '}' inside braces; depth
  // counts open parentheses; start marks where the current entry began. A ";" splits only with no
  // quote open and depth 0, so "Data Source=(A=1;B=2);User Id=x" gives two entries.
  std::vector<TConnectionEntry> entries;
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  // Takes the text from start up to the separator and moves start past it; blank pieces, as
  // between ";;", are dropped. Without "=" the whole piece is the name and the value stays empty.
  auto flush = [&](size_t end) {
    std::string raw = AText.substr(start, end - start);
    start = end + 1;
    if (Trim(raw).empty()) return;
    TConnectionEntry e;
    e.Raw = raw;
    size_t eq = raw.find('=');
    e.Name = Trim(raw.substr(0, eq));
    if (eq != std::string::npos) e.Value = Trim(raw.substr(eq + 1));
    const std::string& v = e.Value;
    if (v.size() >= 2 && v.front() == '{' && v.back() == '}') {
      // ODBC braces: a doubled "}" inside stands for one.
      std::string inner;
      // For "{a}}b}" this keeps 'a', keeps one '}' and skips its twin, then keeps 'b', giving
      // "a}b".
      for (size_t k = 1; k + 1 < v.size(); ++k) {
        inner += v[k];
        if (v[k] == '}' && v[k + 1] == '}') ++k;
      }
      e.Value = inner;
    } else if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
      e.Value = v.substr(1, v.size() - 2);
    }
    entries.push_back(std::move(e));
  };
  for (size_t i = 0; i < AText.size(); ++i) {
    char c = AText[i];
    if (quote == '}') {
      // Inside braces a doubled "}}" is one literal brace; only a single "}" closes them.
      if (c == '}' && i + 1 < AText.size() && AText[i + 1] == '}') ++i;
      else if (c == '}') quote = 0;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      quote = '}';
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // A stray ")" at depth 0 is ignored, so it cannot hold off later splits.
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      flush(i);
    }
  }
  flush(AText.size());
  return entries;
}

std::string MaskConnectionString(std::string_view AConnectionString) {
  std::string text(AConnectionString);
  std::string out;
  // Output is rebuilt from entries, so blank entries vanish and other entries keep their Raw text.
  // A password keeps the letter case of its name: "pwd=x;Server=s" becomes
  // "pwd=********;Server=s".
  for (const TConnectionEntry& e : ParseConnectionString(text)) {
    if (!out.empty()) out += ';';
    if (SameText(e.Name, "Password") || SameText(e.Name, "PWD"))
      out += e.Name + "=********";
    else
      out += e.Raw;
  }
  if (!text.empty() && text.back() == ';') out += ';';
  return out;
}

std::string QuoteConnectionValue(const std::string& v) {
  // Plain values pass unchanged; "a}b" becomes "{a}}b}" and " x" becomes "{ x}", which
  // ParseConnectionString reads back as the original.
  if (v.find_first_of(";{}\"'") == std::string::npos && Trim(v) == v) return v;
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

namespace {

std::string OdbcValue(const std::string& v) { return QuoteConnectionValue(v); }

const TConnectionEntry* FindEntry(const std::vector<TConnectionEntry>& entries, std::string_view name) {
  for (const TConnectionEntry& e : entries)
    if (SameText(e.Name, name)) return &e;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- connection

TOdbcOptions velmora_db::OdbcConnectionOptions(bool AOracleProvider, int ALoginTimeoutSec, int AQueryTimeoutSec) {
  // A data source may be Oracle too; then its session needs the same time zone.
  return TOdbcOptions{ALoginTimeoutSec, AQueryTimeoutSec, {OracleSessionTimeZoneSQL}, !AOracleProvider};
}

TVelmoraConnection::TVelmoraConnection() = default;
TVelmoraConnection::~TVelmoraConnection() = default;

void TVelmoraConnection::SetConnected(bool AValue) {
  // Disconnecting destroys the backend. Connecting while already connected does nothing, so a new
  // connection string needs a Close first.
  if (!AValue) {
    FBackend.reset();
    return;
  }
  if (FBackend) return;
  auto entries = ParseConnectionString(FConnectionString);
  const TConnectionEntry* provider = FindEntry(entries, "Provider");
  std::string name = provider ? provider->Value : std::string();
  auto value = [&](std::string_view key) {
    const TConnectionEntry* e = FindEntry(entries, key);
    return e ? e->Value : std::string();
  };
  if (SameText(name, "SQLite")) {
    std::string file = value("Data Source");
    if (file.empty()) throw EDatabaseError("No database file given (Data Source) for provider SQLite");
    FBackend = OpenSQLiteBackend(file);
  } else if (SameText(name, "OraOLEDB.Oracle")) {
    if (FOdbcDriver.empty()) throw EDatabaseError("No ODBC driver is set for provider OraOLEDB.Oracle");
    // Every value is quoted, so a password holding ";" or braces stays one entry; absent keys give
    // empty values.
    std::string odbc = "DRIVER=" + OdbcValue(FOdbcDriver) + ";DBQ=" + OdbcValue(value("Data Source")) +
                       ";UID=" + OdbcValue(value("User Id")) + ";PWD=" + OdbcValue(value("Password")) + ";";
    FBackend = OpenOdbcBackend(odbc, "ODBC driver \"" + FOdbcDriver + "\"",
                               OdbcConnectionOptions(true, FLoginTimeoutSec, FQueryTimeoutSec));
  } else if (SameText(name, "ODBC")) {
    std::string odbc;
    // Every entry but Provider goes on in its Raw form, keeping its original quoting.
    for (const TConnectionEntry& e : entries)
      if (&e != provider) odbc += e.Raw + ";";
    std::string what = value("DRIVER");
    std::string description = !what.empty() ? "ODBC driver \"" + what + "\""
                              : !value("DSN").empty() ? "ODBC data source \"" + value("DSN") + "\""
                                                      : std::string("ODBC connection");
    FBackend = OpenOdbcBackend(odbc, description, OdbcConnectionOptions(false, FLoginTimeoutSec, FQueryTimeoutSec));
  } else {
    throw EDatabaseError("Unknown database provider \"" + name + "\" in the connection string");
  }
}

// ---------------------------------------------------------------- dataset

TVelmoraDataset::TVelmoraDataset() = default;
TVelmoraDataset::~TVelmoraDataset() = default;

// Both setters close first, so no open cursor survives a change of connection or statement.
void TVelmoraDataset::SetConnection(TVelmoraConnection* AConnection) {
  Close();
  FConnection = AConnection;
}

void TVelmoraDataset::SetSQL(std::string AText) {
  Close();
  FSQL = std::move(AText);
}

void TVelmoraDataset::Open() {
  if (Active()) return;
  if (FConnection == nullptr) throw EDatabaseError("The dataset has no connection");
  if (Trim(FSQL).empty()) throw EDatabaseError("The dataset has no SQL text");
  FConnection->Open();
  // Active() stays false until FCursor is set, so a failure in Execute or while naming the columns
  // leaves the dataset closed.
  auto cursor = FConnection->FBackend->Execute(FSQL);
  const int n = cursor->ColumnCount();
  // FRow reaches its final size before the fields take pointers into it, and it is not resized
  // while open; those pointers stay valid until Close.
  FRow.assign(static_cast<size_t>(n), TFieldValue{});
  FFields.clear();
  FFields.reserve(static_cast<size_t>(n));
  FFoldedNames.clear();
  FFoldedNames.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    FFields.emplace_back(cursor->ColumnName(i), &FRow[static_cast<size_t>(i)]);
    std::string folded = FFields.back().FieldName();
    for (char& c : folded) c = LowerAscii(c);
    FFoldedNames.push_back(std::move(folded));
  }
  FCursor = std::move(cursor);
  try {
    // A failing first fetch closes the dataset again, so an active dataset always has a fetched
    // position.
    Fetch();
  } catch (...) {
    Close();
    throw;
  }
}

void TVelmoraDataset::Close() {
  FCursor.reset();
  FFields.clear();
  FFoldedNames.clear();
  FRow.clear();
  FEof = true;
}

void TVelmoraDataset::CheckActive(const char* AOperation) const {
  if (!Active()) throw EDatabaseError(std::string("Cannot ") + AOperation + " a closed dataset");
}

void TVelmoraDataset::Fetch() {
  // Past the last row only Kind is set to Null; the old numbers and text stay in the buffer, but
  // fields then read as empty or zero.
  FEof = !FCursor->Fetch(FRow);
  if (FEof)
    for (TFieldValue& v : FRow) v.Kind = TFieldKind::Null;
}

void TVelmoraDataset::Next() {
  CheckActive("move in");
  if (!FEof) Fetch();
}

void TVelmoraDataset::First() {
  CheckActive("move in");
  // The new cursor replaces the old one, while the fields and row buffer from Open are kept.
  auto cursor = FConnection->FBackend->Execute(FSQL);
  FCursor = std::move(cursor);
  Fetch();
}

int TVelmoraDataset::RecordCount() {
  CheckActive("count");
  // A separate cursor and its own row buffer make a full second run of the statement; FRow and the
  // position are untouched.
  auto cursor = FConnection->FBackend->Execute(FSQL);
  std::vector<TFieldValue> row(static_cast<size_t>(cursor->ColumnCount()));
  int count = 0;
  while (cursor->Fetch(row)) ++count;
  return count;
}

TField* TVelmoraDataset::FindField(std::string_view AName) {
  // Called for every value of every row: the name is folded once here and compared with the
  // names folded at open, instead of folding both sides letter by letter for every column.
  char folded[64];
  // A name longer than the 64-byte buffer falls back to SameText against every column.
  if (AName.size() > sizeof folded) {
    for (TField& f : FFields)
      if (SameText(f.FieldName(), AName)) return &f;
    return nullptr;
  }
  // The same ASCII-only LowerAscii folded FFoldedNames at open, so both sides compare byte for
  // byte; with duplicate names the first column wins.
  for (size_t i = 0; i < AName.size(); ++i) folded[i] = LowerAscii(AName[i]);
  const std::string_view key(folded, AName.size());
  for (size_t i = 0; i < FFoldedNames.size(); ++i)
    if (FFoldedNames[i] == key) return &FFields[i];
  return nullptr;
}

TField& TVelmoraDataset::FieldByName(std::string_view AName) {
  if (TField* f = FindField(AName)) return *f;
  throw EDatabaseError("Field \"" + std::string(AName) + "\" not found");
}
