// The calculations of an order-indicators run on fixture databases: maintained rows, the batch, process,
// item and order indicators, minimum start dates, planned dates and the forecast copy-back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "db/backend.h"
#include "engines/indicators/indicators_calc.h"
#include "foundation/lookups.h"
#include "indicators_fixture.h"

namespace krx::engines::indicators::testing {
namespace {

// A common due date for services and items. The planned dates in several tests are derived from
// it.
const TDateTime k20Mar1200 = encodeDateTime(2024, 3, 20, 12, 0);

// ---------------------------------------------------------------------------------------------------------
// Maintained rows and the batch.

TEST_F(IndicadoresTest, NovoServicoGanhaLinhasPadraoECalculaNaMesmaExecucao) {
  // No TKPI rows exist yet. The run first adds the order, item and process rows, then calculates
  // them in the same execution.
  servico(1, k20Mar1200);
  item({.os = 1, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 1, .item = 1, .codigo = "P1", .seq = 1, .totalHrs = 4});

  // executar returns the number of services calculated.
  EXPECT_EQ(executar(), 1);
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 1")), ms(agoraPadrao()));
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS_AUX where COD_OS = 1")), ms(agoraPadrao()));
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO where COD_PROCESSO = 'P1'")),
            ms(agoraPadrao()));
  // The planned hours of the item's single 4 h process.
  EXPECT_DOUBLE_EQ(real("select PCP_OS_HR_PREVISTA from TKPI_OS_AUX where COD_OS = 1"), 4);
  EXPECT_EQ(linhasCom("Indicadores de 1 serviço(s) calculado(s) com êxito!"), 1);
}

// Each run takes a batch of at most ten pending services, highest codes first.
TEST_F(IndicadoresTest, LoteDeDezSobreVinteECincoPendentesPegaOsMaioresCodigos) {
  for (int codigo = 1; codigo <= 25; ++codigo) servico(codigo, k20Mar1200);
  struct Case {
    const char* name;
    int menorCalculado;
    int pendentes;
  } cases[] = {{"first run", 16, 15}, {"second run", 6, 5}, {"third run", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(executar(), c.pendentes == 0 ? 5 : 10);
    EXPECT_EQ(inteiro("select count(*) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is null"), c.pendentes);
    EXPECT_EQ(inteiro("select min(COD_OS) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is not null"),
              c.menorCalculado);
  }
}

TEST_F(IndicadoresTest, ServicoComEEmNOsNuncaECalculado) {
  // The last argument is the order number. One containing "E" in either case keeps the service out
  // of every run.
  servico(30, k20Mar1200, 1, 0, 1, "123-E");
  servico(31, k20Mar1200, 1, 0, 1, "124-e");
  servico(5, k20Mar1200);
  // Only service 5 is calculated. The second run finds nothing pending.
  EXPECT_EQ(executar(), 1);
  EXPECT_EQ(executar(), 0);
  EXPECT_TRUE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 30"));
  EXPECT_TRUE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 31"));
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 5"));
}

TEST_F(IndicadoresTest, OrdemExcluidaPerdeLinhaMesmoForaDaListaDeEmpresas) {
  // Company 2 is not in the list of companies calculated.
  servico(8, k20Mar1200, 1, 0, 2);
  item({.os = 8, .codigo = 1, .empresa = 2});
  item({.os = 8, .codigo = 2, .empresa = 2});
  processo({.os = 8, .item = 2, .codigo = "X1", .seq = 1, .totalHrs = 1, .empresa = 2});
  executar();
  ASSERT_EQ(inteiro("select count(*) from TKPI_OS_AUX where COD_EMPRESA = 2"), 2);
  ASSERT_EQ(inteiro("select count(*) from TKPI_PRO_PRO where COD_EMPRESA = 2"), 1);

  // Deleting the item and process of company 2 still removes their TKPI rows, so row upkeep is not
  // limited to the listed companies.
  sql("delete from TOS_AUX where COD_EMPRESA = 2 and COD_OS = 8 and CODIGO = 2");
  sql("delete from TPRO_PRO where COD_EMPRESA = 2 and CODIGO = 'X1'");
  executar();
  EXPECT_EQ(inteiro("select count(*) from TKPI_OS_AUX where COD_EMPRESA = 2"), 1);
  EXPECT_EQ(inteiro("select count(*) from TKPI_OS_AUX where COD_EMPRESA = 2 and COD_OS_AUX = 2"), 0);
  EXPECT_EQ(inteiro("select count(*) from TKPI_PRO_PRO where COD_EMPRESA = 2"), 0);
  // Company 2 is outside the company list: its order is never calculated.
  EXPECT_TRUE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_EMPRESA = 2"));
}

TEST_F(IndicadoresTest, MarcaDeRecalculoVoltaAPendenteEZera) {
  servico(3, k20Mar1200);
  item({.os = 3, .codigo = 1, .dtPrevista = k20Mar1200});
  executar();
  // The recalculation flag on the item makes its service pending again.
  sql("update TOS_AUX set RECALC_INDICADORES_DDO = 1");
  // The clock moves one hour ahead, so the new stamps can be told apart from the first run's.
  ScopedClock depois(agoraPadrao() + 1.0 / 24);
  EXPECT_EQ(executar(), 1);
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS_AUX where COD_OS = 3")),
            ms(agoraPadrao() + 1.0 / 24));
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 3")),
            ms(agoraPadrao() + 1.0 / 24));
  // The flag is cleared once the item has been recalculated.
  EXPECT_EQ(inteiro("select RECALC_INDICADORES_DDO from TOS_AUX where COD_OS = 3"), 0);
}

