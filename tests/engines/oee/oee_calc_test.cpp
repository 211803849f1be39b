// The OEE calculations on seeded databases with hand-computed expectations: the formula, the units and
// their row identities (the year-boundary week included), the walks with their stored last units, the
// log lines and the failures that a walk survives.
#include "engines/oee/oee_calc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/clock.h"
#include "db/backend.h"
#include "foundation/lookups.h"
#include "tests/engines/oee/oee_fixture.h"

namespace krx::engines::oee {
namespace {

using testing::DadosOee;

// Each of the three processes contributes estimated over realised hours, capped at 1. 8/10 gives
// 0.8, 12/10 is capped to 1, and a process with no realised hours counts as 1, so the mean is
// 2.8/3, about 93.33 percent. Several cases below reuse this value.
constexpr double kTresProcessos = (0.8 + 1 + 1) / 3 * 100;  // 93.33...

// ---------------------------------------------------------------------------------------------------------
// Formula

TEST(OeeFormula, PerformanceKeepsTheFirstRowOfEachProcessAndCapsContributionsAndTheWhole) {
  // A TProcessoOee row reads as name, estimated hours and realised hours, as the cases show. In
  // "one half", {"A", 2, 4} gives 0.5 and {"B", 1, 4} gives 0.25, whose mean of 0.375 is 37.5.
  struct Case {
    const char* name;
    std::vector<TProcessoOee> processos;
    double esperado;
  } cases[] = {
      {"no process", {}, 0},
      {"8/10, 12/10 and no realised hours", {{"A", 8, 10}, {"B", 12, 10}, {"C", 5, 0}}, kTresProcessos},
      {"a later row of the same process is ignored", {{"A", 8, 10}, {"A", 1, 10}, {"B", 10, 10}}, 90},
      {"negative realised hours count as none", {{"A", 3, -2}}, 100},
      {"estimated 0 with realised hours contributes 0", {{"A", 0, 4}}, 0},
      {"one half", {{"A", 2, 4}, {"B", 1, 4}}, 37.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the duplicate case only the first A row, 8/10, counts next to B's 10/10, so the mean is
    // 0.9, hence 90. The tolerance covers expectations that come from floating division.
    EXPECT_NEAR(CalcularPerformance(c.processos), c.esperado, 1e-9);
  }
}

TEST(OeeFormula, AvailabilityAndOee) {
  // Availability is the second argument over the first, as a percentage: 6 of 8 gives 75. A zero
  // or negative first argument yields 0 instead of a division.
  EXPECT_EQ(CalcularDisponibilidade(0, 0), 0);
  EXPECT_EQ(CalcularDisponibilidade(-1, 3), 0);
  EXPECT_DOUBLE_EQ(CalcularDisponibilidade(8, 6), 75);
  // The OEE multiplies the three percentages and divides by 10000: 80 × 100 × 50 / 10000 = 40. Any
  // zero factor therefore gives 0.
  EXPECT_DOUBLE_EQ(CalcularOee(80, 100, 50), 40);
  EXPECT_DOUBLE_EQ(CalcularOee(0, 100, 75), 0);
}

// ---------------------------------------------------------------------------------------------------------
// Units

TEST(OeeUnidades, IdentityColumnsOfDaysWeeksAndMonths) {
  // For a week, ano is the year that owns the week, while mes stays the month of the unit's start.
  // semana is 0 for months, and dia is 0 for weeks and months.
  struct Case {
    const char* name;
    EPeriodoOee periodo;
    TDateTime data;
    TDateTime inicio;
    int ano, mes, semana, dia;
    const char* semanaAno;
    const char* texto;
  } cases[] = {
      {"a Tuesday", EPeriodoOee::Diario, encodeDateTime(2024, 3, 5, 10), encodeDate(2024, 3, 5), 2024, 3, 10, 5,
       "10/24", "05/03/2024"},
      {"a day of week 1 of the next year keeps its calendar year", EPeriodoOee::Diario, encodeDate(2025, 12, 29),
       encodeDate(2025, 12, 29), 2025, 12, 1, 29, "01/25", "29/12/2025"},
      {"a mid-year week", EPeriodoOee::Semanal, encodeDate(2024, 3, 7), encodeDate(2024, 3, 4), 2024, 3, 10, 0,
       "10/24", "10/2024"},
      {"the week of Monday 29 December 2025 is week 1 of 2026", EPeriodoOee::Semanal, encodeDate(2025, 12, 31),
       encodeDate(2025, 12, 29), 2026, 12, 1, 0, "01/26", "1/2026"},
      {"the week of Monday 30 December 2024 is week 1 of 2025", EPeriodoOee::Semanal, encodeDate(2025, 1, 2),
       encodeDate(2024, 12, 30), 2025, 12, 1, 0, "01/25", "1/2025"},
      {"Sunday 3 January 2021 belongs to week 53 of 2020", EPeriodoOee::Semanal, encodeDate(2021, 1, 3),
       encodeDate(2020, 12, 28), 2020, 12, 53, 0, "53/20", "53/2020"},
      {"February of a leap year", EPeriodoOee::Mensal, encodeDate(2024, 2, 10), encodeDate(2024, 2, 1), 2024, 2, 0,
       0, "00/24", "2/2024"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A day keeps its calendar year even when its week belongs to the next year: 29 December 2025
    // gets ano 2025 with semana 1. A week starting that same Monday gets ano 2026 and mes 12
    // instead.
    const TUnidadeOee u = UnidadeOee(c.periodo, c.data);
    EXPECT_EQ(u.inicio, c.inicio);
    EXPECT_EQ(u.ano, c.ano);
    EXPECT_EQ(u.mes, c.mes);
    EXPECT_EQ(u.semana, c.semana);
    EXPECT_EQ(u.dia, c.dia);
    // SemanaAno pads the week to two digits and uses the last two digits of ano, with "00" for
    // months. Texto gives dd/mm/yyyy for days and the unpadded week or month over the four-digit
    // year, as in "1/2026" and "2/2024".
    EXPECT_EQ(u.SemanaAno(), c.semanaAno);
    EXPECT_EQ(u.Texto(), c.texto);
  }
}

// Each unit ends at 23:59:59.999 of its last day, so consecutive units meet without overlap, and
// ProximaUnidade starts at the following midnight. The week of Tuesday 5 March runs from Monday 4
// to Sunday 10, and the month of 31 January ends that same day.
TEST(OeeUnidades, BoundsAndNextUnits) {
  const TUnidadeOee dia = UnidadeOee(EPeriodoOee::Diario, encodeDateTime(2024, 3, 5, 10));
  EXPECT_EQ(toMilliseconds(dia.fim), toMilliseconds(encodeDateTime(2024, 3, 5, 23, 59, 59, 999)));
  EXPECT_EQ(ProximaUnidade(dia).inicio, encodeDate(2024, 3, 6));
  const TUnidadeOee semana = UnidadeOee(EPeriodoOee::Semanal, encodeDate(2024, 3, 5));
  EXPECT_EQ(toMilliseconds(semana.fim), toMilliseconds(encodeDateTime(2024, 3, 10, 23, 59, 59, 999)));
  EXPECT_EQ(ProximaUnidade(semana).inicio, encodeDate(2024, 3, 11));
  const TUnidadeOee mes = UnidadeOee(EPeriodoOee::Mensal, encodeDate(2024, 1, 31));
  EXPECT_EQ(toMilliseconds(mes.fim), toMilliseconds(encodeDateTime(2024, 1, 31, 23, 59, 59, 999)));
  EXPECT_EQ(ProximaUnidade(mes).inicio, encodeDate(2024, 2, 1));
}

// ---------------------------------------------------------------------------------------------------------
// On a database

class OeeCalcTest : public krx::testing::BancoProducaoTest {
 protected:
  // Every test gets a fresh production database seeded from kSemente. The company cache is cleared
  // on both sides so company data read by one test is not reused by the next.
  void SetUp() override {
    abrirBancoProducao("OEE", {testing::kSemente});
    foundation::LimparCacheEmpresasParaTestes();
  }
  void TearDown() override { foundation::LimparCacheEmpresasParaTestes(); }

  TCalculoOee calculo() {
    // Each line the calculation logs is appended to log_, which linhas and texto read back
    // afterwards.
    return TCalculoOee(conn_, [this](const std::string& linha) { log_.push_back(linha); });
  }
  /// The lines logged so far without the empty line that follows each.
  std::vector<std::string> linhas() const {
    std::vector<std::string> r;
    // The loop steps by two because every logged line is expected to be followed by an empty one.
    // An odd count or a non-empty follower fails the expectation for that line.
    for (std::size_t i = 0; i < log_.size(); i += 2) {
      r.push_back(log_[i]);
      EXPECT_TRUE(i + 1 < log_.size() && log_[i + 1].empty()) << log_[i];
    }
    return r;
  }
  std::string texto() const {
    std::string r;
    // Joining with "\n" turns each line and its empty follower into text ending in "\n\n", which
    // several searches below include.
    for (const auto& l : log_) r += l + "\n";
    return r;
  }

  // Seeds and queries the same connection that the calculations use.
  DadosOee dados_{conn_};
  std::vector<std::string> log_;
  // Fixes now at Tuesday 5 March 2024 10:00, so every walk ends with the unit of 5 March, or its
  // week or month.
  ScopedClock relogio_{encodeDateTime(2024, 3, 5, 10, 0)};
};

TEST_F(OeeCalcTest, ValuesOfTheReferenceDayPerLevel) {
  dados_.diaDeReferencia();
  TCalculoOee c(conn_, {});
  // Monday 4 March 2024, the day that diaDeReferencia fills with records and processes.
  const TUnidadeOee dia = UnidadeOee(EPeriodoOee::Diario, encodeDate(2024, 3, 4));
  // Machine 100's OEE of 70 is 75 × 93.33 / 100. Machine 101 has availability but no finished
  // process, so its performance and OEE are 0. Here the lathe type and the company get the same
  // 62.5 and 93.33.
  struct Case {
    const char* name;
    ENivelOee nivel;
    int codigo;
    double disponibilidade, performance, oee;
  } cases[] = {
      {"machine with sensor records and three finished processes", ENivelOee::Maquina, 100, 75, kTresProcessos, 70},
      {"machine without finished processes", ENivelOee::Maquina, 101, 50, 0, 0},
      {"machine without sensor records in the shift", ENivelOee::Maquina, 110, 0, 0, 0},
      {"lathes", ENivelOee::TipoServico, 10, 62.5, kTresProcessos, 62.5 * kTresProcessos / 100},
      {"milling", ENivelOee::TipoServico, 11, 0, 0, 0},
      {"company", ENivelOee::Empresa, 0, 62.5, kTresProcessos, 62.5 * kTresProcessos / 100},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // CalcularValores takes a level, a code (0 for the company here) and the unit's bounds, so one
    // call serves any period.
    const TValoresOee v = c.CalcularValores(k.nivel, k.codigo, dia.inicio, dia.fim);
    EXPECT_NEAR(v.disponibilidade, k.disponibilidade, 1e-9);
    EXPECT_NEAR(v.performance, k.performance, 1e-9);
    // Quality is 100 in every case.
    EXPECT_EQ(v.qualidade, 100);
    EXPECT_NEAR(v.oee, k.oee, 1e-9);
  }
  // March: the Sunday record and process P5 (1 estimated, 4 realised) count too.
  const TUnidadeOee marco = UnidadeOee(EPeriodoOee::Mensal, encodeDate(2024, 3, 4));
  const TValoresOee v = c.CalcularValores(ENivelOee::Maquina, 100, marco.inicio, marco.fim);
  // 7/9 gives 77.78 percent, and the four ratios 0.8, 1, 1 and 0.25 give 76.25 percent. The OEE is
  // their product over 100.
  EXPECT_NEAR(v.disponibilidade, 7.0 / 9 * 100, 1e-9);
  EXPECT_NEAR(v.performance, (0.8 + 1 + 1 + 0.25) / 4 * 100, 1e-9);
  EXPECT_NEAR(v.oee, 7.0 / 9 * (0.8 + 1 + 1 + 0.25) / 4 * 100, 1e-9);
}

TEST_F(OeeCalcTest, ListsHoldTheActiveSensorisedTypesAndMachinesOfTheCompany) {
  TCalculoOee c(conn_, {});
  std::vector<int> tipos, maquinas;
  for (const auto& t : c.TiposMaquina(1)) tipos.push_back(t.codigo);
  for (const auto& m : c.Maquinas(1)) maquinas.push_back(m.codigo);
  // Both lists are sorted first because only membership is checked, not the order the calculation
  // returns.
  std::sort(tipos.begin(), tipos.end());
  std::sort(maquinas.begin(), maquinas.end());
  EXPECT_EQ(tipos, (std::vector<int>{10, 11}));
  EXPECT_EQ(maquinas, (std::vector<int>{100, 101, 110, 120}));
}

TEST_F(OeeCalcTest, RowsAreInsertedOnceWithTheirIdentityAndUpdatedAfterwards) {
  dados_.diaDeReferencia();
  TCalculoOee c(conn_, {});
  const TUnidadeOee dia = UnidadeOee(EPeriodoOee::Diario, encodeDate(2024, 3, 4));
  const TUnidadeOee semana = UnidadeOee(EPeriodoOee::Semanal, encodeDate(2024, 3, 4));
  const TUnidadeOee mes = UnidadeOee(EPeriodoOee::Mensal, encodeDate(2024, 3, 4));
  // The second pass recalculates the same three units at every level. It must update the rows the
  // first pass inserted, so each table ends with one row per period.
  for (int vez = 0; vez < 2; ++vez) {
    for (const TUnidadeOee* u : {&dia, &semana, &mes}) {
      // The company level takes no entry, hence nullptr. The type and machine entries carry the
      // company, code and name, and the queries below find that name in the rows.
      c.CalcularUnidade(ENivelOee::Empresa, 1, nullptr, *u);
      TEntradaOee tipo{1, 10, "TORNO"};
      c.CalcularUnidade(ENivelOee::TipoServico, 1, &tipo, *u);
      TEntradaOee maquina{1, 100, "TORNO 01"};
      c.CalcularUnidade(ENivelOee::Maquina, 1, &maquina, *u);
    }
  }
  EXPECT_EQ(dados_.contar("TKPI"), 3);
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO"), 3);
  EXPECT_EQ(dados_.contar("TOEE"), 3);
  // Rows are identified per period: daily rows are TIPO_INDICADOR 3 with week and day, weekly rows
  // are 2 with the week and DIA 0, and monthly rows are 1 with SEMANA and DIA 0.
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3 and ANO = 2024 and MES = 3 and SEMANA = 10 and DIA = 4"), 1);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 2 and ANO = 2024 and MES = 3 and SEMANA = 10 and DIA = 0"), 1);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 1 and ANO = 2024 and MES = 3 and SEMANA = 0 and DIA = 0"), 1);
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where COD_TP_SERVICO = 10 and TP_SERVICO = 'TORNO' and TIPO_INDICADOR = 3 "
                          "and SEMANA_ANO = '10/24'"),
            1);
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where TIPO_INDICADOR = 1 and SEMANA_ANO = '00/24'"), 1);
  EXPECT_EQ(dados_.contar("TOEE where COD_MAQUINA = 100 and NOME_MAQUINA = 'TORNO 01' and TIPO_INDICADOR = 3 and "
                          "DIA = 4"),
            1);
  // All three machine rows get a generated CODIGO of at least 15 characters.
  EXPECT_EQ(dados_.contar("TOEE where length(CODIGO) >= 15"), 3);
  // The daily machine row holds the same 70 as the reference case for machine 100.
  EXPECT_NEAR(dados_.valor("select OEE from TOEE where TIPO_INDICADOR = 3", "OEE"), 70, 1e-9);

