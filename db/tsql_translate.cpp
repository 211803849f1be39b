// T-SQL to SQLite translation (first cut: splits the text into statements on top-level ';').
#include "db/tsql_translate.h"

namespace krx::db {

std::vector<std::string> translateTsql(std::string_view tsql) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  int depth = 0;
  for (char c : tsql) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    } else if (c == ';' && depth == 0) {
      if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
      current.clear();
      continue;
    }
    current += c;
  }
  if (current.find_first_not_of(" \t\r\n") != std::string::npos) out.push_back(current);
  return out;
}

void registerSqliteFunctions(sqlite3* /*db*/) {}

}  // namespace krx::db
