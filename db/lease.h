// Leases: which server process serves a production database. Several server processes may run against one
// registry (a standby, or several machines sharing the databases); each database is served by the one process
// that holds its lease, and the lease lives in what the database itself offers, so no process has to trust
// another:
//
//   SQLite      an exclusive advisory lock (fcntl open-file-description lock) on "<file>.lease" beside the
//               database file. The kernel drops it when the holding process dies, however it dies. It only
//               excludes processes of the same machine (file locks over network file systems are not
//               trusted); SQLite databases are served from one machine.
//   SQL Server  sp_getapplock on the resource "KRXProcessamentoServer/<alias>", owned by the session of a
//               connection opened for the lease alone and kept open. SQL Server drops it when that session
//               ends: process death, network cut, server restart.
//
// A lease is confirmed (confirm()) before each engine run and before each commit of the database
// (Connection::commit consults the process-wide table below), so a process that has lost its lease writes
// nothing more, even before its host notices and stops the database's engines.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"

namespace krx::db {

/// The lease of one database, held from its creation until its destruction (which releases it). Thread-safe.
class Lease {
 public:
  virtual ~Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  /// Whether the lease is still this process's: false once the lock is gone or cannot be confirmed (the lease
  /// connection broke, the lease file was replaced or unlocked). Once false it stays false. SQLite: a few
  /// system calls; SQL Server: one round trip on the lease connection.
  virtual bool confirm() = 0;
  /// Where the lease lives, for the log: the lease file, or the app lock's resource.
  virtual std::string describe() const = 0;

 protected:
  Lease() = default;
};

/// Takes the lease of the database of `def` (the alias's definition) without waiting. Null when another
/// process holds it. Throws DbError when the database's lease cannot be reached (SQL Server down, lease file
/// not creatable).
std::unique_ptr<Lease> tryTakeLease(const ConnectionDefinition& def, std::string_view alias);

/// The lease file of an SQLite database: its resolved path + ".lease".
std::string sqliteLeasePath(const ConnectionDefinition& def);

/// The SQL Server app lock resource of an alias: "KRXProcessamentoServer/" + alias (at most 255 characters,
/// the limit of sp_getapplock; a longer alias is cut).
std::string appLockResource(std::string_view alias);

/// The statements of the SQL Server lease. Each has the parameter :pRecurso (the resource). `take` returns one
/// row with the column "resultado" (sp_getapplock's return code: 0 or 1 taken, -1 held elsewhere, lower an
/// error); `check` one row with "modo" ("Exclusive" while held); `release` returns nothing.
struct AppLockStatements {
  std::string take;
  std::string check;
  std::string release;

  /// The T-SQL of SQL Server.
  static AppLockStatements sqlServer();
};

/// The SQL Server lease on a connection of its own opened from `def` (never a pooled link: the lock belongs
/// to that session). Null when sp_getapplock reports the lock held elsewhere. Throws DbError when the
/// connection cannot be opened or sp_getapplock fails. `statements` exist so the connection handling can be
/// tested against another ODBC driver.
std::unique_ptr<Lease> tryTakeAppLock(const ConnectionDefinition& def, std::string_view alias,
                                      const AppLockStatements& statements = AppLockStatements::sqlServer());

/// Tests: drops the lock of an SQLite lease under its owner (as if another program had released it), so
/// the next confirm() fails. No effect on other leases.
void releaseLockForTesting(Lease& lease);

// --- The leases this process holds, by alias (case-insensitive) ---------------------------------------------

/// Installs the lease of an alias (replacing any earlier one); from now on the alias's engines and commits
/// confirm it.
void installLease(std::string_view alias, std::shared_ptr<Lease> lease);
/// Removes the alias's lease from the table (the lease itself is released when its last holder lets go).
void removeLease(std::string_view alias);
/// The installed lease of the alias, or null (databases whose lease this process does not manage, as in a
/// tool or a single engine under test).
std::shared_ptr<Lease> installedLease(std::string_view alias);
/// False only when the alias has an installed lease that cannot be confirmed. Never waits on a process-wide
/// lock while confirming.
bool leaseConfirmed(std::string_view alias);

}  // namespace krx::db
