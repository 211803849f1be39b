// The translated statements run on a real SQLite database (raw sqlite3 API with the registered function set):
// SQL Server's answers for the date functions, and the rows each rewrite leaves behind.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/error.h"
#include "db/tsql_translate.h"
#include "tests/db/db_test_support.h"

namespace krx::db {
namespace {

using Bind = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<unsigned char>>;

// One column value copied out while the statement is on that row. type keeps SQLite's storage
// class; number and text hold the value read as double and as text.
struct Cell {
  int type = SQLITE_NULL;
  double number = 0;
  std::string text;

  bool isNull() const { return type == SQLITE_NULL; }
  // Truncates toward zero; exact for whole values up to 2^53.
  std::int64_t integer() const { return static_cast<std::int64_t>(number); }
};

struct Result {
  std::vector<std::string> names;
  std::vector<std::vector<Cell>> rows;

  // vector::at throws std::out_of_range on a bad row or column instead of reading past the end.
  const Cell& at(std::size_t row, std::size_t col) const { return rows.at(row).at(col); }
};

// A temporary SQLite file with the function set registered; runs T-SQL through the translation.
class SqliteDb {
 public:
  SqliteDb() {
    sqlite3* raw = nullptr;
    const std::string file = (dir_ / "test.db").string();
    // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed before throwing.
    if (sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      sqlite3_close(raw);
      throw std::runtime_error("cannot open " + file);
    }
    // db_ takes ownership only after a successful open, so its deleter never sees a failed handle.
    db_.reset(raw);
    // The function set is registered on the raw handle before any translated statement is
    // prepared.
    registerSqliteFunctions(raw);
    native("pragma synchronous = off");  // a throw-away file: no need to wait for the disk
  }

  /// Plain SQLite statements (schema and data), not translated.
  void native(const std::string& sql) {
    char* err = nullptr;
    // sqlite3_exec runs every statement in the string, so a schema script with several statements
    // works. The error text SQLite allocates is freed with sqlite3_free before the throw.
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string msg = err != nullptr ? err : "?";
      sqlite3_free(err);
      throw std::runtime_error(msg + " in: " + sql);
    }
  }

  /// Runs every statement of the translated text; the result is the one of the last statement.
  Result run(const std::string& tsql, const std::map<std::string, Bind>& params = {}) {
    // translateTsql may return several statements. Each one is prepared, bound and stepped to the
    // end. result is replaced per statement, so only the last statement's columns and rows are
    // returned.
    Result result;
    for (const std::string& sql : translateTsql(tsql)) {
      sqlite3_stmt* raw = nullptr;
      if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        // A prepare failure is reported as Syntax, and a step failure as Other.
        throw DbError(ErrorKind::Syntax, std::string(sqlite3_errmsg(db_.get())) + " in: " + sql);
      }
      // Finalizes the statement even when binding, stepping or a later throw leaves the loop.
      std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(raw, &sqlite3_finalize);
      for (const auto& [name, value] : params) {
        // Map keys carry no colon. Index 0 means this statement has no such parameter, so it is
        // skipped. One map can then serve a multi-statement text whose statements each use only
        // some of the names.
        const int index = sqlite3_bind_parameter_index(raw, (":" + name).c_str());
        if (index == 0) continue;
        std::visit(
            [&](const auto& v) {
              using T = std::decay_t<decltype(v)>;
              if constexpr (std::is_same_v<T, std::nullptr_t>) {
                sqlite3_bind_null(raw, index);
              } else if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_bind_int64(raw, index, v);
              } else if constexpr (std::is_same_v<T, double>) {
                sqlite3_bind_double(raw, index, v);
              } else if constexpr (std::is_same_v<T, std::string>) {
                // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time.
                sqlite3_bind_text(raw, index, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
              } else {
                sqlite3_bind_blob(raw, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
              }
            },
            value);
      }
      result = Result{};
      // Names are read before stepping, so a statement that returns no rows still reports its
      // columns.
      for (int c = 0; c < sqlite3_column_count(raw); ++c) result.names.emplace_back(sqlite3_column_name(raw, c));
      int rc;
      while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<Cell> row;
        for (int c = 0; c < sqlite3_column_count(raw); ++c) {
          Cell cell;
          // The storage class is taken before the double and text reads, since those reads may
          // convert the stored value.
          cell.type = sqlite3_column_type(raw, c);
          cell.number = sqlite3_column_double(raw, c);
          if (const unsigned char* t = sqlite3_column_text(raw, c)) cell.text = reinterpret_cast<const char*>(t);
          row.push_back(std::move(cell));
        }
        result.rows.push_back(std::move(row));
      }
      // Any result other than SQLITE_ROW ends the loop; only SQLITE_DONE counts as success.
      if (rc != SQLITE_DONE) throw DbError(ErrorKind::Other, std::string(sqlite3_errmsg(db_.get())) + " in: " + sql);
    }
    return result;
  }

  /// The single value of a one-row, one-column query.
  Cell value(const std::string& tsql, const std::map<std::string, Bind>& params = {}) {
    const Result r = run(tsql, params);
    // Zero rows, several rows or several columns are all errors here.
    if (r.rows.size() != 1 || r.rows[0].size() != 1) throw std::runtime_error("not one value: " + tsql);
    return r.rows[0][0];
  }

 private:
  // dir_ is declared before db_, so db_ is destroyed first and the database is closed before dir_
  // goes away.
  testing::TempDir dir_;
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db_{nullptr, &sqlite3_close};
};

// Dates are compared as whole milliseconds, so rounding noise in the day fraction does not fail a
// check.
std::int64_t ms(TDateTime v) { return toMilliseconds(v); }

// ---------------------------------------------------------------------------------------------------------

