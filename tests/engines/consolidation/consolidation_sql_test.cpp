// The statements of the consolidation engine, as it sends them (a sample day and sensor where it splices
// them), translate and prepare on the production schema.
#include <gtest/gtest.h>

#include "tests/support/sql_coverage.h"

namespace krx::engines::consolidation {
namespace {

// The test only checks that each statement translates and prepares. It neither executes them nor
// inspects any rows.
TEST(ConsolidacaoSql, StatementsTranslateAndPrepare) {
  // The texts keep the engine's tabs, runs of spaces, mixed case and named parameters such as
  // :COD_SENSOR and :inicio. The translation is therefore exercised on the exact spelling the
  // engine sends, and tidying them here would test other strings.
  const char* const instrucoes[] = {
      "delete from\t TSEN_APONT where\t(DATEPART(year, TSEN_APONT.INICIO) = 1899) or (DATEPART(year, TSEN_APONT.FIM) = 1899)",
      "select distinct DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) as consolidate_date from tsen_apont order by DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio))",
      "update\tTSEN_APONT set\t\t  QTDE_HORAS = cast((TSEN_APONT.FIM - TSEN_APONT.INICIO) as float) * 24 where  (TSEN_APONT.COD_SENSOR = :COD_SENSOR) and (DATEPART(day, TSEN_APONT.INICIO) = 17) and (DATEPART(month, TSEN_APONT.INICIO) = 5) and (DATEPART(year, TSEN_APONT.INICIO) = 2024)",
      "update tsen_apont set    tsen_apont.cod_apont_conso = null where  (tsen_apont.cod_sensor = :COD_SENSOR) and (DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) = DATEADD(dd, 0, DATEDIFF(dd, 0, :inicio)))",
      "select\t\ttop 9 tsen_apont.aplicacao, sum(tsen_apont.qtde_horas) as duracao from\t\ttsen_apont where  (tsen_apont.cod_sensor = :COD_SENSOR) and (DATEADD(dd, 0, DATEDIFF(dd, 0, tsen_apont.inicio)) = DATEADD(dd, 0, DATEDIFF(dd, 0, :inicio))) and (coalesce(tsen_apont.aplicacao, '') <> '') group by\ttsen_apont.aplicacao order by\tduracao desc",
      "select * from tsen_apont where (cod_sensor = :COD_SENSOR) and (coalesce(tipo, 0) = :TIPO) and (coalesce(cod_apont_conso, 0) = 0) and (fim is not null) and (datepart(year, TSEN_APONT.INICIO) = 2024) and (datepart(month, TSEN_APONT.INICIO) = 5) and (datepart(day, TSEN_APONT.INICIO) = 17) and (aplicacao = :APLICACAO) and (titulo like :MASCARA1) order by inicio",
  };
  // One database object serves all six statements, so each is prepared against the same production
  // schema.
  testing::ProductionSchemaDb banco;
  // Each text goes through the same check in array order. Adding a statement to the array is
  // enough to cover it.
  for (const char* texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::consolidation
