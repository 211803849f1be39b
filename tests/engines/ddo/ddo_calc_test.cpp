// A task-list run on fixture databases: the queues it builds, the rules that hold operations back, the
// machine and machine-type indicators, the post-processing and the write-back. Every expected value is
// worked out by hand in the comment beside it (now = Tuesday 2024-03-05 09:30).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ddo_fixture.h"
#include "engines/ddo/ddo_sql.h"

namespace krx::engines::ddo::testing {
namespace {

const std::string kTexto = "select PCP_INFORMACOES_DDO from TKPI_OS_AUX where COD_OS = ";

// Order 1: P1 (TORNO, 08:00-14:00, 10 h, 10:05:00 with 30 min set-up) then P2 (FRESA, 10:00-12:00).
// Order 2: Q1 (TORNO, 09:00-14:00).
class DdoBasicoTest : public DdoTest {
 protected:
  void SetUp() override {
    DdoTest::SetUp();
    ordem(1);
    item({.os = 1});
    processo({.os = 1, .codigo = "P1", .seq = 1, .totalHrs = 10, .totalHrsTime = "10:05:00",
              .setup = encodeTime(0, 30, 0)});
    processo({.os = 1, .codigo = "P2", .seq = 2, .tipo = 12, .maquina = 7, .inicio = hora(10), .fim = hora(12)});
    ordem(2);
    item({.os = 2});
    processo({.os = 2, .codigo = "Q1", .seq = 1, .maquina = 2, .inicio = hora(9)});
  }
};

TEST_F(DdoBasicoTest, FilaDeCadaMaquinaComTiposAlternativos) {
  executar();
  // TORNO runs on 1, 2 and (alternative) 7; FRESA on 7. Within a machine: planned start.
  EXPECT_EQ(fila(1), "P1:1 Q1:2");
  EXPECT_EQ(fila(2), "P1:1 Q1:2");
  EXPECT_EQ(fila(7), "P1:1 Q1:2 P2:3");
  // Machine 1 lists TORNO as its own and as an alternative type: still one task.
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_MAQUINA = 1 and COD_OPERACAO = 'P1'"), 1);
  EXPECT_EQ(inteiro("select count(distinct CODIGO) from TLISTA_TAREFA"), 7);

  EXPECT_EQ(texto("select TOTAL_HRS_TIME from TLISTA_TAREFA where COD_OPERACAO = 'P1' and COD_MAQUINA = 1"),
            "09:35:00");
  EXPECT_EQ(inteiro("select NIVEL_URGENCIA from TLISTA_TAREFA where COD_OPERACAO = 'P1' and COD_MAQUINA = 1"), 0);
  EXPECT_EQ(texto("select NOME_OPERACAO from TLISTA_TAREFA where COD_OPERACAO = 'P2'"), "FRESA");
  EXPECT_EQ(texto("select COD_PROXIMA_OPERACAO from TLISTA_TAREFA where COD_OPERACAO = 'P1' and COD_MAQUINA = 1"),
            "P2");
  EXPECT_EQ(textoItem(1), "Aguardando início de produção (Tipo de serviço: TORNO).");

  // Queue sizes: TORNO has the active machines 1 and 2; its 6 task rows (P1 and Q1 three times) give 3 each.
  // FRESA: P2 alone on machine 7.
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 1"), 3);
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 2"), 3);
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 7"), 1);
  // Hours: TORNO 3 x 10 + 3 x 6 = 48 over 2 machines; FRESA 6 over 1.
  EXPECT_DOUBLE_EQ(real("select QTDE_HRS_MEDIA_FILA from TKPI_MAQUINA where COD_MAQUINA = 1"), 24);
  EXPECT_DOUBLE_EQ(real("select QTDE_HRS_MEDIA_FILA from TKPI_MAQUINA where COD_MAQUINA = 7"), 6);
  // Types: distinct operations per active machine (2 / 2 and 1 / 1); a type without machines stays empty.
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_TP_MAQU where COD_TP_MAQU = 10"), 1);
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_TP_MAQU where COD_TP_MAQU = 12"), 1);
  EXPECT_TRUE(valor("select QTDE_OP_FILA from TKPI_TP_MAQU where COD_TP_MAQU = 13").isNull());
  EXPECT_DOUBLE_EQ(real("select QTDE_HRS_MEDIA_FILA from TKPI_TP_MAQU where COD_TP_MAQU = 10"), 24);

  // Candidate rows: P1 and Q1 on machine 1 (twice), 2 and 7; P2 on 7.
  EXPECT_EQ(linhasCom("\t\t9 operação(ões) processada(s) com êxito!"), 1);
  EXPECT_EQ(linhasCom("\t\tProcessando 1/9 operações... \\Tempo: "), 1);
  EXPECT_EQ(linhasCom("Bloco 9: "), 1);
}

TEST_F(DdoBasicoTest, SegundaExecucaoReconstroiAMesmaLista) {
  executar();
  const std::string antes = fila(1) + "|" + fila(2) + "|" + fila(7);
  executar();
  EXPECT_EQ(fila(1) + "|" + fila(2) + "|" + fila(7), antes);
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA"), 7);
}

TEST_F(DdoBasicoTest, LimiteDeOperacoesPorFila) {
  struct Case {
    int limite;
    const char* fila7;
  } cases[] = {{2, "P1:1 Q1:2"}, {0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limite);
    cfg("DDO_OTIMIZAR_COM_QNTS_OP = " + std::to_string(c.limite));
    log_.clear();
    executar();
    EXPECT_EQ(fila(7), c.fila7);
  }
  // With 0 every queued task went, each with its text (the last run's).
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA"), 0);
  EXPECT_EQ(textoProcesso("Q1"),
            "Operação \"Q1\" foi removida da lista de tarefas devido ao limite escolhido de 0 operação(ões) por fila.");
  EXPECT_EQ(inteiro("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS = 2"), 1);
}

TEST_F(DdoBasicoTest, PrimeiraTarefaTravadaECopiasExcluidasSemTocarTravaDoPlanejador) {
  cfg("DDO_TRAVAR_TAREFAS_INI = 1");
  // Z1 is locked to machine 2 by a planner and starts first there.
  ordem(3);
  item({.os = 3});
  processo({.os = 3, .codigo = "Z1", .maquina = 2, .inicio = hora(7), .travar = 1});
  sql("update TPRO_PRO set MAQUINA = 'TORNO 2' where CODIGO = 'Z1'");
  // P1 has never been locked or unlocked: its lock column is null, and the engine's lock still reaches it.
  sql("update TPRO_PRO set TRAVAR_MAQUINA = null where CODIGO = 'P1'");
  executar();
  // Machine 1 locks P1 (its copies leave 2 and 7); machine 2 starts with Z1, already locked; machine 7 then
  // starts with Q1 and locks it (its copy leaves 2).
  EXPECT_EQ(fila(1), "P1:1");
  EXPECT_EQ(fila(2), "Z1:1");
  EXPECT_EQ(fila(7), "Q1:1 P2:2");
  EXPECT_EQ(inteiro("select TRAVAR_MAQUINA from TPRO_PRO where CODIGO = 'P1'"), 1);
  EXPECT_EQ(inteiro("select MAQ_TRAVADA_PELO_DDO from TPRO_PRO where CODIGO = 'P1'"), 1);
  EXPECT_EQ(inteiro("select COD_MAQUINA from TPRO_PRO where CODIGO = 'P1'"), 1);
  EXPECT_EQ(texto("select MAQUINA from TPRO_PRO where CODIGO = 'P1'"), "TORNO 1");
  EXPECT_EQ(inteiro("select COD_MAQUINA from TPRO_PRO where CODIGO = 'Q1'"), 7);
  // The planner's lock is untouched.
  EXPECT_EQ(inteiro("select COD_MAQUINA from TPRO_PRO where CODIGO = 'Z1'"), 2);
  EXPECT_EQ(inteiro("select coalesce(MAQ_TRAVADA_PELO_DDO, 0) from TPRO_PRO where CODIGO = 'Z1'"), 0);
  EXPECT_EQ(inteiro("select coalesce(MAQ_TRAVADA_PELO_DDO, 0) from TKPI_PRO_PRO where COD_PROCESSO = 'Z1'"), 0);
}

TEST_F(DdoBasicoTest, SemConfiguracaoSoOsPassosForaDoDdo) {
  sql("delete from TCFG_SER");
  executar();
  EXPECT_FALSE(calculo_->Cfg().DDO_ATIVO);
  // The planned query: each process on its planned machine only.
  EXPECT_EQ(fila(1), "P1:1");
  EXPECT_EQ(fila(2), "Q1:1");
  EXPECT_EQ(fila(7), "P2:1");
  for (const char* linha : {"\tPós processando lista de tarefas...", "\t\tDetectando e tratando gargalos",
                            "\t\tRecalculando seqüência das tarefas...", "\t\tExcluindo tarefas excedentes"}) {
    EXPECT_EQ(linhasCom(linha), 0) << linha;
  }
  for (const char* linha : {"\tCalculando data de conclusão de operações em aberto...", "\tGerando lista de tarefas...",
                            "\t\tAtualizando informações informações de gargalos de tipos de serviço...",
                            "\t\tAtualizando processos anteriores da lista de tarefas...",
                            "\t\tApagando tabela auxiliar de tarefas finalizadas...", "\t\tAtualização completa!"}) {
    EXPECT_EQ(linhasCom(linha), 1) << linha;
  }
}

TEST_F(DdoBasicoTest, DdoAtivoDoisValeComoUm) {
  cfg("DDO_ATIVO = 2");
  executar();
  EXPECT_TRUE(calculo_->Cfg().DDO_ATIVO);
  EXPECT_EQ(fila(7), "P1:1 Q1:2 P2:3");
}

TEST_F(DdoBasicoTest, TextoDeFilaDeUmProcessoEmDuasMaquinas) {
  sql("delete from TMAQUINA_TS_ALTERNATIVO where COD_MAQUINA = 7");
  executar();
  EXPECT_EQ(textoProcesso("P1"),
            "Máq.: 1 TORNO 1 - Seq.: 1 (Processo aguardando início)\r\n"
            "Máq.: 2 TORNO 2 - Seq.: 1 (Processo aguardando início)\r\n");
}

TEST_F(DdoTest, PrimeiraOperacaoDeCadaMaquina) {
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "A1", .seq = 1});
  processo({.os = 1, .codigo = "A2", .seq = 2, .inicio = hora(10)});
  apontamentoAberto(1, 1, "A1", 1, hora(8));
  ordem(2);
  item({.os = 2});
  processo({.os = 2, .codigo = "B1", .maquina = 2, .inicio = hora(9)});
  apontamento(2, 1, "B1", 2, encodeDateTime(2024, 3, 4, 8, 0), encodeDateTime(2024, 3, 4, 10, 0));
  executar();
  // Machine 1: the open booking at 0; machine 2: the booking closed yesterday; machine 7: neither.
  EXPECT_EQ(fila(1), "A1:0 B1:1 A2:2");
  EXPECT_EQ(fila(2), "B1:0 A2:1");
  EXPECT_EQ(fila(7), "B1:1 A2:2");
  EXPECT_EQ(toMilliseconds(valor("select APONTAMENTO_DATA_FIM from TLISTA_TAREFA where SEQUENCIA = 0 and "
                                 "COD_MAQUINA = 1")
                               .asDateTime()),
            toMilliseconds(agoraPadrao()));
  // Forecast of machine 1: 6 h planned, 1.5 h running: 14:00. The others are free now.
  EXPECT_EQ(toMilliseconds(valor("select DT_PREV_CON_OP_ABERTO from TKPI_MAQUINA where COD_MAQUINA = 1").asDateTime()),
            toMilliseconds(hora(14)));
  EXPECT_EQ(toMilliseconds(valor("select DT_PREV_CON_OP_ABERTO from TKPI_MAQUINA where COD_MAQUINA = 7").asDateTime()),
            toMilliseconds(agoraPadrao()));
  EXPECT_EQ(textoProcesso("A1"), "Máq.: 1 TORNO 1 - Seq.: 0 (Processo já iniciado ou último apontado)\r\n");
}

