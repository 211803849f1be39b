// The backend interface behind Connection and Query: one implementation per way of reaching a database
// (native SQLite library, ODBC). Internal to the database layer; callers use db/connection.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.h"
#include "db/value.h"

namespace krx::db {

/// One prepared statement. Used by one thread; valid while the backend's generation is unchanged.
class BackendStatement {
 public:
  virtual ~BackendStatement() = default;
  /// Binds `values` (placeholder k takes values[order[k]], `order` given at prepare) and runs the statement.
  /// With `wantRows` it stops at the first result set (positioned before its first row); without, it runs
  /// the whole text and discards any rows. Throws DbError.
  virtual void execute(const std::vector<Value>& values, bool wantRows) = 0;
  /// True when the executed statement produced a result set.
  virtual bool hasResult() const = 0;
  virtual const std::vector<std::string>& columns() const = 0;
  /// Reads the next row into `row` (resized to the column count); false at the end (the result is then
  /// released).
  virtual bool fetch(std::vector<Value>& row) = 0;
  /// Rows changed by the last execute.
  virtual std::int64_t rowsAffected() const = 0;
  /// Releases the current result (cursor, read locks); the statement stays prepared.
  virtual void reset() noexcept = 0;
};

/// How placeholders look in the SQL given to prepare().
enum class ParamStyle {
  Numbered,    // "?NNN": order[k] == k
  Positional,  // "?": one placeholder per occurrence
};

/// What a Query prepares for one text: the parameter names, the backend's statements (one per statement of the
/// translated text) and their placeholder orders. Statements not run yet are null.
struct PreparedText {
  SqlForm form = SqlForm::TSql;
  std::vector<std::string> names;
  std::vector<std::string> texts;
  std::vector<std::vector<std::size_t>> orders;
  std::vector<std::unique_ptr<BackendStatement>> statements;
};

/// The statements of the texts run last on one link, keyed by the text as the caller wrote it (T-SQL before
/// translation). A Query takes its entry out while it runs and puts it back when it ends, so two queries of
/// the same text never share a statement. Holds at most kCapacity texts, the least recently used go first.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 256;

  /// Removes and returns the entry of `sql` in `form`; nullptr on a miss.
  std::unique_ptr<PreparedText> take(std::string_view sql, SqlForm form);
  /// Stores the entry under `sql` (kept out when the text is already cached).
  void put(std::string sql, std::unique_ptr<PreparedText> entry);
  void clear() noexcept;
  std::size_t size() const { return entries_.size(); }

 private:
  using Entries = std::list<std::pair<std::string, std::unique_ptr<PreparedText>>>;
  Entries entries_;  // most recently used first
  std::unordered_map<std::string_view, Entries::iterator> index_;  // keys view the entries' strings
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Dialect dialect() const = 0;
  virtual ParamStyle paramStyle() const = 0;
  virtual bool isOpen() const = 0;
  /// Cheap check, without a round trip, that the open link still works; the pool asks it before lending an
  /// idle link again.
  virtual bool alive() const { return isOpen(); }
  /// Opens (or reopens) the connection and calls newGeneration(). Throws DbError.
  virtual void open() = 0;
  virtual void close() noexcept = 0;
  /// Prepares one statement in the backend's own SQL. `order` maps placeholders to value indexes.
  virtual std::unique_ptr<BackendStatement> prepare(const std::string& sql, std::vector<std::size_t> order) = 0;
  virtual void beginTransaction() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;
  /// Savepoints inside the open transaction (`name` is a plain identifier). The defaults run the dialect's
  /// statements through prepare(): SAVEPOINT / RELEASE SAVEPOINT / ROLLBACK TO SAVEPOINT on SQLite,
  /// SAVE TRANSACTION / nothing / ROLLBACK TRANSACTION on SQL Server. Throw DbError.
  virtual void savepoint(const std::string& name);
  virtual void releaseSavepoint(const std::string& name);
  virtual void rollbackToSavepoint(const std::string& name);

  bool inTransaction() const { return inTransaction_; }
  /// The error after which SQL Server ended the open transaction on its own (XACT_ABORT, a deadlock, a
  /// cancel); empty while the transaction lives. The connection then refuses the transaction's further
  /// statements and its commit with that error, until it is rolled back.
  std::optional<DbError> endedBy;
  /// Identifies the link opened last, unique in the process; statements prepared under another generation
  /// must be prepared again.
  std::uint64_t generation() const { return generation_; }
  /// Statements of the current link kept for the next queries of the same text; emptied whenever the link
  /// is opened or closed.
  StatementCache& statementCache() { return statementCache_; }
  /// False when statements must not be kept after their query ends.
  virtual bool keepsStatements() const { return true; }

 protected:
  void newGeneration() {
    static std::atomic<std::uint64_t> counter{0};
    statementCache_.clear();
    generation_ = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  bool inTransaction_ = false;
  std::uint64_t generation_ = 0;
  StatementCache statementCache_;
};

/// The backend of a definition's "DriverID", not opened yet. Throws DbError for an unknown driver and for a
/// missing SQLite file without "CreateFile".
std::unique_ptr<Backend> makeBackend(const ConnectionDefinition& def);

/// Opens an existing file only, unless `create`: a database that went missing must not come back empty.
/// `mmapBytes` > 0 reads the file through a memory map of that size (see "MmapSize" in db/connection.h).
std::unique_ptr<Backend> makeSqliteBackend(std::filesystem::path file, bool create = false,
                                           std::int64_t mmapBytes = 0);
/// `connectionString` is complete; `loginTimeoutSeconds` applies to the login; `name` (the definition's)
/// names the database in the log.
std::unique_ptr<Backend> makeOdbcBackend(Dialect dialect, std::string connectionString, int loginTimeoutSeconds,
                                         std::string name = {});

/// The connection string for SQL Server through ODBC (driver "ODBCDriver", default "FreeTDS").
std::string mssqlConnectionString(const ConnectionDefinition& def);
/// The connection string for an SQLite file through the SQLite ODBC driver, with the extension that holds
/// the functions of translated statements (`extension` empty: none).
std::string sqliteOdbcConnectionString(const ConnectionDefinition& def, const std::filesystem::path& file,
                                       const std::filesystem::path& extension);
/// The loadable SQLite extension: $KRX_SQLITE_EXT, else libkrx_sqlite_ext.so in the executable's
/// "../lib" or its own folder; empty when none exists.
std::filesystem::path sqliteExtensionPath();

/// Folder of the running executable.
std::filesystem::path executableFolder();
/// A SQLite "Database" parameter as a path: relative paths resolve against the executable's folder;
/// ":memory:" and "file:" URIs stay as they are.
std::filesystem::path resolveSqlitePath(std::string_view database);

/// Counts one executed statement.
void countStatement();

}  // namespace krx::db
