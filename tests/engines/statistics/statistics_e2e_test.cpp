// The statistics engines inside the running server: a small krx-demo-data database, the real mosquitto
// broker, the router stand-in and krx-msg. The "estatisticas" commands force the periodic runs, which write
// one TKPI row per day, week and month from the base date on.
#include <gtest/gtest.h>

#include <string>

#include "base/clock.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

class EstatisticasServidorTest : public ::testing::Test {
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
  std::string logEstatisticas() const { return lerLogs("FABRICA1.TDBThreadEstatisticas", ".txt"); }

  long long contar(const std::filesystem::path& banco, const std::string& sql) {
    db::Connection conn = db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
    db::Query q(conn, sql);
    q.open();
    return q.field(std::size_t{0}).asInteger();
  }

  void comando(const Broker& broker, const char* tipo, const char* acao) {
    const auto [rc, out] =
        executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                  "--to", "FABRICA1_ProcessamentoServer", "--tipo", tipo, "--acao", acao, "--quiet"},
                 pasta_ / "krx-msg.out");
    ASSERT_EQ(rc, 0) << out;
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

TEST_F(EstatisticasServidorTest, ComandosEstatisticasGravamAsLinhasDosPeriodos) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases", "1",
                                   "--scale", "small", "--seed", "11"},
                                  pasta_ / "demo-data.out");
  ASSERT_EQ(rc, 0) << out;
  const auto banco = pasta_ / "dados" / "FABRICA1.db";
  gravarConfiguracao(pasta_ / "bin" / "KRXProcessamentoServer.ini", pasta_ / "dados" / "registry.db", "127.0.0.1",
                     broker.porta());
  // The generator starts the statistics some days before today; one day row each up to today.
  long long dias = 0;
  {
    db::Connection conn = db::Connection::open(
        db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
    const auto base = foundation::fromIso8601(
        foundation::TKRXIni::GetValue(conn, "SERVIDOR_COLETOR", "", "DT_BASE_ESTATI"));
    ASSERT_TRUE(base.has_value());
    dias = static_cast<long long>(dateOf(now()) - dateOf(*base)) + 1;
  }
  ASSERT_GT(dias, 1);

  Processo servidor({exe_.string()}, pasta_ / "server.out");
  ASSERT_TRUE(esperarAte([&] {
    return router.saida().find("add FABRICA1_ProcessamentoServer") != std::string::npos &&
           logEstatisticas().find("Próxima execução às") != std::string::npos;
  }, std::chrono::seconds(90)))
      << logServidor() << servidor.saida() << router.saida();

  comando(broker, "estatisticas", "executar.diario");
  ASSERT_TRUE(esperarAte([&] {
    return logEstatisticas().find("Terminando cálculo de estatísticas diarias") != std::string::npos;
  }, std::chrono::seconds(120)))
      << logEstatisticas() << logServidor();
  EXPECT_EQ(contar(banco, "select count(*) from TKPI where TIPO_INDICADOR = 3"), dias);
  EXPECT_EQ(contar(banco, "select count(*) from TKPI where TIPO_INDICADOR in (1, 2)"), 0);
  EXPECT_GT(contar(banco, "select sum(TOTAL_HRS_PRODUCAO) from TKPI where TIPO_INDICADOR = 3"), 0);

  // Receiver 2 compares trimmed and case-insensitively.
  comando(broker, " ESTATISTICAS ", "Executar.Mensal");
  ASSERT_TRUE(esperarAte([&] {
    return logEstatisticas().find("Terminando cálculo de estatísticas Mensais") != std::string::npos;
  }, std::chrono::seconds(120)))
      << logEstatisticas();
  EXPECT_GE(contar(banco, "select count(*) from TKPI where TIPO_INDICADOR = 1"), 1);
  EXPECT_EQ(logEstatisticas().find("Terminando cálculo de estatísticas Semanais"), std::string::npos);
  EXPECT_EQ(logEstatisticas().find("ERRO"), std::string::npos) << logEstatisticas();

  servidor.sinal(SIGTERM);
  const auto status = servidor.esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace krx::testing
