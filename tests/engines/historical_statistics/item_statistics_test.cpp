// Per-item statistics by day: samples, writes of machines, service types and sub-groups, weekly rows and
// their booked hours, the queue configuration, the days-to-objective countdown and the confidence level.
#include <gtest/gtest.h>

#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "tests/engines/historical_statistics/historical_fixture.h"

namespace krx::engines::historical_statistics::testing {
namespace {

// Hour and minute default to zero, so dt(2024, 3, 2) is midnight and a step from dt(2024, 3, 2) to
// dt(2024, 3, 2, 20) spans 20 h.
TDateTime dt(int y, int m, int d, int h = 0, int n = 0) { return encodeDateTime(y, m, d, h, n); }

// Item keys handed to CalcularEstatisticaItem: a machine, a service type and a sub-group. The
// queries below read their rows in TMAQUINA, TTP_MAQU and TSUB_GRUPO_SERV_TER.
const ItemEstatistica kMaquina100{ETipoItem::tiMaquina, 100, 0};
const ItemEstatistica kTipo10{ETipoItem::tiTipoServico, 10, 0};
const ItemEstatistica kSubGrupo11{ETipoItem::tiSubGrupo, 1, 1};

// Adds nothing to HistoricoTest. The alias only groups these tests under one suite name.
class EstatisticaItemTest : public HistoricoTest {};

TEST_F(EstatisticaItemTest, TwoSamplesOfAMachineAreWrittenWithTheirWeeklyRow) {
  // 10 h with 4 booked and 20 h with 6 booked.
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 3, 1, 8), .ultimoApont = dt(2024, 3, 1, 18),
                   .apontadas = 4});
  // Lead time is last booking minus release: 20 h here with 6 booked. Together with order 1 (10 h,
  // 4 booked) this gives waste samples of 6 and 14.
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 3, 2), .ultimoApont = dt(2024, 3, 2, 20),
                   .apontadas = 6});
  // Not samples: previous step completed after the last booking, 750 h, last booking before the 90-day
  // window (window from 2023-12-06), another machine, an order left out of the statistics.
  passoFinalizado({.os = 3, .codigo = "C", .liberacao = dt(2024, 3, 3, 10), .ultimoApont = dt(2024, 3, 3, 8)});
  // Release 750 h before the last booking, to show that a sample this long is rejected.
  passoFinalizado({.os = 4, .codigo = "D", .liberacao = dt(2024, 3, 4) - 750.0 / 24, .ultimoApont = dt(2024, 3, 4)});
  passoFinalizado({.os = 5, .codigo = "E", .liberacao = dt(2023, 12, 5, 8), .ultimoApont = dt(2023, 12, 5, 20)});
  // A step on machine 101 counts only for that machine. It is machine 101's single sample, so its
  // TEMPO_TAKT stays null (see the count below).
  passoFinalizado({.os = 6, .codigo = "F", .liberacao = dt(2024, 3, 1), .ultimoApont = dt(2024, 3, 1, 5),
                   .maquina = 101});
  // Order 7 is otherwise a valid 7 h sample. The update below is the only thing that keeps it out.
  passoFinalizado({.os = 7, .codigo = "G", .liberacao = dt(2024, 3, 1), .ultimoApont = dt(2024, 3, 1, 7)});
  sql("update TOS set INCLUIR_SERV_ESTATIST_DDO = 0 where CODIGO = 7");

  // The day argument is the calculation date. The 90-day window ends there, and the date picks the
  // ISO week of the weekly row.
  ASSERT_TRUE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 3, 5)));

  // Mean of 10 and 20.
  EXPECT_NEAR(real("select TEMPO_TAKT from TMAQUINA where CODIGO = 100"), 15, 1e-9);
  // Sample deviation with n - 1: sqrt(((10-15)^2 + (20-15)^2) / 1) = sqrt(50).
  EXPECT_NEAR(real("select DESVIO_PADRAO from TMAQUINA where CODIGO = 100"), 7.0710678, 1e-6);
  // Waste is lead time minus booked hours: (10-4 + 20-6) / 2 = (6 + 14) / 2.
  EXPECT_NEAR(real("select TEMPO_DESPERDICIO from TMAQUINA where CODIGO = 100"), 10, 1e-9);
  // sqrt(((6-10)^2 + (14-10)^2) / 1) = sqrt(32).
  EXPECT_NEAR(real("select DESVIO_PADRAO_DESPERDICIO from TMAQUINA where CODIGO = 100"), 5.6568542, 1e-6);
  EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TMAQUINA where CODIGO = 100"), 2);
  // Only machine 100 was written. Machine 101 had one sample and kept its null takt.
  EXPECT_EQ(inteiro("select count(*) from TMAQUINA where TEMPO_TAKT is not null"), 1);

  ASSERT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA"), 1);
  EXPECT_EQ(inteiro("select COD_EMPRESA from TKPI_INFO_MAQUINA"), 1);
  EXPECT_EQ(inteiro("select COD_MAQUINA from TKPI_INFO_MAQUINA"), 100);
  EXPECT_EQ(texto("select MAQUINA from TKPI_INFO_MAQUINA"), "TORNO 1");
  // The reset test below counts 91 daily, 14 weekly and 4 monthly rows under indicators 3, 2 and
  // 1, so 2 is the weekly row.
  EXPECT_EQ(inteiro("select TIPO_INDICADOR from TKPI_INFO_MAQUINA"), 2);
  EXPECT_EQ(inteiro("select ANO from TKPI_INFO_MAQUINA"), 2024);
  EXPECT_EQ(inteiro("select MES from TKPI_INFO_MAQUINA"), 3);
  // 2024-03-05 is the Tuesday of ISO week 10.
  EXPECT_EQ(inteiro("select SEMANA from TKPI_INFO_MAQUINA"), 10);
  // Week and two-digit year, each zero-padded: see "01/25" in the new-year test.
  EXPECT_EQ(texto("select SEMANA_ANO from TKPI_INFO_MAQUINA"), "10/24");
  // The row key is generated. The test checks only its length and reuses its value later to prove
  // the row was updated, not replaced.
  EXPECT_GE(texto("select CODIGO from TKPI_INFO_MAQUINA").size(), 15u);
  EXPECT_NEAR(real("select TEMPO_TAKT from TKPI_INFO_MAQUINA"), 15, 1e-9);
  EXPECT_NEAR(real("select DESVIO_PADRAO from TKPI_INFO_MAQUINA"), 7.0710678, 1e-6);
  EXPECT_NEAR(real("select TEMPO_DESPERDICIO from TKPI_INFO_MAQUINA"), 10, 1e-9);
  EXPECT_NEAR(real("select DESVIO_PADRAO_DESPERDICIO from TKPI_INFO_MAQUINA"), 5.6568542, 1e-6);
  EXPECT_EQ(linhasCom("\tAtualizando informações da máquina \"100\"..."), 1);

  // The next day of the same week updates the row.
  const std::string codigo = texto("select CODIGO from TKPI_INFO_MAQUINA");
  // Zeroes the stored takt so that the second run's rewrite shows up as 15 again.
  sql("update TKPI_INFO_MAQUINA set TEMPO_TAKT = 0");
  // 6 March falls in the same ISO week, so the existing row is found by week and updated in place.
  ASSERT_TRUE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 3, 6)));
  EXPECT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA"), 1);
  EXPECT_EQ(texto("select CODIGO from TKPI_INFO_MAQUINA"), codigo);
  EXPECT_NEAR(real("select TEMPO_TAKT from TKPI_INFO_MAQUINA"), 15, 1e-9);
}

