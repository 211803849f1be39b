// Batches of units in shared transactions, with a savepoint per unit and repetition after lock conflicts.
#include "db/batch.h"

#include <random>
#include <thread>

namespace krx::db {

bool isLockConflict(const std::exception& e) {
  const auto* db = dynamic_cast<const DbError*>(&e);
  return db != nullptr && isLockConflict(db->kind());
}

namespace {

// A pause of 25 to 100 ms, doubled at each repetition, so that two sessions that collided do not collide
// again in step.
std::chrono::milliseconds pausa(int repeticao) {
  thread_local std::mt19937 gerador{std::random_device{}()};
  std::uniform_int_distribution<int> ms(25, 100);
  return std::chrono::milliseconds(ms(gerador) << (repeticao - 1));
}

}  // namespace

TransactionBatch::TransactionBatch(Connection& conn, BatchLimits limits, LogFn log)
    : conn_(conn), limits_(limits), log_(std::move(log)) {}

TransactionBatch::~TransactionBatch() { abandon(); }

void TransactionBatch::begin() {
  transaction_.emplace(conn_);
  began_ = std::chrono::steady_clock::now();
}

void TransactionBatch::abandon() noexcept {
  transaction_.reset();
  units_.clear();
  pendingProgress_ = nullptr;
  batchRetries_ = 0;
}

void TransactionBatch::runInSavepoint(const Pending& p) {
  Savepoint savepoint(conn_, "unidade");
  try {
    p.unit();
  } catch (const std::exception& e) {
    if (isLockConflict(e)) throw;  // the whole batch runs again; the savepoint goes with the transaction
    savepoint.rollback();
    if (!p.onError) throw;
    p.onError(e);
    return;
  }
  savepoint.release();
}

void TransactionBatch::runFrom(std::size_t first) {
  for (std::size_t i = first; i < units_.size(); ++i) {
    try {
      runInSavepoint(units_[i]);
    } catch (const std::exception& e) {
      if (isLockConflict(e)) throw;
      units_.resize(i);  // the unit that failed is undone; the ones before it are kept
      commitNow();
      throw;
    }
  }
}

void TransactionBatch::retry(std::exception_ptr conflict) {
  for (;;) {
    transaction_.reset();
    if (batchRetries_ >= limits_.retries) {
      abandon();
      std::rethrow_exception(conflict);
    }
    ++batchRetries_;
    ++retries_;
    const std::chrono::milliseconds espera = pausa(batchRetries_);
    if (log_) {
      std::string motivo;
      try {
        std::rethrow_exception(conflict);
      } catch (const std::exception& e) {
        motivo = e.what();
      }
      log_("\t\tConflito de bloqueio no banco de dados (" + motivo + "): repetindo o lote de " +
           std::to_string(units_.size()) + " unidade(s) em " + std::to_string(espera.count()) + " ms (tentativa " +
           std::to_string(batchRetries_) + " de " + std::to_string(limits_.retries) + ")");
    }
    std::this_thread::sleep_for(espera);
    try {
      begin();
      runFrom(0);
      return;
    } catch (const std::exception& e) {
      if (!isLockConflict(e)) throw;
      conflict = std::current_exception();
    }
  }
}

void TransactionBatch::run(Unit unit, OnError onError) {
  if (!transaction_) batchRetries_ = 0;
  units_.push_back({std::move(unit), std::move(onError)});
  try {
    if (!transaction_) begin();
    runFrom(units_.size() - 1);
  } catch (const std::exception& e) {
    if (!isLockConflict(e)) throw;
    retry(std::current_exception());
  }
  if (static_cast<int>(units_.size()) >= limits_.units ||
      std::chrono::steady_clock::now() - began_ >= limits_.duration) {
    commitNow();
  }
}

void TransactionBatch::progress(std::function<void()> action) {
  if (transaction_) {
    pendingProgress_ = std::move(action);
  } else if (action) {
    action();
  }
}

void TransactionBatch::commit() { commitNow(); }

void TransactionBatch::commitNow() {
  while (transaction_) {
    try {
      if (beforeCommit_) beforeCommit_();
    } catch (...) {
      abandon();
      throw;
    }
    try {
      transaction_->commit();
      transaction_.reset();
      ++commits_;
    } catch (const std::exception& e) {
      if (!isLockConflict(e)) {
        abandon();
        throw;
      }
      retry(std::current_exception());
    }
  }
  units_.clear();
  batchRetries_ = 0;
  // The progress of committed units: a failure to store it propagates, the units stay committed.
  std::function<void()> progresso = std::move(pendingProgress_);
  pendingProgress_ = nullptr;
  if (progresso) progresso();
}

}  // namespace krx::db
