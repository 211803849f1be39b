// The statements of the settings table and the shared lookups, as the engines send them (sample codes where
// they are spliced), translate and prepare on the production schema.
#include <gtest/gtest.h>

#include "tests/support/sql_coverage.h"

namespace krx::foundation {
namespace {

// Each text keeps the spacing, tabs and line breaks the engines send, since translation must work
// on those exact texts. Where an engine splices a value into a statement, a literal such as
// company 1 or the 'TOS'/'OBS' names sits in that place, so the text is complete.
TEST(FoundationSql, StatementsTranslateAndPrepare) {
  // The list has three groups: the TINI settings statements (count, read, update, insert), the
  // shared lookups of companies, queues, relevant facts and sensor shifts, and the order and
  // process lookups over TKPI_OS_AUX, TCTRL_PH and TPRO_PRO.
  const char* const instrucoes[] = {
      // Settings table
      "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\nwhere\t (Tab.TABLE_NAME = :TABLE_NAME)",
      "select cast(TINI.VALOR as varchar(MAX)) as VALOR\nfrom   TINI\nwhere  (TINI.SESSAO = :SESSAO) and\n       (TINI.CHAVE  = :CHAVE)",
      "update TINI set\n VALOR = cast(:VALOR as varbinary(max))\nwhere (TINI.SESSAO = :SESSAO) and\n      (TINI.CHAVE  = :CHAVE)",
      "insert into TINI\n (SESSAO, CHAVE, VALOR)\nvalues\n (:SESSAO, :CHAVE, cast(:VALOR as varbinary(max)))",
      // Shared lookups
      "SELECT\tDATA_TYPE FROM\tINFORMATION_SCHEMA.COLUMNS WHERE\t(TABLE_NAME = 'TOS') AND (COLUMN_NAME = 'OBS')",
      "select coalesce(max(CODIGO), 0) + 1 as max_value from TCFG_FILA_DDO",
      "select\t\t TEMPRESA.CODIGO, TEMPRESA.MANTER_SINC_MAQUINA, TEMPRESA.MANTER_SINC_FUNCIONARIO, TEMPRESA.MANTER_SINC_CLIENTE_FORNE from\t\tTEMPRESA order by\tTEMPRESA.CODIGO",
      "insert into TCFG_FATOS_RELEVANTES ( COD_EMPRESA, CODIGO, DESCRICAO, ATIVO, INTERVALO_VERIFICACAO, INTERVALO_REENVIO, TEMPO, OBS ) values ( :COD_EMPRESA, :CODIGO, :DESCRICAO, :ATIVO, :INTERVALO_VERIFICACAO, :INTERVALO_REENVIO, :TEMPO, cast(:OBS as varbinary(max)) )",
      "select\tTSENSOR.IDKRX, TTURNOMQ.* from\tTMAQUINA inner join TTURNOMQ on (TMAQUINA.COD_EMPRESA = TTURNOMQ.COD_EMPRESA) and (TMAQUINA.COD_TURNO_MAQ = TTURNOMQ.CODIGO) inner join TSENSOR on (TSENSOR.CODIGO = TMAQUINA.COD_SENSOR) where\t(coalesce(TTURNOMQ.COD_EMPRESA, 0) = 1) and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TMAQUINA.SENSORIZADA, 0) = 1)",
      // Order and process lookups
      "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_OS_COM_PROBLEMA = :OS_COM_PROBLEMA, TKPI_OS_AUX.PCP_INFORMACOES_DDO = ( case when (coalesce(TKPI_OS_AUX.PCP_OS_PERCENTUAL, 0) < 100) then convert(varbinary(max), :INFORMACOES_DDO) else convert(varbinary(max), 'Ordem de serviço concluída') end ) where (TKPI_OS_AUX.COD_EMPRESA = :COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = :COD_OS) and (TKPI_OS_AUX.COD_OS_AUX = :COD_OS_AUX) and ((TKPI_OS_AUX.PCP_INFORMACOES_DDO is NULL) or (coalesce(TKPI_OS_AUX.PCP_INFORMACOES_DDO, '') = ''))",
      "select top 1 TCTRL_PH.DATA_FIM, TCTRL_PH.FIM from TCTRL_PH where (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and (TCTRL_PH.COD_OS = :COD_OS) and (TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) and (TCTRL_PH.COD_BARR = :COD_PROCESSO) order by TCTRL_PH.DATA_FIM desc, TCTRL_PH.FIM desc",
      " select top 1 ( select top 1 t2.codigo from tpro_pro t2 where (t2.cod_empresa = t1.cod_empresa) and (t2.cod_os = t1.cod_os) and (t2.cod_os_aux = t1.cod_os_aux) and (t2.codigo <> t1.codigo) and (coalesce(t2.nao_enviar_planejamento, 0) = 0) and (t2.seq < t1.seq) order by t2.seq desc ) as codigo from tpro_pro t1 where (t1.cod_empresa = :COD_EMPRESA) and (t1.cod_os = :COD_OS) and (t1.cod_os_aux = :COD_OS_AUX) and (t1.codigo = :COD_PROCESSO) and (coalesce(t1.nao_enviar_planejamento, 0) = 0)",
      "select top 1 TCTRL_PH.DATA, TCTRL_PH.INICIO, TCTRL_PH.COD_MAQUINA as COD_MAQUINA, (select NOME from TMAQUINA where (TMAQUINA.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) AND (TMAQUINA.CODIGO = TCTRL_PH.COD_MAQUINA) ) as NOME_MAQUINA from TCTRL_PH where (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and (TCTRL_PH.COD_OS = :COD_OS) and (TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) order by TCTRL_PH.DATA, TCTRL_PH.INICIO",
      "select TPRO_PRO.DT_FINALIZACAO data_fim from TPRO_PRO where (TPRO_PRO.COD_EMPRESA = :COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and (TPRO_PRO.CODIGO = :COD_PROCESSO)",
  };
  // The statements are checked against the production schema database built here; none of them is
  // executed.
  testing::ProductionSchemaDb banco;
  // Each statement is checked on its own, and the failure message names the text.
  for (const char* texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::foundation
