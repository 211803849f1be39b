// The historical-statistics engine thread: its once-a-day schedule, forced runs, its log lines, the shared
// statistics flag, and a database that is away when the run is due.
#include "engines/historical_statistics/historical_statistics_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "foundation/lookups.h"
#include "tests/engines/engine_test_support.h"
#include "tests/support/sqlite_exec.h"

namespace krx::engines::historical_statistics {
namespace {

using krx::testing::contar;
using krx::testing::esperarAte;

// Prefix of the line that opens each calculation. Counting it in the log counts the runs started.
constexpr const char* kInicioCalculo = "Iniciando cálculo de estatística histórica em \"";

class MotorEstatisticaHistoricaTest : public krx::testing::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Company lookups are cached, so each test clears the cache before loading its own seed.
    foundation::LimparCacheEmpresasParaTestes();
    std::ifstream seed(std::filesystem::path(KRX_SOURCE_DIR) / "engines/historical_statistics/testdata/seed.sql");
    krx::testing::execSqlite(pastaDados_ / "BASE1.db",
                             std::string(std::istreambuf_iterator<char>(seed), std::istreambuf_iterator<char>()));
    // Progress dates of yesterday, as after the previous day's run.
    auto conn = db::Connection::openDefinition("BASE1");
    // All four progress keys are set to 2024-01-30. The walks then start one day before the
    // 2024-01-31 clock, which the logged "desde \"30/01/2024\"" confirms.
    for (auto chave : {kChaveEstatisticaHist, kChaveTempoMedioDiario, kChaveTempoMedioSemanal,
                       kChaveTempoMedioMensal}) {
      foundation::GravarDataConfiguracao(conn, chave, encodeDate(2024, 1, 30));
    }
  }
  void TearDown() override {
    // Releases the shared statistics flag, which a test may leave held, so it cannot block the
    // next test's engine.
    foundation::DefinirCalculandoEstatisticas(false);
    EngineFixture::TearDown();
  }
  std::string log() const { return logMotor("BASE1.TDBThreadEstatisticaHistorica"); }
  foundation::TThreadPtr<TDBThreadEstatisticaHistorica> iniciar() {
    // "02:00:00" is the wait between runs, logged as "Aguardando 02:00:00hrs.". Returning only
    // after the next-execution line lets the tests read flags and move the clock safely.
    auto motor = foundation::IniciarThread<TDBThreadEstatisticaHistorica>("BASE1", nullptr, "02:00:00");
    // The whole line, with the blank line the log writes after it.
    EXPECT_TRUE(esperarAte([&] { return log().find("hrs).\r\n\r\n") != std::string::npos; })) << log();
    return motor;
  }
};

TEST_F(MotorEstatisticaHistoricaTest, ReadsItsFlagsAndWakesOneHourAfterStart) {
  auto motor = iniciar();
  // These three flags come from the seed rows: queue configuration update and confidence level are
  // on, automatic queue hours are off.
  EXPECT_TRUE(motor->AtualizaCfgFilaDDO());
  EXPECT_TRUE(motor->CalcularAutoNivelConfianca());
  EXPECT_FALSE(motor->CalcularAutoHorasFila());
  EXPECT_NE(log().find("Iniciando cálculo de estatísticas históricas...\r\n\r\n\tPróxima execução às 11:00:00 "
                       "(Daqui a 01:00:00hrs).\r\n\r\n"),
            std::string::npos)
      << log();
}