  // A row inserted by another engine for the same unit is found and updated, not doubled.
  conn_.execute("delete from TOEE");
  // This row has the daily unit's identity columns but a CODIGO the calculation does not generate.
  // Finding it shows the lookup goes by company, machine, period and date columns rather than by
  // code.
  conn_.execute("insert into TOEE (COD_EMPRESA, CODIGO, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) "
                "values (1, 'JAEXISTE', 100, 3, 2024, 3, 10, 4)");
  TEntradaOee maquina{1, 100, "TORNO 01"};
  c.CalcularUnidade(ENivelOee::Maquina, 1, &maquina, dia);
  EXPECT_EQ(dados_.contar("TOEE"), 1);
  // The row was inserted without PERFORMANCE, so 93.33 shows that the update reached it.
  EXPECT_NEAR(dados_.valor("select PERFORMANCE from TOEE where CODIGO = 'JAEXISTE'", "PERFORMANCE"), kTresProcessos,
              1e-9);
}

TEST_F(OeeCalcTest, TheWeeksAroundNewYearKeepRowsOfTheirOwn) {
  // The clock moves to Thursday 2 January 2025, so the weekly walk ends with the week of Monday 30
  // December 2024.
  setClock([] { return encodeDateTime(2025, 1, 2, 10, 0); });
  // Week 1 of 2024 (Monday 1 January 2024): the lathe works all of its 4 hours in the shift; the week of
  // Monday 30 December 2024 (week 1 of 2025): half of them.
  dados_.sensor(1, encodeDateTime(2024, 1, 2, 8), 4, true, true);
  dados_.sensor(1, encodeDateTime(2024, 12, 31, 8), 2, true, true);
  dados_.sensor(1, encodeDateTime(2024, 12, 31, 10), 2, false, true);
  auto c = calculo();
  c.ExecutarCalculos_Semanal(1, encodeDate(2024, 1, 1));

  // From Monday 1 January 2024 to Monday 30 December 2024 there are 364 days of the leap year,
  // that is 52 weeks, so the walk covers 53 Mondays. Two of those weeks are numbered 1, and ANO
  // tells them apart.
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 2"), 53);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 2 and SEMANA = 1"), 2);
  EXPECT_NEAR(dados_.valor("select DISPONIBILIDADE from TOEE where TIPO_INDICADOR = 2 and COD_MAQUINA = 100 and "
                           "ANO = 2024 and SEMANA = 1",
                           "DISPONIBILIDADE"),
              100, 1e-9);
  EXPECT_NEAR(dados_.valor("select DISPONIBILIDADE from TOEE where TIPO_INDICADOR = 2 and COD_MAQUINA = 100 and "
                           "ANO = 2025 and SEMANA = 1",
                           "DISPONIBILIDADE"),
              50, 1e-9);
  // The type row of the week starting in December carries ANO 2025 but MES 12.
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where TIPO_INDICADOR = 2 and COD_TP_SERVICO = 10 and ANO = 2025 and "
                          "SEMANA = 1 and SEMANA_ANO = '01/25' and MES = 12"),
            1);
  // The stored last unit is the start of the last week walked, the week holding the clock's date.
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_EMPRESA_SEMANAL"), "2024-12-30T00:00:00.000Z");
  EXPECT_NE(texto().find("\t\tCalculando OEE da empresa para a semana \"1/2025\"\n"), std::string::npos) << texto();
}