// Machine 100 starts with values 7 and 5 that a write would replace.
TEST_F(EstatisticaItemTest, OneSampleKeepsThePreviousValues) {
  sql("update TMAQUINA set TEMPO_TAKT = 7, QTDE_AMOSTRA = 5 where CODIGO = 100");
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 3, 1, 8), .ultimoApont = dt(2024, 3, 1, 18)});

  // A single sample is too few: the call returns false, keeps the stored values and writes no
  // weekly row.
  EXPECT_FALSE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 3, 5)));
  EXPECT_EQ(real("select TEMPO_TAKT from TMAQUINA where CODIGO = 100"), 7);
  EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TMAQUINA where CODIGO = 100"), 5);
  EXPECT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA"), 0);
}

// First pass: mean (10*10 + 32) / 11 = 12. Deviation sqrt((10*4 + 20^2) / 10) = sqrt(44) = 6.633.
TEST_F(EstatisticaItemTest, OutlierOfAServiceTypeIsLeftOutOfTheWrittenValues) {
  // Ten 10 h steps (4 h booked) and one of 32 h, on both lathes: mean 12 and sigma 6.633 in the first pass.
  for (int i = 0; i < 10; ++i) {
    // Even indices go to lathe 100 and odd ones to 101. Both lathes belong to type 10, so all ten
    // count for the type.
    passoFinalizado({.os = 10 + i, .codigo = "P" + std::to_string(i), .liberacao = dt(2024, 2, 1 + i, 6),
                     .ultimoApont = dt(2024, 2, 1 + i, 16), .maquina = i % 2 == 0 ? 100 : 101, .apontadas = 4});
  }
  // 20 February 00:00 to 21 February 08:00 is 32 h, the outlier.
  passoFinalizado({.os = 30, .codigo = "X", .liberacao = dt(2024, 2, 20), .ultimoApont = dt(2024, 2, 21, 8)});

  // With the 32 h step dropped, the ten 10 h samples give takt 10, deviation 0 and waste 10 - 4 =
  // 6.
  ASSERT_TRUE(calculo().CalcularEstatisticaItem(kTipo10, dt(2024, 3, 5)));
  EXPECT_NEAR(real("select TEMPO_TAKT from TTP_MAQU where CODIGO = 10"), 10, 1e-9);
  EXPECT_NEAR(real("select DESVIO_PADRAO from TTP_MAQU where CODIGO = 10"), 0, 1e-9);
  EXPECT_NEAR(real("select TEMPO_DESPERDICIO from TTP_MAQU where CODIGO = 10"), 6, 1e-9);
  EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TTP_MAQU where CODIGO = 10"), 10);
  EXPECT_EQ(inteiro("select count(*) from TKPI_TP_SERVICO where COD_TP_SERVICO = 10 and TIPO_INDICADOR = 2"), 1);
  EXPECT_EQ(texto("select TP_SERVICO from TKPI_TP_SERVICO"), "TORNO");
  // The queue configuration takes the same figures (no days to the objective: limits unchanged).
  EXPECT_NEAR(real("select TEMPO_TAKT from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 10, 1e-9);
  EXPECT_NEAR(real("select TEMPO_DESPERDICIO from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 6, 1e-9);
  // 40 and 320 are the values the fixture's queue row already holds (compare the "no days left"
  // case below).
  EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 40);
  EXPECT_EQ(real("select QTDE_MAXIMA_HRS_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 320);
  // The queue configuration is logged once per type calculation.
  EXPECT_EQ(linhasCom("\tAtualizando configurações de filas do DDO..."), 1);
}

// Production hours include each step's booked hours on its own machine: 4 (order 1) + 2 (order 2)
// = 6 on lathe 100.
TEST_F(EstatisticaItemTest, WeeklyRowsSumTheBookedHoursOfTheWeek) {
  // Week 10 runs from Monday 2024-03-04 to Sunday 2024-03-10.
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 3, 4, 8), .ultimoApont = dt(2024, 3, 4, 18),
                   .apontadas = 4});
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 3, 5), .ultimoApont = dt(2024, 3, 5, 8),
                   .apontadas = 2});
  // The last argument is the activity code. The comments on these bookings mark 90 as set-up, 91
  // as maintenance and 10 as production.
  apontamento(1, "A", 100, 90, dt(2024, 3, 6, 7), dt(2024, 3, 6, 8, 30));  // set-up 1.5 h
  apontamento(1, "A", 100, 91, dt(2024, 3, 7, 7), dt(2024, 3, 7, 10));     // maintenance 3 h
  apontamento(2, "B", 101, 10, dt(2024, 3, 5, 9), dt(2024, 3, 5, 11, 30)); // production on the other lathe
  apontamento(2, "B", 101, 90, dt(2024, 3, 8, 9), dt(2024, 3, 8, 10));     // set-up on the other lathe
  // Falls on Sunday 3 March, the last day of week 9, so it is outside week 10 and adds nothing to
  // any row below.
  apontamento(2, "B", 100, 10, dt(2024, 3, 3, 9), dt(2024, 3, 3, 14));     // Sunday of week 9

  // Both calculations run on 5 March, so both rows are for week 10. Bookings dated later in the
  // same week still count.
  ASSERT_TRUE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 3, 5)));
  ASSERT_TRUE(calculo_->CalcularEstatisticaItem(kTipo10, dt(2024, 3, 5)));

  // Only the set-up on lathe 100. The one-hour set-up on 101 is left out.
  EXPECT_NEAR(real("select HRS_SETUP from TKPI_INFO_MAQUINA where COD_MAQUINA = 100"), 1.5, 1e-9);
  EXPECT_NEAR(real("select HRS_PRODUCAO from TKPI_INFO_MAQUINA where COD_MAQUINA = 100"), 6, 1e-9);
  EXPECT_NEAR(real("select HRS_PARADA from TKPI_INFO_MAQUINA where COD_MAQUINA = 100"), 3, 1e-9);
  // The type row sums both lathes: set-up 1.5 + 1 = 2.5.
  EXPECT_NEAR(real("select HRS_SETUP from TKPI_TP_SERVICO where COD_TP_SERVICO = 10"), 2.5, 1e-9);
  // Production 6 on lathe 100 + 2.5 on lathe 101 = 8.5.
  EXPECT_NEAR(real("select HRS_PRODUCAO from TKPI_TP_SERVICO where COD_TP_SERVICO = 10"), 8.5, 1e-9);
  EXPECT_NEAR(real("select HRS_PARADA from TKPI_TP_SERVICO where COD_TP_SERVICO = 10"), 3, 1e-9);
}

