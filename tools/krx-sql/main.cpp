// krx-sql: runs T-SQL against a database of the system and prints the rows.
//
//   krx-sql [--csv] [--odbc] [--create] --db FILE.db ['SQL']   an SQLite file (--odbc: through the SQLite ODBC
//                                                         driver; a missing file only with --create)
//   krx-sql [--csv] [--ini FILE] --def ALIAS ['SQL']   a database of the registry named in the configuration
//   krx-sql --translate ['SQL']                        prints the SQLite form without running it
//
// Without an SQL argument the script is read from standard input (statements separated by lines holding
// only "go" or by ';').

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "db/connection.h"
#include "db/table.h"
#include "db/tsql_translate.h"
#include "foundation/local_config.h"
#include "foundation/profile_file.h"
#include "tools/krx-sql/sql_shell.h"

namespace {

using namespace krx;

constexpr const char* kUsage =
    "usage: krx-sql [--csv] [--odbc] [--create] --db FILE.db ['SQL']\n"
    "       krx-sql [--csv] [--ini FILE] --def ALIAS ['SQL']\n"
    "       krx-sql --translate ['SQL']\n"
    "Without SQL the script is read from standard input (statements separated by 'go' lines or ';').\n"
    "--ini defaults to $KRX_CONFIG, else KRXProcessamentoServer.ini beside this program.\n"
    "--db opens an existing file only; --create makes a new, empty database there.\n";

// parse accepts exactly one mode: dbFile, alias or translate.
struct Options {
  std::string dbFile;
  std::string alias;
  std::string ini;
  std::optional<std::string> sql;
  bool csv = false;
  bool odbc = false;
  bool create = false;
  bool translate = false;
};

// Returns nullopt for help, a missing option value, an unknown "--" option, a second SQL argument,
// or a mode count other than one; main then prints the usage and exits with status 2.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--db") {
      if (!value(o.dbFile)) return std::nullopt;
    } else if (a == "--def") {
      if (!value(o.alias)) return std::nullopt;
    } else if (a == "--ini") {
      if (!value(o.ini)) return std::nullopt;
    } else if (a == "--csv") {
      o.csv = true;
    } else if (a == "--odbc") {
      o.odbc = true;
    } else if (a == "--create") {
      o.create = true;
    } else if (a == "--translate") {
      o.translate = true;
    } else if (a == "-h" || a == "--help" || (a.starts_with("--") && a.size() > 2) || o.sql) {
      return std::nullopt;
    } else {
      o.sql = a;
    }
  }
  // For example, "--db a.db --translate" counts 2 modes and is refused.
  const int modes = (o.dbFile.empty() ? 0 : 1) + (o.alias.empty() ? 0 : 1) + (o.translate ? 1 : 0);
  if (modes != 1) return std::nullopt;
  return o;
}

// Compares trimmed text without regard to case, so " fab1 " names the same database as "FAB1".
bool sameName(std::string_view a, std::string_view b) {
  return base::sameTextNoCase(base::trimView(a), base::trimView(b));
}

