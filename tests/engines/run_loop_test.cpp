// The engine run loop: intervals read once or at every look, the due rules, the first-run line, the
// calculation flag with its guard, several schedules in one loop, requests kept while the flag is busy or
// the run did not complete, no run on a database whose lease was lost, the connection renewed only before a
// run, and the lines around a run.
#include "foundation/run_loop.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "db/lease.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/worker_thread.h"
#include "tests/engines/engine_test_support.h"

namespace krx::foundation {
namespace {

using krx::testing::contar;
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

TEST(RunLoopSchedule, AnIntervalReadAtEveryLookDecidesWhenItIsDue) {
  const TDateTime ultima = encodeDateTime(2024, 1, 31, 10, 0, 0);
  TDateTime lido = 2.0 / 24;
  int leituras = 0;
  TAgenda agenda(TIntervalo::Ler("02:00:00"), ERegraDevida::Decorrido, nullptr);
  agenda.LerIntervaloACadaVolta([&] {
    ++leituras;
    return lido;
  });
  agenda.DefinirUltimaExecucao(ultima);
  const TDateTime dezMinutosDepois = ultima + 10.0 / 1440 + 1.0 / 86400;
  EXPECT_FALSE(agenda.Vencida(dezMinutosDepois));
  lido = 10.0 / 1440;  // the setting changed to ten minutes
  EXPECT_TRUE(agenda.Vencida(dezMinutosDepois));
  EXPECT_EQ(leituras, 2);
  // The first-run line keeps the interval read at start.
  EXPECT_TRUE(agenda.Iniciar().ends_with(" (Daqui a 02:00:00hrs)."));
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

// An engine of three schedules sharing the statistics flag (by default); its runs are recorded, a run of the
// schedule named in `falhar` throws and one of the schedule named in `naoConcluir` does not complete (-2: no
// run completes). With `leitorSemanal` the weekly interval is read at every look, and the look after a daily
// run (done with `pedirDuranteODiario`) stands for another engine that takes the statistics flag in the gap
// between the two schedules; the weekly schedule is then due.
class MotorTresPeriodos final : public TDBThread {
 public:
  explicit MotorTresPeriodos(std::string def, TConfigLoop config = {.volta = std::chrono::milliseconds(100),
                                                                    .flag = EFlagCalculo::Estatisticas},
                             bool leitorSemanal = false)
      : TDBThread(std::move(def)), config_(config), leitorSemanal_(leitorSemanal) {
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
  std::atomic<int> naoConcluir{-1};
  std::atomic<bool> flagDuranteARun{false};
  /// The next daily run sets FForceExecute (a request that arrives while it runs).
  std::atomic<bool> pedirDuranteODiario{false};
  /// The weekly reader took the statistics flag after that run.
  std::atomic<bool> flagTomadaNoIntervalo{false};
  /// The schedules are in place (their last run is the start).
  std::atomic<bool> iniciado{false};

  std::vector<int> execucoes() {
    std::lock_guard lock(mutex_);
    return execucoes_;
  }

 protected:
  void Execute(std::stop_token stop) override {
    TRunLoop loop(*this, config_);
    loop.Adicionar(TIntervalo::Ler("01:00:00"), ERegraDevida::Decorrido, &FForceExecuteDiario).Iniciar();
    TAgenda& semanal = loop.Adicionar(TIntervalo::Ler("03:00:00"), ERegraDevida::Decorrido, &FForceExecuteSemanal);
    semanal.Iniciar();
    if (leitorSemanal_) {
      semanal.LerIntervaloACadaVolta([this, &semanal]() -> TDateTime {
        if (!diarioComPedido_.exchange(false)) return semanal.Intervalo().dias;
        flagTomadaNoIntervalo = TentarDefinirCalculandoEstatisticas();
        return 0;
      });
    }
    loop.Adicionar(TIntervalo::Ler("04:00:00"), ERegraDevida::Decorrido, &FForceExecuteMensal).Iniciar();
    iniciado = true;
    loop.Rodar(stop, [this](TAgenda& agenda) {
      const int periodo = agenda.Intervalo().texto == "01:00:00" ? 0 : agenda.Intervalo().texto == "03:00:00" ? 1 : 2;
      flagDuranteARun = CalculandoEstatisticas();
      {
        std::lock_guard lock(mutex_);
        execucoes_.push_back(periodo);
      }
      if (periodo == 0 && pedirDuranteODiario.exchange(false)) {
        FForceExecute = true;
        diarioComPedido_ = true;
      }
      if (falhar == periodo) throw std::runtime_error("falhou");
      return naoConcluir != periodo && naoConcluir != -2;
    });
  }

 private:
  TConfigLoop config_;
  bool leitorSemanal_;
  std::atomic<bool> diarioComPedido_{false};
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

TEST_F(RunLoopTest, ARequestStaysWhenTheFlagIsTakenBetweenTwoSchedules) {
  auto motor = IniciarThread<MotorTresPeriodos>(
      "BASE1", TConfigLoop{.volta = std::chrono::milliseconds(100), .flag = EFlagCalculo::Estatisticas}, true);
  ASSERT_TRUE(esperarAte([&] { return motor->iniciado.load(); }));
  agora_ = agora_.load() + 1.0 / 86400;
  motor->pedirDuranteODiario = true;  // the run-now command arrives while the daily run runs
  motor->FForceExecuteDiario = true;
  ASSERT_TRUE(esperarAte([&] { return motor->flagTomadaNoIntervalo.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(motor->execucoes(), std::vector<int>{0});
  EXPECT_TRUE(motor->FForceExecute.load());

  DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() == 4; }));
  EXPECT_EQ(motor->execucoes(), (std::vector<int>{0, 0, 1, 2}));
  ASSERT_TRUE(esperarAte([&] { return !motor->FForceExecute.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(motor->execucoes().size(), 4u);
}

TEST_F(RunLoopTest, AForcedRunIsRepeatedEveryTurnUntilOneOfItsRunsCompletes) {
  auto motor = IniciarThread<MotorTresPeriodos>("BASE1");
  motor->naoConcluir = -2;
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() >= 6; }));
  EXPECT_TRUE(motor->FForceExecute.load());
  EXPECT_FALSE(motor->FForceExecuteDiario.load());  // a schedule's own request is cleared by the guard anyway

  motor->naoConcluir = 1;  // only the weekly run fails to complete now
  ASSERT_TRUE(esperarAte([&] { return !motor->FForceExecute.load(); }));
  const std::size_t n = motor->execucoes().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(motor->execucoes().size(), n);
  EXPECT_FALSE(CalculandoEstatisticas());
}

TEST_F(RunLoopTest, NoRunStartsOnADatabaseWhoseLeaseIsLostAndTheRequestStays) {
  std::shared_ptr<db::Lease> lease = db::tryTakeLease(*db::ConnectionDefinitions::instance().find("BASE1"), "BASE1");
  ASSERT_NE(lease, nullptr);
  db::installLease("BASE1", lease);
  auto motor = IniciarThread<MotorTresPeriodos>("BASE1");
  motor->FForceExecuteSemanal = true;
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes().size() == 1; }));

  db::releaseLockForTesting(*lease);  // the lease is gone under the engine
  motor->FForceExecuteMensal = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(motor->execucoes(), std::vector<int>{1});
  EXPECT_TRUE(motor->FForceExecuteMensal.load());
  EXPECT_FALSE(CalculandoEstatisticas());
  EXPECT_FALSE(motor->Finished());
  motor.reset();
  db::removeLease("BASE1");
}

TEST_F(RunLoopTest, RenewedOnlyBeforeARunTheConnectionIsLeftAloneWhileNothingIsDue) {
  TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(100));
  auto motor = IniciarThread<MotorTresPeriodos>(
      "BASE1", TConfigLoop{.volta = std::chrono::milliseconds(100),
                           .flag = EFlagCalculo::Nenhuma,
                           .renovacao = ERenovacaoConexao::AntesDaExecucao});
  tirarBanco();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(contar(logMotor("BASE1.MotorTresPeriodos"), "[CriarConexao] Erro: "), 0);

