// Scoped transactions and savepoints, and the savepoint statements of each dialect.
#include "db/transaction.h"

#include <stdexcept>
#include <utility>

#include "db/backend.h"

namespace krx::db {
namespace {

void runNative(Backend& backend, const std::string& sql) {
  auto statement = backend.prepare(sql, {});
  if (statement) statement->execute({}, false);
}

}  // namespace

void Backend::savepoint(const std::string& name) {
  runNative(*this, (dialect() == Dialect::MSSQL ? "SAVE TRANSACTION " : "SAVEPOINT ") + name);
}

void Backend::releaseSavepoint(const std::string& name) {
  if (dialect() == Dialect::MSSQL) return;  // a savepoint ends with its transaction there
  runNative(*this, "RELEASE SAVEPOINT " + name);
}

void Backend::rollbackToSavepoint(const std::string& name) {
  runNative(*this, (dialect() == Dialect::MSSQL ? "ROLLBACK TRANSACTION " : "ROLLBACK TO SAVEPOINT ") + name);
}

Transaction::Transaction(Connection& conn) : conn_(conn) {
  conn_.beginTransaction();
  active_ = true;
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  if (!active_) throw std::logic_error("commit sem transação aberta");
  conn_.commit();
  active_ = false;
}

void Transaction::rollback() noexcept {
  if (!active_) return;
  active_ = false;
  conn_.rollback();  // swallows its own failure: a link that cannot roll back has lost the work anyway
}

namespace {

bool nomeValido(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Savepoint::Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) {
  if (!nomeValido(name_)) throw std::invalid_argument("Nome de savepoint inválido: \"" + name_ + "\"");
  Backend& b = conn_.backend();
  if (!b.inTransaction()) throw std::logic_error("Savepoint \"" + name_ + "\" fora de uma transação");
  b.savepoint(name_);
  active_ = true;
}

Savepoint::~Savepoint() {
  if (!active_) return;
  try {
    rollback();
  } catch (const std::exception&) {
    // The enclosing transaction can no longer be trusted; its own guard rolls it back as the exception that
    // left this scope unwinds.
  }
}

void Savepoint::release() {
  if (!active_) throw std::logic_error("Savepoint \"" + name_ + "\" já encerrado");
  active_ = false;
  conn_.backend().releaseSavepoint(name_);
}

void Savepoint::rollback() {
  if (!active_) throw std::logic_error("Savepoint \"" + name_ + "\" já encerrado");
  active_ = false;
  Backend& b = conn_.backend();
  b.rollbackToSavepoint(name_);
  b.releaseSavepoint(name_);
}

}  // namespace krx::db
