// Helpers for the server's tests: the broker login of the tests, the router stand-in, and small
// registry/production databases (temporary folders, processes and the broker come from tests/support).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "schema/schema.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::testing {

using PastaTemporaria = TempDir;

inline void gravarArquivo(const std::filesystem::path& arquivo, const std::string& conteudo) {
  std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
  out << conteudo;
}

/// Number of times `trecho` occurs in `texto`.
inline int contar(const std::string& texto, const std::string& trecho) {
  int n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + trecho.size())) ++n;
  return n;
}

/// Polls `condicao` every 50 ms until it holds or `limite` has passed (a generous bound, never a measure).
inline bool esperarAte(const std::function<bool()>& condicao,
                       std::chrono::milliseconds limite = std::chrono::seconds(30)) {
  return waitFor(condicao, limite, std::chrono::milliseconds(50));
}

/// The broker login the tests configure (not the built-in default, to show the setting is used).
inline constexpr const char* kUsuarioBroker = "krx_teste";
inline constexpr const char* kSenhaBroker = "s3nha%Teste";

/// mosquitto on 127.0.0.1 at a free port, with a password file holding the test login.
class Broker : public MosquittoBroker {
 public:
  Broker() : MosquittoBroker(kUsuarioBroker, kSenhaBroker) {}
  int porta() const { return port(); }
  std::string endereco() const { return address(); }
};

/// A copy of the server executable (a hard link where possible) in `pasta`/bin: the server finds its ".ini"
/// and writes its "Log" folder beside its executable, so each test runs its own.
inline std::filesystem::path copiarServidor(const std::filesystem::path& executavel,
                                            const std::filesystem::path& pasta) {
  std::filesystem::create_directories(pasta / "bin");
  const auto copia = pasta / "bin" / executavel.filename();
  std::error_code ec;
  std::filesystem::create_hard_link(executavel, copia, ec);
  if (ec) std::filesystem::copy_file(executavel, copia);
  return copia;
}

/// The router stand-in connected to a broker.
class Router {
 public:
  Router(const std::string& executavel, const Broker& broker, const std::filesystem::path& pasta)
      : processo_({executavel, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker},
                  pasta / "krx-router.out") {}
  std::string saida() const { return processo_.saida(); }

 private:
  Processo processo_;
};

/// Single-quoted SQL literal.
inline std::string literal(const std::string& texto) {
  std::string r = "'";
  for (char c : texto) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

/// A production database with the embedded schema.
inline void criarBancoProducao(const std::filesystem::path& arquivo) {
  std::filesystem::create_directories(arquivo.parent_path());
  schema::applyToFile(arquivo, schema::productionDdl());
}

struct LinhaRegistro {
  std::string id;
  std::string banco;  // file path of the database
  int factory = 0;
  std::string driver = "SQLite";
  std::string servidor{};  // TDatabase_Server
};

/// A registry database whose TDatabase has no key, so a test can register one alias twice.
inline void criarRegistro(const std::filesystem::path& arquivo, const std::vector<LinhaRegistro>& linhas) {
  std::string sql =
      "CREATE TABLE TDatabase (TDatabase_Id TEXT COLLATE NOCASE, TDatabase_Database TEXT, TDatabase_UserName TEXT,"
      " TDatabase_Password TEXT, TDatabase_Server TEXT, TDatabase_DriverID TEXT, TDatabase_Factory INTEGER);";
  for (const auto& l : linhas) {
    sql += "INSERT INTO TDatabase VALUES (" + literal(l.id) + ", " + literal(l.banco) + ", 'sa', 'x', " +
           literal(l.servidor) + ", " + literal(l.driver) + ", " + std::to_string(l.factory) + ");";
  }
  execSqlite(arquivo, sql);
}

/// The server's local configuration file: the SQLite registry and the broker (login of the tests).
/// The server's configuration file. The operations view is off unless `portaMonitoramento` is given (test
/// servers would otherwise all try its default port).
inline void gravarConfiguracao(const std::filesystem::path& ini, const std::filesystem::path& registro,
                               const std::string& endereco, int porta, int portaMonitoramento = 0) {
  gravarArquivo(ini, "[BancoSql]\nDriverName=SQLite\nDataBase=" + registro.string() +
                         "\nServer=\nUser=\nPassword=\n\n[Mensageria]\nEndereco=" + endereco +
                         "\nPorta=" + std::to_string(porta) + "\nUsuario=" + kUsuarioBroker +
                         "\nSenha=" + kSenhaBroker + "\n\n[Monitoramento]\nPorta=" +
                         std::to_string(portaMonitoramento) + "\n");
}

}  // namespace krx::testing