TEST_F(DdoTest, TipoSemMaquinaETravaNaMaquina7) {
  ordem(3);
  item({.os = 3});
  processo({.os = 3, .codigo = "S1", .tipo = 13, .maquina = 0});
  ordem(4);
  item({.os = 4});
  processo({.os = 4, .codigo = "L1", .maquina = 7, .travar = 1});
  sql("update TPRO_PRO set MAQUINA = 'FRESA 7' where CODIGO = 'L1'");
  executar();
  const std::string semMaquina =
      "Tipo de serviço \"13 - SOLDA\" do processo \"S1\" não possui nenhuma máquina atrelada. Cadastre máquinas "
      "para o respectivo tipo de serviço!";
  EXPECT_EQ(textoItem(3), semMaquina);
  EXPECT_EQ(textoProcesso("S1"), semMaquina);
  EXPECT_EQ(inteiro("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS = 3"), 1);
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_OPERACAO = 'S1'"), 0);

  EXPECT_EQ(fila(1), "");
  EXPECT_EQ(fila(2), "");
  EXPECT_EQ(fila(7), "L1:1");
  EXPECT_EQ(textoItem(4), "Aguardando início de produção (Máquina: FRESA 7).");
  EXPECT_EQ(textoProcesso("L1"), "Máq.: 7 FRESA 7 - Seq.: 1 (Processo aguardando início)\r\n");
}

