// The connection pool behind openDefinition: one holder per link, reuse without new opens, the links it
// replaces (a deleted or replaced file), a locked file, clean give-backs, the idle cap and expiry, and a
// server that never answers delaying only the thread that waits for it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "db/backend.h"
#include "db/connection.h"
#include "db/pool.h"
#include "tests/db/db_test_support.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "tests/support/sqlite_exec.h"

namespace krx::db {
namespace {

using krx::testing::execSqlite;
using testing::NativeSqlite;
using testing::OdbcSqlite;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

class PoolTest : public ::testing::Test {
 protected:
  // The definitions registry is process-wide, so it is cleared before and after each test. The
  // file starts with one row: ID 1, named 'original'.
  void SetUp() override {
    ConnectionDefinitions::instance().clearForTesting();
    execSqlite(arquivo_, "CREATE TABLE T (ID INTEGER, NOME TEXT); INSERT INTO T VALUES (1, 'original');");
  }
  void TearDown() override { ConnectionDefinitions::instance().clearForTesting(); }

  /// Registers "POOL" on the test file (no CreateFile: a file that went missing must not come back empty).
  void definir(std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> params{{"DriverID", "SQLite"}, {"Database", arquivo_.string()}};
    params.insert(params.end(), extra.begin(), extra.end());
    // addIfAbsent keeps an existing "POOL", so a second call in the same test does not change its
    // parameters.
    ConnectionDefinitions::instance().addIfAbsent(ConnectionDefinition("POOL", std::move(params)));
  }

  // Reads the name of row 1; each call prepares the same statement on c's link.
  static std::string nome(Connection& c) {
    Query q(c, "select NOME from T where ID = 1");
    q.open();
    return q.field("NOME").asString();
  }

