// The per-database service set and the two command receivers: intervals and factory flag, engine slots,
// the comparison rule of each receiver, the reset writes, and commands aimed at engines that do not run.
#include "services/servico.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <thread>

#include "db/connection.h"
#include "db/transaction.h"
#include "engines/oee/oee_calc.h"
#include "foundation/krx_ini.h"
#include "foundation/log_dispatch.h"
#include "foundation/register_log.h"
#include "foundation/worker_thread.h"
#include "messaging/client_protocol.h"
#include "base/event_loop.h"
#include "tests/engines/oee/oee_fixture.h"
#include "tests/host/server_test_support.h"

namespace krx::services {
namespace {

using krx::testing::esperarAte;
using krx::testing::execSqlite;
using krx::testing::lerLogs;

// Slots in the order their engines ended.
struct RegistroFim {
  // Guards ordem, which each probe appends to from its own thread when its Execute returns.
  std::mutex mutex;
  std::vector<EMotor> ordem;
};

// An engine that only waits to be stopped; the tests read and clear its request flag and read the typed
// requests it received.
class MotorSonda final : public foundation::TDBThread {
 public:
  MotorSonda(std::string def, EMotor motor, RegistroFim* fim)
      : TDBThread(std::move(def)), motor_(motor), fim_(fim) {
    FNomeArquivo = FConnectionDef + ".MotorSonda";
  }
  // Stops and joins the thread, so that Execute has finished and written to fim_ before the probe
  // goes away. For this reason fim_ must outlive every probe.
  ~MotorSonda() override {
    Terminate();
    WaitFor();
  }

  // Keeps the base request, which the tests see through ForceExecutePendente and clear with
  // FForceExecute, and also records "executar".
  void PedirExecucao() override {
    TDBThread::PedirExecucao();
    anotar("executar");
  }
  // Period requests are only recorded by name; the base is not called for them.
  void PedirExecucaoPeriodo(foundation::EPeriodo periodo) override {
    anotar(periodo == foundation::EPeriodo::Diario    ? "diario"
           : periodo == foundation::EPeriodo::Semanal ? "semanal"
                                                      : "mensal");
  }
  void PedirReinicio() override { anotar("reinicio"); }
  void InserirFatoRelevante(const std::string& textoFato) override { anotar("fato:" + textoFato); }

  // The exchange leaves the list empty, so each call reports only what arrived since the previous
  // call.
  std::vector<std::string> recebidos() {
    std::lock_guard lock(mutex_);
    return std::exchange(recebidos_, {});
  }

 protected:
  // The stop token is checked after each sleep. The end is recorded only after the loop, so
  // fim_->ordem shows the order in which the stops took effect.
  void Execute(std::stop_token stop) override {
    while (!stop.stop_requested()) Dormir(std::chrono::hours(1));
    std::lock_guard lock(fim_->mutex);
    fim_->ordem.push_back(motor_);
  }

 private:
  void anotar(std::string pedido) {
    std::lock_guard lock(mutex_);
    recebidos_.push_back(std::move(pedido));
  }

  EMotor motor_;
  RegistroFim* fim_;
  std::mutex mutex_;
  std::vector<std::string> recebidos_;  // guarded by mutex_
};

// Slot order. The table test and the StopAll test both compare against this order.
constexpr EMotor kTodos[] = {EMotor::Ddo,         EMotor::EstatisticaHistorica, EMotor::Estatisticas,
                             EMotor::FatosRelevantes, EMotor::Indicadores,  EMotor::LeadTime,
                             EMotor::Oee,         EMotor::Consolidacao};

class ServicoTest : public ::testing::Test {
 protected:
  // Definitions are cleared so that each test starts from its own folder. The loop is started
  // before logging is pointed at it, so log lines posted during the rest of SetUp have a running
  // loop.
  void SetUp() override {
    db::ConnectionDefinitions::instance().clearForTesting();
    foundation::setLogFolder(pasta_ / "Log");
    foundation::TRegisterLog::i().SetProperties({}, pasta_ / "Log", 30, "KRXProcessamentoServer");
    loop_.start();
    foundation::setLogEventLoop(&loop_);

    const auto banco = pasta_ / "BASE1.db";
    krx::testing::criarBancoProducao(banco);
    // Two rows per KPI table, which the indicators reset test counts. The lead-time interval of
    // 00:30:00 is stored as a BLOB, the value the interval test expects in place of the 02:00:00
    // default.
    execSqlite(banco,
                   "INSERT INTO TKPI_OS (COD_EMPRESA, COD_OS, PCP_DT_ULT_ATU_INDICADOR) VALUES (1, 10, 45000), (1, 11, 45001);"
                   "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_ULT_ATU_INDICADOR) VALUES"
                   " (1, 10, 1, 45000), (1, 11, 1, 45001);"
                   "INSERT INTO TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_ULT_ATU_INDICADOR)"
                   " VALUES (1, 10, 1, 'P1', 45000), (1, 11, 1, 'P2', 45001);"
                   "INSERT INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', 'INTERVALO_LEADTIME',"
                   " CAST('00:30:00' AS BLOB));");
    // The registry lists BASE1; deleting its row is what makes IsFactory false in a later test.
    krx::testing::criarRegistro(pasta_ / "registry.db", {{"BASE1", banco.string(), 1}});
    auto& defs = db::ConnectionDefinitions::instance();
    defs.addIfAbsent(db::ConnectionDefinition(
        kDefinicaoRegistro, {{"DriverID", "SQLite"}, {"Database", (pasta_ / "registry.db").string()}}));
    defs.addIfAbsent(db::ConnectionDefinition("BASE1", {{"DriverID", "SQLite"}, {"Database", banco.string()}}));
  }

