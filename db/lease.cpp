// Database leases: the SQLite lease file, the SQL Server app lock and the table of the leases this process
// holds.
#include "db/lease.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/text.h"
#include "db/backend.h"
#include "db/error.h"

namespace krx::db {

namespace {

// --- SQLite: an open-file-description lock on "<file>.lease" -----------------------------------------------

// OFD locks belong to the open file, not to the process: two leases of one process exclude each other as
// two processes do, and closing another descriptor of the same file does not drop them (as it would a
// classic POSIX lock). The kernel drops them when the last descriptor closes, at the latest when the process
// ends.
bool lockExclusive(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

class FileLease final : public Lease {
 public:
  FileLease(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~FileLease() override {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &fl);
    close(fd_);
  }

  bool confirm() override {
    std::lock_guard lock(mutex_);
    if (lost_) return false;
    lost_ = !stillHeld();
    return !lost_;
  }

  std::string describe() const override { return "arquivo " + path_; }

  void releaseForTesting() {
    std::lock_guard lock(mutex_);
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd_, F_OFD_SETLK, &fl);
  }

 private:
  bool stillHeld() const {
    // The path must still name the locked file: a lease file deleted or replaced no longer excludes anyone.
    struct stat aberto {};
    struct stat atual {};
    if (fstat(fd_, &aberto) != 0 || stat(path_.c_str(), &atual) != 0 || !sameFile(aberto, atual)) return false;
    // Someone must hold a write lock on it (seen from another open file description)...
    const int sonda = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (sonda < 0) return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool travado = fcntl(sonda, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    close(sonda);
    // ... and it must be this description's: taking it again is then a no-op, and fails when it is another's.
    return travado && lockExclusive(fd_);
  }

  std::string path_;
  int fd_;
  std::mutex mutex_;
  bool lost_ = false;  // guarded by mutex_
};

std::unique_ptr<Lease> tryTakeFileLease(const std::string& path) {
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      throw DbError(ErrorKind::ConnectionLost,
                    "Não foi possível abrir o arquivo de concessão " + path + ": " + std::strerror(errno));
    }
    if (!lockExclusive(fd)) {
      const int erro = errno;
      close(fd);
      if (erro == EAGAIN || erro == EACCES) return nullptr;
      throw DbError(ErrorKind::Other, "Não foi possível travar o arquivo de concessão " + path + ": " +
                                          std::strerror(erro));
    }
    // The file may have been replaced between open and lock; the lock then guards nothing: open again.
    struct stat aberto {};
    struct stat atual {};
    if (fstat(fd, &aberto) == 0 && stat(path.c_str(), &atual) == 0 && sameFile(aberto, atual)) {
      // Who holds it, for an operator reading the file; the lock is what counts.
      std::string quem = std::to_string(getpid()) + "\n";
      if (ftruncate(fd, 0) == 0 && pwrite(fd, quem.data(), quem.size(), 0) < 0) {
        // Informational only.
      }
      return std::make_unique<FileLease>(path, fd);
    }
    close(fd);
  }
  throw DbError(ErrorKind::Other, "O arquivo de concessão " + path + " é substituído sem parar");
}

// --- SQL Server: sp_getapplock owned by the session of a dedicated connection ------------------------------

class AppLockLease final : public Lease {
 public:
  AppLockLease(Connection conn, std::string resource, AppLockStatements statements)
      : conn_(std::move(conn)), resource_(std::move(resource)), statements_(std::move(statements)) {}

  ~AppLockLease() override {
    std::lock_guard lock(mutex_);
    if (!lost_) {
      try {
        Query q(conn_, statements_.release);
        q.bind("pRecurso", resource_);
        q.execute();
      } catch (const std::exception&) {
        // Closing the session below releases it as well.
      }
    }
    conn_.close();
  }

  bool confirm() override {
    std::lock_guard lock(mutex_);
    if (lost_) return false;
    try {
      // A broken link is reopened by the layer on the next statement, in a new session that does not hold
      // the lock: the check then reads no lock and the lease counts as lost, as it must.
      Query q(conn_, statements_.check);
      q.bind("pRecurso", resource_);
      q.open();
      lost_ = q.eof() || !base::sameTextNoCase(base::trim(q.field("modo").asString()), "Exclusive");
    } catch (const std::exception&) {
      lost_ = true;
    }
    if (lost_) conn_.close();
    return !lost_;
  }

