// Consolidation on a small database: gap fillers, summaries per kind, executable and title pattern, the
// catch-up of missed days, the days never consolidated, and the engine thread's run and rebuild.
#include "engines/consolidation/consolidacao.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "engines/consolidation/consolidation_engine.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/log_dispatch.h"
#include "tests/support/process.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"

namespace krx::engines::consolidation {
namespace {

using namespace std::chrono_literals;

using krx::testing::lerArquivo;

// Now is 2024-05-18 10:00: yesterday is Friday 2024-05-17.
TDateTime dia17() { return encodeDate(2024, 5, 17); }
// Builds a moment on a day of May 2024. Tests pass 18 for bookings that run past midnight, and use
// hora(17, 23, 59, 59, 999), the last millisecond of the 17th, as the end of every filler that
// reaches the end of the day.
TDateTime hora(int dia, int h, int m = 0, int s = 0, int ms = 0) { return encodeDateTime(2024, 5, dia, h, m, s, ms); }

// Start and end of one span, used both for bookings to insert and for filler rows read back.
struct Intervalo {
  TDateTime inicio, fim;
};

// Each test gets its own production-shaped database and a frozen clock, and builds a new
// TConsolidacao for each call it makes.
class ConsolidacaoTest : public krx::testing::BancoProducaoTest {
 protected:
  // The database is opened before the clock is redirected, so only the code under test sees the
  // frozen time of agora_.
  void SetUp() override {
    // Sensors: 1 "HPC01" (summaries), 2 "hpc02" (gap filling only), 3 "HPC03" inactive.
    abrirBancoProducao(
        "CONS", {},
        "INSERT INTO TSENSOR (CODIGO, IDKRX, ATIVO) VALUES (1, 'HPC01', 1), (2, 'hpc02', 1), (3, 'HPC03', 0);");
    // Code that asks for the time reads agora_, which stays at 2024-05-18 10:00 unless a test
    // changes it. It is atomic because the engine thread in the last test reads it from its own
    // thread.
    setClock([this] { return agora_.load(); });
  }
  // An empty function puts the clock back so later tests do not inherit the frozen time.
  void TearDown() override { setClock({}); }

