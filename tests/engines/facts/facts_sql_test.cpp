// The statements of the relevant-facts engine, as it sends them (a sample machine and fact where it splices
// them), translate and prepare on the production schema.
#include <gtest/gtest.h>

#include "tests/support/sql_coverage.h"

namespace krx::engines::facts {
namespace {

// Each text is a statement as the engine emits it, with company 1 and machine 5 already spliced
// in, so a change to how the engine builds its SQL has to be mirrored here to stay covered.
TEST(FatosSql, StatementsTranslateAndPrepare) {
  // The texts keep the engine's own dialect: top N, convert and cast to varbinary(max), named
  // :PARAM placeholders and the newlines inside the insert. The first is the cleanup, which keeps
  // the 4000 newest facts by DATA_HORA with no company filter.
  const char* const instrucoes[] = {
      "delete from TFATOS_RELEVANTES where TFATOS_RELEVANTES.CODIGO not in ( select top 4000 TFATOS_RELEVANTES.CODIGO from TFATOS_RELEVANTES order by DATA_HORA desc )",
      "select top 1 TFATOS_RELEVANTES.DATA_HORA from TFATOS_RELEVANTES where (TFATOS_RELEVANTES.COD_EMPRESA = 1) and (TFATOS_RELEVANTES.COD_MAQUINA = 5) and (TFATOS_RELEVANTES.CONTROLE1 = '3') order by TFATOS_RELEVANTES.DATA_HORA desc",
      "insert into TFATOS_RELEVANTES\n(\nCOD_EMPRESA,\nCODIGO,\nAREA,\nCOD_MAQUINA,\nNOME_MAQUINA,\nDATA_HORA,\nGRAVIDADE,\nDESCRICAO,\nCONTROLE1,\nCONTROLE2,\nCONTROLE3,\nCONTROLE4,\nCONTROLE5\n) values (\n:COD_EMPRESA,\n:CODIGO,\n:AREA,\n:COD_MAQUINA,\n:NOME_MAQUINA,\n:DATA_HORA,\n:GRAVIDADE,\nconvert(varbinary(max), :DESCRICAO),\n:CONTROLE1,\n:CONTROLE2,\n:CONTROLE3,\n:CONTROLE4,\n:CONTROLE5\n)",
      "select top 1 TMAQUINA.NOME as NOME_MAQUINA, TMAQUINA.CODIGO as COD_MAQUINA, TSENSOR.* from TSENSOR inner join TMAQUINA on (TSENSOR.CODIGO = TMAQUINA.COD_SENSOR) where (TSENSOR.ULTIMO_REG_OPERACAO = 'Trabalhando') and (TMAQUINA.COD_EMPRESA = 1) and (TMAQUINA.CODIGO = 5) and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TMAQUINA.SENSORIZADA, 0) = 1)",
      "select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where (TCTRL_PH.COD_EMPRESA in (1, 2)) and (TCTRL_PH.COD_MAQUINA = 5) order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc",
      "select TCFG_FATOS_RELEVANTES.COD_EMPRESA, TCFG_FATOS_RELEVANTES.CODIGO, TCFG_FATOS_RELEVANTES.ATIVO, TCFG_FATOS_RELEVANTES.DESCRICAO, cast(TCFG_FATOS_RELEVANTES.OBS as varbinary(max)) as OBS, TCFG_FATOS_RELEVANTES.INTERVALO_VERIFICACAO, TCFG_FATOS_RELEVANTES.INTERVALO_REENVIO, TCFG_FATOS_RELEVANTES.TEMPO from TCFG_FATOS_RELEVANTES where (TCFG_FATOS_RELEVANTES.COD_EMPRESA = 1) order by TCFG_FATOS_RELEVANTES.CODIGO",
  };
  // One production-schema database serves the whole list, and each statement is checked against it
  // on its own.
  testing::ProductionSchemaDb banco;
  for (const char* texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::facts
