// Connection definitions, opening by driver, SQLite file locations, the reconnect after a lost link and the
// statements a connection keeps between queries.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "db/backend.h"
#include "db/connection.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::ensureSqliteOdbcDriver;
using testing::NativeSqlite;
using testing::TempDir;

// ConnectionDefinitions is one process-wide registry, so it is cleared both before and after each
// test; otherwise a definition added by one test would still be found by the next. dir_ gives
// every test its own folder for database files.
class DefinitionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ConnectionDefinitions::instance().clearForTesting(); }
  void TearDown() override { ConnectionDefinitions::instance().clearForTesting(); }
  TempDir dir_;
};

// Names match without regard to case. "FABRICA1" counts as a duplicate of "Fabrica1", so
// addIfAbsent returns false and the a.db definition is kept. Opening by any spelling reports the
// stored name "Fabrica1". The open creates a.db because NativeSqlite::definition sets CreateFile.
TEST_F(DefinitionsTest, AddIfAbsentKeepsTheFirstDefinition) {
  auto& defs = ConnectionDefinitions::instance();
  EXPECT_TRUE(defs.addIfAbsent(NativeSqlite::definition(dir_ / "a.db", "Fabrica1")));
  EXPECT_FALSE(defs.addIfAbsent(NativeSqlite::definition(dir_ / "b.db", "FABRICA1")));
  ASSERT_TRUE(defs.contains("fabrica1"));
  EXPECT_EQ(defs.find("FaBrIcA1")->param("database"), (dir_ / "a.db").string());
  EXPECT_FALSE(defs.find("Fabrica2").has_value());

  Connection c = Connection::openDefinition("FABRICA1");
  EXPECT_EQ(c.definitionName(), "Fabrica1");
  EXPECT_EQ(c.dialect(), Dialect::SQLite);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a.db"));
  EXPECT_THROW(Connection::openDefinition("Fabrica2"), DbError);
}

// Each line is split at its first '=' only, so "Password=a=b" yields "a=b". Keys are looked up
// without regard to case. An absent key returns the given default ("FreeTDS").
TEST_F(DefinitionsTest, ParametersFromRegistryLines) {
  const auto def = ConnectionDefinition::fromLines(
      "X", {"DriverID=MSSQL", "Database=PMD", "Password=a=b", "Server=h\\i", "User_Name=sa", "Pooled=True"});
  EXPECT_EQ(def.driverId(), "MSSQL");
  EXPECT_EQ(def.param("PASSWORD"), "a=b");
  EXPECT_EQ(def.param("ODBCDriver", "FreeTDS"), "FreeTDS");
  // set on an existing key, even spelled "database", replaces the value instead of adding a key,
  // so the size stays equal. A stored empty value is returned as is, not swapped for the default
  // "none".
  ConnectionDefinition copy = def;
  copy.set("database", "");
  EXPECT_EQ(copy.param("Database", "none"), "");
  EXPECT_EQ(copy.params().size(), def.params().size());
}

TEST_F(DefinitionsTest, UnknownDriverNamesTheDriver) {
  // Every unsupported DriverID must appear in the error text between double quotes, e.g. "FB" as
  // \"FB\". The empty name gives \"\", which still shows that the driver field was blank.
  for (const char* driver : {"MySQL", "FB", ""}) {
    SCOPED_TRACE(driver);
    try {
      Connection::open(ConnectionDefinition("X", {{"DriverID", driver}, {"Database", "x"}}));
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + std::string(driver) + "\""), std::string::npos) << e.what();
    }
  }
}

// databaseExists and createDatabase take a server definition plus a database path. After
// createDatabase, sub/prod.db is reported as existing even though the folder sub did not exist
// before. A non-SQLite driver makes createDatabase throw std::invalid_argument.
TEST_F(DefinitionsTest, SqliteDatabasesExistAndAreCreatedAsFiles) {
  const auto file = dir_ / "sub" / "prod.db";
  const auto server = NativeSqlite::definition(dir_ / "registry.db");
  EXPECT_FALSE(databaseExists(server, file.string()));
  createDatabase(server, file.string());
  EXPECT_TRUE(databaseExists(server, file.string()));
  EXPECT_FALSE(databaseExists(server, ""));  // the definition's own file was never opened
  EXPECT_THROW(createDatabase(ConnectionDefinition("X", {{"DriverID", "MSSQL"}}), "PMD"), std::invalid_argument);
}

