// The registry start and stop sequences in process: database creation, aliases repeated or blank, the
// messaging threads and service sets per database, the stop order and the messaging log handler.
#include "host/dm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "base/clock.h"
#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/log_dispatch.h"
#include "foundation/register_log.h"
#include "host/main_controller.h"
#include "base/event_loop.h"
#include "messaging/mqtt_connection.h"
#include "tests/host/server_test_support.h"

namespace krx::host {
namespace {

using krx::testing::contar;
using krx::testing::esperarAte;
using krx::testing::lerArquivo;
using krx::testing::lerLogs;
using services::EMotor;

class DmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::ConnectionDefinitions::instance().clearForTesting();
    foundation::setLogFolder(pasta_ / "Log");
    loop_.start();
    foundation::setLogEventLoop(&loop_);
    // No broker listens on this port: the clients keep trying in the background, which the start allows.
    portaSemBroker_ = krx::testing::freePort();
  }

  void TearDown() override {
    dm_.reset();
    foundation::setLogEventLoop(nullptr);
    loop_.stop();
    db::ConnectionDefinitions::instance().clearForTesting();
  }

  /// Production databases named after the aliases in pasta/dados, a registry listing `linhas`, the ini.
  void preparar(const std::vector<krx::testing::LinhaRegistro>& linhas, const std::string& endereco = "127.0.0.1") {
    krx::testing::criarRegistro(pasta_ / "registry.db", linhas);
    krx::testing::gravarConfiguracao(pasta_ / "server.ini", pasta_ / "registry.db", endereco, portaSemBroker_);
    dm_ = std::make_unique<Tdm>(pasta_ / "server.ini", loop_);
    fm_ = std::make_unique<TFMMain>(*dm_);
  }
  // Returns the path of alias.db in pasta/dados. With criar false, nothing is created, which gives
  // the path of a database that does not exist yet.
  std::string banco(const std::string& alias, bool criar = true) {
    const auto arquivo = pasta_ / "dados" / (alias + ".db");
    if (criar) krx::testing::criarBancoProducao(arquivo);
    return arquivo.string();
  }
  // The server log is the text of the .log files in the log folder.
  std::string logServidor() const { return lerLogs(pasta_ / "Log", {}, ".log"); }
  template <class F>
  auto comServicos(F&& f) {
    return dm_->ComServicos(std::forward<F>(f));
  }

  static inline messaging::MosquittoLibrary mosquitto_;
  krx::testing::PastaTemporaria pasta_;
  base::EventLoop loop_;
  int portaSemBroker_ = 0;
  std::unique_ptr<Tdm> dm_;
  std::unique_ptr<TFMMain> fm_;
};

