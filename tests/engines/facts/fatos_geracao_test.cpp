// Relevant facts on a seed database: the open-booking facts, the stopped and working machines, the gate's
// verification, Tempo and resend tests, default configurations, machine types, the cleanup and the store.
#include "engines/facts/fatos_geracao.h"

#include <gtest/gtest.h>

#include "fatos_fixture.h"
#include "foundation/dates.h"
#include "foundation/turnos.h"

namespace krx::engines::facts::testing {
namespace {

// Each case starts with no bookings, facts, recorded sends or alerts, sets facts 1 to 3 to
// 30-minute verification and resend with the case's Tempo, and books machine 100 from inicio. At
// 09:30 the set-up from 08:25 has run 65 min against its 60. Tempo 00:10 is passed and the text
// reports the 5 min overrun, while Tempo 01:10 is not reached. So Tempo is compared with the
// elapsed time, not with the overrun.
TEST_F(FatosTest, ApontamentoAbertoAlemDoPrevisto) {
  struct Case {
    const char* name;
    TDateTime inicio;
    int tipo;          // booking type: 90 set-up, 91 stop reason, 10 production
    const char* tempo; // Tempo of the fact type
    int fato;          // 0: nothing raised
    const char* texto;
  } cases[] = {
      {"set-up 1 h 05 on 1 h, Tempo 00:10", encodeDateTime(2024, 3, 5, 8, 25), 90, "00:10:00", 1,
       "Máq: TORNO 1-Func: JOAO-PP: P1-OS: 500/1. Tempo do setup ultrapassou o previsto em 00:05:00 hrs."},
      {"set-up within its time", encodeDateTime(2024, 3, 5, 8, 35), 90, "00:10:00", 0, ""},
      {"set-up 1 h 05, Tempo 01:10 not reached", encodeDateTime(2024, 3, 5, 8, 25), 90, "01:10:00", 0, ""},
      {"stop open 24 h 10 min, Tempo 00:30", encodeDateTime(2024, 3, 4, 9, 20), 91, "00:30:00", 2,
       "Máq: TORNO 1-Func: JOAO-PP: P1-OS: 500/1. Motivo de parada está aberto a mais de 24:10:00 hrs."},
      {"stop open 20 min, Tempo 00:30", encodeDateTime(2024, 3, 5, 9, 10), 91, "00:30:00", 0, ""},
      {"stop open 40 min, Tempo 00:30", encodeDateTime(2024, 3, 5, 8, 50), 91, "00:30:00", 2,
       "Máq: TORNO 1-Func: JOAO-PP: P1-OS: 500/1. Motivo de parada está aberto a mais de 00:40:00 hrs."},
      {"operation 2 h 30 on 2 h", encodeDateTime(2024, 3, 5, 7, 0), 10, "00:10:00", 3,
       "Máq: TORNO 1-Func: JOAO-PP: P1-OS: 500/1. Operação está durando mais tempo do que o estimado em mais "
       "que 00:30:00 hrs."},
      {"operation overrun by 26 h", encodeDateTime(2024, 3, 4, 5, 30), 10, "00:10:00", 3,
       "Máq: TORNO 1-Func: JOAO-PP: P1-OS: 500/1. Operação está durando mais tempo do que o estimado em mais "
       "que 26:00:00 hrs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("delete from TAPONTA_ABERTO");
    sql("delete from TFATOS_RELEVANTES");
    estado_.FListaUltimosEnvios.clear();
    alertas_.clear();
    for (int f = 1; f <= 3; ++f) configurar(f, "00:30:00", "00:30:00", c.tempo);
    apontamentoAberto(100, c.inicio, c.tipo);

    // The operation from 4 March 05:30 has run 28 h against 2 h expected. Its 26 h overrun is
    // written as 26:00:00, with hours not wrapped at 24. Stop texts report the full time open,
    // e.g. 24:10:00 for one opened 4 March 09:20.
    geracao().VerificarTempoOperacoes(100);

    EXPECT_EQ(inteiro("select count(*) from TFATOS_RELEVANTES"), c.fato == 0 ? 0 : 1);
    if (c.fato == 0) continue;
    EXPECT_EQ(fatos(c.fato), 1);
    EXPECT_EQ(descricao(c.fato), c.texto);
    EXPECT_EQ(inteiro("select COD_MAQUINA from TFATOS_RELEVANTES"), 100);
    EXPECT_EQ(texto("select NOME_MAQUINA from TFATOS_RELEVANTES"), "TORNO 1");
    EXPECT_EQ(texto("select AREA from TFATOS_RELEVANTES"), "Produção");
    EXPECT_EQ(inteiro("select GRAVIDADE from TFATOS_RELEVANTES"), 5);
    EXPECT_EQ(valor("select DATA_HORA from TFATOS_RELEVANTES").asDateTime(), agoraPadrao());
    ASSERT_EQ(alertas_.size(), 1u);
    // The alert's parameters come from the open booking: employee 30, order 500/1 and process P1.
    // Its message is the stored fact's code.
    EXPECT_EQ(alertas_[0].Parametro1, "30");
    EXPECT_EQ(alertas_[0].Parametro2, "500/1");
    EXPECT_EQ(alertas_[0].Parametro3, "P1");
    EXPECT_EQ(alertas_[0].Mensagem, texto("select CODIGO from TFATOS_RELEVANTES"));
  }
}

TEST_F(FatosTest, MaquinaParadaReenvioEVerificacao) {
  // Fact 4 checks every 10 min, resends after 30 min and needs 20 min stopped; machine 100's last
  // booking closed at 08:00.
  configurar(4, "00:10:00", "00:30:00", "00:20:00");
  apontamentoFechado(100, encodeDateTime(2024, 3, 5, 8, 0));
  struct Passo {
    TDateTime agora;
    int armazenados;  // facts 4 stored after the check
  } passos[] = {
      {encodeDateTime(2024, 3, 5, 9, 30), 1},   // first examination: stored
      {encodeDateTime(2024, 3, 5, 9, 45), 1},   // examined (15 > 10 min), last fact 15 min old < 30: not stored
      {encodeDateTime(2024, 3, 5, 9, 50), 1},   // 5 min after the last examination: not examined
      {encodeDateTime(2024, 3, 5, 10, 1), 2},   // examined (16 min), last fact 31 min old: stored
      {encodeDateTime(2024, 3, 5, 10, 5), 2},   // 4 min: not examined
      {encodeDateTime(2024, 3, 6, 10, 6), 3},   // 24 h 05 min later: a whole day counts, examined and stored
  };
  // Each step builds a new generator on the same estado_, whose recorded examinations and sends
  // decide whether a later step examines and stores.
  for (const auto& p : passos) {
    SCOPED_TRACE(foundation::formatDateTime(foundation::kFmtDataHora, p.agora));
    agora_ = p.agora;
    geracao().VerificarMaquinaParada(100);
    EXPECT_EQ(fatos(4), p.armazenados);
  }
  agora_ = encodeDateTime(2024, 3, 5, 9, 30);
  // The oldest stored fact is the 09:30 one, 1 h 30 after the 08:00 closing.
  EXPECT_EQ(texto("select DESCRICAO from TFATOS_RELEVANTES order by DATA_HORA"),
            "Máq: TORNO 1 parada a mais de 01:30:00 hrs.");
}

TEST_F(FatosTest, MaquinaParadaAbaixoDoTempo) {
  configurar(4, "00:10:00", "00:30:00", "00:20:00");
  apontamentoFechado(100, encodeDateTime(2024, 3, 5, 9, 15));  // 15 min ago
  geracao().VerificarMaquinaParada(100);
  // 15 min stopped is below the 20 min Tempo, so nothing is stored.
  EXPECT_EQ(fatos(4), 0);
  // Stopped for 24 h 15 min: the whole duration counts.
  sql("delete from TCTRL_PH");
  // Clearing the recorded sends makes the second check examine at once instead of waiting out the
  // 10 min verification.
  estado_.FListaUltimosEnvios.clear();
  apontamentoFechado(100, encodeDateTime(2024, 3, 4, 9, 15));
  geracao().VerificarMaquinaParada(100);
  EXPECT_EQ(descricao(4), "Máq: TORNO 1 parada a mais de 24:15:00 hrs.");
}

TEST_F(FatosTest, MaquinaComApontamentoAbertoNaoGeraFato4Nem5) {
  configurar(4, "00:10:00", "00:10:00", "00:20:00");
  configurar(5, "00:02:00", "00:10:00", "00:05:00");
  apontamentoFechado(200, encodeDateTime(2024, 3, 5, 9, 0));
  // An open production booking on machine 200 suppresses both the stopped fact 4 and the
  // working-without-booking fact 5.
  apontamentoAberto(200, encodeDateTime(2024, 3, 5, 9, 5), 10);
  geracao().VerificarMaquinaParada(200);
  geracao().VerificarMaquinaTrabalhando(200);
  EXPECT_EQ(inteiro("select count(*) from TFATOS_RELEVANTES"), 0);

  sql("delete from TAPONTA_ABERTO");
  geracao().VerificarMaquinaParada(200);
  geracao().VerificarMaquinaTrabalhando(200);
  // Both facts report 30 min, measured from the 09:00 closing, against Tempo 20 and Tempo 5.
  EXPECT_EQ(descricao(4), "Máq: CNC 2 parada a mais de 00:30:00 hrs.");
  EXPECT_EQ(descricao(5), "Máq: CNC 2 trabalhando sem apontamento a mais que 00:30:00 hrs.");
  ASSERT_EQ(alertas_.size(), 2u);
  // The second alert comes from the working check, which has no booking, so it carries employee 0
  // and an empty order.
  EXPECT_EQ(alertas_[1].Parametro1, "0");
  EXPECT_EQ(alertas_[1].Parametro2, "");
}

TEST_F(FatosTest, MaquinaSensorizadaForaDoTurnoNaoGeraFato4) {
  configurar(4, "00:10:00", "00:10:00", "00:20:00");
  // Calendar 1 of machine 200: Tuesday (3) 06:00-09:00 only; now is Tuesday 09:30, outside the shift.
  sql("insert into TTURNOMQ (COD_EMPRESA, CODIGO, DESCRICAO) values (1, 1, 'MANHA')");
  sql("insert into TTURNOMQDET (COD_EMPRESA, COD_TURNOMQ, DIA_SEMANA, INICIO, FIM) values (1, 1, 3, :I, :F)",
      {{"I", encodeTime(6, 0, 0)}, {"F", encodeTime(9, 0, 0)}});
  sql("update TMAQUINA set COD_TURNO_MAQ = 1 where CODIGO = 200");
  // The shifts reach the generator only through estado_.FListaTurnos, so they are reloaded after
  // the calendar rows are inserted.
  foundation::CarregarTurnosMaquinas(conn_, estado_.FListaTurnos);
  apontamentoFechado(200, encodeDateTime(2024, 3, 5, 8, 0));
  geracao().VerificarMaquinaParada(200);
  // At 09:30 machine 200 is outside its 06:00 to 09:00 shift, so no stopped fact is raised.
  EXPECT_EQ(fatos(4), 0);
  // Inside the shift it is raised.
  agora_ = encodeDateTime(2024, 3, 5, 8, 45);
  geracao().VerificarMaquinaParada(200);
  // At 08:45 it is inside the shift and has been stopped 45 min since 08:00.
  EXPECT_EQ(descricao(4), "Máq: CNC 2 parada a mais de 00:45:00 hrs.");
}

TEST_F(FatosTest, TipoDeFatoAusenteRecebeConfiguracaoPadrao) {
  EXPECT_EQ(inteiro("select count(*) from TCFG_FATOS_RELEVANTES"), 0);
  // With the table empty, the first flag asks for fact 6. Its missing configuration is inserted
  // active with its default description and appended to estado_ before the fact is raised.
  geracao().VerificarMaquinaGargalo(100, "TORNO 1", true, false, false);
  EXPECT_EQ(inteiro("select count(*) from TCFG_FATOS_RELEVANTES"), 1);
  EXPECT_EQ(inteiro("select ATIVO from TCFG_FATOS_RELEVANTES where CODIGO = 6"), 1);
  EXPECT_EQ(texto("select DESCRICAO from TCFG_FATOS_RELEVANTES where CODIGO = 6"), "Máquina como gargalo.");
  ASSERT_EQ(estado_.FCfgFatoRelevanteList.size(), 1u);
  EXPECT_EQ(descricao(6), "Máq: TORNO 1 em gargalo de produção.");

  // An inactive type raises nothing.
  configurar(7, "00:00:00", "00:00:00", "00:00:00", false);
  // The second flag asks for fact 7, configured inactive just above.
  geracao().VerificarMaquinaGargalo(100, "TORNO 1", false, true, false);
  EXPECT_EQ(fatos(7), 0);
}

// OBS is read as bytes (an image column cannot be cast to text on SQL Server): text in UTF-8 and bytes in
// the suite's code page read back alike.
TEST_F(FatosTest, ObservacaoLidaComoBytesEmQualquerCodificacao) {
  const std::string obs = "Máquina sem operação";
  const std::string cp1252 = "M\xE1quina sem opera\xE7\xE3o";
  sql("insert into TCFG_FATOS_RELEVANTES (COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, OBS) values (1, 1, 'A', 1, :O)",
      {{"O", obs}});
  sql("insert into TCFG_FATOS_RELEVANTES (COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, OBS) values (1, 2, 'B', 1, :O)",
      {{"O", db::Bytes(cp1252.begin(), cp1252.end())}});
  // The loader orders by CODIGO, so index 0 is the UTF-8 row and index 1 the code-page row.
  const auto lista = CarregarCfgFatosRelevantes(conn_);
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0].Obs, obs);
  EXPECT_EQ(lista[1].Obs, obs);
}

TEST_F(FatosTest, MaquinasETiposComoGargalo) {
  sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO) values "
      "(1, 100, 1, 1, 1)");
  // Type 10 is enabled for facts and flagged for all three type KPIs, alongside machine 100, which
  // is flagged for the three machine KPIs.
  sql("update TTP_MAQU set DDO_GERAR_FATO_RELEVANTE = 1 where CODIGO = 10");
  sql("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO) values "
      "(1, 10, 1, 1, 1)");
  // With every sensor stopped, the working-machine check, which looks for sensors reading
  // Trabalhando, finds no machine.
  sql("update TSENSOR set ULTIMO_REG_OPERACAO = 'Parada'");
  geracao().Executar();

  struct Case {
    int fato;
    int codigo;
    const char* texto;
  } cases[] = {
      {6, 100, "Máq: TORNO 1 em gargalo de produção."},
      {7, 100, "Máq: TORNO 1 com previsão de ociosidade."},
      {8, 100, "Máq: TORNO 1 geradora de gargalo."},
      {9, 10, "Tipo de serviço TORNO em gargalo de produção."},
      {10, 10, "Tipo de serviço TORNO com previsão de ociosidade."},
      {11, 10, "Tipo de serviço TORNO gera gargalo de produção."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fato);
    EXPECT_EQ(fatos(c.fato), 1);
    EXPECT_EQ(descricao(c.fato), c.texto);
    // Type facts store the type code 10 in COD_MAQUINA; machine facts store the machine code 100.
    EXPECT_EQ(inteiro("select COD_MAQUINA from TFATOS_RELEVANTES where CONTROLE1 = '" + std::to_string(c.fato) + "'"),
              c.codigo);
  }
  // The run analyses two machines and one type, and its single cleanup finds nothing to delete.
  EXPECT_EQ(linhasCom("\tAnalisando fatos relevantes da máquina \"TORNO 1\" (1/2)..."), 1);
  EXPECT_EQ(linhasCom("\tAnalisando fatos relevantes da máquina \"CNC 2\" (2/2)..."), 1);
  EXPECT_EQ(linhasCom("\tAnalisando fatos relevantes do tipo de serviço \"TORNO\" (1/1)..."), 1);
  EXPECT_EQ(linhasCom("\t\tValidando tipo de serviço como gargalo..."), 1);
  EXPECT_EQ(linhasCom("\t\tNão foi necessário apagar os fatos relevantes antigos"), 1);
  // Machine types keep their own verification entries.
  int tipos = 0;
  // Type entries are told apart by a zero machine code; one entry for each of type facts 9 to 11
  // gives three.
  for (const auto& e : estado_.FListaUltimosEnvios) tipos += e.cod_tp_servico == 10 && e.cod_maquina == 0 ? 1 : 0;
  EXPECT_EQ(tipos, 3);
}

