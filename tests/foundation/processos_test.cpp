// Order and process lookups on a small production database, with the clock injected.
#include "foundation/processos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation_test_support.h"

namespace krx::foundation {
namespace {

// Formats a value with ten fixed decimals so TDateTime day counts go into SQL as plain numeric
// literals; ten decimals resolve about a hundred-millionth of a day, well under the millisecond
// the tests compare at.
std::string num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10f", v);
  return buf;
}
// Quotes a text for SQL by doubling each embedded single quote, so "O'50" becomes 'O''50' and the
// process codes with quotes below can be seeded.
std::string q(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// kAgora is the instant the ScopedClock tests inject as now; kAprovacao is the DT_APROVACAO that
// order() gives every order.
const TDateTime kAgora = encodeDateTime(2024, 3, 10, 12, 0, 0);
const TDateTime kAprovacao = encodeDateTime(2024, 1, 5, 8, 0, 0);

// Each test starts from two companies, machines 7 "Torno" and 8 "Fresa" of company 1, and machine
// types 1 (own), 2 (outsourced, active) and 3 (outsourced but inactive); the cases below pick
// machines and types by these numbers.
class ProcessosTest : public testing::ProductionDbTest {
 protected:
  void SetUp() override {
    ProductionDbTest::SetUp();
    seed("INSERT INTO TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE) "
         "VALUES (1, 0, 0, 0), (2, 0, 0, 0);"
         "INSERT INTO TMAQUINA (COD_EMPRESA, CODIGO, NOME) VALUES (1, 7, 'Torno'), (1, 8, 'Fresa');"
         "INSERT INTO TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, SERVICO_TERCEIRO, INATIVO) VALUES "
         "(1, 1, 'Usinagem', 0, 0), (1, 2, 'Pintura externa', 1, 0), (1, 3, 'Externo inativo', 1, 1);");
  }
  // Clears the company cache through LimparCacheEmpresasParaTestes after each test, so company
  // data read in one test cannot carry into the next.
  void TearDown() override { LimparCacheEmpresasParaTestes(); }

 public:  // the case tables call the seed helpers
  // Seeds order `os` of company 1, approved at kAprovacao, which is the release date expected when
  // a first process has no bookings.
  void order(int os) {
    seed("INSERT INTO TOS (COD_EMPRESA, CODIGO, DT_APROVACAO) VALUES (1, " + std::to_string(os) + ", " +
         num(kAprovacao) + ");");
  }
  // Seeds an item with its KPI row. The optional columns are raw SQL text, defaulting to "null",
  // so callers pass num(...) for dates and quoted literals such as "'antigo'" for texts;
  // PCP_OS_COM_PROBLEMA always starts at 0.
  void item(int os, int aux, const std::string& minStart = "null", const std::string& percent = "null",
            const std::string& info = "null") {
    seed("INSERT INTO TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) VALUES (1, " + std::to_string(os) + ", " +
         std::to_string(aux) + ");"
         "INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL, "
         "PCP_INFORMACOES_DDO, PCP_OS_COM_PROBLEMA) VALUES (1, " +
         std::to_string(os) + ", " + std::to_string(aux) + ", " + minStart + ", " + percent + ", " + info + ", 0);");
  }
  // Seeds a process: `tipo` sets COD_TP_SERVICO, and TIPOSERVICO is copied from TTP_MAQU by
  // subselect. `fin` is DT_FINALIZACAO as raw SQL. A non-empty `extra` must begin with a comma and
  // supply HR_FINALIZACAO, TOTAL_HRS, TEMPO_SETUP and HR_ESTIMADAS_UNI in that order; an empty one
  // makes all four null.
  void process(int os, int aux, const std::string& codigo, int seq, int tipo = 1, int naoEnviar = 0,
               const std::string& fin = "null", const std::string& extra = "") {
    seed("INSERT INTO TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, SEQ, COD_TP_SERVICO, TIPOSERVICO, "
         "NAO_ENVIAR_PLANEJAMENTO, DT_FINALIZACAO, HR_FINALIZACAO, TOTAL_HRS, TEMPO_SETUP, HR_ESTIMADAS_UNI) VALUES "
         "(1, " + std::to_string(os) + ", " + std::to_string(aux) + ", " + q(codigo) + ", " + std::to_string(seq) +
         ", " + std::to_string(tipo) + ", (select TIPO from TTP_MAQU where CODIGO = " + std::to_string(tipo) + "), " +
         std::to_string(naoEnviar) + ", " + fin + (extra.empty() ? ", null, null, null, null" : extra) + ");");
  }
  // A closed booking from `ini` to `fim`, stored as day and time columns.
  void booking(int os, int aux, const std::string& codigo, int maquina, TDateTime ini, TDateTime fim, int motivo = 0) {
    // `motivo` goes to MOTIVO_PARADA; the tests pass 5 where a booking is meant as a stop and
    // leave 0 otherwise.
    seed("INSERT INTO TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, DATA, INICIO, DATA_FIM, FIM, "
         "MOTIVO_PARADA) VALUES (1, " + std::to_string(os) + ", " + std::to_string(aux) + ", " + q(codigo) + ", " +
         std::to_string(maquina) + ", " + num(dateOf(ini)) + ", " + num(timeOf(ini)) + ", " + num(dateOf(fim)) + ", " +
         num(timeOf(fim)) + ", " + std::to_string(motivo) + ");");
  }
  // An open booking has only a start and no end. Its machine is always 7, which is why the
  // open-stop case below expects machine 7 "Torno".
  void openBooking(int os, int aux, const std::string& codigo, TDateTime ini, int motivo = 0) {
    seed("INSERT INTO TAPONTA_ABERTO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, DATA, INICIO, "
         "MOTIVO_PARADA) VALUES (1, " + std::to_string(os) + ", " + std::to_string(aux) + ", " + q(codigo) + ", 7, " +
         num(dateOf(ini)) + ", " + num(timeOf(ini)) + ", " + std::to_string(motivo) + ");");
  }
};

// The previous process is the nearest lower SEQ among processes sent to planning: for "30" the
// search skips "20", which has NAO_ENVIAR_PLANEJAMENTO = 1, and returns "10". Codes are text, so
// "A-40" and "O'50" must round-trip through the quoting.
TEST_F(ProcessosTest, PreviousProcessCode) {
  order(100);
  item(100, 1);
  process(100, 1, "10", 10);
  process(100, 1, "20", 20, 1, 1);  // not sent to planning
  process(100, 1, "30", 30);
  process(100, 1, "A-40", 40);
  process(100, 1, "O'50", 50);
  process(100, 1, "60", 60);
  struct Case {
    const char* name;
    const char* codigo;
    const char* anterior;
  } cases[] = {
      {"skips processes not sent to planning", "30", "10"},
      {"lowest SEQ has none", "10", ""},
      {"a process itself not sent to planning has none", "20", ""},
      {"text code", "A-40", "30"},
      {"quote inside the code", "O'50", "A-40"},
      {"previous code with a quote", "60", "O'50"},
      {"unknown process", "99", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are company 1, order 100 and item 1; only the process code varies from case to
    // case.
    EXPECT_EQ(ObterCodigoProcessoAnterior(conn_, 1, 100, 1, c.codigo), c.anterior);
  }
}

TEST_F(ProcessosTest, PreviousProcessErrorNamesTheProcess) {
  // Dropping the table makes the lookup's query fail, so the test can check the wrapping DbError
  // message.
  seed("DROP TABLE TPRO_PRO;");
  try {
    ObterCodigoProcessoAnterior(conn_, 1, 100, 2, "30");
    ADD_FAILURE() << "no error";
  } catch (const db::DbError& e) {
    // The message must name the order as Serviço, the item as OS and the process code, then a
    // carriage return before the database error text.
    EXPECT_TRUE(std::string(e.what()).starts_with(
        "Erro ao obter código do processo anterior (Serviço: \"100\", OS: \"2\", Processo: \"30\")\rSelectSql Error Query: "))
        << e.what();
  }
}

// Each case gets a fresh order from 201 upwards, so the rows of earlier cases cannot affect it.
// The process asked for is always "P2". When P2 is the first process, its release date is the
// earlier of the item's minimum start and the item's first booking. Otherwise it follows from how
// the previous process P1 ended: finalization, an open stop, or its last closed booking.
TEST_F(ProcessosTest, ReleaseDateAndWaitingHours) {
  ScopedClock clock(kAgora);
  const TDateTime minStart = encodeDateTime(2024, 3, 1, 7, 0);
  const TDateTime early = encodeDateTime(2024, 2, 20, 6, 30);
  const TDateTime late = encodeDateTime(2024, 3, 5, 9, 0);
  const TDateTime fin = encodeDateTime(2024, 3, 8, 15, 20);
  struct Case {
    const char* name;
    std::function<void(ProcessosTest&, int)> setup;  // seeds order `os`; the process asked for is "P2"
    TDateTime data;
    int maquina;
    const char* nome;
  } cases[] = {
      {"first process: booking earlier than the minimum start",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1, num(minStart));
         t.process(os, 1, "P2", 1);
         t.process(os, 1, "P3", 2);
         // Booking P3 at `early` must win over P2's later booking, showing that the first booking
         // is searched over the whole item; machine 8 comes from that booking.
         t.booking(os, 1, "P3", 8, early, early + 0.1);  // any process of the item counts
         t.booking(os, 1, "P2", 7, late, late + 0.1);
       },
       early, 8, "Fresa"},
      {"first process: minimum start earlier than the first booking",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1, num(minStart));
         t.process(os, 1, "P2", 1);
         t.booking(os, 1, "P2", 7, late, late + 0.1);
       },
       minStart, -1, ""},
      {"first process: null minimum start and bookings give 0.0",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P2", 1);
         // Even with a booking on file, a null minimum start gives a release date of 0.0.
         t.booking(os, 1, "P2", 7, early, early + 0.1);
       },
       0.0, -1, ""},
      {"first process without bookings: the approval date",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1, num(minStart));
         t.process(os, 1, "P2", 1);
       },
       kAprovacao, -1, ""},
      {"previous outsourced process: end of its finalization day",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1, 2, 0, num(dateOf(fin)));
         t.process(os, 1, "P2", 2);
       },
       endOfDay(fin), -1, ""},
      {"previous outsourced process without finalization: no date",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1, 2);
         t.process(os, 1, "P2", 2);
       },
       -1.0, -1, ""},
      {"previous process on an inactive outsourced type counts as own machine",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         // Type 3 is outsourced but inactive, so the finalization date and time are used as for an
         // own machine, and the machine comes back as 0 because P1 has no bookings.
         t.process(os, 1, "P1", 1, 3, 0, num(dateOf(fin)), ", " + num(timeOf(fin)) + ", null, null, null");
         t.process(os, 1, "P2", 2);
       },
       fin, 0, ""},
      {"previous process finalized: its finalization and its last machine",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1, 1, 0, num(dateOf(fin)), ", " + num(timeOf(fin)) + ", null, null, null");
         t.process(os, 1, "P2", 2);
         t.booking(os, 1, "P1", 7, early, early + 0.2);
         // The machine is taken from the latest booking (8 at `late`), not from the first one
         // inserted.
         t.booking(os, 1, "P1", 8, late, late + 0.2);
       },
       fin, 8, "Fresa"},
      {"previous process with an open stop: now",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1);
         t.process(os, 1, "P2", 2);
         t.booking(os, 1, "P1", 7, early, early + 0.2);
         // Motivo 5 marks this open booking as a stop; the release date becomes now, and the
         // machine is the open booking's 7.
         t.openBooking(os, 1, "P1", late, 5);
       },
       kAgora, 7, "Torno"},
      {"previous process with closed bookings only: end of the last one",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1);
         t.process(os, 1, "P2", 2);
         t.booking(os, 1, "P1", 8, late, late + 0.25);
         // The bookings are inserted out of chronological order, so the expected late + 0.25 and
         // machine 8 show that the lookup picks the latest end rather than the last row inserted.
         t.booking(os, 1, "P1", 7, early, early + 0.2);
       },
       late + 0.25, 8, "Fresa"},
      {"previous process never booked nor finalized",
       [&](ProcessosTest& t, int os) {
         t.item(os, 1);
         t.process(os, 1, "P1", 1);
         t.process(os, 1, "P2", 2);
       },
       -1.0, 0, ""},
  };
  int os = 200;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++os;
    order(os);
    c.setup(*this, os);
    // The outputs start from sentinels (123.0, "x", 123), so each expectation proves that the call
    // wrote that parameter.
    TDateTime data = 123.0;
    std::string nome = "x";
    int maquina = 123;
    ObterDataLiberacaoProcesso(conn_, 1, os, 1, "P2", data, nome, maquina);
    // Compared in whole milliseconds, because the dates make a round trip through SQL as doubles
    // and may not match to the last bit.
    EXPECT_EQ(toMilliseconds(data), toMilliseconds(c.data));
    EXPECT_EQ(maquina, c.maquina);
    EXPECT_EQ(nome, c.nome);
    const double espera = ObterHorasEsperaProcesso(conn_, 1, os, 1, "P2", 0.0);
    // A date of -1.0 or 0.0 gives no waiting hours; any real date gives hours to now, clamped at
    // 0. For example, minStart (1 March 07:00) against kAgora (10 March 12:00) is 9 days and 5
    // hours, which is 221 h, and kAgora itself gives 0.
    const double esperada = c.data >= 1000 ? std::max(0.0, (kAgora - c.data) * 24.0) : 0.0;
    EXPECT_NEAR(espera, esperada, 1e-6);
  }
}