TEST(TsqlOnSqlite, DateFunctionsGiveSqlServerAnswers) {
  // A case expects either an integer, or, when integer holds kDate, the date in date.
  struct Case {
    const char* name;
    const char* expr;
    std::int64_t integer;  // expected integer result, or
    TDateTime date;         // expected date (when integer is kDate)
  };
  // INT64_MIN works as the marker because no expected integer uses it.
  constexpr std::int64_t kDate = INT64_MIN;
  // datediff counts boundaries crossed, not elapsed time. 23:00 to 01:00 crosses one midnight and
  // gives 1. Weeks start on Sunday, so Saturday 2 March to Sunday 3 March gives 1, and Sunday to
  // the next Saturday gives 0. Date zero is 1900-01-01, so datediff(dd, 0, '1900-01-10') is 9. The
  // "date part" forms count whole days from zero and add them back to zero, which drops the time
  // of day.
  const Case cases[] = {
      {"datediff counts the midnight crossed", "datediff(dd, '2024-01-31 23:00', '2024-02-01 01:00')", 1, 0},
      {"datediff within one day", "datediff(day, '2024-02-01 00:00', '2024-02-01 23:59:59.997')", 0, 0},
      {"datediff backwards", "datediff(dd, '2024-03-01', '2024-02-01')", -29, 0},
      {"datediff month boundary", "datediff(month, '2024-01-31', '2024-02-01')", 1, 0},
      {"datediff year boundary", "datediff(year, '2023-12-31 23:59:59', '2024-01-01')", 1, 0},
      {"datediff hour boundary", "datediff(hh, '2024-01-01 10:59:59', '2024-01-01 11:00')", 1, 0},
      {"datediff week Saturday to Sunday", "datediff(week, '2024-03-02', '2024-03-03')", 1, 0},
      {"datediff week Sunday to Saturday", "datediff(wk, '2024-03-03', '2024-03-09')", 0, 0},
      {"datediff from date zero", "datediff(dd, 0, '1900-01-10')", 9, 0},
      {"datediff milliseconds", "datediff(ms, '2024-01-01 00:00:00.100', '2024-01-01 00:00:01.350')", 1250, 0},
      {"dateadd month clamps at month end", "dateadd(month, 1, '2024-01-31')", kDate, encodeDate(2024, 2, 29)},
      {"dateadd month keeps the milliseconds", "dateadd(mm, 1, '2024-01-31 10:20:30.456')", kDate,
       encodeDateTime(2024, 2, 29, 10, 20, 30, 456)},
      {"dateadd year from February 29", "dateadd(yy, 1, '2024-02-29')", kDate, encodeDate(2025, 2, 28)},
      {"dateadd negative days", "dateadd(dd, -1, '2024-03-01')", kDate, encodeDate(2024, 2, 29)},
      {"dateadd truncates a fraction", "dateadd(dd, 1.9, '2024-03-01')", kDate, encodeDate(2024, 3, 2)},
      {"dateadd minutes past midnight", "dateadd(mi, 90, '2024-01-01 23:00')", kDate,
       encodeDateTime(2024, 1, 2, 0, 30)},
      {"dateadd milliseconds", "dateadd(ms, 250, '2024-01-01 00:00:00')", kDate,
       encodeDateTime(2024, 1, 1, 0, 0, 0, 250)},
      {"dateadd quarter", "dateadd(qq, 1, '2024-11-30')", kDate, encodeDate(2025, 2, 28)},
      {"date part of a date and time", "DATEADD(dd, 0, DATEDIFF(dd, 0, '2024-05-17 13:45:10.250'))", kDate,
       encodeDate(2024, 5, 17)},
      {"date part, other form", "dateadd(dd, datediff(dd, 0, '2024-05-17 13:45'), 0)", kDate, encodeDate(2024, 5, 17)},
      {"datetime zero is 1900-01-01", "cast(0 as datetime)", kDate, encodeDate(1900, 1, 1)},
      {"convert to date", "convert(date, '2024-05-17 13:45')", kDate, encodeDate(2024, 5, 17)},
      {"weekday of a Sunday", "datepart(dw, '2024-03-03')", 1, 0},
      {"weekday of a Saturday", "datepart(weekday, '2024-03-02')", 7, 0},
      {"week of Saturday January 6 2024", "datepart(wk, '2024-01-06')", 1, 0},
      {"week of Sunday January 7 2024", "datepart(wk, '2024-01-07')", 2, 0},
      {"ISO week", "datepart(iso_week, '2021-01-03')", 53, 0},
      {"day of year", "datepart(dy, '2024-12-31')", 366, 0},
      {"quarter", "datepart(qq, '2024-08-15')", 3, 0},
      {"milliseconds", "datepart(ms, '2024-08-15 10:11:12.345')", 345, 0},
      {"year of date zero", "year(0)", 1900, 0},
      {"month", "month('2024-08-15')", 8, 0},
      {"day of yyyymmdd", "day('20240517')", 17, 0},
      {"hour of an ISO text", "datepart(hour, '2024-05-17T13:45:00.000Z')", 13, 0},
      {"a time alone is on 1900-01-01", "datepart(year, '10:30')", 1900, 0},
  };
  SqliteDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each expression becomes a one-value query with the column named v.
    const Cell v = db.value(std::string("select ") + c.expr + " as v");
    if (c.integer == kDate) {
      // Dates must come back as SQLITE_FLOAT day numbers and the other results as SQLITE_INTEGER,
      // so the storage class is checked as well as the value.
      EXPECT_EQ(v.type, SQLITE_FLOAT);
      EXPECT_EQ(ms(v.number), ms(c.date)) << v.number << " vs " << c.date;
    } else {
      EXPECT_EQ(v.type, SQLITE_INTEGER);
      EXPECT_EQ(v.integer(), c.integer);
    }
  }
}