TEST_F(FatosTest, ErroNumaVerificacaoNaoInterrompeAsOutras) {
  sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO) values (1, 100, 1)");
  // Dropping TAPONTA_ABERTO makes the operation-time and stopped-machine checks fail. Each logs
  // its own error with the machine, and the bottleneck check still stores fact 6.
  sql("drop table TAPONTA_ABERTO");
  geracao().VerificarMaquinas();
  EXPECT_EQ(linhasCom("\tErro ao verificar tempo de operações da máquina (Máquina: 100)"), 1);
  EXPECT_EQ(linhasCom("\tErro ao verificar máquina parada sem PP! (Máquina: 100)"), 1);
  EXPECT_EQ(fatos(6), 1);
}

TEST_F(FatosTest, LimpezaMantemOsQuatroMilMaisNovos) {
  struct Case {
    int quantidade;
    std::int64_t restantes;
    const char* linha;
  } cases[] = {
      {15000, 4000, "\t\t4000 fatos relevantes antigos apagados com sucesso!"},
      {14999, 14999, "\t\tNão foi necessário apagar os fatos relevantes antigos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quantidade);
    sql("delete from TFATOS_RELEVANTES");
    log_.clear();
    // Rows go straight into the database file. Row i gets company 1 + i % 2 and DATA_HORA 45000 +
    // i / 1000, so a higher i is newer.
    krx::testing::execSqlite(dir_.path() / "producao.db",
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(c.quantidade) +
                                 ") INSERT INTO TFATOS_RELEVANTES (COD_EMPRESA, CODIGO, DATA_HORA) "
                                 "SELECT 1 + i % 2, 'F' || i, 45000 + i / 1000.0 FROM n;");
    // At 15000 rows the cleanup keeps the 4000 newest, i from 11001 to 15000, whatever their
    // company. At 14999 rows nothing is deleted.
    geracao().ApagarFatosAntigos();
    EXPECT_EQ(inteiro("select count(*) from TFATOS_RELEVANTES"), c.restantes);
    EXPECT_EQ(linhasCom(c.linha), 1);
    if (c.restantes == 4000) {
      // The oldest kept row is i = 11001, with DATA_HORA 45011.001.
      EXPECT_EQ(texto("select min(CODIGO) from TFATOS_RELEVANTES where DATA_HORA = (select min(DATA_HORA) from "
                      "TFATOS_RELEVANTES)"),
                "F11001");
    }
  }
}

TEST_F(FatosTest, GravarFatoComESemCodigo) {
  struct Case {
    const char* name;
    std::string codigo;
    bool imagem;
  } cases[] = {{"blank code gets a new one", "  ", false}, {"code kept", "ABC123", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFatoRelevante fato;
    fato.FCOD_EMPRESA = 1;
    fato.FCOD_MAQUINA = 100;
    fato.FCODIGO = c.codigo;
    fato.FDESCRICAO = std::string("Fato ") + c.name;
    fato.FDATA_HORA = agoraPadrao();
    fato.FGRAVIDADE = 3;
    const db::Bytes figura{0x42, 0x4D, 0x00, 0xFF};
    if (c.imagem) fato.SetIMAGEM(&figura);
    const std::string resultado = GravarFatoRelevante(conn_, fato, 0, [this](const std::string& l) { log_.push_back(l); });
    if (c.codigo == "ABC123") {
      EXPECT_EQ(resultado, "ABC123");
    } else {
      EXPECT_GE(resultado.size(), 15u);
    }
    // The code used, given or generated, is written back into the fact as well as returned.
    EXPECT_EQ(fato.FCODIGO, resultado);
    db::Query q(conn_, "select * from TFATOS_RELEVANTES where CODIGO = :C");
    q.bind("C", resultado).open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("DESCRICAO").asString(), fato.FDESCRICAO);
    EXPECT_EQ(q.field("GRAVIDADE").asInteger(), 3);
    // Without a picture, IMAGEM reads back as empty bytes.
    EXPECT_EQ(q.field("IMAGEM").asBytes(), c.imagem ? figura : db::Bytes{});
    EXPECT_EQ(linhasCom("\tFato relevante gerado: \"" + fato.FDESCRICAO + "\""), 1);
  }
  // The same code again: the insert fails, is logged, and the code is still returned.
  TFatoRelevante repetido;
  repetido.FCOD_EMPRESA = 1;
  repetido.FCODIGO = "ABC123";
  repetido.FDESCRICAO = "repetido";
  EXPECT_EQ(GravarFatoRelevante(conn_, repetido, 0, [this](const std::string& l) { log_.push_back(l); }), "ABC123");
  EXPECT_EQ(linhasCom("\t\tErro ao inserir fato relevante \"repetido\"!"), 1);
}

}  // namespace
}  // namespace krx::engines::facts::testing