TEST_F(DdoTest, TarefaTravadaSobreviveEATravaDeProcessoComApontamentoAbertoSome) {
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "K1", .seq = 2, .maquina = 2, .inicio = hora(11)});
  processo({.os = 1, .codigo = "K2", .seq = 1, .inicio = hora(9)});
  ordem(2);
  item({.os = 2});
  processo({.os = 2, .codigo = "X1", .maquina = 7});
  apontamentoAberto(2, 1, "X1", 7, hora(9));
  const std::string tarefa =
      "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_OPERACAO, SEQUENCIA, COD_MAQUINA, COD_OS, COD_OS_AUX, "
      "COD_TP_SERVICO) values (1, :C, :P, :S, :M, :O, 1, 10)";
  sql(tarefa, {{"C", 100}, {"P", "K1"}, {"S", 3}, {"M", 2}, {"O", 1}});
  sql(tarefa, {{"C", 101}, {"P", "X1"}, {"S", 2}, {"M", 2}, {"O", 2}});
  sql(tarefa, {{"C", 102}, {"P", "K2"}, {"S", 1}, {"M", 1}, {"O", 1}});
  sql("insert into TLISTA_TAREFA_TRAVA values (1, 1, 1, 2, 'K1'), (1, 2, 1, 2, 'X1')");
  executar();
  // K1 keeps machine 2 position 3; K2 flows around it. X1 lost its locked task with the open booking.
  EXPECT_EQ(fila(2), "K2:1 K1:3");
  EXPECT_EQ(fila(1), "K2:1 K1:2");
  EXPECT_EQ(fila(7), "X1:0 K2:1 K1:2");
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA_TRAVA"), 1);
  EXPECT_EQ(texto("select COD_OPERACAO from TLISTA_TAREFA_TRAVA"), "K1");
  EXPECT_EQ(inteiro("select count(distinct CODIGO) from TLISTA_TAREFA"), inteiro("select count(*) from TLISTA_TAREFA"));
}

