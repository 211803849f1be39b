// The periodic statistics on small databases with hand-computed values: the statistics of one day, the TKPI
// row found or inserted, the OEE extremes, the walks with their progress keys, the ISO week-year of weekly
// rows, the reset marker and the failures that are logged and those that end a procedure.
#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "statistics_fixture.h"

namespace krx::engines::statistics::testing {
namespace {

/// The day every scenario is about: Monday 2024-03-04 (ISO week 10 of 2024).
const TPeriodoEstatistica kDia = TPeriodoEstatistica::DoDia(dt(2024, 3, 4));

class PeriodoTest : public EstatisticasTest {
 protected:
  /// Orders, items, steps, bookings and OEE rows around 2024-03-04 (values in the comments of each test).
  void cenario() {
    // Services: 1 and 2 finished on the day (1 by its due date, 2 late, 2 of company 2); 3 cancelled; 4 of a
    // company outside the list; 5 finished at 00:00 of the next day. 6 and 7 approved on the day and open.
    servico({.codigo = 1, .concluido = 1, .aprovacao = dt(2024, 2, 20), .prevista = dt(2024, 3, 5),
             .conclusao = dt(2024, 3, 4, 10), .espera = 50});
    servico({.codigo = 2, .empresa = 2, .concluido = 1, .prevista = dt(2024, 3, 1), .conclusao = dt(2024, 3, 4, 15)});
    servico({.codigo = 3, .concluido = 1, .cancelado = 1, .prevista = dt(2024, 3, 9), .conclusao = dt(2024, 3, 4, 9)});
    servico({.codigo = 4, .empresa = 3, .concluido = 1, .prevista = dt(2024, 3, 9), .conclusao = dt(2024, 3, 4, 9)});
    servico({.codigo = 5, .concluido = 1, .prevista = dt(2024, 3, 9), .conclusao = dt(2024, 3, 5)});
    servico({.codigo = 6, .aprovacao = dt(2024, 3, 4, 8), .espera = 12.5});
    servico({.codigo = 7, .aprovacao = dt(2024, 3, 4, 23, 59, 59), .espera = 30.25});
    servico({.codigo = 8, .aprovado = 0, .espera = 99});

    // Items: 6/1 complete with two steps finished on the day; 6/2 complete, finished the day before; 7/1 half.
    item({.os = 6, .codigo = 1, .percentual = 100, .primeiroApont = dt(2024, 3, 4, 8, 30), .espera = 4.5});
    item({.os = 6, .codigo = 2, .percentual = 100, .primeiroApont = dt(2024, 3, 1, 8), .espera = 8.75});
    item({.os = 7, .codigo = 1, .percentual = 50, .primeiroApont = dt(2024, 3, 4, 14), .espera = 2});

    processo({.os = 6, .item = 1, .codigo = "P61A", .finalizado = 1, .finalizacao = dt(2024, 3, 4, 9),
              .hrEstimadas = 4, .hsRealizadas = 6, .ultimoApont = dt(2024, 3, 4, 9),
              .primeiroApont = dt(2024, 3, 4, 7), .concluPpAnterior = dt(2024, 3, 3, 17), .espera = 14});
    processo({.os = 6, .item = 1, .codigo = "P61B", .finalizado = 1, .finalizacao = dt(2024, 3, 4, 11),
              .hrEstimadas = 5, .hsRealizadas = 4, .ultimoApont = dt(2024, 3, 4, 11),
              .primeiroApont = dt(2024, 3, 4, 9, 30), .concluPpAnterior = dt(2024, 3, 4, 9), .espera = 0.5});
    processo({.os = 7, .item = 1, .codigo = "P71", .finalizado = 0, .finalizacao = dt(2024, 3, 4, 16),
              .hrEstimadas = 2, .hsRealizadas = 5, .ultimoApont = dt(2024, 3, 4, 16),
              .primeiroApont = dt(2024, 3, 4, 14), .concluPpAnterior = dt(2024, 3, 4, 6), .espera = 8});
    processo({.os = 6, .item = 2, .codigo = "P62", .finalizado = 1, .finalizacao = dt(2024, 3, 3, 12),
              .hrEstimadas = 0, .hsRealizadas = 3, .ultimoApont = dt(2024, 3, 4, 12)});
    processo({.os = 6, .item = 2, .codigo = "P62B", .finalizado = 1, .finalizacao = dt(2024, 3, 3, 12),
              .hrEstimadas = 1, .hsRealizadas = 9, .ultimoApont = dt(2024, 3, 3, 12)});

    // Bookings ending on the day: production 3 h (lathe) + 1.25 h (company 2's lathe); 2 h on the inactive type;
    // set-up 0.75 h; maintenance 1.5 h and 0.5 h. A 10 h booking the day before.
    apontamento({.tipo = 10, .inicio = dt(2024, 3, 4, 7), .fim = dt(2024, 3, 4, 10), .horas = 3});
    apontamento({.tipo = 10, .inicio = dt(2024, 3, 4, 7), .fim = dt(2024, 3, 4, 8, 15), .horas = 1.25, .empresa = 2,
                 .maquina = 200, .nomeMaquina = "TORNO 2"});
    apontamento({.tipo = 11, .inicio = dt(2024, 3, 4, 10), .fim = dt(2024, 3, 4, 12), .horas = 2});
    apontamento({.tipo = 90, .inicio = dt(2024, 3, 4, 6), .fim = dt(2024, 3, 4, 6, 45), .horas = 0.75, .parada = 4,
                 .nomeTipo = "SETUP"});
    apontamento({.tipo = 91, .inicio = dt(2024, 3, 4, 13, 15, 30, 250), .fim = dt(2024, 3, 4, 14, 45, 30, 250),
                 .horas = 1.5, .parada = 1.5, .codigo = "P61B", .nomeTipo = "MANUTENCAO"});
    apontamento({.tipo = 91, .inicio = dt(2024, 3, 4, 16), .fim = dt(2024, 3, 4, 16, 30), .horas = 0.5,
                 .parada = 0.5, .nomeTipo = "MANUTENCAO"});
    apontamento({.tipo = 10, .inicio = dt(2024, 3, 3, 7), .fim = dt(2024, 3, 3, 17), .horas = 10});

    // OEE rows of the day for machines 100 and 200, and one of the next day that must not count.
    oee({.maquina = 100, .nome = "TORNO 1", .performance = 80, .disponibilidade = 70, .qualidade = 99,
         .oee = 55.44});
    oee({.maquina = 200, .nome = "TORNO 2", .performance = 90, .disponibilidade = 60, .qualidade = 95, .oee = 51.3,
         .empresa = 2});
    oee({.maquina = 101, .nome = "FRESA 1", .dia = 5, .performance = 100, .disponibilidade = 100,
         .qualidade = 100, .oee = 100});
  }