// The samples are 10 h (28 December) and 20 h (29 December), both inside the window of either run.
TEST_F(EstatisticaItemTest, DaysAroundNewYearShareTheRowOfTheirIsoWeek) {
  // Monday 2024-12-30 and Thursday 2025-01-02 both lie in ISO week 1 of 2025.
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 12, 28, 8), .ultimoApont = dt(2024, 12, 28, 18)});
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 12, 29), .ultimoApont = dt(2024, 12, 29, 20)});

  // 30 December 2024 already belongs to ISO year 2025, so the first run's row is keyed 2025/1, not
  // 2024/53.
  ASSERT_TRUE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 12, 30)));
  ASSERT_TRUE(calculo_->CalcularEstatisticaItem(kMaquina100, dt(2025, 1, 2)));

  // The second run, on 2 January, finds the same week key and updates the row instead of adding
  // one.
  ASSERT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA"), 1);
  EXPECT_EQ(inteiro("select ANO from TKPI_INFO_MAQUINA"), 2025);
  EXPECT_EQ(inteiro("select SEMANA from TKPI_INFO_MAQUINA"), 1);
  EXPECT_EQ(texto("select SEMANA_ANO from TKPI_INFO_MAQUINA"), "01/25");
}

// 1 to 3 February is 48 h and 5 to 8 February is 72 h. Deviation sqrt((12^2 + 12^2) / 1) =
// sqrt(288).
TEST_F(EstatisticaItemTest, SubGroupTaktIsWrittenOnlyWhenTheQueueConfigurationIsAutomatic) {
  // 48 h and 72 h: mean 60, sigma sqrt(288) = 16.9706. Booked hours do not count for sub-groups.
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 2, 1), .ultimoApont = dt(2024, 2, 3), .tipo = 20,
                   .apontadas = 5, .servTerceiro = 7});
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 2, 5), .ultimoApont = dt(2024, 2, 8), .tipo = 20,
                   .servTerceiro = 8});
  // The same two samples are calculated twice, once with the automatic queue update off and once
  // with it on.
  for (bool automatico : {false, true}) {
    SCOPED_TRACE(automatico);
    // A sentinel 99, reset on each pass, shows whether that pass wrote the takt.
    sql("update TSUB_GRUPO_SERV_TER set TEMPO_TAKT = 99");
    auto opcoes = opcoesPadrao();
    opcoes.FAtualizaCfgFilaDDO = automatico;
    ASSERT_TRUE(calculo(opcoes).CalcularEstatisticaItem(kSubGrupo11, dt(2024, 3, 5)));
    // Deviation and sample count are written in both passes. Only the takt depends on the option.
    EXPECT_NEAR(real("select DESVIO_PADRAO from TSUB_GRUPO_SERV_TER"), 16.9705627, 1e-6);
    EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TSUB_GRUPO_SERV_TER"), 2);
    EXPECT_NEAR(real("select TEMPO_TAKT from TSUB_GRUPO_SERV_TER"), automatico ? 60 : 99, 1e-9);
  }
  // Two lines, one per pass, since both passes write the sub-group.
  EXPECT_EQ(linhasCom("\tAtualizando informações de serviço de terceiro..."), 2);
}

