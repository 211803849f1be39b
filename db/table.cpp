// In-memory result tables.
#include "base/text.h"
#include "db/table.h"

#include <stdexcept>

#include "db/connection.h"

namespace krx::db {
namespace {

// Maps the alternative index of the value's storage to a column type name; any other index gives
// an empty name, which leaves the column's type unset.
const char* typeName(const Value& v) {
  switch (v.storage().index()) {
    case 1: return "integer";
    case 2: return "float";
    case 3: return "string";
    case 4: return "bytes";
    case 5: return "datetime";
    default: return "";
  }
}

}  // namespace

Table Table::fromQuery(Query& query) {
  std::vector<Column> columns;
  columns.reserve(query.fieldCount());
  for (std::size_t i = 0; i < query.fieldCount(); ++i) columns.push_back(Column{query.fieldName(i), {}});
  Table table(std::move(columns));
  const std::size_t n = table.columns_.size();
  // Reads from the query's current position until eof, so rows the caller already stepped past are
  // not included.
  for (; !query.eof(); query.next()) {
    std::vector<Value> row;
    row.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      row.push_back(query.field(i));
      // A column's type comes from its first non-null value and never changes after that; a column
      // that is null in every row keeps an empty type.
      if (table.columns_[i].type.empty() && !row.back().isNull()) table.columns_[i].type = typeName(row.back());
    }
    table.rows_.push_back(std::move(row));
  }
  return table;
}

int Table::columnIndex(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Two names that differ only by case resolve to the first of them.
    if (base::sameTextNoCase(columns_[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const Value& Table::at(std::size_t row, std::string_view column) const {
  const int c = columnIndex(column);
  if (c < 0) throw std::out_of_range("Campo não encontrado: " + std::string(column));
  // A bad row index also throws std::out_of_range, through vector::at.
  return rows_.at(row).at(static_cast<std::size_t>(c));
}

void Table::addColumn(Column column) {
  columns_.push_back(std::move(column));
  // Each existing row gets a default Value, so every row stays as wide as the column list, which
  // appendRow checks against.
  for (auto& row : rows_) row.emplace_back();
}

void Table::appendRow(std::vector<Value> row) {
  // A row must match the width exactly, e.g. 2 values for 3 columns throws.
  if (row.size() != columns_.size()) {
    throw std::invalid_argument("Linha com " + std::to_string(row.size()) + " valores para " +
                                std::to_string(columns_.size()) + " colunas");
  }
  rows_.push_back(std::move(row));
}

}  // namespace krx::db