  std::string describe() const override { return "sp_getapplock " + resource_; }

 private:
  Connection conn_;  // guarded by mutex_
  const std::string resource_;
  const AppLockStatements statements_;
  std::mutex mutex_;
  bool lost_ = false;  // guarded by mutex_
};

// --- The table of installed leases ---------------------------------------------------------------------------

struct Tabela {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Lease>> leases;  // by lower-case alias; guarded by mutex
};

Tabela& tabela() {
  static Tabela t;
  return t;
}

std::string chave(std::string_view alias) { return base::lowerAscii(base::trim(alias)); }

}  // namespace

std::string sqliteLeasePath(const ConnectionDefinition& def) {
  return resolveSqlitePath(def.param("Database")).string() + ".lease";
}

std::string appLockResource(std::string_view alias) {
  std::string r = "KRXProcessamentoServer/" + std::string(alias);
  if (r.size() > 255) r.resize(255);
  return r;
}

AppLockStatements AppLockStatements::sqlServer() {
  return {
      .take = "SET NOCOUNT ON;\n"
              "DECLARE @resultado int;\n"
              "EXEC @resultado = sp_getapplock @Resource = :pRecurso, @LockMode = 'Exclusive',\n"
              "     @LockOwner = 'Session', @LockTimeout = 0, @DbPrincipal = 'public';\n"
              "SELECT @resultado AS resultado",
      .check = "SELECT APPLOCK_MODE('public', :pRecurso, 'Session') AS modo",
      .release = "EXEC sp_releaseapplock @Resource = :pRecurso, @LockOwner = 'Session', @DbPrincipal = 'public'",
  };
}

std::unique_ptr<Lease> tryTakeAppLock(const ConnectionDefinition& def, std::string_view alias,
                                      const AppLockStatements& statements) {
  // Connection::open, not openDefinition: a pooled link would go back to the pool with the lock, and another
  // thread could release it.
  Connection conn = Connection::open(def);
  const std::string resource = appLockResource(alias);
  long long resultado = 0;
  {
    Query q(conn, statements.take);
    q.bind("pRecurso", resource);
    q.open();
    if (q.eof()) throw DbError(ErrorKind::Other, "sp_getapplock não devolveu resultado para " + resource);
    resultado = q.field("resultado").asInteger();
  }
  if (resultado >= 0) return std::make_unique<AppLockLease>(std::move(conn), resource, statements);
  if (resultado == -1) return nullptr;  // held by another session (time-out 0)
  throw DbError(ErrorKind::Other,
                "sp_getapplock falhou para " + resource + " (código " + std::to_string(resultado) + ")");
}

std::unique_ptr<Lease> tryTakeLease(const ConnectionDefinition& def, std::string_view alias) {
  if (base::sameTextNoCase(base::trim(def.driverId()), "SQLite")) return tryTakeFileLease(sqliteLeasePath(def));
  return tryTakeAppLock(def, alias);
}

void releaseLockForTesting(Lease& lease) {
  if (auto* arquivo = dynamic_cast<FileLease*>(&lease)) arquivo->releaseForTesting();
}

void installLease(std::string_view alias, std::shared_ptr<Lease> lease) {
  auto& t = tabela();
  std::lock_guard lock(t.mutex);
  t.leases[chave(alias)] = std::move(lease);
}

void removeLease(std::string_view alias) {
  std::shared_ptr<Lease> liberada;  // released outside the table's lock
  auto& t = tabela();
  std::lock_guard lock(t.mutex);
  const auto it = t.leases.find(chave(alias));
  if (it == t.leases.end()) return;
  liberada = std::move(it->second);
  t.leases.erase(it);
}

std::shared_ptr<Lease> installedLease(std::string_view alias) {
  auto& t = tabela();
  std::lock_guard lock(t.mutex);
  const auto it = t.leases.find(chave(alias));
  return it == t.leases.end() ? nullptr : it->second;
}

bool leaseConfirmed(std::string_view alias) {
  const auto lease = installedLease(alias);
  return lease == nullptr || lease->confirm();
}

}  // namespace krx::db
