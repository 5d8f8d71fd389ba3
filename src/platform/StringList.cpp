/*
 * Text helpers in the classic string-list style (trimming, ASCII case mapping, case-insensitive
 * comparison, strict integer parsing) and TStringList, a vector of lines that also serves as a
 * name=value map, as CRLF text and as delimited quoted text. The last functions prepare text for
 * display: escaping control bytes, capping length at a UTF-8 boundary and checking JSON bracket
 * depth.
 */
#include "platform/StringList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>

std::string Trim(std::string_view s) {
  // Every byte up to space counts as blank, control characters included; bytes from 0x80 stay.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // A prefix sorts first: "ab" before "ABC".
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

bool TryStrToInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  size_t pos = 0;
  // from_chars takes no plus sign, so one is skipped here; "+" alone and "+-5" are refused so the
  // sign is not doubled.
  if (s[0] == '+') {
    if (s.size() == 1 || s[1] == '-') return false;
    pos = 1;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), v);
  // Leading blanks, trailing text and out-of-range values all fail, and out is written only on
  // success.
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool TryStrToInt(std::string_view s, int& out) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

int StrToIntDef(std::string_view s, int def) {
  int v;
  return TryStrToInt(s, v) ? v : def;
}

void TStringList::Insert(int index, std::string item) {
  // An index outside the list is clamped: -3 inserts at the front, past the end appends.
  FItems.insert(FItems.begin() + std::clamp(index, 0, Count()), std::move(item));
}

void TStringList::Delete(int index) {
  // Out of range, -1 included, does nothing, which SetValue relies on when the name is absent.
  if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(std::string_view item) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FItems[static_cast<size_t>(i)], item)) return i;
  return -1;
}

void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
}

int TStringList::IndexOfName(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& s = FItems[static_cast<size_t>(i)];
    // The name ends at the first "=", so "a=b=c" has name "a" and value "b=c"; lines without "="
    // never match.
    size_t eq = s.find('=');
    if (eq != std::string::npos && SameText(std::string_view(s).substr(0, eq), name)) return i;
  }
  return -1;
}

std::string TStringList::Names(int index) const {
  const std::string& s = (*this)[index];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
  const std::string& s = (*this)[index];
  size_t eq = s.find('=');
  return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

std::string TStringList::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  // An empty value removes the entry (nothing when absent), so SetValue never stores "name=".
  if (value.empty()) {
    Delete(i);
    return;
  }
  std::string line = std::string(name) + "=" + std::string(value);
  if (i < 0) Add(std::move(line));
  else FItems[static_cast<size_t>(i)] = std::move(line);
}

std::string TStringList::Text() const {
  std::string out;
  for (const auto& s : FItems) {
    out += s;
    out += "\r\n";
  }
  return out;
}

void TStringList::SetText(std::string_view text) {
  FItems.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t e = pos;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    FItems.emplace_back(text.substr(pos, e - pos));
    // CRLF, LF and a lone CR each end a line and a final line end adds no item: "a\r\nb\n" gives
    // "a" and "b", while "\n\n" gives two empty items.
    if (e < text.size() && text[e] == '\r') ++e;
    if (e < text.size() && text[e] == '\n') ++e;
    pos = e;
  }
}

std::string TStringList::DelimitedText() const {
  // A single empty item is written as "" so that it reads back as one entry instead of none.
  if (FItems.size() == 1 && FItems[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i) out += FDelimiter;
    const std::string& s = FItems[i];
    // Items holding a blank or control byte, a quote or the delimiter are quoted with inner quotes
    // doubled: say "hi" becomes "say ""hi""".
    bool quote = std::any_of(s.begin(), s.end(), [&](char c) {
      return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == FDelimiter;
    });
    if (!quote) {
      out += s;
      continue;
    }
    out += '"';
    for (char c : s) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

void TStringList::SetDelimitedText(std::string_view text) {
  FItems.clear();
  auto isBlank = [](char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; };
  // The text ends at a NUL character, as the classic list does; past it nothing is read.
  size_t p = 0, n = std::min(text.size(), text.find('\0'));
  while (p < n && isBlank(text[p])) ++p;
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        // A doubled quote inside quotes stands for one; without a closing quote the item runs to
        // the end.
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      size_t b = p;
      while (p < n && !(static_cast<unsigned char>(text[p]) <= ' ') && text[p] != FDelimiter) ++p;
      item.assign(text.substr(b, p - b));
    }
    FItems.push_back(std::move(item));
    while (p < n && isBlank(text[p])) ++p;
    if (p < n && text[p] == FDelimiter) {
      if (p + 1 == n) FItems.emplace_back();  // a trailing delimiter ends with one empty entry
      ++p;
      while (p < n && isBlank(text[p])) ++p;
    }
  }
}

std::string QuoteControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 pass through, so UTF-8 stays readable; only C0 controls and DEL are escaped,
    // byte 0x1B as \x1b.
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string QuoteControlCharsPerLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t end = s.find('\n');
    std::string_view line = s.substr(0, end);
    // Real LF and CRLF breaks survive while a CR not before LF is escaped: "a\tb\r\nc" keeps its
    // CRLF and shows the tab as \t.
    const bool crlf = end != std::string_view::npos && !line.empty() && line.back() == '\r';
    if (crlf) line.remove_suffix(1);
    out += QuoteControlChars(line);
    if (end == std::string_view::npos) break;
    out += crlf ? "\r\n" : "\n";
    s.remove_prefix(end + 1);
  }
  return out;
}

std::string CapText(std::string_view s, size_t AMaxBytes) {
  if (s.size() <= AMaxBytes) return std::string(s);
  size_t cut = AMaxBytes;
  // Never split a UTF-8 sequence: back up over continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "... (" + std::to_string(s.size() - cut) + " more bytes)";
}

bool JsonTextNestsDeeper(std::string_view AText, int ALimit) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (inString) {
      // Skipping the byte after a backslash keeps an escaped quote from ending the string.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Only brackets outside strings count and the answer comes at the first level past ALimit:
      // [[1]] with limit 1 is true, ["[[["] false.
      if (++depth > ALimit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}
