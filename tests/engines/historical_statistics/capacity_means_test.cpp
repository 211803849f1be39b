// Future weekly capacity (band, planned hours per ISO week, balance) and the company's pool and production
// means per period.
#include <gtest/gtest.h>

#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "tests/engines/historical_statistics/historical_fixture.h"

namespace krx::engines::historical_statistics::testing {
namespace {

// Encodes a date-time with hour and minute defaulting to 0, so dt(2024, 3, 13) is midnight at the
// start of that day.
TDateTime dt(int y, int m, int d, int h = 0, int n = 0) { return encodeDateTime(y, m, d, h, n); }

// Adds three helpers to the historical fixture: open planned steps of order 700, weekly history
// rows of machine 100, and a reader for one column of a 2024 weekly row of indicator type 2.
class CapacidadeFuturaTest : public HistoricoTest {
 protected:
  /// An open step of order 700 (due 2024-03-13: the weeks run from week 10 to week 12).
  void passoPrevisto(const std::string& codigo, int maquina, double horas, TDateTime inicio, TDateTime termino,
                     int finalizado = 0) {
    // The step is item 1, sequence 1, service type 10. Machine 0 stands for a step with no
    // machine. finalizado = 1 marks it finished, which keeps its hours out of the plan.
    sql("insert into TPRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, SEQ, COD_TP_SERVICO, COD_MAQUINA, TOTAL_HRS, "
        "FINALIZADO, DT_INCIO_PREVISTO, DT_TERMINO_PREVISTO) values (1, 700, 1, :C, 1, 10, :M, :H, :F, :I, :T)",
        {{"C", codigo}, {"M", maquina}, {"H", horas}, {"F", finalizado}, {"I", db::Value::date(inicio)},
         {"T", db::Value::date(termino)}});
  }
  void semanaHistorica(int ano, int semana, double setup, double producao) {
    // Each row is machine 100 with TIPO_INDICADOR 2. CODIGO is built from year and week, for
    // example "H2024_9", so every inserted week gets its own key.
    sql("insert into TKPI_INFO_MAQUINA (COD_EMPRESA, CODIGO, COD_MAQUINA, TIPO_INDICADOR, ANO, SEMANA, HRS_SETUP, "
        "HRS_PRODUCAO) values (1, :C, 100, 2, :A, :S, :SE, :P)",
        {{"C", "H" + std::to_string(ano) + "_" + std::to_string(semana)}, {"A", ano}, {"S", semana}, {"SE", setup},
         {"P", producao}});
  }
  double semana(const std::string& tabela, const std::string& coluna, int item, int numero,
                const std::string& campo) {
    // Table, key column and field are pasted into the SQL text, so they must be real column and
    // table names. The year is fixed at 2024 and the indicator type at 2.
    return real("select " + campo + " from " + tabela + " where COD_EMPRESA = 1 and TIPO_INDICADOR = 2 and ANO = 2024 "
                "and SEMANA = " + std::to_string(numero) + " and " + coluna + " = " + std::to_string(item));
  }
};

TEST_F(CapacidadeFuturaTest, PlannedHoursAreSpreadOverTheirDaysAndWeeksAndTheBalanceCarried) {
  // Order 700 must exist as an approved order counted by the statistics, with item 1 open, for its
  // TPRO_PRO steps to be read at all.
  servico(700, dt(2024, 3, 13));
  // Overdue: start and end move to now, one day, all 3 h in the current week.
  passoPrevisto("S1", 100, 3, dt(2024, 2, 26, 8), dt(2024, 3, 1, 17));
  // Friday 03-08 to the end of Tuesday 03-12, 10 h over 5 days: 6 h in week 10, 4 h in week 11.
  passoPrevisto("S2", 100, 10, dt(2024, 3, 8), dt(2024, 3, 13));
  // No machine: 8 h of the type shared by its two lathes, 4 h each in week 12.
  passoPrevisto("S3", 0, 8, dt(2024, 3, 18, 8), dt(2024, 3, 18, 16));
  // Running (open booking) and finished steps are not planned hours.
  passoPrevisto("S4", 100, 100, dt(2024, 3, 5, 10), dt(2024, 3, 6, 10));
  // An open booking of S4 on machine 100, with a start time given as a day fraction (0.25), marks
  // S4 as running, so its 100 h are left out of the plan.
  sql("insert into TAPONTA_ABERTO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, DATA, "
      "INICIO, MOTIVO_PARADA) values (1, 700, 1, 'S4', 100, 10, :D, 0.25, 0)",
      {{"D", db::Value::date(dt(2024, 3, 5))}});
  // S5 is the same as S4 but finished, and it is excluded for that reason alone.
  passoPrevisto("S5", 100, 100, dt(2024, 3, 5, 10), dt(2024, 3, 6, 10), 1);

  // Machine 100's last 12 weeks (weeks 50 of 2023 to 9 of 2024): 10, 20 and 30 h, a week without
  // production and an older week. Mean 20, sigma 10: band 0 to 40, middle 20.
  semanaHistorica(2024, 9, 2, 8);
  semanaHistorica(2024, 8, 0, 20);
  semanaHistorica(2024, 7, 5, 25);
  // 50 h of setup and no production: the expected band of 0 to 40 only holds if this week is left
  // out of the samples.
  semanaHistorica(2023, 50, 50, 0);
  // Week 49 of 2023 lies before the twelve-week window (weeks 50 to 52 of 2023 and 1 to 9 of
  // 2024), so its 1000 h must not enter the mean.
  semanaHistorica(2023, 49, 0, 1000);

  // calculo() builds a fresh calculator. The machine pass then reuses that same instance through
  // calculo_.
  calculo().CalcularKpisFuturosTiposServico();
  calculo_->CalcularKpisFuturosMaquinas();

  struct Case {
    const char* nome;
    std::string tabela, coluna;
    int item;
    double minimo, maximo, media;
    // Both arrays are indexed by week minus 10, so index 0 is week 10 and index 2 is week 12.
    double total[3], saldo[3];
  } cases[] = {
      // Balance: 9; 4 + (9 - 20) below 0 gives 0; 0 restarts at the week's 4.
      {"machine 100", "TKPI_INFO_MAQUINA", "COD_MAQUINA", 100, 0, 40, 20, {9, 4, 4}, {9, 0, 4}},
      // Fewer than two weeks of history: band 0/0/0, the planned hours add up.
      {"machine 101", "TKPI_INFO_MAQUINA", "COD_MAQUINA", 101, 0, 0, 0, {0, 0, 4}, {0, 0, 4}},
      {"type 10", "TKPI_TP_SERVICO", "COD_TP_SERVICO", 10, 0, 0, 0, {9, 4, 8}, {9, 13, 21}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nome);
    // Every week repeats the same band, min, max and middle. Only the total and the balance change
    // from week to week.
    for (int w = 0; w < 3; ++w) {
      SCOPED_TRACE(10 + w);
      EXPECT_NEAR(semana(c.tabela, c.coluna, c.item, 10 + w, "HRS_PREV_MINIMO"), c.minimo, 1e-9);
      EXPECT_NEAR(semana(c.tabela, c.coluna, c.item, 10 + w, "HRS_PREV_MAXIMO"), c.maximo, 1e-9);
      EXPECT_NEAR(semana(c.tabela, c.coluna, c.item, 10 + w, "HRS_PREV_MEDIA"), c.media, 1e-9);
      EXPECT_NEAR(semana(c.tabela, c.coluna, c.item, 10 + w, "HRS_PREV_TOTAL"), c.total[w], 1e-9);
      EXPECT_NEAR(semana(c.tabela, c.coluna, c.item, 10 + w, "HRS_PREV_SALDO"), c.saldo[w], 1e-9);
    }
    // Exactly three rows from week 10 on means rows exist for weeks 10 to 12 and for no later
    // week.
    EXPECT_EQ(inteiro("select count(*) from " + c.tabela + " where " + c.coluna + " = " + std::to_string(c.item) +
                      " and ANO = 2024 and SEMANA >= 10"),
              3);
  }
  // SEMANA_ANO holds the ISO week, a slash and the two-digit year.
  EXPECT_EQ(texto("select SEMANA_ANO from TKPI_INFO_MAQUINA where COD_MAQUINA = 101 and SEMANA = 12"), "12/24");
  // The inactive milling machine gets no rows.
  EXPECT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA where COD_MAQUINA = 102"), 0);

  // A second run recomputes the same rows.
  log_.clear();
  calculo().CalcularKpisFuturosMaquinas();
  // Still 9 h, not 18 h: the rerun overwrites the planned hours of the existing rows instead of
  // adding to them.
  EXPECT_NEAR(semana("TKPI_INFO_MAQUINA", "COD_MAQUINA", 100, 10, "HRS_PREV_TOTAL"), 9, 1e-9);
  EXPECT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA where COD_MAQUINA = 100 and ANO = 2024 and SEMANA >= 10"),
            3);
  EXPECT_EQ(linhasCom("\tCálculos de KPI's de máquinas terminados com sucesso!"), 1);
}

TEST_F(CapacidadeFuturaTest, WithoutOrdersOnlyTheBandIsComputed) {
  calculo().CalcularKpisFuturosMaquinas();
  EXPECT_EQ(inteiro("select count(*) from TKPI_INFO_MAQUINA"), 0);
  EXPECT_EQ(log_.front(), "\tIniciando cálculos de KPI's de máquinas...");
  // Indexing size() - 2 assumes the run logs at least two lines. The success message is the
  // second-to-last line, not the last.
  EXPECT_EQ(log_[log_.size() - 2], "\tCálculos de KPI's de máquinas terminados com sucesso!");
}

// --- Company means ---------------------------------------------------------------------------------------

class TempoMedioTest : public HistoricoTest {
 protected:
  /// A finished order: approval, first and last booking.
  void ordem(int os, TDateTime aprovacao, TDateTime primeiro, TDateTime ultimo, double percentual = 100,
             int cancelado = 0) {
    // The order counts as finished only when PCP_SERV_PERCENTUAL is 100 and CANCELADO is 0, as
    // orders 3 and 4 below show. Pool runs from approval to the first booking, and production from
    // the first booking to the last.
    sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, APROVADO, CANCELADO, DT_APROVACAO) values (1, :O, :N, 1, :C, :A)",
        {{"O", os}, {"N", std::to_string(os)}, {"C", cancelado}, {"A", db::Value::date(aprovacao)}});
    sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL, PCP_OS_DT_PRIMEIRO_APONT, "
        "PCP_OS_DT_ULTIMO_APONT) values (1, :O, :P, :PR, :U)",
        {{"O", os}, {"P", percentual}, {"PR", db::Value::date(primeiro)}, {"U", db::Value::date(ultimo)}});
  }
  // Builds a select on the company's TKPI rows of one indicator type. In these tests 1 is a month,
  // 2 an ISO week and 3 a day.
  std::string kpi(int tipo, const std::string& filtro, const std::string& campo) {
    return "select " + campo + " from TKPI where COD_EMPRESA = 1 and TIPO_INDICADOR = " + std::to_string(tipo) +
           " and " + filtro;
  }
};