TEST_F(IndicadoresTest, TipoDeMaquinaInativoNaoCalculaOProcesso) {
  servico(4, k20Mar1200);
  item({.os = 4, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 4, .item = 1, .codigo = "ATIVO", .seq = 1, .totalHrs = 2});
  processo({.os = 4, .item = 1, .codigo = "INATIVO", .seq = 2, .totalHrs = 3, .tipo = 11});
  // The booking on the inactive type's process would set its first-booking date if that process
  // were calculated.
  apontamento(4, 1, "INATIVO", encodeDateTime(2024, 3, 4, 8, 0), encodeDateTime(2024, 3, 4, 9, 0), 11);
  executar();
  // The process of the active type got its booking indicators; the inactive one did not.
  EXPECT_EQ(inteiro("select PCP_COD_MAQ_PP_ANTERIOR from TKPI_PRO_PRO where COD_PROCESSO = 'ATIVO'"), -1);
  EXPECT_TRUE(nulo("select PCP_COD_MAQ_PP_ANTERIOR from TKPI_PRO_PRO where COD_PROCESSO = 'INATIVO'"));
  EXPECT_TRUE(nulo("select PCP_DT_PRIMEIRO_APONT from TKPI_PRO_PRO where COD_PROCESSO = 'INATIVO'"));
  // Its hours still count in the item's plan (the machine-type filter of the planned hours is the outsourced
  // flag), and it still gets its planned dates.
  EXPECT_DOUBLE_EQ(real("select PCP_OS_HR_PREVISTA from TKPI_OS_AUX where COD_OS = 4"), 5);
  EXPECT_FALSE(nulo("select DT_INCIO_PREVISTO from TKPI_PRO_PRO where COD_PROCESSO = 'INATIVO'"));
}

// ---------------------------------------------------------------------------------------------------------
// Hours and percentages.

