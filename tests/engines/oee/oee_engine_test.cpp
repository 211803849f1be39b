// The OEE engine thread: its schedule per period, the period requests of the remote commands, the
// statistics flag it shares with the statistics engines, its run and error lines, and a database that
// goes away.
#include "engines/oee/oee_engine.h"

#include <gtest/gtest.h>

#include <thread>

#include "foundation/lookups.h"
#include "tests/engines/engine_test_support.h"
#include "tests/engines/oee/oee_fixture.h"

namespace krx::engines::oee {
namespace {

using krx::testing::contar;
using krx::testing::esperarAte;

// A run line opens with one of these prefixes followed by the run's time, so counting them counts
// the runs of each period.
constexpr const char* kRunDiario = "Iniciando cálculo OEE diario em \"";
constexpr const char* kRunSemanal = "Iniciando cálculo OEE semanal em \"";
constexpr const char* kRunMensal = "Iniciando cálculo OEE mensal em \"";

class OeeEngineTest : public krx::testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    testing::semear(pastaDados_ / "BASE1.db");
    // A base date two days before the test clock keeps the walks short.
    db::Connection conn = db::Connection::openDefinition("BASE1");
    testing::DadosOee(conn).gravarChave("DT_BASE_OEE", "2024-01-29T00:00:00.000Z");
    foundation::LimparCacheEmpresasParaTestes();
    // The statistics flag is shared by the whole process, so it is cleared before and after every
    // test. If left set, it would hold back the OEE runs of later tests.
    foundation::DefinirCalculandoEstatisticas(false);
  }
  void TearDown() override {
    foundation::DefinirCalculandoEstatisticas(false);
    EngineFixture::TearDown();
  }

  std::string log() const { return logMotor("BASE1.TDBThreadOee"); }

  foundation::TThreadPtr<TDBThreadOee> iniciar() {
    // iniciar waits for three "Próxima execução" lines, one per period, so the schedule is in
    // place before a test moves the clock.
    auto motor = foundation::IniciarThread<TDBThreadOee>("BASE1", true, nullptr, nullptr);
    EXPECT_TRUE(esperarAte([&] { return contar(log(), "Próxima execução") == 3; })) << log();
    return motor;
  }

  /// Waits until a run line appears `vezes` times and its run has ended.
  bool esperarExecucoes(const char* linha, int vezes) {
    return esperarAte([&] {
      const std::string l = log();
      // A run line appears as soon as a run starts. Counting the "---" separator that closes each
      // run as well ensures the run has ended.
      return contar(l, linha) == vezes && contar(l, "\r\n---\r\n") >= vezes;
    });
  }

  // The pause lets the engine make some passes, so a run that must not happen has had its chance.
  void dormirVoltas() { std::this_thread::sleep_for(std::chrono::milliseconds(1200)); }
};

