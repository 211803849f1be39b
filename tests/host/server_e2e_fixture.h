// The fixture of the end-to-end tests of the engines: the server executable in a folder of its own, the real
// mosquitto broker with the router stand-in, a krx-demo-data database "FABRICA1" with its registry, and
// krx-msg to send the suite's commands. The test target defines KRX_SERVER_EXE, KRX_DEMO_DATA_EXE,
// KRX_ROUTER_EXE and KRX_MSG_EXE (krx_add_server_e2e_test in tests/CMakeLists.txt does).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {

class ServidorDemoTest : public ::testing::Test {
 protected:
  /// The instance of the demo database's server, which the commands are sent to.
  static constexpr const char* kInstancia = "FABRICA1_ProcessamentoServer";

  void SetUp() override {
    exe_ = copiarServidor(KRX_SERVER_EXE, pasta_.path());
    router_.emplace(KRX_ROUTER_EXE, broker_, pasta_.path());
  }

  /// Generates the demo database at `escala` ("small", "demo", ...) and writes the server's configuration.
  void gerarDados(const std::string& escala = "small", int portaMonitoramento = 0) {
    const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                     "--scale", escala, "--seed", "11"},
                                    pasta_ / "demo-data.out");
    ASSERT_EQ(rc, 0) << out;
    gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db",
                       "127.0.0.1", broker_.porta(), portaMonitoramento);
  }

  /// A batch of the indicators engine large enough for every order of the demo database.
  void indicadoresSemLimite() const {
    execSqlite(banco(), "INSERT OR REPLACE INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', "
                        "'QTDE_SERV_INDICADORES', CAST('1000' AS BLOB));");
  }

  std::filesystem::path banco() const { return pasta_ / "dados" / "FABRICA1.db"; }
  db::Connection abrirBanco() const {
    return db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco().string()}}));
  }

  /// The first column of the first row of `sql` on the demo database.
  long long consultar(const std::string& sql) const {
    db::Connection conn = abrirBanco();
    db::Query q(conn, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }

  std::string logServidor() const { return lerLogs(pasta_ / "bin" / "Log", "KRXProcessamentoServer", ".log"); }
  /// The log of one engine thread of the demo database ("TDBThreadDdo", ...).
  std::string logMotor(const std::string& classe) const {
    return lerLogs(pasta_ / "bin" / "Log", "FABRICA1." + classe, ".txt");
  }
  std::string saidaRouter() const { return router_->saida(); }

  /// Starts the server and waits until its instance is known to the router, `motor`'s log shows
  /// `prontoQuando` (its first "Próxima execução" line by default) and the last engine of the database has
  /// started: the instance listens before its engines start, and a command to an engine that has not
  /// started yet is not kept.
  std::unique_ptr<Processo> iniciarServidor(const std::string& motor,
                                            const std::string& prontoQuando = "Próxima execução às") {
    auto servidor = std::make_unique<Processo>(std::vector<std::string>{exe_.string()}, pasta_ / "server.out");
    EXPECT_TRUE(esperarAte([&] {
      return saidaRouter().find(std::string("add ") + kInstancia) != std::string::npos &&
             logMotor(motor).find(prontoQuando) != std::string::npos &&
             logMotor("TDBThreadConsolidate").find("Próxima execução às") != std::string::npos;
    }, std::chrono::seconds(120)))
        << logServidor() << servidor->saida() << saidaRouter();
    return servidor;
  }

  /// krx-msg sending `tipo`/`acao` (with `mensagem` as its text, when given) to the demo database's instance.
  std::pair<int, std::string> enviar(const std::string& tipo, const std::string& acao,
                                     const std::string& mensagem = {}) {
    std::vector<std::string> args{KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker,
                                  "--password", kSenhaBroker, "--to", kInstancia, "--tipo", tipo, "--acao", acao,
                                  "--quiet"};
    if (!mensagem.empty()) {
      args.push_back("--mensagem");
      args.push_back(mensagem);
    }
    return executar(args, pasta_ / "krx-msg.out");
  }

  /// enviar() that must succeed (a fatal failure otherwise).
  void comando(const std::string& tipo, const std::string& acao) {
    const auto [rc, out] = enviar(tipo, acao);
    ASSERT_EQ(rc, 0) << out;
  }

  /// A krx-msg listening as `instancia` for up to four minutes (a terminal or the database's PMD server).
  std::unique_ptr<Processo> ouvir(const std::string& instancia) {
    return std::make_unique<Processo>(
        std::vector<std::string>{KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker,
                                 "--password", kSenhaBroker, "--listen", "--seconds", "240", "--instancia",
                                 instancia},
        pasta_ / (instancia + ".out"));
  }

  /// SIGTERM, then the server ends cleanly.
  static void parar(Processo& servidor) {
    servidor.sinal(SIGTERM);
    const auto status = servidor.esperar(std::chrono::seconds(90));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
  }

  PastaTemporaria pasta_;
  Broker broker_;
  std::filesystem::path exe_;

 private:
  std::optional<Router> router_;
};

}  // namespace krx::testing
