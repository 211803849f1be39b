// The order-indicators engine thread: what it reads at construction, its schedule, the DDO/indicators flag,
// the lines of a run and the "EvtIndicadorRecalculado" event.
#include "engines/indicators/indicators_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/log_dispatch.h"
#include "indicators_fixture.h"

namespace krx::engines::indicators::testing {
namespace {

using namespace std::chrono_literals;

// Hands the condition to waitFor with a 20 ms step; callers treat the result as whether the
// condition came true within the limit, which is 60 s unless given.
bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite = 60s) {
  return krx::testing::waitFor(condicao, limite, 20ms);
}

class MotorIndicadoresTest : public IndicadoresTest {
 protected:
  // The log folder is set before the base SetUp so the engine's log lands in the test's temporary
  // folder. The clock is then tied to agora_, so a test moves time for the engine thread by
  // storing into agora_. The named event is reset because a signal left over from an earlier test
  // would satisfy the evento()->isSet() waits at once.
  void SetUp() override {
    foundation::setLogFolder(dir_.path() / "Log");
    IndicadoresTest::SetUp();
    setClock([this] { return agora_.load(); });
    openNamedEvent(kNomeEvtIndicadorRecalculado)->resetEvent();
  }
  // The engine is released before the clock hook is cleared, so its thread stops while the lambda
  // reading agora_ is still installed.
  void TearDown() override {
    motor_.reset();
    setClock({});
  }

  // Starts the engine thread under nome_. The interval text is the only argument the tests vary.
  foundation::TThreadPtr<TDBThreadIndicadores> iniciar(std::string intervalo = "02:00:00") {
    return foundation::IniciarThread<TDBThreadIndicadores>(nome_, false, true, nullptr, nullptr, intervalo);
  }
  // Same arguments as iniciar, but the thread is never started, so values read at construction can
  // be checked without any run.
  std::unique_ptr<TDBThreadIndicadores> criarSemIniciar() {
    return std::make_unique<TDBThreadIndicadores>(nome_, false, true, nullptr, nullptr, "02:00:00");
  }

  /// The engine's log of today ("" while it has not been written).
  std::string logMotor() const {
    // The file name carries the day of agora_, e.g. 2024-03-05 gives
    // "<nome_>.TDBThreadIndicadores20240305.txt". Moving agora_ to another day therefore reads a
    // different file.
    return lerArquivo(dir_.path() / "Log" /
                      (nome_ + ".TDBThreadIndicadores" + foundation::formatDateTime("yyyymmdd", agora_.load()) + ".txt"));
  }
  bool logContem(const std::string& texto) const { return logMotor().find(texto) != std::string::npos; }

  // Gives the engine one order of company 1, due 2024-03-20 12:00 and with the minimum-start flag
  // set, plus its item 1.
  void servicoComItem(int codigo) {
    conn_.execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS, DT_PREVISTA, PCP_CALCULA_INICIO_MINIMO) values (1, :C, "
                  "'X', :P, 1)",
                  {{"C", codigo}, {"P", db::Value::date(encodeDateTime(2024, 3, 20, 12, 0))}});
    conn_.execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) values (1, :C, 1)", {{"C", codigo}});
  }
  // False both when TKPI_OS has no row for the order and when the row's last-update date is still
  // null.
  bool calculado(int codigo) {
    db::Query q(conn_, "select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = :C");
    q.bind("C", codigo).open();
    return !q.eof() && !q.field("PCP_DT_ULT_ATU_INDICADOR").isNull();
  }
  // Valid only after motor_ has been started.
  const std::shared_ptr<ManualResetEvent>& evento() const { return motor_->EvtIndicadorRecalculado(); }

  // Atomic because the engine thread reads it through the clock lambda while the test body writes
  // it. It starts at 2024-03-05 10:00.
  std::atomic<TDateTime> agora_{encodeDateTime(2024, 3, 5, 10, 0, 0)};
  foundation::TThreadPtr<TDBThreadIndicadores> motor_;
};