TEST_F(OeeEngineTest, StartLinesAndEachPeriodOnItsOwnInterval) {
  auto motor = iniciar();
  // The base date is the day stored in DT_BASE_OEE.
  EXPECT_EQ(motor->DtBaseCalculo(), encodeDate(2024, 1, 29));
  const std::string l = log();
  // With the clock at 10:00, the defaults put the daily run at 11:00, the weekly at 13:00 and the
  // monthly at 14:00.
  EXPECT_NE(l.find("Iniciando cálculo OEE diario...\r\n\r\n\tPróxima execução às 11:00:00 (Daqui a 01:00:00hrs)."
                   "\r\n\r\nIniciando cálculo OEE semanal...\r\n\r\n\tPróxima execução às 13:00:00 (Daqui a "
                   "03:00:00hrs).\r\n\r\nIniciando cálculo OEE mensal...\r\n\r\n\tPróxima execução às 14:00:00 "
                   "(Daqui a 04:00:00hrs)."),
            std::string::npos)
      << l;

  // One second before the daily time nothing runs. One second after it, the daily run starts
  // alone.
  agora_ = encodeDateTime(2024, 1, 31, 10, 59, 59);
  dormirVoltas();
  EXPECT_EQ(contar(log(), kRunDiario), 0) << log();

  agora_ = encodeDateTime(2024, 1, 31, 11, 0, 1);
  ASSERT_TRUE(esperarExecucoes(kRunDiario, 1)) << log();
  EXPECT_EQ(contar(log(), kRunSemanal), 0);
  EXPECT_EQ(contar(log(), kRunMensal), 0);
  EXPECT_NE(log().find("\r\n\r\nIniciando cálculo OEE diario em \"31/01/2024 11:00:01\"\r\n\r\n\tCalculando OEE "
                       "diário para a empresa...\r\n\r\n"),
            std::string::npos)
      << log();
  // The elapsed time is zero because the clock moves only when the test sets agora_.
  EXPECT_NE(log().find("\tCalculo de OEE diário para máquinas terminado com sucesso!\r\n\r\nTerminando cálculo de "
                       "OEE diario em \"31/01/2024 11:00:01\"\r\n\r\n\tTempo decorrido: 00:00:00.000 hrs.\r\n\r\n"
                       "Aguardando 01:00:00hrs. para próximo cálculo de OEE diario...\r\n\r\n---\r\n"),
            std::string::npos)
      << log();

  // The interval is read anew at every pass: ten minutes take effect without a restart.
  db::Connection conn = db::Connection::openDefinition("BASE1");
  testing::DadosOee(conn).gravarChave("INTERVALO_OEE_DIARIO", "00:10:00");
  // The second daily run is due at 11:10:01, ten minutes after the first, so 11:10:02 triggers it.
  agora_ = encodeDateTime(2024, 1, 31, 11, 10, 2);
  ASSERT_TRUE(esperarExecucoes(kRunDiario, 2)) << log();
  // The log lines keep the value read at start.
  EXPECT_EQ(contar(log(), "Aguardando 01:00:00hrs. para próximo cálculo de OEE diario..."), 2);

  // The weekly run due at 13:00 starts, while the monthly one, due at 14:00, does not yet.
  agora_ = encodeDateTime(2024, 1, 31, 13, 0, 5);
  ASSERT_TRUE(esperarExecucoes(kRunSemanal, 1)) << log();
  EXPECT_EQ(contar(log(), kRunMensal), 0);
  EXPECT_FALSE(motor->Finished());
}

TEST_F(OeeEngineTest, AWeeklyRequestRunsAtTheNextPassButNotWhileTheStatisticsFlagIsHeld) {
  auto motor = iniciar();
  // The flag is held here as though another engine were calculating.
  foundation::DefinirCalculandoEstatisticas(true);  // a statistics run of some database
  motor->FForceExecuteSemanal = true;
  dormirVoltas();
  EXPECT_EQ(contar(log(), kRunSemanal), 0) << log();
  // The request is kept, not dropped, while the flag is held.
  EXPECT_TRUE(motor->FForceExecuteSemanal.load());

  foundation::DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperarExecucoes(kRunSemanal, 1)) << log();
  // After the run, the request is cleared and the flag is free again.
  EXPECT_TRUE(esperarAte([&] { return !motor->FForceExecuteSemanal.load() && !foundation::CalculandoEstatisticas(); }));
  EXPECT_EQ(contar(log(), kRunDiario), 0);
  EXPECT_EQ(contar(log(), kRunMensal), 0);
  db::Connection conn = db::Connection::openDefinition("BASE1");
  testing::DadosOee dados(conn);
  // Monday 29 January 2024, the base date, starts week 5 of 2024. It is also the clock's week, so
  // the machines store it as their last weekly unit.
  EXPECT_EQ(dados.contar("TKPI where TIPO_INDICADOR = 2 and ANO = 2024 and SEMANA = 5"), 1);
  EXPECT_EQ(dados.chave("DT_ULT_CALC_OEE_MAQUINA_SEMANAL"), "2024-01-29T00:00:00.000Z");
}

TEST_F(OeeEngineTest, AnIntervalThatIsNotATimeRunsWithItsDefaultAndSaysSo) {
  {
    db::Connection conn = db::Connection::openDefinition("BASE1");
    testing::DadosOee(conn).gravarChave("INTERVALO_OEE_SEMANAL", "toda hora");
  }
  auto motor = iniciar();
  // IntervaloExecSemanal gives the default in use, not the stored text.
  EXPECT_EQ(motor->IntervaloExecSemanal(), "03:00:00");
  const std::string l = log();
  // At position 0, the warning is the very first line of the log, ahead of every period's start
  // lines.
  EXPECT_EQ(l.find("\tIntervalo de execução inválido \"toda hora\": usando 03:00:00.\r\n\r\nIniciando cálculo OEE diario..."),
            0u)
      << l;
  EXPECT_NE(l.find("Iniciando cálculo OEE semanal...\r\n\r\n\tPróxima execução às 13:00:00 (Daqui a 03:00:00hrs)."),
            std::string::npos)
      << l;

  // Read again at every pass, the invalid text still schedules the weekly run three hours after start.
  agora_ = encodeDateTime(2024, 1, 31, 12, 59, 59);
  dormirVoltas();
  EXPECT_EQ(contar(log(), kRunSemanal), 0) << log();
  agora_ = encodeDateTime(2024, 1, 31, 13, 0, 1);
  EXPECT_TRUE(esperarAte([&] {
    return log().find("Aguardando 03:00:00hrs. para próximo cálculo de OEE semanal...") != std::string::npos;
  })) << log();
}