TEST_F(OeeCalcTest, FirstDailyRunFromTheFirstOfMarchCalculatesEveryDayThenOnlyToday) {
  dados_.diaDeReferencia();
  auto c = calculo();
  c.ExecutarCalculos_Diario(1, encodeDateTime(2024, 3, 1, 15, 30));
  // 1 to 5 March, for the company, two machine types and four machines.
  EXPECT_EQ(c.UnidadesCalculadas(), 5 * 7);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3"), 5);
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where TIPO_INDICADOR = 3"), 10);
  EXPECT_EQ(dados_.contar("TOEE where TIPO_INDICADOR = 3"), 20);
  // A daily run writes no weekly or monthly rows.
  EXPECT_EQ(dados_.contar("TOEE where TIPO_INDICADOR <> 3"), 0);
  for (const char* chave : {"DT_ULT_CALC_OEE_EMPRESA_DIARIO", "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO",
                            "DT_ULT_CALC_OEE_MAQUINA_DIARIO"}) {
    SCOPED_TRACE(chave);
    // Every level stores the last day it walked, today, as its last unit.
    EXPECT_EQ(dados_.chave(chave), "2024-03-05T00:00:00.000Z");
  }
  EXPECT_NEAR(dados_.valor("select OEE from TOEE where TIPO_INDICADOR = 3 and COD_MAQUINA = 100 and DIA = 4", "OEE"),
              70, 1e-9);
  EXPECT_NEAR(dados_.valor("select OEE from TKPI where TIPO_INDICADOR = 3 and DIA = 4", "OEE"),
              62.5 * kTresProcessos / 100, 1e-9);
  // Machine 100 has no sensor record on 5 March yet, which gives availability 0.
  EXPECT_EQ(dados_.valor("select DISPONIBILIDADE from TOEE where TIPO_INDICADOR = 3 and COD_MAQUINA = 100 and DIA = 5",
                         "DISPONIBILIDADE"),
            0);

  // New records on the 4th and today: the next run takes only today.
  dados_.sensor(1, encodeDateTime(2024, 3, 4, 20), 8, false, true);
  dados_.sensor(1, encodeDateTime(2024, 3, 5, 8), 1, true, true);
  auto d = calculo();
  // The base date is unchanged, but the stored keys of 5 March take over, so d calculates only the
  // seven entries of 5 March. Day 4 keeps its 75 although a record was added on it.
  d.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 1));
  EXPECT_EQ(d.UnidadesCalculadas(), 7);
  // Recalculating today updates its rows instead of adding any, so the count stays 20.
  EXPECT_EQ(dados_.contar("TOEE where TIPO_INDICADOR = 3"), 20);
  EXPECT_NEAR(dados_.valor("select DISPONIBILIDADE from TOEE where TIPO_INDICADOR = 3 and COD_MAQUINA = 100 and "
                           "DIA = 4",
                           "DISPONIBILIDADE"),
              75, 1e-9);
  // The record at 8:00 on 5 March now gives machine 100 full availability for today.
  EXPECT_NEAR(dados_.valor("select DISPONIBILIDADE from TOEE where TIPO_INDICADOR = 3 and COD_MAQUINA = 100 and "
                           "DIA = 5",
                           "DISPONIBILIDADE"),
              100, 1e-9);
}

