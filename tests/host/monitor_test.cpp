// The operations view in process: the exposition format and the counter registry, the settings, and the
// endpoint's access rules (token, loopback, unknown paths, read-only, a port already taken).
#include "host/monitor.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <limits>

#include "base/event_loop.h"
#include "base/metrics.h"
#include "db/connection.h"
#include "foundation/log_dispatch.h"
#include "host/main_controller.h"
#include "tests/host/server_test_support.h"

namespace krx::host {
namespace {

using krx::testing::lerLogs;

// Each case pairs a raw label value with its expected escaped form. A double quote, a backslash
// and a newline each become a backslash sequence. Anything else passes unchanged, including
// non-ASCII letters as in "São Paulo". For example, c:\dados comes out with its backslash doubled.
TEST(MetricsText, EscapesLabelValues) {
  struct Case {
    const char* valor;
    const char* escapado;
  } cases[] = {
      {"FABRICA1", "FABRICA1"},
      {"a\"b", "a\\\"b"},
      {"c:\\dados", "c:\\\\dados"},
      {"linha\nnova", "linha\\nnova"},
      {"São Paulo", "São Paulo"},
  };
  for (const auto& c : cases) {
    // The raw value tags any failure, so the output shows which case broke.
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(base::metrics::EscaparRotulo(c.valor), c.escapado);
  }
}

// The writer appends to the string it was constructed on. In help text only the backslash and the
// newline are escaped. Label values also escape the double quote, and labels keep the order given.
// An empty label set writes the bare metric name, and an infinite value prints as +Inf.
TEST(MetricsText, WritesFamiliesSamplesAndRegistryCounters) {
  std::string saida;
  base::metrics::TextoPrometheus t(saida);
  t.familia("krx_exemplo_seconds", base::metrics::Tipo::Gauge, "Um exemplo\\ com\nduas linhas.");
  t.amostra("krx_exemplo_seconds", {{"database", "BASE\"1"}, {"engine", "ddo"}}, 1.5);
  t.amostra("krx_exemplo_seconds", {}, std::numeric_limits<double>::infinity());
  EXPECT_EQ(saida,
            "# HELP krx_exemplo_seconds Um exemplo\\\\ com\\nduas linhas.\n"
            "# TYPE krx_exemplo_seconds gauge\n"
            "krx_exemplo_seconds{database=\"BASE\\\"1\",engine=\"ddo\"} 1.5\n"
            "krx_exemplo_seconds +Inf\n");

  // The family lives in the process-wide registry, so its name must not clash with any other test.
  // Asking again for the same name returns this same family object, even with a different help
  // text and no labels, as checked below.
  auto& familia = base::metrics::Registro::global().contador("krx_teste_eventos_total", "Eventos.", {"database"});
  // inc() adds 1 and inc(2) adds 2, so series A reads 1 + 2 = 3. inc is callable on a const
  // Contador, and series B is counted apart from A.
  const base::metrics::Contador a = familia.serie({"A"});
  a.inc();
  a.inc(2);
  familia.serie({"B"}).inc();
  EXPECT_EQ(a.valor(), 3u);
  EXPECT_EQ(&base::metrics::Registro::global().contador("krx_teste_eventos_total", "", {}), &familia);
  // Clearing leaves only the registry's output to search, since t still appends to saida.
  saida.clear();
  // The registry writes every family it holds, including families from other tests, so the search
  // looks for a contiguous block rather than comparing the whole output. In that block the TYPE
  // line comes first, then series A, then series B.
  base::metrics::Registro::global().Escrever(t);
  EXPECT_NE(saida.find("# TYPE krx_teste_eventos_total counter\n"
                       "krx_teste_eventos_total{database=\"A\"} 3\n"
                       "krx_teste_eventos_total{database=\"B\"} 1\n"),
            std::string::npos)
      << saida;
}

TEST(MonitorConfig, ReadsTheSectionWithItsDefaultsAndTellsLoopbackAddresses) {
  krx::testing::PastaTemporaria pasta;
  struct Case {
    const char* secao;
    const char* endereco;
    int porta;
    const char* token;
    bool loopback;
    std::size_t avisos;
  } cases[] = {
      {"", "127.0.0.1", 9713, "", true, 0},
      {"[Monitoramento]\nPorta=0\n", "127.0.0.1", 0, "", true, 0},
      {"[Monitoramento]\nEndereco=127.0.0.2\nPorta=19713\nToken= abc \n", "127.0.0.2", 19713, "abc", true, 0},
      {"[Monitoramento]\nEndereco=::1\n", "::1", 9713, "", true, 0},
      {"[Monitoramento]\nEndereco=localhost\n", "localhost", 9713, "", true, 0},
      {"[Monitoramento]\nEndereco=0.0.0.0\n", "0.0.0.0", 9713, "", false, 0},
      {"[Monitoramento]\nEndereco=10.1.2.3\nPorta=abc\n", "10.1.2.3", 9713, "", false, 1},
      {"[Monitoramento]\nPorta=70000\n", "127.0.0.1", 9713, "", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secao);
    // The same file is overwritten for every case, so no setting carries over from the case
    // before.
    krx::testing::gravarArquivo(pasta / "s.ini", c.secao);
    std::vector<std::string> avisos;
    const auto cfg = TConfigMonitoramento::Ler(foundation::ProfileFile(pasta / "s.ini"), avisos);
    EXPECT_EQ(cfg.endereco, c.endereco);
    EXPECT_EQ(cfg.porta, c.porta);
    EXPECT_EQ(cfg.token, c.token);
    EXPECT_EQ(cfg.Loopback(), c.loopback);
    EXPECT_EQ(avisos.size(), c.avisos);
  }
}

// EscaparHtml turns <, >, ", ' and & into entities. The status page is then built from a version
// string and a database alias that both carry markup. The figure cache's loader throws on any
// call, so the page is produced without real figures, and no raw "<script" may appear in it.
TEST(MonitorPage, EscapesWhatItPutsIntoHtml) {
  EXPECT_EQ(EscaparHtml("<b a=\"x\">'&'</b>"), "&lt;b a=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/b&gt;");
  TEstadoServidor e;
  e.versao = "v<1>";
  // This adds one default database entry and sets only its alias.
  e.bases.emplace_back().alias = "B<script>";
  TCacheFiguras figuras([](const std::string&) -> TFigurasBase { throw std::runtime_error("não lido"); });
  const std::string pagina = PaginaStatus(e, figuras);
  EXPECT_EQ(pagina.find("<script"), std::string::npos);
  EXPECT_NE(pagina.find("B&lt;script&gt;"), std::string::npos);
  EXPECT_NE(pagina.find("v&lt;1&gt;"), std::string::npos);
}

// Builds a Tdm over a SQLite server.ini in a scratch folder, with a TFMMain on top of it, for
// TMonitoramento to use. Log lines are written to pasta_/Log through loop_, so log checks have to
// wait for them.
class MonitorEndpointTest : public ::testing::Test {
 protected:
  // Builds the settings in memory rather than from an ini, so each test picks its own address,
  // port and token.
  static TConfigMonitoramento configuracao(int porta, std::string endereco = "127.0.0.1", std::string token = {}) {
    TConfigMonitoramento c;
    c.endereco = std::move(endereco);
    c.porta = porta;
    c.token = std::move(token);
    return c;
  }