// --- Queue configuration ---------------------------------------------------------------------------------

TEST_F(EstatisticaItemTest, QueueLimitsStepTowardsTheirObjectives) {
  // Each case sets the days left to the objective, the current and objective maximums, and whether
  // hours come from the waste time. It then states the limits the update must leave.
  struct Case {
    const char* nome;
    int dias;
    double maxOp, maxHrs, objOp, objHrs;
    bool autoHoras;
    double minHrsEsperado, maxOpEsperado, maxHrsEsperado;
  } cases[] = {
      {"no days left", 0, 40, 320, 20, 160, false, 16, 40, 320},
      {"ten days left", 10, 40, 320, 20, 160, false, 16, 30, 240},
      {"last day", 1, 40, 320, 20, 160, false, 16, 20, 160},
      {"two days left would overshoot", 2, 1000, 320, 100, 160, false, 16, 100, 160},
      {"maximum already at its objective", 1, 20, 100, 20, 160, false, 16, 20, 100},
      // Waste 12 h: minimum hours Trunc(12 / 3) = 4, maximum hours 12.
      {"hours from the waste time", 10, 40, 320, 20, 160, true, 4, 30, 12},
  };
  // Fixed figures shared by every case. They are copied to the queue row whatever the limits do.
  EstatisticaAmostras e;
  e.TempoTakt = 8;
  e.TempoDesperdicio = 12;
  e.DesvioPadrao = 1.5;
  e.DesvioPadraoDesperdicio = 2.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    // DDO_QTDE_DIAS_OBJ_FILA is the days-to-objective count the cases vary.
    sql("update TCFG_SER set DDO_QTDE_DIAS_OBJ_FILA = :D", {{"D", c.dias}});
    // Every case also resets the minimum hours to 16, so a case that leaves the minimum alone
    // reads back 16.
    sql("update TCFG_FILA_DDO set QTDE_MAXIMA_OP_FILA = :A, QTDE_MAXIMA_HRS_FILA = :B, QTDE_MAXIMA_OP_FILA_OBJ = :C, "
        "QTDE_MAXIMA_HRS_FILA_OBJ = :E, QTDE_MINIMA_HRS_FILA = 16",
        {{"A", c.maxOp}, {"B", c.maxHrs}, {"C", c.objOp}, {"E", c.objHrs}});
    auto opcoes = opcoesPadrao();
    // With FCalcularAutoHorasFila the hour limits come from the waste time: minimum Trunc(12 / 3)
    // = 4 and maximum 12, in place of the stepped 240.
    opcoes.FCalcularAutoHorasFila = c.autoHoras;
    calculo(opcoes).AtualizarCfgFilaDDO(10, e);
    // With zero days the maximums stay. On the last day they reach the objective. A step never
    // passes the objective, and a maximum already at or below its objective is not raised.
    EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), c.maxOpEsperado);
    EXPECT_EQ(real("select QTDE_MAXIMA_HRS_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), c.maxHrsEsperado);
    EXPECT_EQ(real("select QTDE_MINIMA_HRS_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), c.minHrsEsperado);
    // The case table has no column for the minimum order count: every case expects 2.
    EXPECT_EQ(real("select QTDE_MINIMA_OP_FILA from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 2);
    // The objectives themselves are never changed by the update.
    EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA_OBJ from TCFG_FILA_DDO where COD_TP_MAQU = 10"), c.objOp);
    EXPECT_EQ(real("select QTDE_MAXIMA_HRS_FILA_OBJ from TCFG_FILA_DDO where COD_TP_MAQU = 10"), c.objHrs);
    EXPECT_EQ(real("select TEMPO_TAKT from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 8);
    EXPECT_EQ(real("select DESVIO_PADRAO_DESPERDICIO from TCFG_FILA_DDO where COD_TP_MAQU = 10"), 2.5);
  }
  // Every case updated the one row for type 10. No duplicate was inserted.
  EXPECT_EQ(inteiro("select count(*) from TCFG_FILA_DDO"), 1);
}

// Type 20 has no queue row yet. The update inserts one with default limits and copies the figures.
TEST_F(EstatisticaItemTest, MissingQueueConfigurationIsInsertedWithTheDefaults) {
  sql("update TCFG_SER set DDO_QTDE_DIAS_OBJ_FILA = 1");
  EstatisticaAmostras e;
  e.TempoTakt = 30;
  e.TempoDesperdicio = 20;
  e.DesvioPadrao = 3;
  e.DesvioPadraoDesperdicio = 4;
  calculo().AtualizarCfgFilaDDO(20, e);

  ASSERT_EQ(inteiro("select count(*) from TCFG_FILA_DDO where COD_TP_MAQU = 20"), 1);
  const std::string linha = " from TCFG_FILA_DDO where COD_TP_MAQU = 20";
  // The code and sequence expected for the new row in this fixture. The company comes from the
  // calculation, and the name is looked up from the machine type.
  EXPECT_EQ(inteiro("select CODIGO" + linha), 4);
  EXPECT_EQ(inteiro("select SEQUENCIA" + linha), 3);
  EXPECT_EQ(inteiro("select COD_EMPRESA" + linha), 1);
  EXPECT_EQ(texto("select NOME_TP_MAQU" + linha), "ZINCAGEM");
  EXPECT_EQ(real("select QTDE_MINIMA_OP_FILA" + linha), 1);
  EXPECT_EQ(real("select QTDE_MINIMA_HRS_FILA" + linha), 8);
  EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA" + linha), 1000);
  EXPECT_EQ(real("select QTDE_MAXIMA_HRS_FILA" + linha), 5000);
  // A new row starts with objectives 0, which count as no objective.
  EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA_OBJ" + linha), 0);
  EXPECT_EQ(real("select QTDE_MAXIMA_HRS_FILA_OBJ" + linha), 0);
  EXPECT_EQ(real("select TEMPO_TAKT" + linha), 30);
  EXPECT_EQ(real("select TEMPO_DESPERDICIO" + linha), 20);
  EXPECT_EQ(real("select DESVIO_PADRAO" + linha), 3);
  EXPECT_EQ(real("select DESVIO_PADRAO_DESPERDICIO" + linha), 4);

  // The next day finds it; with no objective the maximum stays.
  calculo().AtualizarCfgFilaDDO(20, e);
  EXPECT_EQ(inteiro("select count(*) from TCFG_FILA_DDO where COD_TP_MAQU = 20"), 1);
  EXPECT_EQ(real("select QTDE_MAXIMA_OP_FILA" + linha), 1000);
}

// --- The day walk ----------------------------------------------------------------------------------------

TEST_F(EstatisticaItemTest, DayWalkSavesEachDayAndCountsTheDaysToTheObjectiveDown) {
  struct Case {
    int dias, esperado;
  } cases[] = {{3, 2}, {1, 1}, {0, 0}};
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 3, 1, 8), .ultimoApont = dt(2024, 3, 1, 18)});
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 3, 2), .ultimoApont = dt(2024, 3, 2, 20)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dias);
    log_.clear();
    sql("update TCFG_SER set DDO_QTDE_DIAS_OBJ_FILA = :D", {{"D", c.dias}});
    // Sets progress to 4 March 15:00. The walk then calculates 4 and 5 March and stores 5 March at
    // midnight as the new progress.
    foundation::GravarDataConfiguracao(conn_, kChaveEstatisticaHist, dt(2024, 3, 4, 15));
    calculo().CalcularEstatisticasHistoricas();
    EXPECT_EQ(inteiro("select DDO_QTDE_DIAS_OBJ_FILA from TCFG_SER"), c.esperado);
    EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveEstatisticaHist), dt(2024, 3, 5));
  }
  // log_ is cleared at the top of each case, so these checks read the last case's walk. Its first
  // line prints the start day without the time.
  EXPECT_EQ(log_.front(), "Calculando estatísticas históricas desde \"04/03/2024\"");
  // The run ends with the success line followed by an empty line.
  EXPECT_EQ(log_.back(), "");
  EXPECT_EQ(log_[log_.size() - 2], "Calculo de estatísticas históricas terminado com sucesso!");
  EXPECT_EQ(linhasCom("\tCalculando estatísticas históricas para o dia \""), 2);
  // The day's success line comes after the sub-group line, so sub-groups are calculated inside
  // each day before the day is closed.
  EXPECT_EQ(indiceLinha("\tEstatísticas históricas para o dia \"05/03/2024\" terminado com sucesso!") >
                indiceLinha("\t\tCálculos estatísticos de sub grupos de serviço de terceiro terminado com sucesso!"),
            true);
  EXPECT_EQ(linhasCom("\t\tIniciando cálculos estatísticos de máquinas..."), 2);
  EXPECT_EQ(linhasCom("\t\tIniciando cálculos estatísticos de tipos de serviço..."), 2);
  // Machine 100 and type 10 had their two samples on both days.
  EXPECT_EQ(linhasCom("\tAtualizando informações da máquina \"100\"..."), 2);
  EXPECT_EQ(linhasCom("\tAtualizando informações do tipo de serviço \"10\"..."), 2);
  EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TMAQUINA where CODIGO = 100"), 2);
}

