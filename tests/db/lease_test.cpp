// Leases: the SQLite lease file against other processes, the app lock's connection handling on the ODBC path,
// and commits fenced by a lost lease.
#include "db/lease.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/error.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::NativeSqlite;
using testing::OdbcSqlite;
using testing::TempDir;

class FileLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Connection::open(def_).execute("create table T (A integer)"); }

  TempDir dir_;
  ConnectionDefinition def_ = NativeSqlite::definition(dir_.path() / "FABRICA1.db", "FAB");
};

TEST_F(FileLeaseTest, OneHolderAtATimeBesideTheDatabase) {
  EXPECT_EQ(sqliteLeasePath(def_), (dir_.path() / "FABRICA1.db.lease").string());
  auto primeira = tryTakeLease(def_, "FAB");
  ASSERT_NE(primeira, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "FABRICA1.db.lease"));
  EXPECT_EQ(primeira->describe(), "arquivo " + sqliteLeasePath(def_));
  // A second lease of the same process is another holder: the lock is per open file, not per process.
  EXPECT_EQ(tryTakeLease(def_, "FAB"), nullptr);
  EXPECT_TRUE(primeira->confirm());
  primeira.reset();
  auto segunda = tryTakeLease(def_, "FAB");
  ASSERT_NE(segunda, nullptr);
  EXPECT_TRUE(segunda->confirm());
}

TEST_F(FileLeaseTest, LostWhenUnlockedDeletedOrReplaced) {
  const std::filesystem::path arquivo = sqliteLeasePath(def_);
  for (const std::string caso : {"destravado", "apagado", "substituido"}) {
    SCOPED_TRACE(caso);
    auto lease = tryTakeLease(def_, "FAB");
    ASSERT_NE(lease, nullptr);
    ASSERT_TRUE(lease->confirm());
    if (caso == "destravado") {
      releaseLockForTesting(*lease);
    } else {
      std::filesystem::remove(arquivo);
      if (caso == "substituido") {
        auto outra = tryTakeLease(def_, "FAB");  // a new file, locked by another holder
        ASSERT_NE(outra, nullptr);
        EXPECT_FALSE(lease->confirm());
        continue;
      }
    }
    EXPECT_FALSE(lease->confirm());
    // Lost stays lost, even when the lock could be taken again.
    EXPECT_FALSE(lease->confirm());
  }
}

