// The order-indicators engine inside the running server: small krx-demo-data database, the real mosquitto
// broker, the router stand-in and krx-msg. A run forced by "indicadores"/"executar" calculates every
// pending order that fits the batch and ends with the "indicadores"/"tkpi" notice.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class IndicadoresServidorTest : public ServidorDemoTest {
 protected:
  std::string logIndicadores() const { return logMotor("TDBThreadIndicadores"); }

  /// Orders of company 1 that the batch may take and that are still pending.
  long long pendentes() const {
    return consultar(
        "select count(*) as N from TOS left join TKPI_OS on (TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and "
        "(TOS.CODIGO = TKPI_OS.COD_OS) where (TOS.COD_EMPRESA = 1) and (TOS.N_OS not like '%E%') and "
        "(TKPI_OS.PCP_DT_ULT_ATU_INDICADOR is null)");
  }
};

TEST_F(IndicadoresServidorTest, ExecutarPelaMensageriaCalculaOsPendentesEPublicaTkpi) {
  ASSERT_NO_FATAL_FAILURE(gerarDados());
  indicadoresSemLimite();
  ASSERT_GT(pendentes(), 0);

  auto servidor = iniciarServidor("TDBThreadIndicadores");
  ASSERT_FALSE(HasFailure());
  const auto [rcMsg, outMsg] = enviar("indicadores", "executar");
  ASSERT_EQ(rcMsg, 0) << outMsg;

  ASSERT_TRUE(esperarAte([&] { return logIndicadores().find("serviço(s) calculado(s) com êxito!") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logIndicadores() << logServidor();
  // The notice goes to the database's own instance, whose client logs every message it receives.
  EXPECT_TRUE(esperarAte([&] { return logServidor().find("|indicadores|tkpi|") != std::string::npos; },
                         std::chrono::seconds(60)))
      << logServidor();
  EXPECT_EQ(pendentes(), 0);
  EXPECT_EQ(logIndicadores().find("ERRO"), std::string::npos) << logIndicadores();

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
