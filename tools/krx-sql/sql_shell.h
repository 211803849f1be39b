// The pieces of krx-sql that do not touch a database: splitting a script into statements and printing
// results as an aligned table or as CSV.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "db/table.h"

namespace krx::tools {

/// Splits a script into the texts to run one after the other: batches end at lines holding only "go"
/// (any case), statements at ';' outside literals, quoted identifiers, comments and parentheses. A batch
/// that declares variables (DECLARE) stays whole, since its statements share them. Blank texts are dropped.
std::vector<std::string> splitScript(std::string_view script);

/// Prints the table with a header, aligned columns (numbers to the right) and a row count. Null prints as
/// "NULL"; bytes as text when printable, else as 0x followed by hex digits.
void printAligned(std::ostream& out, const db::Table& table);
/// Prints the table as CSV (RFC 4180 quoting, lines ending in LF): header line, fields quoted when needed,
/// null as an empty field.
void printCsv(std::ostream& out, const db::Table& table);

}  // namespace krx::tools