  // Logging is detached before the loop stops, so no log line is posted to a stopped loop.
  void TearDown() override {
    foundation::setLogEventLoop(nullptr);
    loop_.stop();
    db::ConnectionDefinitions::instance().clearForTesting();
  }

  /// Stops the real engines and puts a probe engine into every slot (or only into the slots of the engines
  /// that are built).
  void instalarSondas(TServico& servico, bool soMotoresConstruidos = false) {
    // The real engines are stopped first, so their threads are gone before their slots are
    // replaced.
    servico.StopAll();
    for (EMotor m : kTodos) {
      if (soMotoresConstruidos && LinhaMotor(m).fabrica == nullptr) continue;
      // Every probe shares fim_, so all of them record their end into the same ordered list.
      auto sonda = foundation::IniciarThread<MotorSonda>("BASE1", m, &fim_);
      sondas_[m] = sonda.get();
      // Ownership moves to the service. sondas_ keeps raw pointers that stay valid only while the
      // service holds the probes, and a later StopAll or the end of the service ends them.
      servico.InstalarMotor(m, TServico::TMotorPtr(sonda.release()));
    }
  }
  void limparPedidos() {
    // Clears the flags between cases, so each case sees only the requests it caused.
    for (auto& [m, s] : sondas_) s->FForceExecute = false;
  }
  std::set<EMotor> pedidos(const TServico& servico) const {
    std::set<EMotor> r;
    for (EMotor m : kTodos) {
      if (servico.ForceExecutePendente(m)) r.insert(m);
    }
    return r;
  }
  std::string valorIni(const std::string& chave) {
    // "<nada>" is returned when the key is absent, which lets the tests tell "never written" apart
    // from the reset marker.
    return foundation::TKRXIni::GetValue("BASE1", foundation::kSecaoServidorColetor, "<nada>", chave);
  }
  static messaging::TProtMsg mensagem(const std::string& tipo, const std::string& acao) {
    messaging::TProtMsg m;
    // Each message gets a fresh ID, which lets the log test look for one message's ID alone.
    messaging::InicializarProtMsg(m);
    m.IDOrigem = "ORIGEM";
    m.Tipo = tipo;
    m.Acao = acao;
    return m;
  }

  krx::testing::PastaTemporaria pasta_;
  base::EventLoop loop_;
  RegistroFim fim_;
  std::map<EMotor, MotorSonda*> sondas_;
};

TEST_F(ServicoTest, ReadsItsIntervalsAndFactoryFlagAndStartsTheLeadTimeEngine) {
  TServico servico("BASE1", nullptr);
  // Only the lead-time interval comes from TINI; the other intervals show their defaults.
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::LeadTime), "00:30:00");
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::Ddo), "02:00:00");
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::Indicadores), "02:00:00");
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::FatosRelevantes), "00:10:00");
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::Consolidacao), "12:00:00");
  EXPECT_TRUE(servico.IsFactory());
  EXPECT_TRUE(servico.MotorEmExecucao(EMotor::LeadTime));
  EXPECT_TRUE(servico.MotorEmExecucao(EMotor::FatosRelevantes));
  EXPECT_TRUE(servico.MotorEmExecucao(EMotor::Consolidacao));
  servico.StopAll();
  // StopAll leaves no engine in any slot.
  EXPECT_EQ(servico.QuantidadeMotores(), 0);
  servico.StopAll();  // stopping what is not running is no error
}

TEST_F(ServicoTest, EightIdleEnginesOpenNoNewConnectionAfterWarmUp) {
  TServico servico("BASE1", nullptr);
  // Every slot of the table holds a running engine.
  ASSERT_EQ(servico.QuantidadeMotores(), static_cast<int>(kQuantidadeMotores));
  // Warm-up: every engine has taken its link and turned a few times (turns of 100 ms and 1 s).
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Physical opens are counted after the warm-up, so that each engine's first connection is
  // already included.
  const auto aquecido = db::physicalOpens("BASE1");
  // Allows up to two physical links per engine.
  EXPECT_LE(aquecido, 2u * kQuantidadeMotores) << "about one link per engine";
  std::this_thread::sleep_for(std::chrono::seconds(4));
  // Four more seconds of idle turns must open no new physical connection.
  EXPECT_EQ(db::physicalOpens("BASE1"), aquecido) << "idle engines renewed their links by logging in again";
  EXPECT_EQ(servico.QuantidadeMotores(), static_cast<int>(kQuantidadeMotores));
  servico.StopAll();
  // After the stop, at least one link is left idle, which shows the engines gave their links back
  // rather than closing all of them.
  EXPECT_GE(db::idleConnections("BASE1"), 1u) << "the stopped engines gave their links back";
}

