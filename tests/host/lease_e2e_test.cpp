// Several server processes on one registry: each database is served by the one process holding its lease,
// a standby takes over when the holder dies, a lost lease stops the database's engines, MaximoBases spreads
// the databases. Real server processes, krx-demo-data SQLite files, the real broker, the router stand-in and
// krx-msg. Prints the takeover times it sees (the 10 s goal is a figure, not an assertion).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "db/connection.h"
#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

using std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kSucesso = "Todos os procedimentos de inicialização foram executados com sucesso";

// The holder's log line for taking the lease; serve() compares how many of these it has against
// the loss lines from perdida().
std::string assumida(const std::string& alias) { return "Base " + alias + " assumida por esta instância"; }
std::string emEspera(const std::string& alias) { return "Base " + alias + " servida por outra instância; em espera"; }
std::string perdida(const std::string& alias) { return "Base " + alias + ": concessão perdida"; }

// Opens a fresh SQLite connection on each call and returns the first column of the first row as an
// integer. Callers use it for single-value count(*) queries against a database file while the
// server may still have it open.
long long consultarSqlite(const fs::path& arquivo, const std::string& sql) {
  db::Connection conn =
      db::Connection::open(db::ConnectionDefinition("", {{"DriverID", "SQLite"}, {"Database", arquivo.string()}}));
  db::Query q(conn, sql);
  q.open();
  return q.field(std::size_t{0}).asInteger();
}

