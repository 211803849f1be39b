// Units in shared transactions on a real SQLite file: when a batch commits, what a failing unit undoes,
// when progress is stored, and how a batch that met a lock conflict is run again.
#include "db/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/backend.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::NativeSqlite;
using testing::TempDir;

// Units write rows to T; progress actions keep one mark row in PROGRESSO.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_ / "b.db";
    conn_ = Connection::open(NativeSqlite::definition(file_));
    conn_.execute("create table T (ID INTEGER primary key)");
    conn_.execute("create table PROGRESSO (ID INTEGER)");
  }

  void insert(int id) { conn_.execute("insert into T (ID) values (:ID)", {{"ID", Value(id)}}); }

  // What another connection sees of a table: only committed work.
  std::vector<std::int64_t> committed(const std::string& table = "T") {
    // A separate connection to the same file, so an uncommitted transaction on conn_ stays
    // invisible.
    Connection other = Connection::open(NativeSqlite::definition(file_, "OTHER"));
    Query q(other, "select ID from " + table + " order by ID");
    std::vector<std::int64_t> ids;
    for (q.open(); !q.eof(); q.next()) ids.push_back(q.field("ID").asInteger());
    return ids;
  }

  // A unit that inserts `id` and a progress action that stores it, both writing through `conn_`.
  TransactionBatch::Unit unit(int id) {
    // Captures this, so the unit is valid only while the fixture lives.
    return [this, id] { insert(id); };
  }
  std::function<void()> progress(int id) {
    return [this, id] {
      // Progress is stored only over committed units, outside any transaction.
      EXPECT_FALSE(conn_.backend().inTransaction());
      const std::vector<std::int64_t> ids = committed();
      EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
      // Delete then insert keeps exactly one progress row, the latest id.
      conn_.execute("delete from PROGRESSO");
      conn_.execute("insert into PROGRESSO (ID) values (:ID)", {{"ID", Value(id)}});
    };
  }

  TempDir dir_;
  std::filesystem::path file_;
  Connection conn_;
};

TEST_F(BatchTest, CommitsAfterItsUnitsOrItsTimeAndStoresProgressAfterTheCommit) {
  struct Case {
    const char* name;
    BatchLimits limits;
    std::vector<std::size_t> committedBeforeEachUnit;  // units committed when each of five units starts
    int commits;
  } cases[] = {
      {"two units per batch", {2, std::chrono::hours(1)}, {0, 0, 2, 2, 4}, 3},
      {"time limit reached after each unit", {50, std::chrono::milliseconds(0)}, {0, 1, 2, 3, 4}, 5},
      {"one batch", {50, std::chrono::hours(1)}, {0, 0, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conn_.execute("delete from T");
    conn_.execute("delete from PROGRESSO");
    std::vector<std::size_t> seen;
    {
      TransactionBatch batch(conn_, c.limits);
      for (int id = 1; id <= 5; ++id) {
        // Records what another connection sees before each unit starts.
        seen.push_back(committed().size());
        batch.run(unit(id));
        batch.progress(progress(id));
      }
      batch.commit();
      EXPECT_EQ(batch.commits(), c.commits);
    }
    EXPECT_EQ(seen, c.committedBeforeEachUnit);
    EXPECT_EQ(committed(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    // Each progress replaces the previous one, so only 5 remains.
    EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{5}));
    EXPECT_FALSE(conn_.backend().inTransaction());
  }
}

TEST_F(BatchTest, AFailingUnitIsUndoneAloneAndTheBatchGoesOnWithItsHandler) {
  std::vector<std::string> errors;
  TransactionBatch batch(conn_, {50, std::chrono::hours(1)});
  batch.run(unit(1));
  batch.run(
      [this] {
        insert(2);
        throw std::runtime_error("unidade 2 recusada");
      },
      [&](const std::exception& e) { errors.push_back(e.what()); });
  batch.run(unit(3));
  batch.progress(progress(3));
  batch.commit();
  EXPECT_EQ(errors, (std::vector<std::string>{"unidade 2 recusada"}));
  EXPECT_EQ(committed(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{3}));
}

TEST_F(BatchTest, AFailingUnitWithoutHandlerCommitsTheUnitsBeforeItAndPropagates) {
  TransactionBatch batch(conn_, {50, std::chrono::hours(1)});
  batch.run(unit(1));
  batch.progress(progress(1));
  // With no handler, units before the failing one commit with their progress, the failing unit is
  // undone and the error leaves run.
  EXPECT_THROW(batch.run([this] {
    insert(2);
    throw std::runtime_error("unidade 2 recusada");
  }),
               std::runtime_error);
  EXPECT_FALSE(conn_.backend().inTransaction());
  EXPECT_EQ(committed(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{1}));
}

TEST_F(BatchTest, ABatchThatMetALockConflictRunsAllItsUnitsAgain) {
  // Unit 3 meets a busy database on its first run: units 2 and 3 (the open batch) are rolled back and run
  // again after a pause; the batch committed before is not touched, and the retry is logged.
  std::vector<std::string> log;
  std::vector<int> runs;
  // The post-decrement makes only the first run of unit 3 throw Busy; its rerun passes.
  int conflicts = 1;
  // Limit 2 commits units 0 and 1 together, so 2 and 3 form the open batch when the conflict hits;
  // the last argument receives log lines.
  TransactionBatch batch(conn_, {2, std::chrono::hours(1)}, [&](const std::string& l) { log.push_back(l); });
  for (int id : {0, 1, 2, 3}) {
    batch.run([this, id, &runs, &conflicts] {
      runs.push_back(id);
      insert(id);
      if (id == 3 && conflicts-- > 0) throw DbError(ErrorKind::Busy, "database is locked");
    });
    batch.progress(progress(id));
  }
  batch.commit();
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 2, 3, 2, 3}));
  EXPECT_EQ(committed(), (std::vector<std::int64_t>{0, 1, 2, 3}));
  EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(batch.retries(), 1);
  ASSERT_EQ(log.size(), 1u);
  // rfind at position 0 is a starts-with check; the pause in ms varies, so only prefix and suffix
  // are compared.
  EXPECT_EQ(log[0].rfind("\t\tConflito de bloqueio no banco de dados (database is locked): repetindo o lote de 2 "
                         "unidade(s) em ",
                         0),
            0u)
      << log[0];
  EXPECT_NE(log[0].find(" ms (tentativa 1 de 3)"), std::string::npos) << log[0];
}