// Without CreateFile, the native and ODBC paths must both refuse a missing file. They throw the
// same Portuguese message with kind ConnectionLost and leave no empty file behind. The ODBC case
// first registers the driver, then sets UseODBC.
TEST_F(DefinitionsTest, AMissingSqliteFileIsNeverCreatedByAnOpen) {
  struct Case {
    const char* name;
    bool odbc;
  } cases[] = {{"native", false}, {"odbc", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir_ / (std::string(c.name) + "-apagado.db");
    ConnectionDefinition def("X", {{"DriverID", "SQLite"}, {"Database", file.string()}});
    if (c.odbc) {
      ensureSqliteOdbcDriver();
      def.set("UseODBC", "True");
    }
    try {
      Connection::open(def);
      ADD_FAILURE() << "opened";
    } catch (const DbError& e) {
      EXPECT_EQ(std::string(e.what()), "Banco de dados não encontrado: " + file.string());
      EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// A relative path is joined to executableFolder(). An absolute path and the special name
// ":memory:" come back unchanged.
TEST_F(DefinitionsTest, RelativeSqlitePathsResolveAgainstTheExecutableFolder) {
  EXPECT_EQ(resolveSqlitePath("dados/pmd.db"), executableFolder() / "dados" / "pmd.db");
  EXPECT_EQ(resolveSqlitePath("/var/x.db"), std::filesystem::path("/var/x.db"));
  EXPECT_EQ(resolveSqlitePath(":memory:"), std::filesystem::path(":memory:"));
}

// A text file that is not SQLite may be rejected at open or only at the first statement, so both
// calls sit inside the try. Either way the message must carry the "not a database" reason.
TEST_F(DefinitionsTest, AnUnopenableFileReportsTheReason) {
  std::ofstream(dir_ / "not-a-db") << "this is not a database file, just text that is long enough to be checked";
  try {
    Connection c = Connection::open(NativeSqlite::definition(dir_ / "not-a-db"));
    c.execute("select count(*) as N from sqlite_master");
    ADD_FAILURE() << "opened";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
}

// q keeps referring to the variable conn. After conn is assigned a freshly opened connection to
// two.db, q.open must run there (count 0) rather than reuse a statement prepared on one.db (count
// 1).
TEST_F(DefinitionsTest, QueryFollowsAConnectionReopenedInPlace) {
  Connection conn = Connection::open(NativeSqlite::definition(dir_ / "one.db"));
  conn.execute("create table T (ID INTEGER); insert into T values (1)");
  Query q(conn, "select count(*) as N from T");
  q.open();
  EXPECT_EQ(q.field("N").asInteger(), 1);
  for (int round = 0; round < 3; ++round) {  // a new connection object may reuse the old one's memory
    conn = Connection::open(NativeSqlite::definition(dir_ / "two.db"));
    conn.execute("create table if not exists T (ID INTEGER)");
    q.open();
    EXPECT_EQ(q.field("N").asInteger(), 0);
  }
}

// A real SQLite backend whose statements fail with a lost connection while `failures` is positive, the way
// a SQL Server link that broke reports itself.
struct LinkState {
  // Number of upcoming execute calls that will throw; each failure decrements it.
  int failures = 0;
  // Counts completed opens of the backend; it is incremented only after the inner open returns.
  int opens = 0;
  // Counts every prepare request, including one whose inner prepare throws, so tests can tell a
  // statement-cache hit from a fresh prepare.
  int prepares = 0;
};

// Throws before delegating, so a statement that "lost the link" never reached the database.
// SQLSTATE "08S01" and kind ConnectionLost match how a broken server link reports itself. Every
// other member forwards to the real statement.
class BreakingStatement final : public BackendStatement {
 public:
  BreakingStatement(std::unique_ptr<BackendStatement> inner, std::shared_ptr<LinkState> state)
      : inner_(std::move(inner)), state_(std::move(state)) {}
  void execute(const std::vector<Value>& values, bool wantRows) override {
    if (state_->failures > 0) {
      --state_->failures;
      throw DbError(ErrorKind::ConnectionLost, "Communication link failure", "08S01");
    }
    inner_->execute(values, wantRows);
  }
  bool hasResult() const override { return inner_->hasResult(); }
  const std::vector<std::string>& columns() const override { return inner_->columns(); }
  bool fetch(std::vector<Value>& row) override { return inner_->fetch(row); }
  std::int64_t rowsAffected() const override { return inner_->rowsAffected(); }
  void reset() noexcept override { inner_->reset(); }

 private:
  std::unique_ptr<BackendStatement> inner_;
  std::shared_ptr<LinkState> state_;
};

// Wraps a real SQLite backend and tracks inTransaction_ itself, which NoRetryInsideATransaction
// depends on. open calls newGeneration after each successful open. close clears the statement
// cache before closing the inner link, so no cached statement outlives the link it was prepared
// on.
class BreakingBackend final : public Backend {
 public:
  BreakingBackend(std::filesystem::path file, std::shared_ptr<LinkState> state)
      : inner_(makeSqliteBackend(std::move(file), true)), state_(std::move(state)) {}
  Dialect dialect() const override { return inner_->dialect(); }
  ParamStyle paramStyle() const override { return inner_->paramStyle(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void open() override {
    inner_->open();
    ++state_->opens;
    newGeneration();
    inTransaction_ = false;
  }
  void close() noexcept override {
    statementCache().clear();
    inner_->close();
    inTransaction_ = false;
  }
  std::unique_ptr<BackendStatement> prepare(const std::string& sql, std::vector<std::size_t> order) override {
    ++state_->prepares;
    return std::make_unique<BreakingStatement>(inner_->prepare(sql, std::move(order)), state_);
  }
  void beginTransaction() override {
    inner_->beginTransaction();
    inTransaction_ = true;
  }
  void commit() override {
    inner_->commit();
    inTransaction_ = false;
  }
  void rollback() noexcept override {
    inner_->rollback();
    inTransaction_ = false;
  }

 private:
  std::unique_ptr<Backend> inner_;
  std::shared_ptr<LinkState> state_;
};

// The test opens the backend itself before handing it to adoptBackend, so opens is already 1 when
// a test starts. Members are destroyed in reverse order: conn_ first, then state_, then dir_,
// which removes the folder only after the connection is gone.
class ReconnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto backend = std::make_unique<BreakingBackend>(dir_ / "r.db", state_);
    backend->open();
    conn_ = adoptBackend(std::move(backend), "R");
    conn_.execute("create table T (ID INTEGER)");
  }
  // Builds a new Query on each call, so every call goes through the statement cache and can count
  // a prepare or a reconnect.
  std::int64_t rows() {
    Query q(conn_, "select count(*) as N from T");
    q.open();
    return q.field("N").asInteger();
  }
  TempDir dir_;
  std::shared_ptr<LinkState> state_ = std::make_shared<LinkState>();
  Connection conn_;
};

// Trace: opens is 1 after SetUp. Insert 1 succeeds. With failures=1, the write fails and is not
// retried, yet the link is reopened (opens 2), and only row 1 exists. A read with failures=1
// fails, reconnects (opens 3) and succeeds on the retry.
TEST_F(ReconnectTest, ALostLinkIsReopenedAndOnlyAReadRunsAgain) {
  Query ins(conn_, "insert into T (ID) values (:ID)");
  ins.bind("ID", 1).execute();
  state_->failures = 1;
  ins.bind("ID", 2);
  try {
    ins.execute();  // it may have been applied before the link broke: never run twice by the layer
    ADD_FAILURE() << "run again";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
  }
  EXPECT_EQ(state_->opens, 2);  // the next statement has a new link
  EXPECT_EQ(rows(), 1);

  state_->failures = 1;
  EXPECT_EQ(rows(), 1);  // a read runs again on a new link
  EXPECT_EQ(state_->opens, 3);

  state_->failures = 2;  // the retry fails too: the error reaches the caller
  try {
    rows();
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ConnectionLost);
    EXPECT_STREQ(e.what(), "Communication link failure");
  }
  // Both queued failures were used up by the attempt and its retry, so the link works again and
  // the count is still 1.
  EXPECT_EQ(rows(), 1);
}

// Inside a transaction, a lost link is neither reopened (opens stays 1) nor retried. Running the
// second insert on a new link would not carry the transaction's first insert. After the rollback
// the table is empty.
TEST_F(ReconnectTest, NoRetryInsideATransaction) {
  conn_.beginTransaction();
  conn_.execute("insert into T (ID) values (1)");
  state_->failures = 1;
  EXPECT_THROW(conn_.execute("insert into T (ID) values (2)"), DbError);
  EXPECT_EQ(state_->opens, 1);
  conn_.rollback();
  EXPECT_EQ(rows(), 0);
}

using StatementCacheTest = ReconnectTest;

// Cached statements are keyed by SQL text and outlive the Query objects. Three queries with one
// text prepare once (before+1), and two rows() calls prepare once more (before+2).
TEST_F(StatementCacheTest, ATextRunAgainIsNotPreparedAgain) {
  conn_.execute("insert into T (ID) values (1)");
  const int before = state_->prepares;
  for (int id = 2; id <= 4; ++id) {
    Query ins(conn_, "insert into T (ID) values (:ID)");
    ins.bind("ID", id).execute();
  }
  EXPECT_EQ(state_->prepares, before + 1);
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(state_->prepares, before + 2);
}

// The inner query runs the same text while the outer one is still open, so it must get its own
// statement. Six pairs, 21 through 33, show the outer cursor kept its place.
TEST_F(StatementCacheTest, TwoOpenQueriesOfOneTextRunApart) {
  conn_.execute("insert into T (ID) values (1); insert into T (ID) values (2); insert into T (ID) values (3)");
  const char* text = "select ID from T where ID >= :DESDE order by ID";
  std::vector<std::string> seen;
  Query outer(conn_, text);
  for (outer.bind("DESDE", 2).open(); !outer.eof(); outer.next()) {
    Query inner(conn_, text);
    for (inner.bind("DESDE", 1).open(); !inner.eof(); inner.next()) {
      seen.push_back(outer.field("ID").asString() + inner.field("ID").asString());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"21", "22", "23", "31", "32", "33"}));
}

// close clears the cache. The next query reopens the link (opens 2) and prepares again (before+1).
// The count is 0 because T was only created.
TEST_F(StatementCacheTest, AReopenedLinkPreparesAgain) {
  rows();
  const int before = state_->prepares;
  conn_.close();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(state_->opens, 2);
  EXPECT_EQ(state_->prepares, before + 1);
}

// After kCapacity+10 distinct texts the cache holds exactly kCapacity. The newest text is served
// without a prepare. Text 0, run earliest, has been evicted and is prepared again.
TEST_F(StatementCacheTest, KeepsTheTextsRunLastUpToItsCapacity) {
  const auto texto = [](std::size_t i) { return "select " + std::to_string(i) + " as X"; };
  const std::size_t total = StatementCache::kCapacity + 10;
  for (std::size_t i = 0; i < total; ++i) {
    Query q(conn_, texto(i));
    q.open();
    ASSERT_EQ(q.field("X").asInteger(), static_cast<std::int64_t>(i));
  }
  EXPECT_EQ(conn_.backend().statementCache().size(), StatementCache::kCapacity);
  const int before = state_->prepares;
  Query(conn_, texto(total - 1)).open();
  EXPECT_EQ(state_->prepares, before);
  Query(conn_, texto(0)).open();
  EXPECT_EQ(state_->prepares, before + 1);
}

// The braces destroy the first Query before the schema changes. The later "select *" must still
// see the new column NOME instead of the old column list.
TEST_F(StatementCacheTest, ACachedStatementFollowsASchemaChange) {
  rows();
  const char* text = "select * from T";
  { Query(conn_, text).open(); }
  conn_.execute("drop table T; create table T (ID INTEGER, NOME TEXT); insert into T values (7, 'sete')");
  Query q(conn_, text);
  q.open();
  EXPECT_EQ(q.field("NOME").asString(), "sete");
}

}  // namespace
}  // namespace krx::db