// Which finished steps are samples: orders approved, not cancelled and not excluded from the external
// planning, for every kind; orders and items not concluded for machines and sub-groups, while the service
// type counts the steps of concluded orders and items too. Two plain samples (10 h, 20 h) and one step with
// the property under test (15 h), which counts for the machine, the type and the sub-group alike.
TEST_F(EstatisticaItemTest, SampleFiltersOfEachKind) {
  // Plain samples of 10 h and 20 h. Their own orders stay valid in every case, so each case starts
  // from two samples.
  passoFinalizado({.os = 1, .codigo = "A", .liberacao = dt(2024, 3, 1, 8), .ultimoApont = dt(2024, 3, 1, 18),
                   .servTerceiro = 1});
  passoFinalizado({.os = 2, .codigo = "B", .liberacao = dt(2024, 3, 2), .ultimoApont = dt(2024, 3, 2, 20),
                   .servTerceiro = 2});
  struct Case {
    const char* nome;
    // Bound to the order number of the case's extra step.
    const char* sql;  // applied to order :O
    int maquina, tipo, subGrupo;
  } cases[] = {
      {"plain", "update TOS set CODIGO = CODIGO where CODIGO = :O", 3, 3, 3},
      {"order concluded", "update TOS set CONCLUIDO = 1 where CODIGO = :O", 2, 3, 2},
      {"item concluded", "update TOS_AUX set CONCLUIDO = 1 where COD_OS = :O", 2, 3, 2},
      {"order cancelled", "update TOS set CANCELADO = 1 where CODIGO = :O", 2, 2, 2},
      {"order not approved", "update TOS set APROVADO = 0 where CODIGO = :O", 2, 2, 2},
      {"excluded from planning", "update TOS set NAO_ENVIAR_PARA_PREACTOR = 1 where CODIGO = :O", 2, 2, 2},
  };
  // Each case adds a new 15 h step on a fresh order, 10 and up, with its own code.
  int os = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    passoFinalizado({.os = os, .codigo = "C" + std::to_string(os), .liberacao = dt(2024, 3, 3, 5),
                     .ultimoApont = dt(2024, 3, 3, 20), .servTerceiro = 3});
    // "plain" is a no-op update, so its step counts for all three kinds and each count is 3.
    sql(c.sql, {{"O", os}});
    ASSERT_TRUE(calculo().CalcularEstatisticaItem(kMaquina100, dt(2024, 3, 5)));
    ASSERT_TRUE(calculo_->CalcularEstatisticaItem(kTipo10, dt(2024, 3, 5)));
    ASSERT_TRUE(calculo_->CalcularEstatisticaItem(kSubGrupo11, dt(2024, 3, 5)));
    EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TMAQUINA where CODIGO = 100"), c.maquina);
    EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TTP_MAQU where CODIGO = 10"), c.tipo);
    EXPECT_EQ(inteiro("select QTDE_AMOSTRA from TSUB_GRUPO_SERV_TER"), c.subGrupo);
    // Unfinishing the step removes it from every later sample set, so each case is judged alone.
    sql("update TPRO_PRO set FINALIZADO = 0 where COD_OS = :O", {{"O", os}});  // out of the next cases
    ++os;
  }
}

