// The database layer's error type: every server error surfaces as a DbError carrying the server's text.
#pragma once

#include <stdexcept>
#include <string>

namespace krx::db {

enum class ErrorKind {
  ConnectionLost,  // the connection broke or could not be opened
  Busy,            // locked / timed out waiting for a lock
  Constraint,      // primary key, unique, foreign key, not null
  Syntax,          // the statement text was rejected
  Other,
};

class DbError : public std::runtime_error {
 public:
  /// `message` is the server's own text, unchanged (engines log it as it stands).
  DbError(ErrorKind kind, std::string message, std::string sqlState = {}, int nativeCode = 0)
      : std::runtime_error(std::move(message)), kind_(kind), sqlState_(std::move(sqlState)),
        nativeCode_(nativeCode) {}

  ErrorKind kind() const noexcept { return kind_; }
  const std::string& sqlState() const noexcept { return sqlState_; }
  int nativeCode() const noexcept { return nativeCode_; }

 private:
  ErrorKind kind_;
  std::string sqlState_;
  int nativeCode_;
};

}  // namespace krx::db
