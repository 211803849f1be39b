// Connections, connection definitions, queries and table creation on top of the backends.
#include "base/text.h"
#include "db/connection.h"
#include "db/lease.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <limits>
#include <random>
#include <thread>
#include <stdexcept>

#include "base/thread_annotations.h"
#include "db/backend.h"
#include "db/pool.h"
#include "db/sql_params.h"
#include "db/tsql_translate.h"

namespace krx::db {
namespace {

// Counted with relaxed ordering because only the running total matters and no other memory is
// published through it, so a reader may see a total a few statements behind.
std::atomic<std::uint64_t> gStatements{0};

using base::lowerAscii;
using base::sameTextNoCase;
using base::trim;

// Trims and lowers before comparing, so " Yes " counts as true, while an empty value or any other
// word, such as "enabled", counts as false.
bool isTrue(std::string_view v) {
  const std::string t = lowerAscii(trim(v));
  return t == "true" || t == "yes" || t == "1" || t == "on";
}

// Narrows the 64-bit value to int and uses the fallback for anything out of range, so 3000000000
// yields `fallback` instead of a wrapped negative number.
int intParam(const ConnectionDefinition& def, std::string_view key, int fallback) {
  const long long v = def.integerParam(key, fallback);
  return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max() ? static_cast<int>(v)
                                                                                        : fallback;
}

// A connection-string value, braced when it holds characters that would end or confuse it. Microsoft's
// driver reads "}}" inside braces as one "}"; FreeTDS takes everything up to the first "};" as it stands.
// What neither reading can carry is refused rather than sent altered.
std::string odbcValue(std::string_view key, std::string_view v, bool freetds) {
  // A value counts as plain only when it is non-empty, holds none of ";{}=" and has no leading or
  // trailing blank; so "sa" is sent as it is, while "" and " x" are braced.
  const bool plain = v.find_first_of(";{}=") == std::string_view::npos && !v.empty() && v.front() != ' ' &&
                     v.back() != ' ';
  if (plain) return std::string(v);
  if (freetds) {
    // FreeTDS ends a braced value at the first "};", so such a password or name would be cut short
    // there.
    if (v.find("};") != std::string_view::npos) {
      throw DbError(ErrorKind::Other, "O valor de " + std::string(key) +
                                          " contém \"};\", que o driver FreeTDS não consegue transmitir");
    }
    return "{" + std::string(v) + "}";
  }
  // For every other driver each "}" is doubled inside the braces: "a}b;" becomes "{a}}b;}".
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// Only the value goes through odbcValue; the key is written as it stands, so callers pass fixed
// key names.
void appendKey(std::string& cs, std::string_view key, std::string_view value, bool freetds) {
  cs += key;
  cs += '=';
  cs += odbcValue(key, value, freetds);
  cs += ';';
}

// The error a statement or the commit of a transaction that SQL Server already ended meets: the kind of
// the error that ended it, so the unit that owns the transaction can tell a deadlock from a bug.
DbError transactionEnded(const DbError& cause) {
  // Keeps the cause's kind, SQL state and native code, so a caller that sorts errors by kind still
  // sees, for instance, a deadlock rather than a generic failure.
  return DbError(cause.kind(), std::string("A transação foi desfeita pelo servidor após o erro: ") + cause.what(),
                 cause.sqlState(), cause.nativeCode());
}

// Any filesystem error, such as a missing folder or no permission, reads as false, and a directory
// of that name is not a regular file either.
bool fileExists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

// --- SQL Server settings -----------------------------------------------------------------------------------

namespace {
base::Mutex gMssqlMutex;
// Read only through mssqlSettings, which hands out a copy, so a caller keeps one consistent set of
// values while another thread replaces them.
MssqlSettings gMssql GUARDED_BY(gMssqlMutex);
}  // namespace

void setMssqlSettings(MssqlSettings settings) {
  base::MutexLock lock(gMssqlMutex);
  gMssql = std::move(settings);
}

MssqlSettings mssqlSettings() {
  base::MutexLock lock(gMssqlMutex);
  return gMssql;
}

// XACT_ABORT ON lets the server roll back the whole transaction on most errors, the case
// runInTransaction detects, and DEADLOCK_PRIORITY LOW offers this session as the victim. A lock
// time-out below -1 is raised to -1: -5 gives "SET LOCK_TIMEOUT -1", while 5000 passes unchanged.
std::string mssqlSessionOptions(const MssqlSettings& settings) {
  return "SET XACT_ABORT ON; SET DEADLOCK_PRIORITY LOW; SET LOCK_TIMEOUT " +
         std::to_string(std::max(settings.lockTimeoutMs, -1));
}

namespace {
base::Mutex gLogMutex;
// Kept in a shared_ptr so that logLine can copy it under the lock and call it outside; a
// setLogSink during a call cannot destroy the function that is still running.
std::shared_ptr<const std::function<void(const std::string&)>> gLogSink GUARDED_BY(gLogMutex);
}  // namespace

void setLogSink(std::function<void(const std::string& line)> sink) {
  // An empty function is stored as nullptr, which logLine treats as "no sink".
  auto shared = sink ? std::make_shared<const std::function<void(const std::string&)>>(std::move(sink)) : nullptr;
  base::MutexLock lock(gLogMutex);
  gLogSink = std::move(shared);
}

void logLine(const std::string& line) {
  std::shared_ptr<const std::function<void(const std::string&)>> sink;
  {
    base::MutexLock lock(gLogMutex);
    sink = gLogSink;
  }
  if (!sink) return;
  try {
    (*sink)(line);  // outside the lock: the sink may wait for the log writer
  } catch (const std::exception&) {
    // a log that cannot be written does not fail the statement that reported
  }
}

// The pause is random within [ceiling/4, ceiling] ms, where ceiling = 100 × clamp(attempt−1, 1,
// 10). Attempt 2 gives 25–100 ms, attempt 4 gives 75–300 ms, and attempt 11 or later gives
// 250–1000 ms. The spread keeps sessions that met the same conflict from retrying together. The
// thread_local generator needs no lock.
std::chrono::milliseconds conflictBackoff(int attempt) {
  thread_local std::mt19937 random{std::random_device{}()};
  const int ceiling = 100 * std::clamp(attempt - 1, 1, 10);
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(ceiling / 4, ceiling)(random));
}

// --- paths --------------------------------------------------------------------------------------------------

void countStatement() { gStatements.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t statementCount() { return gStatements.load(std::memory_order_relaxed); }

// Reads the /proc/self/exe link; when it cannot be read, the current working directory is used
// instead.
std::filesystem::path executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

// ":memory:" or a "file:" URI: a database that lives and dies with its link.
bool inMemorySqlite(std::string_view database) { return database == ":memory:" || database.starts_with("file:"); }

// Relative paths are taken from the executable's folder, not the working directory, so one
// definition finds the same file wherever the process starts. With the executable in /opt/x/bin,
// "../data/a.db" becomes /opt/x/data/a.db; lexically_normal only rewrites the text and never
// touches the disk.
std::filesystem::path resolveSqlitePath(std::string_view database) {
  const std::string db = trim(database);
  // In-memory names are returned untouched, since prefixing a folder would turn them into file
  // paths.
  if (inMemorySqlite(db)) return db;
  std::filesystem::path p(db);
  if (p.is_relative()) p = executableFolder() / p;
  return p.lexically_normal();
}

std::filesystem::path sqliteExtensionPath() {
  // A non-empty environment value wins, even when no file exists there; an empty variable falls
  // through to the search.
  if (const char* env = std::getenv("KRX_SQLITE_EXT"); env && *env) return env;
  const auto dir = executableFolder();
  // The "lib" folder beside the executable's folder is tried first, then the executable's own
  // folder. An empty result makes sqliteOdbcConnectionString leave out LoadExt.
  for (const auto& candidate : {dir.parent_path() / "lib" / "libkrx_sqlite_ext.so", dir / "libkrx_sqlite_ext.so"}) {
    if (fileExists(candidate)) return candidate;
  }
  return {};
}

// --- connection strings -------------------------------------------------------------------------------------

std::string mssqlConnectionString(const ConnectionDefinition& def) {
  std::string driver = trim(def.param("ODBCDriver"));
  if (driver.empty()) driver = "FreeTDS";
  // Any driver name that contains "freetds", in any case, selects the FreeTDS keys and quoting
  // rules below.
  const bool freetds = lowerAscii(driver).find("freetds") != std::string::npos;

  // "host", "host\instance", "host,port", "host\instance,port".
  std::string server = trim(def.param("Server"));
  std::string port;
  // The port is split off at the last comma before the instance is split at the first backslash,
  // so "srv\inst,1433" gives host "srv", instance "inst" and port "1433".
  if (const auto comma = server.rfind(','); comma != std::string::npos) {
    port = trim(server.substr(comma + 1));
    server = trim(server.substr(0, comma));
  }
  std::string host = server, instance;
  if (const auto slash = server.find('\\'); slash != std::string::npos) {
    host = server.substr(0, slash);
    instance = server.substr(slash + 1);
  }
  // "." and "(local)" are the local-server aliases; they become "localhost".
  if (host == "." || sameTextNoCase(host, "(local)")) host = "localhost";

  std::string cs;
  const auto add = [&](std::string_view key, std::string_view value) { appendKey(cs, key, value, freetds); };
  cs += "DRIVER={" + driver + "};";
  if (freetds) {
    // With FreeTDS an explicit port goes into its own PORT key and the instance name is dropped,
    // since the port already selects the server. Without FreeTDS, everything is sent as one SERVER
    // value, "host\instance,port".
    if (!port.empty()) {
      add("SERVER", host);
      add("PORT", port);
    } else {
      add("SERVER", instance.empty() ? host : host + "\\" + instance);  // FreeTDS asks the browser
    }
    // Makes FreeTDS convert text to and from UTF-8 on the client side.
    add("ClientCharset", "UTF-8");
  } else {
    std::string s = instance.empty() ? host : host + "\\" + instance;
    if (!port.empty()) s += "," + port;
    add("SERVER", s);
  }
  if (const std::string db = trim(def.param("Database")); !db.empty()) add("DATABASE", db);
  // Credentials are sent only for a non-blank user name; otherwise no UID or PWD is written at
  // all. The user name and password are sent untrimmed.
  if (const std::string user = def.param("User_Name"); !trim(user).empty()) {
    add("UID", user);
    add("PWD", def.param("Password"));
  }
  add("APP", "KRXProcessamentoServer");
  // Multiple active result sets let one link run a statement while another statement's result is
  // still open.
  add("MARS_Connection", "Yes");
  // FreeTDS's "auto" version falls back, when the first handshake gets no answer, to an old login that
  // carries the password in clear; a pinned version with TLS required never sends it unprotected.
  const bool request = lowerAscii(trim(mssqlSettings().encryption)) == "request";
  // A value given in the definition overrides the default, so a definition can still pin its own
  // TDS_Version or Encryption.
  const auto keyOr = [&](const char* key, std::string fallback) {
    const std::string v = trim(def.param(key));
    add(key, v.empty() ? fallback : v);
  };
  if (freetds) {
    keyOr("TDS_Version", "7.4");
    keyOr("Encryption", request ? "request" : "require");
  } else {
    keyOr("Encrypt", request ? "Optional" : "yes");
  }
  // Sent only when the definition gives a value, so the driver's own default applies otherwise.
  if (const std::string v = trim(def.param("TrustServerCertificate")); !v.empty()) {
    add("TrustServerCertificate", v);
  }
  return cs;
}

// The SQLite driver over ODBC gets fixed options: foreign keys on, the WAL journal (readers
// proceed while one writer writes), the step API and 64-bit integers.
std::string sqliteOdbcConnectionString(const ConnectionDefinition& def, const std::filesystem::path& file,
                                       const std::filesystem::path& extension) {
  std::string driver = trim(def.param("ODBCDriver"));
  if (driver.empty()) driver = "SQLite3";
  std::string cs = "DRIVER={" + driver + "};";
  appendKey(cs, "Database", file.string(), false);
  appendKey(cs, "Timeout", "10000", false);
  appendKey(cs, "FKSupport", "1", false);
  appendKey(cs, "JournalMode", "WAL", false);
  appendKey(cs, "SyncPragma", "NORMAL", false);
  appendKey(cs, "StepAPI", "1", false);
  appendKey(cs, "BigInt", "1", false);
  if (!extension.empty()) appendKey(cs, "LoadExt", extension.string(), false);
  return cs;
}

// --- definitions ----------------------------------------------------------------------------------------------

ConnectionDefinition ConnectionDefinition::fromLines(std::string name, const std::vector<std::string>& lines) {
  // Each line is split at its first "=": the key is trimmed, but the value is kept as it stands,
  // blanks and any further "=" included. A non-blank line without "=" becomes a key with an empty
  // value. Duplicate keys are all kept in order, and param returns the first.
  std::vector<std::pair<std::string, std::string>> params;
  for (const auto& line : lines) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) {
      if (!trim(line).empty()) params.emplace_back(trim(line), std::string{});
      continue;
    }
    params.emplace_back(trim(std::string_view(line).substr(0, eq)), line.substr(eq + 1));
  }
  return ConnectionDefinition(std::move(name), std::move(params));
}

// Keys are matched in any case, and the first match wins. A key that is present with an empty
// value returns "", not the fallback.
std::string ConnectionDefinition::param(std::string_view key, std::string_view fallback) const {
  for (const auto& [k, v] : params_) {
    if (sameTextNoCase(k, key)) return v;
  }
  return std::string(fallback);
}

// stoll reads a leading number and ignores the rest, so "30s" gives 30, while "abc" and values
// beyond the long long range give the fallback.
long long ConnectionDefinition::integerParam(std::string_view key, long long fallback) const {
  const std::string v = trim(param(key));
  if (v.empty()) return fallback;
  try {
    return std::stoll(v);
  } catch (const std::exception&) {
    return fallback;  // not a number: the default applies
  }
}

// Replaces the value of the first key that matches in any case; only when none matches is the key
// appended.
void ConnectionDefinition::set(std::string_view key, std::string value) {
  for (auto& [k, v] : params_) {
    if (sameTextNoCase(k, key)) {
      v = std::move(value);
      return;
    }
  }
  params_.emplace_back(std::string(key), std::move(value));
}

namespace {

// One process-wide list of definitions and the active flag behind one mutex. The
// ConnectionDefinitions methods below only lock it and delegate, and names are compared trimmed
// and in any case.
struct DefinitionStore {
  mutable base::Mutex mutex;
  std::vector<ConnectionDefinition> defs GUARDED_BY(mutex);
  bool active GUARDED_BY(mutex) = false;