// After "resetar" the progress dates read back as the earliest approval date: 30/12/1899 without orders.
// Every walk starts at the sample window instead (90 days before 5 March 2024: 6 December 2023).
TEST_F(EstatisticaItemTest, AfterAResetADatabaseWithoutOrdersWalksOnlyTheSampleWindow) {
  for (std::string_view chave :
       {kChaveEstatisticaHist, kChaveTempoMedioDiario, kChaveTempoMedioSemanal, kChaveTempoMedioMensal}) {
    // The reset marker is written to all four progress keys. The assertion below shows it reads
    // back as 0.0 when there are no orders.
    foundation::GravarDataConfiguracao(conn_, chave, foundation::DataMarcadorReinicio());
  }
  ASSERT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveEstatisticaHist), 0.0);
  // Executar runs the historical walk and the daily, weekly and monthly averages in one call.
  calculo().Executar();
  // 5 March 2024 minus 90 days is 6 December 2023. The walk starts there, not at the 1899 date
  // read back.
  EXPECT_GE(indiceLinha("Calculando estatísticas históricas desde \"06/12/2023\""), 0);
  // 26 days of December + 31 + 29 (2024 is a leap year) + 5 days of March = 91.
  EXPECT_EQ(linhasCom("\tCalculando estatísticas históricas para o dia \""), 91);
  EXPECT_GE(indiceLinha("\tCalculando tempo médio de Pool e Produção diário da empresa desde \"06/12/2023\"..."), 0);
  // Weekly averages start on Monday 4 December, the start of the ISO week holding 6 December.
  EXPECT_GE(indiceLinha("\tCalculando tempo médio de Pool e Produção semanal da empresa desde \"04/12/2023\"..."), 0);
  EXPECT_GE(indiceLinha("\tCalculando tempo médio de Pool e Produção mensal da empresa desde \"01/12/2023\"..."), 0);
  // 6 December to 5 March; ISO weeks 49/2023 to 10/2024; December to March.
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 3"), 91);
  // ISO weeks 49 to 52 of 2023 (4) plus weeks 1 to 10 of 2024 (10) = 14.
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 2"), 14);
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 1"), 4);
  // No row was produced for the 1899 date.
  EXPECT_EQ(inteiro("select count(*) from TKPI where ANO < 2023"), 0);
  EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveEstatisticaHist), dt(2024, 3, 5));
}