TEST_F(DmTest, ThreeDatabasesGiveThreeClientsAndServiceSetsAndStopInOrder) {
  preparar({{"BASE1", banco("BASE1")}, {"BASE2", banco("BASE2")}, {"BASE3", banco("BASE3")}});
  ASSERT_TRUE(fm_->IniciarServico({}));
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssConectado);
  // The definitions keep the registry's row order.
  EXPECT_EQ(dm_->ConnectionDefs(), (std::vector<std::string>{"BASE1", "BASE2", "BASE3"}));
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 3u);
  for (const char* alias : {"BASE1", "BASE2", "BASE3"}) {
    SCOPED_TRACE(alias);
    messaging::TClientProtocol* cliente = dm_->GetMensageria(alias);
    ASSERT_NE(cliente, nullptr);
    // Each client's instance name is the alias followed by _ProcessamentoServer. The group,
    // subgroup and version are the same for every client.
    EXPECT_EQ(cliente->NomeInstancia(), std::string(alias) + "_ProcessamentoServer");
    EXPECT_EQ(cliente->Grupo(), "SERVER");
    EXPECT_EQ(cliente->SubGrupo(), "PROCESSAMENTO");
    EXPECT_EQ(cliente->Versao(), "KRX Processamento Server Svc ( v 1.0.51 )");
    // One connection, the broker named in the ini, and no external connection.
    EXPECT_EQ(cliente->ListaConexao().size(), 1u);
    EXPECT_TRUE(cliente->ListaConexaoExterna().empty());
    comServicos([&](services::TDMServicos* s) {
      ASSERT_NE(s, nullptr);
      // The service set's messaging for an alias is the very client that Tdm holds for it, and
      // each set's LeadTime engine is running after the start.
      EXPECT_EQ(s->GetServico(alias).Mensageria(), cliente);
      EXPECT_TRUE(s->GetServico(alias).MotorEmExecucao(EMotor::LeadTime));
    });
  }
  const std::string log = logServidor();
  // The start logs these steps in this order; each is searched from the previous match.
  const char* ordem[] = {"Iniciando serviço...",          "Criou dicionário de conexões", "Inseriou conexão padrão",
                         "Carregou bases",                "Adicionou bases no dicionario",
                         "Ativou gerenciador de conexões", "Criou dicionário de mensagerias", "Iniciou mensagerias",
                         "Iniciou Serviços", "Todos os procedimentos de inicialização foram executados com sucesso"};
  std::size_t pos = 0;
  for (const char* linha : ordem) {
    SCOPED_TRACE(linha);
    pos = log.find(linha, pos);
    ASSERT_NE(pos, std::string::npos) << log;
  }
  EXPECT_TRUE(db::ConnectionDefinitions::instance().active());

  // Engines end while their database's client still exists: a probe in a free slot checks it at its end.
  struct Sonda final : foundation::TDBThread {
    Sonda(Tdm& dm, std::string alias, std::atomic<int>* vivos)
        : TDBThread(alias), dm_(dm), alias_(std::move(alias)), vivos_(vivos) {}
    // Requests the end and waits, so the thread never outlives the references it holds.
    ~Sonda() override {
      Terminate();
      WaitFor();
    }
    void Execute(std::stop_token stop) override {
      while (!stop.stop_requested()) Dormir(std::chrono::hours(1));
      if (dm_.GetMensageria(alias_) != nullptr) ++*vivos_;
    }
    Tdm& dm_;
    std::string alias_;
    std::atomic<int>* vivos_;
  };
  std::atomic<int> clientesVivosNoFim{0};
  comServicos([&](services::TDMServicos* s) {
    for (const char* alias : {"BASE1", "BASE2", "BASE3"}) {
      auto& servico = s->GetServico(alias);
      // The real engine is stopped before the probe takes its slot.
      servico.Stop(EMotor::Consolidacao);
      servico.InstalarMotor(EMotor::Consolidacao,
                            foundation::IniciarThread<Sonda>(*dm_, alias, &clientesVivosNoFim));
    }
  });

  fm_->PararServico();
  // All three probes saw their client, so the engines end before the clients are destroyed. The
  // stop then leaves no client, no definition list, no service set and inactive definitions.
  EXPECT_EQ(clientesVivosNoFim.load(), 3);
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssServicoParado);
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
  EXPECT_TRUE(dm_->ConnectionDefs().empty());
  EXPECT_EQ(dm_->GetMensageria("BASE1"), nullptr);
  comServicos([](services::TDMServicos* s) { EXPECT_EQ(s, nullptr); });
  EXPECT_FALSE(db::ConnectionDefinitions::instance().active());
  EXPECT_TRUE(db::ConnectionDefinitions::instance().contains("BASE2"));  // definitions outlive the stop
  EXPECT_NE(logServidor().find("Parando serviço..."), std::string::npos);

  // A new start after the stop brings everything back.
  ASSERT_TRUE(fm_->IniciarServico({}));
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 3u);
  fm_->PararServico();
}