  // Inserts a booking with QTDE_HORAS set to 1 and TURNO set to 1, whatever its span. TURNO 1
  // keeps it apart from fillers, which the code marks with TURNO -1.
  void apontamento(int sensor, TDateTime inicio, TDateTime fim, int tipo = 1, const std::string& aplicacao = "",
                   const std::string& titulo = "") {
    conn_.execute("insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, QTDE_HORAS, TIPO, TURNO, APLICACAO, TITULO) "
                  "values (:S, :I, :F, 1, :T, 1, :A, :TI)",
                  {{"S", sensor}, {"I", db::Value::date(inicio)}, {"F", db::Value::date(fim)}, {"T", tipo},
                   {"A", aplicacao}, {"TI", titulo}});
  }
  // Reads the gap fillers of a sensor, the rows with TURNO = -1, in start order. Each must have
  // TIPO 2 and hours equal to the span in days times 24. For example, 00:00–08:00 is 1/3 day,
  // which gives 8 hours.
  std::vector<Intervalo> fillers(int sensor) {
    std::vector<Intervalo> r;
    db::Query q(conn_, "select INICIO, FIM, QTDE_HORAS, TIPO from TSEN_APONT where COD_SENSOR = :S and TURNO = -1 "
                       "order by INICIO");
    q.bind("S", sensor);
    for (q.open(); !q.eof(); q.next()) {
      EXPECT_EQ(q.field("TIPO").asInteger(), 2);
      EXPECT_NEAR(q.field("QTDE_HORAS").asFloat(),
                  (q.field("FIM").asDateTime() - q.field("INICIO").asDateTime()) * 24, 1e-9);
      r.push_back({q.field("INICIO").asDateTime(), q.field("FIM").asDateTime()});
    }
    return r;
  }
  // One row of TSEN_APONT_CONSO plus the number of bookings linked to it through COD_APONT_CONSO.
  struct Resumo {
    int operacao;
    std::string aplicacao, detalhe1, detalhe2, duracaoStr;
    double duracao;
    TDateTime primeira, ultima;
    std::int64_t consumidos;
  };
  // Summaries are read in CODIGO order, so the expected lists in the tests follow insertion order.
  // The DIA, MES and ANO columns must match the date passed in.
  std::vector<Resumo> resumos(int sensor, TDateTime dia) {
    std::vector<Resumo> r;
    db::Query q(conn_,
                "select c.*, (select count(*) from TSEN_APONT a where a.COD_APONT_CONSO = c.CODIGO) as CONSUMIDOS "
                "from TSEN_APONT_CONSO c where c.COD_SENSOR = :S and c.DATA = :D order by c.CODIGO");
    q.bind("S", sensor).bind("D", db::Value::date(dia));
    for (q.open(); !q.eof(); q.next()) {
      const DateParts d = decodeDate(dia);
      EXPECT_EQ(q.field("DIA").asInteger(), d.day);
      EXPECT_EQ(q.field("MES").asInteger(), d.month);
      EXPECT_EQ(q.field("ANO").asInteger(), d.year);
      r.push_back({static_cast<int>(q.field("OPERACAO").asInteger()), q.field("APLICACAO").asString(),
                   q.field("DETALHE1").asString(), q.field("DETALHE2").asString(), q.field("DURACAO_STR").asString(),
                   q.field("DURACAO").asFloat(), q.field("DT_PRIMEIRA_OPER").asDateTime(),
                   q.field("DT_ULTIMA_OPER").asDateTime(), q.field("CONSUMIDOS").asInteger()});
    }
    return r;
  }
  // Log lines from the object under test are collected in log_ so linhasCom can count them.
  TConsolidacao consolidacao() {
    return TConsolidacao(conn_, [this](const std::string& l) { log_.push_back(l); });
  }
  // Counts lines that contain t anywhere, not the number of times t occurs. The tab prefixes in
  // the searched texts are therefore part of the match.
  int linhasCom(const std::string& t) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(t) != std::string::npos ? 1 : 0;
    return n;
  }
  // The last day recorded as consolidated. The daily run and the catch-up use it to decide which
  // days still need work.
  TDateTime dataCons() { return foundation::ObterDtUltimoCalculo(conn_, kNomeDataConsolidacao); }

  std::atomic<TDateTime> agora_{encodeDateTime(2024, 5, 18, 10, 0)};
  std::vector<std::string> log_;
};

// Times are compared as whole milliseconds, so two TDateTime doubles that name the same instant
// compare equal despite rounding.
std::int64_t ms(TDateTime t) { return toMilliseconds(t); }

// With no bookings, each active sensor gets one filler for the whole day. Only sensor 1 gets a
// summary, which consumes that filler.
TEST_F(ConsolidacaoTest, SensorSemApontamentosGanhaUmFillerEUmResumo) {
  ASSERT_TRUE(consolidacao().ConsolidarDia(dia17()));
  for (int sensor : {1, 2}) {
    SCOPED_TRACE(sensor);
    const auto f = fillers(sensor);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(ms(f[0].inicio), ms(dia17()));
    EXPECT_EQ(ms(f[0].fim), ms(hora(17, 23, 59, 59, 999)));
  }
  EXPECT_TRUE(fillers(3).empty());  // inactive
  const auto r = resumos(1, dia17());
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].operacao, 2);
  EXPECT_EQ(r[0].aplicacao, "");
  // The text drops the milliseconds: the span is 23:59:59.999, which is 24 h minus 1/3600000 h in
  // DURACAO.
  EXPECT_EQ(r[0].duracaoStr, "23:59:59");
  EXPECT_NEAR(r[0].duracao, 24.0 - 1.0 / 3600000, 1e-9);
  EXPECT_EQ(ms(r[0].primeira), ms(dia17()));
  EXPECT_EQ(ms(r[0].ultima), ms(hora(17, 23, 59, 59, 999)));
  EXPECT_EQ(r[0].consumidos, 1);
  EXPECT_TRUE(resumos(2, dia17()).empty());  // lower-case "h": gap filling only
  EXPECT_EQ(ms(dataCons()), ms(dia17()));
  // The "Consolidando" line appears only for HPC01, while the success line is expected twice.
  EXPECT_EQ(linhasCom("\tConsolidando dados do dia 17/05/24 para o sensor \"HPC01\"..."), 1);
  EXPECT_EQ(linhasCom("\t\tConsolidação terminada com sucesso!"), 2);
}