long long ms(steady_clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

class ConcessaoTest : public ::testing::Test {
 protected:
  // One started server: its own folder, where bin/Log holds its logs, and the process running
  // there.
  struct Servidor {
    fs::path pasta;
    std::unique_ptr<Processo> processo;
  };

  // The router is built here rather than in the member list so that broker_ and pasta_ already
  // exist when it is constructed.
  void SetUp() override { router_.emplace(KRX_ROUTER_EXE, broker_, pasta_.path()); }

  // Runs the demo-data generator with a fixed seed (11), so every run gets the same data. The
  // ASSERT inside this void helper only returns from it, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. For bancos=2, aliases_ becomes FABRICA1, FABRICA2, the names banco()
  // uses as file stems.
  void gerarDados(int bancos) {
    const auto [rc, out] = executar({KRX_DEMO_DATA_EXE, "--out", (pasta_ / "dados").string(), "--databases",
                                     std::to_string(bancos), "--scale", "small", "--seed", "11"},
                                    pasta_ / "demo-data.out");
    ASSERT_EQ(rc, 0) << out;
    for (int i = 1; i <= bancos; ++i) aliases_.push_back("FABRICA" + std::to_string(i));
  }
  fs::path banco(const std::string& alias) const { return pasta_ / "dados" / (alias + ".db"); }

  /// Starts server number servidores_.size() in a folder of its own, with `servidor` as its "Servidor" section.
  Servidor& iniciar(const std::string& servidor) {
    // The folder index comes from how many servers were ever started: s0, s1, s2. A killed server
    // keeps its folder and its slot, so later servers never reuse either.
    const fs::path pasta = pasta_ / ("s" + std::to_string(servidores_.size()));
    const auto exe = copiarServidor(KRX_SERVER_EXE, pasta);
    const fs::path ini = pasta / "bin" / "KRXProcessamentoServer.ini";
    // Every server gets the same registry.db and broker. This shared registry is what makes the
    // servers compete for the same leases.
    gravarConfiguracao(ini, pasta_ / "dados" / "registry.db", "127.0.0.1", broker_.porta());
    // The extra section is appended after the generated configuration, e.g. "IntervaloEspera=1\n"
    // or "MaximoBases=3\nIntervaloEspera=1\n"; an empty string leaves only the header.
    gravarArquivo(ini, lerArquivo(ini) + "\n[Servidor]\n" + servidor);
    servidores_.push_back({pasta, std::make_unique<Processo>(std::vector<std::string>{exe.string()},
                                                             pasta / "server.out")});
    return servidores_.back();
  }

  static std::string log(const Servidor& s) { return lerLogs(s.pasta / "bin" / "Log", "KRXProcessamentoServer", ".log"); }
  static std::string logMotor(const Servidor& s, const std::string& alias, const std::string& classe) {
    return lerLogs(s.pasta / "bin" / "Log", alias + "." + classe, ".txt");
  }
  /// The server holds the alias's lease now (by its log), and is alive.
  static bool serve(Servidor& s, const std::string& alias) {
    if (s.processo->terminou()) return false;
    const std::string l = log(s);
    return contar(l, assumida(alias)) > contar(l, perdida(alias));
  }
  /// The servers that serve each alias.
  std::map<std::string, std::vector<int>> distribuicao() {
    std::map<std::string, std::vector<int>> r;
    for (const auto& alias : aliases_) {
      // Creates an empty entry first, so an alias nobody serves still appears with zero servers
      // and fails the exactly-one checks.
      r[alias];
      for (std::size_t i = 0; i < servidores_.size(); ++i) {
        if (serve(servidores_[i], alias)) r[alias].push_back(static_cast<int>(i));
      }
    }
    return r;
  }
  // Only used as the message of failed assertions: every server's log under a "== sN" header, then
  // the router's output.
  std::string todosOsLogs() {
    std::string r;
    for (std::size_t i = 0; i < servidores_.size(); ++i) r += "== s" + std::to_string(i) + "\n" + log(servidores_[i]);
    return r + "== router\n" + router_->saida();
  }

  /// The database's engines have started in `s` (the last one logs its schedule).
  static bool motoresIniciados(const Servidor& s, const std::string& alias) {
    return logMotor(s, alias, "TDBThreadConsolidate").find("Próxima execução às") != std::string::npos;
  }

  /// Asks the database's instance for its version; the request's ID when answered, empty otherwise.
  std::string versao(const std::string& alias, int segundos) {
    const auto [rc, out] =
        executar({KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
                  "--to", alias + "_ProcessamentoServer", "--tipo", "versao", "--acao", "get", "--wait",
                  std::to_string(segundos)},
                 pasta_ / "krx-msg.out");
    // A failed krx-msg run counts as "no answer", the same as a reply without the expected line.
    if (rc != 0) return {};
    std::istringstream linhas(out);
    for (std::string linha; std::getline(linhas, linha);) {
      // Only lines that start with "1|" and hold "|1.0.51" are taken. The ID is the field between
      // the first two '|'. For "1|abc|..." a is 1 and "abc" is returned.
      if (linha.rfind("1|", 0) != 0 || linha.find("|1.0.51") == std::string::npos) continue;
      const auto a = linha.find('|');
      return linha.substr(a + 1, linha.find('|', a + 1) - a - 1);
    }
    return {};
  }

  // Fire-and-forget command: --quiet and no --wait, so it returns the exit code and output without
  // waiting for a reply.
  std::pair<int, std::string> enviar(const std::string& alias, const std::string& tipo, const std::string& acao) {
    return executar({KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker, "--password",
                     kSenhaBroker, "--to", alias + "_ProcessamentoServer", "--tipo", tipo, "--acao", acao, "--quiet"},
                    pasta_ / "krx-msg-cmd.out");
  }

  static void parar(Servidor& s) {
    // SIGTERM, then up to 90 s for the process to end. A timeout fails the test, and so does any
    // exit status other than 0, which means the server did not shut down cleanly.
    s.processo->sinal(SIGTERM);
    const auto status = s.processo->esperar(std::chrono::seconds(90));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
  }

  PastaTemporaria pasta_;
  Broker broker_;
  std::optional<Router> router_;
  std::vector<std::string> aliases_;
  std::deque<Servidor> servidores_;  // references stay valid as servers are added
};

TEST_F(ConcessaoTest, TwoServersOnTwoDatabasesEachDatabaseServedByExactlyOne) {
  ASSERT_NO_FATAL_FAILURE(gerarDados(2));
  // IntervaloEspera=1 makes the retries frequent. The first server is fully started before the
  // second one exists, so it takes both leases.
  Servidor& a = iniciar("IntervaloEspera=1\n");
  ASSERT_TRUE(esperarAte([&] { return log(a).find(kSucesso) != std::string::npos; }, std::chrono::seconds(90)))
      << todosOsLogs();
  // The standby must log its start and a wait line for each database before the checks run.
  Servidor& b = iniciar("IntervaloEspera=1\n");
  ASSERT_TRUE(esperarAte([&] {
    const std::string l = log(b);
    return l.find(kSucesso) != std::string::npos && l.find(emEspera("FABRICA1")) != std::string::npos &&
           l.find(emEspera("FABRICA2")) != std::string::npos;
  }, std::chrono::seconds(90))) << todosOsLogs();

  for (const auto& alias : aliases_) {
    SCOPED_TRACE(alias);
    // The ID the holder answered with also shows up in the log of the server that handled it,
    // between '|' characters.
    const std::string id = versao(alias, 30);
    ASSERT_FALSE(id.empty()) << todosOsLogs();
    // The request reached the holder's client only.
    EXPECT_NE(log(a).find("|" + id + "|"), std::string::npos);
    EXPECT_EQ(log(b).find("|" + id + "|"), std::string::npos);
    EXPECT_TRUE(esperarAte([&] { return motoresIniciados(a, alias); }));
    EXPECT_EQ(logMotor(b, alias, "TDBThreadConsolidate"), "") << "engines started without the lease";
    // Only the holder registered the alias with the router, and only once.
    EXPECT_EQ(contar(router_->saida(), "add " + alias + "_ProcessamentoServer"), 1) << router_->saida();
  }
  // A second client under the same name would make the holder log that another application
  // connected. This check fails if that ever happened.
  EXPECT_EQ(log(a).find("Outra aplicação se conectou"), std::string::npos) << log(a);
  // The standby is logged once, however many times the lease was tried again.
  for (const auto& alias : aliases_) EXPECT_EQ(contar(log(b), emEspera(alias)), 1) << log(b);

  // The standby is stopped first. Otherwise, once the holder exits, it would take the leases
  // during shutdown.
  parar(b);
  parar(a);
}

TEST_F(ConcessaoTest, SigkillOfTheHolderStandbyTakesOverAndAForcedDdoRunGivesOneTaskList) {
  ASSERT_NO_FATAL_FAILURE(gerarDados(1));
  // What an order-indicators run leaves behind, so that the task list has operations to place.
  execSqlite(banco("FABRICA1"),
             "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) "
             "SELECT COD_EMPRESA, COD_OS, CODIGO, 1000.5, 0 FROM TOS_AUX;");
  // Listens for 240 s as the instance that receives the server's announcements; the reload.ddo
  // announcement is counted in its output later.
  Processo terminal({KRX_MSG_EXE, "--broker", broker_.endereco(), "--user", kUsuarioBroker, "--password",
                     kSenhaBroker, "--listen", "--seconds", "240", "--instancia", "FABRICA1_serverpmd"},
                    pasta_ / "terminal.out");
  // The default retry period (5 s): the figure printed below is the one of a real installation.
  Servidor& a = iniciar("");
  // The holder runs all its engines before the standby starts, so the lease is surely its own.
  ASSERT_TRUE(esperarAte([&] { return motoresIniciados(a, "FABRICA1"); }, std::chrono::seconds(120)))
      << todosOsLogs();
  Servidor& b = iniciar("");
  ASSERT_TRUE(esperarAte([&] { return log(b).find(emEspera("FABRICA1")) != std::string::npos; },
                         std::chrono::seconds(90)))
      << todosOsLogs();
  // The holder must answer before the kill, so a later answer can only come from the standby.
  ASSERT_FALSE(versao("FABRICA1", 30).empty()) << todosOsLogs();

  // Every figure printed below is measured from just before the SIGKILL.
  const auto morte = steady_clock::now();
  a.processo->sinal(SIGKILL);
  ASSERT_TRUE(a.processo->esperar(std::chrono::seconds(30)).has_value());
  // No shutdown path runs on SIGKILL. The standby can only notice the dead holder by retrying the
  // lease.
  ASSERT_TRUE(esperarAte([&] { return serve(b, "FABRICA1"); }, std::chrono::seconds(60))) << todosOsLogs();
  const auto assumiu = steady_clock::now();
  std::string id;
  // Short 2 s waits let the loop retry often. The lambda stores the ID it got, and the check below
  // uses it.
  ASSERT_TRUE(esperarAte([&] { return !(id = versao("FABRICA1", 2)).empty(); }, std::chrono::seconds(60)))
      << todosOsLogs();
  const auto respondeu = steady_clock::now();
  EXPECT_NE(log(b).find("|" + id + "|"), std::string::npos);
  ASSERT_TRUE(esperarAte([&] { return motoresIniciados(b, "FABRICA1"); }, std::chrono::seconds(60)))
      << todosOsLogs();
  const auto motores = steady_clock::now();
  std::printf("[ figures  ] SIGKILL takeover (retry every 5 s): lease taken %lld ms, version answered %lld ms, "
              "all engines started %lld ms after the kill (goal: served within 10000 ms)\n",
              ms(assumiu - morte), ms(respondeu - morte), ms(motores - morte));

  // Forces a task-list run on the new holder.
  const auto [rc, out] = enviar("FABRICA1", "ddo", "executar");
  ASSERT_EQ(rc, 0) << out;
  ASSERT_TRUE(esperarAte([&] {
    return logMotor(b, "FABRICA1", "TDBThreadDdo").find("Terminando inclusão na lista de tarefas") !=
           std::string::npos;
  }, std::chrono::seconds(120))) << logMotor(b, "FABRICA1", "TDBThreadDdo") << todosOsLogs();
  EXPECT_TRUE(esperarAte([&] { return terminal.saida().find("reload.ddo") != std::string::npos; }))
      << terminal.saida();
  // One generation: one run, one announcement, no operation placed twice.
  EXPECT_EQ(contar(logMotor(b, "FABRICA1", "TDBThreadDdo"), "Iniciando inclusão na lista de tarefas"), 1);
  // The killed holder never began a task-list run of its own, so there cannot be two generations.
  EXPECT_EQ(logMotor(a, "FABRICA1", "TDBThreadDdo").find("Iniciando inclusão"), std::string::npos);
  EXPECT_EQ(contar(terminal.saida(), "reload.ddo"), 1) << terminal.saida();
  EXPECT_GT(consultarSqlite(banco("FABRICA1"), "select count(*) from TLISTA_TAREFA"), 0);
  // Counts (machine, sequence) pairs that occur more than once; any such pair means an operation
  // was placed twice.
  EXPECT_EQ(consultarSqlite(banco("FABRICA1"),
                            "select count(*) from (select COD_MAQUINA, SEQUENCIA from TLISTA_TAREFA "
                            "group by COD_MAQUINA, SEQUENCIA having count(*) > 1)"),
            0);
  parar(b);
}

TEST_F(ConcessaoTest, ALostLeaseStopsTheDatabaseUntilTheLeaseIsFreeAgain) {
  ASSERT_NO_FATAL_FAILURE(gerarDados(1));
  Servidor& a = iniciar("IntervaloEspera=1\n");
  ASSERT_TRUE(esperarAte([&] { return motoresIniciados(a, "FABRICA1"); }, std::chrono::seconds(120)))
      << todosOsLogs();
  ASSERT_FALSE(versao("FABRICA1", 30).empty()) << todosOsLogs();

  // The lease file is replaced under the server and the new one locked by someone else (this test): the
  // server's lock no longer excludes anyone.
  const fs::path arquivo = banco("FABRICA1").string() + ".lease";
  // Unlinking first matters. The server's open descriptor still points to the old inode, so its
  // lock stays on a file no one can reach, while the new file at the same path starts unlocked.
  fs::remove(arquivo);
  const int fd = open(arquivo.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  // Zero-initialised, so l_start and l_len are 0 and the lock covers the whole file. F_OFD_SETLK
  // does not block and returns 0 only if the lock was granted.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  const auto perda = steady_clock::now();
  // With a 1 s interval, the server must notice that it no longer holds the lock and log the loss.
  ASSERT_TRUE(esperarAte([&] { return log(a).find(perdida("FABRICA1")) != std::string::npos; })) << log(a);
  const auto parou = steady_clock::now();
  ASSERT_TRUE(esperarAte([&] { return log(a).find(emEspera("FABRICA1")) != std::string::npos; })) << log(a);
  // Its client is gone: no answer.
  EXPECT_TRUE(versao("FABRICA1", 3).empty());
  EXPECT_TRUE(esperarAte([&] { return router_->saida().find("del FABRICA1_ProcessamentoServer") != std::string::npos; }))
      << router_->saida();

  // Closing the only descriptor releases the open-file-description lock.
  close(fd);  // the other holder goes away
  // Exactly two take lines: the first one at startup and the retake after this lock is gone.
  ASSERT_TRUE(esperarAte([&] { return contar(log(a), assumida("FABRICA1")) == 2; })) << log(a);
  EXPECT_FALSE(versao("FABRICA1", 30).empty()) << log(a);
  std::printf("[ figures  ] lease file replaced: database stopped %lld ms after (confirmation every 1 s)\n",
              ms(parou - perda));
  parar(a);
}

TEST_F(ConcessaoTest, MaximoBasesSpreadsSixDatabasesOverThreeServersAndTheSurvivorsTakeOverADeadOnes) {
  ASSERT_NO_FATAL_FAILURE(gerarDados(6));
  // Three servers, each limited to three databases, on six databases.
  for (int i = 0; i < 3; ++i) iniciar("MaximoBases=3\nIntervaloEspera=1\n");
  // Passes when every alias has exactly one server, no server holds more than 3, and between
  // vivos-1 and vivos servers hold any. With 3 alive, both 3+3+0 and 2+2+2 pass. With 2 alive, the
  // cap forces 3+3.
  const auto cadaUmUmaVez = [&](std::size_t vivos) {
    const auto d = distribuicao();
    std::map<int, int> porServidor;
    for (const auto& [alias, quem] : d) {
      if (quem.size() != 1) return false;
      ++porServidor[quem[0]];
    }
    for (const auto& [s, n] : porServidor) {
      if (n > 3) return false;
    }
    return porServidor.size() >= vivos - 1 && porServidor.size() <= vivos;
  };
  ASSERT_TRUE(esperarAte([&] { return cadaUmUmaVez(3); }, std::chrono::seconds(120))) << todosOsLogs();
  // Waits for every server's startup line, so none is still starting when the victim is chosen.
  for (auto& s : servidores_) {
    ASSERT_TRUE(esperarAte([&] { return log(s).find(kSucesso) != std::string::npos; }, std::chrono::seconds(90)));
  }
  const auto antes = distribuicao();
  // The one serving the most dies.
  std::map<int, int> porServidor;
  for (const auto& [alias, quem] : antes) ++porServidor[quem[0]];
  // Starts from the lowest index and switches only on a strictly larger count. With s0=3 and s1=3,
  // s0 is chosen.
  int vitima = porServidor.begin()->first;
  for (const auto& [s, n] : porServidor) {
    if (n > porServidor[vitima]) vitima = s;
  }
  std::string linha;
  // Text like " s0=3 s1=3" for the printed figures.
  for (const auto& [s, n] : porServidor) linha += " s" + std::to_string(s) + "=" + std::to_string(n);
  const auto morte = steady_clock::now();
  servidores_[vitima].processo->sinal(SIGKILL);
  ASSERT_TRUE(servidores_[vitima].processo->esperar(std::chrono::seconds(30)).has_value());
  ASSERT_TRUE(esperarAte([&] { return cadaUmUmaVez(2); }, std::chrono::seconds(120))) << todosOsLogs();
  const auto depois = distribuicao();
  std::map<int, int> sobreviventes;
  for (const auto& [alias, quem] : depois) ++sobreviventes[quem[0]];
  // The dead server no longer counts as serving anything, since serve() checks whether the process
  // has ended.
  EXPECT_EQ(sobreviventes.count(vitima), 0u);
  // The six databases must now be split evenly over the two survivors.
  for (const auto& [s, n] : sobreviventes) EXPECT_EQ(n, 3) << "s" << s;
  std::string linhaDepois;
  for (const auto& [s, n] : sobreviventes) linhaDepois += " s" + std::to_string(s) + "=" + std::to_string(n);
  std::printf("[ figures  ] MaximoBases=3, 6 databases: served%s; s%d killed, all served again%s after %lld ms\n",
              linha.c_str(), vitima, linhaDepois.c_str(), ms(steady_clock::now() - morte));
  for (const auto& alias : aliases_) EXPECT_FALSE(versao(alias, 30).empty()) << alias;
  // The victim is already dead and has been waited for, so only the survivors are stopped.
  for (std::size_t i = 0; i < servidores_.size(); ++i) {
    if (static_cast<int>(i) != vitima) parar(servidores_[i]);
  }
}

}  // namespace
}  // namespace krx::testing
