// Named parameters in SQL texts: finds ":NAME" outside string literals, quoted identifiers and comments,
// and rewrites them into the placeholders a backend binds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace krx::db {

struct ParamOccurrence {
  std::size_t begin = 0;      // offset of the ':'
  std::size_t end = 0;        // one past the last character of the name
  std::size_t nameIndex = 0;  // index into ScannedSql::names
};

struct ScannedSql {
  /// Distinct names in order of first occurrence, spelled as first written. Names compare
  /// case-insensitively (ASCII).
  std::vector<std::string> names;
  std::vector<ParamOccurrence> occurrences;
};

/// Scans a text for parameters. Skipped: '...' literals ('' escapes a quote), "..." and [...] identifiers,
/// -- line comments, /* */ block comments (nested when `nestedComments`, as SQL Server reads them) and
/// "::". A name is one or more letters, digits, underscores or non-ASCII bytes.
ScannedSql scanParameters(std::string_view sql, bool nestedComments = true);

/// Index of `name` in `names` (case-insensitive), or names.size() when absent.
std::size_t findName(const std::vector<std::string>& names, std::string_view name);

/// Replaces every occurrence by "?" (positional binding, ODBC). `order` receives, per placeholder, the
/// index of its name in `names` (names missing there are appended).
std::string rewritePositional(std::string_view sql, const ScannedSql& scanned, std::vector<std::string>& names,
                              std::vector<std::size_t>& order);

/// Replaces every occurrence by "?NNN", NNN being the 1-based index of its name in `names` (names missing
/// there are appended). SQLite binds such numbered parameters by number.
std::string rewriteNumbered(std::string_view sql, const ScannedSql& scanned, std::vector<std::string>& names);

/// What running a T-SQL text may do to data, read from its words (conservatively: anything not plainly
/// one of the first two is Other).
enum class TextEffect {
  Read,          // SELECTs only, without INTO: running it again changes nothing
  SingleChange,  // exactly one INSERT, UPDATE, DELETE or MERGE: a deadlock undoes it whole
  Other,         // several statements, procedures, DDL, SET, variables...
};
TextEffect textEffect(std::string_view sql);

}  // namespace krx::db