// In each case the bookings of sensor 2 are inserted and the expected fillers are listed.
TEST_F(ConsolidacaoTest, FillersNasLacunas) {
  struct Case {
    const char* name;
    std::vector<Intervalo> apontamentos;
    std::vector<Intervalo> esperados;
  } cases[] = {
      {"08-10 and 11-12",
       {{hora(17, 8), hora(17, 10)}, {hora(17, 11), hora(17, 12)}},
       {{hora(17, 0), hora(17, 8)}, {hora(17, 10), hora(17, 11)}, {hora(17, 12), hora(17, 23, 59, 59, 999)}}},
      {"a booking inside an earlier one does not open a gap",
       {{hora(17, 8), hora(17, 12)}, {hora(17, 9), hora(17, 10)}, {hora(17, 11), hora(17, 13)}},
       {{hora(17, 0), hora(17, 8)}, {hora(17, 13), hora(17, 23, 59, 59, 999)}}},
      {"start less than a second after midnight",
       {{hora(17, 0, 0, 0, 500), hora(17, 10)}},
       {{hora(17, 10), hora(17, 23, 59, 59, 999)}}},
      {"back-to-back bookings and one past midnight",
       {{hora(17, 6), hora(17, 9)}, {hora(17, 9), hora(17, 20)}, {hora(17, 22), hora(18, 1)}},
       {{hora(17, 0), hora(17, 6)}, {hora(17, 20), hora(17, 22)}}},
  };
  // Case two: 09–10 lies inside 08–12 and 11–13 overlaps it, so the only gaps are before 08:00 and
  // after 13:00. Case three: a gap of half a second at midnight gets no filler. Case four:
  // back-to-back bookings leave no gap, and the booking ending at 01:00 on the 18th removes the
  // filler after 22:00.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Deleting every row, old fillers included, keeps each case apart from the one before.
    conn_.execute("delete from TSEN_APONT");
    for (const auto& a : c.apontamentos) apontamento(2, a.inicio, a.fim);
    consolidacao().PreencherGaps(2, dia17());
    const auto f = fillers(2);
    ASSERT_EQ(f.size(), c.esperados.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(ms(f[i].inicio), ms(c.esperados[i].inicio)) << i;
      EXPECT_EQ(ms(f[i].fim), ms(c.esperados[i].fim)) << i;
    }
  }
}

TEST_F(ConsolidacaoTest, LinhasInvalidasSaoApagadasEHorasRecalculadas) {
  // A midnight-to-midnight booking, a booking with no end and one of zero length are deleted by
  // PreencherGaps. Only the 08–09 booking stays.
  apontamento(2, hora(17, 0), dia17() + 1);                   // midnight to midnight
  apontamento(2, hora(17, 8), hora(17, 9));                    // kept, hours recomputed to 1
  conn_.execute("insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, TIPO) values (2, :I, null, 1)",
                {{"I", db::Value::date(hora(17, 10))}});        // no end
  apontamento(2, hora(17, 11), hora(17, 11));                  // no hours
  consolidacao().PreencherGaps(2, dia17());
  // Fillers are left out by TURNO <> -1, so only the surviving bookings are counted.
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT where TURNO <> -1"), 1);
  // Rounding to thousandths of an hour absorbs floating-point error in the recomputed hours.
  EXPECT_EQ(inteiro("select round(QTDE_HORAS * 1000) from TSEN_APONT where TURNO <> -1"), 1000);
}