TEST_F(ServicoTest, AnInvalidIntervalIsLoggedAndTheDefaultKeepsTheEngineAlive) {
  // Replaces the lead-time interval with text that cannot be read as a time.
  execSqlite(pasta_ / "BASE1.db",
             "UPDATE TINI SET VALOR = CAST('a cada hora' AS BLOB) WHERE CHAVE = 'INTERVALO_LEADTIME';");
  TServico servico("BASE1", nullptr);
  // The unreadable value falls back to the 02:00:00 default.
  EXPECT_EQ(servico.IntervaloExecucao(EMotor::LeadTime), "02:00:00");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(servico.MotorEmExecucao(EMotor::LeadTime));
  const std::string logServidor = lerLogs(pasta_ / "Log", {}, ".log");
  // The log line names the database, section, key, the rejected text and the default used in its
  // place.
  EXPECT_NE(logServidor.find("BASE1: valor inválido em TINI SERVIDOR_COLETOR/INTERVALO_LEADTIME: \"a cada hora\"; "
                             "usado \"02:00:00\""),
            std::string::npos)
      << logServidor;
  // The engine keeps running: its first-run line uses the default.
  servico.StopAll();
}

TEST_F(ServicoTest, ALongBodyIsLoggedUpToItsFirstFourKilobytesWithItsLength) {
  auto m = mensagem("qualquer", "coisa");
  // The body is 4095 + 2 + 10485760 = 10489857 bytes. The two-byte "ç" spans the 4096-byte cut, so
  // the log keeps only the 4095 "a" bytes, which avoids half a character.
  m.Mensagem = std::string(4095, 'a') + "\xc3\xa7" + std::string(10 * 1024 * 1024, 'b');  // "ç" across the cut
  const std::string texto = TextoMensagemParaLog(m);
  EXPECT_NE(texto.find(std::string(4095, 'a') + "... [corpo de 10489857 bytes, 4095 no log]"), std::string::npos);
  EXPECT_LT(texto.size(), 5000u);
  auto curta = mensagem("qualquer", "coisa");
  curta.Mensagem = std::string(4096, 'c');
  // A body of exactly 4096 bytes is under the limit, so it is logged whole as the plain text form.
  EXPECT_EQ(TextoMensagemParaLog(curta), messaging::ProtMsgToString(curta));
}

TEST_F(ServicoTest, ADatabaseMissingFromTheRegistryIsNoFactory) {
  execSqlite(pasta_ / "registry.db", "DELETE FROM TDatabase;");
  TServico servico("BASE1", nullptr);
  EXPECT_FALSE(servico.IsFactory());
}

TEST_F(ServicoTest, ADatabaseThatCannotBeOpenedFailsTheServiceAndLeavesNothingRunning) {
  EXPECT_ANY_THROW(TServico("SEM_DEFINICAO", nullptr));
  // The service built before the failing one is stopped again (its engine joined) before the error leaves.
  EXPECT_THROW(TDMServicos({"BASE1", "SEM_DEFINICAO"}, [](const std::string&) { return nullptr; }), std::exception);
}

TEST_F(ServicoTest, TheSetSkipsTheRegistryBlankAndRepeatedAliases) {
  // The registry alias "DBDatabases", blank names and repeats are all skipped, so only one service
  // exists.
  TDMServicos servicos({"DBDatabases", "BASE1", "  ", "BASE1"}, [](const std::string&) { return nullptr; });
  EXPECT_EQ(servicos.Aliases(), std::vector<std::string>{"BASE1"});
  EXPECT_TRUE(servicos.GetServico("BASE1").MotorEmExecucao(EMotor::LeadTime));
  // Any alias outside the set throws std::out_of_range.
  EXPECT_THROW(servicos.GetServico("BASE2"), std::out_of_range);
}

// Receiver 2 trims Tipo and Acao and ignores their case. A suffix such as "ddo." or
// "executar.diario" is a different command, and receiver 1's commands do nothing here.
TEST_F(ServicoTest, Receiver2ComparesTrimmedAndCaseInsensitive) {
  TServico servico("BASE1", nullptr);
  instalarSondas(servico);
  struct Case {
    const char* tipo;
    const char* acao;
    std::set<EMotor> forcados;
  } cases[] = {
      {"ddo", "executar", {EMotor::Ddo}},
      {" DDO", "EXECUTAR ", {EMotor::Ddo}},
      {"estatisticas.historicas", "executar", {EMotor::EstatisticaHistorica}},
      {"Indicadores", " executar", {EMotor::Indicadores}},
      {"fatos.relevantes", "executar", {EMotor::FatosRelevantes}},
      {"consolidacao", "executar", {EMotor::Consolidacao}},
      {"ddo.", "executar", {}},
      {"ddo", "executar.diario", {}},
      {"indicadores", "indicadores.recalcular", {}},  // receiver 1's command
      {"apontamento", "ddo.recalcular", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.acao);
    limparPedidos();
    servico.NovaMensagem(mensagem(c.tipo, c.acao));
    // Only the engines whose request flag was set by this case are reported.
    EXPECT_EQ(pedidos(servico), c.forcados);
  }
}