  std::map<std::string, db::Value> calcularDia() {
    auto& c = calculo();
    const std::string codigo = c.ObterCodigoKpi(1, kDia);
    c.CalcularEstatisticasPeriodo(1, codigo, kDia);
    return linhaKpi(3, 2024, 3, 10, 4);
  }
};

TEST_F(PeriodoTest, EstatisticasDeUmDia) {
  cenario();
  auto linha = calcularDia();
  ASSERT_FALSE(linha.empty());

  struct Inteiro {
    const char* coluna;
    std::int64_t esperado;
  } inteiros[] = {
      {"QTDE_SERVICOS_CONCLU", 2},      // 1 and 2
      {"QTDE_SERVICOS_INICIA", 2},      // 6 and 7 (23:59:59 is still the day)
      {"MAIOR_ESPERA_SERV_CODIGO", 7},  // open and approved: 6 (12.5) and 7 (30.25)
      {"QTDE_ORDEM_SERVICO_CONCLU", 1}, // 6/1 once, although two of its steps finished
      {"QTDE_ORDEM_SERVICO_INICIA", 2}, // 6/1 and 7/1
      {"MAIOR_ESPERA_OS_COD_SERV", 6},  // 6/2 waits 8.75
      {"MAIOR_ESPERA_OS_COD_OS", 2},
      {"QTDE_OP_CONCLU", 3},            // P61A, P61B, P62
      {"QTDE_OP_INICIA", 4},            // the same and P71
      {"PIOR_REL_TMP_PRD_COD_SERV", 6},
      {"PIOR_REL_TMP_PRD_COD_OS", 1},
      {"MELH_REL_TMP_PRD_COD_SERV", 6},
      {"MELH_REL_TMP_PRD_COD_OS", 1},
      {"MAIOR_ESPERA_OP_COD_SERV", 7},
      {"MAIOR_ESPERA_OP_COD_OS", 1},
      {"MAIOR_TMPO_MP_COD_MP", 91},
      {"MAIOR_TMPO_MP_COD_MAQ", 100},
      {"MAIOR_TMPO_MP_COD_FUNCIO", 7},
      {"MELHOR_PERFOR_COD_MAQ", 200},
      {"MELHOR_DISPON_COD_MAQ", 100},
      {"MELHOR_QUALID_COD_MAQ", 100},
      {"MELHOR_OEE_COD_MAQ", 100},
      {"PIOR_PERFOR_COD_MAQ", 100},
      {"PIOR_DISPON_COD_MAQ", 200},
      {"PIOR_QUALID_COD_MAQ", 200},
      {"PIOR_OEE_COD_MAQ", 200},
  };
  for (const auto& c : inteiros) {
    SCOPED_TRACE(c.coluna);
    EXPECT_EQ(linha[c.coluna].asInteger(), c.esperado);
  }

  struct Real {
    const char* coluna;
    double esperado;
  } reais[] = {
      {"PERC_SERV_CONC_DT_ENTREGA", 50},  // 1 of 2 by its due date
      {"MAIOR_ESPERA_SERV", 30.25},
      {"MAIOR_ESPERA_OS", 8.75},
      {"PIOR_REL_TMP_PRD", 1.5},          // P61A 6 / 4 (P71 is not finished, P62 has no estimate)
      {"MELH_REL_TMP_PRD", 0.8},          // P61B 4 / 5
      {"TOTAL_HRS_SETUP", 0.75},
      {"TOTAL_HRS_PRODUCAO", 4.25},       // 3 + 1.25; the inactive type and the day before left out
      {"TOTAL_HRS_TEMPO_ESPERA", 8.5},    // previous step done on the day: P61B 0.5 + P71 8
      {"TOTAL_HRS_MOTIVO_PARADA", 2},     // maintenance 1.5 + 0.5; set-up left out
      {"MAIOR_ESPERA_OP", 8},             // P71: previous step done and first booking on the day
      {"MAIOR_TMPO_MP", 1.5},             // the set-up (4 h of stop) does not count
      {"MELHOR_PERFOR", 90}, {"MELHOR_DISPON", 70}, {"MELHOR_QUALID", 99}, {"MELHOR_OEE", 55.44},
      {"PIOR_PERFOR", 80},   {"PIOR_DISPON", 60},   {"PIOR_QUALID", 95},   {"PIOR_OEE", 51.3},
  };
  for (const auto& c : reais) {
    SCOPED_TRACE(c.coluna);
    EXPECT_DOUBLE_EQ(linha[c.coluna].asFloat(), c.esperado);
  }

  struct Texto {
    const char* coluna;
    const char* esperado;
  } textos[] = {
      {"PIOR_REL_TMP_PRD_COD_OP", "P61A"},    {"MELH_REL_TMP_PRD_COD_OP", "P61B"},
      {"MAIOR_ESPERA_OP_COD_OP", "P71"},      {"MAIOR_TMPO_MP_COD_OP", "P61B"},
      {"MAIOR_TMPO_MP_NOME_MP", "MANUTENCAO"}, {"MAIOR_TMPO_MP_NOME_MAQ", "TORNO 1"},
      {"MAIOR_TMPO_MP_NOME_FUNCIO", "JOAO"},  {"MELHOR_PERFOR_NOME_MAQ", "TORNO 2"},
      {"PIOR_PERFOR_NOME_MAQ", "TORNO 1"},    {"PIOR_OEE_NOME_MAQ", "TORNO 2"},
  };
  for (const auto& c : textos) {
    SCOPED_TRACE(c.coluna);
    EXPECT_EQ(linha[c.coluna].asString(), c.esperado);
  }
  // The start of the longest stop: DATA with the time of day of INICIO, to the millisecond.
  EXPECT_EQ(toMilliseconds(linha["MAIOR_TMPO_MP_DT_INICIO"].asDateTime()),
            toMilliseconds(dt(2024, 3, 4, 13, 15, 30, 250)));
  EXPECT_EQ(log().find("Erro"), std::string::npos) << log();
}

TEST_F(PeriodoTest, DiaSemServicosConcluidosNemOee) {
  servico({.codigo = 1, .aprovacao = dt(2024, 3, 1)});
  auto linha = calcularDia();
  ASSERT_FALSE(linha.empty());
  EXPECT_EQ(linha["QTDE_SERVICOS_CONCLU"].asInteger(), 0);
  EXPECT_FALSE(linha["QTDE_SERVICOS_CONCLU"].isNull());
  EXPECT_EQ(linha["PERC_SERV_CONC_DT_ENTREGA"].asFloat(), 0);
  EXPECT_FALSE(linha["PERC_SERV_CONC_DT_ENTREGA"].isNull());
  EXPECT_EQ(linha["MAIOR_ESPERA_SERV_CODIGO"].asInteger(), 0);
  for (const char* coluna : {"MELHOR_PERFOR", "MELHOR_DISPON", "MELHOR_QUALID", "MELHOR_OEE", "PIOR_PERFOR",
                             "PIOR_DISPON", "PIOR_QUALID", "PIOR_OEE"}) {
    SCOPED_TRACE(coluna);
    EXPECT_EQ(linha[coluna].asFloat(), 0);
    EXPECT_EQ(linha[std::string(coluna) + "_COD_MAQ"].asInteger(), 0);
    EXPECT_EQ(linha[std::string(coluna) + "_NOME_MAQ"].asString(), "");
  }
  // No stop in the period: no start date rather than 30/12/1899.
  EXPECT_TRUE(linha["MAIOR_TMPO_MP_DT_INICIO"].isNull());
}

TEST_F(PeriodoTest, SegundaExecucaoAtualizaALinhaDoPeriodo) {
  cenario();
  const std::string codigo = calcularDia()["CODIGO"].asString();
  EXPECT_GE(codigo.size(), 15u);
  servico({.codigo = 9, .concluido = 1, .prevista = dt(2024, 3, 9), .conclusao = dt(2024, 3, 4, 18)});

  auto linha = calcularDia();
  EXPECT_EQ(linha["CODIGO"].asString(), codigo);
  EXPECT_EQ(linha["QTDE_SERVICOS_CONCLU"].asInteger(), 3);
  EXPECT_NEAR(linha["PERC_SERV_CONC_DT_ENTREGA"].asFloat(), 200.0 / 3.0, 1e-9);
  EXPECT_EQ(linhasKpi(3), 1);
}

TEST_F(PeriodoTest, CodigoDaLinhaPorTipoDePeriodo) {
  // The OEE engine may have inserted the rows already: a row is found by the columns of its period type only.
  sql("insert into TKPI (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) values "
      "(1, 'MES', 1, 2024, 3, 99, 99), (1, 'SEMANA', 2, 2024, 99, 10, 99), (1, 'DIA', 3, 2024, 3, 10, 4)");
  auto& c = calculo();
  EXPECT_EQ(c.ObterCodigoKpi(1, TPeriodoEstatistica::DoMes(dt(2024, 3, 4))), "MES");
  EXPECT_EQ(c.ObterCodigoKpi(1, TPeriodoEstatistica::DaSemana(dt(2024, 3, 6))), "SEMANA");
  EXPECT_EQ(c.ObterCodigoKpi(1, kDia), "DIA");
  const std::string novo = c.ObterCodigoKpi(1, TPeriodoEstatistica::DoDia(dt(2024, 3, 5)));
  EXPECT_NE(novo, "DIA");
  EXPECT_EQ(c.ObterCodigoKpi(1, TPeriodoEstatistica::DoDia(dt(2024, 3, 5))), novo);
  EXPECT_EQ(inteiro("select count(*) from TKPI"), 4);
  EXPECT_EQ(inteiro("select count(*) from TKPI where TIPO_INDICADOR = 3 and ANO = 2024 and MES = 3 and SEMANA = 10 "
                    "and DIA = 5"),
            1);
}

TEST_F(PeriodoTest, ExtremosOeeDaSemanaEDoMes) {
  // Week 10 and March 2024 rows of the two machines; day rows and other weeks are left out.
  oee({.maquina = 100, .tipo = 2, .mes = 3, .semana = 10, .dia = 0, .performance = 60, .oee = 40});
  oee({.maquina = 200, .nome = "TORNO 2", .tipo = 2, .mes = 3, .semana = 10, .dia = 0, .performance = 75,
       .oee = 45, .empresa = 2});
  oee({.maquina = 101, .nome = "FRESA 1", .tipo = 2, .mes = 3, .semana = 11, .dia = 0, .performance = 99});
  oee({.maquina = 100, .tipo = 1, .mes = 3, .semana = 0, .dia = 0, .performance = 65});
  oee({.maquina = 100, .tipo = 3, .performance = 100});
  auto& c = calculo();
  const auto semana = TPeriodoEstatistica::DaSemana(dt(2024, 3, 7));
  const TExtremoOee melhor = c.Calcular_Oee("PERFORMANCE", true, semana);
  EXPECT_EQ(melhor.Resultado, 75);
  EXPECT_EQ(melhor.CodMaquina, 200);
  EXPECT_EQ(melhor.NomeMaquina, "TORNO 2");
  EXPECT_EQ(c.Calcular_Oee("OEE", false, semana).Resultado, 40);
  const TExtremoOee mes = c.Calcular_Oee("PERFORMANCE", false, TPeriodoEstatistica::DoMes(dt(2024, 3, 20)));
  EXPECT_EQ(mes.Resultado, 65);
  EXPECT_EQ(mes.CodMaquina, 100);
}

TEST_F(PeriodoTest, EstatisticaComErroValeZeroEOGrupoAindaGrava) {
  cenario();
  sql("drop table TKPI_OS_AUX");
  auto linha = calcularDia();
  // The items' statistics fail one by one and are written as 0; the other groups are untouched.
  EXPECT_EQ(linha["QTDE_ORDEM_SERVICO_CONCLU"].asInteger(), 0);
  EXPECT_FALSE(linha["QTDE_ORDEM_SERVICO_CONCLU"].isNull());
  EXPECT_EQ(linha["MAIOR_ESPERA_OS"].asFloat(), 0);
  EXPECT_EQ(linha["QTDE_SERVICOS_CONCLU"].asInteger(), 2);
  EXPECT_EQ(linha["QTDE_OP_CONCLU"].asInteger(), 3);

  const auto it = std::find(log_.begin(), log_.end(),
                            "\t\tErro no cálculo: \"Calcular_OrdemServico_QTDE_ORDEM_SERVICO_CONCLU\"");
  ASSERT_NE(it, log_.end()) << log();
  ASSERT_GE(log_.end() - it, 4);
  EXPECT_EQ(it[1], "");
  EXPECT_NE(it[2].find("TKPI_OS_AUX"), std::string::npos) << it[2];
  EXPECT_EQ(it[2].rfind("\t\t", 0), 0u);
  EXPECT_EQ(it[3], "\t\t\t\tQuantidade de ordens de serviço iniciadas...");
  // The maximum was 0, so the item of the maximum is not looked up.
  EXPECT_EQ(linhasCom("Calcular_OrdemServico_MAIOR_ESPERA_OS_COD"), 0);
  EXPECT_EQ(linhasCom("Erro no cálculo"), 3);
}

TEST_F(PeriodoTest, AtualizacaoComErroELogadaEOsOutrosGruposSeguem) {
  cenario();
  // A row whose update of the services group fails (the column is gone) while the others still write.
  sql("alter table TKPI drop column MAIOR_ESPERA_SERV_CODIGO");
  auto linha = calcularDia();
  EXPECT_TRUE(linha["QTDE_SERVICOS_CONCLU"].isNull());
  EXPECT_EQ(linha["QTDE_OP_CONCLU"].asInteger(), 3);
  EXPECT_EQ(linha["MELHOR_PERFOR"].asFloat(), 90);
  const auto it = std::find(log_.begin(), log_.end(), "\t\t\t\t\tErro ao calcular estatísticas de serviços!");
  ASSERT_NE(it, log_.end()) << log();
  EXPECT_EQ(it[-2], "\t\t\t\t\tAtualizando dados...");
  EXPECT_EQ(it[2].rfind("\t\t\t\t\t", 0), 0u);
  EXPECT_NE(it[2].find("MAIOR_ESPERA_SERV_CODIGO"), std::string::npos) << it[2];
}

TEST_F(PeriodoTest, LinhasDeUmGrupo) {
  calcularDia();
  const std::vector<std::string> esperado = {
      "\t\t\tCalculando estatísticas de serviços...", "",
      "\t\t\t\tQuantidade de serviços concluídos...", "",
      "\t\t\t\tQuantidade de serviços concluídos dentro da data de entrega...", "",
      "\t\t\t\tPercentual de conclusão de entrega...", "",
      "\t\t\t\tQuantidade de serviços iniciados...", "",
      "\t\t\t\tMaior espera...", "",
      "\t\t\t\tServiço de maior espera...", "",
      "\t\t\t\t\tAtualizando dados...", "",
      "\t\t\tCalculando estatísticas de ordens de serviços...", ""};
  ASSERT_GE(log_.size(), esperado.size());
  EXPECT_EQ(std::vector<std::string>(log_.begin(), log_.begin() + static_cast<long>(esperado.size())), esperado);
  EXPECT_EQ(linhasCom("\t\t\t\tPior OEE..."), 1);
  EXPECT_EQ(linhasCom("Atualizando dados..."), 4);
}

// ---------------------------------------------------------------------------------------------------------
// The walks.

class CaminhadaTest : public EstatisticasTest {
 protected:
  std::string chave(std::string_view nome) {
    return foundation::TKRXIni::GetValue(conn_, "SERVIDOR_COLETOR", "", nome);
  }
};

TEST_F(CaminhadaTest, DiasDaBaseAteHojeEDepoisSoOUltimoEHoje) {
  // Base Monday 26/02/2024, today Tuesday 05/03/2024 09:30: nine days.
  apontamento({.tipo = 10, .inicio = dt(2024, 2, 28, 8), .fim = dt(2024, 2, 28, 10), .horas = 2});
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 2, 26, 15, 20));
  EXPECT_EQ(linhasKpi(3), 9);
  EXPECT_EQ(linhaKpi(3, 2024, 2, 9, 28)["TOTAL_HRS_PRODUCAO"].asFloat(), 2);
  EXPECT_EQ(chave(kChaveUltimoDiario), "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(linhasCom("\t\tCalculando estatísticas diárias da empresa para o dia \"28/02/2024\""), 1);
  EXPECT_EQ(linhasCom("Calculando estatísticas diárias da empresa para o dia"), 1);  // only day 28
  EXPECT_EQ(linhasCom("Calculando estatísticas de serviços..."), 9);
  EXPECT_EQ(log_.front(), "Excluindo itens inválidos da tabela de estatísticas...");
  EXPECT_EQ(log_[2], "\tItens inválidos da tabela de estatísticas excluídos com sucesso!");
  EXPECT_EQ(log_[4], "Verificando existência de indicadores...");
  EXPECT_EQ(log_[6], "\tCalculando estatísticas diárias para a empresa...");
  EXPECT_EQ(log_[log_.size() - 2], "\tCalculo de estatísticas diárias para a empresa terminado com sucesso!");

  // The next run, the same day: the days before the stored one are skipped, today is computed again.
  log_.clear();
  apontamento({.tipo = 10, .inicio = dt(2024, 2, 28, 12), .fim = dt(2024, 2, 28, 13), .horas = 1});
  apontamento({.tipo = 10, .inicio = dt(2024, 3, 5, 7), .fim = dt(2024, 3, 5, 9), .horas = 2});
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 2, 26));
  EXPECT_EQ(linhasKpi(3), 9);
  EXPECT_EQ(linhasCom("Calculando estatísticas de serviços..."), 1);
  EXPECT_EQ(linhaKpi(3, 2024, 2, 9, 28)["TOTAL_HRS_PRODUCAO"].asFloat(), 2);  // not recomputed
  EXPECT_EQ(linhaKpi(3, 2024, 3, 10, 5)["TOTAL_HRS_PRODUCAO"].asFloat(), 2);
  EXPECT_EQ(linhasCom("\t\t\tDia \"28/02/2024\" já calculado anteriormente, seguindo para o próximo dia..."), 1);
  EXPECT_EQ(linhasCom("já calculado"), 1);

  // A day later: yesterday (the stored day) and today.
  log_.clear();
  agora_ = dt(2024, 3, 6, 8);
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 2, 26));
  EXPECT_EQ(linhasKpi(3), 10);
  EXPECT_EQ(linhasCom("Calculando estatísticas de serviços..."), 2);
  EXPECT_EQ(chave(kChaveUltimoDiario), "2024-03-06T00:00:00.000Z");
}