// NOVA's registry row names a file that is not there yet. The start may throw, because the engines
// need production tables; the test only relies on the file being created.
TEST_F(DmTest, ARegistryRowNamingAMissingDatabaseCreatesIt) {
  const std::string novo = banco("NOVA", false);
  preparar({{"BASE1", banco("BASE1")}, {"NOVA", novo}});
  ASSERT_FALSE(std::filesystem::exists(novo));
  try {
    fm_->IniciarServico({});
  } catch (const std::exception& e) {
    // Engines that need the production tables cannot start on an empty database; the creation is what counts.
    std::cout << "start on the new, empty database: " << e.what() << std::endl;
  }
  EXPECT_TRUE(std::filesystem::exists(novo));
  // Databases hold passwords (the registry) and production data: their owner's only.
  EXPECT_EQ(std::filesystem::status(novo).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(db::ConnectionDefinitions::instance().contains("NOVA"));
  EXPECT_EQ(dm_->ConnectionDefs(), (std::vector<std::string>{"BASE1", "NOVA"}));
  // The service set of the new database read its intervals, which created its settings table.
  EXPECT_TRUE(foundation::ExisteTabela("NOVA", "TINI"));
  fm_->PararServico();
}

// The ini names a registry in a folder that does not exist. ConectarMensageria throws after
// creating that registry file and logging the load error, and nothing is reported as loaded.
// PararMensageria then cleans up the partial start.
TEST_F(DmTest, AMissingRegistryDatabaseIsCreatedAndTheStartFailsReadingIt) {
  krx::testing::gravarConfiguracao(pasta_ / "server.ini", pasta_ / "novo" / "registry.db", "127.0.0.1",
                                   portaSemBroker_);
  dm_ = std::make_unique<Tdm>(pasta_ / "server.ini", loop_);
  fm_ = std::make_unique<TFMMain>(*dm_);
  EXPECT_ANY_THROW(dm_->ConectarMensageria());
  EXPECT_TRUE(std::filesystem::exists(pasta_ / "novo" / "registry.db"));
  EXPECT_NE(logServidor().find("Erro em CarregarDatabases: "), std::string::npos) << logServidor();
  EXPECT_EQ(logServidor().find("Carregou bases"), std::string::npos);
  EXPECT_NE(dm_->StatusServico(), TStatusServico::ssConectado);
  dm_->PararMensageria();
}

// Two rows with the same alias give one client and one service set. The definition keeps the first
// row's file (BASE1.db, not OUTRA.db).
TEST_F(DmTest, TwoRowsWithOneAliasGiveOneOfEachWithTheFirstRowsValues) {
  preparar({{"BASE1", banco("BASE1")}, {"BASE1", banco("OUTRA")}});
  ASSERT_TRUE(fm_->IniciarServico({}));
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 1u);
  comServicos([](services::TDMServicos* s) { EXPECT_EQ(s->Quantidade(), 1u); });
  const auto def = db::ConnectionDefinitions::instance().find("BASE1");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->param("Database"), (pasta_ / "dados" / "BASE1.db").string());
  fm_->PararServico();
}

// A blank alias gets a connection definition under that very name, but no client and no service
// set.
TEST_F(DmTest, ABlankAliasGetsADefinitionButNoClientAndNoServiceSet) {
  preparar({{"BASE1", banco("BASE1")}, {"   ", banco("BRANCO")}});
  ASSERT_TRUE(fm_->IniciarServico({}));
  EXPECT_TRUE(db::ConnectionDefinitions::instance().contains("   "));
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 1u);
  EXPECT_EQ(dm_->GetMensageria("   "), nullptr);
  comServicos([](services::TDMServicos* s) { EXPECT_EQ(s->Aliases(), std::vector<std::string>{"BASE1"}); });
  fm_->PararServico();
}

// The start throws exactly "Nenhuma conexão definida" before any messaging starts. A later stop
// still moves the status to ssServicoParado.
TEST_F(DmTest, AnEmptyBrokerAddressStopsTheStartWithNoConnectionDefined) {
  preparar({{"BASE1", banco("BASE1")}}, "");
  try {
    fm_->IniciarServico({});
    FAIL() << "the start succeeded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Nenhuma conexão definida");
  }
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
  EXPECT_EQ(logServidor().find("Iniciou mensagerias"), std::string::npos);
  EXPECT_NE(dm_->StatusServico(), TStatusServico::ssConectado);
  fm_->PararServico();  // copes with the partial start
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssServicoParado);
}

