// Translation and preparation of engine statements on the production schema.
#include "tests/support/sql_coverage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/tsql_translate.h"
#include "schema/schema.h"

namespace krx::testing {

// The handle is stored in db_ right after opening, so sqlite3_close runs if the schema fails and
// the constructor throws. SQLite's error text is copied before sqlite3_free releases it.
ProductionSchemaDb::ProductionSchemaDb() : db_(nullptr, &sqlite3_close) {
  sqlite3* raw = nullptr;
  if (sqlite3_open(":memory:", &raw) != SQLITE_OK) throw std::runtime_error("sqlite3_open failed");
  db_.reset(raw);
  db::registerSqliteFunctions(raw);
  const std::string ddl(schema::productionDdl());
  char* err = nullptr;
  if (sqlite3_exec(raw, ddl.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string message = err != nullptr ? err : "";
    sqlite3_free(err);
    throw std::runtime_error("production schema: " + message);
  }
}

// SCOPED_TRACE attaches the T-SQL to every failure reported in this call. Only db::DbError from
// translation becomes a test failure; any other exception leaves the call.
void ProductionSchemaDb::expectTranslatesAndPrepares(std::string_view tsql) {
  SCOPED_TRACE(std::string(tsql));
  std::vector<std::string> statements;
  try {
    statements = db::translateTsql(tsql);
  } catch (const db::DbError& e) {
    ADD_FAILURE() << e.what();
    return;
  }
  for (const std::string& sql : statements) {
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_.get()) << "\n  in: " << sql;
      return;
    }
    // rfind at position 0 is a case-sensitive prefix test, so only statements starting with
    // lowercase create or drop are stepped. Their effect stays in the in-memory database for later
    // calls on this object.
    if (sql.rfind("create", 0) == 0 || sql.rfind("drop", 0) == 0) {
      EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db_.get()) << "\n  in: " << sql;
    }
    sqlite3_finalize(stmt);
  }
}

// Unlike expectTranslatesAndPrepares, a failure here throws instead of adding a test failure.
std::string ProductionSchemaDb::queryPlan(std::string_view tsql) {
  const std::vector<std::string> statements = db::translateTsql(tsql);
  if (statements.size() != 1) throw std::runtime_error("one statement expected: " + std::string(tsql));
  const std::string explain = "EXPLAIN QUERY PLAN " + statements.front();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), explain.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string(sqlite3_errmsg(db_.get())) + " in: " + explain);
  }
  std::string plan;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Column 3 of each EXPLAIN QUERY PLAN row is its detail text.
    plan += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3));
    plan += '\n';
  }
  sqlite3_finalize(stmt);
  return plan;
}

}  // namespace krx::testing