// With a nonzero reference date, waiting is measured up to that date instead of now. The release
// date is the minimum start, 9 March 12:00, since it comes before the 18:00 booking. A reference
// of 18:00 gives 6 h; a reference of 06:00, before the release, is clamped to 0.
TEST_F(ProcessosTest, WaitingHoursAgainstAReferenceDate) {
  ScopedClock clock(kAgora);
  order(300);
  item(300, 1, num(encodeDateTime(2024, 3, 9, 12, 0)));
  process(300, 1, "P", 1);
  booking(300, 1, "P", 7, encodeDateTime(2024, 3, 9, 18, 0), encodeDateTime(2024, 3, 9, 20, 0));
  EXPECT_NEAR(ObterHorasEsperaProcesso(conn_, 1, 300, 1, "P", encodeDateTime(2024, 3, 9, 18, 0)), 6.0, 1e-6);
  EXPECT_EQ(ObterHorasEsperaProcesso(conn_, 1, 300, 1, "P", encodeDateTime(2024, 3, 9, 6, 0)), 0.0);
}

TEST_F(ProcessosTest, TimesOfAPreviousProcessWithATextCode) {
  ScopedClock clock(kAgora);
  order(400);
  item(400, 1);
  // The extra columns make HR_FINALIZACAO null, TOTAL_HRS 5.0, TEMPO_SETUP 30 minutes and
  // HR_ESTIMADAS_UNI 0.25, and B-2's call must return them.
  process(400, 1, "B-1", 1, 1, 0, "null", ", null, 5.0, " + num(encodeTime(0, 30, 0)) + ", 0.25");
  process(400, 1, "B-2", 2);
  booking(400, 1, "B-1", 7, encodeDateTime(2024, 3, 8, 8, 0), encodeDateTime(2024, 3, 8, 10, 0));
  // Of the four bookings (2 h closed, 1 h closed stop, 1 h open, 3 h open stop), 3.0 h are
  // expected to count as realized, and the three-hour open stop is not among them.
  booking(400, 1, "B-1", 7, encodeDateTime(2024, 3, 8, 10, 0), encodeDateTime(2024, 3, 8, 11, 0), 5);  // a stop
  openBooking(400, 1, "B-1", kAgora - 1.0 / 24.0);
  openBooking(400, 1, "B-1", kAgora - 3.0 / 24.0, 5);  // an open stop does not count
  TDateTime setup = 0;
  double realizadas = 0, estimadasUni = 0, total = 0;
  ObterTemposProcessoAnterior(conn_, 1, 400, 1, "B-2", setup, realizadas, estimadasUni, total);
  EXPECT_EQ(toMilliseconds(setup), toMilliseconds(encodeTime(0, 30, 0)));
  EXPECT_NEAR(realizadas, 3.0, 1e-6);
  EXPECT_DOUBLE_EQ(estimadasUni, 0.25);
  EXPECT_DOUBLE_EQ(total, 5.0);

  // B-1 has no previous process, so setup comes back as -1.0 and realized hours as 0.0,
  // overwriting the values left by the previous call.
  ObterTemposProcessoAnterior(conn_, 1, 400, 1, "B-1", setup, realizadas, estimadasUni, total);
  EXPECT_EQ(setup, -1.0);
  EXPECT_EQ(realizadas, 0.0);

  std::string anterior;
  int tipo = -5;
  std::string nomeTipo = "x";
  ObterTipoMaquinaProcessoAnterior(conn_, 1, 400, 1, "B-2", anterior, tipo, nomeTipo);
  EXPECT_EQ(anterior, "B-1");
  EXPECT_EQ(tipo, 1);
  EXPECT_EQ(nomeTipo, "Usinagem");
  // With no previous process, all three outputs are reset to empty, 0 and empty, rather than
  // keeping B-2's results.
  ObterTipoMaquinaProcessoAnterior(conn_, 1, 400, 1, "B-1", anterior, tipo, nomeTipo);
  EXPECT_EQ(anterior, "");
  EXPECT_EQ(tipo, 0);
  EXPECT_EQ(nomeTipo, "");
}