// Titles are mapped through two levels of masks. "Plan Custos.xlsx" matches both first-level masks
// and takes Planilhas, the one with the lower SEQ, and then the second-level mask gives "Excel
// moderno". "Relatorio.xlsx" matches no first-level mask, so both of its details stay empty.
TEST_F(ConsolidacaoTest, ResumosPorExecutavelEPadraoDeTitulo) {
  conn_.execute("insert into TMASC_APLICA (COD_EMPRESA, CODIGO, NOME_EXECUTAVEL, APELIDO) values (1, 1, 'excel.exe', "
                "'Excel')");
  conn_.execute("insert into TMASC_DETALHE (COD_EMPRESA, COD_MASC_APLIC, CODIGO, MASCARA, APELIDO, SEQ) values "
                "(1, 1, 1, '%Plan%', 'Planilhas', 1), (1, 1, 2, '%Custos%', 'Custos', 2)");
  conn_.execute("insert into TMASC_DETALHE_2 (COD_EMPRESA, COD_MASC_APLIC, COD_MASC_DETALHE, CODIGO, MASCARA, APELIDO, "
                "SEQ) values (1, 1, 1, 1, '%.xlsx', 'Excel moderno', 1)");
  apontamento(1, hora(17, 8), hora(17, 10), 1, "excel.exe", "Plan Custos.xlsx");  // matches both first levels
  apontamento(1, hora(17, 10), hora(17, 10, 30), 1, "excel.exe", "Relatorio.xlsx");
  apontamento(1, hora(17, 11), hora(17, 12), 1, "chrome.exe", "PMD - Ordem 500");
  apontamento(1, hora(17, 12), hora(17, 12, 15), 0);

  // The expected filler total is the gaps 00:00–08:00, 10:30–11:00 and 12:15–23:59:59.999. That is
  // 8 + 0.5 + 11.75 = 20.25 h minus 1 ms, shown as 20:14:59, and the one summary consumes all
  // three fillers.
  ASSERT_TRUE(consolidacao().ConsolidarDia(dia17()));
  const auto r = resumos(1, dia17());
  struct Esperado {
    int operacao;
    const char *aplicacao, *detalhe1, *detalhe2, *duracaoStr;
    double horas;
    TDateTime primeira, ultima;
    std::int64_t consumidos;
  } esperados[] = {
      {0, "", "", "", "00:15:00", 0.25, hora(17, 12), hora(17, 12, 15), 1},
      {1, "Excel", "Planilhas", "Excel moderno", "02:00:00", 2.0, hora(17, 8), hora(17, 10), 1},
      {1, "Excel", "", "", "00:30:00", 0.5, hora(17, 10), hora(17, 10, 30), 1},
      {1, "chrome.exe", "", "", "01:00:00", 1.0, hora(17, 11), hora(17, 12), 1},
      {2, "", "", "", "20:14:59", 20.25 - 1.0 / 3600000, hora(17, 0), hora(17, 23, 59, 59, 999), 3},
  };
  ASSERT_EQ(r.size(), std::size(esperados));
  for (std::size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].operacao, esperados[i].operacao);
    EXPECT_EQ(r[i].aplicacao, esperados[i].aplicacao);
    EXPECT_EQ(r[i].detalhe1, esperados[i].detalhe1);
    EXPECT_EQ(r[i].detalhe2, esperados[i].detalhe2);
    EXPECT_EQ(r[i].duracaoStr, esperados[i].duracaoStr);
    EXPECT_NEAR(r[i].duracao, esperados[i].horas, 1e-6);
    EXPECT_EQ(ms(r[i].primeira), ms(esperados[i].primeira));
    EXPECT_EQ(ms(r[i].ultima), ms(esperados[i].ultima));
    EXPECT_EQ(r[i].consumidos, esperados[i].consumidos);
  }
  // The unknown executable was added with the next code and its name as display name.
  EXPECT_EQ(inteiro("select CODIGO from TMASC_APLICA where NOME_EXECUTAVEL = 'chrome.exe' and APELIDO = "
                    "'chrome.exe' and COD_EMPRESA = 1"),
            2);

  // Running the day again replaces fillers and summaries instead of adding to them.
  ASSERT_TRUE(consolidacao().ConsolidarDia(dia17(), true));
  // A second forced run must leave the same summaries, three fillers and no second chrome.exe
  // entry in TMASC_APLICA.
  const auto again = resumos(1, dia17());
  ASSERT_EQ(again.size(), r.size());
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(again[i].aplicacao, r[i].aplicacao);
    EXPECT_EQ(again[i].duracaoStr, r[i].duracaoStr);
    EXPECT_EQ(again[i].consumidos, r[i].consumidos);
  }
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT where COD_SENSOR = 1 and TURNO = -1"), 3);
  EXPECT_EQ(inteiro("select count(*) from TMASC_APLICA"), 2);
}