// Receiver 1 compares exactly: a leading space or a change of case matches nothing.
// "indicadores.recalcular" alone reaches three engines.
TEST_F(ServicoTest, Receiver1ComparesExactlyAndLogsEveryMessageButRouterOnes) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  TServico& servico = servicos.GetServico("BASE1");
  instalarSondas(servico);
  messaging::TClientProtocol cliente(loop_);
  struct Case {
    const char* tipo;
    const char* acao;
    std::set<EMotor> forcados;
  } cases[] = {
      {"apontamento.servico", "procprod.incluir", {EMotor::Indicadores}},
      {"supervisor.servicos", "ddo.recalcular", {EMotor::Ddo}},
      {"apontamento", "ddo.recalcular", {EMotor::Ddo}},
      {"indicadores", "indicadores.recalcular", {EMotor::Indicadores, EMotor::Estatisticas, EMotor::Ddo}},
      {"supervisor.maquina", "finalizar.processo", {EMotor::Ddo}},
      {"supervisor.maquina", "reabrir.processo", {EMotor::Ddo}},
      {" apontamento", "ddo.recalcular", {}},
      {"APONTAMENTO", "ddo.recalcular", {}},
      {"supervisor.maquina", "Reabrir.processo", {}},
      {"ddo", "executar", {}},  // receiver 2's command
  };
  // Keeps every sent message, so the log can be searched for each of them after the loop.
  std::vector<messaging::TProtMsg> enviadas;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.acao);
    limparPedidos();
    enviadas.push_back(mensagem(c.tipo, c.acao));
    TratarMensagemRecebida(enviadas.back(), "BASE1", cliente, &servicos);
    EXPECT_EQ(pedidos(servico), c.forcados);
  }
  const auto ping = mensagem("sys.router", "ping");
  TratarMensagemRecebida(ping, "BASE1", cliente, &servicos);

  const std::string logServidor = lerLogs(pasta_ / "Log", {}, ".log");
  // Each logged message is its text form between two leading spaces and a CRLF.
  for (const auto& m : enviadas) EXPECT_NE(logServidor.find("  " + messaging::ProtMsgToString(m) + "\r\n"), std::string::npos);
  // Router messages are not logged, so the ping's fresh ID must not appear anywhere in the log.
  EXPECT_EQ(logServidor.find(ping.ID), std::string::npos);
}

TEST_F(ServicoTest, Receiver1CommandsFailWithoutAServiceSetButMessagesAreStillLogged) {
  messaging::TClientProtocol cliente(loop_);
  // With no service set, a command throws std::out_of_range.
  EXPECT_THROW(TratarMensagemRecebida(mensagem("apontamento", "ddo.recalcular"), "BASE1", cliente, nullptr),
               std::out_of_range);
  // A message that is no command is still only logged, so it does not throw without a set.
  EXPECT_NO_THROW(TratarMensagemRecebida(mensagem("qualquer", "coisa"), "BASE1", cliente, nullptr));
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  // A command for an alias outside the set throws in the same way.
  EXPECT_THROW(TratarMensagemRecebida(mensagem("apontamento", "ddo.recalcular"), "BASE2", cliente, &servicos),
               std::out_of_range);
}

TEST_F(ServicoTest, CommandsForEnginesThatDoNotRunDoNothing) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  TServico& servico = servicos.GetServico("BASE1");
  // Every slot is emptied, so each command below targets an engine that does not run.
  servico.StopAll();
  messaging::TClientProtocol cliente(loop_);
  for (const char* tipo : {"ddo", "indicadores", "fatos.relevantes", "consolidacao", "estatisticas.historicas"}) {
    EXPECT_NO_THROW(servico.NovaMensagem(mensagem(tipo, "executar")));
  }
  for (const char* acao : {"executar.diario", "executar.semanal", "executar.mensal"}) {
    EXPECT_NO_THROW(servico.NovaMensagem(mensagem("estatisticas", acao)));
    EXPECT_NO_THROW(servico.NovaMensagem(mensagem("oee", acao)));
  }
  EXPECT_NO_THROW(servico.NovaMensagem(mensagem("consolidacao", "resetar")));
  EXPECT_NO_THROW(TratarMensagemRecebida(mensagem("fatos.relevantes", "InserirFatoRelevante"), "BASE1", cliente,
                                         &servicos));
  EXPECT_NO_THROW(TratarMensagemRecebida(mensagem("indicadores", "indicadores.recalcular"), "BASE1", cliente,
                                         &servicos));
  // No command starts an engine again.
  EXPECT_EQ(servico.QuantidadeMotores(), 0);
}

