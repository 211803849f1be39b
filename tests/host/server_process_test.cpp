// The server executable end to end: SQLite databases from krx-demo-data, the real mosquitto broker with a
// password file, the router stand-in and krx-msg. Prints the start and stop times it sees (no assertion on
// them).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "tests/host/notify_socket.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

using std::chrono::steady_clock;

// The log line that marks a completed start. Tests wait for it, and one checks that the stop line
// comes after it.
constexpr const char* kSucesso = "Todos os procedimentos de inicialização foram executados com sucesso";

// Splits a pipe-separated line into at most 14 fields. Up to 13 pipes are cut, and whatever
// follows, pipes included, becomes the last field. For example "a|b" gives {"a", "b"}, and a line
// with no pipe gives the whole line as a single field.
std::vector<std::string> campos(const std::string& linha) {
  std::vector<std::string> r;
  std::size_t inicio = 0;
  for (int i = 0; i < 13; ++i) {
    const auto p = linha.find('|', inicio);
    if (p == std::string::npos) break;
    r.push_back(linha.substr(inicio, p - inicio));
    inicio = p + 1;
  }
  r.push_back(linha.substr(inicio));
  return r;
}

// Each test works on its own copy of the server executable in a scratch folder. The ini and the
// Log folder used below sit beside that copy under pasta_/bin.
class ServerProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = copiarServidor(KRX_SERVER_EXE, pasta_.path());
  }

  std::filesystem::path ini() const { return pasta_ / "bin" / "KRXProcessamentoServer.ini"; }

  std::string logServidor() const { return lerLogs(pasta_ / "bin" / "Log", {}, ".log"); }
  // Reads only the lead-time engine's log of the given database alias.
  std::string logMotor(const std::string& alias) const {
    return lerLogs(pasta_ / "bin" / "Log", alias + ".TDBThreadLeadTime");
  }

  /// krx-demo-data small databases; returns the registry.
  std::filesystem::path dadosDemo(int bancos) {
    const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases",
                                     std::to_string(bancos), "--scale", "small", "--seed", "7"},
                                    pasta_ / "demo-data.out");
    // The generator's failure throws instead of asserting, because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    if (rc != 0) throw std::runtime_error("krx-demo-data failed: " + out);
    return pasta_ / "dados" / "registry.db";
  }

  // Extra arguments follow the executable path in the order given, and the process's output is
  // collected in server.out.
  std::unique_ptr<Processo> iniciarServidor(const std::vector<std::string>& args = {}) {
    std::vector<std::string> todos{exe_.string()};
    todos.insert(todos.end(), args.begin(), args.end());
    return std::make_unique<Processo>(todos, pasta_ / "server.out");
  }

  PastaTemporaria pasta_;
  std::filesystem::path exe_;
};