  motor->FForceExecuteMensal = true;
  ASSERT_TRUE(esperarAte([&] {
    return contar(logMotor("BASE1.MotorTresPeriodos"), "[CriarConexao] Erro: ") >= 2;
  }));
  EXPECT_TRUE(motor->execucoes().empty());
  EXPECT_TRUE(motor->FForceExecuteMensal.load());

  devolverBanco();
  ASSERT_TRUE(esperarAte([&] { return motor->execucoes() == std::vector<int>{2}; }));
  EXPECT_NE(logMotor("BASE1.MotorTresPeriodos").find("[CriarConexao] Conexão restabelecida."), std::string::npos);
  EXPECT_FALSE(motor->Finished());
}

// An engine that runs once on request with the lines of a run; the work throws when `falhar` is set.
class MotorDeUmaExecucao final : public TDBThread {
 public:
  explicit MotorDeUmaExecucao(std::string def) : TDBThread(std::move(def)) {
    FNomeArquivo = FConnectionDef + ".MotorDeUmaExecucao";
  }
  ~MotorDeUmaExecucao() override {
    Terminate();
    WaitFor();
  }
  std::atomic<bool> falhar{false};
  std::atomic<int> concluidas{0};

 protected:
  void Execute(std::stop_token stop) override {
    TRunLoop loop(*this, {});
    Log(loop.Adicionar(TIntervalo::Ler("00:10:00")).Iniciar());
    loop.Rodar(stop, [this](TAgenda&) {
      const TTextosExecucao textos{.inicio = "Iniciando teste em \"",
                                   .erro = "\t\tERRO ao executar teste!",
                                   .termino = "Terminando teste em \"",
                                   .aguardando = "Aguardando 00:10:00hrs. para o próximo teste..."};
      const bool concluida = RegistrarExecucao(*this, textos, [this] {
        LogMessage("\ttrabalhando");
        if (falhar) throw std::runtime_error("tabela sumiu");
      });
      if (concluida) ++concluidas;
      return true;
    });
  }
};

TEST_F(RunLoopTest, TheLinesAroundARunWithAndWithoutAnError) {
  auto motor = IniciarThread<MotorDeUmaExecucao>("BASE1");
  const auto log = [&] { return logMotor("BASE1.MotorDeUmaExecucao"); };
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }));
  motor->falhar = true;
  agora_ = agora_.load() + 1.5 / 86400;
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 2; }));
  EXPECT_EQ(motor->concluidas.load(), 1);
  EXPECT_EQ(log(),
            "\tPróxima execução às 10:10:00 (Daqui a 00:10:00hrs).\r\n\r\n"
            "\r\nIniciando teste em \"31/01/2024 10:00:00\"\r\n\r\n\ttrabalhando\r\n"
            "Terminando teste em \"31/01/2024 10:00:00\"\r\n\r\n\tTempo decorrido: 00:00:00.000 hrs.\r\n\r\n"
            "Aguardando 00:10:00hrs. para o próximo teste...\r\n\r\n---\r\n"
            "\r\nIniciando teste em \"31/01/2024 10:00:01\"\r\n\r\n\ttrabalhando\r\n"
            "\t\tERRO ao executar teste!\r\n\r\n\t\ttabela sumiu\r\n\r\n"
            "Terminando teste em \"31/01/2024 10:00:01\"\r\n\r\n\tTempo decorrido: 00:00:00.000 hrs.\r\n\r\n"
            "Aguardando 00:10:00hrs. para o próximo teste...\r\n\r\n---\r\n");
}

