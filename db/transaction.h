// Transactions and savepoints as scoped objects: what a scope began is undone when the scope is left by an
// exception, and kept only when the code says so.
#pragma once

#include <algorithm>
#include <exception>
#include <string>
#include <thread>

#include "db/connection.h"

namespace krx::db {

/// Begins a transaction on construction; the destructor rolls it back unless commit() succeeded. One per
/// connection at a time (nest with Savepoint). Not thread-safe, like the connection.
///
///   Transaction t(conn);
///   ... statements ...
///   t.commit();
class Transaction {
 public:
  /// Throws DbError when the transaction cannot begin (on SQLite the write lock is taken here).
  explicit Transaction(Connection& conn);
  /// Rolls back unless committed; never throws (a rollback that fails has nothing left to undo).
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  /// Makes the work permanent. When it throws, the transaction is still open and the destructor rolls it
  /// back.
  void commit();
  /// Undoes the work now instead of at the end of the scope.
  void rollback() noexcept;
  bool active() const { return active_; }

 private:
  Connection& conn_;
  bool active_ = false;
};

/// A named point inside the open transaction of a connection: rollback() undoes only what ran since it,
/// release() keeps it as part of the transaction; the destructor rolls back unless one of them was called.
/// SQLite: SAVEPOINT / RELEASE / ROLLBACK TO; SQL Server: SAVE TRANSACTION / ROLLBACK TRANSACTION (nothing
/// to release there). Names are identifiers (letters, digits, '_', at most 32 characters).
class Savepoint {
 public:
  /// Throws std::logic_error outside a transaction, std::invalid_argument for a bad name, DbError when the
  /// database refuses it.
  Savepoint(Connection& conn, std::string name);
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  void release();
  /// Undoes the work done since the savepoint; the enclosing transaction stays open.
  void rollback();

 private:
  Connection& conn_;
  std::string name_;
  bool active_ = false;
};

/// Runs a unit of work that opens and commits its own transaction, and runs it again when it lost a lock
/// conflict (isLockConflict: the server undid the whole transaction, nothing of it was kept), after
/// conflictBackoff(), up to MssqlSettings::conflictAttempts runs. `onRetry(error, nextRun, runs, pause)` is
/// called before each new run, to log it. Any other error, and the conflict of the last run, reach the
/// caller, which then stores no progress for the unit.
template <typename Unit, typename OnRetry>
void runRetryingConflicts(Unit&& unit, OnRetry&& onRetry) {
  const int runs = std::max(1, mssqlSettings().conflictAttempts);
  for (int run = 1;; ++run) {
    try {
      unit();
      return;
    } catch (const DbError& e) {
      if (!isLockConflict(e.kind()) || run >= runs) throw;
      const auto pause = conflictBackoff(run + 1);
      onRetry(e, run + 1, runs, pause);
      std::this_thread::sleep_for(pause);
    }
  }
}

}  // namespace krx::db