TEST_F(OeeCalcTest, StoredLastUnitsBeforeTodayAreRecalculatedFromThereAndTheResetMarkerFromTheFirstApproval) {
  // This order's approval on 27 February, later than the base date of 20 February, is where the
  // machine walk restarts from the reset marker.
  conn_.execute("insert into TOS (COD_EMPRESA, CODIGO, DT_APROVACAO) values (1, 500, :A)",
                {{"A", db::Value::date(encodeDateTime(2024, 2, 27, 9))}});
  dados_.gravarChave("DT_ULT_CALC_OEE_EMPRESA_DIARIO", "2024-03-03T00:00:00.000Z");
  dados_.gravarChave("DT_ULT_CALC_OEE_TP_SERVICO_DIARIO", "2024-03-09T00:00:00.000Z");  // after today
  dados_.gravarChave("DT_ULT_CALC_OEE_MAQUINA_DIARIO", "0100-01-01T00:00:00.000Z");
  auto c = calculo();
  // The company key of 3 March restarts that walk at 3 March. The type key lies after today, so
  // only today is walked. The machine key holds the reset marker, which yields 27, 28 and 29
  // February plus 1 to 5 March: 8 days for 4 machines.
  c.ExecutarCalculos_Diario(1, encodeDate(2024, 2, 20));
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3"), 3);                // 3, 4 and 5 March
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where TIPO_INDICADOR = 3"), 2);     // today only
  EXPECT_EQ(dados_.contar("TOEE where TIPO_INDICADOR = 3"), 4 * 8);            // 27 February to 5 March
  // The key that lay after today is rewritten to today.
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_TP_SERVICO_DIARIO"), "2024-03-05T00:00:00.000Z");
}

