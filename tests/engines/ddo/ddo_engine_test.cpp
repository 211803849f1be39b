// The task-list engine thread: its schedule (first run one minute after start, then the interval counted
// from the end of each run), forced runs and the DDO/indicators flag, and the lines of a run.
#include "engines/ddo/ddo_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "ddo_fixture.h"
#include "foundation/dates.h"
#include "foundation/log_dispatch.h"

namespace krx::engines::ddo::testing {
namespace {

using namespace std::chrono_literals;

bool esperar(const std::function<bool()>& condicao, std::chrono::milliseconds limite = 60s) {
  return krx::testing::waitFor(condicao, limite, 20ms);
}

class MotorDdoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::LimparCacheEmpresasParaTestes();
    foundation::setLogFolder(dir_.path() / "Log");
    nome_ = criarBancoDdo(dir_.path() / "producao.db");
    setClock([this] { return agora_.load(); });
  }
  void TearDown() override {
    motor_.reset();
    foundation::DefinirCalculandoDdoIndicadores(false);
    setClock({});
  }

  /// The engine's log of today ("" while it has not been written).
  std::string logMotor() const {
    return lerArquivo(dir_.path() / "Log" /
                      (nome_ + ".TDBThreadDdo" + foundation::formatDateTime("yyyymmdd", agora_.load()) + ".txt"));
  }
  int execucoes() const {
    const std::string log = logMotor();
    int n = 0;
    for (auto p = log.find("Terminando inclusão na lista de tarefas"); p != std::string::npos;
         p = log.find("Terminando inclusão na lista de tarefas", p + 1)) {
      ++n;
    }
    return n;
  }

  krx::testing::TempDir dir_;
  std::string nome_;
  std::atomic<TDateTime> agora_{encodeDateTime(2024, 3, 5, 10, 0, 0)};
  foundation::TThreadPtr<TDBThreadDdo> motor_;
};

TEST_F(MotorDdoTest, PrimeiraExecucaoUmMinutoDepoisEIntervaloContadoDoFim) {
  motor_ = foundation::IniciarThread<TDBThreadDdo>(nome_, false, true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperar([&] { return logMotor().find("\tPróxima execução às 10:01:00 (Daqui a 00:01:00hrs).") !=
                                   std::string::npos; }));
  agora_ = encodeDateTime(2024, 3, 5, 10, 0, 59);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(execucoes(), 0);

  agora_ = encodeDateTime(2024, 3, 5, 10, 1, 1);
  ASSERT_TRUE(esperar([&] { return execucoes() == 1; })) << logMotor();
  const std::string log = logMotor();
  EXPECT_NE(log.find("Iniciando inclusão na lista de tarefas em \"05/03/2024 10:01:01\"\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tTempo decorrido: 00:00:00 hrs.\r\n\r\nAguardando 02:00:00hrs. para próxima inclusão...\r\n\r\n---"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("ERRO"), std::string::npos) << log;

  // The run ended at 10:01:01: the next one is due after 12:01:01.
  agora_ = encodeDateTime(2024, 3, 5, 12, 1, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(execucoes(), 1);
  agora_ = encodeDateTime(2024, 3, 5, 12, 1, 2);
  EXPECT_TRUE(esperar([&] { return execucoes() == 2; }));
}

TEST_F(MotorDdoTest, UmaPausaDeMaisDeUmDiaContaInteira) {
  motor_ = foundation::IniciarThread<TDBThreadDdo>(nome_, false, true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperar([&] { return logMotor().find("Próxima execução") != std::string::npos; }));
  agora_ = encodeDateTime(2024, 3, 5, 10, 1, 1);
  ASSERT_TRUE(esperar([&] { return execucoes() == 1; })) << logMotor();
  // The clock moves on only after the run has ended, or the run would end on the next day.
  ASSERT_TRUE(esperar([&] { return logMotor().find("---") != std::string::npos; })) << logMotor();

  // 24:28:59 after the end of that run: as a time of day only 00:28:59, less than the interval. The log of the
  // new day is a new file.
  agora_ = encodeDateTime(2024, 3, 6, 10, 30, 0);
  ASSERT_TRUE(esperar([&] { return execucoes() == 1; })) << logMotor();
  EXPECT_NE(logMotor().find("Iniciando inclusão na lista de tarefas em \"06/03/2024 10:30:00\""), std::string::npos);
}

TEST_F(MotorDdoTest, ExecucaoForcadaEsperaOFlagDdoIndicadores) {
  motor_ = foundation::IniciarThread<TDBThreadDdo>(nome_, false, true, nullptr, nullptr, "02:00:00");
  ASSERT_TRUE(esperar([&] { return logMotor().find("Próxima execução") != std::string::npos; }));
  foundation::DefinirCalculandoDdoIndicadores(true);  // an order-indicators run elsewhere in the process
  motor_->ExecultarAposThreadIndicadores();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(execucoes(), 0);
  EXPECT_TRUE(motor_->FForceExecute.load());

  foundation::DefinirCalculandoDdoIndicadores(false);
  ASSERT_TRUE(esperar([&] { return execucoes() == 1; })) << logMotor();
  // The closing lines are written before the loop releases the flag and clears the request: wait for that
  // state itself.
  EXPECT_TRUE(esperar([&] { return !motor_->FForceExecute.load() && !foundation::CalculandoDdoIndicadores(); }));
  EXPECT_EQ(execucoes(), 1);
}

TEST_F(MotorDdoTest, ErroDaExecucaoVaiParaOLogEOMotorContinua) {
  db::Connection conn = db::Connection::openDefinition(nome_);
  conn.execute("drop table TLISTA_TAREFA_FINALIZADOS");
  motor_ = foundation::IniciarThread<TDBThreadDdo>(nome_, false, true, nullptr, nullptr, "02:00:00");
  motor_->FForceExecute = true;
  ASSERT_TRUE(esperar([&] { return execucoes() == 1; })) << logMotor();
  const std::string log = logMotor();
  EXPECT_NE(log.find("\t\tApagando tabela auxiliar de tarefas finalizadas...\r\n\r\n\t\t\tErro ao apagar tabela auxiliar "
                     "de tarefas finalizadas!\r\n\r\n\t\t\t"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\t\tERRO ao executar inclusão na lista de tarefas!\r\n\r\n\t\t"), std::string::npos);
  // Step 18 and the write-back did not run.
  EXPECT_EQ(log.find("Atualizando informações de filas dos processos produtivos"), std::string::npos);

  conn.execute("create table TLISTA_TAREFA_FINALIZADOS (COD_EMPRESA INTEGER, CODIGO INTEGER)");
  motor_->FForceExecute = true;
  ASSERT_TRUE(esperar([&] { return execucoes() == 2; })) << logMotor();
  EXPECT_NE(logMotor().find("\t\tAtualização completa!"), std::string::npos);
}

}  // namespace
}  // namespace krx::engines::ddo::testing
