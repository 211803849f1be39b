// Bulk insertion of generated rows.
#include "tools/krx-demo-data/table_writer.h"

#include <stdexcept>

namespace krx::demodata {

namespace {

// Builds one named parameter per column, named after the column, with separators before every name
// but the first; for table T with columns A and B the result is "insert into T (A, B) values (:A,
// :B)".
std::string insertText(const std::string& table, const std::vector<std::string>& columns) {
  std::string names;
  std::string params;
  for (const auto& c : columns) {
    if (!names.empty()) {
      names += ", ";
      params += ", ";
    }
    names += c;
    params += ":" + c;
  }
  return "insert into " + table + " (" + names + ") values (" + params + ")";
}

}  // namespace

// insertText reads the members table_ and columns_, not the moved-from parameters, which works
// only because both are declared before insert_; the transaction starts after the statement is
// prepared.
TableWriter::TableWriter(db::Connection& conn, std::string table, std::vector<std::string> columns)
    : table_(std::move(table)),
      columns_(std::move(columns)),
      insert_(conn, insertText(table_, columns_), db::SqlForm::Native),
      transaction_(conn),
      start_(std::chrono::steady_clock::now()) {}

void TableWriter::add(std::vector<db::Value> values) {
  // The size check runs before any bind, so a row with the wrong count binds nothing and is never
  // executed.
  if (values.size() != columns_.size()) {
    throw std::logic_error(table_ + ": " + std::to_string(values.size()) + " values for " +
                           std::to_string(columns_.size()) + " columns");
  }
  for (std::size_t i = 0; i < values.size(); ++i) insert_.bind(columns_[i], std::move(values[i]));
  insert_.execute();
  ++rows_;
}

TableFigures TableWriter::finish() {
  transaction_.commit();
  // The elapsed time runs from construction to after the commit, so it includes preparing the
  // statement and the commit itself.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  return {table_, rows_, elapsed.count()};
}

}  // namespace krx::demodata
