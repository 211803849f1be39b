// T-SQL to SQLite translation. Engines write the statements of SQL Server; the SQLite backend runs them
// after this rewrite. Token-based: string literals, quoted identifiers, comments and nesting are respected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace krx::db {

/// Translates one T-SQL text (possibly several statements separated by ';') into SQLite statements, in
/// order. Named parameters (":NAME") are kept as they are. Throws DbError (ErrorKind::Syntax) naming the
/// construct when the text uses something that has no SQLite form.
std::vector<std::string> translateTsql(std::string_view tsql);

/// Registers on a native SQLite connection the functions and collations the translated SQL relies on
/// (getdate, dateadd, datediff, datepart, ...). The same set is built as the loadable extension
/// "libkrx_sqlite_ext.so" for connections opened through the SQLite ODBC driver.
void registerSqliteFunctions(sqlite3* db);

}  // namespace krx::db