TEST_F(DdoTest, TarefasTravadasEm2E5RenumeramAsOutras) {
  sql("update TMAQUINA set INATIVO = 1 where CODIGO in (2, 7)");
  for (int i = 1; i <= 4; ++i) {
    ordem(i);
    item({.os = i});
    processo({.os = i, .codigo = "U" + std::to_string(i), .inicio = hora(8, 10 * i)});
  }
  for (int i : {2, 5}) {
    ordem(10 + i);
    item({.os = 10 + i});
    processo({.os = 10 + i, .codigo = "L" + std::to_string(i), .inicio = hora(12)});
    sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_OPERACAO, SEQUENCIA, COD_MAQUINA, COD_OS, COD_OS_AUX, "
        "COD_TP_SERVICO) values (1, :C, :P, :S, 1, :O, 1, 10)",
        {{"C", 200 + i}, {"P", "L" + std::to_string(i)}, {"S", i}, {"O", 10 + i}});
    sql("insert into TLISTA_TAREFA_TRAVA values (1, :O, 1, 1, :P)", {{"O", 10 + i}, {"P", "L" + std::to_string(i)}});
  }
  executar();
  EXPECT_EQ(fila(1), "U1:1 L2:2 U2:3 U3:4 L5:5 U4:6");
}

TEST_F(DdoTest, LoteDeTransferencia) {
  cfg("DDO_UTILIZAR_TRANSF_LOTE = 1");
  opcoesMaquina(1, 0, 0, 0, 1);
  // Previous operation A: 10 h, 3 h set-up, 0.5 h per piece, not finished (NA = 10 - 3 = 7). This operation
  // B: 2 h set-up (NC = total - 2). Set-ups are stored as day fractions: taken as days instead of hours,
  // A's would give NA = 9.875 (the 4th case would wait) and B's NC = total - 0.083 (the 3rd would be queued).
  struct Case {
    double total;  // this operation
    double realizadas;
    double pecas;
    bool naFila;
  } cases[] = {
      {12, 4, 10, true},     // NC = 10 > 7
      {8, 4, 10, true},      // NC = 6; NA - RA = 3 < 6 - 0.5
      {8, 1, 10, false},     // NC = 6; NA - RA = 6 >= 5.5
      {9.5, 1, 10, true},    // NC = 7.5 > 7
      {8, 0.5, 10, false},   // not one piece done
      {8, 4, 1, false},      // one piece: waits, with its text
  };
  int os = 10;
  for (const auto& c : cases) {
    ordem(os);
    item({.os = os, .pecas = c.pecas});
    const std::string a = "A" + std::to_string(os), b = "B" + std::to_string(os);
    processo({.os = os, .codigo = a, .seq = 1, .tipo = 12, .maquina = 7, .totalHrs = 10,
              .setup = encodeTime(3, 0, 0), .porPeca = 0.5});
    processo({.os = os, .codigo = b, .seq = 2, .totalHrs = c.total, .setup = encodeTime(2, 0, 0), .porPeca = 0.5});
    apontamento(os, 1, a, 7, hora(9) - c.realizadas / 24, hora(9), 12);
    ++os;
  }
  executar();
  os = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(os);
    const std::string b = "B" + std::to_string(os);
    EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_MAQUINA = 1 and COD_OPERACAO = '" + b + "'"),
              c.naFila ? 1 : 0);
    // Machine 2 does not wait for the previous operation.
    EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_MAQUINA = 2 and COD_OPERACAO = '" + b + "'"), 1);
    ++os;
  }
  EXPECT_EQ(textoProcesso("B15"), "PP B15 aguardando conclusão da operação anterior (PP: A15, Tp. Servico: 12-FRESA).");
  EXPECT_EQ(inteiro("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS = 15"), 0);
}