// Three databases must all register, answer a version query and run their lead-time engines, and
// then the server must exit 0 on SIGTERM. The start and stop durations are only printed.
TEST_F(ServerProcessTest, ThreeDatabasesRunAnswerVersionQueriesAndStopCleanlyOnSigterm) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto registro = dadosDemo(3);
  gravarConfiguracao(ini(), registro, "127.0.0.1", broker.porta());
  // A short lead-time interval: that engine's first run is due at once.
  execSqlite(pasta_ / "dados" / "FABRICA1.db",
                 "INSERT INTO TINI (SESSAO, CHAVE, VALOR) VALUES ('SERVIDOR_COLETOR', 'INTERVALO_LEADTIME',"
                 " CAST('00:00:01' AS BLOB));");

  const auto inicio = steady_clock::now();
  // "logtela" makes the server mirror its log on the terminal, which the colour check near the end
  // relies on.
  auto servidor = iniciarServidor({"logtela"});
  ASSERT_TRUE(esperarAte([&] { return logServidor().find(kSucesso) != std::string::npos; }, std::chrono::seconds(90)))
      << logServidor() << servidor->saida();
  const auto iniciado = steady_clock::now();

  // Every client announces itself to the router once its broker connection is up.
  for (const char* alias : {"FABRICA1", "FABRICA2", "FABRICA3"}) {
    // The router prints "add <alias>_ProcessamentoServer" when a client registers, and each one is
    // awaited for up to 60 seconds.
    ASSERT_TRUE(esperarAte([&] { return router.saida().find(std::string("add ") + alias + "_ProcessamentoServer") !=
                                        std::string::npos; },
                           std::chrono::seconds(60)))
        << alias << "\n" << router.saida() << "\n" << logServidor();
  }

  // Every database answers the version query through its own client with the request's ID.
  for (const char* alias : {"FABRICA1", "FABRICA2", "FABRICA3"}) {
    SCOPED_TRACE(alias);
    const auto [rc, out] =
        executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                  "--to", std::string(alias) + "_ProcessamentoServer", "--tipo", "versao", "--acao", "get", "--wait",
                  "30"},
                 pasta_ / "krx-msg.out");
    ASSERT_EQ(rc, 0) << out << "\n" << router.saida() << "\n" << logServidor();
    std::string linha;
    std::istringstream linhas(out);
    // Skips output lines until one starts with "1|", which is the answer line. If no line does,
    // the field-count check below fails.
    while (std::getline(linhas, linha) && linha.rfind("1|", 0) != 0) {
    }
    const auto c = campos(linha);
    // In the 14 fields, index 1 is the message ID, 6 the type, 7 the action and 13 the text. The
    // answer must carry "versao", "get.result" and 1.0.51, and its ID must appear between pipes in
    // the server log.
    ASSERT_EQ(c.size(), 14u) << linha;
    EXPECT_EQ(c[6], "versao");
    EXPECT_EQ(c[7], "get.result");
    EXPECT_EQ(c[13], "1.0.51");
    // The request, logged by the server as it arrived, carries the same ID.
    EXPECT_NE(logServidor().find("|" + c[1] + "|"), std::string::npos) << logServidor();
  }
  // The action is compared exactly: in capitals the query gets no answer.
  {
    // With the action "GET" no answer arrives within the 5-second wait, so krx-msg exits with 1.
    const auto [rc, out] =
        executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                  "--to", "FABRICA2_ProcessamentoServer", "--tipo", "versao", "--acao", "GET", "--wait", "5",
                  "--quiet"},
                 pasta_ / "krx-msg-caps.out");
    EXPECT_EQ(rc, 1) << out;
  }

  // Each database runs its lead-time engine; FABRICA1's short interval makes it log its run.
  for (const char* alias : {"FABRICA1", "FABRICA2", "FABRICA3"}) {
    // Every database's lead-time engine logs its next run. Only FABRICA1, with the one-second
    // interval set above, must also log the pause message, and FABRICA2 must not.
    EXPECT_TRUE(esperarAte([&] { return logMotor(alias).find("Próxima execução às") != std::string::npos; }))
        << alias;
  }
  EXPECT_TRUE(esperarAte([&] {
    return logMotor("FABRICA1").find("Cálculos de lead time desligados temporariamente...") != std::string::npos;
  })) << logMotor("FABRICA1");
  EXPECT_EQ(logMotor("FABRICA2").find("Cálculos de lead time desligados"), std::string::npos);

  const auto pedido = steady_clock::now();
  servidor->sinal(SIGTERM);
  const auto status = servidor->esperar(std::chrono::seconds(90));
  const auto parado = steady_clock::now();
  ASSERT_TRUE(status.has_value()) << logServidor();
  EXPECT_EQ(*status, 0) << servidor->saida();
  const std::string log = logServidor();
  // The search starts at the success line, so the stop line has to come after the start completed.
  EXPECT_NE(log.find("Parando serviço...", log.find(kSucesso)), std::string::npos) << log;
  // "logtela" mirrors the log on the terminal in colour: the start line in green.
  EXPECT_NE(servidor->saida().find(std::string("\x1b[32m") ), std::string::npos);
  EXPECT_NE(servidor->saida().find(kSucesso), std::string::npos);

  using ms = std::chrono::milliseconds;
  // The timings are printed for reading only and are not asserted.
  std::printf("[ figures  ] three databases: start %lld ms (launch to \"%s\"), stop %lld ms (SIGTERM to exit)\n",
              static_cast<long long>(std::chrono::duration_cast<ms>(iniciado - inicio).count()), kSucesso,
              static_cast<long long>(std::chrono::duration_cast<ms>(parado - pedido).count()));
}

