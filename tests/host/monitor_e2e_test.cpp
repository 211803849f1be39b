// The operations view of a running server on the demo database: /metrics checked by promtool and against the
// database after forced runs, /health following the broker, the pages in headless Chromium, and slow clients
// that cannot hold up the engines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <regex>

#include <httplib.h>

#include "base/clock.h"
#include "base/datetime.h"
#include "tests/host/server_e2e_fixture.h"

namespace krx::testing {
namespace {

/// A program on the PATH, or empty.
std::string programa(const std::string& nome) {
  // An unset PATH falls back to "/usr/bin:/bin". With PATH "/a:/b", /a/nome is tried, then
  // /b/nome, and the first executable wins. An empty entry yields the bare name, which is looked
  // up relative to the current directory.
  const char* path = std::getenv("PATH");
  std::string_view resto = path ? path : "/usr/bin:/bin";
  while (!resto.empty()) {
    const auto fim = resto.find(':');
    const std::filesystem::path candidato = std::filesystem::path(resto.substr(0, fim)) / nome;
    if (::access(candidato.c_str(), X_OK) == 0) return candidato.string();
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  return {};
}

/// The value of one sample in an exposition text (`serie` is the name with its labels as written), or NaN.
double amostra(const std::string& texto, const std::string& serie) {
  // Searching for the newline, the exact name and then a space means only a whole sample line
  // matches, not a longer series that merely starts with the same text. A series on the text's
  // very first line is not found.
  const auto p = texto.find("\n" + serie + " ");
  if (p == std::string::npos) return std::nan("");
  // Skips the newline and the space. For "\nfoo{a=\"1\"} 42\n", parsing starts at "42\n", and
  // std::stod stops at the newline, giving 42.
  return std::stod(texto.substr(p + serie.size() + 2));
}

class MonitorE2eTest : public ServidorDemoTest {
 protected:
  void iniciar() {
    // The port is chosen before the data is generated because gerarDados receives it. The /health
    // and /metrics requests below go to this port.
    porta_ = freePort();
    gerarDados("small", porta_);
    // What an order-indicators run leaves behind: minimum start dates that have passed (the task list
    // queues only items that have one).
    execSqlite(banco(),
               "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) "
               "SELECT COD_EMPRESA, COD_OS, CODIGO, 1000.5, 0 FROM TOS_AUX;");
    servidor_ = iniciarServidor("TDBThreadConsolidate");
    ASSERT_TRUE(esperarAte([&] { return get("/health").first == 200; }, std::chrono::seconds(60)))
        << get("/health").second << logServidor();
  }

  // A new client on each call, with a 30 s read timeout. A refused or failed connection returns
  // status 0 and an empty body, so the polling loops simply try again.
  std::pair<int, std::string> get(const std::string& caminho) const {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(30);
    const auto r = c.Get(caminho.c_str());
    if (!r) return {0, {}};
    return {r->status, r->body};
  }
  std::string metricas() const { return get("/metrics").second; }
  // NaN when the series is absent. Any comparison with NaN is false, so a wait on it keeps polling
  // until the series appears.
  double execucoes(const std::string& motor, const std::string& resultado = "ok") const {
    return amostra(metricas(), "krx_engine_runs_total{database=\"FABRICA1\",engine=\"" + motor + "\",outcome=\"" +
                                   resultado + "\"}");
  }

  int porta_ = 0;
  std::unique_ptr<Processo> servidor_;
};

TEST_F(MonitorE2eTest, MetricsPassPromtoolAndMatchTheDatabaseAfterForcedDdoAndOeeRuns) {
  iniciar();
  const std::string promtool = programa("promtool");

  // DDO: the run counter moves and the queue gauges are the machine rows the run wrote.
  const double ddoAntes = execucoes("ddo");
  // Must already be a number: with NaN, the >= wait below could never succeed.
  ASSERT_FALSE(std::isnan(ddoAntes)) << metricas();
  comando("ddo", "executar");
  ASSERT_TRUE(esperarAte([&] { return execucoes("ddo") >= ddoAntes + 1; }, std::chrono::seconds(120)))
      << metricas() << logMotor("TDBThreadDdo");
  struct Fila {
    long long maquina;
    double tarefas, horas;
  };
  std::vector<Fila> filas;
  {
    // Read after the run. Inactive machines are left out because the comparison below expects a
    // series for every row it gets.
    db::Connection conn = abrirBanco();
    db::Query q(conn, "select K.COD_MAQUINA, K.QTDE_OP_FILA, K.QTDE_HRS_MEDIA_FILA from TKPI_MAQUINA K inner join "
                      "TMAQUINA M on (M.COD_EMPRESA = K.COD_EMPRESA) and (M.CODIGO = K.COD_MAQUINA) "
                      "where coalesce(M.INATIVO, 0) = 0");
    for (q.open(); !q.eof(); q.next()) {
      filas.push_back({q.field(std::size_t{0}).asInteger(), q.field(1).asFloat(), q.field(2).asFloat()});
    }
  }
  ASSERT_FALSE(filas.empty());
  double tarefasTotal = 0;
  for (const auto& f : filas) tarefasTotal += f.tarefas;
  EXPECT_GT(tarefasTotal, 0);
  // The figures are kept a few seconds: wait until a scrape holds this run's rows.
  const auto confere = [&](const std::string& texto) {
    for (const auto& f : filas) {
      const std::string rotulos = "{database=\"FABRICA1\",machine=\"" + std::to_string(f.maquina) + "\"}";
      if (amostra(texto, "krx_ddo_queue_tasks" + rotulos) != f.tarefas) return false;
      // The queue is reported in seconds and the table in hours: 1.5 hours must show as 5400.
      if (std::abs(amostra(texto, "krx_ddo_queue_seconds" + rotulos) - f.horas * 3600) > 1e-6) return false;
    }
    return true;
  };
  EXPECT_TRUE(esperarAte([&] { return confere(metricas()); }, std::chrono::seconds(30))) << metricas();

  // OEE: the daily run, then the company figures of the last complete day.
  const double oeeAntes = execucoes("oee");
  comando("oee", "executar.diario");
  ASSERT_TRUE(esperarAte([&] { return execucoes("oee") >= oeeAntes + 1; }, std::chrono::seconds(180)))
      << metricas() << logMotor("TDBThreadOee");
  const auto hoje = decodeDate(now());
  long long empresa = 0;
  double oee = 0, disponibilidade = 0;
  {
    db::Connection conn = abrirBanco();
    db::Query q(conn, "select top 1 COD_EMPRESA, OEE, DISPONIBILIDADE from TKPI where TIPO_INDICADOR = 3 and "
                      "(ANO * 10000 + MES * 100 + DIA) < :HOJE order by ANO desc, MES desc, DIA desc");
    // Packs the date as year*10000 + month*100 + day, so numeric order is calendar order. With
    // month 3 and day 7 the low part is 307. The strict < leaves out today, which is not complete.
    q.bind("HOJE", std::int64_t{hoje.year} * 10000 + hoje.month * 100 + hoje.day);
    q.open();
    ASSERT_FALSE(q.eof());
    empresa = q.field(std::size_t{0}).asInteger();
    oee = q.field(1).asFloat();
    disponibilidade = q.field(2).asFloat();
  }
  // The table holds percentages and the metric holds ratios: 85 in the table must show as 0.85.
  const std::string rotulos = "{database=\"FABRICA1\",company=\"" + std::to_string(empresa) + "\",measure=\"";
  EXPECT_TRUE(esperarAte([&] {
    const std::string texto = metricas();
    return std::abs(amostra(texto, "krx_oee_ratio" + rotulos + "oee\"}") - oee / 100) < 1e-9 &&
           std::abs(amostra(texto, "krx_oee_ratio" + rotulos + "availability\"}") - disponibilidade / 100) < 1e-9;
  }, std::chrono::seconds(30))) << metricas();
  const std::string texto = metricas();
  EXPECT_EQ(amostra(texto, "krx_messaging_connected{database=\"FABRICA1\"}"), 1);
  EXPECT_EQ(amostra(texto, "krx_database_served{database=\"FABRICA1\"}"), 1);
  EXPECT_GE(amostra(texto, "krx_messaging_messages_received_total{database=\"FABRICA1\",tipo=\"oee\"}"), 1);
  EXPECT_GT(amostra(texto, "process_resident_memory_bytes"), 1e6);

  // The value checks above have already run, so a missing promtool only skips the format check.
  if (promtool.empty()) {
    GTEST_SKIP() << "promtool is not installed (Debian package prometheus): the exposition format was not checked";
  }
  gravarArquivo(pasta_ / "metrics.txt", texto);
  // Through the shell so that the saved text reaches promtool on its standard input.
  const auto [rc, saida] = executar({"/bin/sh", "-c", promtool + " check metrics < " + (pasta_ / "metrics.txt").string()},
                                    pasta_ / "promtool.out");
  EXPECT_EQ(rc, 0) << saida;
}

TEST_F(MonitorE2eTest, HealthTurns503WhenTheBrokerIsKilledAnd200WhenItReturns) {
  iniciar();
  EXPECT_EQ(get("/health").second, "{\"status\":\"ok\"}\n");
  broker_.kill();
  ASSERT_TRUE(esperarAte([&] { return get("/health").first == 503; }, std::chrono::seconds(60)));
  // The 503 body names the database whose messaging is down.
  EXPECT_NE(get("/health").second.find("FABRICA1: mensageria desconectada"), std::string::npos);
  broker_.start();
  EXPECT_TRUE(esperarAte([&] { return get("/health").first == 200; }, std::chrono::seconds(120)))
      << get("/health").second;
}

TEST_F(MonitorE2eTest, SlowClientsDoNotHoldUpTheEngines) {
  iniciar();
  // Far more connections than the endpoint has threads, each sending half a request and then nothing.
  std::vector<int> lentos;
  // Each socket sends the request line and one header but never the blank line that ends the
  // headers, so every connection stays open waiting for more.
  for (int i = 0; i < 40; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(porta_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string meio = "GET /metrics HTTP/1.1\r\nHost: x\r\n";
    ASSERT_EQ(::write(fd, meio.data(), meio.size()), static_cast<ssize_t>(meio.size()));
    lentos.push_back(fd);
  }
  const std::string fim = "Terminando inclusão na lista de tarefas";
  // Counts the end-of-run lines already present, so only a run finishing after this command
  // counts.
  const int antes = contar(logMotor("TDBThreadDdo"), fim);
  comando("ddo", "executar");
  // The forced run must finish while the 40 connections are still stuck.
  EXPECT_TRUE(esperarAte([&] { return contar(logMotor("TDBThreadDdo"), fim) > antes; }, std::chrono::seconds(120)));
  for (const int fd : lentos) ::close(fd);
  // After the stuck sockets close, the endpoint answers normally again.
  EXPECT_TRUE(esperarAte([&] { return get("/health").first == 200; }, std::chrono::seconds(60)));
}

// Headless Chromium, as the README's screenshot is taken: the pages render without console errors and hold
// the charts and the queue table. KRX_SCREENSHOT_DIR names a folder for the screenshot (docs/ for the README).
TEST_F(MonitorE2eTest, ChromiumRendersTheStatusPageAndTheQueuePage) {
  const std::string chromium = programa("chromium");
  // Checked before the server starts, so a machine without Chromium does not pay for the setup.
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed (Debian package chromium): pages not rendered";
  iniciar();
  comando("ddo", "executar");
  // Waits until the queue page shows a row numbered 1, which means the forced run's queue is
  // visible.
  ASSERT_TRUE(esperarAte([&] { return get("/bases/FABRICA1").second.find("<td class=\"n\">1</td>") != std::string::npos; },
                         std::chrono::seconds(120)));
  comando("oee", "executar.diario");
  ASSERT_TRUE(esperarAte([&] { return get("/").second.find("<polyline") != std::string::npos; },
                         std::chrono::seconds(180)));

  // Each call increments n while building its arguments, so every run gets its own fresh profile
  // folder and output file. The output path on the last line then reuses that same n.
  int n = 0;
  const auto navegador = [&](const std::string& caminho, const std::vector<std::string>& extras) {
    std::vector<std::string> args{chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                  "--no-first-run", "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--enable-logging=stderr", "--v=0",
                                  "--user-data-dir=" + (pasta_ / ("chromium" + std::to_string(++n))).string()};
    args.insert(args.end(), extras.begin(), extras.end());
    args.push_back("http://127.0.0.1:" + std::to_string(porta_) + caminho);
    return executar(args, pasta_ / ("chromium" + std::to_string(n) + ".out"), std::chrono::seconds(120));
  };
  const auto semErrosDeConsole = [](const std::string& saida) {
    // With logging sent to stderr, page console messages and uncaught script errors appear in the
    // captured output.
    return saida.find(":CONSOLE(") == std::string::npos && saida.find("Uncaught") == std::string::npos;
  };

  auto [rc, dom] = navegador("/", {"--dump-dom"});
  ASSERT_EQ(rc, 0) << dom;
  EXPECT_TRUE(semErrosDeConsole(dom)) << dom;
  EXPECT_GE(contar(dom, "<svg"), 4) << dom;
  EXPECT_GE(contar(dom, "<polyline"), 4);
  EXPECT_NE(dom.find("<rect"), std::string::npos);
  EXPECT_NE(dom.find("<td>ddo</td>"), std::string::npos);

  std::tie(rc, dom) = navegador("/bases/FABRICA1", {"--dump-dom"});
  ASSERT_EQ(rc, 0) << dom;
  EXPECT_TRUE(semErrosDeConsole(dom)) << dom;
  EXPECT_NE(dom.find("<table id=\"filas\">"), std::string::npos) << dom;
  EXPECT_GE(contar(dom, "<tr>"), 10);

  const char* pastaCaptura = std::getenv("KRX_SCREENSHOT_DIR");
  const auto captura =
      (pastaCaptura != nullptr && *pastaCaptura != '\0' ? std::filesystem::path(pastaCaptura) : pasta_.path()) /
      "status-page.png";
  std::tie(rc, dom) = navegador("/", {"--hide-scrollbars", "--window-size=1280,960", "--screenshot=" + captura.string()});
  ASSERT_EQ(rc, 0) << dom;
  EXPECT_TRUE(semErrosDeConsole(dom)) << dom;
  // A PNG file starts with one byte followed by the letters "PNG"; this checks that a real image
  // was written.
  EXPECT_EQ(lerArquivo(captura).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace krx::testing
