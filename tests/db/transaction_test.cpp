// Transaction and savepoint guards on a real SQLite file, through the native library and through the SQLite
// ODBC driver: what is undone, what is kept, and the connection's state afterwards.
#include "db/transaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/backend.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::Paths;
using testing::PathNames;
using testing::TempDir;

// Typed fixture: every test runs once for each type in Paths, and that type's definition() builds
// the connection for the shared file.
template <typename Path>
class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "t.db";
    conn_ = Connection::open(Path::definition(file_));
    conn_.execute("create table T (ID INTEGER primary key)");
  }

  void insert(int id) { conn_.execute("insert into T (ID) values (:ID)", {{"ID", Value(id)}}); }

  // The ids as another connection sees them: only committed work.
  std::vector<std::int64_t> committedIds() {
    // A second connection to the same file, given its own name. It sees only committed rows, so an
    // empty list means work on conn_ is still pending or was undone.
    Connection other = Connection::open(Path::definition(file_, "OTHER"));
    Query q(other, "select ID from T order by ID");
    std::vector<std::int64_t> ids;
    for (q.open(); !q.eof(); q.next()) ids.push_back(q.field("ID").asInteger());
    return ids;
  }

  TempDir dir_;
  std::filesystem::path file_;
  // conn_ is declared last, so it is destroyed before file_ and dir_.
  Connection conn_;
};

TYPED_TEST_SUITE(TransactionTest, Paths, PathNames);

// Only the first case calls commit and reaches it. Leaving the scope without commit, or throwing
// before the commit line, leaves the rollback to Transaction's destructor, so nothing is kept.
TYPED_TEST(TransactionTest, KeepsTheWorkOnlyWhenCommitted) {
  struct Case {
    const char* name;
    bool commit;
    bool fail;  // an exception leaves the scope after the insert
    std::vector<std::int64_t> kept;
  } cases[] = {
      {"committed", true, false, {1}},
      {"scope left without commit", false, false, {}},
      {"exception before commit", true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs in auto-commit, so each case starts from an empty committed table.
    this->conn_.execute("delete from T");
    try {
      Transaction t(this->conn_);
      EXPECT_TRUE(t.active());
      this->insert(1);
      if (c.fail) throw std::runtime_error("falha no meio");
      if (c.commit) t.commit();
    } catch (const std::runtime_error&) {
      EXPECT_TRUE(c.fail);
    }
    // Whether committed or rolled back, the backend must end with no open transaction.
    EXPECT_FALSE(this->conn_.backend().inTransaction());
    EXPECT_EQ(this->committedIds(), c.kept);
  }
  // The connection is back in auto-commit: a statement alone is visible to others at once.
  this->insert(9);
  EXPECT_EQ(this->committedIds(), (std::vector<std::int64_t>{9}));
}

TYPED_TEST(TransactionTest, AFailedCommitLeavesTheTransactionToTheDestructor) {
  // A deferred foreign key is checked at COMMIT, which then fails with the transaction still open.
  this->conn_.execute("create table P (ID INTEGER primary key)");
  this->conn_.execute(
      "create table F (ID INTEGER primary key, P_ID INTEGER references P (ID) deferrable initially deferred)");
  {
    Transaction t(this->conn_);
    this->insert(1);
    // P has no row 42. The deferred key accepts this insert, and the check fails only when commit
    // runs.
    this->conn_.execute("insert into F (ID, P_ID) values (1, 42)");
    try {
      t.commit();
      ADD_FAILURE() << "commit passed a broken foreign key";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("FOREIGN KEY"), std::string::npos) << e.what();
    }
    // A failed commit leaves the transaction open. Closing the block lets the destructor undo both
    // inserts, and a new Transaction can then start and commit normally.
    EXPECT_TRUE(t.active());
  }
  EXPECT_EQ(this->committedIds(), std::vector<std::int64_t>{});
  Transaction again(this->conn_);
  this->insert(2);
  again.commit();
  EXPECT_EQ(this->committedIds(), (std::vector<std::int64_t>{2}));
}