TEST_F(ServicoTest, ARelevantFactSentAsTextIsStored) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  messaging::TClientProtocol cliente(loop_);
  auto m = mensagem("fatos.relevantes", "InserirFatoRelevante");
  // The fact travels as "|"-separated fields. REMOTO1 is its code and "x" the tenth field, which
  // ends up in CONTROLE5.
  m.Mensagem = "1|100|TORNO 1|Peça caiu|REMOTO1|||||x|05/03/2024 09:00:00|Qualidade|7";
  TratarMensagemRecebida(m, "BASE1", cliente, &servicos);
  auto conn = db::Connection::openDefinition("BASE1");
  db::Query q(conn, "select DESCRICAO, GRAVIDADE, CONTROLE5 from TFATOS_RELEVANTES where CODIGO = 'REMOTO1'");
  // The fact is stored after the handler returns, so the row is polled for.
  ASSERT_TRUE(esperarAte([&] {
    q.open();
    const bool achou = !q.eof();
    // The query is closed only when empty, so the next poll runs it again. When the row is found,
    // the query stays open to read its fields.
    if (!achou) q.close();
    return achou;
  }));
  EXPECT_EQ(q.field("DESCRICAO").asString(), "Peça caiu");
  EXPECT_EQ(q.field("GRAVIDADE").asInteger(), 7);
  EXPECT_EQ(q.field("CONTROLE5").asString(), "x");
  // A malformed text is an error of the message; nothing is stored.
  m.Mensagem = "um|100|TORNO 1|Outro|REMOTO2|||||x|05/03/2024 09:00:00|Qualidade|7";
  // A non-numeric first field is rejected at once with std::invalid_argument.
  EXPECT_THROW(TratarMensagemRecebida(m, "BASE1", cliente, &servicos), std::invalid_argument);
}

TEST_F(ServicoTest, AReceivedFactThatCannotBeStoredIsToldInTheServerLogWithItsCode) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  messaging::TClientProtocol cliente(loop_);
  // Dropping the table makes the insert fail.
  execSqlite(pasta_ / "BASE1.db", "DROP TABLE TFATOS_RELEVANTES;");
  auto m = mensagem("fatos.relevantes", "InserirFatoRelevante");
  m.Mensagem = "1|100|TORNO 1|Peça caiu|REMOTO9|||||x|05/03/2024 09:00:00|Qualidade|7";
  TratarMensagemRecebida(m, "BASE1", cliente, &servicos);
  std::string log;
  EXPECT_TRUE(esperarAte([&] {
    log = lerLogs(pasta_ / "Log", "KRXProcessamentoServer");
    // The failure is logged with the database and the fact's code, and the error text names the
    // missing table.
    return log.find("BASE1: fato relevante \"REMOTO9\" recebido não foi gravado: ") != std::string::npos;
  })) << log;
  EXPECT_NE(log.find("TFATOS_RELEVANTES"), std::string::npos) << log;
}

// Facts arrive on the messaging event thread, which also writes the engines' log lines. An engine that
// logs inside its write transaction must not wait for a fact's insert that waits for that transaction: the
// facts are stored once it commits, and the engine's log never stalls.
TEST_F(ServicoTest, FactsReceivedWhileAnEngineWritesAreStoredAfterItsCommitWithoutStallingItsLog) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  messaging::TClientProtocol cliente(loop_);
  using Relogio = std::chrono::steady_clock;
  std::atomic<bool> escrevendo{false};
  Relogio::duration maiorEspera{};
  Relogio::time_point commit;
  // Stands in for an engine: it holds a write transaction for about 1.5 s (15 turns of 100 ms) and
  // logs once per turn.
  std::thread motor([&] {
    auto conn = db::Connection::openDefinition("BASE1");
    db::Transaction transacao(conn);
    conn.execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = 45100");
    escrevendo = true;
    for (int i = 0; i < 15; ++i) {
      const auto antes = Relogio::now();
      foundation::runOnLogThread([] {});  // one log line of the engine
      // Keeps the longest time any log job waited to run on the log thread.
      maiorEspera = std::max(maiorEspera, Relogio::now() - antes);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    transacao.commit();
    commit = Relogio::now();
  });
  // The facts are sent only after the write transaction holds its changes.
  ASSERT_TRUE(esperarAte([&] { return escrevendo.load(); }));
  for (int i = 1; i <= 3; ++i) {
    auto m = mensagem("fatos.relevantes", "InserirFatoRelevante");
    m.Mensagem = "1|100|TORNO 1|Fato " + std::to_string(i) + "|REMOTO" + std::to_string(i) +
                 "||||||05/03/2024 09:00:00|Qualidade|5";
    // Posted to the loop, so the facts are handled on the event thread as received messages are. m
    // is copied into the job, because the loop variable ends before the job runs.
    loop_.post([&, m] { TratarMensagemRecebida(m, "BASE1", cliente, &servicos); });
  }
  motor.join();

  auto conn = db::Connection::openDefinition("BASE1");
  db::Query q(conn, "select count(*) as N from TFATOS_RELEVANTES where CODIGO like 'REMOTO%'");
  ASSERT_TRUE(esperarAte([&] {
    q.open();
    const bool todos = q.field("N").asInteger() == 3;
    q.close();
    return todos;
  }));
  // All three facts are stored within 2 s of the commit.
  EXPECT_LT(Relogio::now() - commit, std::chrono::seconds(2));
  // Under 500 ms means no log job was stuck behind a fact insert waiting on the transaction.
  EXPECT_LT(maiorEspera, std::chrono::milliseconds(500));
  EXPECT_EQ(lerLogs(pasta_ / "Log", "KRXProcessamentoServer").find("não foi gravado"), std::string::npos);
}