TEST_F(OeeCalcTest, LogLinesOfADailyRun) {
  auto c = calculo();
  // The lists are taken before the run, so the expected lines name the entries in the order the
  // lists return them, which the walk's lines must follow.
  const auto tipos = c.TiposMaquina(1);
  const auto maquinas = c.Maquinas(1);
  c.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 5));
  // No key is stored and the base date is today, so each level walks a single day.
  std::vector<std::string> esperado = {
      "\tCalculando OEE diário para a empresa...",
      "\t\tCalculando OEE da empresa para o dia \"05/03/2024\"",
      "\tCalculo de OEE diário para a empresa terminado com sucesso!",
      "\tCalculando OEE diário para tipos de serviço...",
      "\t\tCalculando OEE para o dia \"05/03/2024\"",
  };
  for (std::size_t i = 0; i < tipos.size(); ++i) {
    // The counter shows position over total: "/2" for the types and "/4" for the machines of
    // company 1.
    esperado.push_back("\t\t\tCalculando OEE diário para o tipo de serviço \"" + tipos[i].nome + "\" (" +
                       std::to_string(i + 1) + "/2)...");
  }
  // A level's closing line for the day names only the last entry walked.
  esperado.push_back("\t\tCalculo de OEE diário para o tipo de serviço \"" + tipos.back().nome +
                     "\" terminado com sucesso!");
  esperado.push_back("\tCalculo de OEE diário para tipos de serviço terminado com sucesso!");
  esperado.push_back("\tCalculando OEE diário para máquinas...");
  esperado.push_back("\t\tCalculando OEE para o dia \"05/03/2024\"");
  for (std::size_t i = 0; i < maquinas.size(); ++i) {
    esperado.push_back("\t\t\tCalculando OEE diário para a máquina \"" + maquinas[i].nome + "\" (" +
                       std::to_string(i + 1) + "/4)...");
  }
  esperado.push_back("\t\tCalculo de OEE diário para a máquina \"" + maquinas.back().nome +
                     "\" terminado com sucesso!");
  esperado.push_back("\tCalculo de OEE diário para máquinas terminado com sucesso!");
  // Comparing whole vectors checks the order and also that no other line was logged.
  EXPECT_EQ(linhas(), esperado);
}