TEST_F(IndicadoresTest, PercentuaisDaOrdemDeServicoEDoServico) {
  // Realised hours are the total hours of finished processes.
  servico(9, k20Mar1200);
  // Item 1: 10 planned, 7.5 realised. Item 2: 10 planned, 7.99 realised. Item 3: everything finished.
  item({.os = 9, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 9, .item = 1, .codigo = "A1", .seq = 1, .totalHrs = 7.5, .finalizado = 1});
  processo({.os = 9, .item = 1, .codigo = "A2", .seq = 2, .totalHrs = 2.5});
  item({.os = 9, .codigo = 2, .dtPrevista = k20Mar1200});
  processo({.os = 9, .item = 2, .codigo = "B1", .seq = 1, .totalHrs = 7.99, .finalizado = 1});
  processo({.os = 9, .item = 2, .codigo = "B2", .seq = 2, .totalHrs = 2.01});
  item({.os = 9, .codigo = 3, .dtPrevista = k20Mar1200});
  processo({.os = 9, .item = 3, .codigo = "C1", .seq = 1, .totalHrs = 1, .finalizado = 1});
  // An outsourced process counts in no planned hours.
  processo({.os = 9, .item = 3, .codigo = "C2", .seq = 2, .totalHrs = 0.5, .tipo = 20});
  executar();

  struct Case {
    int item;
    double previstas, realizadas, restantes, percentual;
  } cases[] = {{1, 10, 7.5, 2.5, 75}, {2, 10, 7.99, 2.01, 79}, {3, 1, 1, 0, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const std::string onde = " from TKPI_OS_AUX where COD_OS = 9 and COD_OS_AUX = " + std::to_string(c.item);
    EXPECT_NEAR(real("select PCP_OS_HR_PREVISTA" + onde), c.previstas, 1e-9);
    EXPECT_NEAR(real("select PCP_OS_HR_REALIZADA" + onde), c.realizadas, 1e-9);
    EXPECT_NEAR(real("select PCP_OS_HR_RESTANTES" + onde), c.restantes, 1e-9);
    EXPECT_DOUBLE_EQ(real("select PCP_OS_PERCENTUAL" + onde), c.percentual);
  }
  // 10 + 10 + 1 = 21 planned and 7.5 + 7.99 + 1 = 16.49 realised.
  EXPECT_NEAR(real("select PCP_SERV_HR_PREVISTA from TKPI_OS where COD_OS = 9"), 21, 1e-9);
  EXPECT_NEAR(real("select PCP_SERV_HR_REALIZADA from TKPI_OS where COD_OS = 9"), 16.49, 1e-9);
  // The service percentage is not truncated, unlike the item's 79.
  EXPECT_NEAR(real("select PCP_SERV_PERCENTUAL from TKPI_OS where COD_OS = 9"), 16.49 / 21 * 100, 1e-9);
}

TEST_F(IndicadoresTest, HorasRealizadasAcimaDasPrevistasNoServico) {
  // A process planned with negative hours makes the realised hours of the order exceed the planned ones.
  servico(11, k20Mar1200);
  sql("update TOS set USAR_VL_FATURAMENTO = 1, VL_FATURAMENTO = 900 where CODIGO = 11");
  item({.os = 11, .codigo = 1, .dtPrevista = k20Mar1200});
  // 12 + (-2) = 10 planned against 12 realised.
  processo({.os = 11, .item = 1, .codigo = "N1", .seq = 1, .totalHrs = 12, .finalizado = 1});
  processo({.os = 11, .item = 1, .codigo = "N2", .seq = 2, .totalHrs = -2});
  executar();
  // 12 / 10 = 120 percent and 10 - 12 = -2 remaining. Non-positive remaining hours give a billing
  // ratio of 0.
  EXPECT_DOUBLE_EQ(real("select PCP_SERV_PERCENTUAL from TKPI_OS where COD_OS = 11"), 120);
  EXPECT_DOUBLE_EQ(real("select PCP_SERV_HR_RESTANTES from TKPI_OS where COD_OS = 11"), -2);
  EXPECT_DOUBLE_EQ(real("select PCP_SERV_RAZAO_FATURAMENT from TKPI_OS where COD_OS = 11"), 0);
  // The item percentage is capped at 100.
  EXPECT_DOUBLE_EQ(real("select PCP_OS_PERCENTUAL from TKPI_OS_AUX where COD_OS = 11"), 100);
}

TEST_F(IndicadoresTest, RazaoFaturamentoUsaOValorDoServico) {
  servico(12, k20Mar1200);
  sql("update TOS set USAR_VL_FATURAMENTO = 1, VL_FATURAMENTO = 900 where CODIGO = 12");
  item({.os = 12, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 12, .item = 1, .codigo = "F1", .seq = 1, .totalHrs = 3});
  executar();
  // Billing value over remaining hours: 900 / 3 = 300, since nothing is finished.
  EXPECT_DOUBLE_EQ(real("select PCP_SERV_RAZAO_FATURAMENT from TKPI_OS where COD_OS = 12"), 300);
}

TEST_F(IndicadoresTest, ApontamentosEsperaEPrevisaoDeEntrega) {
  // Builds a time on a day of March 2024.
  const auto h = [](int dia, int hora, int minuto = 0) { return encodeDateTime(2024, 3, dia, hora, minuto); };
  servico(60, h(21, 14));
  item({.os = 60, .codigo = 1, .dtPrevista = h(22, 0)});
  processo({.os = 60, .item = 1, .codigo = "P1", .seq = 1, .totalHrs = 2, .finalizado = 1});
  processo({.os = 60, .item = 1, .codigo = "P2", .seq = 2, .totalHrs = 3});
  // The last argument is the activity code: 90 set-up and 91 maintenance stop. Without it a
  // booking is production.
  apontamento(60, 1, "P1", h(4, 7, 30), h(4, 8), 90);  // set-up
  apontamento(60, 1, "P1", h(4, 8), h(4, 10));
  apontamento(60, 1, "P1", h(4, 10), h(4, 11), 91);  // maintenance stop
  apontamento(60, 1, "P2", h(4, 11, 30), h(4, 12));
  executar();

  const std::string processo = " from TKPI_PRO_PRO where COD_OS = 60 and COD_PROCESSO = ";
  EXPECT_EQ(ms(dataDe("select PCP_DT_PRIMEIRO_APONT" + processo + "'P1'")), ms(h(4, 7, 30)));
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULTIMO_APONT" + processo + "'P1'")), ms(h(4, 11)));
  EXPECT_EQ(ms(dataDe("select PCP_DT_PRIMEIRO_APONT" + processo + "'P2'")), ms(h(4, 11, 30)));
  // P2 was released when P1's last booking ended, on P1's machine, and waited until its first booking.
  EXPECT_EQ(ms(dataDe("select PCP_DT_CONCLU_PP_ANTERIOR" + processo + "'P2'")), ms(h(4, 11)));
  EXPECT_EQ(inteiro("select PCP_COD_MAQ_PP_ANTERIOR" + processo + "'P2'"), 100);
  EXPECT_NEAR(real("select PCP_TEMPO_ESPERA" + processo + "'P2'"), 0.5, 1e-9);

  const std::string item = " from TKPI_OS_AUX where COD_OS = 60";
  // Planned 2 + 3 = 5 and realised 2 (P1 finished), so 40 percent.
  EXPECT_DOUBLE_EQ(real("select PCP_OS_PERCENTUAL" + item), 40);
  EXPECT_EQ(ms(dataDe("select PCP_OS_DT_PRIMEIRO_APONT" + item)), ms(h(4, 7, 30)));
  EXPECT_EQ(ms(dataDe("select PCP_OS_DT_ULTIMO_APONT" + item)), ms(h(4, 12)));
  EXPECT_NEAR(real("select PCP_TEMPO_ESPERA" + item), 0.5, 1e-9);
  // Production 2 h (P1) + 0.5 h (P2), set-up 0.5 h and stop 1 h.
  EXPECT_NEAR(real("select PCP_TOTAL_HRS_PRODUCAO" + item), 2.5, 1e-9);
  EXPECT_NEAR(real("select PCP_TOTAL_HRS_SETUP" + item), 0.5, 1e-9);
  EXPECT_NEAR(real("select PCP_TOTAL_HRS_MP" + item), 1, 1e-9);
  // 2.5 production hours over the 26 whole hours from the first booking until now.
  EXPECT_NEAR(real("select PCP_PERC_VL_AGREGADO" + item), 2.5 / 26 * 100, 1e-9);
  // Limit 20 March 14:00; 5 chain hours (3 remaining).
  EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO" + item)), ms(h(20, 9)));
  EXPECT_EQ(ms(dataDe("select PCP_DT_INI_MINIMO_PP_REST" + item)), ms(h(20, 11)));
  // Today plus the slack between the item's due date and its minimum starts.
  EXPECT_EQ(ms(dataDe("select PCP_DT_PREVIS_ENTREGA_DDO" + item)), ms(agoraPadrao() + (h(22, 0) - h(20, 9))));
  EXPECT_EQ(ms(dataDe("select PCP_DT_PREVIS_ENT_PP_REST" + item)), ms(agoraPadrao() + (h(22, 0) - h(20, 11))));
  EXPECT_EQ(ms(dataDe("select PCP_DT_PREVIS_ENTREGA_DDO from TKPI_OS where COD_OS = 60")),
            ms(agoraPadrao() + (h(22, 0) - h(20, 9))));
  EXPECT_EQ(ms(dataDe("select PCP_OS_DT_ULTIMO_APONT from TKPI_OS where COD_OS = 60")), ms(h(4, 12)));
  EXPECT_NEAR(real("select PCP_SERV_HR_RESTANTES from TKPI_OS where COD_OS = 60"), 3, 1e-9);
  EXPECT_NEAR(real("select PCP_TEMPO_ESPERA from TKPI_OS where COD_OS = 60"), 0.5, 1e-9);
  // No process has started: P1 is finished and the text is chosen for the item as a whole.
  EXPECT_EQ(valor("select PCP_INFORMACOES_DDO" + item).asString(), "Aguardando início de produção.");
}

TEST_F(IndicadoresTest, ProcessoTerceirizado) {
  servico(70, encodeDateTime(2024, 3, 21, 14, 0));
  item({.os = 70, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 22, 0, 0)});
  processo({.os = 70, .item = 1, .codigo = "O1", .seq = 1, .totalHrs = 0.5, .tipo = 20});  // half a day
  // The outsourced process finishes on 6 March. Its last booking becomes the end of that day.
  sql("update TPRO_PRO set TP_SERVICO_COMO_SER_TER = 1, COD_SERV_TERCEIRO = 5, DT_FINALIZACAO = :D where CODIGO = "
      "'O1'",
      {{"D", db::Value::date(encodeDate(2024, 3, 6))}});
  sql("insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, COD_GRUPO_SERV_TER, COD_SUB_GRU_SERV_TER) "
      "values (1, 70, 1, 5, 1, 2)");
  sql("insert into TSUB_GRUPO_SERV_TER (COD_EMPRESA, COD_GRUPO_SERV_TER, CODIGO, TEMPO_TAKT, DESVIO_PADRAO) "
      "values (1, 1, 2, 20, 2)");
  // Invoice 1 (status 100, 4 March 10:00) gives the first booking. Invoice 2 is dated earlier but
  // has status 101 and is ignored.
  sql("insert into TSERV_TE_NF (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_SER_AUT, NUMERO_NF, DATA_ENVIO, COD_STATUS_NFE) "
      "values (1, 70, 1, 5, 1, :A, 100), (1, 70, 1, 5, 2, :B, 101)",
      {{"A", db::Value::date(encodeDateTime(2024, 3, 4, 10, 0))}, {"B", db::Value::date(encodeDate(2024, 3, 3))}});
  executar();

  const std::string processo = " from TKPI_PRO_PRO where COD_PROCESSO = 'O1'";
  // The earliest authorised shipping invoice; the end of its finalization day; no machine.
  EXPECT_EQ(ms(dataDe("select PCP_DT_PRIMEIRO_APONT" + processo)), ms(encodeDateTime(2024, 3, 4, 10, 0)));
  EXPECT_EQ(ms(dataDe("select PCP_DT_ULTIMO_APONT" + processo)), ms(encodeDateTime(2024, 3, 6, 23, 59, 59, 999)));
  EXPECT_EQ(inteiro("select PCP_COD_MAQ_ULTIMO_APONT" + processo), -1);
  // Outsourced hours count in no planned hours, but in the accumulated time (in hours: 0.5 x 24).
  const std::string item = " from TKPI_OS_AUX where COD_OS = 70";
  EXPECT_DOUBLE_EQ(real("select PCP_OS_HR_PREVISTA" + item), 0);
  // Outsourced total hours are read as days: 0.5 * 24 = 12 h.
  EXPECT_DOUBLE_EQ(real("select PCP_TEMPO_TOT_ACUMULADO" + item), 12);
  // Duration from the sub-group's takt: 1.65 x 2 + 20 = 23.3 hours, above the 12 planned ones.
  EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO" + item)), ms(encodeDateTime(2024, 3, 20, 14, 0) - 23.3 / 24));
  EXPECT_EQ(ms(dataDe("select DT_TERMINO_PREVISTO" + processo)), ms(encodeDateTime(2024, 3, 20, 14, 0)));
}

