// The task-list engine inside the running server: a small krx-demo-data database, the real mosquitto broker,
// the router stand-in and krx-msg. A run forced by "ddo"/"executar" rebuilds the task list and announces
// "reload.ddo" to the database's terminals ("FABRICA1_serverpmd").
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class DdoServidorTest : public ::testing::Test {
 protected:
  void SetUp() override { exe_ = copiarServidor(KRX_SERVER_EXE, pasta_.path()); }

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
  std::string logDdo() const { return lerLogs("FABRICA1.TDBThreadDdo", ".txt"); }

  long long contar(const std::filesystem::path& banco, const std::string& sql) {
    db::Connection conn = db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
    db::Query q(conn, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

TEST_F(DdoServidorTest, ExecutarPelaMensageriaMontaAsFilasEAvisaOsTerminais) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "small", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  const auto banco = pasta_ / "dados" / "FABRICA1.db";
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker.porta());
  // What an order-indicators run leaves behind: minimum start dates that have passed.
  execSqlite(banco,
             "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) "
             "SELECT COD_EMPRESA, COD_OS, CODIGO, 1000.5, 0 FROM TOS_AUX;");

  Processo terminal({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                     "--listen", "--instancia", "FABRICA1_serverpmd", "--seconds", "240"},
                    pasta_ / "terminal.out");
  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           router.saida().find("add FABRICA1_serverpmd") != std::string::npos &&
           logDdo().find("Próxima execução às") != std::string::npos;
  }, std::chrono::seconds(90)))
      << logServidor() << servidor.saida() << router.saida() << terminal.saida();

  const auto [rcMsg, outMsg] =
      executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                "--to", "FABRICA1_ProcessamentoServer", "--tipo", "ddo", "--acao", "executar", "--quiet"},
               pasta_ / "krx-msg.out");
  ASSERT_EQ(rcMsg, 0) << outMsg;

  ASSERT_TRUE(esperarAte([&] { return logDdo().find("Terminando inclusão na lista de tarefas") != std::string::npos; },
                         std::chrono::seconds(120)))
      << logDdo() << logServidor();
  EXPECT_EQ(logDdo().find("ERRO"), std::string::npos) << logDdo();
  EXPECT_TRUE(esperarAte([&] { return terminal.saida().find("reload.ddo") != std::string::npos; },
                         std::chrono::seconds(60)))
      << terminal.saida() << logServidor();

  // Every active machine of company 1 running an operation shows it at the head of its queue, and the
  // machines that can take the open processes have queues.
  EXPECT_GT(contar(banco, "select count(*) from TLISTA_TAREFA where SEQUENCIA > 0"), 0);
  EXPECT_EQ(contar(banco,
                   "select count(*) from TMAQUINA where COD_EMPRESA = 1 and coalesce(INATIVO, 0) = 0 and exists "
                   "(select 1 from TAPONTA_ABERTO A inner join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and "
                   "P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX and P.CODIGO = A.COD_BARR inner join TOS O on "
                   "O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS where A.COD_MAQUINA = TMAQUINA.CODIGO and "
                   "A.COD_EMPRESA = 1 and coalesce(P.FINALIZADO, 0) = 0 and O.APROVADO = 1 and "
                   "coalesce(O.CANCELADO, 0) = 0) and not exists (select 1 from TLISTA_TAREFA T where T.COD_MAQUINA = "
                   "TMAQUINA.CODIGO and T.SEQUENCIA = 0)"),
            0);

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
