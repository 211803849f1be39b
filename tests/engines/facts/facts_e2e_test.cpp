// The relevant-facts and consolidation engines inside the running server: small krx-demo-data database, the
// real mosquitto broker, the router stand-in and krx-msg. A fact sent as text through the broker is stored;
// a forced detection run announces its alert to "<alias>_serverpmd", where a listening krx-msg receives it;
// a forced consolidation run writes the daily summaries.
#include <gtest/gtest.h>

#include <string>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class FatosServidorTest : public ::testing::Test {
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
  long long contar(const std::string& sql) {
    db::Connection conn = db::Connection::open(db::ConnectionDefinition(
        "", {{"DriverID", "SQLite"}, {"Database", (pasta_ / "dados" / "FABRICA1.db").string()}}));
    db::Query q(conn, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }
  std::pair<int, std::string> enviar(const std::string& tipo, const std::string& acao, const std::string& mensagem = {}) {
    std::vector<std::string> args{KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker, "--password",
                                  kSenhaBroker, "--to", "FABRICA1_ProcessamentoServer", "--tipo", tipo, "--acao", acao,
                                  "--quiet"};
    if (!mensagem.empty()) {
      args.push_back("--mensagem");
      args.push_back(mensagem);
    }
    return executar(args, pasta_ / ("krx-msg-" + acao + ".out"));
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
  Broker broker_;
};

TEST_F(FatosServidorTest, FatosEConsolidacaoPelaMensageria) {
  Router router(KRX_ROUTER_EXE, broker_, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "small", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker_.porta());

  // The database's PMD server stand-in listens before the server starts.
  Processo ouvinte({KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                    "--listen", "--seconds", "240", "--instancia", "FABRICA1_serverpmd"},
                   pasta_ / "ouvinte.out");
  ASSERT_TRUE(esperarAte([&] { return router.saida().find("add FABRICA1_serverpmd") != std::string::npos; },
                         std::chrono::seconds(30)))
      << router.saida() << ouvinte.saida();

  execSqlite(pasta_ / "dados" / "FABRICA1.db",
             "INSERT OR REPLACE INTO TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO) SELECT 1, CODIGO, 1 FROM "
             "TMAQUINA WHERE COD_EMPRESA = 1 AND DDO_GERAR_FATO_RELEVANTE = 1 AND coalesce(INATIVO, 0) = 0;");
  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           lerLogs("FABRICA1.TDBThreadConsolidate").find("Próxima execução às") != std::string::npos;
  }, std::chrono::seconds(120)))
      << lerLogs("KRXProcessamentoServer") << servidor.saida();

  // A fact sent as text is stored with its own code.
  auto [rcInserir, outInserir] = enviar("fatos.relevantes", "InserirFatoRelevante",
                                        "1|0|Inspeção|Peça fora de tolerância|E2E-FATO-1|||||x|05/03/2024 09:00:00|"
                                        "Qualidade|3");
  ASSERT_EQ(rcInserir, 0) << outInserir;
  EXPECT_TRUE(esperarAte([&] { return contar("select count(*) from TFATOS_RELEVANTES where CODIGO = 'E2E-FATO-1' and "
                                             "AREA = 'Qualidade'") == 1; },
                         std::chrono::seconds(60)));

  // A run (the first one or the forced one) raises the bottleneck facts and announces them to the listener.
  auto [rcFatos, outFatos] = enviar("fatos.relevantes", "executar");
  ASSERT_EQ(rcFatos, 0) << outFatos;
  ASSERT_TRUE(esperarAte([&] { return contar("select count(*) from TFATOS_RELEVANTES where CONTROLE1 = '6'") > 0; },
                         std::chrono::seconds(90)))
      << lerLogs("FABRICA1.TDBThreadFatosRelevantes");
  EXPECT_TRUE(esperarAte([&] { return ouvinte.saida().find("|fatos.relevantes|alerta|") != std::string::npos; },
                         std::chrono::seconds(60)))
      << ouvinte.saida() << lerLogs("KRXProcessamentoServer");

  // A forced consolidation run writes the summaries of the days with activity.
  auto [rcCons, outCons] = enviar("consolidacao", "executar");
  ASSERT_EQ(rcCons, 0) << outCons;
  ASSERT_TRUE(esperarAte([&] {
    return lerLogs("FABRICA1.TDBThreadConsolidate").find("Terminando consolidação de dados em") != std::string::npos;
  }, std::chrono::seconds(180)))
      << lerLogs("FABRICA1.TDBThreadConsolidate");
  EXPECT_GT(contar("select count(*) from TSEN_APONT_CONSO"), 0);
  EXPECT_EQ(lerLogs("FABRICA1.TDBThreadConsolidate").find("ERRO"), std::string::npos)
      << lerLogs("FABRICA1.TDBThreadConsolidate");
  EXPECT_EQ(lerLogs("FABRICA1.TDBThreadFatosRelevantes").find("ERRO"), std::string::npos)
      << lerLogs("FABRICA1.TDBThreadFatosRelevantes");

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