// The registry database as the local configuration file names it, then the alias's row of TDatabase.
db::ConnectionDefinition definitionFor(const Options& o) {
  // The ini comes from --ini, then a non-empty KRX_CONFIG, then KRXProcessamentoServer.ini in the
  // executable's directory.
  std::filesystem::path ini = o.ini;
  if (ini.empty()) {
    const char* env = std::getenv("KRX_CONFIG");
    ini = env && *env ? std::filesystem::path(env) : foundation::executableDir() / "KRXProcessamentoServer.ini";
  }
  const auto cfg = foundation::ConfiguracaoLocal::Ler(foundation::ProfileFile(ini));
  db::setMssqlSettings(cfg.ParaSqlServer());
  // Database log lines go to standard error, so standard output holds only results.
  db::setLogSink([](const std::string& linha) { std::cerr << linha << '\n'; });
  db::ConnectionDefinition registry("DBDatabases", {{"DriverID", cfg.DriverName},
                                                    {"Database", cfg.DataBase},
                                                    {"Password", cfg.Password},
                                                    {"Server", cfg.Server},
                                                    {"User_Name", cfg.User}});
  // The alias "DBDatabases" names the registry itself, so no query is run.
  if (sameName(o.alias, "DBDatabases")) return registry;

  db::Connection conn = db::Connection::open(registry);
  db::Query q(conn,
              "select TDatabase_Id, TDatabase_Database, TDatabase_UserName, TDatabase_Password, TDatabase_Server, "
              "TDatabase_DriverID from TDatabase");
  // Every TDatabase row is read and the alias is matched in code with sameName; the first matching
  // row wins.
  for (q.open(); !q.eof(); q.next()) {
    if (!sameName(q.field("TDatabase_Id").asString(), o.alias)) continue;
    return db::ConnectionDefinition(o.alias, {{"DriverID", q.field("TDatabase_DriverID").asString()},
                                              {"Database", q.field("TDatabase_Database").asString()},
                                              {"Password", q.field("TDatabase_Password").asString()},
                                              {"Server", q.field("TDatabase_Server").asString()},
                                              {"User_Name", q.field("TDatabase_UserName").asString()}});
  }
  // The message names the alias and the ini path but carries no password.
  throw std::runtime_error("Banco \"" + o.alias + "\" não encontrado em TDatabase (" + ini.string() + ")");
}

int run(const Options& o) {
  // Without an SQL argument the whole of standard input is read as the script.
  const std::string script = o.sql ? *o.sql
                                   : std::string(std::istreambuf_iterator<char>(std::cin),
                                                 std::istreambuf_iterator<char>());
  const auto texts = tools::splitScript(script);
  // Translation opens no database; each translated statement is printed ending in ";".
  if (o.translate) {
    for (const auto& text : texts) {
      for (const auto& statement : db::translateTsql(text)) std::cout << statement << ";\n";
    }
    return 0;
  }

  // A file given with --db becomes an absolute SQLite path; UseODBC and CreateFile carry the flags
  // as "True" or "False".
  db::ConnectionDefinition def =
      o.alias.empty() ? db::ConnectionDefinition("krx-sql", {{"DriverID", "SQLite"},
                                                             {"Database", std::filesystem::absolute(o.dbFile).string()},
                                                             {"UseODBC", o.odbc ? "True" : "False"},
                                                             {"CreateFile", o.create ? "True" : "False"}})
                      : definitionFor(o);
  // Checked before opening, so a missing file is reported instead of being opened; in alias mode
  // dbFile is empty and the check is skipped.
  if (!o.dbFile.empty() && !o.create && !std::filesystem::exists(o.dbFile)) {
    throw std::runtime_error("Banco de dados não encontrado: " + std::filesystem::absolute(o.dbFile).string() +
                             " (--create cria um banco novo, vazio)");
  }
  db::Connection conn = db::Connection::open(def);
  // In aligned mode a blank line separates consecutive result sets; CSV output has none.
  bool first = true;
  for (const auto& text : texts) {
    db::Query q(conn, text);
    q.open();
    // A statement that returns no columns prints only its affected-row count, and nothing at all
    // in CSV mode.
    if (q.fieldCount() == 0) {
      if (!o.csv) std::cout << "(" << q.rowsAffected() << " rows affected)\n";
      continue;
    }
    const db::Table table = db::Table::fromQuery(q);
    if (!first && !o.csv) std::cout << '\n';
    first = false;
    if (o.csv) {
      tools::printCsv(std::cout, table);
    } else {
      tools::printAligned(std::cout, table);
    }
  }
  return 0;
}

}  // namespace

// Exit status is 2 for bad usage, 1 for any exception from run, 0 otherwise.
int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    return run(*options);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
