// The engine thread framework: lifecycle, connection re-creation with its retry pace, the send rule and the
// process-wide calculation flags.
#include "foundation/worker_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "db/connection.h"
#include "db/error.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"
#include "tests/engines/engine_test_support.h"

namespace krx::foundation {
namespace {

using krx::testing::contar;
using krx::testing::esperarAte;

// An engine that only sleeps in short steps until it is asked to end, and reports its end.
class MotorOcioso final : public TDBMsgThread {
 public:
  // The definition name plus ".MotorOcioso" becomes the log file name, which is what
  // logMotor("BASE1.MotorOcioso") reads.
  MotorOcioso(std::string def, std::atomic<bool>* terminou, messaging::TClientProtocol* cliente = nullptr)
      : TDBMsgThread(std::move(def), true, cliente), terminou_(terminou) {
    FNomeArquivo = FConnectionDef + ".MotorOcioso";
  }
  // Terminate and then WaitFor, so the thread has ended before terminou_ and the base members are
  // destroyed.
  ~MotorOcioso() override {
    Terminate();
    WaitFor();
  }
  using TDBThread::TentarCriarConexao;
  using TDBMsgThread::NovaMensagem;
  using TDBMsgThread::PodeEnviarMensagem;
  bool conexaoAberta() const { return FSQLConnection.isOpen(); }

 protected:
  // The loop checks the stop token only between Dormir calls. The one-hour sleep must therefore
  // end early on a stop request, which the first test depends on.
  void Execute(std::stop_token stop) override {
    while (!stop.stop_requested()) Dormir(std::chrono::hours(1));
    // The flag is set only after the loop leaves, so the test sees it only once Execute has really
    // ended.
    if (terminou_ != nullptr) *terminou_ = true;
  }

 private:
  std::atomic<bool>* terminou_;
};

class WorkerThreadTest : public krx::testing::EngineFixture {
 protected:
  std::string log() const { return logMotor("BASE1.MotorOcioso"); }
};

// PararThread must return and clear the pointer with the flag already set, which shows the
// hour-long sleep was cut short.
TEST_F(WorkerThreadTest, StoppingWakesASleepingEngineAndWaitsForItsEnd) {
  std::atomic<bool> terminou{false};
  auto motor = IniciarThread<MotorOcioso>("BASE1", &terminou);
  EXPECT_TRUE(motor->conexaoAberta());
  EXPECT_FALSE(motor->FForceExecute.load());
  PararThread(motor);  // the engine sleeps for an hour: only the termination request can end it
  EXPECT_FALSE(motor);
  EXPECT_TRUE(terminou.load());
}

// Construction throws DbError both when the database is gone and when the definition name is
// unknown.
TEST_F(WorkerThreadTest, AnEngineWhoseDatabaseCannotBeOpenedFailsToConstruct) {
  tirarBanco();
  EXPECT_THROW(IniciarThread<MotorOcioso>("BASE1", nullptr), db::DbError);
  EXPECT_THROW(IniciarThread<MotorOcioso>("SEM_DEFINICAO", nullptr), db::DbError);
}

// With a one-hour pace, the first failure logs one error and the second call makes no attempt. At
// pace 0 the next call retries and logs a second error. After the database returns, the first
// success logs "restabelecida" once, and a further success logs nothing.
TEST_F(WorkerThreadTest, AFailedReconnectionIsLoggedAndRetriedAtItsPace) {
  auto motor = IniciarThread<MotorOcioso>("BASE1", nullptr);
  TDBThread::DefinirIntervaloNovaTentativa(std::chrono::hours(1));
  tirarBanco();
  EXPECT_FALSE(motor->TentarCriarConexao());
  EXPECT_FALSE(motor->conexaoAberta());
  // Within the pace no new attempt is made, so nothing more is logged.
  EXPECT_FALSE(motor->TentarCriarConexao());
  EXPECT_EQ(contar(log(), "[CriarConexao] Erro: "), 1) << log();

  TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(0));
  EXPECT_FALSE(motor->TentarCriarConexao());
  EXPECT_EQ(contar(log(), "[CriarConexao] Erro: "), 2) << log();