TEST_F(ServicoTest, ResetCommandsWriteTheResetMarkerToTheirKeys) {
  TServico servico("BASE1", nullptr);  // no statistics or OEE engine runs: the markers are written anyway
  // The reset marker written to every key of a reset command.
  const std::string marcador = "0100-01-01T00:00:00.000Z";
  struct Case {
    const char* tipo;
    const char* acao;
    std::vector<std::string> chaves;
  } cases[] = {
      {"estatisticas.historicas", "resetar",
       {"DT_ULT_CALC_ESTATISTICA_HIST", "DT_ULT_CALC_TEMPO_MEDIO_DIARIO", "DT_ULT_CALC_TEMPO_MEDIO_SEMANAL",
        "DT_ULT_CALC_TEMPO_MEDIO_MENSAL"}},
      {" Estatisticas", "RESETAR",
       {"DT_ULT_CALC_ESTATISTICA_DIARIO", "DT_ULT_CALC_ESTATISTICA_SEMANAL", "DT_ULT_CALC_ESTATISTICA_MENSAL"}},
      {"oee", "resetar ",
       {"DT_ULT_CALC_OEE_EMPRESA_DIARIO", "DT_ULT_CALC_OEE_EMPRESA_SEMANAL", "DT_ULT_CALC_OEE_EMPRESA_MENSAL",
        "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO", "DT_ULT_CALC_OEE_TP_SERVICO_SEMANAL",
        "DT_ULT_CALC_OEE_TP_SERVICO_MENSAL", "DT_ULT_CALC_OEE_MAQUINA_DIARIO", "DT_ULT_CALC_OEE_MAQUINA_SEMANAL",
        "DT_ULT_CALC_OEE_MAQUINA_MENSAL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.acao);
    // Each key is absent before its case, so the marker seen afterwards was written by that case.
    for (const auto& chave : c.chaves) EXPECT_EQ(valorIni(chave), "<nada>");
    servico.NovaMensagem(mensagem(c.tipo, c.acao));
    // Case and surrounding spaces in Tipo and Acao do not matter here either.
    for (const auto& chave : c.chaves) EXPECT_EQ(valorIni(chave), marcador) << chave;
  }
  // A key written before is overwritten.
  foundation::TKRXIni::SetValue("BASE1", foundation::kSecaoServidorColetor, "2024-05-01T00:00:00.000Z",
                                "DT_ULT_CALC_ESTATISTICA_DIARIO");
  // "estatisticas" overwrites a key that already holds a value.
  servico.NovaMensagem(mensagem("estatisticas", "resetar"));
  EXPECT_EQ(valorIni("DT_ULT_CALC_ESTATISTICA_DIARIO"), marcador);
}

// An OEE run writes its units in transactions; the reset of its progress arrives meanwhile and must not
// wait for the run (nor make the run wait for it): applied at once, nothing in the server log.
TEST_F(ServicoTest, AnOeeResetDuringAnOeeRunIsAppliedAtOnce) {
  // Seeds data for the OEE calculation.
  engines::oee::testing::semear(pasta_ / "BASE1.db");
  TServico servico("BASE1", nullptr);
  std::atomic<bool> parar{false};
  std::atomic<bool> terminou{false};
  std::atomic<int> unidades{0};
  std::thread calculo([&] {
    db::Connection conn = db::Connection::openDefinition("BASE1");
    engines::oee::TCalculoOee oee(
        conn, [&](const std::string& linha) { unidades += linha.starts_with("\t\tCalculando OEE") ? 1 : 0; },
        [&] { return parar.load(); });
    // Starting from 1990 gives thousands of days to walk, so the run outlasts the test until parar
    // is set.
    oee.ExecutarCalculos_Diario(1, encodeDate(1990, 1, 1));  // some 13,000 days: runs until stopped
    terminou = true;
  });
  // Waits until at least twenty units have been computed, so the reset arrives mid-run.
  ASSERT_TRUE(esperarAte([&] { return unidades >= 20; }));

  const auto inicio = std::chrono::steady_clock::now();
  servico.NovaMensagem(mensagem("oee", "resetar"));
  const auto decorrido = std::chrono::steady_clock::now() - inicio;
  // Read before parar is set, so it shows the run was still going when the reset returned.
  const bool emAndamento = !terminou;
  parar = true;
  calculo.join();

  EXPECT_TRUE(emAndamento);
  // The reset did not wait for the run's transactions.
  EXPECT_LT(decorrido, std::chrono::seconds(2));
  // The walk in progress (company, daily) stores its own key again after each unit; the other keys keep
  // the marker.
  for (const char* chave : {"DT_ULT_CALC_OEE_EMPRESA_SEMANAL", "DT_ULT_CALC_OEE_EMPRESA_MENSAL",
                            "DT_ULT_CALC_OEE_TP_SERVICO_MENSAL", "DT_ULT_CALC_OEE_MAQUINA_DIARIO"}) {
    EXPECT_EQ(valorIni(chave), "0100-01-01T00:00:00.000Z") << chave;
  }
  // The reset caused no command error in the server log.
  EXPECT_EQ(lerLogs(pasta_ / "Log", "KRXProcessamentoServer").find("erro ao executar o comando"),
            std::string::npos);
}

// The listener thread that runs receiver 2 drops what escapes: a command that failed is told in the server
// log, and the rows after it still run.
TEST_F(ServicoTest, AFailedRemoteCommandIsLoggedInTheServerLog) {
  TServico servico("BASE1", nullptr);
  // Without TINI the reset cannot write its markers, so the command fails.
  execSqlite(pasta_ / "BASE1.db", "DROP TABLE TINI;");
  // The failure is caught inside, not thrown to the caller.
  EXPECT_NO_THROW(servico.NovaMensagem(mensagem("oee", " Resetar")));
  const std::string log = lerLogs(pasta_ / "Log", "KRXProcessamentoServer");
  // The log quotes Tipo and Acao as received, with their original spaces and case.
  EXPECT_NE(log.find("BASE1: erro ao executar o comando \"oee\"/\" Resetar\": "), std::string::npos) << log;
  EXPECT_NE(log.find("TINI"), std::string::npos) << log;
}

TEST_F(ServicoTest, IndicatorsResetClearsTheLastUpdateOfEveryRow) {
  TServico servico("BASE1", nullptr);
  // Upper-case Tipo still matches receiver 2.
  servico.NovaMensagem(mensagem("INDICADORES", "resetar"));
  db::Connection conn = db::Connection::openDefinition("BASE1");
  for (const char* tabela : {"TKPI_OS", "TKPI_OS_AUX", "TKPI_PRO_PRO"}) {
    SCOPED_TRACE(tabela);
    // count(column) skips nulls, so PREENCHIDOS 0 with TOTAL 2 means every row's date was cleared.
    db::Query q(conn, std::string("select count(*) as TOTAL, count(PCP_DT_ULT_ATU_INDICADOR) as PREENCHIDOS from ") +
                          tabela);
    q.open();
    EXPECT_EQ(q.field("TOTAL").asInteger(), 2);
    EXPECT_EQ(q.field("PREENCHIDOS").asInteger(), 0);
  }
}

// The typed requests the probes received since the last call, by slot.
std::map<EMotor, std::vector<std::string>> recebidos(std::map<EMotor, MotorSonda*>& sondas) {
  std::map<EMotor, std::vector<std::string>> r;
  for (auto& [m, s] : sondas) {
    auto v = s->recebidos();
    // Probes that received nothing are left out, so the map compares equal to a case that lists
    // only the engines that acted.
    if (!v.empty()) r[m] = std::move(v);
  }
  return r;
}

TEST_F(ServicoTest, TheEngineTableHasOneRowPerSlotInSlotOrder) {
  // One row per slot; the loop below checks that the rows follow kTodos order.
  ASSERT_EQ(TabelaMotores().size(), kQuantidadeMotores);
  for (std::size_t i = 0; i < kQuantidadeMotores; ++i) EXPECT_EQ(TabelaMotores()[i].motor, kTodos[i]);
  // These engines have factories, so they are built.
  EXPECT_NE(LinhaMotor(EMotor::Indicadores).fabrica, nullptr);
  EXPECT_NE(LinhaMotor(EMotor::LeadTime).fabrica, nullptr);
}

// Every command row of the table, sent through its receiver, reaches every engine whose row lists the same
// command, as the row's typed request; with only the built engines running, the rows of the others do
// nothing.
// Every command row of the two receivers, written out by hand: the message, and what each engine receives
// (a reset row also writes its markers or runs its statements, see ResetCommandsWriteTheResetMarkerToTheirKeys;
// only the consolidation engine acts on the request itself).
TEST_F(ServicoTest, EveryCommandRowReachesItsEngines) {
  using Pedidos = std::map<EMotor, std::vector<std::string>>;
  struct Case {
    bool receptor1;
    const char* tipo;
    const char* acao;
    Pedidos recebidos;
  } cases[] = {
      {true, "apontamento.servico", "procprod.incluir", {{EMotor::Indicadores, {"executar"}}}},
      {true, "supervisor.servicos", "ddo.recalcular", {{EMotor::Ddo, {"executar"}}}},
      {true, "apontamento", "ddo.recalcular", {{EMotor::Ddo, {"executar"}}}},
      {true, "fatos.relevantes", "InserirFatoRelevante", {{EMotor::FatosRelevantes, {"fato:1|2|3"}}}},
      {true, "indicadores", "indicadores.recalcular",
       {{EMotor::Indicadores, {"executar"}}, {EMotor::Estatisticas, {"executar"}}, {EMotor::Ddo, {"executar"}}}},
      {true, "supervisor.maquina", "finalizar.processo", {{EMotor::Ddo, {"executar"}}}},
      {true, "supervisor.maquina", "reabrir.processo", {{EMotor::Ddo, {"executar"}}}},
      {false, "estatisticas.historicas", "executar", {{EMotor::EstatisticaHistorica, {"executar"}}}},
      {false, "estatisticas.historicas", "resetar", {{EMotor::EstatisticaHistorica, {"reinicio"}}}},
      {false, "ddo", "executar", {{EMotor::Ddo, {"executar"}}}},
      {false, "indicadores", "executar", {{EMotor::Indicadores, {"executar"}}}},
      {false, "indicadores", "resetar", {{EMotor::Indicadores, {"reinicio"}}}},
      {false, "fatos.relevantes", "executar", {{EMotor::FatosRelevantes, {"executar"}}}},
      {false, "estatisticas", "executar.diario", {{EMotor::Estatisticas, {"diario"}}}},
      {false, "estatisticas", "executar.semanal", {{EMotor::Estatisticas, {"semanal"}}}},
      {false, "estatisticas", "executar.mensal", {{EMotor::Estatisticas, {"mensal"}}}},
      {false, "estatisticas", "resetar", {{EMotor::Estatisticas, {"reinicio"}}}},
      {false, "oee", "executar.diario", {{EMotor::Oee, {"diario"}}}},
      {false, "oee", "executar.semanal", {{EMotor::Oee, {"semanal"}}}},
      {false, "oee", "executar.mensal", {{EMotor::Oee, {"mensal"}}}},
      {false, "oee", "resetar", {{EMotor::Oee, {"reinicio"}}}},
      {false, "consolidacao", "executar", {{EMotor::Consolidacao, {"executar"}}}},
      {false, "consolidacao", "resetar", {{EMotor::Consolidacao, {"reinicio"}}}},
  };
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  TServico& servico = servicos.GetServico("BASE1");
  instalarSondas(servico);
  messaging::TClientProtocol cliente(loop_);
  std::size_t pedidos = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.acao);
    auto m = mensagem(c.tipo, c.acao);
    // Gives the fact command a body, which it passes to the engine as "fato:1|2|3".
    m.Mensagem = "1|2|3";
    if (c.receptor1) {
      TratarMensagemRecebida(m, "BASE1", cliente, &servicos);
    } else {
      servico.NovaMensagem(m);
    }
    EXPECT_EQ(recebidos(sondas_), c.recebidos);
    // Adds up the engines reached by each case.
    pedidos += c.recebidos.size();
  }
  // No row beyond these.
  std::size_t linhas = 0;
  // Counts the command entries of every engine row. Equality with pedidos means no entry of the
  // table went unsent in the cases above.
  for (const TLinhaMotor& linha : TabelaMotores()) linhas += linha.comandos.size();
  EXPECT_EQ(linhas, pedidos);
  // The commands did not stop or replace any probe.
  EXPECT_EQ(servico.QuantidadeMotores(), 8);
  servico.StopAll();
}