// An engine on the system clock whose interval is the setting "INTERVALO_TESTE" (two hours by default),
// read again by the loop; it records when its runs start and how often it read the setting.
class MotorQueDorme final : public TDBThread {
 public:
  explicit MotorQueDorme(std::string def, EFlagCalculo flag = EFlagCalculo::Nenhuma)
      : TDBThread(std::move(def)), flag_(flag) {
    FNomeArquivo = FConnectionDef + ".MotorQueDorme";
  }
  ~MotorQueDorme() override {
    Terminate();
    WaitFor();
  }

  std::atomic<bool> iniciado{false};
  std::atomic<TDateTime> proximaExecucao{0};
  std::atomic<int> leituras{0};

  std::vector<std::chrono::steady_clock::time_point> inicios() {
    std::lock_guard lock(mutex_);
    return inicios_;
  }

 protected:
  void Execute(std::stop_token stop) override {
    TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100), .flag = flag_});
    TAgenda& agenda = loop.Adicionar(TIntervalo::LerConfiguracao(FSQLConnection, "INTERVALO_TESTE", "02:00:00"));
    agenda.LerIntervaloACadaVolta([this] {
      ++leituras;
      return TIntervalo::LerConfiguracao(FSQLConnection, "INTERVALO_TESTE", "02:00:00").dias;
    });
    Log(agenda.Iniciar());
    proximaExecucao = loop.ProximaExecucao();
    iniciado = true;
    loop.Rodar(stop, [this](TAgenda&) {
      std::lock_guard lock(mutex_);
      inicios_.push_back(std::chrono::steady_clock::now());
      return true;
    });
  }

 private:
  EFlagCalculo flag_;
  std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> inicios_;  // guarded by mutex_
};