  const ConnectionDefinition* findLocked(std::string_view name) const REQUIRES(mutex) {
    const std::string_view key = base::trimView(name);
    for (const auto& d : defs) {
      if (sameTextNoCase(base::trimView(d.name()), key)) return &d;
    }
    return nullptr;
  }
};

// A function-local static, built on first use; C++ makes its initialization thread-safe.
DefinitionStore& store() {
  static DefinitionStore s;
  return s;
}

}  // namespace

ConnectionDefinitions& ConnectionDefinitions::instance() {
  static ConnectionDefinitions defs;
  return defs;
}

// The first definition under a name wins: a later one whose name matches after trimming, in any
// case, is refused with false and does not replace it.
bool ConnectionDefinitions::addIfAbsent(ConnectionDefinition def) {
  auto& s = store();
  base::MutexLock lock(s.mutex);
  if (s.findLocked(def.name())) return false;
  s.defs.push_back(std::move(def));
  return true;
}

// Returns a copy, so the caller can keep using the definition after the lock is released while
// other threads add definitions.
std::optional<ConnectionDefinition> ConnectionDefinitions::find(std::string_view name) const {
  auto& s = store();
  base::MutexLock lock(s.mutex);
  if (const auto* d = s.findLocked(name)) return *d;
  return std::nullopt;
}

bool ConnectionDefinitions::contains(std::string_view name) const {
  auto& s = store();
  base::MutexLock lock(s.mutex);
  return s.findLocked(name) != nullptr;
}

// The pool is cleared only after the store's lock is released, so the pool's own locking never
// nests inside it.
void ConnectionDefinitions::setActive(bool active) {
  {
    auto& s = store();
    base::MutexLock lock(s.mutex);
    s.active = active;
  }
  if (!active) ConnectionPool::instance().clear();  // deactivation closes the idle links
}

bool ConnectionDefinitions::active() const {
  auto& s = store();
  base::MutexLock lock(s.mutex);
  return s.active;
}

void ConnectionDefinitions::clearForTesting() {
  {
    auto& s = store();
    base::MutexLock lock(s.mutex);
    s.defs.clear();
    s.active = false;
  }
  ConnectionPool::instance().clear();
}

// --- connection -----------------------------------------------------------------------------------------------

std::unique_ptr<Backend> makeBackend(const ConnectionDefinition& def) {
  // Chooses the backend from the driver id: SQLite is either native or over ODBC (UseODBC), and
  // MSSQL always goes over ODBC. A SQLite file must already exist unless CreateFile is true or the
  // database is in memory.
  const std::string driver = trim(def.driverId());
  if (sameTextNoCase(driver, "SQLite")) {
    const auto file = resolveSqlitePath(def.param("Database"));
    const bool create = isTrue(def.param("CreateFile"));
    const bool memory = inMemorySqlite(file.string());
    if (!create && !memory && !fileExists(file)) {
      // A missing file is reported as ConnectionLost.
      throw DbError(ErrorKind::ConnectionLost, "Banco de dados não encontrado: " + file.string());
    }
    if (isTrue(def.param("UseODBC"))) {
      // ConnectTimeout defaults to the SQL Server setting here too, for SQLite over ODBC.
      return makeOdbcBackend(Dialect::SQLite, sqliteOdbcConnectionString(def, file, sqliteExtensionPath()),
                             intParam(def, "ConnectTimeout", mssqlSettings().connectTimeoutSeconds), def.name());
    }
    return makeSqliteBackend(file, create, intParam(def, "MmapSize", 0));
  }
  if (sameTextNoCase(driver, "MSSQL")) {
    return makeOdbcBackend(Dialect::MSSQL, mssqlConnectionString(def),
                           intParam(def, "ConnectTimeout", mssqlSettings().connectTimeoutSeconds), def.name());
  }
  throw DbError(ErrorKind::Other, "Driver de banco de dados não suportado: \"" + driver +
                                      "\" (suportados: \"SQLite\" e \"MSSQL\")");
}

namespace {

// An in-memory SQLite database lives and dies with its link, so each open must give a new one; and a
// definition may ask for links of its own with "Pooled=False".
bool pooled(const ConnectionDefinition& def) {
  const std::string flag = lowerAscii(trim(def.param("Pooled")));
  if (flag == "false" || flag == "no" || flag == "0") return false;
  if (sameTextNoCase(trim(def.driverId()), "SQLite")) {
    if (inMemorySqlite(base::trimView(def.param("Database")))) return false;
  }
  return true;
}

}  // namespace

Connection::Connection() = default;

// The source's epoch becomes 0 and its backend is moved out, so its destructor neither hands a
// link back to the pool nor closes one.
Connection::Connection(Connection&& other) noexcept
    : backend_(std::move(other.backend_)),
      definitionName_(std::move(other.definitionName_)),
      poolEpoch_(std::exchange(other.poolEpoch_, 0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();  // a lent link goes back to the pool, not down with the object
    backend_ = std::move(other.backend_);
    definitionName_ = std::move(other.definitionName_);
    poolEpoch_ = std::exchange(other.poolEpoch_, 0);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Bypasses the pool: poolEpoch_ stays 0, so close() shuts this backend down instead of giving it
// back.
Connection Connection::open(const ConnectionDefinition& def) {
  Connection c;
  c.backend_ = openBackend(def);
  c.definitionName_ = def.name();
  return c;
}

Connection adoptBackend(std::unique_ptr<Backend> backend, std::string definitionName) {
  Connection c;
  c.backend_ = std::move(backend);
  c.definitionName_ = std::move(definitionName);
  return c;
}

// For a pooled definition, take fills poolEpoch_, and a non-zero epoch is what marks the link as
// lent; the same epoch goes back with it in close().
Connection Connection::openDefinition(std::string_view definitionName) {
  auto def = ConnectionDefinitions::instance().find(definitionName);
  if (!def) {
    throw DbError(ErrorKind::Other, "Definição de conexão não encontrada: \"" + std::string(definitionName) + "\"");
  }
  if (!pooled(*def)) return open(*def);
  Connection c;
  c.backend_ = ConnectionPool::instance().take(*def, c.poolEpoch_);
  c.definitionName_ = def->name();
  return c;
}

bool Connection::isOpen() const { return backend_ && backend_->isOpen(); }

bool Connection::alive() const { return backend_ && backend_->alive(); }

// Any open transaction is rolled back first, so the next borrower of a pooled link does not
// inherit it. A lent link leaves backend_ empty, so a later backend() takes one from the pool
// again; an unpooled link stays in backend_ and is reopened there.
void Connection::close() noexcept {
  if (!backend_) return;
  backend_->rollback();
  if (poolEpoch_ != 0) {
    ConnectionPool::instance().giveBack(definitionName_, std::move(backend_), std::exchange(poolEpoch_, 0));
    return;
  }
  backend_->close();
}

// With no backend at all, the dialect is reported as SQLite.
Dialect Connection::dialect() const { return backend_ ? backend_->dialect() : Dialect::SQLite; }

const std::string& Connection::definitionName() const { return definitionName_; }

// Resolves the link lazily: from the pool after close() of a pooled connection, or by reopening a
// closed unpooled backend. Each physical open is counted.
Backend& Connection::backend() {
  if (!backend_ && !definitionName_.empty()) {
    // Automatic connect after close() of a connection whose link went back to the pool.
    if (const auto def = ConnectionDefinitions::instance().find(definitionName_); def && pooled(*def)) {
      backend_ = ConnectionPool::instance().take(*def, poolEpoch_);
    }
  }
  if (!backend_) throw DbError(ErrorKind::ConnectionLost, "Conexão não definida");
  if (!backend_->isOpen()) {
    countPhysicalOpen(definitionName_);
    backend_->open();  // automatic connect after close()
  }
  return *backend_;
}

// Binds each map entry by name, so a name that does not appear in the text throws from bind before
// anything runs.
std::int64_t Connection::execute(std::string_view sql, const std::map<std::string, Value>& params) {
  Query q(*this, std::string(sql));
  for (const auto& [name, value] : params) q.bind(name, value);
  return q.execute();
}

// Clears any ended-by-server mark left over from the previous transaction, so it cannot fail this
// one.
void Connection::beginTransaction() {
  Backend& b = backend();
  b.endedBy.reset();
  b.beginTransaction();
}

void Connection::commit() {
  // A database whose lease this process has lost is someone else's now: nothing more is written to it.
  if (!definitionName().empty() && !leaseConfirmed(definitionName())) {
    rollback();
    throw DbError(ErrorKind::Other, "Concessão da base " + definitionName() + " perdida: transação desfeita");
  }
  Backend& b = backend();
  // The server has already rolled this transaction back, so the commit is refused with the
  // original error's kind, and the local state is rolled back to match.
  if (b.endedBy) {
    const DbError e = transactionEnded(*b.endedBy);
    rollback();
    throw e;
  }
  b.commit();
}

bool Connection::transactionEndedByServer() const { return backend_ && backend_->endedBy.has_value(); }

// Clears the ended-by-server mark as well, so the connection can start a fresh transaction.
void Connection::rollback() noexcept {
  if (!backend_) return;
  backend_->endedBy.reset();
  backend_->rollback();
}

// On SQLite both tables and views count, matched in any case through "collate nocase". On SQL
// Server, information_schema.Tables lists views too, and the name comparison follows the
// database's collation.
bool Connection::tableExists(std::string_view table) {
  if (dialect() == Dialect::SQLite) {
    Query q(*this,
            "select count(*) as CONTAGEM from sqlite_master where type in ('table', 'view') and name = :TABLE_NAME "
            "collate nocase",
            SqlForm::Native);
    q.bind("TABLE_NAME", std::string(table));
    q.open();
    return q.field("CONTAGEM").asInteger() > 0;
  }
  Query q(*this,
          "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\nwhere\t (Tab.TABLE_NAME = :TABLE_NAME)",
          SqlForm::Native);
  q.bind("TABLE_NAME", std::string(table));
  q.open();
  return q.field("CONTAGEM").asInteger() > 0;
}

// Returns the type lowercased and trimmed, or empty when the table or column is absent. On SQLite
// the declared size is cut off, so "VARCHAR(50)" gives "varchar".
std::string Connection::columnDataType(std::string_view table, std::string_view column) {
  std::string type;
  if (dialect() == Dialect::SQLite) {
    Query q(*this, "select type as DATA_TYPE from pragma_table_info(:T) where name = :C collate nocase",
            SqlForm::Native);
    q.bind("T", std::string(table)).bind("C", std::string(column));
    q.open();
    if (q.eof()) return {};
    type = q.field("DATA_TYPE").asString();
    if (const auto paren = type.find('('); paren != std::string::npos) type.resize(paren);
  } else {
    Query q(*this,
            "SELECT\tDATA_TYPE FROM\tINFORMATION_SCHEMA.COLUMNS WHERE\t(TABLE_NAME = :T) AND (COLUMN_NAME = :C)",
            SqlForm::Native);
    q.bind("T", std::string(table)).bind("C", std::string(column));
    q.open();
    if (q.eof()) return {};
    type = q.field("DATA_TYPE").asString();
  }
  return lowerAscii(trim(type));
}

// --- table creation and databases -----------------------------------------------------------------------------

namespace {

// Doubles the closing quote inside the name, so "a]b" becomes [a]]b] on SQL Server and a"b becomes
// "a""b" on SQLite.
std::string quoteIdentifier(Dialect d, std::string_view name) {
  const char open = d == Dialect::MSSQL ? '[' : '"';
  const char close = d == Dialect::MSSQL ? ']' : '"';
  std::string out(1, open);
  for (char c : name) {
    out += c;
    if (c == close) out += close;
  }
  out += close;
  return out;
}

// SQL Server strings with a size from 1 to 8000 get varchar(n); a size of 0 or more than 8000 gets
// varchar(max), so 9000 gives varchar(max). SQLite text uses NOCASE, and dates are stored as REAL
// numbers.
std::string columnType(Dialect d, const FieldDef& f) {
  const bool ms = d == Dialect::MSSQL;
  switch (f.type) {
    case FieldDef::Type::String:
      if (!ms) return "TEXT COLLATE NOCASE";
      return f.size > 0 && f.size <= 8000 ? "varchar(" + std::to_string(f.size) + ")" : "varchar(max)";
    case FieldDef::Type::Integer: return ms ? "int" : "INTEGER";
    case FieldDef::Type::Float: return ms ? "float" : "REAL";
    case FieldDef::Type::DateTime: return ms ? "datetime" : "REAL";
    case FieldDef::Type::Blob: return ms ? "varbinary(max)" : "BLOB";
  }
  // Reached only by a type value outside the listed cases.
  return {};
}

}  // namespace

// Key columns are matched to fields in any case and marked "not null". The key clause lists the
// names as given in primaryKey, and the constraint name is written only when one is given.
void createTable(Connection& conn, std::string_view table, const std::vector<FieldDef>& fields,
                 std::string_view primaryKeyName, const std::vector<std::string>& primaryKey) {
  const Dialect d = conn.dialect();
  std::string sql = "create table " + quoteIdentifier(d, table) + " (";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const FieldDef& f = fields[i];
    if (i) sql += ", ";
    sql += quoteIdentifier(d, f.name) + " " + columnType(d, f);
    const bool inKey = std::any_of(primaryKey.begin(), primaryKey.end(),
                                   [&](const std::string& k) { return sameTextNoCase(k, f.name); });
    if (inKey) sql += " not null";
  }
  if (!primaryKey.empty()) {
    sql += ", ";
    if (!primaryKeyName.empty()) sql += "constraint " + quoteIdentifier(d, primaryKeyName) + " ";
    sql += "primary key (";
    for (std::size_t i = 0; i < primaryKey.size(); ++i) {
      if (i) sql += ", ";
      sql += quoteIdentifier(d, primaryKey[i]);
    }
    sql += ")";
  }
  sql += ")";
  Query q(conn, std::move(sql), SqlForm::Native);
  q.execute();
}

bool databaseExists(const ConnectionDefinition& serverParams, std::string_view database) {
  const std::string driver = trim(serverParams.driverId());
  if (sameTextNoCase(driver, "SQLite")) {
    // An empty database argument falls back to the definition's own Database parameter.
    const std::string file = trim(database).empty() ? serverParams.param("Database") : std::string(database);
    return fileExists(resolveSqlitePath(file));
  }
  // Reached only with a driver that is neither SQLite nor MSSQL, for which makeBackend always
  // throws.
  if (!sameTextNoCase(driver, "MSSQL")) makeBackend(serverParams);  // throws naming the driver
  ConnectionDefinition server = serverParams;
  // Database is emptied so that the login does not fail by naming the very database being looked
  // for.
  server.set("Database", "");
  Connection conn = Connection::open(server);
  Query q(conn, "SELECT count(*) as contagem\nFROM   master.sys.databases\nwhere  (name = :pDataBase)",
          SqlForm::Native);
  q.bind("pDataBase", std::string(database));
  q.open();
  return q.field("contagem").asInteger() > 0;
}

void createDatabase(const ConnectionDefinition& serverParams, std::string_view database) {
  if (!sameTextNoCase(trim(serverParams.driverId()), "SQLite")) {
    throw std::invalid_argument("createDatabase: SQL Server databases are created by the caller's statement");
  }
  ConnectionDefinition def = serverParams;
  if (!trim(database).empty()) def.set("Database", std::string(database));
  // Forces the native SQLite backend, with permission to create the file.
  def.set("UseODBC", "False");
  def.set("CreateFile", "True");
  const auto file = resolveSqlitePath(def.param("Database"));
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);  // a failure shows as the open's error
  }
  Connection::open(def);  // opening creates the file (mode 0600) and switches it to WAL
}