// Each case clears TINI and sets TCFG_SER before constructing. A missing, non-numeric or zero
// batch size falls back to 10. DDO_ATIVO 1 and 2 count as active, while 3 does not.
TEST_F(MotorIndicadoresTest, ConstrucaoLeLoteEConfiguracaoDdo) {
  struct Case {
    const char* name;
    const char* qtde;  // nullptr: no TINI row
    int ddoAtivo;
    int atualizaNecessidade;
    int lote;
    bool ddo;
    bool necessidade;
  } cases[] = {
      {"defaults", nullptr, 0, 0, 10, false, false},
      {"batch of 3, DDO 1", "3", 1, 1, 3, true, true},
      {"DDO 2 is active too", "25", 2, 0, 25, true, false},
      {"non-numeric batch", "dez", 3, 1, 10, false, true},
      {"zero batch", "0", 0, 0, 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conn_.execute("delete from TINI");
    if (c.qtde) foundation::TKRXIni::SetValue(conn_, "SERVIDOR_COLETOR", c.qtde, "QTDE_SERV_INDICADORES");
    conn_.execute("update TCFG_SER set DDO_ATIVO = :A, DDO_ATUALI_DT_NECESSIDADE = :N where COD_EMPRESA = 1",
                  {{"A", c.ddoAtivo}, {"N", c.atualizaNecessidade}});
    auto motor = criarSemIniciar();
    EXPECT_EQ(motor->QtdeServicosPorExec(), c.lote);
    EXPECT_EQ(motor->DDOAtivo(), c.ddo);
    EXPECT_EQ(motor->DDOAtualizarDtNecessidade(), c.necessidade);
  }
  // The default read through the settings lookup is stored in TINI.
  conn_.execute("delete from TINI");
  // With TINI empty, construction writes the default batch size back, so a later read of the key
  // returns "10".
  criarSemIniciar();
  EXPECT_EQ(foundation::TKRXIni::GetValue(conn_, "SERVIDOR_COLETOR", "", "QTDE_SERV_INDICADORES"), "10");
}

// Started at 10:00, the engine schedules its first run for 10:20. At 10:20:01 the run is due, and
// the event is set once it has run. The clock stays frozen during the run, so the elapsed time
// reads 00:00:00.
TEST_F(MotorIndicadoresTest, PrimeiraExecucaoVinteMinutosAposOInicio) {
  servicoComItem(1);
  motor_ = iniciar();
  ASSERT_TRUE(esperar([&] { return logContem("\tPróxima execução às 10:20:00 (Daqui a 00:20:00hrs)."); }));
  EXPECT_FALSE(calculado(1));

  agora_ = encodeDateTime(2024, 3, 5, 10, 20, 1);
  ASSERT_TRUE(esperar([&] { return evento()->isSet(); }));
  EXPECT_TRUE(calculado(1));
  const std::string log = logMotor();
  EXPECT_NE(log.find("Iniciando cálculo de indicadores em \"05/03/2024 10:20:01\""), std::string::npos);
  EXPECT_NE(log.find("\tTempo decorrido: 00:00:00 hrs."), std::string::npos);
  EXPECT_NE(log.find("Aguardando 02:00:00hrs. para o próximo cálculo de indicadores...\r\n\r\n---"),
            std::string::npos);
}

TEST_F(MotorIndicadoresTest, ExecucaoForcadaEsperaOFlagDdoIndicadores) {
  servicoComItem(1);
  // The flag is taken before the engine starts, so the forced request finds it already held.
  ASSERT_TRUE(foundation::TentarDefinirCalculandoDdoIndicadores());  // a DDO run of some database
  motor_ = iniciar();
  motor_->FForceExecute = true;
  // After 500 ms the event is still unset and the order is not calculated, which shows the forced
  // run is waiting for the flag rather than running.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(evento()->isSet());
  EXPECT_FALSE(calculado(1));

  // Releasing the flag lets the pending forced run go ahead.
  foundation::DefinirCalculandoDdoIndicadores(false);
  ASSERT_TRUE(esperar([&] { return evento()->isSet(); }));
  EXPECT_TRUE(calculado(1));
  // The flag and the request are cleared after the run's last line: wait for that state.
  EXPECT_TRUE(esperar([&] { return !motor_->FForceExecute.load() && !foundation::CalculandoDdoIndicadores(); }));

  // Manual reset: the event stays signalled until someone resets it.
  EXPECT_TRUE(openNamedEvent(kNomeEvtIndicadorRecalculado)->isSet());
}

TEST_F(MotorIndicadoresTest, ExecucaoComErroLogaELiberaOFlag) {
  // Without TKPI_OS the run fails. The event is still set, the error names the table, and both the
  // request and the flag are released.
  execSqlite(file_, "drop table TKPI_OS");
  motor_ = iniciar();
  motor_->FForceExecute = true;
  ASSERT_TRUE(esperar([&] { return evento()->isSet(); }));
  // The "---" line closes a run's block, so the whole error text is in the log before it is read.
  ASSERT_TRUE(esperar([&] { return logContem("---"); }));
  const std::string log = logMotor();
  EXPECT_NE(log.find("\t\tERRO ao executar cálculo de indicadores!\r\n\r\n\t\t"), std::string::npos);
  EXPECT_NE(log.find("TKPI_OS"), std::string::npos);
  EXPECT_TRUE(esperar([&] { return !motor_->FForceExecute.load() && !foundation::CalculandoDdoIndicadores(); }));
}

// An interval that is not a time falls back to 02:00:00 with a logged notice. The first run is
// still scheduled for 10:20.
TEST_F(MotorIndicadoresTest, IntervaloInvalidoUsaODuasHoras) {
  motor_ = iniciar("duas horas");
  ASSERT_TRUE(esperar([&] { return logContem("\tPróxima execução às 10:20:00 (Daqui a 00:20:00hrs)."); }));
  EXPECT_TRUE(logContem("\tIntervalo de execução inválido \"duas horas\": usando 02:00:00."));
  EXPECT_EQ(motor_->IntervaloExecucao(), "02:00:00");
}

TEST_F(MotorIndicadoresTest, FimDaThreadSinalizaOEvento) {
  motor_ = iniciar();
  ASSERT_TRUE(esperar([&] { return logContem("Próxima execução"); }));
  // The pointer is copied before the reset because evento() goes through motor_. Ending the thread
  // signals the event even though no run has happened.
  auto evento = motor_->EvtIndicadorRecalculado();
  EXPECT_FALSE(evento->isSet());
  motor_.reset();
  EXPECT_TRUE(evento->isSet());
}

}  // namespace
}  // namespace krx::engines::indicators::testing