// ---------------------------------------------------------------------------------------------------------
// Limits and minimum start dates.

TEST_F(IndicadoresTest, LimitesDoModoNormal) {
  servico(20, k20Mar1200);
  // Item 1 is due before the service's limit. Item 2 is due after it.
  item({.os = 20, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 10, 14, 0)});
  item({.os = 20, .codigo = 2, .dtPrevista = encodeDateTime(2024, 3, 25, 9, 0)});
  struct Case {
    int item;
    TDateTime limite;
  } cases[] = {{1, encodeDateTime(2024, 3, 10, 23, 59, 59)}, {2, encodeDateTime(2024, 3, 19, 12, 0)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    // Called directly for item c.item of service 20 with z 1.645. The returned struct carries both
    // the limit and the minimum start.
    const auto r = calculo().CalcularInicioMinimo(1, 20, true, c.item, 1.65, 0);
    EXPECT_EQ(ms(r.limite), ms(c.limite));
    EXPECT_EQ(ms(r.inicioMinimo), ms(c.limite));  // no processes: no chain hours
  }
}

TEST_F(IndicadoresTest, SemFlagDeInicioMinimoOLimiteEAAprovacao) {
  const TDateTime aprovacao = encodeDateTime(2024, 2, 20, 15, 45);
  // Without the minimum-start flag (0) the approval date is the limit.
  servico(21, k20Mar1200, 0, aprovacao);
  item({.os = 21, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 10, 14, 0)});
  processo({.os = 21, .item = 1, .codigo = "Q1", .seq = 1, .totalHrs = 5});
  executar();
  // The 5 chain hours do not move the minimum start off the approval date.
  EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS = 21")), ms(aprovacao));
  EXPECT_EQ(ms(dataDe("select PCP_DT_INI_MINIMO_PP_REST from TKPI_OS_AUX where COD_OS = 21")), ms(aprovacao));
}

TEST_F(IndicadoresTest, DataPrevistaAusenteDaOrdemVemDoServico) {
  servico(22, k20Mar1200);
  item({.os = 22, .codigo = 1});
  // A dtPrevista of 500 is overwritten just like an absent one.
  item({.os = 22, .codigo = 2, .dtPrevista = 500});
  executar();
  EXPECT_EQ(ms(dataDe("select DT_PREVISTA from TOS_AUX where COD_OS = 22 and CODIGO = 1")), ms(k20Mar1200));
  EXPECT_EQ(ms(dataDe("select DT_PREVISTA from TOS_AUX where COD_OS = 22 and CODIGO = 2")), ms(k20Mar1200));
}

TEST_F(IndicadoresTest, SemDataPrevistaNoServicoAsDatasFicamNulas) {
  // With no service due date there is no limit, so every planned date stays null.
  servico(23, 0);
  item({.os = 23, .codigo = 1});
  processo({.os = 23, .item = 1, .codigo = "S1", .seq = 1, .totalHrs = 30});
  executar();
  EXPECT_TRUE(nulo("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS = 23"));
  EXPECT_TRUE(nulo("select DT_INCIO_PREVISTO from TKPI_PRO_PRO where COD_OS = 23"));
  EXPECT_TRUE(nulo("select DT_TERMINO_PREVISTO from TKPI_PRO_PRO where COD_OS = 23"));
  EXPECT_TRUE(nulo("select PCP_DT_INICIO_MINIMO from TKPI_OS where COD_OS = 23"));
}

