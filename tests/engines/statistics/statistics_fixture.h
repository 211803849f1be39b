// Fixture of the periodic-statistics tests: a production database per test (the embedded schema plus the
// engine's seed rows of testdata/seed.sql) in a temporary folder, registered under a definition name unique in
// the process, a clock the test moves, helpers to add orders, items, steps, bookings and OEE rows, and reads
// of the TKPI rows.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/connection.h"
#include "engines/statistics/statistics_calc.h"
#include "foundation/lookups.h"
#include "tests/support/process.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::engines::statistics::testing {

using krx::testing::lerArquivo;


// Builds a TDateTime from calendar parts, with the time fields defaulting to zero. For example,
// dt(2024, 3, 5, 9, 30) gives 5 March 2024 at 09:30:00.000, which is the fixture's starting clock.
inline TDateTime dt(int ano, int mes, int dia, int hora = 0, int minuto = 0, int segundo = 0, int ms = 0) {
  return encodeDateTime(ano, mes, dia, hora, minuto, segundo, ms);
}

// Each test gets its own production database from BancoProducaoTest, seeded with the engine's
// rows. The row helpers insert through sql(), calculo() builds the engine on the same connection,
// and the read helpers query TKPI on that connection, so every write a test makes is seen by the
// engine and by the checks.
class EstatisticasTest : public krx::testing::BancoProducaoTest {
 protected:
  // The company cache is cleared before the database opens, so companies cached by an earlier
  // test's database cannot leak into this one.
  void SetUp() override {
    foundation::LimparCacheEmpresasParaTestes();
    // Through unixODBC and the SQLite ODBC driver when the environment holds KRX_ESTA_ODBC=1.
    abrirBancoProducao("ESTA", {"engines/statistics/testdata/seed.sql"}, {},
                       krx::testing::ligadoNoAmbiente("KRX_ESTA_ODBC"));
    // The engine's clock reads agora_, so a test moves time by storing a new value into agora_.
    setClock([this] { return agora_.load(); });
  }
  // The clock hook is removed before the fixture goes away because its lambda captures this. The
  // company cache is cleared again so the next test starts empty.
  void TearDown() override {
    setClock({});
    foundation::LimparCacheEmpresasParaTestes();
  }

  // --- rows --------------------------------------------------------------------------------------------

  static db::Value data(TDateTime d) { return d <= 0 ? db::Value() : db::Value::date(d); }