// Trace: 2 is undone by its own rollback; 4 by the inner rollback, while the release keeps 3 and
// 5; 6 by the destructor of the savepoint left by the throw. 1 and 7 belong to the outer
// transaction, so the commit keeps {1, 3, 5, 7}.
TYPED_TEST(TransactionTest, ASavepointUndoesOnlyItsOwnPart) {
  Transaction t(this->conn_);
  this->insert(1);
  {
    Savepoint undone(this->conn_, "parte_desfeita");
    this->insert(2);
    undone.rollback();
  }
  {
    Savepoint kept(this->conn_, "parte_mantida");
    this->insert(3);
    {
      Savepoint inner(this->conn_, "parte_interna");
      this->insert(4);
      inner.rollback();
    }
    this->insert(5);
    kept.release();
  }
  try {
    Savepoint left(this->conn_, "parte_com_erro");
    this->insert(6);
    throw std::runtime_error("falha na parte");
  } catch (const std::runtime_error&) {
    // the savepoint's destructor undid its part
  }
  this->insert(7);
  // Released savepoints are not yet committed, so the other connection still sees nothing.
  EXPECT_EQ(this->committedIds(), std::vector<std::int64_t>{});
  t.commit();
  EXPECT_EQ(this->committedIds(), (std::vector<std::int64_t>{1, 3, 5, 7}));
}

TYPED_TEST(TransactionTest, AStatementThatFailsInsideASavepointIsUndoneWithIt) {
  Transaction t(this->conn_);
  this->insert(1);
  {
    Savepoint part(this->conn_, "parte");
    this->insert(2);
    // Rolling the savepoint back after the failed statement also removes 2, while 1, inserted
    // before the savepoint, stays.
    EXPECT_THROW(this->insert(1), DbError);  // duplicate key
    part.rollback();
  }
  this->insert(3);
  t.commit();
  EXPECT_EQ(this->committedIds(), (std::vector<std::int64_t>{1, 3}));
}

TYPED_TEST(TransactionTest, SavepointsNeedATransactionAndAPlainName) {
  EXPECT_THROW(Savepoint(this->conn_, "fora"), std::logic_error);
  Transaction t(this->conn_);
  // Rejected names: empty, a leading digit, a space, a semicolon, a quote, and a 33-character
  // name. "Nome_Valido_2" is accepted.
  for (const char* name : {"", "1abc", "com espaco", "a;drop table T", "x'", "nome_com_mais_de_trinta_e_dois_ch"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(Savepoint(this->conn_, name), std::invalid_argument);
  }
  Savepoint ok(this->conn_, "Nome_Valido_2");
  ok.release();
  // A savepoint can be finished only once.
  EXPECT_THROW(ok.release(), std::logic_error);
  t.commit();
}

// The unit throws the kind listed for its run, then succeeds. Deadlock, LockTimeout and Busy are
// retried; Syntax and Cancelled reach the caller at once. Five deadlocks give five runs and four
// retries before the last error is rethrown. The callback gets the error, the number of the next
// run and its pause.
TEST(RunRetryingConflicts, RunsAUnitAgainOnlyAfterALockConflictAndWithinTheBound) {
  struct Case {
    const char* name;
    std::vector<ErrorKind> failures;  // one per run, then success
    int runs;
    int retries;
    bool fails;
  } cases[] = {
      {"deadlock twice, then done", {ErrorKind::Deadlock, ErrorKind::LockTimeout}, 3, 2, false},
      {"busy file", {ErrorKind::Busy}, 2, 1, false},
      {"a bug is not retried", {ErrorKind::Syntax}, 1, 0, true},
      {"cancelled on stop", {ErrorKind::Cancelled}, 1, 0, true},
      {"always losing: the last conflict reaches the caller",
       {ErrorKind::Deadlock, ErrorKind::Deadlock, ErrorKind::Deadlock, ErrorKind::Deadlock, ErrorKind::Deadlock},
       5, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int runs = 0;
    std::vector<int> retried;
    const auto unit = [&] {
      // Post-increment: run is the zero-based index of the current run, and runs ends as the
      // total.
      const auto run = static_cast<std::size_t>(runs++);
      if (run < c.failures.size()) throw DbError(c.failures[run], "falha");
    };
    bool failed = false;
    try {
      runRetryingConflicts(unit, [&](const DbError&, int next, int, std::chrono::milliseconds pause) {
        retried.push_back(next);
        EXPECT_LE(pause, std::chrono::seconds(1));
      });
    } catch (const DbError& e) {
      failed = true;
      EXPECT_EQ(e.kind(), c.failures.back());
    }
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(static_cast<int>(retried.size()), c.retries);
    if (!retried.empty()) {
      // Run 1 is the first attempt, so the first retry reports 2.
      EXPECT_EQ(retried.front(), 2);
    }
    EXPECT_EQ(failed, c.fails);
  }
}

}  // namespace
}  // namespace krx::db
