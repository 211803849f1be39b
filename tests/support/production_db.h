// Production databases of the tests: the schema of the source tree plus seed rows, registered under a
// connection definition name unique in the process. The test target defines KRX_SOURCE_DIR.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/datetime.h"
#include "db/connection.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::testing {

/// The text of a file below the source tree ("schema/production.sql"); throws when it cannot be read.
inline std::string lerArquivoFonte(const std::filesystem::path& relativo) {
  const auto arquivo = std::filesystem::path(KRX_SOURCE_DIR) / relativo;
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + arquivo.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/// The environment variable `nome` is "1" (the fixtures that run once more through ODBC look at one).
inline bool ligadoNoAmbiente(const char* nome) {
  const char* valor = std::getenv(nome);
  return valor != nullptr && std::string_view(valor) == "1";
}

/// Creates `arquivo` from the schema, then the seed files below the source tree in this order, then `sqlExtra`,
/// in one transaction, and registers it as "<prefixo>_<pid>_<n>" (with `odbc`, through unixODBC and the
/// SQLite ODBC driver instead of native SQLite); returns that name.
inline std::string registrarBancoProducao(const std::filesystem::path& arquivo, std::string_view prefixo,
                                          const std::vector<std::filesystem::path>& sementes = {},
                                          std::string_view sqlExtra = {}, bool odbc = false) {
  static std::atomic<int> contador{0};
  std::string texto = "BEGIN;\n" + lerArquivoFonte("schema/production.sql") + "\n";
  for (const auto& semente : sementes) texto += lerArquivoFonte(semente) + "\n";
  texto += std::string(sqlExtra) + "\nCOMMIT;";
  execSqlite(arquivo, texto);
  std::string nome = std::string(prefixo) + "_" + std::to_string(::getpid()) + "_" + std::to_string(contador++);
  std::vector<std::pair<std::string, std::string>> params{{"DriverID", "SQLite"}, {"Database", arquivo.string()}};
  if (odbc) params.emplace_back("UseODBC", "True");
  db::ConnectionDefinitions::instance().addIfAbsent(db::ConnectionDefinition(nome, std::move(params)));
  return nome;
}

/// Base of the fixtures that work on one production database: its folder, its definition name, an open
/// connection, and rows written and read by SQL.
class BancoProducaoTest : public ::testing::Test {
 protected:
  /// Creates, registers and opens "producao.db" in the test's folder (see registrarBancoProducao).
  void abrirBancoProducao(std::string_view prefixo, const std::vector<std::filesystem::path>& sementes = {},
                          std::string_view sqlExtra = {}, bool odbc = false) {
    file_ = dir_.path() / "producao.db";
    nome_ = registrarBancoProducao(file_, prefixo, sementes, sqlExtra, odbc);
    conn_ = db::Connection::openDefinition(nome_);
  }

  void sql(const std::string& texto, const std::map<std::string, db::Value>& params = {}) {
    conn_.execute(texto, params);
  }

  /// The first column of the first row of `consulta` (null when there is no row).
  db::Value valor(const std::string& consulta) {
    db::Query q(conn_, consulta);
    q.open();
    return q.eof() ? db::Value() : q.field(std::size_t{0});
  }
  bool nulo(const std::string& consulta) { return valor(consulta).isNull(); }
  std::int64_t inteiro(const std::string& consulta) { return valor(consulta).asInteger(); }
  double real(const std::string& consulta) { return valor(consulta).asFloat(); }
  TDateTime dataDe(const std::string& consulta) { return valor(consulta).asDateTime(); }
  std::string texto(const std::string& consulta) { return valor(consulta).asString(); }

  TempDir dir_;
  std::filesystem::path file_;
  std::string nome_;
  db::Connection conn_;
};

}  // namespace krx::testing
