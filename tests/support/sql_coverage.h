// Checks that T-SQL statements translate and prepare on the embedded production schema: every construct has
// an SQLite form and every table and column named exists. Each engine's own test lists its statements.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace krx::testing {

/// A database in memory with the production schema and the functions the translated SQL relies on.
class ProductionSchemaDb {
 public:
  ProductionSchemaDb();

  /// Translates `tsql` and prepares each resulting statement, adding a test failure (with the statement
  /// and SQLite's message) for the first one that does not. Statements that create or drop a table are run,
  /// so that the statements after them in the same text prepare against the table.
  void expectTranslatesAndPrepares(std::string_view tsql);

  /// SQLite's plan for the translated `tsql` (one statement), one line per step of EXPLAIN QUERY PLAN. The
  /// schema has no statistics, as a production database that was never analysed.
  std::string queryPlan(std::string_view tsql);

 private:
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db_;
};

}  // namespace krx::testing