// --- queries --------------------------------------------------------------------------------------------------

namespace {

// Keeps only the message's first line, so a multi-line server message still makes a single log
// line.
std::string conflictRetryLine(const DbError& e, std::string_view database, int attempt, int attempts,
                              std::chrono::milliseconds pause) {
  const std::string what = e.kind() == ErrorKind::Deadlock ? "Deadlock" : "Tempo de espera por bloqueio esgotado";
  std::string line = what + " (" + std::to_string(e.nativeCode()) + ") no banco " + std::string(database) +
                     "; nova tentativa " + std::to_string(attempt) + " de " + std::to_string(attempts) + " em " +
                     std::to_string(pause.count()) + " ms: ";
  const std::string message = e.what();
  return line + message.substr(0, message.find('\n'));
}

}  // namespace

// --- statement cache -----------------------------------------------------------------------------------------

std::unique_ptr<PreparedText> StatementCache::take(std::string_view sql, SqlForm form) {
  // Taking removes the entry, so two live queries with the same text never share one set of
  // prepared statements. An entry prepared under another SqlForm is left in place, and null is
  // returned.
  const auto it = index_.find(sql);
  if (it == index_.end() || it->second->second->form != form) return nullptr;
  const Entries::iterator entry = it->second;
  index_.erase(it);
  std::unique_ptr<PreparedText> out = std::move(entry->second);
  entries_.erase(entry);
  return out;
}

