// A value bound to a statement or read from a result row.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/datetime.h"

namespace krx::db {

using Bytes = std::vector<std::uint8_t>;

/// A TDateTime that must travel as a date (SQL Server datetime) rather than as a plain number.
struct DateTimeValue {
  TDateTime value = 0.0;
  bool operator==(const DateTimeValue&) const = default;
};

/// Null, integer, floating point, text (UTF-8), bytes or date.
class Value {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes, DateTimeValue>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(std::int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(std::int64_t{v ? 1 : 0}) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(Bytes v) : v_(std::move(v)) {}
  Value(DateTimeValue v) : v_(v) {}
  static Value date(TDateTime v) { return Value(DateTimeValue{v}); }

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }

  /// Conversions as a field read does them: null gives 0, "" or 0.0; text is parsed as a number when
  /// asked for one (unparsable text gives 0); numbers are formatted as text without trailing zeros.
  std::int64_t asInteger() const;
  double asFloat() const;
  std::string asString() const;
  Bytes asBytes() const;
  TDateTime asDateTime() const;
  bool asBoolean() const { return asInteger() != 0; }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

}  // namespace krx::db