TEST_F(DdoTest, DependenciasEntreItens) {
  opcoesMaquina(1, 0, 0, 1, 0);
  ordem(5);
  item({.os = 5, .codigo = 1});
  processo({.os = 5, .item = 1, .codigo = "F51", .finalizado = 1});
  item({.os = 5, .codigo = 2});
  processo({.os = 5, .item = 2, .codigo = "F52", .tipo = 12, .maquina = 7});
  item({.os = 5, .codigo = 3, .pred1 = 1, .pred2 = 2});
  processo({.os = 5, .item = 3, .codigo = "F53"});
  ordem(6);
  item({.os = 6, .codigo = 1});
  processo({.os = 6, .item = 1, .codigo = "F61"});
  item({.os = 6, .codigo = 2, .pai = 1});
  processo({.os = 6, .item = 2, .codigo = "F62", .tipo = 12, .maquina = 7});
  item({.os = 6, .codigo = 3, .pai = 1});
  processo({.os = 6, .item = 3, .codigo = "F63", .tipo = 12, .maquina = 7});
  executar();
  EXPECT_EQ(textoItem(5, 3), "Aguardando finalização da(s) OS(s) predecessora(s): 5/2");
  EXPECT_EQ(textoItem(6, 1), "Aguardando finalização da OS filho: 6/2");
  EXPECT_EQ(inteiro("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS = 6 and COD_OS_AUX = 1"), 1);
  EXPECT_EQ(fila(1), "");
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_MAQUINA = 2 and COD_OPERACAO in ('F53', 'F61')"), 2);
  // Pairs met by the run: both predecessors of 5/3 and the first child of 6/1 (the scan stops there).
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA_PREDECESSORAS"), 3);
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA_PREDECESSORAS where COD_OS = 6 and COD_OS_AUX = 1 and "
                    "COD_OS_AUX_PREDECESSORA = 2"),
            1);
}

TEST_F(DdoTest, MaterialDePedidoRecusado) {
  cfg("DDO_CONSID_DT_ENTREGA_MAT = 1");
  opcoesMaquina(1, 0, 1, 0, 0);
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "M1"});
  sql("insert into TLIS_MAT (COD_EMPRESA, GUID_LINHA, COD_OS, COD_OS_AUX, COD_INTERNO, PRODUTO, TIPO_CONTROLE, "
      "AGUARDAR_REC_PROD, QTDE, QTDE_RESERVADA) values (1, 'G1', 1, 1, 'MP1', 'CHAPA', 1, 1, 5, 0)");
  sql("insert into TSOL_MAX_OS (COD_EMPRESA, GUID_LINHA, GUID_PAI, GUID_LM, COD_OS, COD_OS_AUX) values "
      "(1, 'L1', 'S1', 'G1', 1, 1)");
  sql("insert into TSOL_MAX (COD_EMPRESA, GUID_LINHA, SITUACAO) values (1, 'S1', ' recusado ')");
  struct Case {
    int ignora;
    bool naFila;
  } cases[] = {{0, false}, {1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ignora);
    cfg("DDO_IGNORA_MAT_CANCEL_COM = " + std::to_string(c.ignora));
    executar();
    EXPECT_EQ(fila(1), c.naFila ? "M1:1" : "");
    EXPECT_EQ(textoItem(1), c.naFila ? "Aguardando início de produção (Tipo de serviço: TORNO)."
                                     : "Aguardando recebimento de material(is): MP1 - CHAPA");
  }
}

TEST_F(DdoTest, PrevisaoDeConclusaoDaOperacaoEmAndamento) {
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "F1", .totalHrs = 10});
  struct Case {
    const char* nome;
    double realizadas;
    int tipoApontamento;
    double paradas;
    TDateTime previsao;
    int passou;
  } cases[] = {
      {"10 h, 4 h done, 3 h running", 4, 10, 0, hora(12, 30), 0},
      {"8 h done", 8, 10, 0, agoraPadrao(), 1},
      {"stop that is not set-up", 4, 91, 0, hora(15, 30), 0},
      {"set-up", 4, 90, 0, hora(12, 30), 0},
      {"1 h of closed stops", 4, 10, 1, hora(13, 30), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    sql("delete from TAPONTA_ABERTO");
    sql("delete from TCTRL_PH");
    sql("update TPRO_PRO set HS_REALIZADAS = :H", {{"H", c.realizadas}});
    apontamentoAberto(1, 1, "F1", 1, hora(6, 30), c.tipoApontamento);
    if (c.paradas > 0) apontamento(1, 1, "F1", 1, hora(5), hora(5) + c.paradas / 24, 91);
    executar();
    EXPECT_EQ(toMilliseconds(
                  valor("select DT_PREV_CON_OP_ABERTO from TKPI_MAQUINA where COD_MAQUINA = 1").asDateTime()),
              toMilliseconds(c.previsao));
    EXPECT_EQ(inteiro("select HRS_ESTI_ULTRAPASSADAS from TKPI_MAQUINA where COD_MAQUINA = 1"), c.passou);
  }
}

