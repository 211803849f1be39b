// Constructs whose SQLite form once differed from SQL Server, run through the SQLite backend: each gives the
// result SQL Server's documentation states (or the error it raises).
#include <gtest/gtest.h>

#include <string>

#include "base/datetime.h"
#include "db/connection.h"
#include "db/error.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using testing::NativeSqlite;
using testing::TempDir;

class FidelityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = Connection::open(NativeSqlite::definition(dir_ / "fidelity.db"));
    conn_.execute("create table T (ID INTEGER PRIMARY KEY, I INTEGER, R REAL, S TEXT COLLATE NOCASE, D REAL)");
    // Row 1: I 1, R 1.0, S 'x', D 17/05/2024 10:00. Row 2: I 2, R 2.0, S '2024-05-17', D 18/05/2024 00:00.
    conn_.execute("insert into T (ID, I, R, S, D) values (1, 1, 1.0, 'x', :D1), (2, 2, 2.0, '2024-05-17', :D2)",
                  {{"D1", encodeDateTime(2024, 5, 17, 10)}, {"D2", encodeDate(2024, 5, 18)}});
  }

  TempDir dir_;
  Connection conn_;
};

TEST_F(FidelityTest, ConstructsGiveSqlServersResult) {
  struct Case {
    const char* construct;
    const char* tsql;
    Value expected;  // compared with its type: an int is not a float
  } cases[] = {
      // CONCAT_NULL_YIELDS_NULL is ON: "concatenating a null value with a string yields a NULL result".
      {"string + NULL literal", "select 'abc' + NULL as v", Value()},
      {"NULL literal + string", "select NULL + 'abc' as v", Value()},
      {"text column + NULL literal", "select S + null as v from T where ID = 1", Value()},
      // A string literal compared with a datetime is converted to datetime (data type precedence).
      {"date column >= date text", "select count(*) as v from T where D >= '2024-05-17'", Value(2)},
      {"date column < date text", "select count(*) as v from T where D < '2024-05-17'", Value(0)},
      {"date column > date and time text", "select count(*) as v from T where D > '2024-05-17 10:00:00'", Value(1)},
      {"date text <= date column", "select count(*) as v from T where '2024-05-18T00:00:00' <= D", Value(1)},
      {"text column = date text stays text", "select count(*) as v from T where S = '2024-05-17'", Value(1)},
      {"date parameter < date text", "select count(*) as v from T where :P < '2024-05-18'", Value(2)},
      // datetime to float: days (and fraction) after 1900-01-01.
      {"cast(datetime as float), day 1", "select cast(cast('1900-01-02' as datetime) as float) as v", Value(1.0)},
      {"cast(datetime as float)", "select cast(cast('2024-05-17 12:00' as datetime) as float) as v", Value(45427.5)},
      {"convert(float, dateadd(...))", "select convert(float, dateadd(day, 1, '1900-01-01')) as v", Value(1.0)},
      // AVG: "int" for int expressions, the fraction truncated.
      {"avg of integers", "select avg(I) as v from T", Value(1)},
      {"avg of negative integers", "select avg(-I) as v from T", Value(-1)},
      {"avg of floats", "select avg(R) as v from T", Value(1.5)},
      {"avg of no row", "select avg(I) as v from T where ID = 3", Value()},
      // ROUND with a negative length rounds the integer part.
      {"round(748.58, -1)", "select round(748.58, -1) as v", Value(750.0)},
      {"round(748.58, -2)", "select round(748.58, -2) as v", Value(700.0)},
      {"round(748.58, -4)", "select round(748.58, -4) as v", Value(0.0)},
      {"round of an int stays an int", "select round(150, -2) as v", Value(200)},
      {"round(-150, -2) away from zero", "select round(-150, -2) as v", Value(-200)},
      // ISNULL: "replacement_value is returned after it is implicitly converted to the type of check_expression".
      {"isnull into int", "select isnull(cast(null as int), 1.5) as v", Value(1)},
      {"isnull into float", "select isnull(cast(null as float), '2.5') as v", Value(2.5)},
      {"isnull into varchar(3) truncates", "select isnull(cast(null as varchar(3)), 'abcdef') as v", Value("abc")},
      {"isnull into int from len", "select isnull(len(cast(null as varchar(5))), '7') as v", Value(7)},
      // int + varchar: int has the higher precedence, the text is converted.
      {"int column + numeric text", "select I + '5' as v from T where ID = 1", Value(6)},
      {"numeric text + int column", "select '5' + I as v from T where ID = 2", Value(7)},
      {"float column + numeric text", "select R + '0.5' as v from T where ID = 1", Value(1.5)},
      {"text column + numeric text", "select S + '5' as v from T where ID = 1", Value("x5")},
      {"int literal + numeric text", "select 1 + '5' as v", Value(6)},
      {"two numeric texts join", "select '1' + '5' as v", Value("15")},
      // UPPER/LOWER of the Windows-1252 letters.
      {"upper of accented letters", "select upper('ação é ü ÿ œ') as v", Value("AÇÃO É Ü Ÿ Œ")},
      {"lower of accented letters", "select lower('ÉDIPO ÇÃ Š') as v", Value("édipo çã š")},
      {"upper of a column", "select upper(S + 'ção') as v from T where ID = 1", Value("XÇÃO")},
      // A varchar compared with an int is converted to int.
      {"numeric text = int", "select case when '10' = 10 then 1 else 0 end as v", Value(1)},
      {"numeric text < int", "select case when '9' < 10 then 1 else 0 end as v", Value(1)},
      {"int > numeric text", "select case when 10 > '9' then 1 else 0 end as v", Value(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.construct) + ": " + c.tsql);
    try {
      Query q(conn_, c.tsql);
      if (std::string(c.tsql).find(":P") != std::string::npos) q.bind("P", encodeDate(2024, 5, 17));
      q.open();
      ASSERT_FALSE(q.eof());
      EXPECT_EQ(q.field("v"), c.expected) << q.field("v").asString();
    } catch (const DbError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

// An int plus a text that holds a number of another type: SQL Server's conversion error.
TEST_F(FidelityTest, TextThatHoldsNoIntegerFailsNextToAnInteger) {
  struct Case {
    const char* tsql;
    const char* message;
  } cases[] = {
      {"select I + '1.5' as v from T where ID = 1", "Conversion failed when converting the varchar value '1.5' to data type int."},
      {"select '2.5' + I as v from T where ID = 1", "Conversion failed when converting the varchar value '2.5' to data type int."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsql);
    try {
      Query q(conn_, c.tsql);
      q.open();
      ADD_FAILURE() << "no error: " << q.field("v").asString();
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace krx::db
