// Units of work that share transactions: a long run writes many small units (an order, a day of a machine)
// and committing each alone costs a commit per unit, while one transaction for the whole run would hold
// the write lock against every other engine of the database for minutes. A batch commits after a number
// of units or a span of time, whichever comes first; each unit runs inside its own savepoint, so a unit
// that fails is undone alone and the units before it are kept.
//
//   TransactionBatch batch(conn, limits, log);
//   for (const Unit& u : units) {
//     batch.run([&conn, u] { write(conn, u); },
//               [&](const std::exception& e) { log("failed: " + std::string(e.what())); });
//     batch.progress([&conn, u] { storeProgress(conn, u); });
//   }
//   batch.commit();
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/transaction.h"

namespace krx::db {

/// How long one batch may hold the write lock: it is committed after this many units or once this much
/// time has passed since it began, whichever comes first. A batch that failed on a lock conflict is run
/// again up to `retries` times.
struct BatchLimits {
  int units = 50;
  std::chrono::milliseconds duration{200};
  int retries = 3;
};

/// True for the failures that say another session held what this one needed (busy database, lock
/// time-out, deadlock victim): running the same work again a little later may succeed.
bool isLockConflict(const std::exception& e);

/// Not thread-safe: used by one thread on its own connection. The connection must not hold another
/// transaction while the batch is used.
class TransactionBatch {
 public:
  using Unit = std::function<void()>;
  using OnError = std::function<void(const std::exception&)>;
  using LogFn = std::function<void(const std::string&)>;

  /// `log` receives one line per retry of a batch (it may be empty).
  TransactionBatch(Connection& conn, BatchLimits limits, LogFn log = {});
  /// Rolls back what was not committed; the progress of those units is never stored.
  ~TransactionBatch();
  TransactionBatch(const TransactionBatch&) = delete;
  TransactionBatch& operator=(const TransactionBatch&) = delete;

  /// Called before every commit (checks that this process may still write, for instance); when it throws,
  /// the batch is rolled back and the exception propagates from the call that was committing.
  void setBeforeCommit(std::function<void()> check) { beforeCommit_ = std::move(check); }

  /// Runs `unit` inside its own savepoint of the open batch (beginning a batch when none is open), then
  /// commits the batch when its limits are reached.
  ///
  /// A unit that throws is rolled back to its savepoint. With `onError`, the error is handed to it and the
  /// batch goes on; without, the units before it are committed and the error propagates.
  ///
  /// A lock conflict (isLockConflict) while beginning, running or committing a batch rolls the whole batch
  /// back and, after a short random pause, runs all its units again, each with its own `onError`; a unit
  /// is therefore to write only through the connection and to capture what it needs by value. After
  /// `retries` repetitions the conflict propagates, and the batch's progress is not stored.
  void run(Unit unit, OnError onError = {});

  /// What to do once every unit run so far is committed (store a walk's progress, for instance): at once
  /// when nothing is pending, else right after the commit of the open batch. Progress given later
  /// replaces progress still pending, as a newer position of the same walk makes the older one moot.
  void progress(std::function<void()> action);

  /// Commits the open batch, if any, and stores its pending progress.
  void commit();

  /// Batches committed so far and repetitions after lock conflicts (for tests and benchmarks).
  int commits() const { return commits_; }
  int retries() const { return retries_; }

 private:
  struct Pending {
    Unit unit;
    OnError onError;
  };

  void begin();
  /// Runs one unit in its savepoint. Lock conflicts propagate; any other failure is handed to the unit's
  /// handler, or propagates when it has none.
  void runInSavepoint(const Pending& p);
  /// Runs the units of the open batch from `first` on. A unit without handler that fails ends the batch:
  /// the units before it are committed and its error propagates.
  void runFrom(std::size_t first);
  /// Rolls the batch back and, after a pause, runs its units again, until they ran without a lock
  /// conflict; when the retries are spent the batch is abandoned and `conflict` rethrown.
  void retry(std::exception_ptr conflict);
  void commitNow();
  /// Rolls back the open batch and forgets its units and progress.
  void abandon() noexcept;

  Connection& conn_;
  BatchLimits limits_;
  LogFn log_;
  std::function<void()> beforeCommit_;
  std::optional<Transaction> transaction_;
  std::chrono::steady_clock::time_point began_{};
  std::vector<Pending> units_;             // the units of the open batch, in order
  std::function<void()> pendingProgress_;  // stored after the open batch commits
  int batchRetries_ = 0;  // repetitions of the open batch
  int commits_ = 0;
  int retries_ = 0;
};

}  // namespace krx::db