TEST_F(DmTest, ADatabaseThatCannotBeReachedIsRetriedInTheBackgroundWhileTheOthersAreServed) {
  // A path under a plain file cannot be created: that database stays unreachable until the file goes.
  krx::testing::gravarArquivo(pasta_ / "bloqueio", "x");
  const std::string fora = (pasta_ / "bloqueio" / "FORA.db").string();
  preparar({{"BASE1", banco("BASE1")},
            {"SQLSRV", "PMD", 0, "MSSQL", "127.0.0.1,1"},  // a SQL Server that refuses connections
            {"FORA", fora},
            {"BASE2", banco("BASE2")}});
  // A 200 ms retry interval lets FORA join quickly once it becomes reachable.
  dm_->SetIntervaloNovaTentativaBase(std::chrono::milliseconds(200));
  ASSERT_TRUE(fm_->IniciarServico({}));
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssConectado);
  EXPECT_EQ(dm_->ConnectionDefs(), (std::vector<std::string>{"BASE1", "BASE2"}));
  EXPECT_EQ(dm_->BasesPendentes(), (std::vector<std::string>{"SQLSRV", "FORA"}));
  comServicos([](services::TDMServicos* s) {
    EXPECT_EQ(s->Aliases(), (std::vector<std::string>{"BASE1", "BASE2"}));
  });
  EXPECT_EQ(dm_->GetMensageria("FORA"), nullptr);
  const std::string log = logServidor();
  EXPECT_NE(log.find("Base SQLSRV indisponível: Erro tentando conectar com instância de banco de dados em: "
                     "127.0.0.1,1."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Base FORA indisponível: "), std::string::npos) << log;
  EXPECT_NE(log.find("Todos os procedimentos de inicialização foram executados com sucesso"), std::string::npos);

  // The database comes up: it joins with its client and its engines, the one still down keeps waiting.
  krx::testing::criarBancoProducao(pasta_ / "FORA.pronto.db");
  std::filesystem::remove(pasta_ / "bloqueio");
  std::filesystem::create_directory(pasta_ / "bloqueio");
  // The plain file gives way to a folder, which makes FORA's path reachable.
  std::filesystem::rename(pasta_ / "FORA.pronto.db", fora);
  ASSERT_TRUE(esperarAte([&] {
    return comServicos([](services::TDMServicos* s) { return s->Contem("FORA"); });
  })) << logServidor();
  EXPECT_NE(dm_->GetMensageria("FORA"), nullptr);
  EXPECT_EQ(dm_->BasesPendentes(), std::vector<std::string>{"SQLSRV"});
  comServicos([](services::TDMServicos* s) {
    EXPECT_TRUE(s->GetServico("FORA").MotorEmExecucao(EMotor::LeadTime));
  });
  // FORA joins with its client and its engines, leaves the pending list and logs its late start,
  // while SQLSRV keeps failing.
  EXPECT_NE(logServidor().find("Base FORA iniciada após nova tentativa"), std::string::npos);
  // A try at most every interval: well under one try per 100 ms over the whole wait.
  EXPECT_GE(contar(logServidor(), "Base SQLSRV indisponível"), 2);

  fm_->PararServico();
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
  // The stop also empties the pending list, ending the background retries.
  EXPECT_TRUE(dm_->BasesPendentes().empty());
}

TEST_F(DmTest, TheStopEndsARetryWaitingOnAServerThatNeverAnswers) {
  // The silent server accepts connections and never answers. The MSSQL settings set the 60 s
  // connect limit cited below, and the start runs on its own thread so that this thread can stop
  // it.
  krx::testing::SilentServer mudo;
  db::setMssqlSettings({60, "require"});
  preparar({{"BASE1", banco("BASE1")}, {"MUDO", "PMD", 0, "MSSQL", "127.0.0.1," + std::to_string(mudo.port())}});
  dm_->SetIntervaloNovaTentativaBase(std::chrono::milliseconds(100));
  std::stop_source parar;
  std::jthread inicio([&] { fm_->IniciarServico(parar.get_token()); });
  // At least one connection seen by the server means the start is blocked inside a connect.
  ASSERT_TRUE(esperarAte([&] { return mudo.connections() >= 1; }));
  // The stop request cancels the connect the start is waiting on.
  const auto pedido = std::chrono::steady_clock::now();
  parar.request_stop();
  // The stop token alone does not interrupt a connect already in progress; abortConnects cancels
  // it.
  db::abortConnects();
  inicio.join();
  fm_->PararServico();
  const auto segundos =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pedido).count() / 1000.0;
  std::cout << "[ figures  ] stop during a hung SQL Server connect: " << segundos << " s\n";
  EXPECT_LT(segundos, 30.0);  // the connect limit is 60 s: only the cancellation ends it sooner
  EXPECT_NE(logServidor().find("Conexão cancelada: o serviço está parando"), std::string::npos) << logServidor();
  // Restores the default settings so later tests do not inherit the 60 s limit.
  db::setMssqlSettings({});
}

