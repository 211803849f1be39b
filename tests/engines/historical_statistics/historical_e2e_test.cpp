// The historical-statistics engine inside the running server: a demo-scale krx-demo-data database, the real
// mosquitto broker, the router stand-in and krx-msg. After a forced order-indicators run (which fills the
// step KPI rows the statistics read), "estatisticas.historicas"/"executar" runs the whole calculation and
// writes takt times, weekly rows, queue limits and company means.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class EstatisticaHistoricaServidorTest : public ServidorDemoTest {
 protected:
  std::string logIndicadores() const { return logMotor("TDBThreadIndicadores"); }
  std::string logHistorico() const { return logMotor("TDBThreadEstatisticaHistorica"); }
};

TEST_F(EstatisticaHistoricaServidorTest, ExecutarPelaMensageriaGravaAsEstatisticasHistoricas) {
  ASSERT_NO_FATAL_FAILURE(gerarDados("demo"));
  indicadoresSemLimite();
  auto servidor = iniciarServidor("TDBThreadEstatisticaHistorica");
  ASSERT_FALSE(HasFailure());

  comando("indicadores", "executar");
  ASSERT_TRUE(esperarAte([&] { return logIndicadores().find("serviço(s) calculado(s) com êxito!") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logIndicadores();

  comando("estatisticas.historicas", "executar");
  ASSERT_TRUE(esperarAte([&] { return logHistorico().find("\r\n---\r\n") != std::string::npos; },
                         std::chrono::seconds(180)))
      << logHistorico() << logServidor();
  const std::string log = logHistorico();
  EXPECT_EQ(log.find("ERRO"), std::string::npos) << log;
  EXPECT_EQ(log.find("Erro"), std::string::npos) << log;
  EXPECT_NE(log.find("Calculo de estatísticas históricas terminado com sucesso!"), std::string::npos) << log;

  // Measured takt times of machines and types, their weekly rows, the future weeks, the queue limits and the
  // company's daily means.
  EXPECT_GT(consultar("select count(*) from TMAQUINA where QTDE_AMOSTRA >= 2 and TEMPO_TAKT > 0"), 0);
  EXPECT_GT(consultar("select count(*) from TTP_MAQU where QTDE_AMOSTRA >= 2 and TEMPO_TAKT > 0"), 0);
  EXPECT_GT(consultar("select count(*) from TKPI_INFO_MAQUINA where TIPO_INDICADOR = 2 and TEMPO_TAKT > 0"),
            0);
  EXPECT_GT(consultar("select count(*) from TKPI_TP_SERVICO where TIPO_INDICADOR = 2 and "
                                "HRS_PREV_TOTAL > 0"),
            0);
  EXPECT_EQ(consultar("select count(*) from TCFG_FILA_DDO where QTDE_MAXIMA_OP_FILA < "
                                "QTDE_MAXIMA_OP_FILA_OBJ and QTDE_MAXIMA_OP_FILA_OBJ > 0"),
            0);
  EXPECT_GT(consultar("select count(*) from TKPI where TIPO_INDICADOR = 3 and TEMPO_MEDIO_POOL is not null"),
            0);

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