TEST_F(OeeCalcTest, LogLinesOfWeeklyAndMonthlyUnits) {
  auto c = calculo();
  c.ExecutarCalculos_Semanal(1, encodeDate(2024, 3, 5));
  c.ExecutarCalculos_Mensal(1, encodeDate(2024, 3, 5));
  // Only substrings are searched here. They are matched byte for byte, accents included, so
  // "Cálculo" in the monthly type and machine lines and "Calculo" elsewhere must stay as they are.
  const std::string t = texto();
  for (const char* linha : {
           "\t\tCalculando OEE da empresa para a semana \"10/2024\"\n",
           "\t\tCalculando OEE para a semana \"10/2024\"\n",
           "\t\t\tCalculando OEE semanal para a máquina \"TORNO 01\" (",
           "\tCalculo de OEE semanal para máquinas terminado com sucesso!\n",
           "\t\tCalculo de OEE semanal para o tipo de serviço \"",
           "\t\tCalculando OEE para o mês da empresa \"3/2024\"\n",
           "\t\tCalculando OEE para o mês \"3/2024\"\n",
           "\t\tCálculo de OEE mensal para o tipo de serviço \"",
           "\t\tCálculo de OEE mensal para a máquina \"",
           "\tCalculo de OEE mensal para a empresa terminado com sucesso!\n",
       }) {
    EXPECT_NE(t.find(linha), std::string::npos) << linha << "\n" << t;
  }
}