TEST(TsqlOnSqlite, DateTextsAndNulls) {
  SqliteDb db;
  // Conversion styles: 103 gives dd/mm/yyyy, 120 gives yyyy-mm-dd hh:mi:ss, and 121 adds
  // milliseconds, so .5 seconds prints as .500.
  EXPECT_EQ(db.value("select convert(varchar(10), cast('2024-05-17 13:45' as datetime), 103) as v").text, "17/05/2024");
  EXPECT_EQ(db.value("select convert(varchar(19), '2024-05-17 13:45:10', 120) as v").text, "2024-05-17 13:45:10");
  EXPECT_EQ(db.value("select convert(varchar, cast('2024-05-17 13:45:10.5' as datetime), 121) as v").text,
            "2024-05-17 13:45:10.500");
  // A null argument to the date functions gives null, not an error.
  EXPECT_TRUE(db.value("select dateadd(dd, 1, null) as v").isNull());
  EXPECT_TRUE(db.value("select datediff(dd, null, getdate()) as v").isNull());
  EXPECT_TRUE(db.value("select year(null) as v").isNull());
  try {
    // 30 February is not a date, so the test expects SQL Server's conversion message.
    db.value("select dateadd(dd, 1, '2024-02-30') as v");
    ADD_FAILURE() << "no error";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Conversion failed when converting date"), std::string::npos) << e.what();
  }
  // Adding a year to 9999 leaves the datetime range, and the test expects a DbError.
  EXPECT_THROW(db.value("select dateadd(year, 1, '9999-06-01') as v"), DbError);
}

TEST(TsqlOnSqlite, GetdateIsTheProcessClock) {
  const TDateTime fixed = encodeDateTime(2024, 6, 10, 15, 30, 12, 345);
  // The clock is fixed before the database opens. GETDATE() and CURRENT_TIMESTAMP both return
  // fixed, and GETDATE() - 1 is one day earlier because dates are day numbers.
  ScopedClock clock(fixed);
  SqliteDb db;
  const Result r = db.run("select GETDATE() as a, GETDATE() - 1 as b, DATEADD(dd, 0, DATEDIFF(dd, 0, GETDATE())) as c, "
                          "CURRENT_TIMESTAMP as d");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(ms(r.at(0, 0).number), ms(fixed));
  EXPECT_EQ(ms(r.at(0, 1).number), ms(fixed - 1));
  EXPECT_EQ(ms(r.at(0, 2).number), ms(encodeDate(2024, 6, 10)));
  EXPECT_EQ(ms(r.at(0, 3).number), ms(fixed));
}

TEST(TsqlOnSqlite, DatesStoredAsDayNumbers) {
  SqliteDb db;
  // The date and time columns are plain REAL, holding day numbers as the program stores them.
  db.native("create table TCTRL_PH (ID integer primary key, DATA real, INICIO real, DATA_FIM real, FIM real);"
            "create table TSEN_APONT (ID integer primary key, INICIO real, FIM real, QTDE_HORAS real)");
  const std::map<std::string, Bind> p = {{"D1", encodeDate(2024, 5, 17)}, {"I1", encodeTime(8, 30, 0)},
                                         {"D2", encodeDate(2024, 5, 17)}, {"I2", encodeTime(13, 0, 0)}};
  db.run("insert into TCTRL_PH (DATA, INICIO) values (:D1, :I1); insert into TCTRL_PH (DATA, INICIO) values (:D2, :I2)",
         p);
  // DATA + INICIO adds a day number and a fraction of a day. The descending order picks the 13:00
  // booking, giving 17/05/2024 13:00.
  const Cell last = db.value("select top 1 TCTRL_PH.DATA + TCTRL_PH.INICIO from TCTRL_PH order by TCTRL_PH.DATA desc, "
                             "TCTRL_PH.INICIO desc");
  EXPECT_EQ(ms(last.number), ms(encodeDateTime(2024, 5, 17, 13, 0)));

  // Row 1 has a zero start. The test expects DATEPART(year) of a stored 0.0 to be 1899, unlike the
  // literal 0 above, which reads as 1900-01-01. The delete therefore removes that row only.
  db.native("insert into TSEN_APONT (INICIO, FIM) values (0.0, 45000.5), (45000.25, 45000.5)");
  db.run("delete from\t TSEN_APONT where\t(DATEPART(year, TSEN_APONT.INICIO) = 1899) or "
         "(DATEPART(year, TSEN_APONT.FIM) = 1899)");
  // The surviving row spans 45000.5 - 45000.25 = 0.25 day, and 0.25 × 24 = 6 hours.
  db.run("update\tTSEN_APONT set\t\t  QTDE_HORAS = cast((TSEN_APONT.FIM - TSEN_APONT.INICIO) as float) * 24");
  const Result r = db.run("select INICIO, QTDE_HORAS from TSEN_APONT");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_DOUBLE_EQ(r.at(0, 1).number, 6.0);
}

// The where clause truncates DATA_FIM to its midnight before comparing, so the parameter is
// compared with the day, not with the stored moment. Rows 2 to 4 all become 4 March at 00:00, and
// row 6 (null) never matches.
TEST(TsqlOnSqlite, DayOfAColumnComparedWithAParameterKeepsTheRowsOfTheDay) {
  SqliteDb db;
  db.native("create table TCTRL_PH (ID integer primary key, DATA_FIM real);"
            "create index IX_TCTRL_PH_DATA_FIM on TCTRL_PH (DATA_FIM)");
  const TDateTime dia = encodeDate(2024, 3, 4);
  // 1: the day before at 23:59:59; 2: midnight; 3: noon; 4: 23:59:59.999; 5: the next midnight; 6: null.
  db.run("insert into TCTRL_PH (ID, DATA_FIM) values (1, :A), (2, :B), (3, :C), (4, :D), (5, :E), (6, null)",
         {{"A", dia - 1.0 / 86400}, {"B", dia}, {"C", dia + 0.5}, {"D", encodeDateTime(2024, 3, 4, 23, 59, 59, 999)},
          {"E", dia + 1}});
  struct Case {
    const char* name;
    const char* condicao;
    TDateTime p;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"on or after the day, from midnight", ">= :P", dia, {2, 3, 4, 5}},
      {"on or after a moment inside the day: the next day", ">= :P", dia + 0.25, {5}},
      {"after the day", "> :P", dia, {5}},
      {"after a moment inside the day", "> :P", dia + 0.25, {5}},
      {"up to the day's last instant", "<= :P", encodeDateTime(2024, 3, 4, 23, 59, 59, 999), {1, 2, 3, 4}},
      {"up to the day at midnight", "<= :P", dia, {1, 2, 3, 4}},
      {"before the day", "< :P", dia, {1}},
      {"before a moment inside the day", "< :P", dia + 0.25, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = db.run(std::string("select ID from TCTRL_PH where dateadd(dd, datediff(dd, 0, TCTRL_PH.DATA_FIM), 0) ") +
                                c.condicao + " order by ID",
                            {{"P", c.p}});
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < r.rows.size(); ++i) ids.push_back(r.at(i, 0).integer());
    EXPECT_EQ(ids, c.ids);
  }
}