TEST_F(OeeEngineTest, TheBaseDateIsTheDayOfTheSettingOrTheEleventhOfJanuary2021) {
  db::Connection conn = db::Connection::openDefinition("BASE1");
  testing::DadosOee dados(conn);
  dados.gravarChave("DT_BASE_OEE", "2023-06-15T14:30:00.000Z");
  // The time of the setting is dropped: 14:30 on 15 June gives 15 June.
  EXPECT_EQ(foundation::IniciarThread<TDBThreadOee>("BASE1", true, nullptr, nullptr)->DtBaseCalculo(),
            encodeDate(2023, 6, 15));
  // Without the key, the base date falls back to 11 January 2021.
  conn.execute("delete from TINI where CHAVE = 'DT_BASE_OEE'");
  EXPECT_EQ(foundation::IniciarThread<TDBThreadOee>("BASE1", true, nullptr, nullptr)->DtBaseCalculo(),
            encodeDate(2021, 1, 11));
}

TEST_F(OeeEngineTest, ARequestForEveryPeriodRunsTheThreeInOrderAndIsCleared) {
  auto motor = iniciar();
  motor->FForceExecute = true;
  // Waiting for the monthly run, the last of the three, covers the daily and weekly runs too.
  ASSERT_TRUE(esperarExecucoes(kRunMensal, 1)) << log();
  EXPECT_TRUE(esperarAte([&] { return !motor->FForceExecute.load(); }));
  const std::string l = log();
  EXPECT_LT(l.find(kRunDiario), l.find(kRunSemanal));
  EXPECT_LT(l.find(kRunSemanal), l.find(kRunMensal));
  // The forced daily run is not repeated during the pause.
  dormirVoltas();
  EXPECT_EQ(contar(log(), kRunDiario), 1) << log();
}

TEST_F(OeeEngineTest, AFailedDailyRunIsLoggedAsAFailure) {
  auto motor = iniciar();
  {
    db::Connection conn = db::Connection::openDefinition("BASE1");
    conn.execute("drop table TTP_MAQU");
  }
  motor->FForceExecuteDiario = true;
  ASSERT_TRUE(esperarExecucoes(kRunDiario, 1)) << log();
  const std::string l = log();
  // The error line comes before the server's message, which names the dropped table, and the run
  // still logs its ending line afterwards.
  const auto erro = l.find("\t\tERRO ao executar cálculo OEE diario!\r\n\r\n\t\t");
  ASSERT_NE(erro, std::string::npos) << l;
  EXPECT_NE(l.find("TTP_MAQU", erro), std::string::npos) << l;
  EXPECT_LT(erro, l.find("Terminando cálculo de OEE diario em \""));
  EXPECT_FALSE(motor->Finished());
  // The statistics flag is released after a failed run too.
  EXPECT_TRUE(esperarAte([] { return !foundation::CalculandoEstatisticas(); }));
}

TEST_F(OeeEngineTest, KeepsRunningWhileItsDatabaseIsAwayAndRunsWhenItComesBack) {
  // A short retry interval makes the connection attempts repeat quickly.
  foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(100));
  auto motor = iniciar();
  tirarBanco();
  // The connection is renewed before a run only: the request meets the database away.
  motor->FForceExecuteDiario = true;
  // The failed renewal is logged and no run starts. The thread stays alive and the statistics flag
  // stays free.
  ASSERT_TRUE(esperarAte([&] { return log().find("[CriarConexao] Erro: ") != std::string::npos; })) << log();
  dormirVoltas();
  EXPECT_EQ(contar(log(), kRunDiario), 0) << log();
  EXPECT_FALSE(motor->Finished());
  EXPECT_FALSE(foundation::CalculandoEstatisticas());

  devolverBanco();
  // Once the database is back, the pending request runs without error, so it survived the failed
  // attempts.
  ASSERT_TRUE(esperarExecucoes(kRunDiario, 1)) << log();
  EXPECT_EQ(log().find("ERRO"), std::string::npos) << log();
  EXPECT_FALSE(motor->Finished());
}

}  // namespace
}  // namespace krx::engines::oee
