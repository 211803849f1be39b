// Statements, binding, results, errors and metadata, run on the native SQLite backend and on the ODBC path
// (unixODBC with the SQLite ODBC driver) with the same test bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "base/datetime.h"
#include "db/table.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::NativeSqlite;
using testing::OdbcSqlite;
using testing::PathNames;
using testing::Paths;
using testing::TempDir;

// Each Path type in Paths supplies a connection definition for a database file, so every
// TYPED_TEST body runs once per backend path against a fresh file in its own temporary directory.
template <typename Path>
class BackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // conn_ is declared after dir_, so it is destroyed first and the connection is closed before
    // the temporary directory goes away.
    conn_ = Connection::open(Path::definition(dir_ / "test.db"));
    // NOME uses COLLATE NOCASE, which the case-insensitive comparison and duplicate-key tests rely
    // on; DATA is declared REAL yet must round-trip a date value.
    conn_.execute(
        "create table T (ID INTEGER primary key, NOME TEXT COLLATE NOCASE, VALOR REAL, DATA REAL, DADOS BLOB)");
  }

  // Reads column 0 of the current row with no eof check, so it suits only single-row aggregates
  // such as count(*).
  std::int64_t count(const std::string& sql) {
    Query q(conn_, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }

  TempDir dir_;
  Connection conn_;
};

TYPED_TEST_SUITE(BackendTest, Paths, PathNames);

TYPED_TEST(BackendTest, ParametersAreBoundByNameAndColonsElsewhereAreText) {
  // In every case the parameter :P feeds column B, and something that looks like a parameter (:Q
  // or a colon) sits in a literal, comment or identifier of column A.
  struct Case {
    const char* name;
    const char* sql;
    const char* first;  // column 0 as text; column 1 is always the parameter
  } cases[] = {
      {"repeated name, other case", "select :P as A, :p as B", "x"},
      {"colon in literal", "select ':P' as A, :P as B", ":P"},
      {"quote escape inside literal", "select 'it''s :P' as A, :P as B", "it's :P"},
      {"double colon in literal", "select 'a::b' as A, :P as B", "a::b"},
      {"line comment", "select :P as A -- :Q is no parameter\n , :P as B", "x"},
      {"block comment", "select /* :Q */ :P as A, /* : */ :P as B", "x"},
      {"quoted identifier", "select 'y' as [A:Q], :P as B", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q(this->conn_, c.sql);
    // Binding Q must throw, which shows no :Q inside literals, comments or the bracketed
    // identifier was taken as a parameter; in the first case :P and :p share one binding.
    EXPECT_THROW(q.bind("Q", 1), std::invalid_argument);
    q.bind("P", "x");
    q.open();
    ASSERT_FALSE(q.eof());
    ASSERT_EQ(q.fieldCount(), 2u);
    // The literal must come back as written, quote escape undone, e.g. 'it''s :P' reads as it's :P
    // with its colon intact.
    EXPECT_EQ(q.field(std::size_t{0}).asString(), c.first);
    EXPECT_EQ(q.field("B").asString(), "x");
  }
}

TYPED_TEST(BackendTest, TypedValuesRoundTrip) {
  // A leap day with 123 ms, so the comparison below checks both the calendar and millisecond
  // precision.
  const TDateTime when = encodeDateTime(2024, 2, 29, 13, 45, 30, 123);
  // Zero bytes at the start and in the middle check that the blob is not cut at the first zero.
  const Bytes blob{0x00, 0xFF, 0x10, 0x00, 0x7F};
  const std::string text = "Ordem ação – 工程 ✓";
  // 2^40 = 1099511627776, beyond the 32-bit range, so ID must travel as a 64-bit integer.
  const std::int64_t big = std::int64_t{1} << 40;
  {
    Query ins(this->conn_, "insert into T (ID, NOME, VALOR, DATA, DADOS) values (:ID, :NOME, :VALOR, :DATA, :DADOS)");
    ins.bind("ID", big).bind("NOME", text).bind("VALOR", 1234.5).bind("DATA", Value::date(when)).bind("DADOS", blob);
    EXPECT_EQ(ins.execute(), 1);
    // Rebinding the same Query replaces every earlier value; bindDateOrNull with 0.0 stores null,
    // as the loop below checks for DATA.
    ins.bind("ID", 2).bindNull("NOME").bindNull("VALOR").bindDateOrNull("DATA", 0.0).bindNull("DADOS");
    EXPECT_EQ(ins.execute(), 1);
  }
  // Lower-case names in the select and mixed-case names in field() check that lookup by name
  // ignores case; desc order puts the 2^40 row first.
  Query q(this->conn_, "select id, nome, valor, data, dados from T order by ID desc");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.field("ID").asInteger(), big);
  EXPECT_EQ(q.field("Nome").asString(), text);
  EXPECT_DOUBLE_EQ(q.field("valor").asFloat(), 1234.5);
  EXPECT_EQ(toMilliseconds(q.field("DATA").asDateTime()), toMilliseconds(when));
  EXPECT_EQ(q.field("DADOS").asBytes(), blob);
  q.next();
  ASSERT_FALSE(q.eof());
  // A null reads as 0, "" and 0.0 through the accessors instead of throwing.
  for (const char* f : {"NOME", "VALOR", "DATA", "DADOS"}) {
    SCOPED_TRACE(f);
    const Value v = q.field(f);
    EXPECT_TRUE(v.isNull());
    EXPECT_EQ(v.asInteger(), 0);
    EXPECT_EQ(v.asString(), "");
    EXPECT_EQ(v.asDateTime(), 0.0);
  }
  q.next();
  EXPECT_TRUE(q.eof());
  EXPECT_THROW(q.field("NAO_EXISTE"), DbError);
}