TEST_F(DdoTest, TresMaquinasDividemSeisTarefasEGargalos) {
  sql("delete from TMAQUINA_TS_ALTERNATIVO");
  sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, 3, 'TORNO 3', 10, 0)");
  sql("insert into TCFG_FILA_DDO (COD_EMPRESA, CODIGO, COD_TP_MAQU, QTDE_MINIMA_OP_FILA, QTDE_MAXIMA_OP_FILA) "
      "values (1, 1, 10, 2.5, 2)");
  for (int i = 1; i <= 2; ++i) {
    ordem(i);
    item({.os = i});
    processo({.os = i, .codigo = "T" + std::to_string(i)});
  }
  ordem(3);
  item({.os = 3});
  processo({.os = 3, .codigo = "T3", .maquina = 3, .travar = 1});
  executar();
  // Six free task rows over three machines, plus machine 3's locked one.
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 1"), 2);
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 2"), 2);
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_MAQUINA where COD_MAQUINA = 3"), 3);
  // Maximum 2: machine 3 is a bottleneck; minimum 2.5: machines 1 and 2 will run idle.
  EXPECT_EQ(inteiro("select GARGALO from TKPI_MAQUINA where COD_MAQUINA = 3"), 1);
  EXPECT_EQ(inteiro("select GARGALO from TKPI_MAQUINA where COD_MAQUINA = 1"), 0);
  EXPECT_EQ(inteiro("select PREVISAO_OCIOSIDADE from TKPI_MAQUINA where COD_MAQUINA = 1"), 1);
  EXPECT_EQ(inteiro("select PREVISAO_OCIOSIDADE from TKPI_MAQUINA where COD_MAQUINA = 3"), 0);
  // The type: 3 distinct operations over 3 machines.
  EXPECT_DOUBLE_EQ(real("select QTDE_OP_FILA from TKPI_TP_MAQU where COD_TP_MAQU = 10"), 1);
  EXPECT_EQ(inteiro("select GARGALO from TKPI_TP_MAQU where COD_TP_MAQU = 10"), 0);
  EXPECT_EQ(inteiro("select PREVISAO_OCIOSIDADE from TKPI_TP_MAQU where COD_TP_MAQU = 10"), 1);
}

TEST_F(DdoTest, SuspensaoPorGargaloNaProximaOperacao) {
  sql("insert into TCFG_FILA_DDO (COD_EMPRESA, CODIGO, COD_TP_MAQU, QTDE_MAXIMA_OP_FILA) values (1, 1, 12, 0)");
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "S1", .seq = 1});
  processo({.os = 1, .codigo = "S2", .seq = 2, .tipo = 12, .maquina = 7});
  // FRESA then TORNO: TORNO has no queue configuration and never suspends what comes before it.
  ordem(2);
  item({.os = 2});
  processo({.os = 2, .codigo = "T1", .seq = 1, .tipo = 12, .maquina = 7});
  processo({.os = 2, .codigo = "T2", .seq = 2});
  executar();
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_OPERACAO = 'S1'"), 0);
  EXPECT_EQ(textoItem(1), "A operação de TORNO está suspensa devido a gargalo no(a) FRESA");
  EXPECT_EQ(textoProcesso("S1"), "A operação de TORNO está suspensa devido a gargalo no(a) FRESA");
  EXPECT_EQ(inteiro("select FORMADOR_GARGALO from TKPI_TP_MAQU where COD_TP_MAQU = 12"), 1);
  EXPECT_EQ(inteiro("select GARGALO from TKPI_TP_MAQU where COD_TP_MAQU = 12"), 0);
  EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA where COD_OPERACAO = 'T1'"), 1);
}