TEST_F(CaminhadaTest, SemanasEMesesAteOPeriodoCorrente) {
  calculo().CalcularEstatisticasSemanais(1, dt(2024, 2, 28));
  EXPECT_EQ(linhasKpi(2), 2);  // weeks 9 and 10 of 2024
  EXPECT_FALSE(linhaKpi(2, 2024, 2, 9, 0).empty());
  EXPECT_FALSE(linhaKpi(2, 2024, 3, 10, 0).empty());
  EXPECT_EQ(chave(kChaveUltimoSemanal), "2024-03-04T00:00:00.000Z");
  EXPECT_EQ(linhasCom("\t\tCalculando estatísticas da empresa para a semana \"9/2024\""), 1);
  EXPECT_EQ(log_.back(), "");
  EXPECT_EQ(log_[log_.size() - 2], "\tCalculo de estatísticas semanais para a empresa terminado com sucesso!");

  log_.clear();
  calculo().CalcularEstatisticasSemanais(1, dt(2024, 2, 28));
  EXPECT_EQ(linhasCom("\t\t\tSemana \"9/2024\" já calculada anteriormente, seguindo para a próxima semana..."), 1);
  EXPECT_EQ(linhasCom("Calculando estatísticas de serviços..."), 1);

  calculo().CalcularEstatisticasMensais(1, dt(2024, 1, 31));
  EXPECT_EQ(linhasKpi(1), 3);  // January, February, March
  EXPECT_FALSE(linhaKpi(1, 2024, 2, 0, 0).empty());
  EXPECT_EQ(chave(kChaveUltimoMensal), "2024-03-01T00:00:00.000Z");
  EXPECT_EQ(linhasCom("\t\tCalculando estatísticas para o mês da empresa \"1/2024\""), 1);
  log_.clear();
  calculo().CalcularEstatisticasMensais(1, dt(2024, 1, 31));
  EXPECT_EQ(linhasCom("\t\t\tMês \"2/2024\" já calculado anteriormente, seguindo para o próximo mês..."), 1);
  EXPECT_EQ(linhasCom("Calculando estatísticas de serviços..."), 1);
}

