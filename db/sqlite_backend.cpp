// Native SQLite backend: a file database opened with the SQLite library, WAL journal, busy timeout,
// foreign keys and the functions translated statements call.
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

#include "db/backend.h"
#include "db/statement_profile.h"
#include "db/tsql_translate.h"

namespace krx::db {
namespace {

// How long SQLite's busy handler keeps retrying a locked database before giving up with
// SQLITE_BUSY, which kindOf turns into ErrorKind::Busy.
constexpr int kBusyTimeoutMs = 10'000;

// The backend and every statement prepared on it hold a copy of the connection handle, and
// sqlite3_close_v2 runs when the last copy is dropped.
struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using DbHandle = std::shared_ptr<sqlite3>;
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Extended result codes are switched on at open, so the low eight bits are kept to get the primary
// code. A plain SQLITE_ERROR counts as a syntax error while preparing and as Other at run time.
ErrorKind kindOf(int rc, bool preparing) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorKind::Busy;
    case SQLITE_CONSTRAINT: return ErrorKind::Constraint;
    case SQLITE_ERROR: return preparing ? ErrorKind::Syntax : ErrorKind::Other;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB: return ErrorKind::ConnectionLost;
    default: return ErrorKind::Other;
  }
}

[[noreturn]] void fail(sqlite3* db, int rc, bool preparing = false) {
  const int ext = db ? sqlite3_extended_errcode(db) : rc;
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(kindOf(rc, preparing), std::move(msg), {}, ext);
}