TEST_F(DdoTest, AgrupamentoPeloCampoConfigurado) {
  cfg("DDO_AGRUPAR_OS = 1, DDO_AGRUPAR_OS_CAMPO = 1");
  sql("update TMAQUINA set INATIVO = 1 where CODIGO in (2, 7)");
  // In progress on machine 1: A|B. Queued in planned order: X, B, (empty), C|A.
  const struct {
    const char* codigo;
    const char* pecas;
    int minuto;
  } itens[] = {{"G0", "A|B", 0}, {"G1", "X", 10}, {"G2", "B", 20}, {"G3", "", 30}, {"G4", "C|A", 40}};
  int os = 1;
  for (const auto& i : itens) {
    ordem(os);
    item({.os = os, .codPecas = i.pecas});
    processo({.os = os, .codigo = i.codigo, .inicio = hora(8, i.minuto)});
    ++os;
  }
  apontamentoAberto(1, 1, "G0", 1, hora(8));
  executar();
  EXPECT_EQ(fila(1), "G0:0 G2:1 G4:2 G1:3 G3:4");
  EXPECT_EQ(linhasCom("\t\tAgrupando operações da máquina \"1\"..."), 1);
}


// A failure inside the candidate loop that every later insert would repeat ends the generation before the
// merge: the previous list stays exactly as it was (no empty queues), and the run fails instead of
// reporting success. Injected right after the first candidate row is read.
TEST_F(DdoBasicoTest, AFailureThatEveryInsertWouldRepeatLeavesThePreviousListAsItWas) {
  const std::string tabela = OpcoesDdo{}.FTabelaTemporaria;
  struct Case {
    const char* nome;
    std::string sql;
    db::SqlForm forma;
    const char* causa;
  } cases[] = {
      // What a session opened again after a lost link sees: no temporary table.
      {"table gone", sql::ExcluirTabelaTemporaria(tabela), db::SqlForm::TSql, "(tabela temporária indisponível)"},
      // The table is there but refuses every row.
      {"every insert refused",
       "create temp trigger recusar before insert on TLISTA_TAREFA_TEMP begin select raise(abort, 'recusada'); end",
       db::SqlForm::Native, "(5 inclusões seguidas falharam)"},
  };
  const auto listaCompleta = [&] {
    std::string r;
    db::Query q(conn_, "select CODIGO, COD_OPERACAO, COD_MAQUINA, SEQUENCIA from TLISTA_TAREFA order by CODIGO");
    for (q.open(); !q.eof(); q.next()) {
      r += q.field("CODIGO").asString() + "/" + q.field("COD_OPERACAO").asString() + "/" +
           q.field("COD_MAQUINA").asString() + "/" + q.field("SEQUENCIA").asString() + " ";
    }
    return r;
  };
  executar();
  sql("insert into TLISTA_TAREFA_TRAVA values (1, 2, 1, 2, 'Q1')");
  const std::string antes = listaCompleta();
  ASSERT_EQ(antes.empty(), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    log_.clear();
    TCalculoDdo calculo(conn_, {}, [&](const std::string& linha) {
      log_.push_back(linha);
      if (linha.starts_with("\t\tProcessando 1/")) db::Query(conn_, c.sql, c.forma).execute();
    });
    try {
      calculo.Executar();
      ADD_FAILURE() << "the run reported success";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.causa), std::string::npos) << e.what();
    }
    EXPECT_EQ(listaCompleta(), antes);
    EXPECT_EQ(inteiro("select count(*) from TLISTA_TAREFA_TRAVA"), 1);
    EXPECT_EQ(linhasCom("operação(ões) processada(s) com êxito!"), 0);
  }
  // The next run that works rebuilds the list as before.
  executar();
  EXPECT_EQ(listaCompleta().empty(), false);
  EXPECT_EQ(fila(1), "P1:1 Q1:2");
}

// The operation in progress on a machine its process is locked to waits with the machine's name, as every
// other task of a locked process.
TEST_F(DdoTest, TheOperationInProgressOfALockedProcessWaitsForItsMachine) {
  ordem(1);
  item({.os = 1});
  processo({.os = 1, .codigo = "A1", .seq = 1, .travar = 1});
  apontamentoAberto(1, 1, "A1", 1, hora(8));
  ordem(2);
  item({.os = 2});
  processo({.os = 2, .codigo = "B1", .maquina = 2});
  apontamentoAberto(2, 1, "B1", 2, hora(8));
  executar();
  EXPECT_EQ(fila(1), "A1:0");
  EXPECT_EQ(textoItem(1), "Aguardando início de produção (Máquina: TORNO 1).");
  EXPECT_EQ(textoItem(2), "Aguardando início de produção (Tipo de serviço: TORNO).");
}