// Trace: distinct operations with SEQUENCIA > 0 are A and B (C has 0), giving 2. Active machines
// are all three, because a null INATIVO counts as 0 through coalesce, giving 3. QTDE_OP_FILA must
// therefore be 2/3, not an integer quotient.
TEST(TsqlOnSqlite, CountCastToDecimalDividesAsAFraction) {
  SqliteDb db;
  db.native("create table TLISTA_TAREFA (COD_EMPRESA int, COD_TP_SERVICO int, COD_OPERACAO text, SEQUENCIA int);"
            "create table TMAQUINA (COD_EMPRESA int, CODIGO int, COD_TP_MAQUINA int, INATIVO int);"
            "create table TKPI_TP_MAQU (COD_EMPRESA int, COD_TP_MAQU int, QTDE_OP_FILA real);"
            "insert into TLISTA_TAREFA values (1, 7, 'A', 1), (1, 7, 'A', 2), (1, 7, 'B', 1), (1, 7, 'C', 0);"
            "insert into TMAQUINA values (1, 1, 7, 0), (1, 2, 7, 0), (1, 3, 7, null);"
            "insert into TKPI_TP_MAQU values (1, 7, 0)");
  db.run("update TKPI_TP_MAQU set TKPI_TP_MAQU.QTDE_OP_FILA = ( select cast(count(*) as decimal) from ( select distinct "
         "TLISTA_TAREFA.COD_OPERACAO from TLISTA_TAREFA where (TLISTA_TAREFA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) and "
         "(TLISTA_TAREFA.COD_TP_SERVICO = TKPI_TP_MAQU.COD_TP_MAQU) and (TLISTA_TAREFA.SEQUENCIA > 0) ) t1)/( select "
         "cast(count(*) as decimal) from TMAQUINA where (TMAQUINA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) and "
         "(TMAQUINA.COD_TP_MAQUINA = TKPI_TP_MAQU.COD_TP_MAQU) and (coalesce(TMAQUINA.INATIVO, 0) = 0) ) where "
         "(TKPI_TP_MAQU.COD_EMPRESA in (1))");
  EXPECT_NEAR(db.value("select QTDE_OP_FILA from TKPI_TP_MAQU").number, 2.0 / 3.0, 1e-12);
  // decimal with no scale rounds to a whole number (2.5 gives 3); decimal(10, 2) rounds 2.345 to
  // 2.35.
  EXPECT_DOUBLE_EQ(db.value("select cast(2.5 as decimal) as v").number, 3.0);
  EXPECT_DOUBLE_EQ(db.value("select cast(2.345 as decimal(10, 2)) as v").number, 2.35);
}

// A small job shop for the row-level rewrites.
class JobShop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Rows: P10 (seq 10, machine 5), P20 (seq 20, excluded from planning), P30 (seq 30, machine 6,
    // machine locked) and Q10 (another aux, machine 7). codigo compares without case.
    db_.native(
        "create table tpro_pro (cod_empresa int, cod_os int, cod_os_aux int, codigo text collate nocase, seq real, "
        "  nao_enviar_planejamento int, finalizado int, cod_maquina int, travar_maquina int);"
        "create table tctrl_ph (cod_empresa int, cod_os int, cod_os_aux int, cod_barr text, data real, inicio real);"
        "create table taponta_aberto (cod_empresa int, cod_os int, cod_os_aux int, cod_barr text, data real, "
        "  inicio real);"
        "insert into tpro_pro values (1, 100, 1, 'P10', 10, 0, 1, 5, 0), (1, 100, 1, 'P20', 20, 1, 0, 5, 0),"
        "  (1, 100, 1, 'P30', 30, 0, 0, 6, 1), (1, 100, 2, 'Q10', 10, 0, 0, 7, 0);");
  }
  SqliteDb db_;
};

// The inner top 1 takes the closest earlier plannable process by seq. For P30, P20 is skipped and
// P10 is found. "p30" matches through nocase. P10 has no earlier process, so its row holds null.
// P20 fails the outer filter and gives no row.
TEST_F(JobShop, TopInsideTopFindsThePreviousProcess) {
  const char* previous =
      " select top 1 ( select top 1 t2.codigo from tpro_pro t2 where (t2.cod_empresa = t1.cod_empresa) and "
      "(t2.cod_os = t1.cod_os) and (t2.cod_os_aux = t1.cod_os_aux) and (t2.codigo <> t1.codigo) and "
      "(coalesce(t2.nao_enviar_planejamento, 0) = 0) and (t2.seq < t1.seq) order by t2.seq desc ) as codigo from "
      "tpro_pro t1 where (t1.cod_empresa = 1) and (t1.cod_os = 100) and (t1.cod_os_aux = 1) and (t1.codigo = :P) and "
      "(coalesce(t1.nao_enviar_planejamento, 0) = 0)";
  struct Case {
    const char* process;
    std::size_t rows;
    const char* expected;  // nullptr: null column
  } cases[] = {{"P30", 1, "P10"}, {"p30", 1, "P10"}, {"P10", 1, nullptr}, {"P20", 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.process);
    const Result r = db_.run(previous, {{"P", std::string(c.process)}});
    ASSERT_EQ(r.rows.size(), c.rows);
    if (c.rows == 0) continue;
    // The column takes the alias codigo, not the inner expression's text.
    EXPECT_EQ(r.names.at(0), "codigo");
    if (c.expected == nullptr) {
      EXPECT_TRUE(r.at(0, 0).isNull());
    } else {
      EXPECT_EQ(r.at(0, 0).text, c.expected);
    }
  }
}