  // These are the defaults for a service order: company 1, approved, neither concluded nor
  // cancelled. A date of 0 or less is stored as NULL by data().
  struct Servico {
    int codigo = 0;
    int empresa = 1;
    int aprovado = 1;
    int concluido = 0;
    int cancelado = 0;
    TDateTime aprovacao = 0;
    TDateTime prevista = 0;
    TDateTime conclusao = 0;
    std::optional<double> espera{};  // TKPI_OS.PCP_TEMPO_ESPERA (row added when set)
  };
  // N_OS is the decimal text of codigo, so codigo 42 gives N_OS "42".
  void servico(const Servico& s) {
    sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, APROVADO, CONCLUIDO, CANCELADO, DT_APROVACAO, DT_PREVISTA, "
        "DT_CONCLUSAO) values (:E, :C, :N, :A, :F, :X, :DA, :DP, :DC)",
        {{"E", s.empresa}, {"C", s.codigo}, {"N", std::to_string(s.codigo)}, {"A", s.aprovado}, {"F", s.concluido},
         {"X", s.cancelado}, {"DA", data(s.aprovacao)}, {"DP", data(s.prevista)}, {"DC", data(s.conclusao)}});
    // When espera is unset, no TKPI_OS row is written at all, rather than a row holding NULL.
    if (s.espera) {
      sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_TEMPO_ESPERA) values (:E, :C, :W)",
          {{"E", s.empresa}, {"C", s.codigo}, {"W", *s.espera}});
    }
  }

  // An order item. Unlike Servico and Processo, its espera is a plain double, so the TKPI_OS_AUX
  // row always holds a number, 0 by default.
  struct Item {
    int os = 0;
    int codigo = 0;
    double percentual = 0;
    TDateTime primeiroApont = 0;
    double espera = 0;
    int empresa = 1;
  };
  // COD_OS_COMPLETO joins the order and item codes with a slash, so os 5 and codigo 2 give "5/2".
  // Every item also gets its TKPI_OS_AUX row.
  void item(const Item& i) {
    sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) values (:E, :O, :C, :CC)",
        {{"E", i.empresa}, {"O", i.os}, {"C", i.codigo},
         {"CC", std::to_string(i.os) + "/" + std::to_string(i.codigo)}});
    sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_OS_DT_PRIMEIRO_APONT, "
        "PCP_TEMPO_ESPERA) values (:E, :O, :C, :P, :D, :W)",
        {{"E", i.empresa}, {"O", i.os}, {"C", i.codigo}, {"P", i.percentual}, {"D", data(i.primeiroApont)},
         {"W", i.espera}});
  }

  // Unset optional hours and wait times, and dates of 0 or less, are all stored as NULL.
  struct Processo {
    int os = 0;
    int item = 0;
    std::string codigo{};
    int finalizado = 0;
    TDateTime finalizacao = 0;
    std::optional<double> hrEstimadas{};
    std::optional<double> hsRealizadas{};
    TDateTime ultimoApont = 0;
    TDateTime primeiroApont = 0;
    TDateTime concluPpAnterior = 0;
    std::optional<double> espera{};
    int empresa = 1;
  };
  void processo(const Processo& p) {
    // Maps an unset optional to a NULL value, the same way data() does for dates of 0 or less.
    const auto opcional = [](const std::optional<double>& v) { return v ? db::Value(*v) : db::Value(); };
    sql("insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, FINALIZADO, DT_FINALIZACAO, HR_ESTIMADAS, "
        "HS_REALIZADAS) values (:E, :O, :I, :C, :F, :DF, :HE, :HR)",
        {{"E", p.empresa}, {"O", p.os}, {"I", p.item}, {"C", p.codigo}, {"F", p.finalizado},
         {"DF", data(p.finalizacao)}, {"HE", opcional(p.hrEstimadas)}, {"HR", opcional(p.hsRealizadas)}});
    // Every process gets its TKPI_PRO_PRO row under the same company, order, item and code keys as
    // its TPRO_PRO row.
    sql("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_ULTIMO_APONT, "
        "PCP_DT_PRIMEIRO_APONT, PCP_DT_CONCLU_PP_ANTERIOR, PCP_TEMPO_ESPERA) values (:E, :O, :I, :C, :U, :P, :A, :W)",
        {{"E", p.empresa}, {"O", p.os}, {"I", p.item}, {"C", p.codigo}, {"U", data(p.ultimoApont)},
         {"P", data(p.primeiroApont)}, {"A", data(p.concluPpAnterior)}, {"W", opcional(p.espera)}});
  }

  // These are the defaults for a booking: company 1, code "P1", machine 100 "TORNO 1" of type 10,
  // and employee 7 "JOAO".
  struct Apontamento {
    int tipo = 10;  // COD_TP_MAQUINA: 10 lathe, 11 milling (inactive), 90 set-up, 91 maintenance
    TDateTime inicio = 0;
    TDateTime fim = 0;
    double horas = 0;                      // TOTAL_HS
    std::optional<double> parada{};        // TOTAL_HS_PARADA
    int empresa = 1;
    std::string codigo = "P1";
    int maquina = 100;
    std::string nomeMaquina = "TORNO 1";
    std::string nomeTipo = "TORNO";
    int funcionario = 7;
    std::string nomeFuncionario = "JOAO";
  };
  // Each instant is split into a date column (DATA, DATA_FIM) and a time column (INICIO, FIM).
  // COD_OS and COD_OS_AUX are fixed at 1, COD_BARR and CODIGO both take codigo, and MOTIVO_PARADA
  // is 1 only for types of 90 and above (set-up 90, maintenance 91).
  void apontamento(const Apontamento& a) {
    sql("insert into TCTRL_PH (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, CODIGO, COD_MAQUINA, MAQUINA, "
        "COD_TP_MAQUINA, TP_MAQUINA, COD_FUNCIONARIO, FUNCIONARIO, DATA, INICIO, DATA_FIM, FIM, TOTAL_HS, "
        "TOTAL_HS_PARADA, MOTIVO_PARADA) values (:E, 1, 1, :C, :C, :M, :NM, :T, :NT, :F, :NF, :D, :HI, :DF, :HF, "
        ":H, :HP, :MP)",
        {{"E", a.empresa}, {"C", a.codigo}, {"M", a.maquina}, {"NM", a.nomeMaquina}, {"T", a.tipo},
         {"NT", a.nomeTipo}, {"F", a.funcionario}, {"NF", a.nomeFuncionario}, {"D", db::Value::date(dateOf(a.inicio))},
         {"HI", timeOf(a.inicio)}, {"DF", db::Value::date(dateOf(a.fim))}, {"HF", timeOf(a.fim)}, {"H", a.horas},
         {"HP", a.parada ? db::Value(*a.parada) : db::Value()}, {"MP", a.tipo >= 90 ? 1 : 0}});
  }

  // The defaults place the row at machine 100, indicator type 3, in year 2024, month 3, week 10,
  // day 4, with every rate at 0.
  struct Oee {
    int maquina = 100;
    std::string nome = "TORNO 1";
    int tipo = 3;
    int ano = 2024, mes = 3, semana = 10, dia = 4;
    double performance = 0, disponibilidade = 0, qualidade = 0, oee = 0;
    int empresa = 1;
  };
  // The function-static counter is shared by every call in the process and is never reset between
  // tests. The CODIGO values therefore run "OEE1", "OEE2", and so on, and each stays unique.
  void oee(const Oee& o) {
    static int codigo = 0;
    sql("insert into TOEE (COD_EMPRESA, CODIGO, COD_MAQUINA, NOME_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, "
        "PERFORMANCE, DISPONIBILIDADE, QUALIDADE, OEE) values (:E, :C, :M, :N, :T, :A, :MS, :S, :D, :P, :DI, :Q, :O)",
        {{"E", o.empresa}, {"C", "OEE" + std::to_string(++codigo)}, {"M", o.maquina}, {"N", o.nome}, {"T", o.tipo},
         {"A", o.ano}, {"MS", o.mes}, {"S", o.semana}, {"D", o.dia}, {"P", o.performance},
         {"DI", o.disponibilidade}, {"Q", o.qualidade}, {"O", o.oee}});
  }

  // --- reads -------------------------------------------------------------------------------------------

  /// The TKPI row of company 1 with that type and calendar values, column by column (empty when missing).
  std::map<std::string, db::Value> linhaKpi(int tipo, int ano, int mes, int semana, int dia) {
    // The company is fixed to 1 here, so rows of other companies are never returned.
    db::Query q(conn_,
                "select * from TKPI where COD_EMPRESA = 1 and TIPO_INDICADOR = :T and ANO = :A and MES = :M and "
                "SEMANA = :S and DIA = :D");
    q.bind("T", tipo).bind("A", ano).bind("M", mes).bind("S", semana).bind("D", dia).open();
    std::map<std::string, db::Value> linha;
    // A missing period gives an empty map, which callers can test with empty().
    if (q.eof()) return linha;
    // Every column of the row is copied under its field name.
    for (std::size_t i = 0; i < q.fieldCount(); ++i) linha[q.fieldName(i)] = q.field(i);
    // A second row for the same period fails the test, but the first row is still returned.
    q.next();
    EXPECT_TRUE(q.eof()) << "two TKPI rows for one period";
    return linha;
  }
  // Counts the rows of that indicator type across all companies, since there is no company filter.
  std::int64_t linhasKpi(int tipo) {
    db::Query q(conn_, "select count(*) from TKPI where TIPO_INDICADOR = :T");
    q.bind("T", tipo).open();
    // count(*) always returns exactly one row, so field 0 is read without checking eof.
    return q.field(std::size_t{0}).asInteger();
  }

  // --- the calculation -----------------------------------------------------------------------------------

  TCalculoEstatisticas& calculo() {
    // The previous engine is destroyed before a new one is built on the same connection. Any
    // reference returned by an earlier call is therefore no longer valid.
    calculo_.reset();
    // Lines are appended to log_, which is never cleared, so log() and linhasCom() cover every
    // engine built in the test.
    calculo_.emplace(conn_, [this](const std::string& linha) { log_.push_back(linha); });
    return *calculo_;
  }

  /// The whole log as one text, lines joined by "\n".
  std::string log() const {
    std::string r;
    for (const auto& l : log_) r += l + "\n";
    return r;
  }
  // Counts lines, not occurrences: a line holding texto twice adds 1.
  int linhasCom(const std::string& texto) const {
    int n = 0;
    for (const auto& l : log_) n += l.find(texto) != std::string::npos ? 1 : 0;
    return n;
  }

  // This is atomic so the clock hook can load it while a test stores a new time.
  std::atomic<TDateTime> agora_{dt(2024, 3, 5, 9, 30)};
  std::vector<std::string> log_;
  std::optional<TCalculoEstatisticas> calculo_;
};

}  // namespace krx::engines::statistics::testing
