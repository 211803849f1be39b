// Connections, connection definitions and queries: the one door through which the system reaches its
// databases. Engines write T-SQL; the SQL Server backend sends it unchanged and the SQLite backend
// translates it first (db/tsql_translate.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/value.h"

namespace krx::db {

/// Backend selected by the "DriverID" parameter of a definition.
enum class Dialect {
  SQLite,  // "SQLite": embedded file database (T-SQL translated)
  MSSQL,   // "MSSQL": SQL Server over ODBC (T-SQL sent unchanged)
};

/// A named, ordered list of "Key=Value" parameters, as the registry writes them
/// ("DriverID", "Database", "Password", "Server", "User_Name", ...). Keys compare case-insensitively.
///
/// Parameters understood by the backends:
///   DriverID    "SQLite" or "MSSQL"; anything else fails to open with a message naming the driver.
///   Database    SQLite: file path (relative paths resolve against the executable's folder);
///               MSSQL: database name ("" = the login's default database).
///   Server      MSSQL: "host", "host\instance" or "host,port".
///   User_Name, Password   MSSQL login.
///   ODBCDriver  ODBC driver name (MSSQL default "FreeTDS"; "ODBC Driver 18 for SQL Server" works too).
///   UseODBC     "True" with DriverID=SQLite: open the file through unixODBC and the SQLite ODBC driver
///               instead of the native library (same behaviour; used by the tests to exercise ODBC).
///   CreateFile  "True" with DriverID=SQLite: create the file when missing (createDatabase); without it a
///               missing file fails to open ("Banco de dados não encontrado: " + path).
///   MmapSize    DriverID=SQLite, native library: bytes of the file read through a memory map (default 0:
///               none). A file truncated by another program while mapped kills the whole process with
///               SIGBUS instead of failing one statement.
///   ConnectTimeout  seconds for connect and login (default: MssqlSettings::connectTimeoutSeconds).
///   TDS_Version, Encryption (FreeTDS) / Encrypt (Microsoft's driver)   default from MssqlSettings.
class ConnectionDefinition {
 public:
  ConnectionDefinition() = default;
  ConnectionDefinition(std::string name, std::vector<std::pair<std::string, std::string>> params)
      : name_(std::move(name)), params_(std::move(params)) {}
  /// Parses "Key=Value" lines (the registry's form) in order.
  static ConnectionDefinition fromLines(std::string name, const std::vector<std::string>& lines);

  const std::string& name() const { return name_; }
  const std::vector<std::pair<std::string, std::string>>& params() const { return params_; }
  /// The value of a parameter, or `fallback` when absent.
  std::string param(std::string_view key, std::string_view fallback = {}) const;
  /// A parameter read as an integer (leading digits), or `fallback` when absent, empty or not a number.
  long long integerParam(std::string_view key, long long fallback) const;
  void set(std::string_view key, std::string value);  // replaces or appends
  std::string driverId() const { return param("DriverID"); }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> params_;
};

/// The process-wide set of named connection definitions. Thread-safe.
class ConnectionDefinitions {
 public:
  static ConnectionDefinitions& instance();

  /// Adds the definition when no definition of that name (case-insensitive) exists; an existing one is
  /// never changed. Returns true when added.
  bool addIfAbsent(ConnectionDefinition def);
  std::optional<ConnectionDefinition> find(std::string_view name) const;
  bool contains(std::string_view name) const;
  /// Manager activation (kept for the start/stop sequence; definitions stay defined either way).
  void setActive(bool active);
  bool active() const;
  /// Tests only: forgets every definition.
  void clearForTesting();
};

class Query;
class Backend;
class Connection;
/// Wraps an opened backend into a connection (db/backend.h; used by the layer's own tests).
Connection adoptBackend(std::unique_ptr<Backend> backend, std::string definitionName);

/// One database connection, owned by one thread at a time. Move-only.
/// A connection whose link broke is reopened on the next statement. The statement itself runs again on the
/// new link only when that cannot apply a change twice: outside a transaction, and either the link was
/// found dead before anything was sent or the text only reads. Outside a transaction, a text that only
/// reads or holds a single change statement and lost a deadlock or a lock wait (ErrorKind::Deadlock,
/// LockTimeout: the server undid it whole) runs again after a short random pause, up to
/// MssqlSettings::conflictAttempts runs, each retry logged.
class Connection {
 public:
  Connection();
  /// Opens a connection from explicit parameters. Throws DbError (kind ConnectionLost for an unreachable
  /// server, Other for an unknown driver) with the driver's message.
  static Connection open(const ConnectionDefinition& def);
  /// A connection of the process-wide definition of that name, its link lent by the process-wide pool:
  /// an idle link of the definition that passes a cheap liveness check, else a newly opened one (see
  /// db/pool.h for the idle cap and expiry). The link is this connection's alone until close() or the
  /// destructor gives it back, rolled back. Definitions with "Pooled=False" and in-memory SQLite databases
  /// are opened anew every time. Throws DbError when the definition is absent or the database cannot be
  /// opened.
  static Connection openDefinition(std::string_view definitionName);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  bool isOpen() const;
  /// Cheap check that the open link still works (no round trip): false when closed or broken.
  bool alive() const;
  /// Rolls back an open transaction and closes the link, or gives a lent link back to the pool. A
  /// statement run afterwards connects again (through the pool for a pooled definition).
  void close() noexcept;
  Dialect dialect() const;
  /// Name of the definition it was opened from ("" for ad-hoc parameters).
  const std::string& definitionName() const;

