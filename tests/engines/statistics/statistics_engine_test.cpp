// The periodic-statistics engine thread: what it reads at construction, the schedules of its three kinds,
// the forced runs, the statistics flag and the lines of a run.
#include "engines/statistics/statistics_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/log_dispatch.h"
#include "foundation/worker_thread.h"
#include "statistics_fixture.h"

namespace krx::engines::statistics::testing {
namespace {

using namespace std::chrono_literals;

// Polls the condition through krx::testing::waitFor with a 20 ms step and gives up after the
// limit, 60 s unless a test passes another.
bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite = 60s) {
  return krx::testing::waitFor(condicao, limite, 20ms);
}

// Each test gets a log folder under the temporary directory, a base date of 2024-03-04 and a clock
// frozen at 2024-03-05 10:00, which the tests move by assigning agora_.
class MotorEstatisticasTest : public EstatisticasTest {
 protected:
  void SetUp() override {
    EstatisticasTest::SetUp();
    foundation::setLogFolder(dir_.path() / "Log");
    // Base date: yesterday, so that every kind has little to walk.
    foundation::GravarDataConfiguracao(conn_, kChaveDataBase, dt(2024, 3, 4));
    agora_ = dt(2024, 3, 5, 10);
  }
  void TearDown() override {
    // The engine is released before the shared statistics flag is cleared, so the next test starts
    // with the flag down.
    motor_.reset();
    foundation::DefinirCalculandoEstatisticas(false);
    EstatisticasTest::TearDown();
  }

  foundation::TThreadPtr<TDBThreadEstatisticas> iniciar() {
    return foundation::IniciarThread<TDBThreadEstatisticas>(nome_, true, nullptr, nullptr);
  }

  /// The engine's log of today ("" while it has not been written).
  std::string logMotor() const {
    // The file name carries the day of the frozen clock, e.g.
    // "<nome_>.TDBThreadEstatisticas20240305.txt"; every clock value the tests set stays on that
    // day, so all lines land in one file.
    return lerArquivo(dir_.path() / "Log" /
                      (nome_ + ".TDBThreadEstatisticas" + foundation::formatDateTime("yyyymmdd", agora_.load()) +
                       ".txt"));
  }
  int vezes(const std::string& texto) const {
    const std::string log = logMotor();
    int n = 0;
    // The search resumes one character past each match, so overlapping matches are each counted.
    for (auto p = log.find(texto); p != std::string::npos; p = log.find(texto, p + 1)) ++n;
    return n;
  }
  /// Runs of the three kinds so far (their "Terminando" lines).
  struct Execucoes {
    int diarias, semanais, mensais;
    bool operator==(const Execucoes&) const = default;
  };
  Execucoes execucoes() const {
    // The trailing " em" picks the end line of a run and leaves out the lowercase start lines that
    // announce the schedule.
    return {vezes("Terminando cálculo de estatísticas diarias em"),
            vezes("Terminando cálculo de estatísticas Semanais em"),
            vezes("Terminando cálculo de estatísticas Mensais em")};
  }