TEST_F(CaminhadaTest, SemanaDaViradaDoAnoTemOAnoDaSemanaIso) {
  // Thursday 2 January 2025. Monday 30/12/2024 opens ISO week 1 of 2025; the row of week 1 of 2024 (1 to 7
  // January 2024) must stay as it is.
  agora_ = dt(2025, 1, 2, 10);
  sql("insert into TKPI (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, TOTAL_HRS_PRODUCAO) values "
      "(1, 'SEMANA1DE2024', 2, 2024, 1, 1, 0, 7)");
  apontamento({.tipo = 10, .inicio = dt(2024, 12, 31, 8), .fim = dt(2024, 12, 31, 10), .horas = 2});
  apontamento({.tipo = 10, .inicio = dt(2025, 1, 1, 8), .fim = dt(2025, 1, 1, 11), .horas = 3});
  oee({.tipo = 2, .ano = 2025, .mes = 12, .semana = 1, .dia = 0, .performance = 77});

  calculo().CalcularEstatisticasSemanais(1, dt(2024, 12, 24));
  EXPECT_EQ(linhasCom("\t\tCalculando estatísticas da empresa para a semana \"52/2024\""), 1);
  EXPECT_EQ(linhasCom("\t\tCalculando estatísticas da empresa para a semana \"1/2025\""), 1);
  auto semana = linhaKpi(2, 2025, 12, 1, 0);
  ASSERT_FALSE(semana.empty());
  EXPECT_EQ(semana["TOTAL_HRS_PRODUCAO"].asFloat(), 5);
  EXPECT_EQ(semana["MELHOR_PERFOR"].asFloat(), 77);
  EXPECT_EQ(inteiro("select TOTAL_HRS_PRODUCAO from TKPI where CODIGO = 'SEMANA1DE2024'"), 7);
  EXPECT_EQ(linhasKpi(2), 3);
}