TEST_F(ProcessosTest, BookingLookups) {
  ScopedClock clock(kAgora);
  order(500);
  item(500, 1);
  process(500, 1, "10", 1);
  TDateTime data = 0;
  // With no bookings and no finalization, every lookup reports nothing: false, -1.0, machine 0
  // with an empty name, or 0 hours.
  EXPECT_FALSE(ObterDataFinalizacaoProcesso(conn_, 1, 500, 1, "10", data));
  EXPECT_FALSE(ObterUltimoFimApontamento(conn_, 1, 500, 1, "10", data));
  EXPECT_EQ(ObterDataFimProcesso(conn_, 1, 500, 1, "10"), -1.0);
  EXPECT_FALSE(ExisteApontamentoAberto(conn_, 1, 500, 1, "10", data));
  // ExisteApontamentoAberto sets `data` to now even though it returns false.
  EXPECT_EQ(data, kAgora);
  int maquina = -1;
  std::string nome = "x";
  ObterUltimaMaquinaApontada(conn_, 1, 500, 1, "10", maquina, nome);
  EXPECT_EQ(maquina, 0);
  EXPECT_EQ(nome, "");
  EXPECT_EQ(ObterHorasApontadas(conn_, 1, 500, 1, "10"), 0.0);
  EXPECT_EQ(ObterHorasApontamentoAberto(conn_, 1, 500, 1, "10"), 0.0);

  // This booking crosses midnight, from 22:00 to 01:30, giving 3.5 h; with the 1 h booking the
  // total is 4.5 h, so the day and time columns must be combined across dates.
  booking(500, 1, "10", 8, encodeDateTime(2024, 3, 1, 22, 0), encodeDateTime(2024, 3, 2, 1, 30));
  booking(500, 1, "10", 7, encodeDateTime(2024, 3, 2, 8, 0), encodeDateTime(2024, 3, 2, 9, 0));
  EXPECT_NEAR(ObterHorasApontadas(conn_, 1, 500, 1, "10"), 4.5, 1e-6);
  EXPECT_TRUE(ObterUltimoFimApontamento(conn_, 1, 500, 1, "10", data));
  EXPECT_EQ(toMilliseconds(data), toMilliseconds(encodeDateTime(2024, 3, 2, 9, 0)));
  ObterUltimaMaquinaApontada(conn_, 1, 500, 1, "10", maquina, nome);
  EXPECT_EQ(maquina, 7);
  EXPECT_EQ(nome, "Torno");

  openBooking(500, 1, "10", kAgora - 0.5 / 24.0);
  // The open booking started half an hour before the injected now, which gives 0.5 h; while it is
  // open, the process end date is now.
  EXPECT_NEAR(ObterHorasApontamentoAberto(conn_, 1, 500, 1, "10"), 0.5, 1e-6);
  EXPECT_EQ(ObterDataFimProcesso(conn_, 1, 500, 1, "10"), kAgora);

  // The finalization is stored as separate date and time columns. Once it is set, it overrides the
  // open booking as the end date.
  seed("UPDATE TPRO_PRO SET DT_FINALIZACAO = " + num(encodeDate(2024, 3, 3)) + ", HR_FINALIZACAO = " +
       num(encodeTime(16, 45, 0)) + " WHERE COD_OS = 500;");
  EXPECT_EQ(toMilliseconds(ObterDataFimProcesso(conn_, 1, 500, 1, "10")),
            toMilliseconds(encodeDateTime(2024, 3, 3, 16, 45)));
}