  // The log folder and the log loop are set before Tdm and TFMMain are built, so their log lines
  // land in pasta_/Log.
  void SetUp() override {
    foundation::setLogFolder(pasta_ / "Log");
    loop_.start();
    foundation::setLogEventLoop(&loop_);
    krx::testing::gravarArquivo(pasta_ / "server.ini", "[BancoSql]\nDriverName=SQLite\n");
    dm_ = std::make_unique<Tdm>(pasta_ / "server.ini", loop_);
    fm_ = std::make_unique<TFMMain>(*dm_);  // configures the server log
  }
  // Teardown runs in reverse order of setup: fm_ is dropped before dm_, because it was built on
  // *dm_, and the loop is detached from logging before it stops.
  void TearDown() override {
    fm_.reset();
    dm_.reset();
    foundation::setLogEventLoop(nullptr);
    loop_.stop();
  }
  std::string logServidor() const { return lerLogs(pasta_ / "Log", {}, ".log"); }

  krx::testing::PastaTemporaria pasta_;
  base::EventLoop loop_;
  std::unique_ptr<Tdm> dm_;
  std::unique_ptr<TFMMain> fm_;
};

TEST_F(MonitorEndpointTest, AnAddressOutsideLoopbackNeedsATokenOfSixteenCharacters) {
  const int porta = krx::testing::freePort();
  for (const char* token : {"", "quinzecaracters"}) {
    SCOPED_TRACE(token);
    TMonitoramento m(*dm_, configuracao(porta, "0.0.0.0", token));
    EXPECT_FALSE(m.Iniciar());
    EXPECT_EQ(m.Porta(), 0);
  }
  EXPECT_FALSE(krx::testing::portOpen(porta));
  ASSERT_TRUE(krx::testing::esperarAte([&] {
    return krx::testing::contar(logServidor(), "Monitoramento não iniciado: o endereço 0.0.0.0 não é local e exige "
                                               "um Token de pelo menos 16 caracteres") == 2;
  })) << logServidor();

  // With port 0 the endpoint does not start, even on loopback.
  TMonitoramento desligado(*dm_, configuracao(0));
  EXPECT_FALSE(desligado.Iniciar());
}

// Even on loopback, a configured token gates every path. Only "Bearer" followed by exactly the
// token passes, and the scheme name may be lowercase. A token with one changed or extra character,
// or the Basic scheme, gets 401. Paths match exactly, so a deeper path or an unknown alias under
// /bases gets 404. /health answers 503 because the service has not finished starting in this
// fixture.
TEST_F(MonitorEndpointTest, WithATokenOnlyBearerRequestsAreAnsweredAndOnlyKnownPathsAndReads) {
  const std::string token = "0123456789abcdef-token";
  TMonitoramento m(*dm_, configuracao(krx::testing::freePort(), "127.0.0.1", token));
  ASSERT_TRUE(m.Iniciar());
  httplib::Client cliente("127.0.0.1", m.Porta());
  struct Case {
    const char* nome;
    std::string caminho;
    std::string autorizacao;
    int status;
    const char* trecho;
  } cases[] = {
      {"no token", "/metrics", "", 401, "Não autorizado"},
      {"wrong token", "/metrics", "Bearer 0123456789abcdef-tokex", 401, ""},
      {"token as prefix", "/metrics", "Bearer " + token + "x", 401, ""},
      {"basic scheme", "/metrics", "Basic " + token, 401, ""},
      {"metrics", "/metrics", "Bearer " + token, 200, "# TYPE krx_engine_runs_total counter"},
      {"process metrics", "/metrics", "bearer " + token, 200, "process_resident_memory_bytes "},
      {"health while not started", "/health", "Bearer " + token, 503, "o serviço não terminou de iniciar"},
      {"status page", "/", "Bearer " + token, 200, "<!DOCTYPE html>"},
      {"unknown database", "/bases/NADA", "Bearer " + token, 404, ""},
      {"unknown path", "/admin", "Bearer " + token, 404, "404"},
      {"path below a page", "/metrics/x", "Bearer " + token, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    httplib::Headers cabecalhos;
    // The header is added only for a non-empty value, so the "no token" case sends no
    // Authorization at all.
    if (!c.autorizacao.empty()) cabecalhos.emplace("Authorization", c.autorizacao);
    const auto r = cliente.Get(c.caminho.c_str(), cabecalhos);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    // An empty fragment is found in any body, so those cases check only the status.
    EXPECT_NE(r->body.find(c.trecho), std::string::npos) << r->body;
  }
  // A POST with a valid token is still rejected with 405, because the endpoint answers only reads.
  const auto post = cliente.Post("/metrics", httplib::Headers{{"Authorization", "Bearer " + token}}, "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
}

// A second monitor on a port already in use fails to listen and logs the address and port. The
// first monitor keeps answering, and its /health needs no header because its token is empty.
TEST_F(MonitorEndpointTest, APortAlreadyTakenIsLoggedAndTheServerRunsOn) {
  const int porta = krx::testing::freePort();
  TMonitoramento primeiro(*dm_, configuracao(porta));
  ASSERT_TRUE(primeiro.Iniciar());
  TMonitoramento segundo(*dm_, configuracao(porta));
  EXPECT_FALSE(segundo.Iniciar());
  ASSERT_TRUE(krx::testing::esperarAte([&] {
    return logServidor().find("Monitoramento não iniciado: não foi possível escutar em 127.0.0.1:" +
                              std::to_string(porta)) != std::string::npos;
  })) << logServidor();
  httplib::Client cliente("127.0.0.1", porta);
  const auto r = cliente.Get("/health");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
}

}  // namespace
}  // namespace krx::host