TEST_F(IndicadoresTest, DuracaoComFatorDeConfiancaEQuedaParaTotalHrs) {
  servico(24, k20Mar1200);
  item({.os = 24, .codigo = 1});
  // A queue row for type 10 with takt 2 and deviation 1 gives estimate 2 + 1.645 * 1 = 3.645.
  sql("insert into TCFG_FILA_DDO (COD_EMPRESA, CODIGO, COD_TP_MAQU, TEMPO_TAKT, DESVIO_PADRAO) values (1, 1, 10, 2, 1)");
  processo({.os = 24, .item = 1, .codigo = "D1", .seq = 1, .totalHrs = 3});
  processo({.os = 24, .item = 1, .codigo = "D2", .seq = 2, .totalHrs = 5, .finalizado = 1});
  // Returns one entry per process of the item, in sequence order.
  const auto duracoes = calculo().DuracoesProcessos(1, 24, 1, 1.645, 0);
  ASSERT_EQ(duracoes.size(), 2u);
  EXPECT_EQ(duracoes[0].codigo, "D1");
  // D1: the 3.645 estimate beats the 3 planned hours.
  EXPECT_NEAR(duracoes[0].duracao, 3.645, 1e-12);
  EXPECT_NEAR(duracoes[0].restante, 3.645, 1e-12);
  EXPECT_EQ(duracoes[1].codigo, "D2");
  // D2: 5 planned hours beat the estimate.
  EXPECT_DOUBLE_EQ(duracoes[1].duracao, 5);
  EXPECT_DOUBLE_EQ(duracoes[1].restante, 0);  // finished
}

TEST_F(IndicadoresTest, DatasPlanejadasDosProcessos) {
  // Order due 21 March 14:00: limit 20 March 14:00; six chain hours give a minimum start of 08:00.
  servico(25, encodeDateTime(2024, 3, 21, 14, 0));
  item({.os = 25, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 22, 0, 0)});
  // Inserted out of order. The planned dates follow seq, not insertion order.
  processo({.os = 25, .item = 1, .codigo = "T2", .seq = 2, .totalHrs = 3});
  processo({.os = 25, .item = 1, .codigo = "T1", .seq = 1, .totalHrs = 2});
  processo({.os = 25, .item = 1, .codigo = "T3", .seq = 3, .totalHrs = 1});
  executar();
  EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS = 25")),
            ms(encodeDateTime(2024, 3, 20, 8, 0)));
  struct Case {
    const char* processo;
    int inicio, fim;
  } cases[] = {{"T1", 8, 10}, {"T2", 10, 13}, {"T3", 13, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processo);
    const std::string onde = std::string(" from TKPI_PRO_PRO where COD_PROCESSO = '") + c.processo + "'";
    EXPECT_EQ(ms(dataDe("select DT_INCIO_PREVISTO" + onde)), ms(encodeDateTime(2024, 3, 20, c.inicio, 0)));
    EXPECT_EQ(ms(dataDe("select DT_TERMINO_PREVISTO" + onde)), ms(encodeDateTime(2024, 3, 20, c.fim, 0)));
  }
  EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO from TKPI_OS where COD_OS = 25")),
            ms(encodeDateTime(2024, 3, 20, 8, 0)));
}

TEST_F(IndicadoresTest, CicloDePredecessorasNosDoisModos) {
  servico(26, k20Mar1200);
  // Normal: items 1 and 2 wait for each other. Factory: tasks 2 and 3 follow each other below task 1.
  item({.os = 26, .codigo = 1, .dtPrevista = k20Mar1200, .pred1 = 2, .tarefa = 1});
  // Normal mode follows pred1. Factory mode follows the predecessor lists between tasks.
  item({.os = 26, .codigo = 2, .dtPrevista = k20Mar1200, .pred1 = 1, .tarefa = 2, .predecessoras = "1;3"});
  item({.os = 26, .codigo = 3, .dtPrevista = k20Mar1200, .tarefa = 3, .predecessoras = "2"});
  processo({.os = 26, .item = 1, .codigo = "K1", .seq = 1, .totalHrs = 1});
  processo({.os = 26, .item = 2, .codigo = "K2", .seq = 1, .totalHrs = 2});
  processo({.os = 26, .item = 3, .codigo = "K3", .seq = 1, .totalHrs = 4});
  const TDateTime limite = k20Mar1200 - 1;
  struct Case {
    const char* name;
    bool fabrica;
    double horasItem1;
  } cases[] = {{"normal", false, 1 + 2}, {"factory", true, 1 + 2 + 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes the service pending again for each mode.
    sql("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null");
    log_.clear();
    OpcoesIndicadores opcoes;
    opcoes.FIsFactory = c.fabrica;
    EXPECT_EQ(executar(opcoes), 1);
    EXPECT_EQ(ms(dataDe("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS = 26 and COD_OS_AUX = 1")),
              ms(limite - c.horasItem1 / 24));
    // A cycle is logged, not fatal: the service still gets its stamp.
    EXPECT_EQ(linhasCom("Referência circular"), c.fabrica ? 3 : 2);  // once per item whose walk meets it
    EXPECT_EQ(linhasCom("início mínimo da OS 1."), 1);
    EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 26"));
  }
}

// ---------------------------------------------------------------------------------------------------------
// Forecast copy-back and failure isolation.

TEST_F(IndicadoresTest, CopiaDasPrevisoesSoDasLinhasDosUltimos120Minutos) {
  const TDateTime agora = agoraPadrao();
  const TDateTime previsto = encodeDateTime(2024, 3, 18, 7, 0);
  struct Case {
    int os;
    double minutosAtras;
    bool copiado;
  } cases[] = {{40, 119, true}, {41, 121, false}};
  for (const auto& c : cases) {
    servico(c.os, k20Mar1200);
    item({.os = c.os, .codigo = 1});
    processo({.os = c.os, .item = 1, .codigo = "C" + std::to_string(c.os), .seq = 1, .totalHrs = 1});
  }
  // This run calculates everything, so the next run has nothing pending and returns 0.
  executar();  // default rows, all calculated
  for (const auto& c : cases) {
    // Replaces the stamps and forecasts with fixed values, so that only the copy-back can move
    // them into the source tables.
    const db::Value carimbo = db::Value::date(agora - c.minutosAtras / (24 * 60));
    const std::map<std::string, db::Value> p{{"O", c.os}, {"T", carimbo}, {"P", db::Value::date(previsto)}};
    sql("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = :T, DT_INICIO_PREVISTO = :P, DT_PREV_CON_SERVICO = :P, "
        "PCP_DT_PREVIS_ENTREGA_DDO = :P where COD_OS = :O", p);
    sql("update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = :T, DT_INICIO_PRESVISTO = :P, DT_PREV_CON_OS = :P, "
        "PRIORIDADE_PREACTOR = 3 where COD_OS = :O", p);
    sql("update TKPI_PRO_PRO set PCP_DT_ULT_ATU_INDICADOR = :T, DT_INCIO_PREVISTO = :P, DT_TERMINO_PREVISTO = :P "
        "where COD_OS = :O", p);
  }
  OpcoesIndicadores ddo;
  ddo.FDDOAtivo = true;
  // Nothing is pending, so the copy-back is all the run does.
  EXPECT_EQ(executar(ddo), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os);
    const std::string os = std::to_string(c.os);
    EXPECT_EQ(!nulo("select DT_INICIO_PREVISTO from TOS where CODIGO = " + os), c.copiado);
    EXPECT_EQ(!nulo("select PCP_DT_PREVIS_ENTREGA_DDO from TOS where CODIGO = " + os), c.copiado);
    EXPECT_EQ(!nulo("select DT_PREV_CON_OS from TOS_AUX where COD_OS = " + os), c.copiado);
    // coalesce turns an uncopied null priority into 0.
    EXPECT_EQ(inteiro("select coalesce(PRIORIDADE_PREACTOR, 0) from TOS_AUX where COD_OS = " + os), c.copiado ? 3 : 0);
    EXPECT_EQ(!nulo("select DT_TERMINO_PREVISTO from TPRO_PRO where COD_OS = " + os), c.copiado);
  }
  EXPECT_EQ(linhasCom("Atualizando dados dos serviços com os valores calculados nas estatísticas..."), 1);
}