// A child process that takes the lock the way the lease does, with system calls only (safe after fork in a
// threaded test), says so through a pipe and waits.
pid_t segurarEmOutroProcesso(const std::string& arquivo) {
  int canal[2];
  if (pipe(canal) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(canal[0]);
    const int fd = open(arquivo.c_str(), O_RDWR | O_CREAT, 0644);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const char ok = (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0) ? '1' : '0';
    if (write(canal[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(canal[1]);
  char ok = '0';
  const bool lido = read(canal[0], &ok, 1) == 1;
  close(canal[0]);
  if (!lido || ok != '1') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST_F(FileLeaseTest, HeldByAnotherProcessUntilItDiesEvenWhenStopped) {
  const pid_t filho = segurarEmOutroProcesso(sqliteLeasePath(def_));
  ASSERT_GT(filho, 0);
  EXPECT_EQ(tryTakeLease(def_, "FAB"), nullptr);
  // A stopped process keeps its locks: a frozen holder is not taken over.
  ASSERT_EQ(kill(filho, SIGSTOP), 0);
  EXPECT_EQ(tryTakeLease(def_, "FAB"), nullptr);
  ASSERT_EQ(kill(filho, SIGKILL), 0);
  ASSERT_EQ(waitpid(filho, nullptr, 0), filho);
  auto lease = tryTakeLease(def_, "FAB");
  ASSERT_NE(lease, nullptr);
  EXPECT_TRUE(lease->confirm());
}

TEST_F(FileLeaseTest, CommitOfADatabaseWhoseLeaseIsLostIsUndone) {
  ConnectionDefinitions::instance().addIfAbsent(def_);
  std::shared_ptr<Lease> lease = tryTakeLease(def_, "FAB");
  ASSERT_NE(lease, nullptr);
  installLease("fab", lease);  // aliases compare case-insensitively
  {
    Connection conn = Connection::openDefinition("FAB");
    conn.beginTransaction();
    conn.execute("insert into T (A) values (1)");
    conn.commit();
    EXPECT_TRUE(leaseConfirmed("FAB"));

    conn.beginTransaction();
    conn.execute("insert into T (A) values (2)");
    releaseLockForTesting(*lease);
    try {
      conn.commit();
      ADD_FAILURE() << "commit sem concessão";
    } catch (const DbError& e) {
      EXPECT_STREQ(e.what(), "Concessão da base FAB perdida: transação desfeita");
    }
    EXPECT_FALSE(leaseConfirmed("FAB"));
    EXPECT_TRUE(leaseConfirmed("OUTRA"));  // a database whose lease is not managed here
  }
  removeLease("FAB");
  EXPECT_EQ(installedLease("FAB"), nullptr);
  Connection conn = Connection::open(def_);
  Query q(conn, "select count(*) as N, max(A) as M from T");
  q.open();
  EXPECT_EQ(q.field("N").asInteger(), 1);
  EXPECT_EQ(q.field("M").asInteger(), 1);
  ConnectionDefinitions::instance().clearForTesting();
}

TEST(AppLockTest, ResourceAndStatements) {
  EXPECT_EQ(appLockResource("FABRICA1"), "KRXProcessamentoServer/FABRICA1");
  EXPECT_EQ(appLockResource(std::string(300, 'x')).size(), 255u);
  const auto s = AppLockStatements::sqlServer();
  for (const char* trecho : {"sp_getapplock @Resource = :pRecurso", "@LockMode = 'Exclusive'",
                             "@LockOwner = 'Session'", "@LockTimeout = 0", "AS resultado"}) {
    EXPECT_NE(s.take.find(trecho), std::string::npos) << trecho;
  }
  EXPECT_NE(s.check.find("APPLOCK_MODE('public', :pRecurso, 'Session') AS modo"), std::string::npos);
  EXPECT_NE(s.release.find("sp_releaseapplock @Resource = :pRecurso, @LockOwner = 'Session'"), std::string::npos);
}

// The app lock lease on the ODBC path, against the SQLite ODBC driver: a table stands in for SQL Server's lock
// manager, holding per resource the code sp_getapplock would return and the mode APPLOCK_MODE would read.
class AppLockOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Connection::open(def_).execute("create table LOCKS (RECURSO varchar(300), RESULTADO int, MODO varchar(20))");
  }

  void definir(const std::string& recurso, int resultado, const std::string& modo) {
    Connection conn = Connection::open(NativeSqlite::definition(arquivo_));
    conn.execute("delete from LOCKS");
    conn.execute("insert into LOCKS values (:R, :C, :M)", {{"R", recurso}, {"C", resultado}, {"M", modo}});
  }
  long long linhas() {
    Connection conn = Connection::open(NativeSqlite::definition(arquivo_));
    Query q(conn, "select count(*) as N from LOCKS");
    q.open();
    return q.field("N").asInteger();
  }

  TempDir dir_;
  std::filesystem::path arquivo_ = dir_.path() / "locks.db";
  ConnectionDefinition def_ = OdbcSqlite::definition(arquivo_, "FAB");
  const AppLockStatements instrucoes_{
      .take = "select RESULTADO as resultado from LOCKS where RECURSO = :pRecurso",
      .check = "select MODO as modo from LOCKS where RECURSO = :pRecurso",
      .release = "delete from LOCKS where RECURSO = :pRecurso",
  };
};

TEST_F(AppLockOdbcTest, ReturnCodesOfTheTake) {
  // The alias goes in bound, quote and all.
  const std::string recurso = "KRXProcessamentoServer/FAB'1";
  struct Caso {
    int codigo;
    bool tomada;
    bool erro;
  };
  for (const Caso c : {Caso{0, true, false}, Caso{1, true, false}, Caso{-1, false, false}, Caso{-2, false, true},
                       Caso{-999, false, true}}) {
    SCOPED_TRACE(c.codigo);
    definir(recurso, c.codigo, "Exclusive");
    if (c.erro) {
      try {
        tryTakeAppLock(def_, "FAB'1", instrucoes_);
        ADD_FAILURE() << "sem erro";
      } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("(código " + std::to_string(c.codigo) + ")"), std::string::npos);
      }
      continue;
    }
    auto lease = tryTakeAppLock(def_, "FAB'1", instrucoes_);
    EXPECT_EQ(lease != nullptr, c.tomada);
    if (lease) {
      EXPECT_EQ(lease->describe(), "sp_getapplock " + recurso);
    }
  }
}

TEST_F(AppLockOdbcTest, ConfirmedWhileExclusiveLostOtherwiseAndReleasedAtTheEnd) {
  const std::string recurso = appLockResource("FAB");
  definir(recurso, 0, "Exclusive");
  auto lease = tryTakeAppLock(def_, "FAB", instrucoes_);
  ASSERT_NE(lease, nullptr);
  EXPECT_TRUE(lease->confirm());
  lease.reset();
  EXPECT_EQ(linhas(), 0) << "sp_releaseapplock not run at the end";

  // The session lost its lock (SQL Server restarted, the link was reopened in a new session).
  definir(recurso, 0, "Exclusive");
  lease = tryTakeAppLock(def_, "FAB", instrucoes_);
  ASSERT_NE(lease, nullptr);
  definir(recurso, 0, "NoLock");
  EXPECT_FALSE(lease->confirm());
  definir(recurso, 0, "Exclusive");
  EXPECT_FALSE(lease->confirm()) << "a lost lease came back";
  lease.reset();
  EXPECT_EQ(linhas(), 1) << "a lost lease must not release what may be another session's lock";

  // The check itself fails: the lease cannot be confirmed.
  lease = tryTakeAppLock(def_, "FAB", instrucoes_);
  ASSERT_NE(lease, nullptr);
  Connection::open(NativeSqlite::definition(arquivo_)).execute("drop table LOCKS");
  EXPECT_FALSE(lease->confirm());
}

TEST_F(AppLockOdbcTest, UnreachableDatabaseIsAnError) {
  ConnectionDefinition ausente = def_;
  ausente.set("CreateFile", "False");
  ausente.set("Database", (dir_.path() / "nao-existe.db").string());
  EXPECT_THROW(tryTakeAppLock(ausente, "FAB", instrucoes_), DbError);
}

}  // namespace
}  // namespace krx::db
