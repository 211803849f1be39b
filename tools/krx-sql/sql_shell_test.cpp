// krx-sql: script splitting, table and CSV printing, and the program run end to end on SQLite files.
#include "tools/krx-sql/sql_shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/connection.h"

namespace krx::tools {
namespace {

// Each case is traced by name so a failure shows which script split wrongly.
TEST(SplitScript, SeparatesStatementsAndBatches) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> expected;
  } cases[] = {
      {"semicolons", "select 1 as A; select 2 as B;", {"select 1 as A", "select 2 as B"}},
      {"go lines", "select 1 as A\n  GO \nselect 2 as B\ngo\n", {"select 1 as A", "select 2 as B"}},
      {"go inside a line is text", "select 'go' as go_x\n", {"select 'go' as go_x"}},
      {"semicolon in literal, identifier and comment",
       "select ';' as [a;b] -- ;\n; select 2 /* ; */ as B",
       {"select ';' as [a;b] -- ;", "select 2 /* ; */ as B"}},
      {"variables keep the batch whole", "DECLARE @v INT = 1; UPDATE T SET C = @v, @v = @v + 1;\ngo\nselect 1",
       {"DECLARE @v INT = 1; UPDATE T SET C = @v, @v = @v + 1;", "select 1"}},
      {"blank", " \n;\ngo\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitScript(c.script), c.expected);
  }
}

// One row holds non-printable bytes and text with a comma and quotes; the other holds a null and
// printable bytes.
db::Table sample() {
  db::Table t({{"COD", "integer"}, {"DESCRIÇÃO", "string"}, {"DADOS", "bytes"}});
  t.appendRow({db::Value(7), db::Value("Fresa, \"CNC\""), db::Value(db::Bytes{0x00, 0xAB})});
  t.appendRow({db::Value(1234), db::Value{}, db::Value(db::Bytes{'o', 'k'})});
  return t;
}

TEST(PrintTable, AlignsColumnsAndCountsRows) {
  std::ostringstream out;
  printAligned(out, sample());
  // COD is 4 wide from 1234 and right-aligned as integers; DESCRIÇÃO and its cell count columns,
  // not bytes; 0x00AB makes DADOS 6 wide.
  EXPECT_EQ(out.str(),
            "COD  | DESCRIÇÃO    | DADOS\n"
            "-----+--------------+-------\n"
            "   7 | Fresa, \"CNC\" | 0x00AB\n"
            "1234 | NULL         | ok\n"
            "(2 rows)\n");
}

TEST(PrintTable, CsvQuotesWhereNeeded) {
  std::ostringstream out;
  printCsv(out, sample());
  EXPECT_EQ(out.str(),
            "COD,DESCRIÇÃO,DADOS\n"
            "7,\"Fresa, \"\"CNC\"\"\",0x00AB\n"
            "1234,,ok\n");
}

// Runs the program with `input` on its standard input; returns its exit status and what it wrote (stdout
// and stderr together).
std::pair<int, std::string> runTool(const std::filesystem::path& dir, const std::string& args,
                                    const std::string& input = {}) {
  // The input is written to a file and redirected in, and "2>&1" merges stderr into what is
  // captured.
  const auto in = dir / "stdin.sql";
  std::ofstream(in) << input;
  // KRX_SQL_EXE must be a string literal, since it is joined to " " by concatenation.
  const std::string cmd = KRX_SQL_EXE " " + args + " < '" + in.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  // A process that did not exit normally reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class KrxSqlTool : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "krx-sql-XXXXXX").string();
    // Each test gets a fresh directory from mkdtemp, so files never collide.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::filesystem::remove_all(dir_, ec);  // best effort
  }
  std::filesystem::path dir_;
};