// Only the nine longest executables keep a summary of their own. The rest are joined into
// "Diversos", and none of them is added to TMASC_APLICA.
TEST_F(ConsolidacaoTest, ExecutavelForaDosNoveMaisLongosVaiParaDiversos) {
  // Ten executables of 10, 9, ..., 1 minutes; the shortest one, "it's.exe", is not among the nine longest.
  const char* nomes[] = {"a.exe", "b.exe", "c.exe", "d.exe", "e.exe", "f.exe", "g.exe", "h.exe", "i.exe", "it's.exe"};
  TDateTime inicio = hora(17, 8);
  for (int i = 0; i < 10; ++i) {
    // Dividing by 1440 turns minutes into days. With i = 0 the booking is 10 minutes long, down to
    // 1 minute for i = 9, all back to back from 08:00.
    const TDateTime fim = inicio + (10 - i) / 1440.0;
    apontamento(1, inicio, fim, 1, nomes[i], "janela");
    inicio = fim;
  }
  ASSERT_TRUE(consolidacao().ConsolidarDia(dia17()));
  const auto r = resumos(1, dia17());
  std::vector<std::string> aplicacoes;
  for (const auto& x : r) {
    if (x.operacao == 1) aplicacoes.push_back(x.aplicacao);
  }
  ASSERT_EQ(aplicacoes.size(), 10u);
  EXPECT_EQ(aplicacoes.front(), "a.exe");
  EXPECT_EQ(aplicacoes.back(), "Diversos");
  // With no TIPO 0 bookings, the first ten summaries are the executables, so index 9 is "Diversos"
  // with its 1 minute.
  EXPECT_EQ(r[9].duracaoStr, "00:01:00");  // OPERACAO 0 has no rows: the tenth summary is "Diversos"
  EXPECT_EQ(inteiro("select count(*) from TMASC_APLICA where NOME_EXECUTAVEL = 'it''s.exe'"), 0);

  // A quote in the name of one of the nine longest is stored and matched as it is.
  conn_.execute("update TSEN_APONT set APLICACAO = 'it''s.exe' where APLICACAO = 'a.exe'");
  // After the rename, "it's.exe" has 10 + 1 = 11 minutes and is the longest. DURACAO is in hours,
  // so 11/60 h is checked as DURACAO * 60 = 11.
  ASSERT_TRUE(consolidacao().ConsolidarDia(dia17(), true));
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT_CONSO where APLICACAO = 'it''s.exe' and abs(DURACAO * 60 - 11) < "
                    "0.001"),
            1);
}

// Today, which is not over at 10:00, tomorrow and day number 999 are refused even when forced. An
// empty TSEN_APONT shows that not even fillers were written.
TEST_F(ConsolidacaoTest, DiasForaDoIntervaloNuncaSaoConsolidados) {
  struct Case {
    const char* name;
    TDateTime dia;
  } cases[] = {
      {"today", encodeDate(2024, 5, 18)},
      {"tomorrow", encodeDate(2024, 5, 19)},
      {"before day 1000", 999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(consolidacao().ConsolidarDia(c.dia, true));
    EXPECT_EQ(inteiro("select count(*) from TSEN_APONT"), 0);
  }
  // A day already done is not taken again by the daily run.
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, dia17());
  // Without the force flag, a day on or before the recorded date is refused. The log gives the
  // date with a four-digit year.
  EXPECT_FALSE(consolidacao().ConsolidarDia(dia17()));
  EXPECT_EQ(linhasCom("\t\tDia \"17/05/2024\" já calculado anteriormente!"), 1);
}

TEST_F(ConsolidacaoTest, DiasPerdidosSaoRecuperados) {
  // With the 14th recorded, the catch-up does the 15th, 16th and 17th and advances the date to
  // yesterday. The booking on the 13th lies before the recorded date and never gets a summary.
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, encodeDate(2024, 5, 14));
  for (int d : {13, 15, 16, 17}) apontamento(1, hora(d, 8), hora(d, 9), 1, "a.exe");
  consolidacao().ConsolidarPendentes();
  EXPECT_EQ(ms(dataCons()), ms(dia17()));
  for (int d : {15, 16, 17}) {
    SCOPED_TRACE(d);
    EXPECT_EQ(resumos(1, encodeDate(2024, 5, d)).size(), 2u);  // a.exe and the fillers
  }
  EXPECT_TRUE(resumos(1, encodeDate(2024, 5, 13)).empty());
  // Nothing left to do: yesterday is reported as done.
  consolidacao().ConsolidarPendentes();
  // The second catch-up finds nothing to do and logs yesterday as done exactly once.
  EXPECT_EQ(linhasCom("\t\tDia \"17/05/2024\" já calculado anteriormente!"), 1);
}