// Three bookings for P30. Ordering by data then inicio puts (45400, 0.25) from taponta_aberto
// first. The quoted '1' and '100' must still match the int columns.
TEST_F(JobShop, TopOverAUnionOfBookings) {
  db_.native("insert into tctrl_ph values (1, 100, 1, 'P30', 45400, 0.5), (1, 100, 1, 'P30', 45401, 0.25);"
             "insert into taponta_aberto values (1, 100, 1, 'P30', 45400, 0.25)");
  const Result r = db_.run(
      "select top 1 tapontamento.* from ( select tctrl_ph.data, tctrl_ph.inicio from tctrl_ph where "
      "(tctrl_ph.cod_empresa = '1') and (tctrl_ph.cod_os = '100') and (tctrl_ph.cod_os_aux = '1') and "
      "(tctrl_ph.cod_barr = 'P30') union all select taponta_aberto.data, taponta_aberto.inicio from taponta_aberto "
      "where (taponta_aberto.cod_empresa = '1') and (taponta_aberto.cod_os = '100') and (taponta_aberto.cod_os_aux = "
      "'1') and (taponta_aberto.cod_barr = 'P30') ) tapontamento order by tapontamento.data, tapontamento.inicio");
  ASSERT_EQ(r.rows.size(), 1u);
  // tapontamento.* expands to the derived table's own column names.
  EXPECT_EQ(r.names, (std::vector<std::string>{"data", "inicio"}));
  EXPECT_DOUBLE_EQ(r.at(0, 0).number, 45400);
  EXPECT_DOUBLE_EQ(r.at(0, 1).number, 0.25);
}

TEST_F(JobShop, UpdateFromJoinedTables) {
  db_.native("create table tkpi_pro_pro (cod_empresa int, cod_os int, cod_os_aux int, cod_processo text, "
             "  cod_maquina int, travar_maquina int, pcp int);"
             "insert into tkpi_pro_pro values (1, 100, 1, 'P10', 0, 0, 0), (1, 100, 1, 'P30', 0, 0, 0),"
             "  (1, 100, 2, 'Q10', 0, 0, 0), (1, 999, 1, 'X', 0, 0, 0)");
  // SQL Server form with the target repeated in FROM.
  db_.run("update TKPI_PRO_PRO set TKPI_PRO_PRO.TRAVAR_MAQUINA = TPRO_PRO.TRAVAR_MAQUINA, TKPI_PRO_PRO.COD_MAQUINA = "
          "TPRO_PRO.COD_MAQUINA from TKPI_PRO_PRO inner join TPRO_PRO on (TKPI_PRO_PRO.COD_EMPRESA = "
          "TPRO_PRO.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = TPRO_PRO.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = "
          "TPRO_PRO.COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO = TPRO_PRO.CODIGO) where (TKPI_PRO_PRO.COD_EMPRESA in (1)) "
          "and (TPRO_PRO.SEQ > 15)");
  Result r = db_.run("select cod_processo, cod_maquina, travar_maquina from tkpi_pro_pro order by cod_os, cod_processo");
  ASSERT_EQ(r.rows.size(), 4u);
  // Rows come ordered by cod_os then cod_processo: P10, P30, Q10, X.
  EXPECT_EQ(r.at(0, 1).integer(), 0);  // P10: SEQ 10, not selected
  EXPECT_EQ(r.at(1, 1).integer(), 6);  // P30
  EXPECT_EQ(r.at(1, 2).integer(), 1);
  EXPECT_EQ(r.at(2, 1).integer(), 0);  // Q10: SEQ 10

  // The alias as target, with a left join: unmatched rows are updated too.
  db_.run("UPDATE k SET k.PCP = coalesce(p.COD_MAQUINA, -1) FROM TKPI_PRO_PRO k LEFT JOIN TPRO_PRO p ON "
          "p.COD_OS = k.COD_OS AND p.COD_OS_AUX = k.COD_OS_AUX AND p.CODIGO = k.COD_PROCESSO");
  r = db_.run("select cod_processo, pcp from tkpi_pro_pro order by cod_os, cod_processo");
  const std::vector<std::int64_t> expected = {5, 6, 7, -1};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.at(i, 1).integer(), expected[i]) << i;
}

TEST_F(JobShop, DeleteFromJoinedTables) {
  db_.native("create table tlista_tarefa (cod_empresa int, cod_os int, cod_os_aux int, cod_operacao text, "
             "  cod_maquina int);"
             "insert into tlista_tarefa values (1, 100, 1, 'P30', 6), (1, 100, 1, 'P30', 8), (1, 100, 1, 'P10', 9),"
             "  (1, 100, 2, 'Q10', 3)");
  // Only P30 has a locked machine (6). Its task on machine 8 differs and is deleted; its task on 6
  // stays, and P10 and Q10 are not locked.
  db_.run("delete t1 from tlista_tarefa t1 inner join tpro_pro on (t1.cod_empresa = tpro_pro.cod_empresa) and "
          "(t1.cod_os = tpro_pro.cod_os) and (t1.cod_os_aux = tpro_pro.cod_os_aux) and (t1.cod_operacao = "
          "tpro_pro.codigo) where (tpro_pro.cod_empresa = 1) and (coalesce(tpro_pro.travar_maquina, 0) = 1) and "
          "(tpro_pro.cod_maquina <> t1.cod_maquina)");
  const Result r = db_.run("select cod_operacao, cod_maquina from tlista_tarefa order by cod_operacao, cod_maquina");
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.at(0, 0).text, "P10");
  EXPECT_EQ(r.at(1, 0).text, "P30");
  EXPECT_EQ(r.at(1, 1).integer(), 6);
  EXPECT_EQ(r.at(2, 0).text, "Q10");
}