TEST_F(CaminhadaTest, MarcadorDeReinicioRecalculaDesdeOPeriodoDaPrimeiraAprovacao) {
  // Earliest approval Saturday 10/02/2024 14:00 (week 6). The reset marker reads as that moment, which lies
  // inside the day, week and month that must be computed again.
  servico({.codigo = 1, .aprovacao = dt(2024, 2, 10, 14)});
  for (auto chaveProgresso : {kChaveUltimoDiario, kChaveUltimoSemanal, kChaveUltimoMensal}) {
    foundation::GravarDataConfiguracao(conn_, chaveProgresso, foundation::DataMarcadorReinicio());
  }
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 1, 1));
  calculo().CalcularEstatisticasSemanais(1, dt(2024, 1, 1));
  calculo().CalcularEstatisticasMensais(1, dt(2024, 1, 1));

  EXPECT_EQ(linhaKpi(3, 2024, 2, 6, 10)["QTDE_SERVICOS_INICIA"].asInteger(), 1);
  EXPECT_TRUE(linhaKpi(3, 2024, 2, 6, 9).empty());
  EXPECT_EQ(linhaKpi(2, 2024, 2, 6, 0)["QTDE_SERVICOS_INICIA"].asInteger(), 1);
  EXPECT_TRUE(linhaKpi(2, 2024, 1, 5, 0).empty());
  EXPECT_EQ(linhaKpi(1, 2024, 2, 0, 0)["QTDE_SERVICOS_INICIA"].asInteger(), 1);
  EXPECT_TRUE(linhaKpi(1, 2024, 1, 0, 0).empty());
  EXPECT_EQ(linhasKpi(3), 25);  // 10/02 to 05/03
  EXPECT_EQ(linhasKpi(2), 5);   // weeks 6 to 10
  EXPECT_EQ(linhasKpi(1), 2);
}