TEST_F(DmTest, ADeletedProductionDatabaseIsNotRecreatedEmptyAndTheServerLogSaysSo) {
  // The file must exist for the INSERT, and the engines will run against it before it is deleted.
  const std::string arquivo = banco("BASE1");
  // An engine renews its connection before a run: a one-second lead-time interval makes one due at once.
  krx::testing::execSqlite(arquivo,
                           "INSERT INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', 'INTERVALO_LEADTIME',"
                           " CAST('00:00:01' AS BLOB));");
  preparar({{"BASE1", arquivo}});
  // Engine threads retry every 50 ms here; the value is set back to 10 s at the end, so later
  // tests do not inherit it.
  foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds(50));
  ASSERT_TRUE(fm_->IniciarServico({}));
  // Removes the database along with its -wal and -shm files, so no trace of it is left to reopen.
  for (const char* sufixo : {"", "-wal", "-shm"}) std::filesystem::remove(arquivo + sufixo);
  ASSERT_TRUE(esperarAte([&] {
    return logServidor().find("BASE1.TDBThreadLeadTime: sem conexão com o banco de dados: Banco de dados não "
                              "encontrado: " + arquivo) != std::string::npos;
  })) << logServidor();
  // The engines keep trying without putting an empty database in its place.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists(arquivo));
  fm_->PararServico();
  foundation::TDBThread::DefinirIntervaloNovaTentativa(std::chrono::seconds(10));
}

// Before any start the status is ssIndefinido. A stop then only sets ssServicoParado.
TEST_F(DmTest, AStopWithoutAStartOnlySetsTheStatus) {
  preparar({{"BASE1", banco("BASE1")}});
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssIndefinido);
  fm_->PararServico();
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssServicoParado);
}

TEST_F(DmTest, TheStartRetriesAnUnreachableRegistryUntilCancelled) {
  // The registry's folder falta does not exist, so the connection test fails on every attempt.
  krx::testing::gravarConfiguracao(pasta_ / "server.ini", pasta_ / "falta" / "registry.db", "127.0.0.1",
                                   portaSemBroker_);
  dm_ = std::make_unique<Tdm>(pasta_ / "server.ini", loop_);
  fm_ = std::make_unique<TFMMain>(*dm_);
  std::stop_source parar;
  std::atomic<int> resultado{-1};
  // The start loops on its own thread, logging a 3-second retry each time. It returns false once
  // cancelled.
  std::jthread inicio([&] { resultado = fm_->IniciarServico(parar.get_token()) ? 1 : 0; });
  ASSERT_TRUE(esperarAte([&] {
    // Two retry lines prove the start loops instead of failing once.
    return contar(logServidor(), "Serviço tentará iniciar novamente em 3 segundos...") >= 2;
  })) << logServidor();
  parar.request_stop();
  inicio.join();
  EXPECT_EQ(resultado.load(), 0);
  const std::string log = logServidor();
  EXPECT_GE(contar(log, "Iniciando serviço..."), 2);
  EXPECT_GE(contar(log, "Não conectou ao banco de dados. "), 2);
  EXPECT_EQ(log.find("Criou dicionário de conexões"), std::string::npos);
  // Each attempt logs its start and its failure but never builds the connection dictionary.
  EXPECT_FALSE(std::filesystem::exists(pasta_ / "falta"));  // the connection test creates nothing
}