void StatementCache::put(std::string sql, std::unique_ptr<PreparedText> entry) {
  // A text that is already cached keeps its first entry, and the one handed in is dropped with its
  // statements.
  if (index_.contains(sql)) return;
  // Entries are put at the front and dropped from the back, so a text that is taken and put back
  // again moves to the front and survives longest. The index entry is erased before the list entry
  // it refers to.
  entries_.emplace_front(std::move(sql), std::move(entry));
  index_.emplace(entries_.front().first, entries_.begin());
  if (entries_.size() > kCapacity) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

void StatementCache::clear() noexcept {
  index_.clear();
  entries_.clear();
}

// --- queries --------------------------------------------------------------------------------------------------

struct Query::Impl {
  // A raw pointer, so the connection must outlive the query, whose destructor still reaches it.
  Connection* conn;
  std::string sql;
  std::vector<Value> values;  // indexed like prepared->names

  // Parameter names and statements of the (translated) text, prepared on first use; taken from the
  // connection's statement cache when the text ran before, and put back there when the query ends.
  std::unique_ptr<PreparedText> prepared;
  // The backend generation the statements were prepared under; a different generation means the
  // link was reopened and they are stale.
  std::uint64_t preparedGeneration = 0;
  // True when texts and orders hold the form for the current backend.
  bool translated = false;
  // Worked out only when a failure needs to know whether a retry is allowed.
  std::optional<TextEffect> effect_;  // read on the first retry

  // Current result.
  BackendStatement* result = nullptr;
  std::vector<std::string> columns;
  std::vector<Value> row;
  // Rows read ahead by recordCount; they are served before the backend is asked again.
  std::deque<std::vector<Value>> buffered;
  bool eof = true;
  std::int64_t rowsSeen = 0;  // rows fetched from the backend, the current one included
  std::int64_t affected = 0;

  // A cached entry is used only when the backend is already open, and it comes back already
  // translated. Otherwise the names are scanned from the raw text, and values gets one slot per
  // name.
  Impl(Connection& c, std::string text, SqlForm f) : conn(&c), sql(std::move(text)) {
    if (Backend* b = openBackend()) {
      prepared = b->statementCache().take(sql, f);
      if (prepared) {
        preparedGeneration = b->generation();
        translated = true;
      }
    }
    if (!prepared) {
      prepared = std::make_unique<PreparedText>();
      prepared->form = f;
      prepared->names = scanParameters(sql).names;
    }
    values.resize(prepared->names.size());
  }

  // The entry goes back to the cache only when it was translated under the backend's current
  // generation and the backend keeps statements, so stale statements never return to it. The open
  // result is closed first.
  ~Impl() {
    closeResult();
    Backend* b = openBackend();
    if (b != nullptr && translated && preparedGeneration == b->generation() && b->keepsStatements()) {
      b->statementCache().put(std::move(sql), std::move(prepared));
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Backend* openBackend() const {
    Backend* b = conn->backend_.get();
    return b != nullptr && b->isOpen() ? b : nullptr;
  }

  void resetStatements() {
    closeResult();
    prepared->statements.clear();
    prepared->texts.clear();
    prepared->orders.clear();
    translated = false;
  }

  // Splits and translates the text for the backend, and rewrites its parameters into placeholders.
  void translate(Backend& b) {
    // T-SQL text run on SQLite may translate into several statements, and each one is rewritten
    // separately. With the numbered style each part binds every name in names order; with the
    // positional style, order gets one index per placeholder as it occurs.
    PreparedText& p = *prepared;
    std::vector<std::string> parts;
    if (b.dialect() == Dialect::SQLite && p.form == SqlForm::TSql) {
      parts = translateTsql(sql);
    } else {
      parts.push_back(sql);
    }
    const bool numbered = b.paramStyle() == ParamStyle::Numbered;
    for (const auto& part : parts) {
      // SQL Server nests block comments; SQLite ends a comment at the first "*/".
      const ScannedSql scanned = scanParameters(part, b.dialect() == Dialect::MSSQL);
      std::vector<std::size_t> order;
      std::string text;
      if (numbered) {
        text = rewriteNumbered(part, scanned, p.names);
        for (std::size_t k = 0; k < p.names.size(); ++k) order.push_back(k);
      } else {
        text = rewritePositional(part, scanned, p.names, order);
      }
      p.texts.push_back(std::move(text));
      p.orders.push_back(std::move(order));
    }
    // Resized to the list of names as it stands after rewriting.
    values.resize(p.names.size());
    p.statements.clear();
    p.statements.resize(p.texts.size());
    translated = true;
  }

  // Resets the statements when the backend's generation changed since they were prepared, then
  // translates on first use.
  Backend& ready() {
    Backend& b = conn->backend();
    if (preparedGeneration != b.generation()) {
      resetStatements();
      preparedGeneration = b.generation();
    }
    if (!translated) translate(b);
    return b;
  }

  // Prepared on first run; a part holding only comments yields no statement, which runOnce skips.
  BackendStatement* statement(Backend& b, std::size_t i) {
    PreparedText& p = *prepared;
    if (!p.statements[i]) p.statements[i] = b.prepare(p.texts[i], p.orders[i]);
    return p.statements[i].get();
  }

  void closeResult() noexcept {
    if (result) result->reset();
    result = nullptr;
    columns.clear();
    row.clear();
    buffered.clear();
    eof = true;
    rowsSeen = 0;
  }

  // Runs the whole text; with `wantRows` the last statement's result stays open. Returns rows affected.
  std::int64_t run(bool wantRows) {
    // Inside a transaction nothing is retried. Outside one, a link that is found dead is reopened
    // before anything is sent.
    closeResult();
    Backend& b = conn->backend();
    if (b.inTransaction()) return runInTransaction(b, wantRows);
    if (!b.alive()) reopen(b);  // found dead before anything was sent
    // Only SQL Server retries conflicts, with at least one attempt. With conflictAttempts 3:
    // attempt 1 fails, then a 25–100 ms pause; attempt 2 fails, then a 50–200 ms pause; if attempt
    // 3 fails too, its error propagates.
    const int attempts = b.dialect() == Dialect::MSSQL ? std::max(1, mssqlSettings().conflictAttempts) : 1;
    for (int attempt = 1;; ++attempt) {
      try {
        return runOnce(wantRows);
      } catch (const DbError& e) {
        closeResult();
        if (e.kind() == ErrorKind::ConnectionLost) {
          // A change may have been applied before the link broke: only a read runs again by itself.
          reopen(b);
          if (effect() != TextEffect::Read) throw;
          // A read is rerun once on the fresh link; a second loss propagates.
          return runOnce(wantRows);
        }
        const bool conflict = e.kind() == ErrorKind::Deadlock || e.kind() == ErrorKind::LockTimeout;
        // Text whose effect is classed as Other is never rerun, nor is any error that is not a
        // deadlock or lock time-out.
        if (!conflict || attempt >= attempts || effect() == TextEffect::Other) throw;
        const auto pause = conflictBackoff(attempt + 1);
        logLine(conflictRetryLine(e, conn->definitionName_, attempt + 1, attempts, pause));
        std::this_thread::sleep_for(pause);
      }
    }
  }

  // Inside a transaction nothing runs twice: the unit that owns the transaction decides. When SQL Server
  // ended the transaction after an error, the rest of the unit must not run outside it.
  std::int64_t runInTransaction(Backend& b, bool wantRows) {
    // Once the server has ended the transaction, every later statement fails with the original
    // error's kind instead of running outside the transaction.
    if (b.endedBy) throw transactionEnded(*b.endedBy);
    try {
      return runOnce(wantRows);
    } catch (const DbError& e) {
      closeResult();
      // After a SQL Server error, @@TRANCOUNT tells whether the server rolled the transaction
      // back; if it did, the error is recorded so later statements and the commit refuse to run.
      if (b.dialect() == Dialect::MSSQL && e.kind() != ErrorKind::ConnectionLost && !serverTransactionOpen(b)) {
        b.endedBy = e;
      }
      throw;
    }
  }

  static bool serverTransactionOpen(Backend& b) {
    try {
      // Prepared on the spot and not cached, since it is needed only after a failure.
      auto st = b.prepare("select @@TRANCOUNT", {});
      st->execute({}, true);
      std::vector<Value> row;
      const bool open = st->fetch(row) && !row.empty() && row[0].asInteger() > 0;
      st->reset();
      return open;
    } catch (const DbError&) {
      return false;  // a link that cannot answer has lost the transaction too
    }
  }

  void reopen(Backend& b) {
    b.close();
    countPhysicalOpen(conn->definitionName_);
    b.open();
  }

  TextEffect effect() {
    if (!effect_) effect_ = textEffect(sql);
    return *effect_;
  }

  std::int64_t runOnce(bool wantRows) {
    Backend& b = ready();
    // Only the last executed statement's count is returned, so in a translated multi-part text,
    // earlier counts are overwritten.
    std::int64_t affected = 0;
    const std::size_t count = prepared->texts.size();
    for (std::size_t i = 0; i < count; ++i) {
      BackendStatement* st = statement(b, i);
      if (!st) continue;  // comments only
      const bool last = i + 1 == count;
      st->execute(values, wantRows && last);
      affected = st->rowsAffected();
      // Only the last statement keeps a result, and its first row is fetched at once, so eof is
      // already known right after open.
      if (wantRows && last && st->hasResult()) {
        result = st;
        columns = st->columns();
        fetchNext();
      }
    }
    return affected;
  }

  // Buffered rows come first. At the end, result is set to null so that later calls never touch
  // the backend statement again. rowsSeen counts only fetches from the backend, because
  // recordCount counted buffered rows as it read them.
  void fetchNext() {
    if (!buffered.empty()) {
      row = std::move(buffered.front());
      buffered.pop_front();
      eof = false;
      return;
    }
    if (result && result->fetch(row)) {
      ++rowsSeen;
      eof = false;
      return;
    }
    result = nullptr;
    row.clear();
    eof = true;
  }

  // Matches in any case; columns.size() means "not found".
  std::size_t columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (sameTextNoCase(columns[i], name)) return i;
    }
    return columns.size();
  }
};

Query::Query(Connection& conn, std::string sql, SqlForm form)
    : impl_(std::make_unique<Impl>(conn, std::move(sql), form)) {}
Query::Query(Query&&) noexcept = default;
Query& Query::operator=(Query&&) noexcept = default;
Query::~Query() = default;

const std::string& Query::sql() const { return impl_->sql; }

Query& Query::bind(std::string_view name, Value value) {
  // An unknown name throws invalid_argument instead of being ignored.
  const std::size_t i = findName(impl_->prepared->names, name);
  if (i == impl_->prepared->names.size()) {
    throw std::invalid_argument("Parâmetro não existe no comando: \"" + std::string(name) + "\"");
  }
  impl_->values[i] = std::move(value);
  return *this;
}

Query& Query::bindDateOrNull(std::string_view name, TDateTime value) {
  // Zero or negative dates are bound as NULL.
  return value > 0 ? bind(name, Value::date(value)) : bind(name, Value{});
}

void Query::open() { impl_->affected = impl_->run(true); }
std::int64_t Query::execute() { return impl_->affected = impl_->run(false); }
std::int64_t Query::rowsAffected() const { return impl_->affected; }
void Query::close() noexcept { impl_->closeResult(); }

bool Query::eof() const { return impl_->eof; }
void Query::next() {
  // At eof this does nothing, so calling it past the end is harmless.
  if (!impl_->eof) impl_->fetchNext();
}

// Reads every remaining row into the buffer, so the total is known without losing the position.
// With 5 rows, after open rowsSeen is 1; this reads 4 more and returns 5, and next() then serves
// the buffered rows.
std::int64_t Query::recordCount() {
  Impl& q = *impl_;
  if (q.result) {
    std::vector<Value> r;
    while (q.result->fetch(r)) {
      q.buffered.push_back(std::move(r));
      ++q.rowsSeen;
    }
    q.result = nullptr;
  }
  return q.rowsSeen;
}

Value Query::field(std::string_view name) const {
  const std::size_t i = impl_->columnIndex(name);
  if (i == impl_->columns.size()) throw DbError(ErrorKind::Other, "Campo não encontrado: \"" + std::string(name) + "\"");
  // A known column with no current row, as at eof, yields a null Value instead of throwing.
  return i < impl_->row.size() ? impl_->row[i] : Value{};
}

Value Query::field(std::size_t index) const {
  if (index >= impl_->columns.size()) {
    throw DbError(ErrorKind::Other, "Campo não encontrado: índice " + std::to_string(index));
  }
  return index < impl_->row.size() ? impl_->row[index] : Value{};
}

std::size_t Query::fieldCount() const { return impl_->columns.size(); }
// at() throws std::out_of_range for a bad index.
const std::string& Query::fieldName(std::size_t index) const { return impl_->columns.at(index); }
bool Query::hasField(std::string_view name) const { return impl_->columnIndex(name) < impl_->columns.size(); }

}  // namespace krx::db