// An unbound :A reaches the server as null, so coalesce returns the literal 'null'.
TYPED_TEST(BackendTest, UnboundParameterIsNull) {
  Query q(this->conn_, "select coalesce(:A, 'null') as R");
  q.open();
  EXPECT_EQ(q.field("R").asString(), "null");
}

TYPED_TEST(BackendTest, ServerErrorsCarryTheServerText) {
  struct Case {
    const char* name;
    const char* sql;
    const char* text;
    ErrorKind kind;
  } cases[] = {
      {"missing table", "select * from NAO_EXISTE", "no such table: NAO_EXISTE", ErrorKind::Syntax},
      {"syntax", "selec 1", "syntax error", ErrorKind::Syntax},
      {"primary key", "insert into T (ID) values (1)", "UNIQUE constraint failed: T.ID", ErrorKind::Constraint},
  };
  // Row 1 exists before the loop, so the primary-key case fails with a UNIQUE error.
  this->conn_.execute("insert into T (ID) values (1)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Query q(this->conn_, c.sql);
      q.open();
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
  // The connection stays usable after errors.
  EXPECT_EQ(this->count("select count(*) as N from T"), 1);
}

TYPED_TEST(BackendTest, RepeatedExecuteWithNewBindsInsideTransaction) {
  // The counter must grow by at least kRows, one statement per execute.
  const std::uint64_t before = statementCount();
  constexpr int kRows = 2000;
  this->conn_.beginTransaction();
  // :ID appears twice with one binding, so i = 777 stores VALOR 388.5.
  Query ins(this->conn_, "insert into T (ID, NOME, VALOR) values (:ID, :NOME, :ID * 0.5)");
  for (int i = 1; i <= kRows; ++i) {
    ins.bind("ID", i).bind("NOME", "n" + std::to_string(i));
    ASSERT_EQ(ins.execute(), 1);
  }
  this->conn_.commit();
  EXPECT_GE(statementCount() - before, static_cast<std::uint64_t>(kRows));
  EXPECT_EQ(this->count("select count(*) as N from T"), kRows);
  Query q(this->conn_, "select NOME, VALOR from T where ID = :ID");
  // The first, a middle and the last row; rebinding and reopening q returns the new row each time.
  for (int i : {1, 777, kRows}) {
    q.bind("ID", i);
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("NOME").asString(), "n" + std::to_string(i));
    EXPECT_DOUBLE_EQ(q.field("VALOR").asFloat(), i * 0.5);
  }
}

TYPED_TEST(BackendTest, RollbackDiscardsTheTransaction) {
  this->conn_.beginTransaction();
  // execute takes its parameters as name/value pairs.
  this->conn_.execute("insert into T (ID) values (:ID)", {{"ID", Value(5)}});
  this->conn_.rollback();
  EXPECT_EQ(this->count("select count(*) as N from T"), 0);
}