TEST_F(JobShop, GlobalTemporaryTableAndNumbering) {
  db_.native("create table TLISTA_TAREFA (CODIGO integer primary key, COD_EMPRESA int, COD_OPERACAO text, "
             "  COD_MAQUINA int);"
             "insert into TLISTA_TAREFA values (3, 1, 'P10', 5), (5, 1, 'P30', 6), (9, 1, 'Q10', 7)");
  const char* dropTemp =
      "IF OBJECT_ID('tempdb..##TLISTA_TAREFA_TEMP') IS NOT NULL DROP TABLE ##TLISTA_TAREFA_TEMP;";
  // Run once before the table exists: the guarded DROP must do nothing rather than fail.
  db_.run(dropTemp);  // no table yet
  // select into with a false where creates the temporary table with the source's columns and no
  // rows.
  db_.run(std::string(dropTemp) + "SELECT * INTO ##TLISTA_TAREFA_TEMP FROM TLISTA_TAREFA WHERE 1 = 0;");
  EXPECT_EQ(db_.value("select count(*) as contagem from ##TLISTA_TAREFA_TEMP").integer(), 0);
  // max + 1 over the temporary table, starting at 1 when it is empty.
  const auto nextCode = [&] {
    return db_.value("select coalesce(max(CODIGO), 0) + 1 as max_value from ##TLISTA_TAREFA_TEMP").integer();
  };
  const char* insert = "insert into ##TLISTA_TAREFA_TEMP( COD_EMPRESA, CODIGO, COD_OPERACAO, COD_MAQUINA) values "
                       "( :COD_EMPRESA, :CODIGO, :COD_OPERACAO, :COD_MAQUINA)";
  // nextCode() is evaluated before the insert, so the two inserts get codes 1 and 2, and the next
  // code is 3.
  db_.run(insert, {{"COD_EMPRESA", std::int64_t{1}}, {"CODIGO", nextCode()}, {"COD_OPERACAO", std::string("P30")},
                   {"COD_MAQUINA", std::int64_t{6}}});
  db_.run(insert, {{"COD_EMPRESA", std::int64_t{1}}, {"CODIGO", nextCode()}, {"COD_OPERACAO", std::string("R1")},
                   {"COD_MAQUINA", std::int64_t{2}}});
  EXPECT_EQ(nextCode(), 3);

  // The surviving tasks are renumbered after the new ones.
  db_.run("UPDATE TLISTA_TAREFA SET Codigo = (Codigo * -1);");
  // The @NewCodigo assignment in SET hands each row the current value, then advances it. Rows come
  // in rowid order, -9, -5 and -3, and receive 3, 4 and 5.
  db_.run("DECLARE @NewCodigo INT = " + std::to_string(nextCode()) +
          "; UPDATE TLISTA_TAREFA SET Codigo = @NewCodigo, @NewCodigo = @NewCodigo + 1;");
  Result r = db_.run("select CODIGO, COD_OPERACAO from TLISTA_TAREFA order by CODIGO");
  ASSERT_EQ(r.rows.size(), 3u);
  std::vector<std::int64_t> codes;
  for (const auto& row : r.rows) codes.push_back(row[0].integer());
  EXPECT_EQ(codes, (std::vector<std::int64_t>{3, 4, 5}));
  EXPECT_EQ(r.at(0, 1).text, "Q10");  // rowid order of the negated codes: -9, -5, -3
  EXPECT_EQ(r.at(2, 1).text, "P10");

  // Copies only temporary rows whose operation and machine are not already present. P30 on machine
  // 6 now has code 4, so only R1 (code 2) is added, giving four rows with 2 lowest.
  db_.run("insert into TLISTA_TAREFA select * from ##TLISTA_TAREFA_TEMP AS TLTT WHERE NOT EXISTS ( SELECT CODIGO FROM "
          "TLISTA_TAREFA AS TD WHERE TD.COD_OPERACAO = TLTT.COD_OPERACAO AND TD.COD_MAQUINA = TLTT.COD_MAQUINA ) ;");
  r = db_.run("select CODIGO, COD_OPERACAO from TLISTA_TAREFA order by CODIGO");
  ASSERT_EQ(r.rows.size(), 4u);  // P30 on machine 6 survives once
  EXPECT_EQ(r.at(0, 0).integer(), 2);
  EXPECT_EQ(r.at(0, 1).text, "R1");

  db_.run(dropTemp);
  // Once dropped, the global temporary table is gone, and querying it raises DbError.
  EXPECT_THROW(db_.run("select count(*) from ##TLISTA_TAREFA_TEMP"), DbError);
}

TEST_F(JobShop, NumberingWithAWhereAndWithoutIntegerKey) {
  db_.native("create table T (C int, K int); insert into T values (0, 1), (0, 2), (0, 3), (0, 4)");
  // Rows with K 1, 3 and 4 receive 10, 15 and 20 in insertion order. K = 2 is filtered out and
  // keeps 0, and the counter does not advance for it.
  db_.run("declare @v int = 10; update T set C = @v, @v = @v + 5 where K <> 2");
  const Result r = db_.run("select C from T order by K");
  const std::vector<std::int64_t> expected = {10, 0, 15, 20};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(r.at(i, 0).integer(), expected[i]) << i;
}