  /// Runs a statement (or several separated by ';') that returns no rows. Returns rows affected
  /// (of the last statement). Errors throw DbError with the server's text.
  std::int64_t execute(std::string_view sql, const std::map<std::string, Value>& params = {});

  /// Transactions (a new connection is outside any transaction, auto-commit).
  void beginTransaction();
  /// Commits, unless the database's lease (db/lease.h) is installed and lost: then rolls back and throws
  /// DbError "Concessão da base <alias> perdida: transação desfeita".
  /// Before that, throws the error that ended the transaction when SQL Server ended it on its own (see
  /// transactionEndedByServer()); the transaction is then rolled back.
  void commit();
  void rollback() noexcept;
  /// True when SQL Server ended the open transaction after an error (XACT_ABORT, deadlock, cancel): its
  /// statements and commit now fail with that error's kind, nothing more runs in it.
  bool transactionEndedByServer() const;

  // Metadata.
  bool tableExists(std::string_view table);
  /// DATA_TYPE of a column in the server's own words ("image", "varbinary", "blob", "real", ...);
  /// "" when the column does not exist.
  std::string columnDataType(std::string_view table, std::string_view column);

  Backend& backend();

 private:
  friend class Query;
  friend Connection adoptBackend(std::unique_ptr<Backend> backend, std::string definitionName);
  std::unique_ptr<Backend> backend_;
  std::string definitionName_;
  std::uint64_t poolEpoch_ = 0;  // not 0: the link is lent by the pool (db/pool.h) and goes back on close()
};

/// Field definition for table creation.
struct FieldDef {
  enum class Type { String, Integer, Float, DateTime, Blob };
  std::string name;
  Type type = Type::String;
  int size = 0;  // strings
};

/// Creates a table from field definitions with an optional primary key (index name, field names).
void createTable(Connection& conn, std::string_view table, const std::vector<FieldDef>& fields,
                 std::string_view primaryKeyName = {}, const std::vector<std::string>& primaryKey = {});

/// Database existence and creation at the server level (what an SQL Server instance or a folder of SQLite
/// files offers). `serverParams` is a definition without a database (MSSQL) or with the file path (SQLite).
/// SQLite: `database` (or, when empty, the "Database" parameter) names the file. MSSQL: asks
/// master.sys.databases on the server of `serverParams`. Throws DbError when the server cannot be reached.
bool databaseExists(const ConnectionDefinition& serverParams, std::string_view database);
/// SQLite only: creates the empty database file (and its folder) for `database` or the "Database" parameter.
/// SQL Server databases are created by the caller with its own statement (throws std::invalid_argument).
void createDatabase(const ConnectionDefinition& serverParams, std::string_view database);

/// How a Query's text is to be read.
enum class SqlForm {
  TSql,    // T-SQL: sent unchanged to SQL Server, translated for SQLite (the normal case)
  Native,  // already in the backend's own SQL: never translated (metadata, DDL built for the dialect)
};

/// A statement with named parameters (":NAME"; the same name may occur several times; colons inside
/// literals, comments and "::" are not parameters). Parameters are always bound, never spliced.
///
/// Usage:
///   Query q(conn, "select CODIGO, DT_ENTREGA from TOS where COD_EMPRESA = :EMP");
///   q.bind("EMP", 1);
///   for (q.open(); !q.eof(); q.next()) { q.field("CODIGO").asString(); ... }
class Query {
 public:
  /// The connection must outlive the query and must not be moved while the query is used. Nothing runs
  /// before open()/execute(); translation and preparation happen on the first run and are reused by the
  /// following runs (bind new values and run again).
  Query(Connection& conn, std::string sql, SqlForm form = SqlForm::TSql);
  Query(Query&&) noexcept;
  Query& operator=(Query&&) noexcept;
  ~Query();

