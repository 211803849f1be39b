// The task-list engine inside the running server: a small krx-demo-data database, the real mosquitto broker,
// the router stand-in and krx-msg. A run forced by "ddo"/"executar" rebuilds the task list and announces
// "reload.ddo" to the database's terminals ("FABRICA1_serverpmd").
#include <gtest/gtest.h>

#include <string>

#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

class DdoServidorTest : public ServidorDemoTest {
 protected:
  std::string logDdo() const { return logMotor("TDBThreadDdo"); }
};

TEST_F(DdoServidorTest, ExecutarPelaMensageriaMontaAsFilasEAvisaOsTerminais) {
  ASSERT_NO_FATAL_FAILURE(gerarDados());
  // What an order-indicators run leaves behind: minimum start dates that have passed.
  execSqlite(banco(),
             "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) "
             "SELECT COD_EMPRESA, COD_OS, CODIGO, 1000.5, 0 FROM TOS_AUX;");

  auto terminal = ouvir("FABRICA1_serverpmd");
  ASSERT_TRUE(esperarAte([&] { return saidaRouter().find("add FABRICA1_serverpmd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << saidaRouter() << terminal->saida();
  auto servidor = iniciarServidor("TDBThreadDdo");
  ASSERT_FALSE(HasFailure());

  const auto [rcMsg, outMsg] = enviar("ddo", "executar");
  ASSERT_EQ(rcMsg, 0) << outMsg;

  ASSERT_TRUE(esperarAte([&] { return logDdo().find("Terminando inclusão na lista de tarefas") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logDdo() << logServidor();
  EXPECT_EQ(logDdo().find("ERRO"), std::string::npos) << logDdo();
  EXPECT_TRUE(esperarAte([&] { return terminal->saida().find("reload.ddo") != std::string::npos; },
                         std::chrono::seconds(60)))
      << terminal->saida() << logServidor();

  // Every active machine of company 1 running an operation shows it at the head of its queue, and the
  // machines that can take the open processes have queues.
  EXPECT_GT(consultar("select count(*) from TLISTA_TAREFA where SEQUENCIA > 0"), 0);
  EXPECT_EQ(consultar("select count(*) from TMAQUINA where COD_EMPRESA = 1 and coalesce(INATIVO, 0) = 0 and exists "
                      "(select 1 from TAPONTA_ABERTO A inner join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and "
                      "P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX and P.CODIGO = A.COD_BARR inner join TOS O "
                      "on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS where A.COD_MAQUINA = "
                      "TMAQUINA.CODIGO and A.COD_EMPRESA = 1 and coalesce(P.FINALIZADO, 0) = 0 and O.APROVADO = 1 "
                      "and coalesce(O.CANCELADO, 0) = 0) and not exists (select 1 from TLISTA_TAREFA T where "
                      "T.COD_MAQUINA = TMAQUINA.CODIGO and T.SEQUENCIA = 0)"),
            0);

  parar(*servidor);
}

}  // namespace
}  // namespace krx::testing