  foundation::TThreadPtr<TDBThreadEstatisticas> motor_;
};

// The base date loses its time of day (14:30 becomes midnight), a valid daily interval is kept, a
// missing weekly one takes 03:00:00 and the unparsable monthly one falls back to 04:00:00 with one
// log line.
TEST_F(MotorEstatisticasTest, ConstrucaoLeBaseEIntervalos) {
  foundation::TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", "00:30:00", "INTERVALO_ESTA_DIARIO");
  foundation::TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", "toda hora", "INTERVALO_ESTA_MENSAL");
  foundation::GravarDataConfiguracao(conn_, kChaveDataBase, dt(2024, 2, 10, 14, 30));
  motor_ = iniciar();
  EXPECT_EQ(motor_->DtBaseCalculo(), dt(2024, 2, 10));
  EXPECT_EQ(motor_->IntervaloExecDiario(), "00:30:00");
  EXPECT_EQ(motor_->IntervaloExecSemanal(), "03:00:00");
  EXPECT_EQ(motor_->IntervaloExecMensal(), "04:00:00");
  // The default read through the settings lookup is stored.
  EXPECT_EQ(foundation::TKRXIni::GetValue(conn_, "SERVIDOR_COLETOR", "", "INTERVALO_ESTA_SEMANAL"), "03:00:00");
  // Three "Próxima execução" lines mean all three kinds have logged their first schedule.
  ASSERT_TRUE(esperar([&] { return vezes("Próxima execução") == 3; }));
  EXPECT_EQ(vezes("\tIntervalo de execução inválido \"toda hora\": usando 04:00:00."), 1);
}

// With the clock at 10:00 the first runs fall one, three and four hours later: daily 11:00, weekly
// 13:00, monthly 14:00.
TEST_F(MotorEstatisticasTest, PrimeirasExecucoesUmaTresEQuatroHorasAposOInicio) {
  motor_ = iniciar();
  ASSERT_TRUE(esperar([&] { return vezes("Próxima execução") == 3; }));
  const std::string inicio = logMotor();
  EXPECT_NE(inicio.find("Iniciando cálculo de estatísticas diarias...\r\n\r\n\tPróxima execução às 11:00:00 (Daqui a "
                        "01:00:00hrs).\r\n\r\nIniciando cálculo de estatísticas semanais...\r\n\r\n\tPróxima execução às "
                        "13:00:00 (Daqui a 03:00:00hrs).\r\n\r\nIniciando cálculo de estatísticas mensais...\r\n\r\n\t"
                        "Próxima execução às 14:00:00 (Daqui a 04:00:00hrs)."),
            std::string::npos)
      << inicio;

  struct Case {
    TDateTime agora;
    Execucoes esperado;
  } cases[] = {
      {dt(2024, 3, 5, 10, 59, 59), {0, 0, 0}},
      {dt(2024, 3, 5, 11, 0, 1), {1, 0, 0}},
      {dt(2024, 3, 5, 13, 0, 1), {2, 1, 0}},
      {dt(2024, 3, 5, 14, 0, 0, 500), {2, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(foundation::formatDateTime("hh:nn:ss", c.agora));
    agora_ = c.agora;
    // Where nothing should have run there is nothing to wait for, so a fixed pause gives the
    // thread time to act wrongly before counting.
    if (c.esperado == Execucoes{0, 0, 0}) {
      std::this_thread::sleep_for(500ms);
    } else {
      // At 13:00:01 the daily kind, last due at 12:00, runs once more rather than catching up hour
      // by hour, giving 2 daily runs next to the first weekly one.
      ASSERT_TRUE(esperar([&] { return execucoes() == c.esperado; })) << logMotor();
    }
    EXPECT_EQ(execucoes(), c.esperado);
  }
  EXPECT_TRUE(esperar([] { return !foundation::CalculandoEstatisticas(); }));
  // Type 3 holds one row per day from the base date to today (2024-03-04 and 2024-03-05), type 2
  // one per week and type 1 one per month.
  EXPECT_EQ(linhasKpi(3), 2);
  EXPECT_EQ(linhasKpi(2), 1);
  EXPECT_EQ(linhasKpi(1), 1);
}

TEST_F(MotorEstatisticasTest, ExecucaoForcadaRodaOsTresTiposESemanalSoOSemanal) {
  motor_ = iniciar();
  ASSERT_TRUE(esperar([&] { return vezes("Próxima execução") == 3; }));
  // The weekly request runs only the weekly kind and is reset to false once handled.
  motor_->FForceExecuteSemanal = true;
  ASSERT_TRUE(esperar([&] { return execucoes() == Execucoes{0, 1, 0}; })) << logMotor();
  EXPECT_TRUE(esperar([&] { return !motor_->FForceExecuteSemanal.load(); }));

  // The general request runs all three kinds once, adding one run to each count; the pause
  // afterwards shows it is not repeated.
  motor_->FForceExecute = true;
  ASSERT_TRUE(esperar([&] { return execucoes() == Execucoes{1, 2, 1}; })) << logMotor();
  EXPECT_TRUE(esperar([&] { return !motor_->FForceExecute.load(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(execucoes(), (Execucoes{1, 2, 1}));

  const std::string log = logMotor();
  EXPECT_NE(log.find("\r\n\r\nIniciando cálculo estatísticas Semanais em \"05/03/2024 10:00:00\"\r\n\r\n"),
            std::string::npos);
  // The elapsed time is zero because the clock stays frozen during the run.
  EXPECT_NE(log.find("\tTempo decorrido: 00:00:00.000 hrs.\r\n\r\nAguardando 03:00:00hrs. para próximo cálculo de "
                     "estatísticas Semanais...\r\n\r\n---"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ERRO"), std::string::npos);
}

TEST_F(MotorEstatisticasTest, FlagDeEstatisticasOcupadoAdiaOPedido) {
  // While the process-wide flag is held, a forced monthly run neither starts nor clears its
  // request; it proceeds once the flag is released.
  ASSERT_TRUE(foundation::TentarDefinirCalculandoEstatisticas());  // an OEE run somewhere in the process
  motor_ = iniciar();
  motor_->FForceExecuteMensal = true;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(execucoes(), (Execucoes{0, 0, 0}));
  EXPECT_TRUE(motor_->FForceExecuteMensal.load());

  foundation::DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperar([&] { return execucoes() == Execucoes{0, 0, 1}; })) << logMotor();
  EXPECT_TRUE(esperar([&] { return !foundation::CalculandoEstatisticas(); }));
}

TEST_F(MotorEstatisticasTest, ErroDoProcedimentoELogadoEOTipoVoltaUmIntervaloDepois) {
  // Without TKPI the procedure fails, yet the run still ends with its "Terminando" line, and the
  // daily count includes it.
  sql("drop table TKPI");
  motor_ = iniciar();
  motor_->FForceExecuteDiario = true;
  ASSERT_TRUE(esperar([&] { return execucoes() == Execucoes{1, 0, 0}; })) << logMotor();
  const std::string log = logMotor();
  EXPECT_NE(log.find("\t\tERRO ao executar cálculo de estatísticas diarias!\r\n\r\n\t\t"), std::string::npos) << log;
  // The run is counted before its guard lets the flag go.
  EXPECT_TRUE(esperar([&] { return !foundation::CalculandoEstatisticas(); }));
  // The progress of the failed day is stored.
  EXPECT_EQ(foundation::TKRXIni::GetValue(conn_, "SERVIDOR_COLETOR", "", kChaveUltimoDiario),
            "2024-03-04T00:00:00.000Z");
}

}  // namespace
}  // namespace krx::engines::statistics::testing