  const std::string& sql() const;
  /// Binds a parameter by name (case-insensitive). Binding a name the text does not hold throws
  /// std::invalid_argument. Unbound parameters are null.
  Query& bind(std::string_view name, Value value);
  Query& bindNull(std::string_view name) { return bind(name, Value{}); }
  /// Binds a date, or null when the date is 0 or negative (the engines' rule for optional dates).
  Query& bindDateOrNull(std::string_view name, TDateTime value);

  /// Executes a row-returning statement and positions on the first row.
  void open();
  /// Executes a statement that returns no rows; returns rows affected.
  std::int64_t execute();
  void close() noexcept;

  /// Rows changed by the last open()/execute() (its last statement).
  std::int64_t rowsAffected() const;

  bool eof() const;
  void next();
  /// Number of rows of the whole result (fetches the rest into memory; iteration is unaffected).
  std::int64_t recordCount();

  /// Field of the current row by name, case-insensitive. A missing column throws DbError (Other) naming it.
  Value field(std::string_view name) const;
  Value field(std::size_t index) const;
  std::size_t fieldCount() const;
  const std::string& fieldName(std::size_t index) const;
  bool hasField(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// Process-wide settings of every SQL Server connection; the host sets them from its configuration file.
struct MssqlSettings {
  int connectTimeoutSeconds = 15;  // connect and login of each connection
  /// "require": no login without TLS (FreeTDS pinned to a TDS version that never falls back to a login
  /// that carries the password in clear); "request": TLS when the server offers it (servers without TLS).
  std::string encryption = "require";
  /// Time limit of each statement in seconds (SQL_ATTR_QUERY_TIMEOUT; 0: none). A statement that reaches
  /// it is cancelled and fails with ErrorKind::TimedOut.
  int statementTimeoutSeconds = 600;
  /// SET LOCK_TIMEOUT of every session, in milliseconds (-1: wait for ever, SQL Server's own default).
  int lockTimeoutMs = 30000;
  /// Runs of an autocommitted statement that lost a deadlock or waited too long for a lock, the first
  /// included; the same bound serves the engines' units of work.
  int conflictAttempts = 5;
};
void setMssqlSettings(MssqlSettings settings);
MssqlSettings mssqlSettings();

/// The statement each SQL Server session runs right after its login: XACT_ABORT ON (an error ends the
/// whole transaction instead of leaving later statements to commit one by one), DEADLOCK_PRIORITY LOW (the
/// suite's interactive users win a deadlock) and the lock time-out of `settings`.
std::string mssqlSessionOptions(const MssqlSettings& settings);

/// Where the database layer reports what it decided on its own (retries, cancelled statements, clock
/// offsets). The host points it at the server log; by default the lines are dropped. Thread-safe; the sink
/// is called from any thread and must not run SQL.
void setLogSink(std::function<void(const std::string& line)> sink);
void logLine(const std::string& line);

/// A random pause before run `attempt` (2, 3, ...) of work that lost a lock conflict: short, growing with
/// the attempt, spread so that two sessions that collided do not collide again at once.
std::chrono::milliseconds conflictBackoff(int attempt);

/// Ends every connect in progress at once with DbError (ConnectionLost) and cancels every statement
/// running on SQL Server (SQLCancel; the statement fails with ErrorKind::Cancelled and is logged): the
/// service is stopping. Connects and statements started afterwards are not affected.
void abortConnects();

/// Physical opens of links of the named definition (attempts, successful or not) since the process
/// started: first opens, reconnects and the pool's replacements. For tests and benchmarks.
std::uint64_t physicalOpens(std::string_view definitionName);
/// Idle links of the named definition that the pool holds now.
std::size_t idleConnections(std::string_view definitionName);
/// Links of the named definition lent by the pool now (in use by a connection).
std::size_t lentConnections(std::string_view definitionName);

/// Statements executed by this process since start (every backend, every thread). For benchmarks.
std::uint64_t statementCount();

}  // namespace krx::db