TYPED_TEST(BackendTest, RecordCountBuffersWithoutDisturbingIteration) {
  for (int i = 1; i <= 5; ++i) this->conn_.execute("insert into T (ID) values (:ID)", {{"ID", Value(i)}});
  Query q(this->conn_, "select ID from T order by ID");
  q.open();
  // open leaves the query on row 1; recordCount must then report all 5 rows yet iteration resumes
  // from row 2.
  q.next();  // on row 2
  EXPECT_EQ(q.recordCount(), 5);
  std::vector<std::int64_t> seen;
  for (; !q.eof(); q.next()) seen.push_back(q.field("id").asInteger());
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 3, 4, 5}));
  EXPECT_EQ(q.recordCount(), 5);

  // An empty result still reports its column.
  Query empty(this->conn_, "select ID from T where ID < 0");
  empty.open();
  EXPECT_TRUE(empty.eof());
  EXPECT_EQ(empty.recordCount(), 0);
  EXPECT_EQ(empty.fieldCount(), 1u);
}

TYPED_TEST(BackendTest, SeveralStatementsInOneText) {
  // Result 2 matches the update alone (IDs 1 and 2); a sum over all three statements would be 4.
  const std::int64_t affected = this->conn_.execute(
      "insert into T (ID) values (1); insert into T (ID) values (2); update T set NOME = 'a' where ID >= :MIN",
      {{"MIN", Value(1)}});
  EXPECT_EQ(affected, 2);
  // The delete runs first, and the select supplies the result row: one row left, with max NOME
  // 'a'.
  Query q(this->conn_, "delete from T where ID = 1; select count(*) as N, max(NOME) as M from T");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.field("N").asInteger(), 1);
  EXPECT_EQ(q.field("M").asString(), "a");
}

TYPED_TEST(BackendTest, TextComparisonIgnoresCase) {
  this->conn_.execute("insert into T (ID, NOME) values (1, 'Fresa CNC')");
  EXPECT_EQ(this->count("select count(*) as N from T where NOME = 'FRESA cnc'"), 1);
}

TYPED_TEST(BackendTest, CreateTableAndMetadata) {
  Connection& c = this->conn_;
  EXPECT_FALSE(c.tableExists("TINI"));
  // Composite key on SESSAO and CHAVE named PK_TINI; columnDataType reports the String type as
  // "text" and Blob as "blob".
  createTable(c, "TINI",
              {{"SESSAO", FieldDef::Type::String, 1000},
               {"CHAVE", FieldDef::Type::String, 1000},
               {"VALOR", FieldDef::Type::Blob, 0}},
              "PK_TINI", {"SESSAO", "CHAVE"});
  EXPECT_TRUE(c.tableExists("TINI"));
  EXPECT_TRUE(c.tableExists("tini"));
  EXPECT_EQ(c.columnDataType("TINI", "valor"), "blob");
  EXPECT_EQ(c.columnDataType("tini", "SESSAO"), "text");
  // A missing column or table gives an empty type rather than an error.
  EXPECT_EQ(c.columnDataType("TINI", "NAO_EXISTE"), "");
  EXPECT_EQ(c.columnDataType("NAO_EXISTE", "VALOR"), "");

  Query ins(c, "insert into TINI (SESSAO, CHAVE, VALOR) values (:S, :C, :V)");
  ins.bind("S", "SERVIDOR_COLETOR").bind("C", "INTERVALO_DDO").bind("V", Bytes{'0', '2'});
  ins.execute();
  // Only S is rebound; C and V keep their earlier values.
  ins.bind("S", "servidor_coletor");  // same key under the case-insensitive collation
  try {
    ins.execute();
    ADD_FAILURE() << "duplicate key accepted";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Constraint) << e.what();
  }
  // C is changed too, so the failure can only come from the null key.
  ins.bind("C", "X").bindNull("S");
  EXPECT_THROW(ins.execute(), DbError);  // key columns are not null
}

TYPED_TEST(BackendTest, ClosedConnectionReopensOnNextStatement) {
  this->conn_.execute("insert into T (ID) values (1)");
  Query q(this->conn_, "select count(*) as N from T");
  q.open();
  // The Query prepared before close must still work: the next open reopens the connection.
  this->conn_.close();
  EXPECT_FALSE(this->conn_.isOpen());
  q.open();
  EXPECT_TRUE(this->conn_.isOpen());
  EXPECT_EQ(q.field("N").asInteger(), 1);
}