// If the day's summary cannot be written, the error reaches the caller and the recorded date stays
// at the 15th. The date only moves after a day succeeds.
TEST_F(ConsolidacaoTest, DiaQueFalhouNaoERegistrado) {
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, encodeDate(2024, 5, 15));
  apontamento(1, hora(16, 8), hora(16, 9), 1, "a.exe");
  conn_.execute("drop table TSEN_APONT_CONSO");
  EXPECT_ANY_THROW(consolidacao().ConsolidarPendentes());
  EXPECT_EQ(ms(dataCons()), ms(encodeDate(2024, 5, 15)));
}

TEST_F(ConsolidacaoTest, SensorQueFalhaNaoDeixaODiaPelaMetade) {
  // The summary of sensor 1 is refused after its gaps were filled: its fillers go with the failed day.
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, encodeDate(2024, 5, 16));
  apontamento(1, hora(17, 8), hora(17, 9), 1, "a.exe");
  // The trigger is created through a separate SQLite connection on the same file, so every summary
  // insert aborts.
  krx::testing::execSqlite(file_, "create trigger RECUSA_RESUMO before insert on TSEN_APONT_CONSO begin "
                                     "select raise(abort, 'resumo recusado'); end");
  EXPECT_ANY_THROW(consolidacao().ConsolidarPendentes());
  // The whole day is rolled back. Sensor 1 has no fillers, and the table keeps only the single
  // booking, so the fillers of sensor 2 are gone as well.
  EXPECT_TRUE(fillers(1).empty());
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT"), 1);
  EXPECT_EQ(ms(dataCons()), ms(encodeDate(2024, 5, 16)));

  krx::testing::execSqlite(file_, "drop trigger RECUSA_RESUMO");
  // With the trigger gone, the same catch-up runs again from the 17th and fills 00:00–08:00 and
  // 09:00–end of day.
  consolidacao().ConsolidarPendentes();
  const std::vector<Intervalo> f = fillers(1);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(ms(f[0].inicio), ms(hora(17, 0)));
  EXPECT_EQ(ms(f[0].fim), ms(hora(17, 8)));
  EXPECT_EQ(ms(f[1].inicio), ms(hora(17, 9)));
  EXPECT_EQ(ms(f[1].fim), ms(hora(17, 23, 59, 59, 999)));
  EXPECT_EQ(resumos(1, dia17()).size(), 2u);  // a.exe and the fillers
  EXPECT_EQ(ms(dataCons()), ms(dia17()));
}

TEST_F(ConsolidacaoTest, ReconstrucaoQueFalhaNoMeioNaoDeixaDiaPelaMetadeEERefeitaPorInteiro) {
  const TDateTime dia16 = encodeDate(2024, 5, 16);
  foundation::GravarDtUltimoCalculo(conn_, kNomeDataConsolidacao, encodeDate(2024, 5, 15));
  apontamento(1, hora(16, 8), hora(16, 9), 1, "a.exe");
  apontamento(1, hora(17, 8), hora(17, 9), 1, "b.exe");
  consolidacao().ConsolidarPendentes();
  ASSERT_EQ(resumos(1, dia16).size(), 2u);
  ASSERT_EQ(resumos(1, dia17()).size(), 2u);
  // Gives "records/consumed". count of COD_APONT_CONSO counts only bookings linked to a summary.
  const std::string estado = "select count(*) || '/' || count(COD_APONT_CONSO) from TSEN_APONT";
  const std::string consolidado = texto(estado);  // records / records consumed by a summary

  // The rebuild fails on the 17th: the 16th is rebuilt, the 17th keeps nothing half done and the rebuild
  // does not report success.
  krx::testing::execSqlite(file_, "create trigger RECUSA_DIA_17 before insert on TSEN_APONT_CONSO when NEW.DIA = 17 "
                                     "begin select raise(abort, 'dia 17 recusado'); end");
  // Clearing the log limits the success-line check to the failing rebuild.
  log_.clear();
  EXPECT_ANY_THROW(consolidacao().ResetarTudo());
  EXPECT_EQ(resumos(1, dia16).size(), 2u);
  // The rebuild stops at the 17th with nothing written for that day, after the 16th was rebuilt
  // and kept.
  EXPECT_TRUE(resumos(1, dia17()).empty());
  EXPECT_EQ(linhasCom("Consolidação de todos os dados terminada com sucesso!"), 0);

  // Done again once the cause is gone: every day once, the records as after the first consolidation.
  krx::testing::execSqlite(file_, "drop trigger RECUSA_DIA_17");
  consolidacao().ResetarTudo();
  EXPECT_EQ(resumos(1, dia16).size(), 2u);
  EXPECT_EQ(resumos(1, dia17()).size(), 2u);
  // Four summaries and an unchanged record count show that the full rebuild redoes each day once
  // without doubling the fillers.
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT_CONSO"), 4);
  EXPECT_EQ(texto(estado), consolidado);
}

