#pragma once
// A list of text lines that doubles as a name=value dictionary: the name is the text before the
// first "=", names compare without regard to letter case and the first occurrence wins.

#include <string>
#include <string_view>
#include <vector>

class TStringList {
 public:
  TStringList() = default;
  explicit TStringList(char delimiter) : FDelimiter(delimiter) {}

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }
  const std::string& operator[](int index) const { return FItems.at(static_cast<size_t>(index)); }
  std::string& operator[](int index) { return FItems.at(static_cast<size_t>(index)); }
  const std::vector<std::string>& Items() const { return FItems; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  void Add(std::string item) { FItems.push_back(std::move(item)); }
  void Insert(int index, std::string item);
  void Delete(int index);
  void Clear() { FItems.clear(); }
  // Whole-line search, without regard to letter case; -1 when absent.
  int IndexOf(std::string_view item) const;
  // Sorts by text without regard to letter case (stable).
  void Sort();

  // name=value access.
  int IndexOfName(std::string_view name) const;
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  // The value of the first line with this name, or the empty text.
  std::string Values(std::string_view name) const;
  // Replaces the first line with this name, or appends one; an empty value removes the line.
  void SetValue(std::string_view name, std::string_view value);

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR, LF or CR LF; a last line without an end is kept.
  void SetText(std::string_view text);

  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char d) { FDelimiter = d; }
  // Entries joined by the delimiter; an entry holding a blank, a control character, a double
  // quote or the delimiter is quoted with inner quotes doubled; one empty entry is written "".
  std::string DelimitedText() const;
  // Splits at the delimiter and, outside double quotes, at blanks and control characters.
  void SetDelimitedText(std::string_view text);

  bool operator==(const TStringList& o) const { return FItems == o.FItems; }

 private:
  std::vector<std::string> FItems;
  char FDelimiter = ',';
};

// Helpers shared by every unit that reads and writes text.
std::string Trim(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
// The letter in lower case when it is an ASCII capital, else the byte itself: what the C
// library's tolower gives in the C and UTF-8 locales, without its call.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
// A whole number (optional sign, decimal, surrounding blanks not allowed, 32-bit range).
bool TryStrToInt(std::string_view s, int& out);
int StrToIntDef(std::string_view s, int def);
bool TryStrToInt64(std::string_view s, int64_t& out);

// Text that came from outside (an answer, a peer's error) made safe for one log line: every
// control character written as \r, \n, \t or \xHH so it cannot forge or colour lines.
std::string QuoteControlChars(std::string_view s);
// The same for text of several lines: the line breaks ("\n", "\r\n") stay, everything else is quoted.
std::string QuoteControlCharsPerLine(std::string_view s);
// At most AMaxBytes of the text (cut at a character boundary) and, when cut, how much was left.
std::string CapText(std::string_view s, size_t AMaxBytes);
// True when JSON text opens more than ALimit arrays or objects inside each other. Counts
// without building the value, so any depth is safe to check.
bool JsonTextNestsDeeper(std::string_view AText, int ALimit);