TEST_F(ServerProcessTest, ADatabaseThatRefusesConnectionsDoesNotKeepTheOthersFromBeingServed) {
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  const auto registro = dadosDemo(1);
  execSqlite(registro, "INSERT INTO TDatabase (TDatabase_Id, TDatabase_Database, TDatabase_UserName,"
                       " TDatabase_Password, TDatabase_Server, TDatabase_DriverID, TDatabase_Factory)"
                       " VALUES ('PARADA', 'PMD', 'sa', 'x', '127.0.0.1,1', 'MSSQL', 0);");
  gravarConfiguracao(ini(), registro, "127.0.0.1", broker.porta());

  const auto inicio = steady_clock::now();
  auto servidor = iniciarServidor();
  const auto [rc, out] =
      executar({KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                "--to", "FABRICA1_ProcessamentoServer", "--tipo", "versao", "--acao", "get", "--wait", "60"},
               pasta_ / "krx-msg.out");
  const auto atendido = steady_clock::now();
  ASSERT_EQ(rc, 0) << out << "\n" << logServidor() << servidor->saida();
  // The database that cannot connect has not ended the process.
  EXPECT_FALSE(servidor->terminou());
  EXPECT_TRUE(esperarAte([&] { return logServidor().find(kSucesso) != std::string::npos; })) << logServidor();
  const std::string log = logServidor();
  EXPECT_NE(log.find("Base PARADA indisponível: Erro tentando conectar com instância de banco de dados em: "
                     "127.0.0.1,1."),
            std::string::npos)
      << log;
  std::printf("[ figures  ] FABRICA1 answered %lld ms after launch while PARADA refuses connections\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(atendido - inicio).count()));

  servidor->sinal(SIGTERM);
  const auto status = servidor->esperar(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// SilentServer accepts connections but never answers. With TempoLimiteConexao=2 the connection
// test gives up, and the start is retried after 3 seconds. A second accepted connection shows that
// the retry reached the server again. SIGTERM must then end the process with status 0 within 60
// seconds.
TEST_F(ServerProcessTest, SigtermEndsAStartWaitingOnASqlServerThatNeverAnswers) {
  SilentServer mudo;
  gravarArquivo(ini(), "[BancoSql]\nDriverName=MSSQL\nDataBase=PMD\nServer=127.0.0.1," + std::to_string(mudo.port()) +
                           "\nUser=sa\nPassword=x\nTempoLimiteConexao=2\n\n[Mensageria]\nEndereco=127.0.0.1\n");
  auto servidor = iniciarServidor();
  // The connection test gives up at its limit, so the promised retry comes.
  ASSERT_TRUE(esperarAte([&] {
    return contar(logServidor(), "Serviço tentará iniciar novamente em 3 segundos...") >= 1;
  }, std::chrono::seconds(60))) << logServidor();
  ASSERT_TRUE(esperarAte([&] { return mudo.connections() >= 2; }, std::chrono::seconds(60))) << logServidor();
  const auto pedido = steady_clock::now();
  servidor->sinal(SIGTERM);
  const auto status = servidor->esperar(std::chrono::seconds(60));
  const auto parado = steady_clock::now();
  ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the start\n" << logServidor();
  EXPECT_EQ(*status, 0);
  std::printf("[ figures  ] SIGTERM to exit during a hung SQL Server connect: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(parado - pedido).count()));
}

// With an empty broker address the start stops: the exit status is 1, "Nenhuma conexão definida"
// is logged, there is no success line, and the stop line is still written.
TEST_F(ServerProcessTest, AnEmptyBrokerAddressStopsTheStartWithNoConnectionDefined) {
  gravarConfiguracao(ini(), dadosDemo(1), "", 1883);
  auto servidor = iniciarServidor();
  const auto status = servidor->esperar(std::chrono::seconds(90));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  const std::string log = logServidor();
  // The exact line is two spaces, the text and a CRLF ending.
  EXPECT_NE(log.find("  Nenhuma conexão definida\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSucesso), std::string::npos);
  EXPECT_NE(log.find("Parando serviço..."), std::string::npos);
}

// The registry path points into the folder "sem", which does not exist. Every attempt logs the
// start, the failed connection and the 3-second retry. At least two rounds must pass with no
// connections dictionary built, and SIGTERM during the retries still exits 0.
TEST_F(ServerProcessTest, AnUnreachableRegistryIsRetriedEveryThreeSecondsUntilSigterm) {
  gravarConfiguracao(ini(), pasta_ / "sem" / "registry.db", "127.0.0.1", 1883);
  auto servidor = iniciarServidor();
  ASSERT_TRUE(esperarAte([&] {
    return contar(logServidor(), "Serviço tentará iniciar novamente em 3 segundos...") >= 2;
  })) << logServidor();
  servidor->sinal(SIGTERM);
  const auto status = servidor->esperar(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  const std::string log = logServidor();
  EXPECT_GE(contar(log, "Iniciando serviço..."), 2);
  EXPECT_GE(contar(log, "Não conectou ao banco de dados. "), 2);
  EXPECT_EQ(log.find("Criou dicionário de conexões"), std::string::npos);
  EXPECT_NE(log.find("Parando serviço..."), std::string::npos);
}

#ifdef KRX_WINDOW_BUILT
// Qt's offscreen platform lets the window run without a display. The process must still be running
// after 2 seconds, and SIGTERM must close it through the stop procedure with status 0.
TEST_F(ServerProcessTest, CfgOpensTheWindowAndSigtermClosesItThroughTheStopProcedure) {
  auto servidor = std::make_unique<Processo>(std::vector<std::string>{exe_.string(), "Cfg"}, pasta_ / "server.out",
                                             std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"});
  // The window runs until it is closed.
  EXPECT_FALSE(servidor->esperar(std::chrono::seconds(2)).has_value()) << servidor->saida();
  servidor->sinal(SIGTERM);
  const auto status = servidor->esperar(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << servidor->saida();
  EXPECT_NE(logServidor().find("Parando serviço..."), std::string::npos) << logServidor();
}
#else
// Without the window, Cfg exits with 2 before any Log folder is created.
TEST_F(ServerProcessTest, CfgSaysTheWindowIsNotBuiltAndExitsTwo) {
  auto servidor = iniciarServidor({"Cfg"});
  const auto status = servidor->esperar(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 2);
  EXPECT_FALSE(std::filesystem::exists(pasta_ / "bin" / "Log"));
}
#endif

// Under systemd: logs in the folder the unit names, every server-log line in the journal with its level,
// readiness and watchdog pings on the notify socket.
TEST_F(ServerProcessTest, UnderSystemdLogsInItsLogFolderToTheJournalWithLevelsAndPingsTheWatchdog) {
  // Runs the server the way a systemd unit would. Logs go to --log-dir instead of bin/Log,
  // standard error is treated as the journal stream, and readiness and watchdog messages go to a
  // test socket.
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta_.path());
  gravarConfiguracao(ini(), dadosDemo(1), "127.0.0.1", broker.porta());
  {
    // The first [BancoSql] wins: put the invalid value there, so the start logs it in red.
    std::string texto = lerArquivo(ini());
    // 11 is the length of "[BancoSql]\n", so the header stays and the invalid key becomes the
    // first line of that section.
    texto.replace(texto.find("[BancoSql]\n"), 11, "[BancoSql]\nTempoLimiteConexao=0\n");
    gravarArquivo(ini(), texto);
  }
  // The socket is bound before the server starts, and its path is passed to the server through
  // NOTIFY_SOCKET.
  SocketNotify systemd(pasta_ / "notify");
  // JOURNAL_STREAM names the file the server's standard error goes to, as systemd names its stream.
  const auto saida = pasta_ / "server.out";
  gravarArquivo(saida, "");
  struct stat st {};
  ASSERT_EQ(::stat(saida.c_str(), &st), 0);
  const auto logs = pasta_ / "logs";
  // JOURNAL_STREAM names server.out by its device and inode, which is why the file is created and
  // stat'ed first. WATCHDOG_USEC asks for a watchdog period of 600000 microseconds.
  Processo servidor({exe_.string(), "--log-dir", logs.string()}, saida,
                    {"JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                     "NOTIFY_SOCKET=" + systemd.caminho().string(), "WATCHDOG_USEC=600000"});
  std::vector<std::string> avisos;
  // Drains any new datagrams into avisos and counts every message received so far that starts with
  // the prefix, so the counts build up across calls.
  const auto recebidos = [&](std::string_view inicio) {
    for (auto& d : systemd.receber()) avisos.push_back(std::move(d));
    return std::count_if(avisos.begin(), avisos.end(), [&](const std::string& a) { return a.starts_with(inicio); });
  };
  const auto log = [&] { return lerLogs(logs, "KRXProcessamentoServer", ".log"); };
  ASSERT_TRUE(esperarAte([&] { return log().find(kSucesso) != std::string::npos; }, std::chrono::seconds(90)))
      << log() << servidor.saida();
  ASSERT_TRUE(esperarAte([&] { return contar(lerLogs(logs, "FABRICA1.TDBThread"), "\n") > 0; }))
      << lerLogs(logs);
  EXPECT_FALSE(std::filesystem::exists(pasta_ / "bin" / "Log"));

  const std::string journal = servidor.saida();
  // Each journal line starts with its syslog priority: <6> for info, <5> for notice and <3> for
  // error.
  EXPECT_NE(journal.find("<6>Iniciando serviço...\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find(std::string("<5>") + kSucesso + "\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("<3>Valor inválido em [BancoSql] TempoLimiteConexao: \"0\""), std::string::npos) << journal;
  EXPECT_NE(log().find("Valor inválido em [BancoSql] TempoLimiteConexao"), std::string::npos);  // files stay

  // At least three watchdog pings must arrive, and READY=1 exactly once. After SIGTERM, STOPPING=1
  // must also arrive exactly once.
  ASSERT_TRUE(esperarAte([&] { return recebidos("WATCHDOG=1") >= 3; })) << avisos.size();
  EXPECT_EQ(recebidos("READY=1"), 1);
  servidor.sinal(SIGTERM);
  EXPECT_EQ(servidor.esperar(std::chrono::seconds(60)), 0);
  EXPECT_EQ(recebidos("STOPPING=1"), 1);
}

// /install writes the unit into the folder named by KRX_SYSTEMD_UNIT_DIR. ExecStart quotes each
// argument and adds --log-dir with the packaged log folder. WorkingDirectory is the executable's
// folder and Type is notify. /uninstall then removes the unit.
TEST_F(ServerProcessTest, InstallAndUninstallWriteAndRemoveTheUnit) {
  const auto unidades = pasta_ / "unidades";
  const auto unidade = unidades / "KRXProcessamentoServerSvc.service";
  {
    Processo p({exe_.string(), "/install", "--config", "/etc/krx/servidor.ini"}, pasta_ / "install.out",
               {"KRX_SYSTEMD_UNIT_DIR=" + unidades.string()});
    ASSERT_EQ(p.esperar(std::chrono::seconds(30)), 0) << p.saida();
  }
  const std::string texto = lerArquivo(unidade);
  EXPECT_NE(texto.find("ExecStart=\"" + exe_.string() +
                       "\" \"--config\" \"/etc/krx/servidor.ini\" \"--log-dir\" \"/var/log/krx-processamento-server\"\n"),
            std::string::npos)
      << texto;
  EXPECT_NE(texto.find("Type=notify"), std::string::npos);
  EXPECT_NE(texto.find("\nWorkingDirectory=" + exe_.parent_path().string() + "\n"), std::string::npos) << texto;
  // systemd's own check of the unit, where the command exists.
  for (const char* analyze : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"}) {
    if (!std::filesystem::exists(analyze)) continue;
    const auto [rc, out] = executar({analyze, "verify", unidade.string()}, pasta_ / "verify.out");
    EXPECT_EQ(rc, 0) << out << "\n" << texto;
    // The sandbox: exposure 2.0 or lower ("OK"), even with /tmp left visible for this executable.
    const auto [rcSeguranca, seguranca] = executar(
        {analyze, "security", "--offline=yes", "--threshold=20", unidade.string()}, pasta_ / "security.out");
    EXPECT_EQ(rcSeguranca, 0) << seguranca;
    break;
  }
  // The mode must be exactly 0644: read and write for the owner, read for the group and for
  // others.
  EXPECT_EQ(std::filesystem::status(unidade).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  {
    Processo p({exe_.string(), "/uninstall"}, pasta_ / "uninstall.out", {"KRX_SYSTEMD_UNIT_DIR=" + unidades.string()});
    ASSERT_EQ(p.esperar(std::chrono::seconds(30)), 0) << p.saida();
  }
  EXPECT_FALSE(std::filesystem::exists(unidade));
}

}  // namespace
}  // namespace krx::testing