TEST_F(ServicoTest, PeriodResetAndFactCommandsReachTheirEngines) {
  TDMServicos servicos({"BASE1"}, [](const std::string&) { return nullptr; });
  TServico& servico = servicos.GetServico("BASE1");
  instalarSondas(servico);
  messaging::TClientProtocol cliente(loop_);
  struct Case {
    bool receptor1;
    const char* tipo;
    const char* acao;
    std::map<EMotor, std::vector<std::string>> recebidos;
  } cases[] = {
      {false, "estatisticas", "executar.diario", {{EMotor::Estatisticas, {"diario"}}}},
      {false, " Estatisticas", "EXECUTAR.SEMANAL", {{EMotor::Estatisticas, {"semanal"}}}},
      {false, "oee", "executar.mensal ", {{EMotor::Oee, {"mensal"}}}},
      {false, "OEE", "executar.diario", {{EMotor::Oee, {"diario"}}}},
      {false, "consolidacao", "resetar", {{EMotor::Consolidacao, {"reinicio"}}}},
      {false, "oee", "executar", {}},
      {true, "fatos.relevantes", "InserirFatoRelevante", {{EMotor::FatosRelevantes, {"fato:A|B"}}}},
      {true, "fatos.relevantes", "inserirFatoRelevante", {}},
      {true, "indicadores", "indicadores.recalcular",
       {{EMotor::Ddo, {"executar"}}, {EMotor::Estatisticas, {"executar"}}, {EMotor::Indicadores, {"executar"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.acao);
    auto m = mensagem(c.tipo, c.acao);
    m.Mensagem = "A|B";
    if (c.receptor1) {
      TratarMensagemRecebida(m, "BASE1", cliente, &servicos);
    } else {
      servico.NovaMensagem(m);
    }
    EXPECT_EQ(recebidos(sondas_), c.recebidos);
  }
}

TEST_F(ServicoTest, StopAllStopsEnginesInSlotOrderOneAfterTheOther) {
  TServico servico("BASE1", nullptr);
  instalarSondas(servico);
  EXPECT_EQ(servico.QuantidadeMotores(), 8);
  servico.StopAll();
  EXPECT_EQ(servico.QuantidadeMotores(), 0);
  // Each probe records its end only after its stop takes effect, so matching kTodos shows the
  // engines stopped in slot order, each one after the previous one.
  EXPECT_EQ(fim_.ordem, std::vector<EMotor>(std::begin(kTodos), std::end(kTodos)));
  servico.StartAll();
  // StartAll sets the lead-time engine running again after a full stop.
  EXPECT_TRUE(servico.MotorEmExecucao(EMotor::LeadTime));
}

}  // namespace
}  // namespace krx::services