// The queue of a machine follows the candidate order: priority first (no priority counts as 0 and comes
// first), then the keys of DDO_METODO_DISTR_OP, then the process's AUT_. Four orders on FRESA 7 whose keys
// give a different order under each method; order 5 has priority 2 and order 4 priority 5.
//   order  min. start  planned start  critical ratio  billing ratio
//   1      01/03       10:00          2               3
//   2      02/03       08:00          3               2
//   3      03/03       09:00          1               1
//   5      04/03       08:00          0               0
//   4      01/02       07:00          0               0
TEST_F(DdoTest, QueueOrderOfEachDistributionMethodAndOfThePlannedQuery) {
  struct Ordem {
    int os, prioridade;
    TDateTime minimo, previsto;
    double critica, faturamento;
  } ordens[] = {
      {1, -1, encodeDate(2024, 3, 1), hora(10), 2, 3},
      {2, -1, encodeDate(2024, 3, 2), hora(8), 3, 2},
      {3, -1, encodeDate(2024, 3, 3), hora(9), 1, 1},
      {5, 2, encodeDate(2024, 3, 4), hora(8), 0, 0},
      {4, 5, encodeDate(2024, 2, 1), hora(7), 0, 0},
  };
  for (const Ordem& o : ordens) {
    ordem(o.os, o.prioridade);
    item({.os = o.os, .inicioMinimo = o.minimo});
    processo({.os = o.os, .codigo = "F" + std::to_string(o.os), .tipo = 12, .maquina = 7, .inicio = o.previsto,
              .aut = 10 - o.os});
    sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_RAZAO_CRITICA, PCP_SERV_RAZAO_FATURAMENT) values (1, "
        ":O, :C, :F)",
        {{"O", o.os}, {"C", o.critica}, {"F", o.faturamento}});
  }
  struct Case {
    const char* cfg;
    const char* fila;
  } cases[] = {
      {"DDO_METODO_DISTR_OP = 1", "F1:1 F2:2 F3:3 F5:4 F4:5"},  // minimum start, then planned start
      {"DDO_METODO_DISTR_OP = 2", "F2:1 F3:2 F1:3 F5:4 F4:5"},  // planned start, then minimum start
      {"DDO_METODO_DISTR_OP = 3", "F3:1 F1:2 F2:3 F5:4 F4:5"},  // critical ratio
      {"DDO_METODO_DISTR_OP = 0", "F3:1 F2:2 F1:3 F5:4 F4:5"},  // billing ratio (any other value)
      {"DDO_METODO_DISTR_OP = 4", "F3:1 F2:2 F1:3 F5:4 F4:5"},
      {"DDO_METODO_DISTR_OP = 99", "F3:1 F2:2 F1:3 F5:4 F4:5"},
      // The planned query: the planned machine, by planned start then priority (none first).
      {"DDO_ATIVO = 0", "F4:1 F2:2 F5:3 F3:4 F1:5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cfg);
    cfg(c.cfg);
    executar();
    EXPECT_EQ(fila(7), c.fila);
  }
}

// The full query takes an item only when it has a minimum start date (calculated by the order indicators)
// and that date has passed.
TEST_F(DdoTest, CandidatesNeedAMinimumStartDateThatHasPassed) {
  struct Item {
    int os;
    TDateTime minimo;
  } itens[] = {
      {1, encodeDateTime(2024, 3, 5, 9, 0)},   // passed: queued
      {2, encodeDateTime(2024, 3, 5, 10, 0)},  // later today
      {3, 0},                                  // none
      {4, 500},                                // not a calculated date (1901)
  };
  for (const Item& i : itens) {
    ordem(i.os);
    item({.os = i.os, .inicioMinimo = i.minimo});
    processo({.os = i.os, .codigo = "M" + std::to_string(i.os), .tipo = 12, .maquina = 7});
  }
  executar();
  EXPECT_EQ(fila(7), "M1:1");
  EXPECT_EQ(linhasCom("\t\t1 operação(ões) processada(s) com êxito!"), 1);
}

}  // namespace
}  // namespace krx::engines::ddo::testing

namespace krx::engines::ddo::testing {
namespace {

// Another engine of the process keeps writing to the same database file through its own connection while
// the run goes on: no loop of the run may keep a read open across its own writes.
TEST_F(DdoBasicoTest, OutroMotorEscrevendoDuranteAExecucao) {
  for (int m = 10; m < 60; ++m) {
    sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, :M, 'M', 12, 0)",
        {{"M", m}});
  }
  std::atomic<bool> parar{false};
  std::atomic<int> escritas{0};
  std::thread outro([&] {
    db::Connection c = db::Connection::openDefinition(nome_);
    while (!parar) {
      c.execute("update TOS set RECALC_INDICADORES_DDO = :N where CODIGO = 1", {{"N", ++escritas}});
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    log_.clear();
    EXPECT_NO_THROW(executar());
    EXPECT_EQ(fila(1), "P1:1 Q1:2");
  }
  parar = true;
  outro.join();
  EXPECT_GT(escritas.load(), 0);
}

}  // namespace
}  // namespace krx::engines::ddo::testing