class SqliteStatement final : public BackendStatement {
 public:
  SqliteStatement(DbHandle db, StmtHandle stmt, std::vector<std::size_t> order)
      : db_(std::move(db)), stmt_(std::move(stmt)), order_(std::move(order)),
        paramCount_(sqlite3_bind_parameter_count(stmt_.get())) {
    const int n = sqlite3_column_count(stmt_.get());
    columns_.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_.get(), i);
      columns_.emplace_back(name ? name : "");
    }
  }

  // Placeholder k+1 gets values[order_[k]], and a missing value binds NULL. Binding stops at the
  // statement's own parameter count. Example: order {1,0} with values {a,b} binds ?1=b and ?2=a.
  // The first step runs here, and a row it returns waits in pendingRow_ for the next fetch.
  void execute(const std::vector<Value>& values, bool wantRows) override {
    reset();
    sqlite3_stmt* s = stmt_.get();
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const int idx = static_cast<int>(k) + 1;
      if (idx > paramCount_) break;
      const std::size_t vi = order_[k];
      bind(idx, vi < values.size() ? values[vi] : Value{});
    }
    countStatement();
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      pendingRow_ = true;
    } else if (rc != SQLITE_DONE) {
      sqlite3_reset(s);
      fail(db_.get(), rc);
    }
    active_ = true;
    if (columns_.size() != static_cast<std::size_t>(sqlite3_column_count(s))) refreshColumns();
    // Changed rows are read only for statements without result columns. When no rows are wanted,
    // or there are none, the statement is reset at once so it does not stay mid-step.
    changes_ = columns_.empty() ? sqlite3_changes64(db_.get()) : 0;
    if (!wantRows || columns_.empty()) reset();
  }

  bool hasResult() const override { return !columns_.empty(); }
  const std::vector<std::string>& columns() const override { return columns_; }

  // Returns the row already stepped by execute first, then steps once per call. SQLITE_DONE resets
  // the statement and returns false, and an error deactivates it before throwing.
  bool fetch(std::vector<Value>& row) override {
    if (!active_) return false;
    sqlite3_stmt* s = stmt_.get();
    if (!pendingRow_) {
      const int rc = sqlite3_step(s);
      if (rc == SQLITE_DONE) {
        reset();
        return false;
      }
      if (rc != SQLITE_ROW) {
        sqlite3_reset(s);
        active_ = false;
        fail(db_.get(), rc);
      }
    }
    pendingRow_ = false;
    const int n = sqlite3_column_count(s);
    row.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Value& v = row[static_cast<std::size_t>(i)];
      // NULL and any unlisted type become an empty Value. Text and blob lengths come from
      // sqlite3_column_bytes, so embedded zero bytes are kept.
      switch (sqlite3_column_type(s, i)) {
        case SQLITE_INTEGER: v = Value(static_cast<std::int64_t>(sqlite3_column_int64(s, i))); break;
        case SQLITE_FLOAT: v = Value(sqlite3_column_double(s, i)); break;
        case SQLITE_TEXT: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
          v = Value(std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i))));
          break;
        }
        case SQLITE_BLOB: {
          const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, i));
          v = Value(Bytes(p, p + sqlite3_column_bytes(s, i)));
          break;
        }
        default: v = Value{}; break;
      }
    }
    return true;
  }

  std::int64_t rowsAffected() const override { return changes_; }

  void reset() noexcept override {
    if (active_) {
      sqlite3_reset(stmt_.get());  // the error, if any, was reported by step
      active_ = false;
    }
    pendingRow_ = false;
  }

 private:
  // The variant index selects the binding: integer, double, text, bytes, or a date-time bound as
  // its double value; anything else binds NULL. SQLITE_TRANSIENT makes SQLite copy text and bytes,
  // so `value` may go away after the call.
  void bind(int idx, const Value& value) {
    sqlite3_stmt* s = stmt_.get();
    int rc = SQLITE_OK;
    const auto& v = value.storage();
    switch (v.index()) {
      case 1: rc = sqlite3_bind_int64(s, idx, std::get<std::int64_t>(v)); break;
      case 2: rc = sqlite3_bind_double(s, idx, std::get<double>(v)); break;
      case 3: {
        const auto& t = std::get<std::string>(v);
        rc = sqlite3_bind_text64(s, idx, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      case 4: {
        const auto& b = std::get<Bytes>(v);
        // An empty vector binds a zero-length blob, so the value stays an empty blob instead of
        // becoming NULL.
        rc = b.empty() ? sqlite3_bind_zeroblob(s, idx, 0)
                       : sqlite3_bind_blob64(s, idx, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
      case 5: rc = sqlite3_bind_double(s, idx, std::get<DateTimeValue>(v).value); break;
      default: rc = sqlite3_bind_null(s, idx); break;
    }
    if (rc != SQLITE_OK) fail(db_.get(), rc);
  }

  // A statement re-prepared by SQLite after a schema change may return other columns.
  void refreshColumns() {
    const int n = sqlite3_column_count(stmt_.get());
    columns_.clear();
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(stmt_.get(), i);
      columns_.emplace_back(name ? name : "");
    }
  }

  DbHandle db_;  // keeps the connection alive while the statement exists
  StmtHandle stmt_;
  std::vector<std::size_t> order_;
  int paramCount_;
  std::vector<std::string> columns_;
  bool active_ = false;
  bool pendingRow_ = false;
  std::int64_t changes_ = 0;
};

class SqliteBackend final : public Backend {
 public:
  SqliteBackend(std::filesystem::path file, bool create, std::int64_t mmapBytes)
      : file_(std::move(file)), create_(create), mmapBytes_(mmapBytes) {}
  ~SqliteBackend() override { close(); }

  Dialect dialect() const override { return Dialect::SQLite; }
  ParamStyle paramStyle() const override { return ParamStyle::Numbered; }
  bool isOpen() const override { return db_ != nullptr; }
  /// The file at the path is still the one that was opened (not deleted, moved away or replaced).
  bool alive() const override {
    if (!db_) return false;
    if (!arquivoIdentificado_) return true;  // in memory or a URI: nothing to compare
    struct stat st {};
    // Compares against the device and inode recorded at open, so a file deleted, moved away or
    // replaced at the same path fails the check.
    return ::stat(file_.c_str(), &st) == 0 && st.st_dev == dispositivo_ && st.st_ino == inode_;
  }

  void open() override {
    close();
    std::error_code ec;
    // Whether the file is new is decided before opening, since SQLITE_OPEN_CREATE creates it. Only
    // a new file gets its permissions narrowed below, and failing to change them is ignored
    // through `ec`.
    const bool novo = create_ && file_ != ":memory:" && !std::filesystem::exists(file_, ec);
    sqlite3* raw = nullptr;
    // With NOMUTEX the connection has no lock of its own, since a link is used by one thread at a
    // time. SQLITE_OPEN_URI lets the path be a "file:" URI.
    const int flags =
        SQLITE_OPEN_READWRITE | (create_ ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file_.c_str(), &raw, flags, nullptr);
    // The handle is owned before the result is checked, because sqlite3_open_v2 can return a
    // handle even when it fails. It is closed when the throw leaves this scope.
    DbHandle db(raw, DbCloser{});
    if (rc != SQLITE_OK) {
      std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
      throw DbError(ErrorKind::ConnectionLost, msg + ": " + file_.string(), {}, rc);
    }
    if (novo) {
      // A database holds passwords (the registry) and production data: its owner's only.
      std::filesystem::permissions(file_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::replace, ec);
    }
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    exec(raw, "PRAGMA foreign_keys = ON");
    // An in-memory database keeps its default journal. A file gets WAL with synchronous NORMAL,
    // and memory mapping only when a positive size was configured.
    if (file_ != ":memory:") {
      exec(raw, "PRAGMA journal_mode = WAL");
      exec(raw, "PRAGMA synchronous = NORMAL");
      if (mmapBytes_ > 0) exec(raw, ("PRAGMA mmap_size = " + std::to_string(mmapBytes_)).c_str());
    }
    registerSqliteFunctions(raw);
    if (statementProfileEnabled()) {
      sqlite3_trace_v2(
          raw, SQLITE_TRACE_PROFILE,
          [](unsigned, void*, void* statement, void* nanoseconds) {
            recordStatementProfile(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)),
                                   *static_cast<sqlite3_int64*>(nanoseconds));
            return 0;
          },
          nullptr);
    }
    // The file's identity is recorded for alive(). A path that stat cannot find, such as a URI,
    // leaves arquivoIdentificado_ false, and alive() then only checks that the connection is open.
    struct stat st {};
    arquivoIdentificado_ = file_ != ":memory:" && ::stat(file_.c_str(), &st) == 0;
    dispositivo_ = st.st_dev;
    inode_ = st.st_ino;
    db_ = std::move(db);
    inTransaction_ = false;
    newGeneration();
  }

  void close() noexcept override {
    // Cached statements hold copies of the connection handle, so they are dropped first to let the
    // reset below release the backend's reference.
    statementCache_.clear();
    db_.reset();  // the file closes when the last statement prepared on it is gone
    inTransaction_ = false;
  }

  // A failing prepare throws with ErrorKind::Syntax for SQLITE_ERROR, and `raw` is owned first so
  // it is finalized either way. SQLITE_PREPARE_PERSISTENT marks the statement as one to be kept
  // and reused.
  std::unique_ptr<BackendStatement> prepare(const std::string& sql, std::vector<std::size_t> order) override {
    sqlite3_stmt* raw = nullptr;
    const int rc =
        sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &raw,
                           nullptr);
    StmtHandle stmt(raw);
    if (rc != SQLITE_OK) fail(db_.get(), rc, true);
    if (!stmt) return nullptr;  // only blanks or comments
    return std::make_unique<SqliteStatement>(db_, std::move(stmt), std::move(order));
  }

  void beginTransaction() override {
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here
    // under the busy timeout rather than at the first write. inTransaction_ is set only after
    // BEGIN succeeds.
    exec(db_.get(), "BEGIN IMMEDIATE");
    inTransaction_ = true;
  }
  void commit() override {
    exec(db_.get(), "COMMIT");
    inTransaction_ = false;
  }
  void rollback() noexcept override {
    // SQLite may already have ended the transaction itself after some errors. When autocommit is
    // back on, nothing is open and ROLLBACK is skipped.
    if (db_ && !sqlite3_get_autocommit(db_.get())) {
      sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);  // failing rollback: nothing to undo
    }
    inTransaction_ = false;
  }
  void savepoint(const std::string& name) override { exec(db_.get(), ("SAVEPOINT " + name).c_str()); }
  void releaseSavepoint(const std::string& name) override {
    exec(db_.get(), ("RELEASE SAVEPOINT " + name).c_str());
  }
  void rollbackToSavepoint(const std::string& name) override {
    exec(db_.get(), ("ROLLBACK TO SAVEPOINT " + name).c_str());
  }

 private:
  // Runs SQL without reading rows and throws DbError with the connection's message on any result
  // other than SQLITE_OK.
  static void exec(sqlite3* db, const char* sql) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
  }

  std::filesystem::path file_;
  bool create_;
  std::int64_t mmapBytes_;
  DbHandle db_;
  bool arquivoIdentificado_ = false;  // identity of the file opened
  dev_t dispositivo_ = 0;
  ino_t inode_ = 0;
};

}  // namespace

// The backend is returned closed; open() must run before prepare or any transaction call, as
// openBackend does.
std::unique_ptr<Backend> makeSqliteBackend(std::filesystem::path file, bool create, std::int64_t mmapBytes) {
  return std::make_unique<SqliteBackend>(std::move(file), create, mmapBytes);
}

}  // namespace krx::db