TEST_F(OeeCalcTest, AFailingUnitIsLoggedAndTheWalkGoesOnAndStoresIt) {
  // Without TOEE and TKPI every company and machine unit fails, while the type units, written to
  // TKPI_TP_SERVICO, still succeed.
  conn_.execute("drop table TOEE");
  conn_.execute("drop table TKPI");
  auto c = calculo();
  c.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 4));
  c.ExecutarCalculos_Semanal(1, encodeDate(2024, 3, 4));
  const std::string t = texto();
  // A failed unit logs its error line, an empty line and then the server's message, one level
  // deeper. Company errors sit at three tabs and machine errors at four.
  EXPECT_NE(t.find("\t\t\tErro ao calcular OEE diário (04/03/2024 00:00:00) da empresa!\n\n\t\t\t"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\t\t\t\tErro ao calcular OEE diário (05/03/2024 00:00:00) da máquina \"TORNO 02\".\n\n\t\t\t\t"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\t\t\tErro ao calcular OEE semanal da empresa (\"10/2024\")\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\t\t\t\tErro ao calcular OEE semanal (\"04/03/2024 00:00:00\" até \"10/03/2024 23:59:59\") da "
                   "máquina \"FRESA 01\".\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("TOEE"), std::string::npos) << "the server's message names the table\n" << t;
  // The types were calculated and every walk stored its last unit.
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO where TIPO_INDICADOR = 3"), 4);
  // Failing units still move the key to 5 March, so the next run does not walk them again.
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_EMPRESA_DIARIO"), "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_MAQUINA_DIARIO"), "2024-03-05T00:00:00.000Z");
  EXPECT_NE(t.find("\tCalculo de OEE semanal para máquinas terminado com sucesso!"), std::string::npos) << t;
}

TEST_F(OeeCalcTest, AFailureOutsideTheUnitsPropagates) {
  conn_.execute("drop table TTP_MAQU");
  auto c = calculo();
  // Dropping TTP_MAQU breaks a query made outside any unit, so the call throws instead of logging
  // and going on.
  EXPECT_THROW(c.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 5)), std::exception);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3"), 1);  // the company walk ran before
}

