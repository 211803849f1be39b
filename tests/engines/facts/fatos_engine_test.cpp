// The relevant-facts engine thread: a run with its log lines, a database that goes away, and the insertion
// of a fact received in its text form on a connection of its own.
#include "engines/facts/fatos_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fatos_fixture.h"
#include "foundation/dates.h"
#include "foundation/log_dispatch.h"
#include "tests/support/process.h"

namespace krx::engines::facts::testing {
namespace {

using namespace std::chrono_literals;

// Sends the engine log into the test's temporary directory so the file can be read back.
class MotorFatosTest : public FatosTest {
 protected:
  void SetUp() override {
    FatosTest::SetUp();
    foundation::setLogFolder(dir_.path() / "Log");
  }
  // The engine's daily file is named from the definition name, the thread class and the test
  // clock's date. For example, a clock on 2024-03-05 gives a name ending
  // .TDBThreadFatosRelevantes20240305.txt.
  std::string logMotor() const {
    return lerArquivo(dir_.path() / "Log" /
                      (nome_ + ".TDBThreadFatosRelevantes" + foundation::formatDateTime("yyyymmdd", agora_.load()) +
                       ".txt"));
  }
  bool logContem(const std::string& t) const { return logMotor().find(t) != std::string::npos; }
  int execucoes() const {
    const std::string log = logMotor();
    int n = 0;
    // Each finished run ends with the --- separator line after its waiting line, so the number of
    // separators is the number of completed runs. Restarting the search at p + 1 counts each
    // separator once.
    for (auto p = log.find("\r\n---\r\n"); p != std::string::npos; p = log.find("\r\n---\r\n", p + 1)) ++n;
    return n;
  }
};

TEST_F(MotorFatosTest, ExecucaoRegistraEArmazena) {
  // Machine 100 is marked as a bottleneck, so the first run has fact 6 to raise and log.
  sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO) values (1, 100, 1)");
  auto motor = foundation::IniciarThread<TDBThreadFatosRelevantes>(nome_, "00:10:00", nullptr, nullptr, true, "FAB1");
  // The --- line is written last, so seeing it means the run is complete.
  ASSERT_TRUE(krx::testing::waitFor([&] { return logContem("---"); }, 60s));
  motor.reset();
  const std::string log = logMotor();
  EXPECT_NE(log.find("Iniciando geração de fatos relevantes em \"05/03/2024 09:30:00\"\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tApagando fatos relevantes antigos...\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("\tFato relevante gerado: \"Máq: TORNO 1 em gargalo de produção.\"\r\n\r\n"), std::string::npos);
  EXPECT_NE(log.find("Terminando geração de fatos relevantes em \"05/03/2024 09:30:00\""), std::string::npos);
  // The test clock never moves during the run, so start and end both read 09:30:00 and the elapsed
  // time is exactly zero.
  EXPECT_NE(log.find("\tTempo decorrido: 00:00:00.000 hrs."), std::string::npos);
  EXPECT_NE(log.find("Aguardando 00:10:00hrs. para próxima geração de fatos relevantes...\r\n\r\n---\r\n"),
            std::string::npos);
  EXPECT_EQ(fatos(6), 1);
}

TEST_F(MotorFatosTest, BancoForaAdiaAExecucaoSemEncerrarOMotor) {
  // A 100 ms retry interval lets the reconnection attempts happen within the waits below; it is
  // set back to 10 s at the end.
  foundation::TDBThread::DefinirIntervaloNovaTentativa(100ms);
  auto motor = foundation::IniciarThread<TDBThreadFatosRelevantes>(nome_, "00:10:00", nullptr, nullptr, true, "FAB1");
  ASSERT_TRUE(krx::testing::waitFor([&] { return execucoes() == 1; }, 60s));
  const auto banco = file_;
  // Moving the file away makes the database unreachable.
  std::filesystem::rename(banco, dir_.path() / "fora.db");
  // Nothing is due: the connection is left alone.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(logContem("[CriarConexao] Erro: "));

  // Forcing a run makes the engine need its connection. The error is logged, no second run
  // completes, the request stays pending and the thread keeps running, so the run is postponed
  // rather than dropped.
  motor->FForceExecute = true;
  ASSERT_TRUE(krx::testing::waitFor([&] { return logContem("[CriarConexao] Erro: "); }, 60s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(execucoes(), 1);
  EXPECT_TRUE(motor->FForceExecute.load());
  EXPECT_FALSE(motor->Finished());

  // With the file back, a retry reconnects and the pending forced run completes as the second one.
  std::filesystem::rename(dir_.path() / "fora.db", banco);
  ASSERT_TRUE(krx::testing::waitFor([&] { return execucoes() == 2; }, 60s)) << logMotor();
  // The request is cleared after the run's last line: wait for it.
  EXPECT_TRUE(krx::testing::waitFor([&] { return !motor->FForceExecute.load(); }, 60s));
  EXPECT_TRUE(logContem("[CriarConexao] Conexão restabelecida."));
  motor.reset();
  foundation::TDBThread::DefinirIntervaloNovaTentativa(10s);
}

TEST_F(MotorFatosTest, InsercaoRemotaPeloTexto) {
  // The engine is built directly rather than started as a thread, so InserirFatoRelevante runs on
  // the test thread. Each row is then read through the fixture's connection, not the engine's.
  auto motor = std::make_unique<TDBThreadFatosRelevantes>(nome_, "00:10:00", nullptr, nullptr, true, "FAB1");
  struct Case {
    const char* name;
    const char* texto;
    bool novoCodigo;
  } cases[] = {
      {"with a code", "1|100|TORNO 1|Peça caiu|REMOTO1|||||x|05/03/2024 09:00:00|Qualidade|7", false},
      {"without a code", "1|100|TORNO 1|Sem código|||||||05/03/2024 09:00:00|Qualidade|7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFatoRelevante fato;
    fato.ImportaDeTexto(c.texto);
    const std::string codigo = motor->InserirFatoRelevante(fato);
    if (c.novoCodigo) {
      // A blank code is replaced by a generated one of at least 15 characters; a given code is
      // kept as is.
      EXPECT_GE(codigo.size(), 15u);
    } else {
      EXPECT_EQ(codigo, "REMOTO1");
    }
    db::Query q(conn_, "select * from TFATOS_RELEVANTES where CODIGO = :C");
    q.bind("C", codigo).open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("AREA").asString(), "Qualidade");
    EXPECT_EQ(q.field("GRAVIDADE").asInteger(), 7);
    EXPECT_EQ(q.field("DATA_HORA").asDateTime(), encodeDateTime(2024, 3, 5, 9, 0, 0));
  }
  EXPECT_EQ(motor->ChaveEmpresa(), "FAB1");
}

TEST_F(MotorFatosTest, IntervaloInvalidoUsaOPadrao) {
  // A text that is not hh:nn:ss falls back to the ten-minute interval.
  auto motor = std::make_unique<TDBThreadFatosRelevantes>(nome_, "dez minutos", nullptr, nullptr, true, "FAB1");
  EXPECT_EQ(motor->IntervaloExecucao(), "00:10:00");
}

}  // namespace
}  // namespace krx::engines::facts::testing
