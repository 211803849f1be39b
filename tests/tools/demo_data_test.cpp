// Tests of the embedded schema and of krx-demo-data: the schema loads and keeps SQL Server's meaning,
// the generated data is deterministic and internally consistent, the registry and the configuration
// file point at what was generated.
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schema/schema.h"

namespace {

namespace fs = std::filesystem;

// The tool receives this date as --base on every generate() call, and the rules below compare
// times against the literal 45366. Changing the date therefore means changing those literals too.
constexpr const char* kBase = "2024-03-15";  // day 45366 since 1899-12-30, as the rules below write it

// --- small helpers ------------------------------------------------------------------------------

struct CloseDb {
  // sqlite3_close_v2 treats a null handle as a no-op, so an empty Db can be destroyed without a
  // check.
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// Deleter for prepared statements; sqlite3_finalize on null does nothing, which matters because
// prepare() can hand back an empty Stmt.
struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Opens read-only by default, so inspecting generated files leaves them unchanged; the writable
// mode also creates the file. A failed open is only recorded as a non-fatal failure and the handle
// is still returned, so the test goes on and later queries fail through prepare().
Db openDb(const fs::path& file, bool readOnly = true) {
  sqlite3* raw = nullptr;
  // The conditional picks either SQLITE_OPEN_READONLY or the whole READWRITE|CREATE pair, because
  // | binds tighter than ?:.
  const int rc = sqlite3_open_v2(file.c_str(), &raw,
                                 readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Wrapped before rc is checked because sqlite3_open_v2 can return a handle even when it fails,
  // and that handle still has to be closed.
  Db db(raw);
  if (rc != SQLITE_OK) ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errstr(rc);
  return db;
}

// A failed prepare records SQLite's message together with the SQL text and returns a null Stmt.
// Callers test for null instead of the test stopping here.
Stmt prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  // Length -1 reads the SQL up to its terminating zero. The tail pointer is not kept, so only the
  // first statement of the string is compiled.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << "\n" << sql;
  }
  return Stmt(raw);
}

// Every row of a query, each value rendered as text (null as "NULL", blobs in hex).
std::vector<std::vector<std::string>> rows(sqlite3* db, const std::string& sql) {
  std::vector<std::vector<std::string>> result;
  // A query that does not compile yields an empty result, so a size check such as
  // ASSERT_EQ(r.size(), 1u) fails instead of crashing.
  Stmt s = prepare(db, sql);
  if (!s) return result;
  // Stepping ends at the first result other than SQLITE_ROW, so an error in the middle of a query
  // ends the list the same way SQLITE_DONE does.
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(s.get()); ++i) {
      switch (sqlite3_column_type(s.get(), i)) {
        case SQLITE_NULL: row.emplace_back("NULL"); break;
        case SQLITE_INTEGER: row.push_back(std::to_string(sqlite3_column_int64(s.get(), i))); break;
        case SQLITE_FLOAT: {
          char buffer[40];
          // %.17g keeps enough significant digits for doubles to round-trip. Equal text therefore
          // means equal stored values: 45366.5 prints as "45366.5", while a value differing in its
          // last bit prints differently.
          std::snprintf(buffer, sizeof buffer, "%.17g", sqlite3_column_double(s.get(), i));
          row.emplace_back(buffer);
          break;
        }
        case SQLITE_BLOB: {
          // Blobs are written in SQL literal form with two lowercase hex digits per byte: the byte
          // 0x31 becomes x'31', and an empty blob becomes x''.
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), i));
          std::string hex = "x'";
          for (int k = 0; k < sqlite3_column_bytes(s.get(), i); ++k) {
            char b[3];
            std::snprintf(b, sizeof b, "%02x", p[k]);
            hex += b;
          }
          row.push_back(hex + "'");
          break;
        }
        // This branch is reached only for SQLITE_TEXT, the one storage class left, and the text is
        // copied as UTF-8.
        default: row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s.get(), i)));
      }
    }
    result.push_back(std::move(row));
  }
  return result;
}

// Returns the first column of the first row as an integer. It returns -1 when the query does not
// compile or yields no row, and that value fails both the "equals 0" rule checks and every "at
// least" count.
std::int64_t scalar(sqlite3* db, const std::string& sql) {
  Stmt s = prepare(db, sql);
  if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
  return sqlite3_column_int64(s.get(), 0);
}

// Names come back sorted by the query's order by. The list includes tables SQLite creates itself,
// whose names start with sqlite_.
std::vector<std::string> tableNames(sqlite3* db) {
  std::vector<std::string> names;
  for (const auto& r : rows(db, "select name from sqlite_master where type = 'table' order by name")) {
    names.push_back(r[0]);
  }
  return names;
}