TEST(TsqlOnSqlite, ForXmlPathAggregation) {
  SqliteDb db;
  db.native("create table O (K int, CODIGO int); insert into O values (1, 2), (1, 1), (1, 2), (2, 9);"
            "create table T (K int); insert into T values (1), (2), (3)");
  // FOR XML PATH('') with TYPE and .value joins the subquery's rows into one string. For K 1,
  // distinct gives 1 and 2 in an unspecified order, so both orders are accepted. K 3 has no rows
  // and gives null.
  const Result r = db.run(
      "select T.K, ( ( select distinct cast(O.CODIGO as varchar(max)) + '|' as ORC from O where (O.K = T.K) "
      "FOR XML PATH (''), TYPE).value('.[1]', 'VARCHAR(MAX)')) as COD_ORCAMENTOS from T order by T.K");
  ASSERT_EQ(r.rows.size(), 3u);
  std::string first = r.at(0, 1).text;
  EXPECT_TRUE(first == "1|2|" || first == "2|1|") << first;
  EXPECT_EQ(r.at(1, 1).text, "9|");
  EXPECT_TRUE(r.at(2, 1).isNull());

  // The values are joined in descending order as ",9,2,2,1", and STUFF removes the leading comma.
  EXPECT_EQ(db.value("select STUFF((select ',' + cast(CODIGO as varchar(10)) from O order by CODIGO desc FOR XML PATH "
                     "(''), TYPE).value('.[1]', 'VARCHAR(MAX)'), 1, 1, '') as lista")
                .text,
            "9,2,2,1");
  // Without TYPE and .value, the result keeps XML escaping, so '<' comes back as &lt;.
  EXPECT_EQ(db.value("select (select '<' + cast(CODIGO as varchar(10)) from O where K = 2 for xml path('')) as x").text,
            "&lt;9");
}

TEST(TsqlOnSqlite, InformationSchema) {
  SqliteDb db;
  db.native("create table TINI (SESSAO varchar(1000) collate nocase, CHAVE varchar(1000) collate nocase, VALOR blob,"
            "  constraint PK_TINI primary key (SESSAO, CHAVE));"
            "create table TOS (CODIGO integer, OBS IMAGE, TITULO VARCHAR (200))");
  // Table names compare without case, so both TINI and tini count, and an unknown table counts 0.
  const char* exists = "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\n"
                       "where\t (Tab.TABLE_NAME = :TABLE_NAME)";
  EXPECT_EQ(db.value(exists, {{"TABLE_NAME", std::string("TINI")}}).integer(), 1);
  EXPECT_EQ(db.value(exists, {{"TABLE_NAME", std::string("tini")}}).integer(), 1);
  EXPECT_EQ(db.value(exists, {{"TABLE_NAME", std::string("TNONE")}}).integer(), 0);
  const auto dataType = [&](const std::string& column) {
    const Result r = db.run("SELECT\tDATA_TYPE FROM\tINFORMATION_SCHEMA.COLUMNS WHERE\t(TABLE_NAME = 'TOS') AND "
                            "(COLUMN_NAME = '" + column + "')");
    EXPECT_EQ(r.names.at(0), "DATA_TYPE");
    return r.rows.empty() ? std::string("<none>") : r.at(0, 0).text;
  };
  // DATA_TYPE is the declared type in lower case without its length: IMAGE gives image and VARCHAR
  // (200) gives varchar. Column names match without case, and an unknown column gives no row.
  EXPECT_EQ(dataType("OBS"), "image");
  EXPECT_EQ(dataType("obs"), "image");
  EXPECT_EQ(dataType("TITULO"), "varchar");
  EXPECT_EQ(dataType("CODIGO"), "integer");
  EXPECT_EQ(dataType("NADA"), "<none>");
}

TEST(TsqlOnSqlite, SettingsTableRoundTrip) {
  SqliteDb db;
  db.native("create table TINI (SESSAO varchar(1000) collate nocase, CHAVE varchar(1000) collate nocase, VALOR blob,"
            "  constraint PK_TINI primary key (SESSAO, CHAVE))");
  const std::string text = "02:00:00";
  // The text goes in as a blob through cast to varbinary.
  db.run("insert into TINI\n (SESSAO, CHAVE, VALOR)\nvalues\n (:SESSAO, :CHAVE, cast(:VALOR as varbinary(max)))",
         {{"SESSAO", std::string("SERVIDOR_COLETOR")}, {"CHAVE", std::string("INTERVALO_DDO")},
          {"VALOR", std::vector<unsigned char>(text.begin(), text.end())}});
  // SESSAO and CHAVE are nocase, so keys in another case still find the row.
  const Cell v = db.value("select cast(TINI.VALOR as varchar(MAX)) as VALOR\nfrom   TINI\n"
                          "where  (TINI.SESSAO = :SESSAO) and\n       (TINI.CHAVE  = :CHAVE)",
                          {{"SESSAO", std::string("servidor_coletor")}, {"CHAVE", std::string("Intervalo_DDO")}});
  // Cast back to varchar, the value must come out as TEXT storage, not BLOB.
  EXPECT_EQ(v.type, SQLITE_TEXT);
  EXPECT_EQ(v.text, text);
}