  TempDir dir_;
  std::filesystem::path arquivo_ = dir_ / "pool.db";
};

TEST_F(PoolTest, EachLinkHasOneHolderAtATimeUnderManyThreads) {
  definir();
  const auto antes = physicalOpens("POOL");
  constexpr int kThreads = 6;
  constexpr int kVoltas = 300;
  std::mutex mutex;
  // Holds the links currently lent. Inserting a link that is already present means two holders
  // share it.
  std::set<const Backend*> emUso;  // guarded by mutex
  std::atomic<int> compartilhados{0}, erros{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kVoltas; ++i) {
        try {
          Connection c = Connection::openDefinition("POOL");
          const Backend* link = &c.backend();
          {
            std::lock_guard lock(mutex);
            if (!emUso.insert(link).second) ++compartilhados;
          }
          // Work on the link while holding it: a write in a transaction and a read.
          c.beginTransaction();
          c.execute("update T set NOME = :N where ID = 1", {{"N", Value("t" + std::to_string(t))}});
          // The read goes through the same link inside the transaction, so it must see this
          // thread's own update.
          if (nome(c) != "t" + std::to_string(t)) ++erros;
          if (i % 2 == 0) c.commit();  // every other one is left open: giving it back rolls it back
          {
            std::lock_guard lock(mutex);
            // The link leaves the set while it is still held, before c goes out of scope and gives
            // it back. Erasing after the give-back could let another thread take the link first
            // and count a false share.
            emUso.erase(link);
          }
        } catch (const std::exception& e) {
          ++erros;
          ADD_FAILURE() << e.what();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(compartilhados.load(), 0) << "a link was lent to two holders at once";
  EXPECT_EQ(erros.load(), 0);
  // Six threads can hold at most six links at once, so any extra physical open means a link was
  // opened without need.
  EXPECT_LE(physicalOpens("POOL") - antes, static_cast<std::uint64_t>(kThreads)) << "at most one link per thread";
  EXPECT_GE(idleConnections("POOL"), 1u);
}

TEST_F(PoolTest, RenewingOverAndOverOpensNothingNewOnEitherPath) {
  struct Case {
    const char* caminho;
    ConnectionDefinition def;
  } cases[] = {
      {"native", NativeSqlite::definition(arquivo_, "POOL")},
      {"odbc", OdbcSqlite::definition(arquivo_, "POOL")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.caminho);
    ConnectionDefinitions::instance().clearForTesting();
    ConnectionDefinitions::instance().addIfAbsent(c.def);
    const auto antes = physicalOpens("POOL");
    Connection conn = Connection::openDefinition("POOL");
    // The backend's address identifies the physical link across the loop.
    const Backend* primeiro = &conn.backend();
    for (int i = 0; i < 200; ++i) {
      // Closing gives the link back, and the next openDefinition must lend that same link, on both
      // the native and the ODBC path.
      conn.close();
      conn = Connection::openDefinition("pool");  // names compare case-insensitively
      ASSERT_EQ(&conn.backend(), primeiro) << "turn " << i;
      ASSERT_EQ(nome(conn), "original");
    }
    // 200 renewals, and one physical open in all.
    EXPECT_EQ(physicalOpens("POOL") - antes, 1u);
    conn.close();
    EXPECT_EQ(idleConnections("POOL"), 1u);
  }
}

TEST_F(PoolTest, ALinkComesBackRolledBackWithItsPreparedStatements) {
  definir();
  {
    Connection c = Connection::openDefinition("POOL");
    EXPECT_EQ(nome(c), "original");  // prepared and cached on the link
    c.beginTransaction();
    c.execute("update T set NOME = 'não gravado' where ID = 1");
  }  // given back with its transaction open
  const auto antes = physicalOpens("POOL");
  Connection c = Connection::openDefinition("POOL");
  EXPECT_EQ(physicalOpens("POOL"), antes) << "the idle link was lent again";
  EXPECT_FALSE(c.backend().inTransaction());
  // The cache still holds the two statements the previous holder ran.
  EXPECT_EQ(c.backend().statementCache().size(), 2u) << "the prepared statements stay with the link";
  EXPECT_EQ(nome(c), "original");
  // Another connection sees no lock left behind: it writes at once.
  Connection outra = Connection::open(NativeSqlite::definition(arquivo_));
  // One row is updated at once, showing that giving the link back released the abandoned
  // transaction's write lock.
  EXPECT_EQ(outra.execute("update T set NOME = 'gravado' where ID = 1"), 1);
  // The pooled link now reads the other connection's committed value.
  EXPECT_EQ(nome(c), "gravado");
}

TEST_F(PoolTest, ABrokenLinkIsReplaced) {
  struct Case {
    const char* quebra;
    std::function<void(const std::filesystem::path&)> quebrar;
    std::string depois;  // NOME read through the next connection ("" = opening fails)
  } cases[] = {
      {"file replaced by another database",
       [](const std::filesystem::path& f) {
         const auto novo = f.parent_path() / "novo.db";
         execSqlite(novo, "CREATE TABLE T (ID INTEGER, NOME TEXT); INSERT INTO T VALUES (1, 'substituto');");
         // The rename puts a different database file at the same path, while the idle link was
         // opened on the old one.
         std::filesystem::rename(novo, f);
       },
       "substituto"},
      {"file deleted",
       [](const std::filesystem::path& f) {
         // The -wal and -shm companions are removed too, so nothing of the database remains at the
         // path.
         std::filesystem::remove(f);
         std::filesystem::remove(f.string() + "-wal");
         std::filesystem::remove(f.string() + "-shm");
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quebra);
    ConnectionDefinitions::instance().clearForTesting();
    // Each case starts from a fresh file and a fresh registry, so the first case's substitution
    // does not carry into the second.
    std::filesystem::remove(arquivo_);
    execSqlite(arquivo_, "CREATE TABLE T (ID INTEGER, NOME TEXT); INSERT INTO T VALUES (1, 'original');");
    definir();
    { Connection aquecer = Connection::openDefinition("POOL"); }
    // After the warm-up the link waits idle, ready to be broken.
    ASSERT_EQ(idleConnections("POOL"), 1u);
    c.quebrar(arquivo_);
    const auto antes = physicalOpens("POOL");
    if (c.depois.empty()) {
      try {
        Connection::openDefinition("POOL");
        ADD_FAILURE() << "opened a database whose file is gone";
      } catch (const DbError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
        // The definition has no CreateFile, so the missing file is reported instead of a new empty
        // one being made.
        EXPECT_EQ(std::string(e.what()), "Banco de dados não encontrado: " + arquivo_.string());
      }
      EXPECT_FALSE(std::filesystem::exists(arquivo_)) << "the missing database came back empty";
    } else {
      Connection conn = Connection::openDefinition("POOL");
      // The stale link is detected and replaced by exactly one new open, which reads the
      // substitute's row.
      EXPECT_EQ(physicalOpens("POOL") - antes, 1u);
      EXPECT_EQ(nome(conn), c.depois);
      // The broken link was discarded and the new one is out on loan, so no link is idle.
      EXPECT_EQ(idleConnections("POOL"), 0u) << "the broken link was closed";
    }
    EXPECT_LE(idleConnections("POOL"), 1u);
  }
}

TEST_F(PoolTest, ALockedFileDoesNotMakeTheLinkLookBroken) {
  definir();
  { Connection aquecer = Connection::openDefinition("POOL"); }
  // Another process's connection holds the file exclusively (readers and writers wait).
  sqlite3* dono = nullptr;
  // A raw sqlite3 handle outside the pool takes an exclusive lock and holds an uncommitted update.
  ASSERT_EQ(sqlite3_open(arquivo_.c_str(), &dono), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(dono, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; UPDATE T SET NOME = 'bloqueado'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto antes = physicalOpens("POOL");
  const auto inicio = Clock::now();
  Connection c = Connection::openDefinition("POOL");
  EXPECT_LT(Clock::now() - inicio, std::chrono::seconds(1)) << "taking an idle link must not wait for the lock";
  // No new open was made: the idle link was lent as it was, not judged broken.
  EXPECT_EQ(physicalOpens("POOL"), antes);
  // The holder's statements wait for the lock, then work on the same link once it is released.
  auto leitura = std::async(std::launch::async, [&] { return nome(c); });
  // After 300 ms the read is still waiting on the lock.
  EXPECT_EQ(leitura.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_EQ(sqlite3_exec(dono, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(dono);
  // Once the lock is released, the waiting read completes on the same link and sees the committed
  // 'bloqueado'.
  EXPECT_EQ(leitura.get(), "bloqueado");
  EXPECT_EQ(physicalOpens("POOL"), antes);
}

TEST_F(PoolTest, IdleLinksAreCappedAndExpire) {
  // The expiry is set to 300 so that the 400 ms sleep below outlasts it.
  definir({{"POOL_ExpireTimeout", "300"}});
  {
    std::vector<Connection> muitas;
    // Holding kMaxIdlePerDefinition + 3 connections at once forces that many distinct links. When
    // the vector is destroyed, all of them come back, but only up to the cap stay idle.
    for (std::size_t i = 0; i < ConnectionPool::kMaxIdlePerDefinition + 3; ++i) {
      muitas.push_back(Connection::openDefinition("POOL"));
    }
  }
  EXPECT_EQ(idleConnections("POOL"), ConnectionPool::kMaxIdlePerDefinition);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const auto antes = physicalOpens("POOL");
  Connection c = Connection::openDefinition("POOL");
  // The single new open shows that the idle links were past their expiry and were not lent.
  EXPECT_EQ(physicalOpens("POOL") - antes, 1u) << "expired links are not lent";
  // The expired links were dropped, and the new one is on loan.
  EXPECT_EQ(idleConnections("POOL"), 0u);
}

TEST_F(PoolTest, LinksAreNotPooledForMemoryDatabasesOrWhenTheDefinitionSaysSo) {
  struct Case {
    const char* nome;
    ConnectionDefinition def;
  } cases[] = {
      {"memory", ConnectionDefinition("SEM_POOL", {{"DriverID", "SQLite"}, {"Database", ":memory:"}})},
      {"Pooled=False", ConnectionDefinition("SEM_POOL", {{"DriverID", "SQLite"},
                                                         {"Database", arquivo_.string()},
                                                         {"Pooled", "False"}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.nome);
    ConnectionDefinitions::instance().clearForTesting();
    ConnectionDefinitions::instance().addIfAbsent(c.def);
    const auto antes = physicalOpens("SEM_POOL");
    // Each connection is a temporary that is given back at the end of the statement. "if not
    // exists" lets the same SQL run on a fresh memory database and on the file that already has X.
    for (int i = 0; i < 3; ++i) Connection::openDefinition("SEM_POOL").execute("create table if not exists X (A int)");
    // Three connections took three opens, so nothing was kept for reuse.
    EXPECT_EQ(physicalOpens("SEM_POOL") - antes, 3u);
    EXPECT_EQ(idleConnections("SEM_POOL"), 0u);
  }
}

TEST_F(PoolTest, AServerThatNeverAnswersDelaysOnlyItsOwnThread) {
  definir();
  krx::testing::SilentServer mudo;
  ConnectionDefinitions::instance().addIfAbsent(ConnectionDefinition(
      "MUDO", {{"DriverID", "MSSQL"},
               {"Server", "127.0.0.1," + std::to_string(mudo.port())},
               {"User_Name", "sa"},
               {"Password", "x"},
               {"ConnectTimeout", "30"}}));
  // With a 30 s connect limit this login keeps hanging through the loop below, until abortConnects
  // ends it.
  auto preso = std::async(std::launch::async, [] {
    try {
      Connection::openDefinition("MUDO");
      return std::string("connected");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  // Waiting for the accepted connection makes sure the MUDO login is in progress while the loop
  // runs.
  ASSERT_TRUE(krx::testing::waitFor([&] { return mudo.connections() >= 1; }));
  // While that login hangs, the other database's links are taken and given back at once.
  const auto inicio = Clock::now();
  for (int i = 0; i < 20; ++i) {
    Connection c = Connection::openDefinition("POOL");
    EXPECT_EQ(nome(c), "original");
  }
  // Twenty take-and-return rounds finish in under 2 s, showing the hanging MUDO login does not
  // hold up the POOL definition.
  EXPECT_LT(Clock::now() - inicio, std::chrono::seconds(2));
  EXPECT_EQ(preso.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the login ended early";
  abortConnects();
  EXPECT_EQ(preso.get(), "Conexão cancelada: o serviço está parando");
  // The cancelled login leaves no idle link for MUDO.
  EXPECT_EQ(idleConnections("MUDO"), 0u);
}

TEST_F(PoolTest, ALinkLentBeforeDeactivationIsClosedWhenItComesBack) {
  definir();
  Connection c = Connection::openDefinition("POOL");
  // With definitions inactive, a link that comes back is closed instead of pooled.
  ConnectionDefinitions::instance().setActive(false);  // the stop sequence
  c.close();
  EXPECT_EQ(idleConnections("POOL"), 0u);
  // A statement after close() connects again through the pool.
  EXPECT_EQ(nome(c), "original");
}

}  // namespace
}  // namespace krx::db
