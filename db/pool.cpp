// Connection pool: lending, the liveness check, expiry, the idle cap and the count of physical opens.
#include "db/pool.h"

#include <algorithm>
#include <map>
#include <utility>

#include "base/text.h"
#include "db/backend.h"

namespace krx::db {

namespace {

std::string chave(std::string_view definitionName) { return base::upperCase(base::trim(definitionName)); }

struct ContagemAberturas {
  base::Mutex mutex;
  std::map<std::string, std::uint64_t> porDefinicao GUARDED_BY(mutex);  // key: trimmed upper-case name
};

ContagemAberturas& aberturas() {
  static ContagemAberturas c;
  return c;
}

}  // namespace

std::unique_ptr<Backend> openBackend(const ConnectionDefinition& def) {
  auto backend = makeBackend(def);
  countPhysicalOpen(def.name());
  backend->open();
  return backend;
}

void countPhysicalOpen(std::string_view definitionName) {
  auto& c = aberturas();
  base::MutexLock lock(c.mutex);
  ++c.porDefinicao[chave(definitionName)];
}

std::uint64_t physicalOpens(std::string_view definitionName) {
  auto& c = aberturas();
  base::MutexLock lock(c.mutex);
  const auto it = c.porDefinicao.find(chave(definitionName));
  return it == c.porDefinicao.end() ? 0 : it->second;
}

std::size_t idleConnections(std::string_view definitionName) {
  return ConnectionPool::instance().idleCount(definitionName);
}

std::size_t lentConnections(std::string_view definitionName) {
  return ConnectionPool::instance().lentCount(definitionName);
}

ConnectionPool& ConnectionPool::instance() {
  // Never destroyed: connections given back during static destruction still find it.
  static ConnectionPool* pool = new ConnectionPool;
  return *pool;
}

void ConnectionPool::expire(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Backend>>& out) {
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now >= it->expira) {
      out.push_back(std::move(it->backend));
      it = idle_.erase(it);
    } else {
      ++it;
    }
  }
}

std::unique_ptr<Backend> ConnectionPool::take(const ConnectionDefinition& def, std::uint64_t& epoch) {
  const std::string nome = chave(def.name());
  for (;;) {
    std::unique_ptr<Backend> candidato;
    std::vector<std::unique_ptr<Backend>> fechar;  // closed when this scope ends, outside the lock
    {
      base::MutexLock lock(mutex_);
      expire(std::chrono::steady_clock::now(), fechar);
      epoch = epoch_;
      const auto it = std::find_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.name == nome; });
      if (it == idle_.end()) break;
      candidato = std::move(it->backend);
      idle_.erase(it);
    }
    if (candidato->alive()) {
      countLent(nome, 1);
      return candidato;
    }
    // Broken (the file was replaced or deleted, the driver reports the link dead): closed, next one.
  }
  auto novo = openBackend(def);
  countLent(nome, 1);
  return novo;
}

void ConnectionPool::countLent(const std::string& name, int delta) {
  base::MutexLock lock(mutex_);
  auto& n = lent_[name];
  n = std::max<std::int64_t>(0, n + delta);
}

std::size_t ConnectionPool::lentCount(std::string_view definitionName) const {
  base::MutexLock lock(mutex_);
  const auto it = lent_.find(chave(definitionName));
  return it == lent_.end() ? 0 : static_cast<std::size_t>(it->second);
}

void ConnectionPool::giveBack(const std::string& definitionName, std::unique_ptr<Backend> backend,
                              std::uint64_t epoch) noexcept {
  std::vector<std::unique_ptr<Backend>> fechar;  // closed when this function ends, outside the lock
  try {
    countLent(chave(definitionName), -1);
    const auto def = ConnectionDefinitions::instance().find(definitionName);
    if (!def || !backend || !backend->isOpen() || backend->inTransaction()) {
      fechar.push_back(std::move(backend));
      return;
    }
    const auto agora = std::chrono::steady_clock::now();
    const auto expira =
        agora + std::chrono::milliseconds(def->integerParam("POOL_ExpireTimeout", kExpiraPadrao.count()));
    const auto maximo = static_cast<std::size_t>(std::clamp<long long>(
        def->integerParam("POOL_MaximumItems", kMaxIdlePerDefinition), 0, kMaxIdlePerDefinition));
    const std::string nome = chave(definitionName);
    base::MutexLock lock(mutex_);
    expire(agora, fechar);
    if (epoch != epoch_ || maximo == 0) {
      fechar.push_back(std::move(backend));
      return;
    }
    idle_.insert(idle_.begin(), Idle{nome, std::move(backend), expira});
    std::size_t mesmos = 0;
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (it->name == nome && ++mesmos > maximo) {
        fechar.push_back(std::move(it->backend));  // the least recently used beyond the cap
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  } catch (const std::exception&) {
    // Out of memory while keeping it: the link is closed instead of kept (below, when it is still here).
  }
}

std::size_t ConnectionPool::idleCount(std::string_view definitionName) const {
  const std::string nome = chave(definitionName);
  base::MutexLock lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.name == nome; }));
}

void ConnectionPool::clear() noexcept {
  std::vector<Idle> fechar;  // closed after the lock is released
  base::MutexLock lock(mutex_);
  fechar.swap(idle_);
  ++epoch_;
}

}  // namespace krx::db