// Each case uses its own item of order 600. A null or empty text is filled and sets
// PCP_OS_COM_PROBLEMA to 1. An existing text is replaced only with `sobrescrever`. An item at 100
// percent gets the "concluded" text instead of the one passed, and a null percentage does not
// count as finished.
TEST_F(ProcessosTest, ItemInformationTexts) {
  order(600);
  struct Case {
    const char* name;
    std::string percent;
    std::string before;
    bool sobrescrever;
    const char* text;
    const char* problema;
  } cases[] = {
      {"empty text is filled", "50", "null", false, "Aguardando material", "1"},
      {"blank-free empty string is filled", "50", "''", false, "Aguardando material", "1"},
      {"existing text kept without overwrite, flag untouched", "50", "'antigo'", false, "antigo", "0"},
      {"existing text replaced with overwrite", "50", "'antigo'", true, "Aguardando material", "1"},
      {"finished item", "100", "null", false, "Ordem de serviço concluída", "1"},
      {"item without a computed percentage is not finished", "null", "null", false, "Aguardando material", "1"},
  };
  int aux = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++aux;
    item(600, aux, "null", c.percent, c.before);
    GravarInformacaoDdoOs(conn_, 0, 1, 600, aux, "Aguardando material", true, c.sobrescrever);
    const std::string where = " from TKPI_OS_AUX where COD_OS = 600 and COD_OS_AUX = " + std::to_string(aux);
    EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO" + where), c.text);
    EXPECT_EQ(scalar("select PCP_OS_COM_PROBLEMA" + where), c.problema);
  }
}