TEST_F(TempoMedioTest, MeansPerDayFromTheOrdersFinishedThatDay) {
  // 2024-03-05: pool 10 h and 20 h, production 14 h and 26 h.
  ordem(1, dt(2024, 3, 4, 8), dt(2024, 3, 4, 18), dt(2024, 3, 5, 8));
  // Order 1 gives pool 10 h (03-04 08:00 to 18:00) and production 14 h. Order 2 gives 20 h and 26
  // h. So pool is 15 ± sqrt(50) = 7.071 and production is 20 ± sqrt(72) = 8.485.
  ordem(2, dt(2024, 3, 3, 8), dt(2024, 3, 4, 4), dt(2024, 3, 5, 6));
  ordem(3, dt(2024, 3, 3, 8), dt(2024, 3, 3, 9), dt(2024, 3, 5, 7), 90);     // not finished
  ordem(4, dt(2024, 3, 3, 8), dt(2024, 3, 3, 9), dt(2024, 3, 5, 7), 100, 1);  // cancelled
  // 2024-03-04: one order only.
  ordem(5, dt(2024, 3, 1, 8), dt(2024, 3, 2, 8), dt(2024, 3, 4, 10));

  struct Case {
    const char* nome;
    TDateTime dia;
    double pool, desvioPool, producao, desvioProducao;
  } cases[] = {
      {"two orders", dt(2024, 3, 5), 15, 7.0710678, 20, 8.4852814},
      {"one order", dt(2024, 3, 4), 0, 0, 0, 0},
      {"none", dt(2024, 3, 2), 0, 0, 0, 0},
  };
  // Running every day twice and then counting three TKPI rows shows that a rerun updates the day's
  // row instead of adding a new one.
  for (int vez = 0; vez < 2; ++vez) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.nome);
      calculo().CalcularTempoMedioPeriodo(3, c.dia);
      const DateParts d = decodeDate(c.dia);
      const std::string filtro = "ANO = 2024 and MES = 3 and DIA = " + std::to_string(d.day);
      ASSERT_EQ(inteiro(kpi(3, filtro, "count(*)")), 1);
      EXPECT_EQ(inteiro(kpi(3, filtro, "SEMANA")), foundation::isoWeekOfYear(c.dia));
      EXPECT_NEAR(real(kpi(3, filtro, "TEMPO_MEDIO_POOL")), c.pool, 1e-6);
      EXPECT_NEAR(real(kpi(3, filtro, "DESVIO_PADRAO_POOL")), c.desvioPool, 1e-6);
      EXPECT_NEAR(real(kpi(3, filtro, "TEMPO_MEDIO_PRODUCAO")), c.producao, 1e-6);
      EXPECT_NEAR(real(kpi(3, filtro, "DESVIO_PADRAO_PRODUCAO")), c.desvioProducao, 1e-6);
      // Even a day with no orders gets a row with a non-null 0, not NULL.
      EXPECT_FALSE(valor(kpi(3, filtro, "TEMPO_MEDIO_POOL")).isNull());
    }
  }
  EXPECT_EQ(inteiro("select count(*) from TKPI"), 3);
}