TEST_F(IndicadoresTest, PrevisoesDeUmaExecucaoQueFalhouSaoCopiadasNaExecucaoSeguinte) {
  // 05/03 09:30 a run completes its copy-back; 10:00 a run stamps order 44 and fails before its copy-back;
  // the next run comes at 12:30, 150 minutes after the stamp: order 44 is still copied. Order 43 was
  // stamped before the completed copy-back (08:00) and is not copied again.
  const TDateTime inicio = agoraPadrao();
  const TDateTime previsto = encodeDateTime(2024, 3, 18, 7, 0);
  for (int os : {43, 44}) {
    servico(os, k20Mar1200);
    item({.os = os, .codigo = 1});
    processo({.os = os, .item = 1, .codigo = "C" + std::to_string(os), .seq = 1, .totalHrs = 1});
  }
  executar();  // default rows, all calculated
  OpcoesIndicadores ddo;
  ddo.FDDOAtivo = true;
  const auto carimbar = [&](int os, TDateTime quando) {
    const std::map<std::string, db::Value> p{{"O", os}, {"T", db::Value::date(quando)}, {"P", db::Value::date(previsto)}};
    sql("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = :T, DT_PREV_CON_SERVICO = :P where COD_OS = :O", p);
    sql("update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = :T, DT_PREV_CON_OS = :P where COD_OS = :O", p);
    sql("update TKPI_PRO_PRO set PCP_DT_ULT_ATU_INDICADOR = :T, DT_TERMINO_PREVISTO = :P where COD_OS = :O", p);
  };
  carimbar(43, encodeDateTime(2024, 3, 5, 5, 0));
  EXPECT_EQ(executar(ddo), 0);  // 09:30: the copy-back completes (order 43 is older than 120 minutes)
  // The copy-back stores the run's start time as the last copy.
  EXPECT_EQ(ms(foundation::ObterDataConfiguracao(conn_, kChaveUltimaCopiaPrevisoes)), ms(inicio));
  EXPECT_TRUE(nulo("select DT_PREV_CON_SERVICO from TOS where CODIGO = 43"));

  carimbar(44, encodeDateTime(2024, 3, 5, 10, 0));  // the failed run
  // The clock jumps to 12:30, 150 minutes after order 44's stamp.
  setClock([] { return encodeDateTime(2024, 3, 5, 12, 30); });
  EXPECT_EQ(executar(ddo), 0);
  // Order 44 was stamped after the recorded 09:30 copy-back, so it is copied even past 120
  // minutes.
  EXPECT_EQ(ms(dataDe("select DT_PREV_CON_SERVICO from TOS where CODIGO = 44")), ms(previsto));
  EXPECT_EQ(ms(dataDe("select DT_PREV_CON_OS from TOS_AUX where COD_OS = 44")), ms(previsto));
  EXPECT_EQ(ms(dataDe("select DT_TERMINO_PREVISTO from TPRO_PRO where COD_OS = 44")), ms(previsto));
  // Order 43 was stamped at 05:00, before the last copy-back, and stays uncopied.
  EXPECT_TRUE(nulo("select DT_PREV_CON_SERVICO from TOS where CODIGO = 43"));
  EXPECT_EQ(ms(foundation::ObterDataConfiguracao(conn_, kChaveUltimaCopiaPrevisoes)),
            ms(encodeDateTime(2024, 3, 5, 12, 30)));
}

TEST_F(IndicadoresTest, DdoAtivoGravaPrevisoesDaOrdemEDoServico) {
  servico(42, encodeDateTime(2024, 3, 21, 14, 0));
  item({.os = 42, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 22, 0, 0)});
  processo({.os = 42, .item = 1, .codigo = "V1", .seq = 1, .totalHrs = 2});
  processo({.os = 42, .item = 1, .codigo = "V2", .seq = 2, .totalHrs = 4});
  OpcoesIndicadores ddo;
  ddo.FDDOAtivo = true;
  executar(ddo);
  // 6 chain hours before the 20 March 14:00 limit give 08:00. The conclusion forecast is the
  // limit.
  EXPECT_EQ(ms(dataDe("select DT_INICIO_PRESVISTO from TKPI_OS_AUX where COD_OS = 42")),
            ms(encodeDateTime(2024, 3, 20, 8, 0)));
  EXPECT_EQ(ms(dataDe("select DT_PREV_CON_OS from TKPI_OS_AUX where COD_OS = 42")),
            ms(encodeDateTime(2024, 3, 20, 14, 0)));
  EXPECT_EQ(ms(dataDe("select DT_PREV_CON_SERVICO from TKPI_OS where COD_OS = 42")),
            ms(encodeDateTime(2024, 3, 20, 14, 0)));
  // Copied back within the same run.
  EXPECT_EQ(ms(dataDe("select DT_PREV_CON_SERVICO from TOS where CODIGO = 42")),
            ms(encodeDateTime(2024, 3, 20, 14, 0)));
  EXPECT_EQ(ms(dataDe("select DT_TERMINO_PREVISTO from TPRO_PRO where CODIGO = 'V2'")),
            ms(encodeDateTime(2024, 3, 20, 14, 0)));
}