TYPED_TEST(BackendTest, TableFromQuery) {
  this->conn_.execute("insert into T (ID, NOME) values (1, 'a'); insert into T (ID, NOME) values (2, null)");
  Query q(this->conn_, "select ID, NOME from T order by ID");
  q.open();
  // Table copies every row; its column lookup ignores case, and an unknown name throws
  // std::out_of_range rather than DbError.
  const Table t = Table::fromQuery(q);
  ASSERT_EQ(t.rowCount(), 2u);
  EXPECT_EQ(t.columnIndex("nome"), 1);
  EXPECT_EQ(t.at(0, "NOME").asString(), "a");
  EXPECT_TRUE(t.at(1, "NOME").isNull());
  EXPECT_THROW(t.at(0, "X"), std::out_of_range);
}

TYPED_TEST(BackendTest, TranslatedStatementsUseTheProcessClockAndCalendarRules) {
  const TDateTime pinned = encodeDateTime(2024, 1, 31, 10, 30, 0, 250);
  // Pins the process clock, so getdate() must equal the pinned time to the millisecond.
  ScopedClock clock(pinned);
  // getdate, dateadd and top are translated for the backend; dateadd of one month from 2024-01-31
  // must give 2024-02-29.
  Query q(this->conn_, "select getdate() as AGORA, dateadd(month, 1, :D) as MES, top_x.N from "
                       "(select top 1 count(*) as N from T) top_x");
  q.bind("D", Value::date(encodeDate(2024, 1, 31)));
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(toMilliseconds(q.field("AGORA").asDateTime()), toMilliseconds(pinned));
  EXPECT_EQ(toMilliseconds(q.field("MES").asDateTime()), toMilliseconds(encodeDate(2024, 2, 29)));
  EXPECT_EQ(q.field("N").asInteger(), 0);
}

TYPED_TEST(BackendTest, SeparateConnectionsSeeCommittedRows) {
  // A second connection to the same file sees a row inserted outside any transaction.
  Connection other = Connection::open(TypeParam::definition(this->dir_ / "test.db"));
  this->conn_.execute("insert into T (ID) values (1)");
  Query q(other, "select count(*) as N from T");
  q.open();
  EXPECT_EQ(q.field("N").asInteger(), 1);
}

// Statements run again (kept by a query or by the connection) start their result afresh, with new values,
// across transactions and after rows were left unread.
TYPED_TEST(BackendTest, KeptStatementsRunAgainAcrossTransactions) {
  const std::string contagem = "select count(*) as N from T where VALOR >= :MINIMO";
  // Each call builds a new Query with the same text, so a statement kept by the connection runs
  // again with a new MINIMO.
  auto contar = [&](double minimo) {
    Query q(this->conn_, contagem);
    q.bind("MINIMO", minimo);
    q.open();
    return q.field("N").asInteger();
  };
  auto inserir = [&](int id, double valor) {
    Query q(this->conn_, "insert into T (ID, VALOR) values (:ID, :VALOR)");
    q.bind("ID", id).bind("VALOR", valor).execute();
  };
  inserir(1, 10);
  EXPECT_EQ(contar(0), 1);
  // Stays open with rows unread across the transactions below.
  Query parcial(this->conn_, "select ID from T order by ID");  // one row read each time, the rest left
  parcial.open();
  for (int rodada = 0; rodada < 3; ++rodada) {
    SCOPED_TRACE(rodada);
    this->conn_.beginTransaction();
    inserir(10 + rodada, 20);
    // Every row added in the loop has VALOR 20 ≥ 15 while row 1 has 10, so round 0 counts 1 and
    // round 2 counts 3.
    EXPECT_EQ(contar(15), rodada + 1);
    this->conn_.commit();
    EXPECT_EQ(contar(0), rodada + 2);
    // Reopening the partly read query starts again at the first row.
    parcial.open();
    EXPECT_EQ(parcial.field("ID").asInteger(), 1);
    Query outra(this->conn_, "select ID from T order by ID");
    outra.open();
    EXPECT_EQ(outra.field("ID").asInteger(), 1);
  }
  parcial.close();
  this->conn_.beginTransaction();
  inserir(20, 30);
  this->conn_.rollback();
  EXPECT_EQ(contar(25), 0);
  // The rolled-back row is gone: 4 is row 1 plus the three rows from the loop.
  EXPECT_EQ(contar(0), 4);
}

}  // namespace
}  // namespace krx::db
