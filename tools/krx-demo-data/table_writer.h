// Bulk insertion of generated rows: one prepared insert per table, reused for every row, inside one
// transaction per table.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/transaction.h"

namespace krx::demodata {

/// Rows written to one table and the time it took.
struct TableFigures {
  std::string table;
  std::int64_t rows = 0;
  double seconds = 0.0;
};

/// Writes rows into one table. The constructor begins a transaction, `finish()` commits it; a writer
/// destroyed without `finish()` rolls back. Columns are named once; every row gives their values in
/// the same order.
class TableWriter {
 public:
  TableWriter(db::Connection& conn, std::string table, std::vector<std::string> columns);
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  /// Inserts one row; `values` must have one value per column.
  void add(std::vector<db::Value> values);
  /// Commits and returns the figures. Call once.
  TableFigures finish();

 private:
  std::string table_;
  std::vector<std::string> columns_;
  db::Query insert_;
  db::Transaction transaction_;
  std::int64_t rows_ = 0;
  std::chrono::steady_clock::time_point start_;
};

/// A date bound as a date, or null when it is not a real date (0 or negative).
inline db::Value dateOrNull(TDateTime value) { return value > 0 ? db::Value::date(value) : db::Value{}; }

}  // namespace krx::demodata