TEST_F(MotorEstatisticaHistoricaTest, ARestartOnTheSameDayRunsNothingUntilForcedOrTheNextDay) {
  auto motor = iniciar();
  // Due at 11:00, but the day of the last run (set at start) is today: nothing is calculated.
  agora_ = encodeDateTime(2024, 1, 31, 11, 0, 1);
  // The sleep gives the thread time to notice the due time. No start line appears because today's
  // run date was already recorded at start.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(contar(log(), kInicioCalculo), 0) << log();
  EXPECT_FALSE(foundation::CalculandoEstatisticas());

  // A command runs it at once.
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }, std::chrono::seconds(30))) << log();
  // The thread resets FForceExecute once it has acted on it, and it releases the statistics flag
  // when the run ends.
  EXPECT_FALSE(motor->FForceExecute.load());
  EXPECT_FALSE(foundation::CalculandoEstatisticas());
  const std::string texto = log();
  EXPECT_NE(texto.find("\r\n\r\nIniciando cálculo de estatística histórica em \"31/01/2024 11:00:01\"\r\n\r\n"
                       "Calculando estatísticas históricas desde \"30/01/2024\"\r\n\r\n"),
            std::string::npos)
      << texto;
  EXPECT_NE(texto.find("Calculo de estatísticas históricas terminado com sucesso!"), std::string::npos);
  EXPECT_NE(texto.find("\tCálculos de KPI's de máquinas terminados com sucesso!"), std::string::npos);
  EXPECT_NE(texto.find("\tCalculo de tempo médio de Pool e Produção mensal para a empresa terminado com sucesso!"),
            std::string::npos);
  EXPECT_NE(texto.find("\tDefinindo nível de confiança...\r\n\r\n"), std::string::npos);
  // The elapsed time is zero because the fixed clock does not advance during the run.
  EXPECT_NE(texto.find("Terminando cálculo de estatística histórica em \"31/01/2024 11:00:01\"\r\n\r\n"
                       "\tTempo decorrido: 00:00:00.000 hrs.\r\n\r\n"
                       "Aguardando 02:00:00hrs. para próximo cálculo de estatística histórica...\r\n\r\n---\r\n"),
            std::string::npos)
      << texto;
  EXPECT_EQ(contar(texto, "ERRO"), 0);

  // Two hours later on the same day: nothing; after midnight: the day's run.
  agora_ = encodeDateTime(2024, 1, 31, 13, 0, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(contar(log(), kInicioCalculo), 1) << log();
  // After midnight the run is due again. It starts from 31/01, the previous run's date, and the
  // new day's log file holds one "---".
  agora_ = encodeDateTime(2024, 2, 1, 0, 30);  // the log of the new day is a new file
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }, std::chrono::seconds(30))) << log();
  EXPECT_NE(log().find("Calculando estatísticas históricas desde \"31/01/2024\""), std::string::npos) << log();
  EXPECT_FALSE(motor->Finished());
}

TEST_F(MotorEstatisticaHistoricaTest, WaitsForTheStatisticsFlagHeldByAnotherEngine) {
  auto motor = iniciar();
  // Succeeds because no one holds the flag. While the test holds it, the forced run cannot start.
  ASSERT_TRUE(foundation::TentarDefinirCalculandoEstatisticas());
  motor->FForceExecute = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(contar(log(), kInicioCalculo), 0) << log();
  foundation::DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }, std::chrono::seconds(30))) << log();
}

TEST_F(MotorEstatisticaHistoricaTest, ADatabaseAwayWhenTheRunIsDueDelaysItWithoutEndingTheThread) {
  // A 100 ms retry interval makes reconnection attempts frequent enough for the short waits below.
  foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(100));
  auto motor = iniciar();
  tirarBanco();
  motor->FForceExecute = true;
  // The connection failure is logged, yet no calculation starts and the thread stays alive.
  ASSERT_TRUE(esperarAte([&] { return log().find("[CriarConexao] Erro: ") != std::string::npos; })) << log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(contar(log(), kInicioCalculo), 0) << log();
  EXPECT_FALSE(motor->Finished());

  devolverBanco();
  // Once the database is back, the forced run still pending completes on a later retry.
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }, std::chrono::seconds(30))) << log();
  EXPECT_FALSE(motor->Finished());
}

}  // namespace
}  // namespace krx::engines::historical_statistics
