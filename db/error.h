// The database layer's error type: every server error surfaces as a DbError carrying the server's text.
#pragma once

#include <stdexcept>
#include <string>

namespace krx::db {

enum class ErrorKind {
  ConnectionLost,  // the connection broke or could not be opened
  Busy,            // locked / timed out waiting for a lock (SQLite, or a server that does not say which)
  Deadlock,        // chosen as the deadlock victim (SQL Server 1205): the server rolled the transaction back
  LockTimeout,     // waited longer than LOCK_TIMEOUT for a lock (SQL Server 1222)
  TimedOut,        // the statement ran longer than its time limit and was cancelled
  Cancelled,       // the statement was cancelled because the service is stopping
  Constraint,      // primary key, unique, foreign key, not null
  Syntax,          // the statement text was rejected
  Other,
};

/// A conflict with another session over locks: the work was undone and may succeed when run again (the
/// whole unit of work, or an autocommitted single statement).
inline bool isLockConflict(ErrorKind kind) {
  return kind == ErrorKind::Busy || kind == ErrorKind::Deadlock || kind == ErrorKind::LockTimeout;
}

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
