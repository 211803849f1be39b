// TOperacao: property order (the order of serialisation) and filling from a query row.
#include "foundation/types.h"

#include <gtest/gtest.h>

#include "foundation_test_support.h"

namespace krx::foundation {
namespace {

// Pins TOperacao::Propriedades() name by name because that order is the order of serialisation.
// Any property inserted, removed or moved fails here, and the streamed index points at the first
// position that differs.
TEST(TOperacao, PropertiesInTheirPublishedOrder) {
  const char* expected[] = {
      "COD_EMPRESA", "CODIGO", "COD_OPERACAO", "SEQUENCIA", "SEQ_OPERACAO", "NOME_OPERACAO", "COD_MAQUINA",
      "NOME_MAQUINA", "OBS_OPERACAO", "COD_MASCARA_INSPECAO", "MASCARA_INSPECAO", "COD_TP_SERVICO", "TIPO_SERVICO",
      "COD_OS", "COD_OS_AUX", "COD_OS_COMPLETO", "TITULO", "SUBTITULO", "COD_PECAS", "N_DESENHO",
      "COD_INTERNO_PRODUTO", "COD_ORCAMENTOS", "QTDE_PECAS", "APONTAMENTO_DATA_INI", "APONTAMENTO_DATA_FIM",
      "DEFINIDO_MANUALMENTE", "TOTAL_HRS", "TEMPO_SETUP", "HR_ESTIMADAS_UNI", "DT_CONCLU_PP_ANTERIOR",
      "COD_MAQ_PP_ANTERIOR", "NOME_MAQ_PP_ANTERIOR", "DT_PREV_CON_OP_ABERTO", "DT_PRIMEIRO_APONT",
      "DT_INCIO_PREVISTO", "DT_TERMINO_PREVISTO", "TEMPO_TAKT_TP_SERVICO", "POSICAO_DESENHO", "REVISAO_DESENHO",
      "COD_PROXIMA_OPERACAO", "TEMPO_SETUP_TIME", "ESTIMATIVA_TIME_UNI", "TOTAL_HRS_TIME"};
  const auto& props = TOperacao::Propriedades();
  // ASSERT rather than EXPECT: when the lists differ in length the test stops here, before the
  // loop could read past the end of expected.
  ASSERT_EQ(std::size(expected), props.size());
  for (std::size_t i = 0; i < props.size(); ++i) EXPECT_EQ(props[i].Nome, expected[i]) << i;
}

// Gives each test the production database connection conn_ from ProductionDbTest, so the query
// below runs against a real server.
class TOperacaoDbTest : public testing::ProductionDbTest {};

TEST_F(TOperacaoDbTest, FilledFromTheColumnsOfTheSameNames) {
  TOperacao op;
  op.FDEFINIDO_MANUALMENTE = 9;  // no such column in the row: left as it is
  // The row mixes column-name case (cod_operacao in lower case) with a NULL, a varbinary, a date
  // held as a float and a time written as text. The expectations then show that columns are
  // matched by name without regard to case, that NULL becomes an empty string and that binary data
  // lands in Bytes.
  db::Query q(conn_,
              "select 1 as COD_EMPRESA, 'OP-7' as cod_operacao, 2.5 as QTDE_PECAS, 45000.25 as DT_INCIO_PREVISTO, "
              "null as NOME_MAQUINA, cast('obs' as varbinary(max)) as OBS_OPERACAO, '01:30:00' as TOTAL_HRS_TIME");
  q.open();
  op.PreencherDaConsulta(q);
  EXPECT_EQ(op.FCOD_EMPRESA, 1);
  EXPECT_EQ(op.FCOD_OPERACAO, "OP-7");
  EXPECT_DOUBLE_EQ(op.FQTDE_PECAS, 2.5);
  EXPECT_DOUBLE_EQ(op.FDT_INCIO_PREVISTO, 45000.25);
  EXPECT_EQ(op.FNOME_MAQUINA, "");
  EXPECT_EQ(op.FOBS_OPERACAO, (db::Bytes{'o', 'b', 's'}));
  EXPECT_EQ(op.FTOTAL_HRS_TIME, "01:30:00");
  EXPECT_EQ(op.FDEFINIDO_MANUALMENTE, 9);

  // The lookup by name also ignores case. Valor reports DT_INCIO_PREVISTO as a date value carrying
  // the same 45000.25, and an unknown name yields nullptr rather than throwing.
  const auto* p = TOperacao::PropriedadePorNome("dt_incio_previsto");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(op.Valor(*p), db::Value::date(45000.25));
  EXPECT_EQ(TOperacao::PropriedadePorNome("NAO_EXISTE"), nullptr);
}

}  // namespace
}  // namespace krx::foundation