TEST_F(TempoMedioTest, WeekAndMonthRowsOfTheirPeriod) {
  ordem(1, dt(2024, 12, 28, 8), dt(2024, 12, 29, 8), dt(2024, 12, 30, 8));
  // Order 2 gives pool 10 h and production from 12-29 18:00 to 01-02 08:00, which is 86 h. Its
  // last booking falls in 2025, so it only joins the ISO week and not December.
  ordem(2, dt(2024, 12, 29, 8), dt(2024, 12, 29, 18), dt(2025, 1, 2, 8));
  ordem(3, dt(2024, 11, 29, 8), dt(2024, 11, 30, 8), dt(2024, 12, 2, 8));

  // ISO week 1 of 2025 (2024-12-30 to 2025-01-05): pool 24 h and 10 h, production 24 h and 86 h.
  calculo().CalcularTempoMedioPeriodo(2, dt(2025, 1, 1));
  ASSERT_EQ(inteiro(kpi(2, "ANO = 2025 and SEMANA = 1", "count(*)")), 1);
  EXPECT_NEAR(real(kpi(2, "ANO = 2025 and SEMANA = 1", "TEMPO_MEDIO_POOL")), 17, 1e-9);
  EXPECT_NEAR(real(kpi(2, "ANO = 2025 and SEMANA = 1", "TEMPO_MEDIO_PRODUCAO")), 55, 1e-9);

  // December 2024: orders 1 and 3 (pool 24 and 24, production 24 and 48).
  calculo_->CalcularTempoMedioPeriodo(1, dt(2024, 12, 15));
  ASSERT_EQ(inteiro(kpi(1, "ANO = 2024 and MES = 12", "count(*)")), 1);
  EXPECT_NEAR(real(kpi(1, "ANO = 2024 and MES = 12", "TEMPO_MEDIO_POOL")), 24, 1e-9);
  EXPECT_NEAR(real(kpi(1, "ANO = 2024 and MES = 12", "DESVIO_PADRAO_POOL")), 0, 1e-9);
  EXPECT_NEAR(real(kpi(1, "ANO = 2024 and MES = 12", "TEMPO_MEDIO_PRODUCAO")), 36, 1e-9);
  // The monthly row is stored with DIA = 1.
  EXPECT_EQ(inteiro(kpi(1, "ANO = 2024 and MES = 12", "DIA")), 1);
}