  devolverBanco();
  EXPECT_TRUE(motor->TentarCriarConexao());
  EXPECT_TRUE(motor->conexaoAberta());
  EXPECT_EQ(contar(log(), "[CriarConexao] Conexão restabelecida."), 1) << log();
  EXPECT_TRUE(motor->TentarCriarConexao());
  EXPECT_EQ(contar(log(), "[CriarConexao] Conexão restabelecida."), 1) << log();
}

// A hundred renewals on an open connection must not open the physical link again: physicalOpens
// stays at its value from after start-up.
TEST_F(WorkerThreadTest, RenewingTheConnectionEveryTurnKeepsTheSameLink) {
  auto motor = IniciarThread<MotorOcioso>("BASE1", nullptr);
  const auto depoisDoInicio = db::physicalOpens("BASE1");
  for (int volta = 0; volta < 100; ++volta) ASSERT_TRUE(motor->TentarCriarConexao()) << volta;
  EXPECT_EQ(db::physicalOpens("BASE1"), depoisDoInicio);
  EXPECT_TRUE(motor->conexaoAberta());
}

// With no client, EnviarMensagem must return without throwing.
TEST_F(WorkerThreadTest, NothingIsSentWithoutAClient) {
  auto motor = IniciarThread<MotorOcioso>("BASE1", nullptr);
  messaging::TProtMsg msg;
  messaging::InicializarProtMsg(msg);
  EXPECT_NO_THROW(motor->EnviarMensagem(msg));
}

// The notice takes IDOrigem from the client's session, Parametro4 and Parametro5 from the group
// and subgroup, and IDDestino from the instance name. Tipo and Acao come from the call.
TEST_F(WorkerThreadTest, ANoticeCarriesTheClientsSessionGroupSubGroupAndInstance) {
  messaging::TClientProtocol cliente(loop_);
  cliente.SetGrupo("PRODUCAO");
  cliente.SetSubGrupo("USINAGEM");
  cliente.SetNomeInstancia("FAB1_krx");
  auto motor = IniciarThread<MotorOcioso>("BASE1", nullptr, &cliente);
  ASSERT_TRUE(motor->PodeEnviarMensagem());
  const messaging::TProtMsg aviso = motor->NovaMensagem("indicadores", "toee");
  messaging::TProtMsg esperado;
  messaging::InicializarProtMsg(esperado);
  esperado.IDOrigem = cliente.SessionID();
  esperado.Parametro4 = "PRODUCAO";
  esperado.Parametro5 = "USINAGEM";
  esperado.IDDestino = "FAB1_krx";
  esperado.Tipo = "indicadores";
  esperado.Acao = "toee";
  EXPECT_FALSE(aviso.ID.empty());
  // ID is fresh for every message, so it is copied over before the two texts are compared.
  esperado.ID = aviso.ID;  // a new code for every message
  EXPECT_EQ(messaging::ProtMsgToString(aviso), messaging::ProtMsgToString(esperado));
  // An engine built without a client cannot send.
  EXPECT_FALSE(IniciarThread<MotorOcioso>("BASE1", nullptr)->PodeEnviarMensagem());
}

// An engine that logs one line with a line break and ends.
class MotorQueLoga final : public TDBThread {
 public:
  MotorQueLoga(std::string def, std::vector<std::string>* lista) : TDBThread(std::move(def), lista) {
    FNomeArquivo = FConnectionDef + ".MotorQueLoga";
  }
  ~MotorQueLoga() override {
    Terminate();
    WaitFor();
  }

 protected:
  // Execute logs one line and returns without waiting for a stop, so Finished() becomes true on
  // its own.
  void Execute(std::stop_token) override { LogMessage("primeira\r\nsegunda\nfim"); }
};

// With a list, "\r\n" becomes a space and a lone "\n" is dropped: "primeira\r\nsegunda\nfim"
// becomes "primeira segundafim", and the file stays empty. Without a list, the file keeps the text
// as it is and adds "\r\n".
TEST_F(WorkerThreadTest, EngineLinesGoToTheListWhenOneIsSetElseToTheDailyFile) {
  std::vector<std::string> lista;
  auto comLista = IniciarThread<MotorQueLoga>("BASE1", &lista);
  ASSERT_TRUE(esperarAte([&] { return comLista->Finished(); }));
  PararThread(comLista);
  EXPECT_EQ(lista, std::vector<std::string>{"primeira segundafim"});
  EXPECT_EQ(logMotor("BASE1.MotorQueLoga"), "");

  auto semLista = IniciarThread<MotorQueLoga>("BASE1", nullptr);
  ASSERT_TRUE(esperarAte([&] { return semLista->Finished(); }));
  EXPECT_EQ(logMotor("BASE1.MotorQueLoga"), "primeira\r\nsegunda\nfim\r\n");
}

// For each flag, tentar succeeds only while the flag is clear and sets it. definir(false) releases
// it.
TEST(CalculationFlags, TestAndSetLetsOneHolderInAtATime) {
  struct Case {
    const char* name;
    bool (*tentar)();
    void (*definir)(bool);
    bool (*ler)();
  } cases[] = {
      {"DDO/indicators", TentarDefinirCalculandoDdoIndicadores, DefinirCalculandoDdoIndicadores,
       CalculandoDdoIndicadores},
      {"statistics", TentarDefinirCalculandoEstatisticas, DefinirCalculandoEstatisticas, CalculandoEstatisticas},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flags are process-wide, so each case starts by clearing whatever an earlier test left.
    c.definir(false);
    ASSERT_TRUE(c.tentar());
    EXPECT_TRUE(c.ler());
    EXPECT_FALSE(c.tentar());
    c.definir(false);
    EXPECT_FALSE(c.ler());

    // Four threads racing for the flag: never two holders at once.
    std::atomic<int> dentro{0}, maximo{0}, execucoes{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (execucoes.load() < 400) {
          if (!c.tentar()) continue;
          // dentro counts current holders, and maximo keeps the largest count seen.
          const int agora = ++dentro;
          int m = maximo.load();
          // compare_exchange_weak reloads m on failure, so the loop stops once maximo already
          // holds agora or more.
          while (agora > m && !maximo.compare_exchange_weak(m, agora)) {
          }
          --dentro;
          ++execucoes;
          c.definir(false);
        }
      });
    }
    // Clearing the vector joins every jthread before maximo is read.
    threads.clear();
    // A maximum of 1 over 400 entries means no two threads ever held the flag at once.
    EXPECT_EQ(maximo.load(), 1);
  }
  // The two groups are independent.
  ASSERT_TRUE(TentarDefinirCalculandoDdoIndicadores());
  EXPECT_TRUE(TentarDefinirCalculandoEstatisticas());
  DefinirCalculandoDdoIndicadores(false);
  DefinirCalculandoEstatisticas(false);
}

}  // namespace
}  // namespace krx::foundation