TEST_F(KrxSqlTool, RunsStatementsOnAFileAndReportsServerErrors) {
  const std::string db = (dir_ / "t.db").string();
  // ';' splits the create from the insert inside the first batch, and "go" ends that batch before
  // the select.
  auto [rc, out] = runTool(dir_, "--create --db " + db, "create table T (A INTEGER, B TEXT);\ninsert into T values (1, 'x')\ngo\n"
                                         "select A, B from T");
  EXPECT_EQ(rc, 0) << out;
  // Statements without columns print "(N rows affected)" even for 1, unlike the table's "(1 row)".
  EXPECT_EQ(out, "(0 rows affected)\n(1 rows affected)\nA | B\n--+--\n1 | x\n(1 row)\n");

  std::tie(rc, out) = runTool(dir_, "--csv --db " + db + " 'select B, A from T'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "B,A\nx,1\n");

  std::tie(rc, out) = runTool(dir_, "--db " + db + " 'select * from NAO_EXISTE'");
  // A database error exits with status 1 and the driver's message.
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("no such table: NAO_EXISTE"), std::string::npos) << out;

  // "--db" without a value is a usage error, status 2.
  std::tie(rc, out) = runTool(dir_, "--db");
  EXPECT_EQ(rc, 2);
}

TEST_F(KrxSqlTool, AMissingFileIsRefusedUnlessCreateIsGiven) {
  const auto nope = dir_ / "NOPE.db";
  // Without --create the missing file is refused and must not be created.
  auto [rc, out] = runTool(dir_, "--db " + nope.string() + " 'select 1 as A'");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "Banco de dados não encontrado: " + nope.string() + " (--create cria um banco novo, vazio)\n");
  EXPECT_FALSE(std::filesystem::exists(nope));
  std::tie(rc, out) = runTool(dir_, "--create --db " + nope.string() + " 'select 1 as A'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(std::filesystem::exists(nope));
  // The new file is expected to be readable and writable only by its owner.
  EXPECT_EQ(std::filesystem::status(nope).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(KrxSqlTool, FindsARegistryDatabaseByAlias) {
  const auto reg = dir_ / "registry.db";
  const auto fab = dir_ / "fab1.db";
  {
    auto conn = db::Connection::open(
        db::ConnectionDefinition("R", {{"DriverID", "SQLite"}, {"Database", reg.string()}, {"CreateFile", "True"}}));
    conn.execute(
        "create table TDatabase (TDatabase_Id TEXT, TDatabase_Database TEXT, TDatabase_UserName TEXT, "
        "TDatabase_Password TEXT, TDatabase_Server TEXT, TDatabase_DriverID TEXT, TDatabase_Factory INTEGER)");
    // The registry row points alias FAB1 at the second SQLite file.
    conn.execute("insert into TDatabase values ('FAB1', :DB, '', 'segredo', '', 'SQLite', 0)",
                 {{"DB", db::Value(fab.string())}});
    auto f = db::Connection::open(
        db::ConnectionDefinition("F", {{"DriverID", "SQLite"}, {"Database", fab.string()}, {"CreateFile", "True"}}));
    f.execute("create table TOS (CODIGO INTEGER); insert into TOS values (42)");
  }
  const auto ini = dir_ / "server.ini";
  // The ini names the registry under [BancoSql], as ConfiguracaoLocal reads it.
  std::ofstream(ini) << "[BancoSql]\nDriverName=SQLite\nDataBase=" << reg.string() << "\nPassword=segredo\n";

  // "fab1" finds "FAB1", since alias lookup ignores case.
  auto [rc, out] = runTool(dir_, "--ini " + ini.string() + " --def fab1 'select CODIGO from TOS'");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "CODIGO\n------\n    42\n(1 row)\n");

  std::tie(rc, out) = runTool(dir_, "--ini " + ini.string() + " --def NAO_HA 'select 1 as A'");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("NAO_HA"), std::string::npos) << out;
  // The not-found error must not reveal the password stored in the ini.
  EXPECT_EQ(out.find("segredo"), std::string::npos) << out;
}

}  // namespace
}  // namespace krx::tools
