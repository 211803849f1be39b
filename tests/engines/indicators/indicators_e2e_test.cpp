// The order-indicators engine inside the running server: small krx-demo-data database, the real mosquitto
// broker, the router stand-in and krx-msg. A run forced by "indicadores"/"executar" calculates every
// pending order that fits the batch and ends with the "indicadores"/"tkpi" notice.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class IndicadoresServidorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = copiarServidor(KRX_SERVER_EXE, pasta_.path());
  }

  std::string lerLogs(const std::string& prefixo, const std::string& extensao) const {
    std::string r;
    if (!std::filesystem::exists(pasta_ / "bin" / "Log")) return r;
    for (const auto& e : std::filesystem::directory_iterator(pasta_ / "bin" / "Log")) {
      const std::string nome = e.path().filename().string();
      if (nome.rfind(prefixo, 0) == 0 && e.path().extension() == extensao) r += lerArquivo(e.path());
    }
    return r;
  }
  std::string logServidor() const { return lerLogs("KRXProcessamentoServer", ".log"); }
  std::string logIndicadores() const { return lerLogs("FABRICA1.TDBThreadIndicadores", ".txt"); }

  /// Orders of company 1 that the batch may take and that are still pending.
  long long pendentes(const std::filesystem::path& banco) {
    db::Connection conn = db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
    db::Query q(conn,
                "select count(*) as N from TOS left join TKPI_OS on (TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and "
                "(TOS.CODIGO = TKPI_OS.COD_OS) where (TOS.COD_EMPRESA = 1) and (TOS.N_OS not like '%E%') and "
                "(TKPI_OS.PCP_DT_ULT_ATU_INDICADOR is null)");
    q.open();
    return q.field("N").asInteger();
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

TEST_F(IndicadoresServidorTest, ExecutarPelaMensageriaCalculaOsPendentesEPublicaTkpi) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "small", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  const auto banco = pasta_ / "dados" / "FABRICA1.db";
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker.porta());
  // A batch large enough for every order of the small database.
  execSqlite(banco, "INSERT OR REPLACE INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', "
                        "'QTDE_SERV_INDICADORES', CAST('1000' AS BLOB));");
  ASSERT_GT(pendentes(banco), 0);

  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           logIndicadores().find("Próxima execução às") != std::string::npos;
  }, std::chrono::seconds(90)))
      << logServidor() << servidor.saida() << router.saida();

  const auto [rcMsg, outMsg] =
      executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                "--to", "FABRICA1_ProcessamentoServer", "--tipo", "indicadores", "--acao", "executar", "--quiet"},
               pasta_ / "krx-msg.out");
  ASSERT_EQ(rcMsg, 0) << outMsg;

  ASSERT_TRUE(esperarAte([&] { return logIndicadores().find("serviço(s) calculado(s) com êxito!") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logIndicadores() << logServidor();
  // The notice goes to the database's own instance, whose client logs every message it receives.
  EXPECT_TRUE(esperarAte([&] { return logServidor().find("|indicadores|tkpi|") != std::string::npos; },
                         std::chrono::seconds(60)))
      << logServidor();
  EXPECT_EQ(pendentes(banco), 0);
  EXPECT_EQ(logIndicadores().find("ERRO"), std::string::npos) << logIndicadores();

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
