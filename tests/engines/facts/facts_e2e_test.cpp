// The relevant-facts and consolidation engines inside the running server: small krx-demo-data database, the
// real mosquitto broker, the router stand-in and krx-msg. A fact sent as text through the broker is stored;
// a forced detection run (told from the one at start by what it finds) announces its alert to "<alias>_serverpmd", where a listening krx-msg receives it;
// a forced consolidation run writes the daily summaries.
#include <gtest/gtest.h>

#include <string>

#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class FatosServidorTest : public ServidorDemoTest {
 protected:
  std::string logConsolidacao() const { return logMotor("TDBThreadConsolidate"); }
  std::string logFatos() const { return logMotor("TDBThreadFatosRelevantes"); }
};

TEST_F(FatosServidorTest, FatosEConsolidacaoPelaMensageria) {
  ASSERT_NO_FATAL_FAILURE(gerarDados());
  // The database's PMD server stand-in listens before the server starts.
  auto ouvinte = ouvir("FABRICA1_serverpmd");
  ASSERT_TRUE(esperarAte([&] { return saidaRouter().find("add FABRICA1_serverpmd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << saidaRouter() << ouvinte->saida();
  auto servidor = iniciarServidor("TDBThreadConsolidate");
  ASSERT_FALSE(HasFailure());

  // A fact sent as text is stored with its own code.
  auto [rcInserir, outInserir] = enviar("fatos.relevantes", "InserirFatoRelevante",
                                        "1|0|Inspeção|Peça fora de tolerância|E2E-FATO-1|||||x|05/03/2024 09:00:00|"
                                        "Qualidade|3");
  ASSERT_EQ(rcInserir, 0) << outInserir;
  EXPECT_TRUE(esperarAte([&] {
    return consultar("select count(*) from TFATOS_RELEVANTES where CODIGO = 'E2E-FATO-1' and AREA = 'Qualidade'") == 1;
  }, std::chrono::seconds(60)));

  // The first run comes at start (unless the server starts in the first ten minutes after midnight) and
  // finds no bottleneck. Machines become bottlenecks afterwards: only the forced run can raise their facts
  // (the next scheduled one is ten minutes away), and it announces them.
  esperarAte([&] { return logFatos().find("Terminando geração de fatos relevantes em") != std::string::npos; },
             std::chrono::seconds(60));
  ASSERT_EQ(consultar("select count(*) from TFATOS_RELEVANTES where CONTROLE1 = '6'"), 0);
  execSqlite(banco(),
             "INSERT OR REPLACE INTO TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO) SELECT 1, CODIGO, 1 FROM "
             "TMAQUINA WHERE COD_EMPRESA = 1 AND DDO_GERAR_FATO_RELEVANTE = 1 AND coalesce(INATIVO, 0) = 0;");
  auto [rcFatos, outFatos] = enviar("fatos.relevantes", "executar");
  ASSERT_EQ(rcFatos, 0) << outFatos;
  ASSERT_TRUE(esperarAte([&] { return consultar("select count(*) from TFATOS_RELEVANTES where CONTROLE1 = '6'") > 0; },
                         std::chrono::seconds(90)))
      << logFatos();
  EXPECT_TRUE(esperarAte([&] { return ouvinte->saida().find("|fatos.relevantes|alerta|") != std::string::npos; },
                         std::chrono::seconds(60)))
      << ouvinte->saida() << logServidor();

  // A forced consolidation run writes the summaries of the days with activity.
  auto [rcCons, outCons] = enviar("consolidacao", "executar");
  ASSERT_EQ(rcCons, 0) << outCons;
  ASSERT_TRUE(esperarAte([&] {
    return logConsolidacao().find("Terminando consolidação de dados em") != std::string::npos;
  }, std::chrono::seconds(180)))
      << logConsolidacao();
  EXPECT_GT(consultar("select count(*) from TSEN_APONT_CONSO"), 0);
  EXPECT_EQ(logConsolidacao().find("ERRO"), std::string::npos) << logConsolidacao();
  EXPECT_EQ(logFatos().find("ERRO"), std::string::npos) << logFatos();

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