TEST_F(IndicadoresTest, ErroDeRotinaGuardadaELogadoEOCalculoSegue) {
  servico(50, k20Mar1200);
  item({.os = 50, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 50, .item = 1, .codigo = "E1", .seq = 1, .totalHrs = 1, .tipo = 20});
  // The outsourced process reads its first booking from this table, so that routine fails.
  execSqlite(file_, "drop table TSERV_TE_NF");
  EXPECT_EQ(executar(), 1);
  // The routine's error block: header, blank line, keys of the failing process, blank line, then
  // the message and a blank line.
  const std::vector<std::string> esperado{
      "\t\tErro em \"TDBThreadIndicadoresExecute.TPRO_PRO_GetDtPrimeiroApontamento\"!", "",
      "\t\t\tCód. Empresa: 1, Cód. Serviço: 50, Cód. Ordem de Serviço: 1, Cód. Processo Produtivo: E1", ""};
  auto it = std::search(log_.begin(), log_.end(), esperado.begin(), esperado.end());
  ASSERT_NE(it, log_.end());
  // The fifth line is the database message, which names the dropped table.
  EXPECT_NE((it + 4)->find("TSERV_TE_NF"), std::string::npos);
  EXPECT_EQ(*(it + 5), "");
  // The error is caught inside the routine: the process and the service are still stamped.
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO where COD_PROCESSO = 'E1'"));
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 50"));
}

