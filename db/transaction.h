// Transactions and savepoints as scoped objects: what a scope began is undone when the scope is left by an
// exception, and kept only when the code says so.
#pragma once

#include <string>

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

}  // namespace krx::db
