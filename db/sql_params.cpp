// Named-parameter scanner.
#include "db/sql_params.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"
#include "db/error.h"
#include "db/tsql_tokenizer.h"

namespace krx::db {
namespace {

// A byte belongs to a name when it is an ASCII letter, digit or underscore, or any byte of 0x80
// and above, so every byte of a UTF-8 encoded letter is taken and a name such as ":café" is read
// whole.
bool isNameChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u >= 0x80;
}

// Offset just past a quoted section that starts at `i` and ends with `close` (doubled `close` escapes it).
std::size_t skipQuoted(std::string_view s, std::size_t i, char close) {
  // Starts one past the opening character. A doubled `close`, as in 'it''s', is stepped over as
  // one escaped character. An unterminated section returns s.size(), so the rest of the text
  // counts as quoted and yields no parameters.
  for (++i; i < s.size(); ++i) {
    if (s[i] == close) {
      if (i + 1 < s.size() && s[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
  }
  return s.size();
}

std::size_t skipBlockComment(std::string_view s, std::size_t i, bool nested) {
  int depth = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0) {
      ++depth;
      i += 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0 || !nested) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// Copies the text between occurrences unchanged and lets `emit` write each placeholder, passing
// the index of its name in `names` (not in scanned.names) and appending the name when it is
// absent. Example: "a = :x OR b = :X" has one name and two occurrences, so both get index 0.
template <typename Emit>
std::string rewrite(std::string_view sql, const ScannedSql& scanned, std::vector<std::string>& names, Emit emit) {
  std::string out;
  out.reserve(sql.size() + 8);
  std::size_t pos = 0;
  for (const auto& occ : scanned.occurrences) {
    out.append(sql.substr(pos, occ.begin - pos));
    const std::string& name = scanned.names[occ.nameIndex];
    std::size_t idx = findName(names, name);
    if (idx == names.size()) names.push_back(name);
    emit(out, idx);
    pos = occ.end;
  }
  out.append(sql.substr(pos));
  return out;
}

}  // namespace

std::size_t findName(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (base::sameTextNoCase(names[i], name)) return i;
  }
  return names.size();
}

// Walks the text once and jumps over literals, quoted identifiers and comments with the helpers
// above, so a ':' inside them is never taken as a marker.
ScannedSql scanParameters(std::string_view s, bool nestedComments) {
  ScannedSql out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') {
      i = skipQuoted(s, i, '\'');
    } else if (c == '"') {
      i = skipQuoted(s, i, '"');
    } else if (c == '[') {
      i = skipQuoted(s, i, ']');
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      const auto nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      i = skipBlockComment(s, i, nestedComments);
    } else if (c == ':') {
      if (i + 1 < s.size() && s[i + 1] == ':') {
        i += 2;
        while (i < s.size() && s[i] == ':') ++i;  // a run of colons is never a parameter marker
        continue;
      }
      // A ':' followed by no name character, as in ":=" or a trailing ':', is left as text, and
      // the scan resumes one byte on.
      std::size_t e = i + 1;
      while (e < s.size() && isNameChar(s[e])) ++e;
      if (e > i + 1) {
        const std::string_view name = s.substr(i + 1, e - i - 1);
        // Repeated names share one entry: ":Id ... :ID" gives names {"Id"} and two occurrences
        // with nameIndex 0.
        std::size_t idx = findName(out.names, name);
        if (idx == out.names.size()) out.names.emplace_back(name);
        out.occurrences.push_back(ParamOccurrence{i, e, idx});
      }
      i = e;
    } else {
      ++i;
    }
  }
  return out;
}

std::string rewritePositional(std::string_view sql, const ScannedSql& scanned, std::vector<std::string>& names,
                              std::vector<std::size_t>& order) {
  order.clear();
  return rewrite(sql, scanned, names, [&](std::string& out, std::size_t idx) {
    out += '?';
    order.push_back(idx);
  });
}

std::string rewriteNumbered(std::string_view sql, const ScannedSql& scanned, std::vector<std::string>& names) {
  return rewrite(sql, scanned, names, [](std::string& out, std::size_t idx) {
    out += '?';
    out += std::to_string(idx + 1);
  });
}

TextEffect textEffect(std::string_view sql) {
  std::vector<tsql::Token> tokens;
  try {
    tokens = tsql::tokenize(sql);
  } catch (const DbError&) {
    return TextEffect::Other;  // the server rejects it anyway
  }
  while (!tokens.empty() && tokens.back().isPunct(";")) tokens.pop_back();
  // Trailing semicolons have been dropped, so "delete from t;" still counts as one statement,
  // while "a; b" keeps its separator.
  if (tokens.empty()) return TextEffect::Other;
  static constexpr std::string_view kChanges[] = {"insert", "update", "delete", "merge"};
  static constexpr std::string_view kOthers[] = {
      "into", "exec", "execute", "create", "drop", "alter", "truncate", "declare", "set", "begin", "commit",
      "rollback", "save", "if", "while", "waitfor", "use", "grant", "revoke", "deny", "dbcc", "bulk", "kill",
      "output", "go"};
  const auto isOneOf = [](const tsql::Token& t, const auto& words) {
    return t.kind == tsql::TokenKind::Word &&
           std::any_of(std::begin(words), std::end(words), [&](std::string_view w) { return t.isWord(w); });
  };
  const tsql::Token& first = tokens.front();
  const bool change = isOneOf(first, kChanges);
  int changes = 0, others = 0;
  bool separated = false, variables = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const tsql::Token& t = tokens[i];
    separated = separated || t.isPunct(";");
    variables = variables || t.kind == tsql::TokenKind::Variable;
    changes += isOneOf(t, kChanges) ? 1 : 0;
    // The change's own words: "insert into", "update ... set", "merge into ... set".
    const bool own = change && ((t.isWord("into") && i == 1) || (t.isWord("set") && !first.isWord("insert")) ||
                                (t.isWord("into") && first.isWord("merge")));
    // Only the change's own words are exempt. In "update t set x = 1" the "set" is allowed, but
    // "select a into t" counts "into" as another word and so is Other.
    others += isOneOf(t, kOthers) && !own ? 1 : 0;
  }
  // One variable or other word is enough for Other. "update t set x = 1; update u set y = 2"
  // counts two changes and is Other, while "select a from t" is Read.
  if (variables || others > 0) return TextEffect::Other;
  if (changes == 0 && first.isWord("select")) return TextEffect::Read;
  if (changes == 1 && change && !separated) return TextEffect::SingleChange;
  return TextEffect::Other;
}

}  // namespace krx::db