TEST_F(BatchTest, ALockConflictThatOutlastsTheRetriesPropagatesAndStoresNoProgress) {
  int runs = 0;
  // The third limit allows two repetitions, giving three runs.
  TransactionBatch batch(conn_, {50, std::chrono::hours(1), 2});
  batch.run(unit(1));
  batch.progress(progress(1));
  batch.commit();
  batch.run(unit(2));
  // Unit 2 is in the open batch and is lost with the failing unit.
  batch.progress(progress(2));
  EXPECT_THROW(batch.run([&runs] {
    ++runs;
    throw DbError(ErrorKind::Busy, "database is locked");
  }),
               DbError);
  EXPECT_EQ(runs, 3);  // the first run and two repetitions
  EXPECT_FALSE(conn_.backend().inTransaction());
  // Nothing is pending, so progress(2) is never stored.
  batch.commit();  // nothing left: the failed batch's progress is not stored
  EXPECT_EQ(committed(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{1}));
}

TEST_F(BatchTest, ACheckBeforeTheCommitThatFailsRollsTheBatchBack) {
  TransactionBatch batch(conn_, {50, std::chrono::hours(1)});
  bool permitido = true;
  // The hook runs before each commit; a throw rolls the batch back and leaves commit.
  batch.setBeforeCommit([&] {
    if (!permitido) throw std::runtime_error("concessão perdida");
  });
  batch.run(unit(1));
  batch.progress(progress(1));
  batch.commit();
  permitido = false;
  batch.run(unit(2));
  batch.progress(progress(2));
  EXPECT_THROW(batch.commit(), std::runtime_error);
  EXPECT_FALSE(conn_.backend().inTransaction());
  EXPECT_EQ(committed(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(committed("PROGRESSO"), (std::vector<std::int64_t>{1}));
}

TEST(LockConflict, OnlyBusyDatabaseErrorsCount) {
  // Only a DbError of kind Busy counts; the same text in a std::runtime_error does not.
  EXPECT_TRUE(isLockConflict(DbError(ErrorKind::Busy, "database is locked")));
  EXPECT_FALSE(isLockConflict(DbError(ErrorKind::Constraint, "UNIQUE constraint failed")));
  EXPECT_FALSE(isLockConflict(DbError(ErrorKind::ConnectionLost, "gone")));
  EXPECT_FALSE(isLockConflict(std::runtime_error("database is locked")));
}

}  // namespace
}  // namespace krx::db