// --- the thread ------------------------------------------------------------------------------------------

TEST_F(ConsolidacaoTest, MotorApagaDatasZeradasExecutaForcadoEReconstroi) {
  // The engine writes its log under the test folder. The file name carries the frozen date
  // 20240518.
  foundation::setLogFolder(dir_.path() / "Log");
  // Two bookings with zeroed dates: one starts at 0.0, and the other ends at 0.5, which is noon of
  // day zero.
  apontamento(1, 0.0, hora(17, 9));
  apontamento(1, hora(17, 8), 0.5);
  apontamento(1, hora(17, 8), hora(17, 9), 1, "a.exe");
  auto motor = foundation::IniciarThread<TDBThreadConsolidate>(nome_, false, nullptr, "12:00:00");
  // The count is checked right after the thread is started, with no wait. The test expects the
  // zero-dated rows to be gone by then.
  EXPECT_EQ(inteiro("select count(*) from TSEN_APONT"), 1);
  const auto logMotor = [&] {
    return lerArquivo(dir_.path() / "Log" / (nome_ + ".TDBThreadConsolidate20240518.txt"));
  };
  ASSERT_TRUE(krx::testing::waitFor([&] { return logMotor().find("(Daqui a 01:00:00hrs).") != std::string::npos; }, 60s));
  // The next run is announced for 11:00, one hour after the frozen now.
  EXPECT_NE(logMotor().find("\tPróxima execução às 11:00:00 (Daqui a 01:00:00hrs).\r\n\r\n"), std::string::npos);
  // Forcing a run skips the wait. "---" closes the log block of a finished run, so the wait below
  // ends when that run is done.
  motor->FForceExecute = true;
  ASSERT_TRUE(krx::testing::waitFor([&] { return logMotor().find("---") != std::string::npos; }, 60s));
  EXPECT_EQ(resumos(1, dia17()).size(), 2u);
  EXPECT_NE(logMotor().find("Iniciando consolidação de dados em \"18/05/2024 10:00:00\"\r\n\r\n"), std::string::npos);
  EXPECT_NE(logMotor().find("Aguardando 12:00:00hrs. para próxima consolidação de dados...\r\n\r\n---\r\n"),
            std::string::npos);

  // The reset flag is set before the force flag. The engine clears FResetConsolidateData itself,
  // and the test waits for that and for the rebuild's success line.
  motor->FResetConsolidateData = true;
  motor->FForceExecute = true;
  ASSERT_TRUE(krx::testing::waitFor([&] { return !motor->FResetConsolidateData.load(); }, 60s));
  ASSERT_TRUE(krx::testing::waitFor([&] { return logMotor().find("\t\tConsolidação de todos os dados terminada com sucesso!") !=
                                   std::string::npos; }, 60s));
  // The engine is released before the last database and log checks.
  motor.reset();
  EXPECT_EQ(resumos(1, dia17()).size(), 2u);
  EXPECT_NE(logMotor().find("\tResetando todos os dados consolidados...\r\n\r\n"), std::string::npos);
}

}  // namespace
}  // namespace krx::engines::consolidation
