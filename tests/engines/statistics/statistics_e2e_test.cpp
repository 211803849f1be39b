// The statistics engines inside the running server: a small krx-demo-data database, the real mosquitto
// broker, the router stand-in and krx-msg. The "estatisticas" commands force the periodic runs, which write
// one TKPI row per day, week and month from the base date on.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class EstatisticasServidorTest : public ServidorDemoTest {
 protected:
  std::string logEstatisticas() const { return logMotor("TDBThreadEstatisticas"); }
};

TEST_F(EstatisticasServidorTest, ComandosEstatisticasGravamAsLinhasDosPeriodos) {
  ASSERT_NO_FATAL_FAILURE(gerarDados());
  // The generator starts the statistics some days before today; one day row each up to today.
  long long dias = 0;
  {
    db::Connection conn = abrirBanco();
    const auto base = foundation::fromIso8601(
        foundation::TKRXIni::GetValue(conn, "SERVIDOR_COLETOR", "", "DT_BASE_ESTATI"));
    ASSERT_TRUE(base.has_value());
    dias = static_cast<long long>(dateOf(now()) - dateOf(*base)) + 1;
  }
  ASSERT_GT(dias, 1);

  auto servidor = iniciarServidor("TDBThreadEstatisticas");
  ASSERT_FALSE(HasFailure());

  comando("estatisticas", "executar.diario");
  ASSERT_TRUE(esperarAte([&] {
    return logEstatisticas().find("Terminando cálculo de estatísticas diarias") != std::string::npos;
  }, std::chrono::seconds(120)))
      << logEstatisticas() << logServidor();
  EXPECT_EQ(consultar("select count(*) from TKPI where TIPO_INDICADOR = 3"), dias);
  EXPECT_EQ(consultar("select count(*) from TKPI where TIPO_INDICADOR in (1, 2)"), 0);
  EXPECT_GT(consultar("select sum(TOTAL_HRS_PRODUCAO) from TKPI where TIPO_INDICADOR = 3"), 0);

  // Receiver 2 compares trimmed and case-insensitively.
  comando(" ESTATISTICAS ", "Executar.Mensal");
  ASSERT_TRUE(esperarAte([&] {
    return logEstatisticas().find("Terminando cálculo de estatísticas Mensais") != std::string::npos;
  }, std::chrono::seconds(120)))
      << logEstatisticas();
  EXPECT_GE(consultar("select count(*) from TKPI where TIPO_INDICADOR = 1"), 1);
  EXPECT_EQ(logEstatisticas().find("Terminando cálculo de estatísticas Semanais"), std::string::npos);
  EXPECT_EQ(logEstatisticas().find("ERRO"), std::string::npos) << logEstatisticas();

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