TEST_F(TempoMedioTest, AFailedMonthIsComputedAgainOnTheNextRun) {
  // The saved date 2023-12-10 is logged as 01/12/2023, so the monthly walk starts on the first of
  // the saved month.
  foundation::GravarDataConfiguracao(conn_, kChaveTempoMedioMensal, dt(2023, 12, 10));
  // The trigger aborts only the monthly (type 1) insert for February. This makes that one month
  // fail while December, January and March succeed.
  krx::testing::execSqlite(file_,
                           "CREATE TRIGGER falha_fevereiro BEFORE INSERT ON TKPI WHEN NEW.TIPO_INDICADOR = 1 AND "
                           "NEW.MES = 2 BEGIN SELECT RAISE(ABORT, 'fevereiro indisponível'); END;");
  calculo().CalcularTempoMedioMensal();
  EXPECT_EQ(log_.front(), "\tCalculando tempo médio de Pool e Produção mensal da empresa desde \"01/12/2023\"...");
  EXPECT_EQ(linhasCom("\t\t\tErro ao calcular tempo médio de Pool e Produção mensal da empresa (\"2/2024\")"), 1);
  EXPECT_EQ(linhasCom("fevereiro indisponível"), 1);
  EXPECT_EQ(linhasCom("\t\tCalculando tempo médio de Pool e Produção para o mês da empresa \"3/2024\""), 1);
  EXPECT_EQ(log_[log_.size() - 2],
            "\tCalculo de tempo médio de Pool e Produção mensal para a empresa terminado com sucesso!");
  // March was computed, but the saved month stays the last one before the failure.
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 1"), 3);
  EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveTempoMedioMensal), dt(2024, 1, 1));

  krx::testing::execSqlite(file_, "DROP TRIGGER falha_fevereiro;");
  log_.clear();
  // The rerun starts from the saved 01/01/2024. January is recomputed, December is not, and
  // February now succeeds.
  calculo().CalcularTempoMedioMensal();
  EXPECT_EQ(log_.front(), "\tCalculando tempo médio de Pool e Produção mensal da empresa desde \"01/01/2024\"...");
  EXPECT_EQ(linhasCom("\t\tCalculando tempo médio de Pool e Produção para o mês da empresa \"12/2023\""), 0);
  EXPECT_EQ(linhasCom("\t\tCalculando tempo médio de Pool e Produção para o mês da empresa \"2/2024\""), 1);
  EXPECT_EQ(linhasCom("Erro"), 0);
  // Four rows, not five: January's second computation updated its row.
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 1"), 4);
  EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveTempoMedioMensal), dt(2024, 3, 1));
}