TEST_F(CaminhadaTest, ExcluiIndicadoresDeServicosQueNaoExistemMais) {
  servico({.codigo = 1, .espera = 1});
  sql("insert into TKPI_OS (COD_EMPRESA, COD_OS) values (1, 999), (2, 1)");
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 3, 5));
  EXPECT_EQ(inteiro("select count(*) from TKPI_OS"), 1);
  EXPECT_EQ(inteiro("select COD_EMPRESA from TKPI_OS"), 1);
}

TEST_F(CaminhadaTest, FalhaNaExclusaoELogadaEOsDiasSeguem) {
  sql("drop table TKPI_OS");
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 3, 4));
  EXPECT_EQ(log_[2], "\tErro ao excluir itens inválidos da tabela de estatísticas!");
  EXPECT_EQ(log_[4].rfind("\t", 0), 0u);
  EXPECT_NE(log_[4].find("TKPI_OS"), std::string::npos);
  EXPECT_EQ(linhasKpi(3), 2);
}

TEST_F(CaminhadaTest, FalhaNoCalculoDoPeriodoELogadaEAVoltaSegue) {
  // Without companies the list cannot be built: each day fails as a whole, is logged, and the walk goes on.
  sql("delete from TEMPRESA");
  calculo().CalcularEstatisticasDiarias(1, dt(2024, 3, 4));
  EXPECT_EQ(linhasCom("\t\t\tErro ao calcular estatísticas diárias (04/03/2024) da empresa!"), 1);
  EXPECT_EQ(linhasCom("\t\t\tErro ao calcular estatísticas diárias (05/03/2024) da empresa!"), 1);
  EXPECT_EQ(linhasCom("\t\t\tVerifique o cadastro de empresas"), 2);
  EXPECT_EQ(linhasKpi(3), 2);
  EXPECT_EQ(chave(kChaveUltimoDiario), "2024-03-05T00:00:00.000Z");
  EXPECT_EQ(log_[log_.size() - 2], "\tCalculo de estatísticas diárias para a empresa terminado com sucesso!");
}

TEST_F(CaminhadaTest, FalhaNaLinhaDoPeriodoEncerraOProcedimentoEGuardaOProgresso) {
  sql("drop table TKPI");
  EXPECT_THROW(calculo().CalcularEstatisticasMensais(1, dt(2024, 1, 15)), std::exception);
  EXPECT_EQ(chave(kChaveUltimoMensal), "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(linhasCom("terminado com sucesso"), 0);
}

TEST_F(CaminhadaTest, TerminoInterrompeAVolta) {
  int periodos = 0;
  TCalculoEstatisticas c(conn_, [&](const std::string& l) { periodos += l == "\t\t\tCalculando estatísticas de serviços..."; },
                         [&] { return periodos >= 2; });
  c.CalcularEstatisticasDiarias(1, dt(2024, 2, 1));
  EXPECT_EQ(periodos, 2);
  EXPECT_EQ(linhasKpi(3), 2);
}

}  // namespace
}  // namespace krx::engines::statistics::testing