// The whole content of a database as text, table by table in name order, rows in insertion order.
std::string dump(const fs::path& file) {
  // Opened read-only, so dumping a database cannot change what a later dump of it shows.
  Db db = openDb(file);
  std::ostringstream out;
  for (const std::string& table : tableNames(db.get())) {
    // rfind with position 0 only tests for a prefix, so SQLite's own tables are skipped and only
    // generated content is compared.
    if (table.rfind("sqlite_", 0) == 0) continue;
    out << "## " << table << "\n";
    // Ordering by rowid gives insertion order, so two databases filled by the same steps in the
    // same order produce identical text.
    for (const auto& r : rows(db.get(), "select * from " + table + " order by rowid")) {
      // Each value is followed by '|': a row holding 1 and null becomes "1|NULL|".
      for (const auto& v : r) out << v << "|";
      out << "\n";
    }
  }
  return out.str();
}

// Runs krx-demo-data with the arguments; its output goes to `log`. Returns the exit status.
int runTool(const std::vector<std::string>& arguments, const fs::path& log) {
  // The executable path becomes argv[0] and is also the path given to posix_spawn. posix_spawn
  // does not search PATH, so the path must locate the file directly.
  std::vector<std::string> args = {KRX_DEMO_DATA_EXE};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into args, which stays alive until posix_spawn returns. The closing nullptr
  // ends argv as exec requires.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout is opened on the log in append mode and created as 0644 if missing.
  // Appending lets several runs share one log, as bad.log does in BadArgumentsAreRefused.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // This runs after the open, so stderr copies the descriptor that already points at the log and
  // both streams land in one file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  // environ passes the test's own environment on to the child unchanged.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // -1 is neither 0 nor 2, so a tool that never started fails both the success checks and the
  // refusal checks.
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal also yields -1 rather than an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A missing or unreadable file yields an empty string, so the log shown in a failure message is
// just empty.
std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh folder per test, removed afterwards.
class DemoDataTest : public ::testing::Test {
 protected:
  // The folder name joins the test's name and the process id, so tests and concurrent runs do not
  // share folders. remove_all clears anything an earlier run with the same name left there.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("krx_demo_data_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Folders of failed tests are kept, so their logs and databases can be inspected.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // Generates into dir_/name and fails the test when the tool fails.
  fs::path generate(const std::string& name, std::vector<std::string> extra = {}) {
    // Every run gets --out and the fixed --base, and the extra options come after them. The output
    // path is returned even when the tool fails, so later checks fail on missing files rather than
    // stopping here.
    const fs::path out = dir_ / name;
    std::vector<std::string> args = {"--out", out.string(), "--base", kBase};
    args.insert(args.end(), extra.begin(), extra.end());
    const int status = runTool(args, dir_ / (name + ".log"));
    // The failure message carries the tool's whole log.
    EXPECT_EQ(status, 0) << readFile(dir_ / (name + ".log"));
    return out;
  }

  fs::path dir_;
};

// --- schema -------------------------------------------------------------------------------------

TEST_F(DemoDataTest, SchemaLoadsTwiceAndKeepsSqlServerMeaning) {
  // Applying the production DDL a second time to the same file checks that it can run again. The
  // registry DDL goes into the same file, so the table count covers both schemas.
  const fs::path file = dir_ / "schema.db";
  krx::schema::applyToFile(file, krx::schema::productionDdl());
  krx::schema::applyToFile(file, krx::schema::productionDdl());  // "if not exists" everywhere
  krx::schema::applyToFile(file, krx::schema::registryDdl());
  Db db = openDb(file, false);
  const auto tables = tableNames(db.get());
  // The count covers every table listed in sqlite_master, including any that SQLite creates
  // itself.
  EXPECT_EQ(tables.size(), 50u);

  // Every text column compares without case (SQL Server's default collation); check each column.
  int textColumns = 0;
  for (const std::string& table : tables) {
    // Only columns whose declared type is exactly TEXT are checked. sqlite3_table_column_metadata
    // then reports the collation each column was declared with.
    for (const auto& c : rows(db.get(), "select name, type from pragma_table_info('" + table + "')")) {
      if (c[1] != "TEXT") continue;
      ++textColumns;
      const char* collation = nullptr;
      ASSERT_EQ(sqlite3_table_column_metadata(db.get(), nullptr, table.c_str(), c[0].c_str(), nullptr, &collation,
                                              nullptr, nullptr, nullptr),
                SQLITE_OK);
      EXPECT_STREQ(collation, "NOCASE") << table << "." << c[0];
    }
  }
  // A floor of more than 150 keeps the loop from passing because it found few or no TEXT columns.
  EXPECT_GT(textColumns, 150);

  // Declared types for selected columns: times are REAL day numbers, memo fields are BLOB, and
  // some codes are TEXT while others are INTEGER.
  struct Case {
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"TCTRL_PH", "DATA", "REAL"},        {"TCTRL_PH", "INICIO", "REAL"},     {"TCTRL_PH", "FIM", "REAL"},
      {"TCTRL_PH", "TOTAL_HS", "REAL"},    {"TCTRL_PH", "COD_BARR", "TEXT"},   {"TAPONTA_ABERTO", "INICIO", "REAL"},
      {"TPRO_PRO", "HR_FINALIZACAO", "REAL"}, {"TPRO_PRO", "TEMPO_SETUP", "REAL"}, {"TPRO_PRO", "CODIGO", "TEXT"},
      {"TPRO_PRO", "OBS", "BLOB"},         {"TOS", "OBS", "BLOB"},             {"TOS", "DT_APROVACAO", "REAL"},
      {"TOS", "CODIGO", "INTEGER"},        {"TINI", "VALOR", "BLOB"},          {"TTURNOMQDET", "INICIO", "REAL"},
      {"TCFG_FATOS_RELEVANTES", "TEMPO", "REAL"}, {"TKPI", "CODIGO", "TEXT"}, {"TLISTA_TAREFA", "OBS_OPERACAO", "BLOB"},
      {"TDatabase", "TDatabase_Factory", "INTEGER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    const auto r = rows(db.get(), std::string("select type from pragma_table_info('") + c.table +
                                      "') where name = '" + c.column + "'");
    // Exactly one row is required, so a misspelled table or column fails instead of passing with
    // nothing checked.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][0], c.type);
  }

  // DATA + INICIO is the start of a booking; codes compare without case; TINI's key is (SESSAO, CHAVE).
  ASSERT_EQ(sqlite3_exec(db.get(),
                         "insert into TCTRL_PH (COD_EMPRESA, COD_BARR, DATA, INICIO) values (1, 'ab1', 45366, 0.5);"
                         "insert into TINI (SESSAO, CHAVE, VALOR) values ('SERVIDOR_COLETOR', 'X', x'31');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The row is stored as 'ab1' and searched as 'AB1', which matches only under NOCASE. 45366 + 0.5
  // is 45366.5, noon of the base day; exact equality holds because both numbers are exact in
  // binary.
  EXPECT_EQ(scalar(db.get(), "select count(*) from TCTRL_PH where COD_BARR = 'AB1' and DATA + INICIO = 45366.5"), 1);
  // This key differs from the row inserted above only in letter case, so it must be refused as a
  // duplicate. That shows both key columns compare without case.
  EXPECT_NE(sqlite3_exec(db.get(), "insert into TINI (SESSAO, CHAVE) values ('servidor_coletor', 'x')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
}

// --- generator ----------------------------------------------------------------------------------

TEST_F(DemoDataTest, SameSeedGivesSameDatabasesAndOtherSeedOtherData) {
  // Runs a and b use the same seed and database count. Run c changes the seed and asks for only
  // one database, so only FABRICA1 can be compared with it.
  const fs::path a = generate("a", {"--scale", "small", "--seed", "7", "--databases", "2"});
  const fs::path b = generate("b", {"--scale", "small", "--seed", "7", "--databases", "2"});
  const fs::path c = generate("c", {"--scale", "small", "--seed", "8", "--databases", "1"});
  for (const char* file : {"FABRICA1.db", "FABRICA2.db"}) {
    SCOPED_TRACE(file);
    const std::string first = dump(a / file);
    // A dump longer than 10000 characters rules out two dumps matching just because both are
    // nearly empty.
    EXPECT_GT(first.size(), 10000u);
    EXPECT_EQ(first, dump(b / file));
  }
  // Two databases from one run must differ, so the second one is not a copy of the first.
  EXPECT_NE(dump(a / "FABRICA1.db"), dump(a / "FABRICA2.db"));
  // The same database name under seed 8 instead of 7 must hold other data.
  EXPECT_NE(dump(a / "FABRICA1.db"), dump(c / "FABRICA1.db"));
}

// Each query counts rows that break a rule; every count must be 0.
struct Rule {
  const char* name;
  // Each query must return one integer, read with scalar(). A query that fails gives -1, which
  // also fails the check against 0.
  const char* sql;
};

// Times are day numbers plus a fraction of a day. The tolerance 0.00001 day is about 0.86 seconds,
// and booking hours are (end - start) * 24: a booking from 45366.25 to 45366.5 must have TOTAL_HS
// 6. The literal 45366 is the base day, so every closed booking ends by its start and every open
// booking began by then.
const Rule kConsistencyRules[] = {
    {"item without order",
     "select count(*) from TOS_AUX a where not exists (select 1 from TOS o where o.COD_EMPRESA = a.COD_EMPRESA and "
     "o.CODIGO = a.COD_OS)"},
    {"process without item",
     "select count(*) from TPRO_PRO p where not exists (select 1 from TOS_AUX a where a.COD_EMPRESA = p.COD_EMPRESA "
     "and a.COD_OS = p.COD_OS and a.CODIGO = p.COD_OS_AUX)"},
    {"process code used twice", "select count(*) - count(distinct CODIGO) from TPRO_PRO"},
    {"SEQ repeated within an item",
     "select count(*) from (select COD_EMPRESA, COD_OS, COD_OS_AUX, SEQ from TPRO_PRO group by 1, 2, 3, 4 "
     "having count(*) > 1)"},
    {"item parent or predecessor missing",
     "select count(*) from TOS_AUX a where (a.OS_PAI > 0 and not exists (select 1 from TOS_AUX b where b.COD_EMPRESA "
     "= a.COD_EMPRESA and b.COD_OS = a.COD_OS and b.CODIGO = a.OS_PAI)) or (a.PREDECESSORA1 > 0 and not exists "
     "(select 1 from TOS_AUX b where b.COD_EMPRESA = a.COD_EMPRESA and b.COD_OS = a.COD_OS and b.CODIGO = "
     "a.PREDECESSORA1)) or a.OS_PAI = a.CODIGO or a.PREDECESSORA1 = a.CODIGO"},
    {"planned start after planned end", "select count(*) from TPRO_PRO where DT_INCIO_PREVISTO > DT_TERMINO_PREVISTO"},
    {"process without planned dates", "select count(*) from TPRO_PRO where DT_INCIO_PREVISTO is null"},
    {"closed booking without process",
     "select count(*) from TCTRL_PH b where not exists (select 1 from TPRO_PRO p where p.COD_EMPRESA = "
     "b.COD_EMPRESA and p.COD_OS = b.COD_OS and p.COD_OS_AUX = b.COD_OS_AUX and p.CODIGO = b.COD_BARR)"},
    {"closed booking whose step code differs from the booked process",
     "select count(*) from TCTRL_PH where CODIGO is null or CODIGO <> COD_BARR"},
    {"open booking without process",
     "select count(*) from TAPONTA_ABERTO b where not exists (select 1 from TPRO_PRO p where p.COD_EMPRESA = "
     "b.COD_EMPRESA and p.COD_OS = b.COD_OS and p.COD_OS_AUX = b.COD_OS_AUX and p.CODIGO = b.COD_BARR)"},
    {"booking on an unknown machine",
     "select (select count(*) from TCTRL_PH b where not exists (select 1 from TMAQUINA m where m.COD_EMPRESA = "
     "b.COD_EMPRESA and m.CODIGO = b.COD_MAQUINA)) + (select count(*) from TAPONTA_ABERTO b where not exists "
     "(select 1 from TMAQUINA m where m.COD_EMPRESA = b.COD_EMPRESA and m.CODIGO = b.COD_MAQUINA))"},
    {"booking by an unknown employee",
     "select count(*) from TCTRL_PH b where not exists (select 1 from TFUNCION f where f.COD_EMPRESA = b.COD_EMPRESA "
     "and f.CODIGO = b.COD_FUNCIONARIO)"},
    {"booking ends before it starts or its hours disagree",
     "select count(*) from TCTRL_PH where DATA_FIM + FIM <= DATA + INICIO or "
     "abs(TOTAL_HS - (DATA_FIM + FIM - DATA - INICIO) * 24) > 0.001 or INICIO < 0 or INICIO >= 1 or FIM < 0 or "
     "FIM >= 1 or DATA <> round(DATA) or DATA_FIM <> round(DATA_FIM)"},
    {"closed booking ending after the base day starts",
     "select count(*) from TCTRL_PH where DATA_FIM + FIM > 45366"},
    {"open booking starting after the base day starts", "select count(*) from TAPONTA_ABERTO where DATA + INICIO > 45366"},
    {"two open bookings on one machine",
     "select count(*) from (select COD_MAQUINA from TAPONTA_ABERTO group by COD_MAQUINA having count(*) > 1)"},
    {"stop booking whose reason is no stop reason, or production booked on a stop reason",
     "select count(*) from TCTRL_PH b join TTP_MAQU t on t.COD_EMPRESA = b.COD_EMPRESA and t.CODIGO = "
     "b.COD_TP_MAQUINA where coalesce(t.MOTIVO_PARADA, 0) <> b.MOTIVO_PARADA"},
    {"booking of a process started before its previous process was finished",
     "select count(*) from TCTRL_PH b join TPRO_PRO p on p.COD_EMPRESA = b.COD_EMPRESA and p.COD_OS = b.COD_OS and "
     "p.COD_OS_AUX = b.COD_OS_AUX and p.CODIGO = b.COD_BARR join TPRO_PRO q on q.COD_EMPRESA = p.COD_EMPRESA and "
     "q.COD_OS = p.COD_OS and q.COD_OS_AUX = p.COD_OS_AUX and q.SEQ < p.SEQ where q.FINALIZADO = 1 and b.DATA + "
     "b.INICIO < q.DT_FINALIZACAO + q.HR_FINALIZACAO - 0.00001"},
    {"booked process whose previous process never finished",
     "select count(*) from TPRO_PRO p join TPRO_PRO q on q.COD_EMPRESA = p.COD_EMPRESA and q.COD_OS = p.COD_OS and "
     "q.COD_OS_AUX = p.COD_OS_AUX and q.SEQ < p.SEQ where p.FINALIZADO = 1 and coalesce(q.FINALIZADO, 0) = 0"},
    {"open booking of a process whose previous process is not finished",
     "select count(*) from TAPONTA_ABERTO b join TPRO_PRO p on p.COD_EMPRESA = b.COD_EMPRESA and p.COD_OS = b.COD_OS "
     "and p.COD_OS_AUX = b.COD_OS_AUX and p.CODIGO = b.COD_BARR join TPRO_PRO q on q.COD_EMPRESA = p.COD_EMPRESA and "
     "q.COD_OS = p.COD_OS and q.COD_OS_AUX = p.COD_OS_AUX and q.SEQ < p.SEQ where coalesce(q.FINALIZADO, 0) = 0"},
    {"booking of an item whose predecessor or child item is unfinished",
     "select count(*) from (select COD_EMPRESA, COD_OS, COD_OS_AUX from TCTRL_PH union select COD_EMPRESA, COD_OS, "
     "COD_OS_AUX from TAPONTA_ABERTO) b join TOS_AUX a on a.COD_EMPRESA = b.COD_EMPRESA and a.COD_OS = b.COD_OS and "
     "a.CODIGO = b.COD_OS_AUX join TOS_AUX d on d.COD_EMPRESA = a.COD_EMPRESA and d.COD_OS = a.COD_OS and (d.CODIGO "
     "in (a.PREDECESSORA1, a.PREDECESSORA2) or d.OS_PAI = a.CODIGO) and d.CODIGO <> a.CODIGO where exists (select 1 "
     "from TPRO_PRO q where q.COD_EMPRESA = d.COD_EMPRESA and q.COD_OS = d.COD_OS and q.COD_OS_AUX = d.CODIGO and "
     "coalesce(q.FINALIZADO, 0) = 0)"},
    {"open booking on a finished process", "select count(*) from TAPONTA_ABERTO b join TPRO_PRO p on p.CODIGO = b.COD_BARR where p.FINALIZADO = 1"},
    {"finished process without finalization, or finalized before its last booking",
     "select count(*) from TPRO_PRO p where p.FINALIZADO = 1 and (p.DT_FINALIZACAO is null or p.DT_FINALIZACAO + "
     "p.HR_FINALIZACAO < (select max(DATA_FIM + FIM) from TCTRL_PH b where b.COD_BARR = p.CODIGO) - 0.00001)"},
    {"realised hours differ from the production bookings",
     "select count(*) from TPRO_PRO p where abs(coalesce(p.HS_REALIZADAS, 0) - coalesce((select sum(TOTAL_HS) from "
     "TCTRL_PH b where b.COD_EMPRESA = p.COD_EMPRESA and b.COD_OS = p.COD_OS and b.COD_OS_AUX = p.COD_OS_AUX and "
     "b.COD_BARR = p.CODIGO and b.MOTIVO_PARADA = 0), 0)) > 0.01"},
    {"set-up longer than the process", "select count(*) from TPRO_PRO where TEMPO_SETUP * 24 >= TOTAL_HRS and TEMPO_SETUP > 0"},
    {"process on a machine of another type",
     "select count(*) from TPRO_PRO p join TMAQUINA m on m.COD_EMPRESA = p.COD_EMPRESA and m.CODIGO = p.COD_MAQUINA "
     "where m.COD_TP_MAQUINA <> p.COD_TP_SERVICO and not exists (select 1 from TMAQUINA_TS_ALTERNATIVO a where "
     "a.COD_EMPRESA = m.COD_EMPRESA and a.COD_MAQUINA = m.CODIGO and a.COD_TP_SERVICO = p.COD_TP_SERVICO)"},
    {"concluded item with an unfinished process",
     "select count(*) from TOS_AUX a where a.CONCLUIDO = 1 and exists (select 1 from TPRO_PRO p where "
     "p.COD_EMPRESA = a.COD_EMPRESA and p.COD_OS = a.COD_OS and p.COD_OS_AUX = a.CODIGO and p.FINALIZADO = 0)"},
    {"concluded order with an open item or without conclusion date",
     "select count(*) from TOS o where o.CONCLUIDO = 1 and (o.DT_CONCLUSAO is null or exists (select 1 from TOS_AUX "
     "a where a.COD_EMPRESA = o.COD_EMPRESA and a.COD_OS = o.CODIGO and a.CONCLUIDO = 0))"},
    {"booking on an order that is not approved",
     "select count(*) from TCTRL_PH b join TOS o on o.COD_EMPRESA = b.COD_EMPRESA and o.CODIGO = b.COD_OS where "
     "o.APROVADO = 0"},
    {"approved order without approval date, or due before approval",
     "select count(*) from TOS where (APROVADO = 1 and DT_APROVACAO is null) or DT_PREVISTA < DT_APROVACAO"},
    {"sensorised machine without sensor or shift calendar",
     "select count(*) from TMAQUINA m where m.SENSORIZADA = 1 and (not exists (select 1 from TSENSOR s where "
     "s.CODIGO = m.COD_SENSOR) or not exists (select 1 from TTURNOMQDET d where d.COD_EMPRESA = m.COD_EMPRESA and "
     "d.COD_TURNOMQ = m.COD_TURNO_MAQ))"},
    {"sensor record of an unknown sensor, or with wrong hours",
     "select count(*) from TSEN_APONT a where not exists (select 1 from TSENSOR s where s.CODIGO = a.COD_SENSOR) "
     "or a.FIM <= a.INICIO or abs(a.QTDE_HORAS - (a.FIM - a.INICIO) * 24) > 0.0001 or a.FIM > 45366"},
    {"shift interval ending before it starts", "select count(*) from TTURNOMQDET where FIM <= INICIO or DIA_SEMANA not between 1 and 7"},
    {"alternative type equal to the machine's own type",
     "select count(*) from TMAQUINA_TS_ALTERNATIVO a join TMAQUINA m on m.COD_EMPRESA = a.COD_EMPRESA and m.CODIGO "
     "= a.COD_MAQUINA where m.COD_TP_MAQUINA = a.COD_TP_SERVICO"},
    {"outsourced process without service",
     "select count(*) from TPRO_PRO p join TTP_MAQU t on t.COD_EMPRESA = p.COD_EMPRESA and t.CODIGO = "
     "p.COD_TP_SERVICO where t.SERVICO_TERCEIRO = 1 and not exists (select 1 from TSERV_TE s where s.COD_EMPRESA = "
     "p.COD_EMPRESA and s.COD_OS = p.COD_OS and s.COD_OS_AUX = p.COD_OS_AUX and s.AUT_ = p.COD_SERV_TERCEIRO)"},
    {"set-up reason is not a stop reason",
     "select count(*) from TCFG_SER c where not exists (select 1 from TTP_MAQU t where t.COD_EMPRESA = 1 and "
     "t.CODIGO = c.COD_MOT_PAR_SETUP and t.MOTIVO_PARADA = 1)"},
    {"company 1 not synchronising machines, employees and customers",
     "select count(*) from TEMPRESA where CODIGO = 1 and not (MANTER_SINC_MAQUINA = 1 and MANTER_SINC_FUNCIONARIO = 1 "
     "and MANTER_SINC_CLIENTE_FORNE = 1)"},
    {"material or purchase link of an unknown item",
     "select (select count(*) from TLIS_MAT m where not exists (select 1 from TOS_AUX a where a.COD_EMPRESA = "
     "m.COD_EMPRESA and a.COD_OS = m.COD_OS and a.CODIGO = m.COD_OS_AUX)) + (select count(*) from TSOL_MAX_OS l "
     "where l.MODULO_ORIGEM <> 'P88' and not exists (select 1 from TLIS_MAT m where m.GUID_LINHA = l.GUID_LM)) + "
     "(select count(*) from TSOL_MAX_OS l where not exists (select 1 from TSOL_MAX r where r.GUID_LINHA = "
     "l.GUID_PAI))"},
};

// Adds a string parameter, the scale name, to the fixture, so each instance gets its own folder
// and log.
class DemoDataConsistencyTest : public DemoDataTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DemoDataConsistencyTest, EveryRuleHolds) {
  // A fixed seed keeps any failure repeatable.
  const fs::path out = generate("out", {"--scale", GetParam(), "--seed", "3", "--databases", "1"});
  Db db = openDb(out / "FABRICA1.db");
  // The process and open-booking counts keep the rules from passing on tables that are empty.
  ASSERT_GT(scalar(db.get(), "select count(*) from TPRO_PRO"), 10);
  EXPECT_GE(scalar(db.get(), "select count(*) from TAPONTA_ABERTO"), 1);
  for (const Rule& rule : kConsistencyRules) {
    SCOPED_TRACE(rule.name);
    EXPECT_EQ(scalar(db.get(), rule.sql), 0);
  }
}

// The rule check runs once at the "small" scale and once at the "demo" scale.
INSTANTIATE_TEST_SUITE_P(Scales, DemoDataConsistencyTest, ::testing::Values("small", "demo"));

TEST_F(DemoDataTest, DemoScaleHoldsWhatTheEnginesLookFor) {
  // Each case is a floor rather than an exact count, so the generator can change its amounts as
  // long as every listed kind of row is still present.
  const fs::path out = generate("out", {"--scale", "demo", "--seed", "1", "--databases", "1"});
  Db db = openDb(out / "FABRICA1.db");
  struct Case {
    const char* what;
    const char* sql;
    std::int64_t atLeast;
  } cases[] = {
      {"about 100 orders", "select count(*) from TOS", 100},
      {"orders still to produce (approved, open, not excluded)",
       "select count(*) from TOS where APROVADO = 1 and CONCLUIDO = 0 and CANCELADO = 0 and N_OS not like '%E%'", 5},
      {"concluded orders", "select count(*) from TOS where CONCLUIDO = 1 and DT_CONCLUSAO is not null", 5},
      {"parent items", "select count(*) from TOS_AUX where OS_PAI > 0", 5},
      {"items with predecessors", "select count(*) from TOS_AUX where PREDECESSORA1 > 0", 1},
      {"finished processes", "select count(*) from TPRO_PRO where FINALIZADO = 1", 50},
      {"processes waiting with planned dates", "select count(*) from TPRO_PRO where FINALIZADO = 0 and DT_INCIO_PREVISTO > 0", 20},
      {"closed production bookings", "select count(*) from TCTRL_PH where MOTIVO_PARADA = 0", 200},
      {"closed set-up bookings",
       "select count(*) from TCTRL_PH b join TCFG_SER c on c.COD_EMPRESA = 1 where b.COD_TP_MAQUINA = c.COD_MOT_PAR_SETUP", 20},
      {"closed stop bookings (not set-up)",
       "select count(*) from TCTRL_PH b join TCFG_SER c on c.COD_EMPRESA = 1 where b.MOTIVO_PARADA = 1 and "
       "b.COD_TP_MAQUINA <> c.COD_MOT_PAR_SETUP", 5},
      {"open bookings", "select count(*) from TAPONTA_ABERTO", 3},
      {"stop reasons", "select count(*) from TTP_MAQU where MOTIVO_PARADA = 1", 3},
      {"outsourced types", "select count(*) from TTP_MAQU where SERVICO_TERCEIRO = 1", 1},
      {"outsourced services", "select count(*) from TSERV_TE", 3},
      {"outsourcing invoices", "select count(*) from TSERV_TE_NF where COD_STATUS_NFE = 100", 1},
      {"alternative machine types", "select count(*) from TMAQUINA_TS_ALTERNATIVO", 1},
      {"sensorised machines", "select count(*) from TMAQUINA where SENSORIZADA = 1", 2},
      {"workstation sensors (consolidated)", "select count(*) from TSENSOR where IDKRX like 'H%'", 1},
      {"sensor records inside the shift", "select count(*) from TSEN_APONT where TURNO = 1", 100},
      {"sensor records with application and title",
       "select count(*) from TSEN_APONT where TIPO = 1 and APLICACAO <> '' and TITULO <> ''", 20},
      {"shift calendars", "select count(*) from TTURNOMQ", 2},
      {"employees", "select count(*) from TFUNCION", 10},
      {"materials production waits for", "select count(*) from TLIS_MAT where AGUARDAR_REC_PROD = 1", 10},
      {"purchase requests", "select count(*) from TSOL_MAX", 5},
      {"budget links", "select count(*) from TSOL_MAX_OS where MODULO_ORIGEM = 'P88'", 5},
      {"queue configurations", "select count(*) from TCFG_FILA_DDO", 5},
      {"settings rows", "select count(*) from TINI where SESSAO = 'SERVIDOR_COLETOR'", 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A query that fails gives -1 from scalar(), which is below every floor in the table.
    EXPECT_GE(scalar(db.get(), c.sql), c.atLeast);
  }
}

TEST_F(DemoDataTest, RegistryListsEveryDatabaseAndNothingElseIsWritten) {
  // No --seed is given, so this run uses whatever seed the tool picks by default.
  const fs::path out = generate("out", {"--scale", "small", "--databases", "3"});
  std::set<std::string> files;  // listed before any read-only open adds WAL files
  for (const auto& entry : fs::directory_iterator(out)) files.insert(entry.path().filename().string());
  Db registry = openDb(out / "registry.db");
  const auto entries = rows(registry.get(),
                            "select TDatabase_Id, TDatabase_Database, TDatabase_DriverID, TDatabase_Factory, "
                            "TDatabase_Server, TDatabase_UserName, TDatabase_Password from TDatabase order by rowid");
  // One registry row for each of the three databases, in the order the rows were inserted.
  ASSERT_EQ(entries.size(), 3u);
  std::set<std::string> expectedFiles = {"registry.db"};
  for (int i = 0; i < 3; ++i) {
    const auto& e = entries[static_cast<std::size_t>(i)];
    SCOPED_TRACE(e[0]);
    // Ids are FABRICA1, FABRICA2 and FABRICA3, matching the row order.
    EXPECT_EQ(e[0], "FABRICA" + std::to_string(i + 1));
    EXPECT_EQ(e[2], "SQLite");
    // The Factory column is an INTEGER column, so rows() renders its value as the text "0".
    EXPECT_EQ(e[3], "0");
    const fs::path file = e[1];
    EXPECT_TRUE(file.is_absolute());
    // canonical resolves links on both sides, so a temporary folder reached through a link still
    // compares equal.
    EXPECT_EQ(fs::canonical(file), fs::canonical(out / (e[0] + ".db")));
    Db production = openDb(file);
    EXPECT_GT(scalar(production.get(), "select count(*) from TOS"), 0);
    expectedFiles.insert(file.filename().string());
  }
  // The folder must hold exactly registry.db plus the files the registry names, nothing else.
  EXPECT_EQ(files, expectedFiles);
  // Without --ini no configuration file is written.
  EXPECT_FALSE(fs::exists(out / "KRXProcessamentoServer.ini"));
}

TEST_F(DemoDataTest, IniPointsTheServerAtTheRegistryAndIsOwnerOnly) {
  const fs::path ini = dir_ / "KRXProcessamentoServer.ini";
  {
    std::ofstream old(ini);  // an existing, world-readable file is replaced and restricted
    old << "[BancoSql]\nPassword=old\n";
  }
  // The file starts as 0644 with an old password, so the test sees both the replacement and the
  // narrowing of its rights.
  fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const fs::path out = generate("out", {"--scale", "small", "--databases", "1", "--ini", ini.string()});

  std::map<std::string, std::string> values;
  std::string section;
  std::istringstream lines(readFile(ini));
  // Lines in brackets start a section. The other lines split at their first '=', so a value that
  // itself contains '=' is kept whole.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.front() == '[') {
      // For "[BancoSql]", find returns 9 and the length 8 gives "BancoSql".
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const auto eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    // Keys become "section/key", such as "BancoSql/Password".
    values[section + "/" + line.substr(0, eq)] = line.substr(eq + 1);
  }
  // The maps must be equal, so the old Password value and any key not listed here both fail the
  // test.
  const std::map<std::string, std::string> expected = {
      {"BancoSql/DriverName", "SQLite"}, {"BancoSql/DataBase", fs::canonical(out / "registry.db").string()},
      {"BancoSql/Server", ""},           {"BancoSql/User", ""},
      {"BancoSql/Password", ""},         {"Mensageria/Endereco", "127.0.0.1"},
  };
  EXPECT_EQ(values, expected);
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 means read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every case must end with exit status 2. All cases append to the same log.
TEST_F(DemoDataTest, BadArgumentsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no output folder", {"--scale", "small"}},
      {"unknown scale", {"--out", (dir_ / "x").string(), "--scale", "huge"}},
      {"no databases", {"--out", (dir_ / "x").string(), "--databases", "0"}},
      {"impossible base date", {"--out", (dir_ / "x").string(), "--base", "2024-02-30"}},
      {"seed that is no number", {"--out", (dir_ / "x").string(), "--seed", "abc"}},
      {"broker port out of range", {"--out", (dir_ / "x").string(), "--broker-port", "70000"}},
      {"unknown option", {"--out", (dir_ / "x").string(), "--fast", "1"}},
      {"option without value", {"--out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runTool(c.args, dir_ / "bad.log"), 2);
  }
  // Several cases name dir_/x as output, and none of them may leave a registry there.
  EXPECT_FALSE(fs::exists(dir_ / "x" / "registry.db"));
}

}  // namespace
