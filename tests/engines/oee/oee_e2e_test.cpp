// The OEE engine inside the running server: small krx-demo-data database, the real mosquitto broker, the
// router stand-in and krx-msg. "oee"/"executar.diario" runs the daily calculation at once, which ends with
// the "indicadores"/"toee" notice and today's rows; "oee"/"resetar" writes the reset marker to the nine
// last-calculated keys.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "db/connection.h"
#include "foundation/krx_ini.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class OeeServidorTest : public ::testing::Test {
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
  std::string logOee() const { return lerLogs("FABRICA1.TDBThreadOee", ".txt"); }

  db::Connection abrir(const std::filesystem::path& banco) {
    return db::Connection::open(db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
  }

  long long contar(db::Connection& conn, const std::string& sql) {
    db::Query q(conn, "select count(*) as N from " + sql);
    q.open();
    return q.field("N").asInteger();
  }

  std::pair<int, std::string> enviar(const Broker& broker, const char* tipo, const char* acao) {
    return executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password",
                     kSenhaBroker, "--to", "FABRICA1_ProcessamentoServer", "--tipo", tipo, "--acao", acao,
                     "--quiet"},
                    pasta_ / "krx-msg.out");
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

TEST_F(OeeServidorTest, DailyRunThroughTheBrokerWritesTodaysRowsAndPublishesToeeThenResetMarksTheNineKeys) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "small", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  const auto banco = pasta_ / "dados" / "FABRICA1.db";
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker.porta());

  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           logOee().find("Iniciando cálculo OEE mensal...") != std::string::npos;
  }, std::chrono::seconds(90)))
      << logServidor() << servidor.saida() << router.saida();

  const auto [rcMsg, outMsg] = enviar(broker, "oee", "executar.diario");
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
  db::Connection conn = abrir(banco);
  const std::string dia = " where TIPO_INDICADOR = 3 and ANO = " + std::to_string(hoje.year) +
                          " and MES = " + std::to_string(hoje.month) + " and DIA = " + std::to_string(hoje.day);
  EXPECT_EQ(contar(conn, "TKPI" + dia), 1);
  EXPECT_GT(contar(conn, "TOEE" + dia), 0);
  EXPECT_EQ(contar(conn, "TOEE" + dia), contar(conn, "TMAQUINA where COD_EMPRESA = 1 and coalesce(INATIVO, 0) = 0 "
                                                     "and coalesce(SENSORIZADA, 0) = 1"));
  // The generated sensor records give real percentages on the days before today.
  EXPECT_GT(contar(conn, "TOEE where TIPO_INDICADOR = 3 and DISPONIBILIDADE > 0 and DISPONIBILIDADE < 100"), 0);

  const auto [rcReset, outReset] = enviar(broker, "oee", "resetar");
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

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
