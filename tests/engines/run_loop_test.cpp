// The engine run loop: intervals read once, the due rules, the first-run line, the calculation flag with
// its guard, and several schedules in one loop.
#include "foundation/run_loop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/worker_thread.h"
#include "tests/engines/engine_test_support.h"

namespace krx::foundation {
namespace {

using krx::testing::esperarAte;

TEST(RunLoopInterval, IsReadOnceWithItsDefault) {
  struct Case {
    const char* texto;
    const char* padrao;
    const char* lido;
    long long ms;
    const char* aviso;
  } cases[] = {
      {"02:00:00", "01:00:00", "02:00:00", 7200000, ""},
      {"00:00:01", "", "00:00:01", 1000, ""},
      {"duas horas", "02:00:00", "02:00:00", 7200000, "\tIntervalo de execução inválido \"duas horas\": usando 02:00:00."},
      {"", "00:10:00", "00:10:00", 600000, "\tIntervalo de execução inválido \"\": usando 00:10:00."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texto);
    const TIntervalo i = TIntervalo::Ler(c.texto, c.padrao);
    EXPECT_EQ(i.texto, c.lido);
    EXPECT_EQ(i.duracao(), std::chrono::milliseconds(c.ms));
    EXPECT_EQ(i.dias, strToTime(c.lido));
    EXPECT_EQ(i.aviso, c.aviso);
  }
  EXPECT_THROW(TIntervalo::Ler("2h"), std::invalid_argument);
}

TEST(RunLoopSchedule, DueRules) {
  const TDateTime ultima = encodeDateTime(2024, 1, 31, 10, 0, 0);
  const TDateTime segundo = 1.0 / 86400;
  struct Case {
    const char* name;
    ERegraDevida regra;
    TDateTime agora;
    bool vencida;
  } cases[] = {
      {"elapsed: a second short of the interval", ERegraDevida::Decorrido, ultima + 2.0 / 24 - segundo, false},
      {"elapsed: a second later", ERegraDevida::Decorrido, ultima + 2.0 / 24 + segundo, true},
      {"elapsed: a day later", ERegraDevida::Decorrido, ultima + 1, true},
      {"time of day: a second later", ERegraDevida::HoraDoDia, ultima + 2.0 / 24 + segundo, true},
      {"time of day: a day and an hour later wraps", ERegraDevida::HoraDoDia, ultima + 1 + 1.0 / 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TAgenda agenda(TIntervalo::Ler("02:00:00"), c.regra, nullptr);
    agenda.DefinirUltimaExecucao(ultima);
    EXPECT_EQ(agenda.Vencida(c.agora), c.vencida);
  }
}

class RunLoopTest : public krx::testing::EngineFixture {};

TEST_F(RunLoopTest, FirstRunLineWithADelayOrAWholeInterval) {
  TAgenda comAtraso(TIntervalo::Ler("02:00:00"), ERegraDevida::Decorrido, nullptr);
  EXPECT_EQ(comAtraso.Iniciar("00:20:00"), "\tPróxima execução às 10:20:00 (Daqui a 00:20:00hrs).");
  EXPECT_DOUBLE_EQ(comAtraso.UltimaExecucao(), agora_.load() - 2.0 / 24 + 20.0 / 1440);
  TAgenda semAtraso(TIntervalo::Ler("03:00:00"), ERegraDevida::Decorrido, nullptr);
  EXPECT_EQ(semAtraso.Iniciar(), "\tPróxima execução às 13:00:00 (Daqui a 03:00:00hrs).");
  EXPECT_EQ(semAtraso.UltimaExecucao(), agora_.load());
}

// An engine of three schedules sharing the statistics flag; its runs are recorded, and a run of the
// schedule named in `falhar` throws.
class MotorTresPeriodos final : public TDBThread {
 public:
  explicit MotorTresPeriodos(std::string def) : TDBThread(std::move(def)) {
    FNomeArquivo = FConnectionDef + ".MotorTresPeriodos";
  }
  ~MotorTresPeriodos() override {
    Terminate();
    WaitFor();
  }

  std::atomic<bool> FForceExecuteDiario{false};
  std::atomic<bool> FForceExecuteSemanal{false};
  std::atomic<bool> FForceExecuteMensal{false};
  std::atomic<int> falhar{-1};
  std::atomic<bool> flagDuranteARun{false};

  std::vector<int> execucoes() {
    std::lock_guard lock(mutex_);
    return execucoes_;
  }

 protected:
  void Execute(std::stop_token stop) override {
    TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100), .flag = EFlagCalculo::Estatisticas});
    loop.Adicionar(TIntervalo::Ler("01:00:00"), ERegraDevida::Decorrido, &FForceExecuteDiario).Iniciar();
    loop.Adicionar(TIntervalo::Ler("03:00:00"), ERegraDevida::Decorrido, &FForceExecuteSemanal).Iniciar();
    loop.Adicionar(TIntervalo::Ler("04:00:00"), ERegraDevida::Decorrido, &FForceExecuteMensal).Iniciar();
    loop.Rodar(stop, [this](TAgenda& agenda) {
      const int periodo = agenda.Intervalo().texto == "01:00:00" ? 0 : agenda.Intervalo().texto == "03:00:00" ? 1 : 2;
      flagDuranteARun = CalculandoEstatisticas();
      {
        std::lock_guard lock(mutex_);
        execucoes_.push_back(periodo);
      }
      if (falhar == periodo) throw std::runtime_error("falhou");
    });
  }

 private:
  std::mutex mutex_;
  std::vector<int> execucoes_;  // guarded by mutex_
};

TEST_F(RunLoopTest, SeveralSchedulesRunByTheirOwnRequestsOrAllByTheEnginesRequest) {
  auto motor = IniciarThread<MotorTresPeriodos>("BASE1");
  motor->FForceExecuteSemanal = true;
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() == 1; }));
  EXPECT_EQ(motor->execucoes(), std::vector<int>{1});
  EXPECT_TRUE(motor->flagDuranteARun.load());
  ASSERT_TRUE(esperarAte([&] { return !CalculandoEstatisticas() && !motor->FForceExecuteSemanal.load(); }));

  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() == 4; }));
  EXPECT_EQ(motor->execucoes(), (std::vector<int>{1, 0, 1, 2}));
  ASSERT_TRUE(esperarAte([&] { return !motor->FForceExecute.load(); }));

  // Due by its interval: one hour after the last run of the daily schedule.
  agora_ = agora_.load() + 1.0 / 24 + 1.0 / 86400;
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() == 5; }));
  EXPECT_EQ(motor->execucoes().back(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(motor->execucoes().size(), 5u);
  EXPECT_FALSE(motor->Finished());
}

TEST_F(RunLoopTest, ARequestWaitsForTheFlagAndTheGuardClearsEverythingWhenARunThrows) {
  ASSERT_TRUE(TentarDefinirCalculandoEstatisticas());  // a statistics run of some other database
  auto motor = IniciarThread<MotorTresPeriodos>("BASE1");
  motor->falhar = 2;
  motor->FForceExecuteMensal = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(motor->execucoes().empty());
  EXPECT_TRUE(motor->FForceExecuteMensal.load());

  DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperarAte([&] { return motor->Finished(); }));
  EXPECT_EQ(motor->execucoes(), std::vector<int>{2});
  EXPECT_EQ(motor->ErroFinal(), "falhou");
  EXPECT_FALSE(CalculandoEstatisticas());
  EXPECT_FALSE(motor->FForceExecuteMensal.load());
}

}  // namespace
}  // namespace krx::foundation