TEST_F(ProcessosTest, ClearingInformationTextsOfTheProcessedCompanies) {
  seed("INSERT INTO TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_INFORMACOES_DDO) VALUES "
       "(1, 1, 1, 50, 'a'), (1, 1, 2, 100, 'b'), (2, 1, 1, 100, 'c');"
       "INSERT INTO TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_INFORMACOES_DDO) VALUES "
       "(1, 1, 1, '10', 'x'), (2, 1, 1, '10', 'y');");
  // For company 1, the item texts are cleared to NULL, except items at 100 percent, which get the
  // "already concluded" text; company 2's rows are not touched.
  LimparInformacoesDdoOs(conn_, 0);
  EXPECT_EQ(scalar("select coalesce(PCP_INFORMACOES_DDO, 'NULL') from TKPI_OS_AUX where COD_EMPRESA = 1 and COD_OS_AUX = 1"), "NULL");
  EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO from TKPI_OS_AUX where COD_EMPRESA = 1 and COD_OS_AUX = 2"),
            "Ordem de serviço já concluída");
  EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO from TKPI_OS_AUX where COD_EMPRESA = 2"), "c");  // not processed

  LimparInformacoesDdoProcessos(conn_);
  // The process texts follow the same split: company 1 is cleared and company 2 keeps "y".
  EXPECT_EQ(scalar("select coalesce(PCP_INFORMACOES_DDO, 'NULL') from TKPI_PRO_PRO where COD_EMPRESA = 1"), "NULL");
  EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO from TKPI_PRO_PRO where COD_EMPRESA = 2"), "y");

  // Without overwrite, a text is written only into an empty field, so the second call leaves the
  // first text in place; with overwrite, the third call replaces it.
  GravarInformacaoDdoProcesso(conn_, 0, 1, 1, 1, "10", "Aguardando processo anterior", false);
  GravarInformacaoDdoProcesso(conn_, 0, 1, 1, 1, "10", "outro", false);
  EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO from TKPI_PRO_PRO where COD_EMPRESA = 1"), "Aguardando processo anterior");
  GravarInformacaoDdoProcesso(conn_, 0, 1, 1, 1, "10", "outro", true);
  EXPECT_EQ(scalar("select PCP_INFORMACOES_DDO from TKPI_PRO_PRO where COD_EMPRESA = 1"), "outro");
}