TEST_F(TempoMedioTest, DailyAndWeeklyWalksRunFromTheirSavedDates) {
  // Saved at 2024-03-03 12:00, the daily walk is logged from 03/03 and covers 3, 4 and 5 March,
  // the last being today. Afterwards it saves 2024-03-05 without the time.
  foundation::GravarDataConfiguracao(conn_, kChaveTempoMedioDiario, dt(2024, 3, 3, 12));
  // 2024-02-21 is a Wednesday of week 8. The weekly walk starts from its Monday, 19/02, covers
  // weeks 8 to 10 and saves 2024-03-04, the Monday of the current week.
  foundation::GravarDataConfiguracao(conn_, kChaveTempoMedioSemanal, dt(2024, 2, 21, 12));
  calculo().CalcularTempoMedioDiario();
  calculo_->CalcularTempoMedioSemanal();
  // Index 0: the daily start line is the first line logged.
  EXPECT_EQ(indiceLinha("\tCalculando tempo médio de Pool e Produção diário da empresa desde \"03/03/2024\"..."), 0);
  EXPECT_EQ(linhasCom("\t\tCalculando tempo médio de Pool e Produção da empresa para o dia \""), 3);
  EXPECT_GE(indiceLinha("\t\tCalculando tempo médio de Pool e Produção da empresa para o dia \"05/03/2024\""), 0);
  EXPECT_GE(indiceLinha("\tCalculando tempo médio de Pool e Produção semanal da empresa desde \"19/02/2024\"..."), 0);
  EXPECT_GE(indiceLinha("\t\tCalculando tempo médio de Pool e Produção da empresa para a semana \"8/2024\""), 0);
  EXPECT_GE(indiceLinha("\t\tCalculando tempo médio de Pool e Produção da empresa para a semana \"10/2024\""), 0);
  EXPECT_EQ(linhasCom("para a semana"), 3);
  EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveTempoMedioDiario), dt(2024, 3, 5));
  EXPECT_EQ(foundation::ObterDataConfiguracao(conn_, kChaveTempoMedioSemanal), dt(2024, 3, 4));
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 3"), 3);
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 2"), 3);
}

}  // namespace
}  // namespace krx::engines::historical_statistics::testing
