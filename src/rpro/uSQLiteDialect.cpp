// The Oracle pieces of the statements written the SQLite way, for the embedded backend and for a
// SQLite database reached through ODBC.

#include <cctype>
#include <optional>
#include <string_view>

#include "platform/StringList.h"
#include "rpro/uSQLiteOraclePieces.h"
#include "rpro/uVelmoraDBBackend.h"

namespace velmora_db {
namespace {

struct TToken {
  size_t Begin, End;
  bool Word;
};

// Words, numbers and single characters outside literals, quoted names and comments.
std::vector<TToken> Tokenize(const std::string& s) {
  std::vector<TToken> out;
  size_t i = 0;
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; };
  while (i < s.size()) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c && j + 1 < s.size() && s[j + 1] == c) {
          j += 2;  // a doubled quote inside the literal
        } else if (s[j] == c) {
          break;
        } else {
          ++j;
        }
      }
      out.push_back({i, std::min(j + 1, s.size()), false});
      i = j + 1;
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      size_t j = s.find('\n', i);
      i = j == std::string::npos ? s.size() : j + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t j = s.find("*/", i + 2);
      i = j == std::string::npos ? s.size() : j + 2;
    } else if (isWord(c)) {
      size_t j = i;
      while (j < s.size() && isWord(s[j])) ++j;
      out.push_back({i, j, true});
      i = j;
    } else {
      out.push_back({i, i + 1, false});
      ++i;
    }
  }
  return out;
}

class TTokens {
 public:
  explicit TTokens(const std::string& s) : FText(s), FTokens(Tokenize(s)) {}
  size_t Count() const { return FTokens.size(); }
  const TToken& operator[](size_t i) const { return FTokens[i]; }
  std::string_view Text(size_t i) const {
    return std::string_view(FText).substr(FTokens[i].Begin, FTokens[i].End - FTokens[i].Begin);
  }
  bool Is(size_t i, std::string_view word) const { return i < FTokens.size() && SameText(Text(i), word); }
  // Index of the ")" closing the "(" at AOpen, or Count() when there is none.
  size_t Closing(size_t AOpen) const {
    int depth = 0;
    for (size_t i = AOpen; i < FTokens.size(); ++i) {
      if (Is(i, "(")) ++depth;
      if (Is(i, ")") && --depth == 0) return i;
    }
    return FTokens.size();
  }
  // The source text from token AFrom to token ATo, both included.
  std::string Span(size_t AFrom, size_t ATo) const {
    return FText.substr(FTokens[AFrom].Begin, FTokens[ATo].End - FTokens[AFrom].Begin);
  }

 private:
  const std::string& FText;
  std::vector<TToken> FTokens;
};

// "max ( x ) keep ( dense_rank first|last order by y [asc|desc] [nulls first|last] )" at token
// AAt: the replacement and the last token it covers.
std::optional<std::pair<std::string, size_t>> KeepClause(const TTokens& t, size_t at) {
  if (!(t.Is(at, "max") || t.Is(at, "min")) || !t.Is(at + 1, "(")) return std::nullopt;
  size_t argEnd = t.Closing(at + 1);
  size_t k = argEnd + 1;
  if (argEnd >= t.Count() || argEnd == at + 2 || !t.Is(k, "keep") || !t.Is(k + 1, "(") || !t.Is(k + 2, "dense_rank"))
    return std::nullopt;
  int flags = t.Is(at, "min") ? kfMin : 0;
  if (t.Is(k + 3, "last"))
    flags |= kfLast;
  else if (!t.Is(k + 3, "first"))
    return std::nullopt;
  if (!t.Is(k + 4, "order") || !t.Is(k + 5, "by")) return std::nullopt;
  size_t close = t.Closing(k + 1);
  if (close >= t.Count()) return std::nullopt;
  size_t keyEnd = close - 1;
  std::optional<bool> nullsFirst;
  if (keyEnd > k + 7 && t.Is(keyEnd - 1, "nulls") && (t.Is(keyEnd, "first") || t.Is(keyEnd, "last"))) {
    nullsFirst = t.Is(keyEnd, "first");
    keyEnd -= 2;
  }
  if (t.Is(keyEnd, "desc")) {
    flags |= kfDesc;
    --keyEnd;
  } else if (t.Is(keyEnd, "asc")) {
    --keyEnd;
  }
  if (keyEnd < k + 6) return std::nullopt;
  // Oracle sorts nulls as the highest values unless told otherwise.
  if (nullsFirst.value_or((flags & kfDesc) != 0)) flags |= kfNullsFirst;
  std::string text = "velmora_keep(" + t.Span(at + 2, argEnd - 1) + ", " + t.Span(k + 6, keyEnd) + ", " +
                     std::to_string(flags) + ")";
  return std::make_pair(text, close);
}

}  // namespace

std::string RewriteOracleForSQLite(const std::string& ASQL) {
  TTokens t(ASQL);
  std::string out;
  size_t copied = 0;
  bool limitOne = false;
  for (size_t i = 0; i < t.Count(); ++i) {
    std::string replacement;
    size_t last = i;
    if (auto keep = KeepClause(t, i)) {
      replacement = keep->first;
      last = keep->second;
    } else if (t.Is(i, "rownum") && t.Is(i + 1, "=") && t.Is(i + 2, "1")) {
      replacement = "1 = 1";
      last = i + 2;
      limitOne = true;
    } else {
      continue;
    }
    out.append(ASQL, copied, t[i].Begin - copied);
    out += replacement;
    copied = t[last].End;
    i = last;
  }
  if (copied == 0) return ASQL;
  out.append(ASQL, copied, std::string::npos);
  if (limitOne) out += " limit 1";
  return out;
}

}  // namespace velmora_db
