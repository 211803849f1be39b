// An in-memory table of rows: what the engines keep as per-run caches and what travels inside messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/value.h"

namespace krx::db {

class Query;

class Table {
 public:
  struct Column {
    std::string name;
    std::string type;  // "integer", "float", "string", "bytes", "datetime" (informative)
  };

  Table() = default;
  explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}
  /// Reads every remaining row of an open query.
  static Table fromQuery(Query& query);

  const std::vector<Column>& columns() const { return columns_; }
  std::size_t rowCount() const { return rows_.size(); }
  const std::vector<std::vector<Value>>& rows() const { return rows_; }

  /// Index of a column by name, case-insensitive; -1 when absent.
  int columnIndex(std::string_view name) const;
  /// Value at (row, column name); throws std::out_of_range for a missing column or row.
  const Value& at(std::size_t row, std::string_view column) const;
  void addColumn(Column column);
  void appendRow(std::vector<Value> row);  // size must match the columns
  void clear() { rows_.clear(); }

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<Value>> rows_;
};

}  // namespace krx::db