// The engines sleep on the system clock here: nothing but a request, a release, the re-read period or the
// stop can wake them in time.
class RunLoopSleepTest : public RunLoopTest {
 protected:
  void SetUp() override {
    RunLoopTest::SetUp();
    setClock({});
  }
  void TearDown() override {
    TRunLoop::DefinirPeriodoReleitura(std::chrono::seconds(30));
    RunLoopTest::TearDown();
  }

  /// Milliseconds from `desde` to the first run start.
  static long long msAtePrimeiraExecucao(MotorQueDorme& motor, std::chrono::steady_clock::time_point desde) {
    const auto inicios = motor.inicios();
    return std::chrono::duration_cast<std::chrono::milliseconds>(inicios.at(0) - desde).count();
  }
};

TEST_F(RunLoopSleepTest, AnIdleEngineDoesNothingUntilARequestWakesIt) {
  auto motor = IniciarThread<MotorQueDorme>("BASE1");
  ASSERT_TRUE(esperarAte([&] { return motor->iniciado.load(); }));
  EXPECT_NEAR(motor->proximaExecucao.load(), now() + 2.0 / 24, 5.0 / 86400);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LE(motor->leituras.load(), 1);  // the first turn reads the setting; no turn after it while idle
  EXPECT_TRUE(motor->inicios().empty());

  const auto pedido = std::chrono::steady_clock::now();
  motor->PedirExecucao();
  ASSERT_TRUE(esperarAte([&] { return motor->inicios().size() == 1; }));
  EXPECT_LT(msAtePrimeiraExecucao(*motor, pedido), 100);
  ASSERT_TRUE(esperarAte([&] { return !motor->FForceExecute.load(); }));
}

TEST_F(RunLoopSleepTest, TheReleaseOfTheFlagWakesAnEngineThatWaitsForIt) {
  ASSERT_TRUE(TentarDefinirCalculandoEstatisticas());  // a statistics run of some other database
  auto motor = IniciarThread<MotorQueDorme>("BASE1", EFlagCalculo::Estatisticas);
  ASSERT_TRUE(esperarAte([&] { return motor->iniciado.load(); }));
  motor->PedirExecucao();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(motor->inicios().empty());

  const auto liberada = std::chrono::steady_clock::now();
  DefinirCalculandoEstatisticas(false);
  ASSERT_TRUE(esperarAte([&] { return motor->inicios().size() == 1; }));
  EXPECT_LT(msAtePrimeiraExecucao(*motor, liberada), 100);
  ASSERT_TRUE(esperarAte([&] { return !CalculandoEstatisticas(); }));
}