TEST_F(IndicadoresTest, FalhaDeUmaOrdemDeServicoNaoParaOServico) {
  servico(51, k20Mar1200);
  item({.os = 51, .codigo = 1, .dtPrevista = k20Mar1200});
  processo({.os = 51, .item = 1, .codigo = "G1", .seq = 1, .totalHrs = 1});
  // The item's duration estimates are read from the dropped table.
  execSqlite(file_, "drop table TCFG_FILA_DDO");  // the duration estimates of the item cannot be read
  EXPECT_EQ(executar(), 1);
  // The item fails alone. Its process and its service are still stamped.
  EXPECT_EQ(linhasCom("\t\tERRO ao atualizar indicadores da OS (51/1)"), 1);
  EXPECT_TRUE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS_AUX where COD_OS = 51"));
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO where COD_PROCESSO = 'G1'"));
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS where COD_OS = 51"));
  // The item stays pending, so the order is marked pending again by the next run.
  execSqlite(file_, "create table TCFG_FILA_DDO (COD_EMPRESA INTEGER, CODIGO INTEGER, COD_TP_MAQU INTEGER, "
                    "TEMPO_TAKT REAL, DESVIO_PADRAO REAL, DESVIO_PADRAO_DESPERDICIO REAL, TEMPO_DESPERDICIO REAL)");
  // The item still has no stamp, so its service counts as pending again.
  EXPECT_EQ(executar(), 1);
  EXPECT_FALSE(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS_AUX where COD_OS = 51"));
}

TEST_F(IndicadoresTest, FalhaAoCarregarOLoteEncerraAExecucao) {
  servico(52, k20Mar1200);
  OpcoesIndicadores opcoes;
  auto& c = calculo(opcoes);
  // The batch query reads N_OS. Renaming the column makes loading the list fail.
  execSqlite(file_, "alter table TOS rename column N_OS to N_OS_ANTIGO");
  // This failure is logged and then rethrown, which ends the run.
  EXPECT_THROW(c.CalcularIndicadores(), std::exception);
  EXPECT_EQ(linhasCom("\t\tERRO ao carregar lista de serviços!"), 1);
}

TEST_F(IndicadoresTest, DataDeNecessidadeDosMateriais) {
  servico(53, encodeDateTime(2024, 3, 21, 14, 0));
  item({.os = 53, .codigo = 1, .dtPrevista = encodeDateTime(2024, 3, 22, 0, 0)});
  processo({.os = 53, .item = 1, .codigo = "M1", .seq = 1, .totalHrs = 6});
  sql("insert into TLIS_MAT (COD_EMPRESA, GUID_LINHA, COD_OS, COD_OS_AUX) values (1, 'L1', 53, 1)");
  sql("insert into TSOL_MAX (COD_EMPRESA, GUID_LINHA) values (1, 'S1')");
  sql("insert into TSOL_MAX_OS (COD_EMPRESA, GUID_LINHA, GUID_PAI, COD_OS, COD_OS_AUX) values (1, 'SO1', 'S1', 53, 1)");
  OpcoesIndicadores opcoes;
  opcoes.FDDOAtivo = true;
  // The need date is written only when DDO and this option are both on.
  opcoes.FDDOAtualizarDtNecessidade = true;
  executar(opcoes);
  // The minimum start is 20 March 08:00 (14:00 minus 6 h). The need date falls one day earlier.
  const TDateTime necessidade = encodeDateTime(2024, 3, 19, 8, 0);
  // The material list row is matched by order and item. The request TSOL_MAX is reached through
  // its child TSOL_MAX_OS.
  EXPECT_EQ(ms(dataDe("select DT_NECESSIDADE from TLIS_MAT where GUID_LINHA = 'L1'")), ms(necessidade));
  EXPECT_EQ(ms(dataDe("select DT_NECESSIDADE from TSOL_MAX where GUID_LINHA = 'S1'")), ms(necessidade));
}

// ---------------------------------------------------------------------------------------------------------
// The batch's transactions on SQLite.

// Orders among `codigos` whose indicators are committed, as another connection sees them.
std::int64_t comitados(const std::string& definicao, int de, int ate) {
  // A separate connection sees only committed rows, so the count shows what each transaction has
  // committed.
  db::Connection outra = db::Connection::openDefinition(definicao);
  db::Query q(outra, "select count(*) as N from TKPI_OS where COD_OS between :DE and :ATE and "
                     "PCP_DT_ULT_ATU_INDICADOR is not null");
  q.bind("DE", de).bind("ATE", ate).open();
  return q.field("N").asInteger();
}

TEST_F(IndicadoresTest, TransacoesDoLoteTerminamPeloNumeroDeServicosOuPeloTempo) {
  struct Case {
    const char* name;
    LimitesTransacao limites;
    // Each case uses fresh order numbers, so rows from earlier cases are not counted.
    int primeiro;  // five orders, primeiro .. primeiro + 4, calculated highest first
    std::vector<std::int64_t> comitadosAoIniciar;  // committed orders of the case when each order starts
  } cases[] = {
      {"two orders per transaction", {2, std::chrono::hours(1)}, 1, {0, 0, 2, 2, 4}},
      {"time limit already reached after each order", {50, std::chrono::milliseconds(0)}, 11, {0, 1, 2, 3, 4}},
      {"the whole batch in one transaction", {50, std::chrono::hours(1)}, 21, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int os = c.primeiro; os < c.primeiro + 5; ++os) {
      servico(os, k20Mar1200);
      item({.os = os, .codigo = 1, .dtPrevista = k20Mar1200});
      processo({.os = os, .item = 1, .codigo = "T" + std::to_string(os), .seq = 1, .totalHrs = 2});
    }
    OpcoesIndicadores opcoes;
    opcoes.transacao = c.limites;
    std::vector<std::int64_t> vistos;
    TCalculoIndicadores calculo(conn_, opcoes, [&](const std::string& linha) {
      // rfind with position 0 is a prefix test. The callback samples the committed count just as
      // each service starts.
      if (linha.rfind("\tCalculando indicadores do serviço : ", 0) == 0) {
        vistos.push_back(comitados(nome_, c.primeiro, c.primeiro + 4));
      }
    });
    EXPECT_EQ(calculo.CalcularIndicadores(), 5);
    EXPECT_EQ(vistos, c.comitadosAoIniciar);
    // Whatever the split, all five are committed at the end.
    EXPECT_EQ(comitados(nome_, c.primeiro, c.primeiro + 4), 5);
  }
}

TEST_F(IndicadoresTest, ServicoQueFalhaNoMeioDoLoteEDesfeitoSozinho) {
  // Orders 5 and 4 share the first transaction, 3 and 2 the second. Order 2 writes its process and item rows,
  // then its own row fails and an error escapes the order (here: the log refuses error lines). Its
  // savepoint undoes its rows; 5, 4 and 3 stay committed; the run ends as it would without shared
  // transactions, and the next run calculates 2 and 1 as if nothing had happened.
  for (int os = 1; os <= 5; ++os) {
    servico(os, k20Mar1200);
    item({.os = os, .codigo = 1, .dtPrevista = k20Mar1200});
    processo({.os = os, .item = 1, .codigo = "F" + std::to_string(os), .seq = 1,
              .totalHrs = static_cast<double>(os)});
  }
  // The trigger aborts the update of order 2's own row, after its process and item rows are
  // written.
  db::Query(conn_,
            "create trigger FALHA_SERVICO_2 before update of PCP_SERV_HR_PREVISTA on TKPI_OS when new.COD_OS = 2 "
            "begin select raise(abort, 'serviço 2 recusado'); end",
            db::SqlForm::Native)
      .execute();
  OpcoesIndicadores opcoes;
  // Two services per transaction: 5 and 4, then 3 and 2.
  opcoes.transacao = {2, std::chrono::hours(1)};
  std::vector<std::string> log;
  TCalculoIndicadores calculo(conn_, opcoes, [&](const std::string& linha) {
    log.push_back(linha);
    // Throwing from the log makes the error escape the order instead of being logged and skipped.
    if (linha.rfind("\t\tErro", 0) == 0 || linha.rfind("\t\tERRO", 0) == 0) throw std::runtime_error("log recusado");
  });
  try {
    calculo.CalcularIndicadores();
    ADD_FAILURE() << "the run went on after the failed order";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "log recusado");
  }
  // Services 5, 4, 3 and 2 started. The run stopped before service 1.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.rfind("\tCalculando indicadores do serviço : ", 0) == 0; }),
            4);
  // The failure left no transaction open.
  EXPECT_FALSE(conn_.backend().inTransaction());

  struct Estado {
    int os;
    bool calculado;
  } estados[] = {{5, true}, {4, true}, {3, true}, {2, false}, {1, false}};
  for (const auto& e : estados) {
    SCOPED_TRACE(e.os);
    const std::string onde = " where COD_OS = " + std::to_string(e.os);
    EXPECT_EQ(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS" + onde), !e.calculado);
    EXPECT_EQ(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS_AUX" + onde), !e.calculado);
    EXPECT_EQ(nulo("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO" + onde), !e.calculado);
    EXPECT_EQ(nulo("select PCP_OS_HR_PREVISTA from TKPI_OS_AUX" + onde), !e.calculado);
  }
  // 3 stays committed although it shared its transaction with 2: only order 2's savepoint was
  // rolled back.
  EXPECT_EQ(comitados(nome_, 1, 5), 3);

  db::Query(conn_, "drop trigger FALHA_SERVICO_2", db::SqlForm::Native).execute();
  // With the trigger dropped, only 2 and 1 are pending.
  EXPECT_EQ(executar(), 2);
  for (int os = 1; os <= 5; ++os) {
    SCOPED_TRACE(os);
    const std::string onde = " where COD_OS = " + std::to_string(os);
    EXPECT_DOUBLE_EQ(real("select PCP_OS_HR_PREVISTA from TKPI_OS_AUX" + onde), os);
    EXPECT_DOUBLE_EQ(real("select PCP_SERV_HR_PREVISTA from TKPI_OS" + onde), os);
    // The fixed clock gives every stamp the same default time.
    EXPECT_EQ(ms(dataDe("select PCP_DT_ULT_ATU_INDICADOR from TKPI_PRO_PRO" + onde)), ms(agoraPadrao()));
  }
}

}  // namespace
}  // namespace krx::engines::indicators::testing
