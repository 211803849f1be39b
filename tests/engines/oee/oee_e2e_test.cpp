// The OEE engine inside the running server: small krx-demo-data database, the real mosquitto broker, the
// router stand-in and krx-msg. "oee"/"executar.diario" runs the daily calculation at once, which ends with
// the "indicadores"/"toee" notice and today's rows; "oee"/"resetar" writes the reset marker to the nine
// last-calculated keys.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "foundation/krx_ini.h"
#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class OeeServidorTest : public ServidorDemoTest {
 protected:
  std::string logOee() const { return logMotor("TDBThreadOee"); }
  long long contar(const std::string& sql) const { return consultar("select count(*) as N from " + sql); }
};

TEST_F(OeeServidorTest, DailyRunThroughTheBrokerWritesTodaysRowsAndPublishesToeeThenResetMarksTheNineKeys) {
  ASSERT_NO_FATAL_FAILURE(gerarDados());
  auto servidor = iniciarServidor("TDBThreadOee", "Iniciando cálculo OEE mensal...");
  ASSERT_FALSE(HasFailure());

  const auto [rcMsg, outMsg] = enviar("oee", "executar.diario");
  ASSERT_EQ(rcMsg, 0) << outMsg;
  ASSERT_TRUE(esperarAte([&] { return logOee().find("Terminando cálculo de OEE diario em") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logOee() << logServidor();
  // The notice goes to the database's own instance, whose client logs every message it receives.
  EXPECT_TRUE(esperarAte([&] { return logServidor().find("|indicadores|toee|") != std::string::npos; },
                         std::chrono::seconds(60)))
      << logServidor();
  EXPECT_EQ(logOee().find("ERRO"), std::string::npos) << logOee();
  EXPECT_EQ(logOee().find("Iniciando cálculo OEE semanal em"), std::string::npos) << logOee();

  const DateParts hoje = decodeDate(now());
  db::Connection conn = abrirBanco();
  const std::string dia = " where TIPO_INDICADOR = 3 and ANO = " + std::to_string(hoje.year) +
                          " and MES = " + std::to_string(hoje.month) + " and DIA = " + std::to_string(hoje.day);
  EXPECT_EQ(contar("TKPI" + dia), 1);
  EXPECT_GT(contar("TOEE" + dia), 0);
  EXPECT_EQ(contar("TOEE" + dia),
            contar("TMAQUINA where COD_EMPRESA = 1 and coalesce(INATIVO, 0) = 0 and coalesce(SENSORIZADA, 0) = 1"));
  // The generated sensor records give real percentages on the days before today.
  EXPECT_GT(contar("TOEE where TIPO_INDICADOR = 3 and DISPONIBILIDADE > 0 and DISPONIBILIDADE < 100"), 0);

  const auto [rcReset, outReset] = enviar("oee", "resetar");
  ASSERT_EQ(rcReset, 0) << outReset;
  const char* chaves[] = {"DT_ULT_CALC_OEE_EMPRESA_DIARIO",   "DT_ULT_CALC_OEE_EMPRESA_SEMANAL",
                          "DT_ULT_CALC_OEE_EMPRESA_MENSAL",   "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO",
                          "DT_ULT_CALC_OEE_TP_SERVICO_SEMANAL", "DT_ULT_CALC_OEE_TP_SERVICO_MENSAL",
                          "DT_ULT_CALC_OEE_MAQUINA_DIARIO",   "DT_ULT_CALC_OEE_MAQUINA_SEMANAL",
                          "DT_ULT_CALC_OEE_MAQUINA_MENSAL"};
  EXPECT_TRUE(esperarAte([&] {
    for (const char* chave : chaves) {
      if (foundation::TKRXIni::GetValue(conn, "SERVIDOR_COLETOR", "", chave) != "0100-01-01T00:00:00.000Z") {
        return false;
      }
    }
    return true;
  }, std::chrono::seconds(30)));

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