TEST_F(RunLoopSleepTest, AnIntervalChangedInTheSettingsIsAppliedWithinTheRereadPeriod) {
  TRunLoop::DefinirPeriodoReleitura(std::chrono::milliseconds(300));
  auto motor = IniciarThread<MotorQueDorme>("BASE1");
  ASSERT_TRUE(esperarAte([&] { return motor->iniciado.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(motor->inicios().empty());
  EXPECT_GE(motor->leituras.load(), 2);  // once per period

  db::Connection conn = db::Connection::openDefinition("BASE1");
  const auto alterado = std::chrono::steady_clock::now();
  TKRXIni::SetValue(conn, kSecaoServidorColetor, "00:00:01", "INTERVALO_TESTE");
  ASSERT_TRUE(esperarAte([&] { return !motor->inicios().empty(); }));
  EXPECT_LT(msAtePrimeiraExecucao(*motor, alterado), 300 + 100);
}

TEST_F(RunLoopSleepTest, StopEndsASleepingEngineAtOnce) {
  auto motor = IniciarThread<MotorQueDorme>("BASE1");
  ASSERT_TRUE(esperarAte([&] { return motor->iniciado.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto inicio = std::chrono::steady_clock::now();
  PararThread(motor);
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(100));
}

TEST_F(RunLoopTest, TheRunStateCountsRunsByOutcomeAndKeepsTheLastErrorAndTheNextDueTime) {
  auto motor = IniciarThread<MotorDeUmaExecucao>("BASE1");
  const auto log = [&] { return logMotor("BASE1.MotorDeUmaExecucao"); };
  ASSERT_TRUE(esperarAte([&] { return motor->Execucoes().Copia().proximaExecucao.has_value(); }));
  const TEstadoMotor antes = motor->Execucoes().Copia();
  EXPECT_EQ(antes.execucoesOk + antes.execucoesErro + antes.execucoesParadas, 0u);
  EXPECT_FALSE(antes.inicioUltima.has_value());
  // The first run is due ten minutes after start (the clock is frozen; the due time is on the wall clock).
  const auto dezMinutos = std::chrono::system_clock::now() + std::chrono::minutes(10);
  EXPECT_LT(std::chrono::abs(*antes.proximaExecucao - dezMinutos), std::chrono::seconds(5));

  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return contar(log(), "---") == 1; }));
  ASSERT_TRUE(esperarAte([&] { return motor->Execucoes().Copia().execucoesOk == 1; }));
  TEstadoMotor e = motor->Execucoes().Copia();
  EXPECT_TRUE(e.ultimoSucesso.has_value());
  EXPECT_EQ(e.resultadoUltima, EResultadoExecucao::Ok);
  EXPECT_FALSE(e.ultimoErro.has_value());

  // A run whose work throws but whose callback returns: counted as an error, with the error's text.
  motor->falhar = true;
  agora_ = agora_.load() + 1.5 / 86400;
  motor->FForceExecute = true;
  ASSERT_TRUE(esperarAte([&] { return motor->Execucoes().Copia().execucoesErro == 1; }));
  e = motor->Execucoes().Copia();
  EXPECT_EQ(e.execucoesOk, 1u);
  EXPECT_EQ(e.resultadoUltima, EResultadoExecucao::Erro);
  EXPECT_EQ(e.linhaUltimoErro, "tabela sumiu");
  ASSERT_TRUE(e.ultimoErro.has_value() && e.inicioUltima.has_value() && e.fimUltima.has_value());
  EXPECT_LE(*e.inicioUltima, *e.fimUltima);
  EXPECT_FALSE(e.emExecucao);
  EXPECT_FALSE(motor->Morreu());
}

}  // namespace
}  // namespace krx::foundation
