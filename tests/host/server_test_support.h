// Helpers for the server's tests: temporary folders, child processes, a real mosquitto broker on a free
// loopback port with a password file, the router stand-in, and small registry/production databases.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "schema/schema.h"

extern char** environ;

namespace krx::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class PastaTemporaria {
 public:
  PastaTemporaria() {
    std::string modelo = (std::filesystem::temp_directory_path() / "krx-server-XXXXXX").string();
    if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = modelo;
  }
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // best effort: a leftover temporary folder harms nothing
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& nome) const { return path_ / nome; }

 private:
  std::filesystem::path path_;
};

inline std::string lerArquivo(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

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
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (std::chrono::steady_clock::now() < fim) {
    if (condicao()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condicao();
}

/// A free TCP port on 127.0.0.1 (bound once and released).
inline int portaLivre() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t n = sizeof a;
  if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    if (s >= 0) ::close(s);
    throw std::runtime_error("no free port");
  }
  ::close(s);
  return ntohs(a.sin_port);
}

inline bool portaAberta(int porta) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(porta));
  const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) ::close(s);
  return ok;
}

/// A child process with standard output and error written to files. Killed when still running at the end.
class Processo {
 public:
  Processo(const std::vector<std::string>& argumentos, const std::filesystem::path& saida,
           const std::vector<std::string>& ambienteExtra = {}, const std::filesystem::path& pasta = {})
      : saida_(saida) {
    std::vector<std::string> args = argumentos;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), ambienteExtra.begin(), ambienteExtra.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
    // The child starts with no blocked signals, whatever the test process blocks.
    posix_spawnattr_t atributos;
    posix_spawnattr_init(&atributos);
    sigset_t vazio;
    sigemptyset(&vazio);
    posix_spawnattr_setsigmask(&atributos, &vazio);
    posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawn(&pid_, argv[0], &acoes, &atributos, argv.data(), envp.data());
    posix_spawnattr_destroy(&atributos);
    posix_spawn_file_actions_destroy(&acoes);
    if (rc != 0) throw std::runtime_error("cannot start " + argumentos[0]);
  }
  ~Processo() {
    if (!terminou()) {
      ::kill(pid_, SIGKILL);
      esperar(std::chrono::seconds(10));
    }
  }
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  pid_t pid() const { return pid_; }
  void sinal(int s) { ::kill(pid_, s); }
  std::string saida() const { return lerArquivo(saida_); }

  bool terminou() {
    if (status_) return true;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    return status_.has_value();
  }
  /// Waits up to `limite` for the end; the exit status (128 + signal when killed), or nothing.
  std::optional<int> esperar(std::chrono::milliseconds limite = std::chrono::seconds(60)) {
    if (!esperarAte([this] { return terminou(); }, limite)) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path saida_;
  std::optional<int> status_;
};

/// Runs a program to its end; its exit status and output.
inline std::pair<int, std::string> executar(const std::vector<std::string>& argumentos,
                                            const std::filesystem::path& saida,
                                            std::chrono::milliseconds limite = std::chrono::seconds(120)) {
  Processo p(argumentos, saida);
  const auto st = p.esperar(limite);
  return {st.value_or(-1), p.saida()};
}

/// The broker login the tests configure (not the built-in default, to show the setting is used).
inline constexpr const char* kUsuarioBroker = "krx_teste";
inline constexpr const char* kSenhaBroker = "s3nha%Teste";

/// mosquitto on 127.0.0.1 at a free port, with a password file holding the test login.
class Broker {
 public:
  explicit Broker(const std::filesystem::path& pasta) : pasta_(pasta), porta_(portaLivre()) {
    const auto senhas = pasta_ / "mosquitto.passwd";
    const auto [rc, out] = executar({"/usr/bin/mosquitto_passwd", "-b", "-c", senhas.string(), kUsuarioBroker,
                                     kSenhaBroker},
                                    pasta_ / "mosquitto_passwd.out");
    if (rc != 0) throw std::runtime_error("mosquitto_passwd failed: " + out);
    std::filesystem::permissions(senhas, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto conf = pasta_ / "mosquitto.conf";
    gravarArquivo(conf, "user root\n"
                        "listener " + std::to_string(porta_) + " 127.0.0.1\n"
                        "allow_anonymous false\n"
                        "password_file " + senhas.string() + "\n"
                        "persistence false\n");
    processo_.emplace(std::vector<std::string>{"/usr/sbin/mosquitto", "-c", conf.string()},
                      pasta_ / "mosquitto.out");
    if (!esperarAte([this] { return portaAberta(porta_); }, std::chrono::seconds(20))) {
      throw std::runtime_error("mosquitto did not start: " + processo_->saida());
    }
  }
  int porta() const { return porta_; }
  std::string endereco() const { return "127.0.0.1:" + std::to_string(porta_); }

 private:
  std::filesystem::path pasta_;
  int porta_;
  std::optional<Processo> processo_;
};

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

/// Runs plain SQLite text on a file (created when missing) with the native library.
inline void executarSqlite(const std::filesystem::path& arquivo, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(arquivo.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + arquivo.string());
  }
  char* erro = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro);
  std::string texto = erro != nullptr ? erro : "";
  sqlite3_free(erro);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error(texto + " in: " + sql);
}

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
};

/// A registry database whose TDatabase has no key, so a test can register one alias twice.
inline void criarRegistro(const std::filesystem::path& arquivo, const std::vector<LinhaRegistro>& linhas) {
  std::string sql =
      "CREATE TABLE TDatabase (TDatabase_Id TEXT COLLATE NOCASE, TDatabase_Database TEXT, TDatabase_UserName TEXT,"
      " TDatabase_Password TEXT, TDatabase_Server TEXT, TDatabase_DriverID TEXT, TDatabase_Factory INTEGER);";
  for (const auto& l : linhas) {
    sql += "INSERT INTO TDatabase VALUES (" + literal(l.id) + ", " + literal(l.banco) + ", '', '', '', " +
           literal(l.driver) + ", " + std::to_string(l.factory) + ");";
  }
  executarSqlite(arquivo, sql);
}

/// The server's local configuration file: the SQLite registry and the broker (login of the tests).
inline void gravarConfiguracao(const std::filesystem::path& ini, const std::filesystem::path& registro,
                               const std::string& endereco, int porta) {
  gravarArquivo(ini, "[BancoSql]\nDriverName=SQLite\nDataBase=" + registro.string() +
                         "\nServer=\nUser=\nPassword=\n\n[Mensageria]\nEndereco=" + endereco +
                         "\nPorta=" + std::to_string(porta) + "\nUsuario=" + kUsuarioBroker +
                         "\nSenha=" + kSenhaBroker + "\n");
}

}  // namespace krx::testing