// A progress key that cannot be read (here the reset marker, which reads back through the orders) ends the
// run; walking again from the base date would recalculate every unit since then.
TEST_F(OeeCalcTest, AProgressKeyThatCannotBeReadEndsTheRunWithoutCalculating) {
  // With the company key at 4 March, the company walks 4 and 5 March. The type key holds the reset
  // marker, and reading it needs TOS.
  dados_.gravarChave("DT_ULT_CALC_OEE_EMPRESA_DIARIO", "2024-03-04T00:00:00.000Z");
  dados_.gravarChave("DT_ULT_CALC_OEE_TP_SERVICO_DIARIO", "0100-01-01T00:00:00.000Z");
  conn_.execute("drop table TOS");
  auto c = calculo();
  try {
    c.ExecutarCalculos_Diario(1, encodeDate(2024, 1, 1));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    // The message names the key that could not be read.
    EXPECT_NE(std::string(e.what()).find("\"DT_ULT_CALC_OEE_TP_SERVICO_DIARIO\": "), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(c.UnidadesCalculadas(), 2);  // the company's 4 and 5 March
  // No type unit was calculated and the key is left as it was, so the next run reads it again.
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO"), 0);
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_TP_SERVICO_DIARIO"), "0100-01-01T00:00:00.000Z");
}

TEST_F(OeeCalcTest, ATerminatedWalkStopsAtTheNextUnit) {
  int unidades = 0;
  // The third argument is asked before each unit. Here it turns true once the log has counted two
  // company days.
  TCalculoOee c(
      conn_,
      [&](const std::string& linha) {
        if (linha.find("Calculando OEE da empresa para o dia") != std::string::npos) ++unidades;
      },
      [&] { return unidades >= 2; });
  // The walk starts at 1 March, so 1 and 2 March are calculated. The stop keeps 3 March and every
  // later level from running.
  c.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 1));
  EXPECT_EQ(unidades, 2);
  EXPECT_EQ(dados_.contar("TKPI_TP_SERVICO"), 0);
  // The stored key is the last unit actually calculated.
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_EMPRESA_DIARIO"), "2024-03-02T00:00:00.000Z");
}

TEST_F(OeeCalcTest, TheStoredDateFollowsTheCommittedRows) {
  // Two units per transaction; the check before the second commit refuses it (this server may no longer
  // write, for instance). The first two days are committed and stored; the next two are rolled back, their
  // date is not stored and the walk ends with the error, so the next run starts again from the second day.
  auto c = calculo();
  // Two units go into each transaction, as the comment above says. The hour limit is not reached
  // in this run.
  c.DefinirLimitesLote({2, std::chrono::hours(1)});
  int commits = 0;
  c.DefinirVerificacaoAntesDoCommit([&] {
    // The first commit passes and the second one throws.
    if (++commits == 2) throw std::runtime_error("sem permissão para gravar");
  });
  EXPECT_THROW(c.ExecutarCalculos_Diario(1, encodeDate(2024, 3, 1)), std::runtime_error);
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3"), 2);
  // Only days 1 and 2 remain, because the rollback took 3 and 4 away.
  EXPECT_EQ(dados_.contar("TKPI where TIPO_INDICADOR = 3 and DIA in (1, 2)"), 2);
  EXPECT_EQ(dados_.chave("DT_ULT_CALC_OEE_EMPRESA_DIARIO"), "2024-03-02T00:00:00.000Z");
  // The failed commit leaves no transaction open on the connection.
  EXPECT_FALSE(conn_.backend().inTransaction());
}

}  // namespace
}  // namespace krx::engines::oee
