// The historical-statistics engine inside the running server: a demo-scale krx-demo-data database, the real
// mosquitto broker, the router stand-in and krx-msg. After a forced order-indicators run (which fills the
// step KPI rows the statistics read), "estatisticas.historicas"/"executar" runs the whole calculation and
// writes takt times, weekly rows, queue limits and company means.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class EstatisticaHistoricaServidorTest : public ::testing::Test {
 protected:
  void SetUp() override { exe_ = copiarServidor(KRX_SERVER_EXE, pasta_.path()); }

  std::string lerLogs(const std::string& prefixo) const {
    std::string r;
    if (!std::filesystem::exists(pasta_ / "bin" / "Log")) return r;
    for (const auto& e : std::filesystem::directory_iterator(pasta_ / "bin" / "Log")) {
      if (e.path().filename().string().rfind(prefixo, 0) == 0) r += lerArquivo(e.path());
    }
    return r;
  }
  std::string logServidor() const { return lerLogs("KRXProcessamentoServer"); }
  std::string logIndicadores() const { return lerLogs("FABRICA1.TDBThreadIndicadores"); }
  std::string logHistorico() const { return lerLogs("FABRICA1.TDBThreadEstatisticaHistorica"); }

  long long contarLinhas(const std::filesystem::path& banco, const std::string& sql) {
    db::Connection conn = db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
    db::Query q(conn, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }

  void enviar(const Broker& broker, const std::string& tipo, const std::string& acao) {
    const auto [rc, out] =
        executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                  "--to", "FABRICA1_ProcessamentoServer", "--tipo", tipo, "--acao", acao, "--quiet"},
                 pasta_ / "krx-msg.out");
    ASSERT_EQ(rc, 0) << out;
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

TEST_F(EstatisticaHistoricaServidorTest, ExecutarPelaMensageriaGravaAsEstatisticasHistoricas) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "demo", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  const auto banco = pasta_ / "dados" / "FABRICA1.db";
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker.porta());
  execSqlite(banco, "INSERT OR REPLACE INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', "
                        "'QTDE_SERV_INDICADORES', CAST('1000' AS BLOB));");

  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           logHistorico().find("Próxima execução às") != std::string::npos;
  }, std::chrono::seconds(90)))
      << logServidor() << servidor.saida() << router.saida();

  enviar(broker, "indicadores", "executar");
  ASSERT_TRUE(esperarAte([&] { return logIndicadores().find("serviço(s) calculado(s) com êxito!") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logIndicadores();

  enviar(broker, "estatisticas.historicas", "executar");
  ASSERT_TRUE(esperarAte([&] { return logHistorico().find("\r\n---\r\n") != std::string::npos; },
                         std::chrono::seconds(180)))
      << logHistorico() << logServidor();
  const std::string log = logHistorico();
  EXPECT_EQ(log.find("ERRO"), std::string::npos) << log;
  EXPECT_EQ(log.find("Erro"), std::string::npos) << log;
  EXPECT_NE(log.find("Calculo de estatísticas históricas terminado com sucesso!"), std::string::npos) << log;

  // Measured takt times of machines and types, their weekly rows, the future weeks, the queue limits and the
  // company's daily means.
  EXPECT_GT(contarLinhas(banco, "select count(*) from TMAQUINA where QTDE_AMOSTRA >= 2 and TEMPO_TAKT > 0"), 0);
  EXPECT_GT(contarLinhas(banco, "select count(*) from TTP_MAQU where QTDE_AMOSTRA >= 2 and TEMPO_TAKT > 0"), 0);
  EXPECT_GT(contarLinhas(banco, "select count(*) from TKPI_INFO_MAQUINA where TIPO_INDICADOR = 2 and TEMPO_TAKT > 0"),
            0);
  EXPECT_GT(contarLinhas(banco, "select count(*) from TKPI_TP_SERVICO where TIPO_INDICADOR = 2 and "
                                "HRS_PREV_TOTAL > 0"),
            0);
  EXPECT_EQ(contarLinhas(banco, "select count(*) from TCFG_FILA_DDO where QTDE_MAXIMA_OP_FILA < "
                                "QTDE_MAXIMA_OP_FILA_OBJ and QTDE_MAXIMA_OP_FILA_OBJ > 0"),
            0);
  EXPECT_GT(contarLinhas(banco, "select count(*) from TKPI where TIPO_INDICADOR = 3 and TEMPO_MEDIO_POOL is not null"),
            0);

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
