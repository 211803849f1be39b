// The loadable extension libkrx_sqlite_ext.so: the same functions as the native registration, loaded into a
// plain SQLite connection and through the SQLite ODBC driver; both paths read the same names and values.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "db/backend.h"
#include "base/clock.h"
#include "db/connection.h"
#include "base/datetime.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::NativeSqlite;
using testing::OdbcSqlite;
using testing::PathNames;
using testing::Paths;
using testing::TempDir;

// The extension is loaded into a bare in-memory connection with none of the program's own
// registration, so every function below comes from the shared library.
TEST(SqliteExtension, LoadsIntoAPlainConnectionAndFollowsTheProcessClock) {
  const std::string path = sqliteExtensionPath().string();
  ASSERT_FALSE(path.empty()) << "libkrx_sqlite_ext.so not found";
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Closes the connection on every exit, including a failed ASSERT further down.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  // Extension loading is off by default for a connection and must be enabled before
  // sqlite3_load_extension.
  ASSERT_EQ(sqlite3_enable_load_extension(raw, 1), SQLITE_OK);
  char* err = nullptr;
  // A null entry point lets SQLite derive the init function name itself; err carries its message
  // on failure.
  ASSERT_EQ(sqlite3_load_extension(raw, path.c_str(), nullptr, &err), SQLITE_OK) << (err ? err : "");

  const TDateTime fixed = encodeDateTime(2023, 1, 31, 7, 8, 9, 10);
  // While clock lives, the test expects getdate() inside SQLite to return fixed, not the wall
  // time.
  ScopedClock clock(fixed);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "select getdate(), dateadd('month', 1, getdate()), datepart('weekday', '2024-03-03'), "
                               "charindex('B', 'abc'), krx_substring('ação', 2, 1)",
                               -1, &stmt, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> guard(stmt, &sqlite3_finalize);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(toMilliseconds(sqlite3_column_double(stmt, 0)), toMilliseconds(fixed));
  // 31 January plus one month clamps to 28 February 2023, keeping the time of day.
  EXPECT_EQ(toMilliseconds(sqlite3_column_double(stmt, 1)), toMilliseconds(encodeDateTime(2023, 2, 28, 7, 8, 9, 10)));
  // 3 March 2024 is a Sunday, weekday 1. charindex finds 'B' in 'abc' at 2 regardless of case.
  // krx_substring counts characters, not UTF-8 bytes, so position 2 of 'ação' is 'ç'.
  EXPECT_EQ(sqlite3_column_int(stmt, 2), 1);
  EXPECT_EQ(sqlite3_column_int(stmt, 3), 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)), "ç");
}

// Typed fixture per path. NOME is declared nocase, so the query's 'TORNO' matches the row 'Torno'.
template <typename Path>
class TranslatedOnBothPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Connection::open(Path::definition(dir_ / "paths.db"));
    conn_.execute("create table T (COD integer, NOME text collate nocase, NOME2 text, D real)");
    // Two statements in one call share the single :D binding.
    conn_.execute("insert into T values (1, 'Torno', 'CNC', :D); insert into T values (2, 'Fresa', null, :D)",
                  {{"D", Value::date(encodeDateTime(2024, 1, 31, 12, 0, 0))}});
  }

  TempDir dir_;
  Connection conn_;
};

TYPED_TEST_SUITE(TranslatedOnBothPaths, Paths, PathNames);

// Unaliased columns take SQL Server's names: a qualified column loses its table prefix, and an
// expression keeps its own text, as with count(*).
TYPED_TEST(TranslatedOnBothPaths, SameNamesAndValues) {
  const TDateTime fixed = encodeDateTime(2024, 6, 10, 15, 30, 12, 345);
  ScopedClock clock(fixed);
  Query q(this->conn_,
          "select top 1 T.COD, count(*), DATEADD(month, 1, T.D) as D2, GETDATE() as AGORA, "
          "T.NOME + ' - ' + T.NOME2 as DESCR, cast(count(*) as decimal) / 3 from T where T.NOME = 'TORNO' "
          "group by T.COD, T.D, T.NOME, T.NOME2 order by T.COD");
  q.open();
  ASSERT_FALSE(q.eof());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < q.fieldCount(); ++i) names.push_back(q.fieldName(i));
  EXPECT_EQ(names, (std::vector<std::string>{"COD", "count(*)", "D2", "AGORA", "DESCR", "cast(count(*) as decimal) / 3"}));
  EXPECT_EQ(q.field("COD").asInteger(), 1);
  EXPECT_EQ(q.field("count(*)").asInteger(), 1);
  // 2024 is a leap year, so 31 January plus one month is 29 February.
  EXPECT_EQ(toMilliseconds(q.field("D2").asDateTime()), toMilliseconds(encodeDateTime(2024, 2, 29, 12, 0, 0)));
  EXPECT_EQ(toMilliseconds(q.field("AGORA").asDateTime()), toMilliseconds(fixed));
  EXPECT_EQ(q.field("DESCR").asString(), "Torno - CNC");
  // Read by index because of its long name. cast(count as decimal) / 3 must divide as a fraction,
  // not as integers.
  EXPECT_NEAR(q.field(std::size_t{5}).asFloat(), 1.0 / 3.0, 1e-12);
  q.next();
  EXPECT_TRUE(q.eof());
}

}  // namespace
}  // namespace krx::db