TEST_F(ProcessosTest, ItemPredecessorsStoredOnce) {
  // Registering the same pair twice stores it only once; the check is directional, so (2, 1)
  // exists while (1, 2) does not.
  RegistrarTarefaPredecessora(conn_, 1, 10, 2, 1);
  RegistrarTarefaPredecessora(conn_, 1, 10, 2, 1);
  RegistrarTarefaPredecessora(conn_, 1, 10, 3, 1);
  EXPECT_EQ(scalar("select count(*) from TLISTA_TAREFA_PREDECESSORAS"), "2");
  EXPECT_TRUE(ExisteTarefaPredecessora(conn_, 1, 10, 2, 1));
  EXPECT_FALSE(ExisteTarefaPredecessora(conn_, 1, 10, 1, 2));
  LimparTarefasPredecessoras(conn_);
  EXPECT_EQ(scalar("select count(*) from TLISTA_TAREFA_PREDECESSORAS"), "0");
}

// Levels 0 to 7 map to fixed factors, for example 3 to 0.85 and 7 to 3.09; a level out of range, a
// negative level or a missing row gives 2.0.
TEST_F(ProcessosTest, ConfidenceFactor) {
  struct Case {
    const char* name;
    const char* nivel;  // nullptr: no TCFG_SER row
    double fator;
  } cases[] = {
      {"level 0", "0", 0.0}, {"level 3", "3", 0.85}, {"level 7", "7", 3.09},
      {"out of range", "9", 2.0}, {"negative", "-1", 2.0}, {"no row", nullptr, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table is emptied in each iteration, so only the current case's row, if any, is read.
    seed("DELETE FROM TCFG_SER;");
    if (c.nivel != nullptr) {
      seed(std::string("INSERT INTO TCFG_SER (COD_EMPRESA, DDO_NIVEL_CONFIANCA, DDO_TP_TEMPO_ATRAVESSA, "
                       "DDO_DEFINIR_NIV_CONF_AUTO, DDO_CALC_AUTO_HR_FILAS) VALUES (1, ") + c.nivel + ", 0, 1, 0);");
    }
    double nivel = -1;
    bool autoNivel = false, autoFila = true;
    int tipo = -1;
    ObterCfgNivelConfianca(conn_, 1, nivel, autoNivel, autoFila, tipo);
    EXPECT_DOUBLE_EQ(nivel, c.fator);
    if (c.nivel != nullptr) {
      EXPECT_TRUE(autoNivel);
      EXPECT_FALSE(autoFila);
      EXPECT_EQ(tipo, 0);
    } else {
      // autoFila likewise ends at its starting true, while tipo is written as 1 even though it
      // started at -1.
      EXPECT_FALSE(autoNivel);  // not assigned without a row
      EXPECT_TRUE(autoFila);
      EXPECT_EQ(tipo, 1);
    }
  }
}

TEST_F(ProcessosTest, SimpleLookupsAndKpiRows) {
  // Item 3 of order 700 is tied to task index 12, and company 1 has automatic queue configuration
  // on while company 2 has it off.
  seed("INSERT INTO TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, PRJ_TASKINDEXFIELD) VALUES (1, 700, 3, 12);"
       "INSERT INTO TCFG_SER (COD_EMPRESA, DDO_CALCULA_AUTO_CFG_FILA) VALUES (1, 1), (2, 0);");
  process(700, 3, "EXT", 1, 2);
  process(700, 3, "INAT", 2, 3);
  process(700, 3, "PROPRIO", 3, 1);
  EXPECT_EQ(ObterCodigoOsAuxPorTarefa(conn_, 1, 700, 12), 3);
  EXPECT_EQ(ObterCodigoOsAuxPorTarefa(conn_, 1, 700, 13), 0);
  EXPECT_EQ(ObterNomeMaquina(conn_, 1, 8), "Fresa");
  EXPECT_EQ(ObterNomeMaquina(conn_, 1, 99), "");
  EXPECT_EQ(ObterNomeTipoMaquina(conn_, 1, 2), "Pintura externa");
  EXPECT_TRUE(ObterDdoCalculaAutoCfgFila(conn_, 1));
  EXPECT_FALSE(ObterDdoCalculaAutoCfgFila(conn_, 2));
  // Only an active outsourced type counts as an outsourced service: type 2 gives true, and both
  // the inactive type 3 and the own type 1 give false.
  EXPECT_TRUE(ProcessoServicoTerceiro(conn_, 1, 700, 3, "EXT"));
  EXPECT_FALSE(ProcessoServicoTerceiro(conn_, 1, 700, 3, "INAT"));
  EXPECT_FALSE(ProcessoServicoTerceiro(conn_, 1, 700, 3, "PROPRIO"));

  EXPECT_FALSE(ExisteKpiMaquina(conn_, 1, 7));
  // The Garantir calls create the KPI row only when it is missing; calling twice still leaves one
  // row.
  GarantirKpiMaquina(conn_, 1, 7);
  GarantirKpiMaquina(conn_, 1, 7);
  EXPECT_TRUE(ExisteKpiMaquina(conn_, 1, 7));
  EXPECT_EQ(scalar("select count(*) from TKPI_MAQUINA"), "1");
  GarantirKpiTipoMaquina(conn_, 1, 2);
  GarantirKpiTipoMaquina(conn_, 1, 2);
  EXPECT_TRUE(ExisteKpiTipoMaquina(conn_, 1, 2));
  EXPECT_EQ(scalar("select count(*) from TKPI_TP_MAQU"), "1");

  // The first-row keyword depends on the driver name: "first" for FB and "top" for MSSQL; the test
  // connection is expected to give "top".
  EXPECT_EQ(PalavraPrimeiraLinha("FB"), "first");
  EXPECT_EQ(PalavraPrimeiraLinha("MSSQL"), "top");
  EXPECT_EQ(PalavraPrimeiraLinha(conn_), "top");
}

}  // namespace
}  // namespace krx::foundation