TEST(TsqlOnSqlite, TextConcatenationAndComparisons) {
  SqliteDb db;
  db.native("create table TLIS_MAT (COD_INTERNO text, PRODUTO text, QTDE real, TIPO int);"
            "insert into TLIS_MAT values ('P1', 'Parafuso', 2, 1), ('P2', 'Porca', 3, null)");
  // The first branch keeps P2 (QTDE 3) and the second keeps P1 (QTDE 2). The T-SQL + must join the
  // texts.
  const Result r = db.run("select distinct T1.DESCRICAO from ( select TLIS_MAT.COD_INTERNO + ' - ' + TLIS_MAT.PRODUTO "
                          "as DESCRICAO from TLIS_MAT where (TLIS_MAT.QTDE > 2) union all select TLIS_MAT.COD_INTERNO + "
                          "' - ' + TLIS_MAT.PRODUTO as DESCRICAO from TLIS_MAT where (TLIS_MAT.QTDE < 3) ) T1 order by "
                          "T1.DESCRICAO");
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.at(0, 0).text, "P1 - Parafuso");
  EXPECT_EQ(r.at(1, 0).text, "P2 - Porca");
  // For P2, TIPO is null, so QTDE + TIPO is null and sum ignores it: the result is 2 + 1 = 3.
  EXPECT_DOUBLE_EQ(db.value("select sum(QTDE + TIPO) as s from TLIS_MAT").number, 3.0);
  // The int from coalesce is compared with the texts '1' and '0', and each matches one row.
  EXPECT_EQ(db.value("select count(*) as c from TLIS_MAT where (coalesce(TIPO, 0) = '1')").integer(), 1);
  EXPECT_EQ(db.value("select count(*) as c from TLIS_MAT where (coalesce(TIPO, 0) = '0')").integer(), 1);
  // len ignores trailing spaces, so it is 2, and charindex finds 'RA' in 'parafuso' at 3
  // regardless of case, giving 5.
  EXPECT_EQ(db.value("select len('ab  ') + charindex('RA', 'parafuso') as v").integer(), 5);
  // substring counts characters: positions 2 and 3 of 'ação' are 'çã'.
  EXPECT_EQ(db.value("select substring('ação', 2, 2) + right('abc', 2) + left('xyz', 1) as v").text, "çãbcx");
  EXPECT_EQ(db.value("select stuff('abcdef', 2, 3, 'XY') as v").text, "aXYef");
}

TEST(TsqlOnSqlite, MathFunctions) {
  SqliteDb db;
  // log with a second argument uses it as the base, so log(8, 2) is 3. round(2.5, 0) and
  // round(-2.5, 0) round away from zero, to 3 and -3.
  const Result r = db.run("select sqrt(16) a, floor(2.7) b, ceiling(2.1) c, power(2, 10) d, log(exp(2)) e, "
                          "log(8, 2) f, abs(-3) g, round(2.5, 0) h, round(-2.5, 0) i, round(2.345, 2) j");
  ASSERT_EQ(r.rows.size(), 1u);
  const double expected[] = {4, 2, 3, 1024, 2, 3, 3, 3, -3, 2.35};
  for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_NEAR(r.at(0, i).number, expected[i], 1e-12) << i;
}

// LIKE ignores case but not accents, so "Relatorio" does not match "%relatório%". [a-c] and [^a-c]
// are character classes, "a]" matches literally, and an empty pattern matches only an empty text.
TEST(TsqlOnSqlite, LikeFollowsSqlServer) {
  struct Case {
    const char* text;
    const char* pattern;
    bool matches;
  } cases[] = {
      {"OS-123E", "%E%", true},          {"os-123e", "%E%", true},        {"OS-123", "%E%", false},
      {"Relatório de Produção", "%PRODUÇÃO%", true},                       {"Relatorio", "%relatório%", false},
      {"abc", "a_c", true},              {"abbc", "a_c", false},          {"b1", "[a-c]1", true},
      {"d1", "[a-c]1", false},           {"d1", "[^a-c]1", true},         {"a]", "a]", true},
      {"50%", "50!%", true},             {"500", "50!%", false},          {"x_y", "x!_y", true},
      {"", "%", true},                   {"abc", "", false},              {"aaa", "%a%a%a%", true},
  };
  SqliteDb db;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " like " + c.pattern);
    // ESCAPE '!' is added only for patterns that use '!', so "50!%" matches a literal percent
    // sign.
    const std::string escape = std::string(c.pattern).find('!') != std::string::npos ? " escape '!'" : "";
    const Cell v = db.value("select case when :T like :P" + escape + " then 1 else 0 end as v",
                            {{"T", std::string(c.text)}, {"P", std::string(c.pattern)}});
    EXPECT_EQ(v.integer(), c.matches ? 1 : 0);
  }
  // A null operand makes LIKE null, so the CASE without ELSE gives null.
  EXPECT_TRUE(db.value("select case when null like 'a' then 1 end as v").isNull());
  // charindex counts characters and ignores case: 'ÇÃO' starts at character 6 of 'produção'.
  EXPECT_EQ(db.value("select charindex('ÇÃO', 'produção') as v").integer(), 6);
}

TEST(TsqlOnSqlite, ResultColumnsAreNamedAsOnSqlServer) {
  SqliteDb db;
  db.native("create table TPRO_PRO (CODIGO text, DT_FINALIZACAO real, TOTAL_HRS real)");
  db.native("insert into TPRO_PRO values ('A', 45000, 2)");
  // The names follow SQL Server: a qualified column keeps only its name, an alias may come without
  // AS, count(*) keeps its text, and "PRIORIDADE_CALC = 1" names the column on the left.
  const Result r = db.run("select TPRO_PRO.CODIGO, TPRO_PRO.DT_FINALIZACAO data_fim, count(*), PRIORIDADE_CALC = 1, "
                          "(TPRO_PRO.TOTAL_HRS * 24) as SER_TER_TOTAL_HRS from TPRO_PRO group by TPRO_PRO.CODIGO, "
                          "TPRO_PRO.DT_FINALIZACAO, TPRO_PRO.TOTAL_HRS");
  EXPECT_EQ(r.names, (std::vector<std::string>{"CODIGO", "data_fim", "count(*)", "PRIORIDADE_CALC", "SER_TER_TOTAL_HRS"}));
  ASSERT_EQ(r.rows.size(), 1u);
  // TOTAL_HRS 2 × 24 = 48.
  EXPECT_DOUBLE_EQ(r.at(0, 4).number, 48.0);
}

}  // namespace
}  // namespace krx::db