// --- Confidence level ------------------------------------------------------------------------------------

TEST_F(EstatisticaItemTest, ConfidenceLevelFollowsLateHoursAgainstWeeklyProduction) {
  struct Semana {
    int ano, mes, semana;
    double producao;
  };
  // Each case gives weekly rows (year, month, week, production), the late item's hours, the
  // starting level and the expected level.
  struct Case {
    const char* nome;
    std::vector<Semana> semanas;
    double atrasadas;
    int nivel, esperado;
  } cases[] = {
      {"no weekly rows", {}, 50, 4, 4},
      {"no production", {{2024, 2, 8, 0}, {2024, 2, 7, 0}}, 50, 4, 4},
      {"ratio 0.5 raises", {{2024, 2, 9, 100}, {2024, 2, 8, 100}, {2024, 2, 7, 100}, {2024, 2, 6, 100}}, 50, 4, 5},
      {"ratio 2.5 lowers", {{2024, 2, 9, 100}, {2024, 2, 8, 100}, {2024, 2, 7, 100}, {2024, 2, 6, 100}}, 250, 4, 3},
      {"ratio 1 stays", {{2024, 2, 9, 100}, {2024, 2, 8, 100}, {2024, 2, 7, 100}, {2024, 2, 6, 100}}, 100, 4, 4},
      {"ratio 2 stays", {{2024, 2, 9, 100}, {2024, 2, 8, 100}, {2024, 2, 7, 100}, {2024, 2, 6, 100}}, 200, 4, 4},
      {"only the latest four weeks",
       {{2024, 2, 9, 100}, {2024, 2, 8, 100}, {2024, 2, 7, 100}, {2024, 2, 6, 100}, {2024, 1, 5, 1000}}, 150, 4, 4},
      // Two weeks of 100 still divide by 4: 50 a week, 120 late hours give 2.4.
      {"fewer than four weeks", {{2024, 2, 9, 100}, {2024, 2, 8, 100}}, 120, 4, 3},
      {"highest level", {{2024, 2, 9, 100}}, 10, 7, 7},
      {"lowest level", {{2024, 2, 9, 100}}, 1000, 0, 0},
      // ISO week 1 of 2025 began on Monday 2024-12-30: its month is December, yet weeks 2 to 5 are newer.
      {"week one of a year started in December",
       {{2025, 12, 1, 1000}, {2025, 1, 2, 100}, {2025, 1, 3, 100}, {2025, 1, 4, 100}, {2025, 1, 5, 100}}, 150, 4, 4},
  };
  // One late item (no booking, minimum start past) and items that do not count: booked, not startable yet,
  // with a problem, finished.
  servico(500);
  // Order 500 holds items 2 to 4 and the case-specific item 1. Order 501 is at 100 percent.
  servico(501);
  sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values (1, 500, 20), (1, 501, 100)");
  sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO) values (1, 500, 2), (1, 500, 3), (1, 500, 4)");
  // Item 2 has a first booking. Item 3's minimum start is later than item 1's. Item 4 has the
  // problem flag. Order 501's item belongs to a finished order. None of them adds late hours.
  sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_HR_PREVISTA, PCP_OS_PERCENTUAL, "
      "PCP_OS_DT_PRIMEIRO_APONT, PCP_DT_INICIO_MINIMO, PCP_OS_COM_PROBLEMA) values "
      "(1, 500, 2, 1000, 10, 45300, null, 0), (1, 500, 3, 1000, 0, null, 45500, 0), "
      "(1, 500, 4, 1000, 0, null, null, 1), (1, 501, 1, 1000, 0, null, null, 0)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    log_.clear();
    // Weekly rows and the late item are rebuilt on each case, so cases do not leak into one
    // another.
    sql("delete from TKPI");
    sql("delete from TKPI_OS_AUX where COD_OS = 500 and COD_OS_AUX = 1");
    // The late item's planned hours are the case's late hours. The case names show that the 50
    // percent progress does not reduce them.
    sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_HR_PREVISTA, PCP_OS_PERCENTUAL, "
        "PCP_DT_INICIO_MINIMO) values (1, 500, 1, :H, 50, 45300)",
        {{"H", c.atrasadas}});
    // Gives each inserted TKPI row its own key.
    int k = 0;
    for (const Semana& s : c.semanas) {
      sql("insert into TKPI (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, TOTAL_HRS_PRODUCAO) values "
          "(1, :C, 2, :A, :M, :S, :P)",
          {{"C", "K" + std::to_string(k++)}, {"A", s.ano}, {"M", s.mes}, {"S", s.semana}, {"P", s.producao}});
    }
    sql("update TCFG_SER set DDO_NIVEL_CONFIANCA = :N", {{"N", c.nivel}});
    calculo().DefinirNivelConfianca();
    EXPECT_EQ(inteiro("select DDO_NIVEL_CONFIANCA from TCFG_SER"), c.esperado);
    // log_ was cleared at the top of the case, so the first line must come from
    // DefinirNivelConfianca itself.
    EXPECT_EQ(log_.front(), "\tDefinindo nível de confiança...");
  }
}

}  // namespace
}  // namespace krx::engines::historical_statistics::testing