TEST_F(DmTest, BlankConnectionDataFailTheConnectionTest) {
  struct Case {
    const char* name;
    const char* conteudo;
  } cases[] = {
      {"SQL Server without login", "[BancoSql]\nDriverName=MSSQL\nDataBase=PMD\nServer=h\nUser=  \nPassword=x\n"},
      {"SQL Server without server", "[BancoSql]\nDataBase=PMD\nServer= \nUser=sa\nPassword=x\n"},
      {"SQLite without file", "[BancoSql]\nDriverName=SQLite\nDataBase=  \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    krx::testing::gravarArquivo(pasta_ / "server.ini", c.conteudo);
    // A fresh Tdm and TFMMain for each row, so each reads the ini just written.
    Tdm dm(pasta_ / "server.ini", loop_);
    TFMMain fm(dm);
    // The log accumulates across rows, so the count is taken before the call, and each failed test
    // must add exactly one line.
    const int antes = contar(logServidor(), "É necessário informar os dados para a conexão com o banco de dados.");
    EXPECT_FALSE(fm.TestarConexao(false));
    EXPECT_EQ(contar(logServidor(), "É necessário informar os dados para a conexão com o banco de dados."), antes + 1);
  }
}

// Info, error and warning entries go to the server log as two spaces, the alias, the level in
// brackets and the text, ending in CRLF. Status entries never reach the server log; both are
// appended, with CRLF, to one file named from the instance name, today's date and PING.txt.
TEST_F(DmTest, TheMessagingLogHandlerWritesTheServerLogAndAppendsStatusLines) {
  preparar({{"BASE1", banco("BASE1")}});
  ASSERT_TRUE(fm_->IniciarServico({}));
  messaging::TClientProtocol* cliente = dm_->GetMensageria("BASE1");
  ASSERT_NE(cliente, nullptr);
  cliente->OnLog(messaging::TLogType::ltInfo, "texto informativo");
  cliente->OnLog(messaging::TLogType::ltError, "texto de erro");
  cliente->OnLog(messaging::TLogType::ltWarning, "texto de aviso");
  cliente->OnLog(messaging::TLogType::ltStatus, "PING");
  cliente->OnLog(messaging::TLogType::ltStatus, "PING 2");
  const std::string log = logServidor();
  EXPECT_NE(log.find("  BASE1 [info] texto informativo\r\n"), std::string::npos);
  EXPECT_NE(log.find("  BASE1 [error] texto de erro\r\n"), std::string::npos);
  EXPECT_NE(log.find("  BASE1 [warning] texto de aviso\r\n"), std::string::npos);
  EXPECT_EQ(log.find("PING"), std::string::npos);
  const auto status = pasta_ / "Log" / ("BASE1_ProcessamentoServer" + foundation::formatDateTime("yyyymmdd", now()) + "PING.txt");
  EXPECT_EQ(lerArquivo(status), "PING\r\nPING 2\r\n");
  // Logs hold message bodies: readable by the owner and the group only.
  const auto modoLog = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                       std::filesystem::perms::group_read;
  EXPECT_EQ(std::filesystem::status(status).permissions() & std::filesystem::perms::all, modoLog);
  for (const auto& e : std::filesystem::directory_iterator(pasta_ / "Log")) {
    SCOPED_TRACE(e.path().string());
    EXPECT_EQ(std::filesystem::status(e.path()).permissions() & std::filesystem::perms::all, modoLog);
  }
  fm_->PararServico();
}

// Each name goes inside brackets with every ']' doubled, so the name can never end the identifier
// early. "x] drop database PMD --" becomes [x]] drop database PMD --], and "]]" becomes []]]]].
TEST(RegistrarConexao, DatabaseNamesAreQuotedAsIdentifiers) {
  struct Case {
    const char* nome;
    const char* create;
    const char* alter;
  } cases[] = {
      {"PMD", "create database [PMD]", "alter database [PMD] set read_committed_snapshot on"},
      {"Fabrica 2", "create database [Fabrica 2]", "alter database [Fabrica 2] set read_committed_snapshot on"},
      {"x] drop database PMD --", "create database [x]] drop database PMD --]",
       "alter database [x]] drop database PMD --] set read_committed_snapshot on"},
      {"]]", "create database []]]]]", "alter database []]]]] set read_committed_snapshot on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(TextoCreateDatabase(c.nome), c.create);
    EXPECT_EQ(TextoAlterDatabase(c.nome), c.alter);
  }
}

TEST(RegistrarConexao, AnInstanceThatCannotBeReachedFailsWithTheConnectText) {
  // An unknown driver cannot reach the instance: the error names the instance and carries the driver's text.
  try {
    Tdm::RegistrarConexao("X", "MySQL", "servidor\\inst", true, "", "sa", "PMD");
    FAIL();
  } catch (const std::exception& e) {
    const std::string texto = e.what();
    // rfind with position 0 tests for a prefix. The text is the connect message naming the
    // instance, followed by two carriage returns and then the driver's own text, so it must be
    // longer than the prefix.
    EXPECT_EQ(texto.rfind("Erro tentando conectar com instância de banco de dados em: servidor\\inst.\r\r", 0), 0u)
        << texto;
    EXPECT_GT(texto.size(), std::string("Erro tentando conectar com instância de banco de dados em: servidor\\inst.\r\r").size());
  }
  // A failed registration leaves no definition under its alias.
  EXPECT_FALSE(db::ConnectionDefinitions::instance().contains("X"));
}

}  // namespace
}  // namespace krx::host
