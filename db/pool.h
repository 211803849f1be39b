// The process-wide pool of open connections behind Connection::openDefinition. Internal to the database
// layer; callers see it through db/connection.h (openDefinition, physicalOpens, idleConnections).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_annotations.h"
#include "db/connection.h"

namespace krx::db {

class Backend;

/// Idle links per definition name, the most recently given back first.
///
/// A link is lent to one connection at a time: take() moves it out of the pool and giveBack() moves it in,
/// so two threads never hold the same link. Before lending an idle link the pool checks it cheaply
/// (Backend::alive(): the SQLite file is still the one that was opened; the ODBC driver does not report
/// the link dead); a broken one is closed and the next one tried, and a new one is opened when none is
/// left. Opening and closing happen outside the pool's lock, so a database server that does not answer
/// delays only the thread that waits for it.
///
/// Idle links: at most kMaxIdlePerDefinition per definition (fewer when the definition's
/// "POOL_MaximumItems" says so; the least recently used goes first), and each is closed once it has been
/// idle longer than the definition's "POOL_ExpireTimeout" (milliseconds, default 10000). Expiry is applied
/// at the pool's next take or give-back, and clear() closes every idle link at once.
///
/// Links are kept with what belongs to them (the prepared statements of their statement cache); a link is
/// given back outside any transaction and without an open result. clear() also starts a new epoch: links
/// lent before it are closed when they come back instead of being kept.
class ConnectionPool {
 public:
  static constexpr std::size_t kMaxIdlePerDefinition = 8;
  static constexpr std::chrono::milliseconds kExpiraPadrao{10000};

  static ConnectionPool& instance();

  /// An open link of `def`, lent until giveBack(); `epoch` receives the pool's epoch for giveBack. Throws
  /// DbError like Connection::open.
  std::unique_ptr<Backend> take(const ConnectionDefinition& def, std::uint64_t& epoch) EXCLUDES(mutex_);
  /// Keeps a lent link for the next take() of the same definition, or closes it (a link of an earlier
  /// epoch, a closed link, a definition that is gone). The caller has ended its transaction and results.
  void giveBack(const std::string& definitionName, std::unique_ptr<Backend> backend, std::uint64_t epoch) noexcept
      EXCLUDES(mutex_);

  /// Idle links of the definition held now.
  std::size_t idleCount(std::string_view definitionName) const EXCLUDES(mutex_);
  /// Links of the definition lent now (taken and not given back).
  std::size_t lentCount(std::string_view definitionName) const EXCLUDES(mutex_);
  /// Closes every idle link and starts a new epoch (deactivation of the definitions; tests).
  void clear() noexcept EXCLUDES(mutex_);

 private:
  struct Idle {
    std::string name;
    std::unique_ptr<Backend> backend;
    std::chrono::steady_clock::time_point expira;
  };

  ConnectionPool() = default;
  /// Moves the idle links whose time is up into `out` (they are closed after the lock is released).
  void expire(std::chrono::steady_clock::time_point now, std::vector<std::unique_ptr<Backend>>& out)
      REQUIRES(mutex_);
  void countLent(const std::string& name, int delta) EXCLUDES(mutex_);

  mutable base::Mutex mutex_;
  std::vector<Idle> idle_ GUARDED_BY(mutex_);  // most recently given back first
  std::uint64_t epoch_ GUARDED_BY(mutex_) = 1;
  std::map<std::string, std::int64_t, std::less<>> lent_ GUARDED_BY(mutex_);
};

/// Counts one physical open of a link of the named definition (every backend open, first or again).
void countPhysicalOpen(std::string_view definitionName);

/// A new link of `def`, opened and counted (outside the pool: the pool's own opens and unpooled ones).
std::unique_ptr<Backend> openBackend(const ConnectionDefinition& def);

}  // namespace krx::db
