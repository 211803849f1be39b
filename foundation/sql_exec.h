// Running SQL text on an engine's connection: statements without rows, queries with the server's error
// wrapped, blob-column handling and next free codes.
#pragma once

#include <string>
#include <string_view>

#include "db/connection.h"

namespace krx::foundation {

/// Runs a statement that returns no rows. Server errors propagate unchanged.
void ExecutaSql(db::Connection& conn, std::string_view sql);

/// Opens a query and returns it positioned on the first row. `forwardOnly` is accepted for the callers
/// that ask for it; every query here reads forward and Query::recordCount() counts all rows on demand.
/// An error becomes a db::DbError of the same kind with the text
/// "SelectSql Error Query: " + sql + CR LF + "Message: " + the server's text.
db::Query SelectSql(db::Connection& conn, std::string_view sql, bool forwardOnly = false);
/// Opens a query whose values are bound; errors are worded as above (the text shows the parameter names).
void SelectSql(db::Query& q);

/// True when column OBS of table TOS has SQL type image (the database stores blob text values as image).
bool VerificaCampoBlobImage(db::Connection& conn);

/// "convert(varbinary(max), " + expression + ")" when `converter` is set, else the expression.
std::string CampoBlobSql(bool converter, std::string_view expressao);

/// Next free code of a column ("max + 1", 1 for an empty table), computed under the process-wide next-code
/// lock. The code is not reserved: the caller inserts right away.
int ProximoCodigo(db::Connection& conn, std::string_view tabela, std::string_view coluna);

}  // namespace krx::foundation
