// SQL texts of the periodic-statistics engine that take the company list or the period.
#include "engines/statistics/statistics_sql.h"

namespace krx::engines::statistics::sql {

namespace {

// Returns the company list as given. It is spliced into the text, not bound, so it must already be
// a parenthesised list such as "(1, 2)".
std::string em(std::string_view empresas) { return std::string(empresas); }

// Matches a process step to its indicator row by company, order, item and step code. Every query
// using it filters on indicator columns in its where clause, so steps without an indicator row
// fail those comparisons (null) and drop out.
constexpr std::string_view kTkpiProPro =
    " left join TKPI_PRO_PRO on (TPRO_PRO.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) and (TPRO_PRO.COD_OS = "
    "TKPI_PRO_PRO.COD_OS) and (TPRO_PRO.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX) and (TPRO_PRO.CODIGO = "
    "TKPI_PRO_PRO.COD_PROCESSO)";

// The same match for an order item and its indicator row, by company, order and item code.
constexpr std::string_view kTkpiOsAux =
    " left join TKPI_OS_AUX on (TOS_AUX.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and (TOS_AUX.COD_OS = "
    "TKPI_OS_AUX.COD_OS) and (TOS_AUX.CODIGO = TKPI_OS_AUX.COD_OS_AUX)";

// The shared from/where of the open-service queries: approved, not concluded, not cancelled, with
// null flags read as 0. There is no date filter, so the value reflects the state at run time, not
// the period.
std::string esperaServico(std::string_view selecao, std::string_view empresas) {
  return "select\t" + std::string(selecao) +
         " from\tTKPI_OS inner join TOS on (TKPI_OS.COD_EMPRESA = TOS.COD_EMPRESA) and (TKPI_OS.COD_OS = TOS.CODIGO)"
         " where\t(TKPI_OS.COD_EMPRESA in " +
         em(empresas) +
         ") and (coalesce(TOS.CONCLUIDO, 0) = 0) and (coalesce(TOS.CANCELADO, 0) = 0) and"
         " (coalesce(TOS.APROVADO, 0) = 1)";
}

// The same for open order items, whose flags are read from the order header TOS they belong to.
std::string esperaOrdem(std::string_view selecao, std::string_view empresas) {
  return "select\t" + std::string(selecao) +
         " from\tTOS_AUX inner join TOS on (TOS_AUX.COD_EMPRESA = TOS.COD_EMPRESA) and (TOS_AUX.COD_OS = TOS.CODIGO)" +
         std::string(kTkpiOsAux) + " where\t(TOS_AUX.COD_EMPRESA in " + em(empresas) +
         ") and (coalesce(TOS.CONCLUIDO, 0) = 0) and (coalesce(TOS.APROVADO, 0) = 1) and"
         " (coalesce(TOS.CANCELADO, 0) = 0)";
}

// Ratio of realised to estimated hours of finished steps whose last report falls in the period;
// e.g. 12 realised over 8 estimated gives 1.5. The `horasEstimadas` guard keeps zero divisors out,
// and `ordem` picks which end the top row comes from.
std::string relacaoTempo(std::string_view coluna, std::string_view horasEstimadas, std::string_view ordem,
                         std::string_view empresas) {
  return "select\ttop 1 (TPRO_PRO.HS_REALIZADAS / TPRO_PRO.HR_ESTIMADAS) as " + std::string(coluna) +
         ", TPRO_PRO.COD_OS, TPRO_PRO.COD_OS_AUX, TPRO_PRO.CODIGO from\tTPRO_PRO" + std::string(kTkpiProPro) +
         " where\t(TPRO_PRO.COD_EMPRESA in " + em(empresas) +
         ") and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT >= :DT_INI) and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT <= :DT_FIM) and"
         " (coalesce(TPRO_PRO.FINALIZADO, 0) = 1) and (" +
         std::string(horasEstimadas) + " > 0) order by (TPRO_PRO.HS_REALIZADAS / TPRO_PRO.HR_ESTIMADAS) " +
         std::string(ordem);
}

}  // namespace

// Type 0 filters by year only; e.g. type 3 adds month, week and day, type 2 week only, type 1
// month only. The uppercase AND makes no difference to SQL.
std::string codigoKpi(int tipo) {
  std::string texto =
      "select TKPI.CODIGO from   TKPI where  (TKPI.COD_EMPRESA = :COD_EMPRESA) and (TKPI.TIPO_INDICADOR = "
      ":TIPO_INDICADOR) and (TKPI.ANO = :ANO)";
  if (tipo == 1 || tipo == 3) texto += " AND (TKPI.MES = :MES)";
  if (tipo == 2 || tipo == 3) texto += " AND (TKPI.SEMANA = :SEMANA)";
  if (tipo == 3) texto += " AND (TKPI.DIA = :DIA)";
  return texto;
}

// Both period bounds are inclusive; with the period ending at 23:59:59.999 a conclusion at the
// last instant still counts.
std::string servicosConcluidos(std::string_view empresas) {
  return "select\tcount(TOS.CODIGO) as QTDE_SERVICOS_CONCLU from\tTOS where\t(TOS.COD_EMPRESA in " + em(empresas) +
         ") and (coalesce(TOS.CONCLUIDO, 0) = 1) and (coalesce(TOS.CANCELADO, 0) = 0) and"
         " (TOS.DT_CONCLUSAO >= :DT_INI) and (TOS.DT_CONCLUSAO <= :DT_FIM)";
}

// As above, restricted further to services concluded no later than their planned date.
std::string servicosConcluidosDtEntrega(std::string_view empresas) {
  return "select\tcount(TOS.CODIGO) as QTDE_SERVICOS_CONCLU_DT_ENTREGA from\tTOS where\t(TOS.COD_EMPRESA in " +
         em(empresas) +
         ") and (coalesce(TOS.CONCLUIDO, 0) = 1) and (coalesce(TOS.CANCELADO, 0) = 0) and"
         " (TOS.DT_CONCLUSAO >= :DT_INI) and (TOS.DT_CONCLUSAO <= :DT_FIM) and (TOS.DT_CONCLUSAO <= TOS.DT_PREVISTA)";
}

// Counts by approval date alone, whatever the service's later state.
std::string servicosIniciados(std::string_view empresas) {
  return "select\tcount(TOS.CODIGO) as QTDE_SERVICOS_INICIA from\tTOS where\t(TOS.COD_EMPRESA in " + em(empresas) +
         ") and (TOS.DT_APROVACAO >= :DT_INI) and (TOS.DT_APROVACAO <= :DT_FIM)";
}

// Null waits count as 0, so with open services present the maximum is never null.
std::string maiorEsperaServico(std::string_view empresas) {
  return esperaServico("max(coalesce(TKPI_OS.PCP_TEMPO_ESPERA, 0)) as MAIOR_ESPERA_SERV", empresas);
}

// Finds a service with that maximum, bound as :MAIOR_ESPERA_SERV. Without an order by, ties return
// whichever row the database yields first.
std::string servicoMaiorEspera(std::string_view empresas) {
  return esperaServico("top 1 TOS.CODIGO", empresas) +
         " and (coalesce(TKPI_OS.PCP_TEMPO_ESPERA, 0) = :MAIOR_ESPERA_SERV)";
}

// The inner join gives one row per step, so an item with several steps finished in the period
// would be counted several times without the distinct.
std::string ordensConcluidas(std::string_view empresas) {
  return "select\tcount(distinct TOS_AUX.COD_OS_COMPLETO) as QTDE_ORDEM_SERVICO_CONCLU from\tTOS_AUX"
         " inner join TPRO_PRO on (TOS_AUX.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TOS_AUX.COD_OS = TPRO_PRO.COD_OS)"
         " and (TOS_AUX.CODIGO = TPRO_PRO.COD_OS_AUX)" +
         std::string(kTkpiOsAux) + " where\t(TOS_AUX.COD_EMPRESA in " + em(empresas) +
         ") and (coalesce(TKPI_OS_AUX.PCP_OS_PERCENTUAL, 0) = 100) and (TPRO_PRO.DT_FINALIZACAO >= :DT_INI) and"
         " (TPRO_PRO.DT_FINALIZACAO <= :DT_FIM)";
}

// Items whose first report falls in the period.
std::string ordensIniciadas(std::string_view empresas) {
  return "select\tcount(TOS_AUX.CODIGO) as QTDE_ORDEM_SERVICO_INICIA from\tTOS_AUX" + std::string(kTkpiOsAux) +
         " where\t(TOS_AUX.COD_EMPRESA in " + em(empresas) +
         ") and (TKPI_OS_AUX.PCP_OS_DT_PRIMEIRO_APONT >= :DT_INI) and (TKPI_OS_AUX.PCP_OS_DT_PRIMEIRO_APONT <= "
         ":DT_FIM)";
}

// The two-step lookup for order items: the maximum, then one item carrying it.
std::string maiorEsperaOrdem(std::string_view empresas) {
  return esperaOrdem("max(coalesce(TKPI_OS_AUX.PCP_TEMPO_ESPERA, 0)) as MAIOR_ESPERA_OS", empresas);
}

std::string ordemMaiorEspera(std::string_view empresas) {
  return esperaOrdem("top 1 TOS_AUX.COD_OS, TOS_AUX.CODIGO", empresas) +
         " and (coalesce(TKPI_OS_AUX.PCP_TEMPO_ESPERA, 0) = :MAIOR_ESPERA_OS)";
}

// Finished steps whose last report falls in the period.
std::string processosConcluidos(std::string_view empresas) {
  return "select\tcount(TPRO_PRO.CODIGO) as QTDE_OP_CONCLU from\tTPRO_PRO" + std::string(kTkpiProPro) +
         " where\t(TPRO_PRO.COD_EMPRESA in " + em(empresas) +
         ") and (coalesce(TPRO_PRO.FINALIZADO, 0) = 1) and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT >= :DT_INI) and"
         " (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT <= :DT_FIM)";
}

// Same date filter as the finished count but without the finished condition.
std::string processosIniciados(std::string_view empresas) {
  return "select\tcount(TPRO_PRO.CODIGO) as QTDE_OP_INICIA from\tTPRO_PRO" + std::string(kTkpiProPro) +
         " where\t(TPRO_PRO.COD_EMPRESA in " + em(empresas) +
         ") and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT >= :DT_INI) and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT <= :DT_FIM)";
}

// Descending order puts the largest ratio, realised hours furthest over the estimate, first.
std::string piorRelacaoTempo(std::string_view empresas) {
  return relacaoTempo("PIOR_REL_TMP_PRD", "TPRO_PRO.HR_ESTIMADAS", "desc", empresas);
}

// Ascending order puts the smallest ratio first; the coalesce keeps steps with null estimates out
// through the > 0 test.
std::string melhorRelacaoTempo(std::string_view empresas) {
  return relacaoTempo("MELH_REL_TMP_PRD", "coalesce(TPRO_PRO.HR_ESTIMADAS, 0)", "asc", empresas);
}

// The configuration row of company 1 supplies the setup stop code, whatever companies are listed;
// only entries of that machine type ending in the period are summed. Over no rows sum yields null.
std::string horasSetup(std::string_view empresas) {
  return "select\tsum(coalesce(TCTRL_PH.TOTAL_HS, 0)) as TOTAL_HRS_SETUP from\tTCTRL_PH inner join TCFG_SER on"
         " (TCFG_SER.COD_EMPRESA = 1) where\t(TCTRL_PH.COD_EMPRESA in " +
         em(empresas) +
         ") and (TCTRL_PH.DATA_FIM >= :DT_INI) and (TCTRL_PH.DATA_FIM <= :DT_FIM) and"
         " (TCTRL_PH.COD_TP_MAQUINA = TCFG_SER.COD_MOT_PAR_SETUP)";
}

// Production hours: entries whose machine type is neither a stop reason nor inactive, null flags
// read as 0.
std::string horasProducao(std::string_view empresas) {
  return "select\tsum(coalesce(TCTRL_PH.TOTAL_HS, 0)) as TOTAL_HRS_PRODUCAO from\tTCTRL_PH inner join TTP_MAQU on"
         " (TCTRL_PH.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TCTRL_PH.COD_TP_MAQUINA = TTP_MAQU.CODIGO)"
         " where\t(TCTRL_PH.COD_EMPRESA in " +
         em(empresas) +
         ") and (TCTRL_PH.DATA_FIM >= :DT_INI) and (TCTRL_PH.DATA_FIM <= :DT_FIM) and"
         " (coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 0) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)";
}

// Waiting time is attributed to the period in which the previous step was concluded.
std::string horasTempoEspera(std::string_view empresas) {
  return "select\tsum(coalesce(TKPI_PRO_PRO.PCP_TEMPO_ESPERA, 0)) as TOTAL_HRS_TEMPO_ESPERA from\tTPRO_PRO" +
         std::string(kTkpiProPro) + " where\t(TPRO_PRO.COD_EMPRESA in " + em(empresas) +
         ") and (TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR >= :DT_INI) and (TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR <= "
         ":DT_FIM)";
}

// Stop-reason hours excluding the setup code, so setup is not counted twice with the setup total.
std::string horasMotivoParada(std::string_view empresas) {
  return "select\tsum(coalesce(TCTRL_PH.TOTAL_HS, 0)) as TOTAL_HRS_MOTIVO_PARADA from\tTCTRL_PH inner join TTP_MAQU"
         " on (TCTRL_PH.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TCTRL_PH.COD_TP_MAQUINA = TTP_MAQU.CODIGO)"
         " inner join TCFG_SER on (TCFG_SER.COD_EMPRESA = 1) where\t(TCTRL_PH.COD_EMPRESA in " +
         em(empresas) +
         ") and (TCTRL_PH.DATA_FIM >= :DT_INI) and (TCTRL_PH.DATA_FIM <= :DT_FIM) and"
         " (TTP_MAQU.CODIGO <> TCFG_SER.COD_MOT_PAR_SETUP) and (coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 1)";
}

// Requires both the previous step's conclusion and the step's first report inside the period, then
// takes the longest wait.
std::string processoMaiorEspera(std::string_view empresas) {
  return "select\ttop 1 TKPI_PRO_PRO.PCP_TEMPO_ESPERA as MAIOR_ESPERA_OP, TPRO_PRO.COD_OS, TPRO_PRO.COD_OS_AUX,"
         " TPRO_PRO.CODIGO from\tTPRO_PRO" +
         std::string(kTkpiProPro) + " where\t(TPRO_PRO.COD_EMPRESA in " + em(empresas) +
         ") and (TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR >= :DT_INI) and (TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR <= "
         ":DT_FIM) and (TKPI_PRO_PRO.PCP_DT_PRIMEIRO_APONT >= :DT_INI) and (TKPI_PRO_PRO.PCP_DT_PRIMEIRO_APONT <= "
         ":DT_FIM) order by TKPI_PRO_PRO.PCP_TEMPO_ESPERA desc";
}

// The longest stop by stopped hours among entries ending in the period, setup excluded; the row
// also carries the machine and employee shown on the period.
std::string maiorTempoMotivoParada(std::string_view empresas) {
  return "select\ttop 1 TCTRL_PH.TOTAL_HS_PARADA, TCTRL_PH.DATA, TCTRL_PH.INICIO, TCTRL_PH.CODIGO,"
         " TCTRL_PH.COD_TP_MAQUINA, TCTRL_PH.TP_MAQUINA, TCTRL_PH.COD_MAQUINA, TCTRL_PH.MAQUINA,"
         " TCTRL_PH.COD_FUNCIONARIO, TCTRL_PH.FUNCIONARIO from\tTCTRL_PH inner join TCFG_SER on"
         " (TCFG_SER.COD_EMPRESA = 1) where\t(TCTRL_PH.COD_EMPRESA in " +
         em(empresas) +
         ") and (TCTRL_PH.COD_TP_MAQUINA <> TCFG_SER.COD_MOT_PAR_SETUP) and (TCTRL_PH.DATA_FIM >= :DT_INI) and"
         " (TCTRL_PH.DATA_FIM <= :DT_FIM) order by TCTRL_PH.TOTAL_HS_PARADA desc";
}

// Column, type and calendar values are spliced as text, not bound; the column must be one of the
// TOEE columns. The best is the highest value (desc), the worst the lowest.
std::string extremoOee(std::string_view empresas, std::string_view coluna, bool melhor, int tipo, int ano, int mes,
                       int semana, int dia) {
  const std::string c(coluna);
  std::string texto = "select\ttop 1 (TOEE." + c + ") as RESULTADO, TOEE.COD_MAQUINA, TOEE.NOME_MAQUINA from TOEE" +
                      " where (TOEE.COD_EMPRESA in " + em(empresas) + ") and (TOEE.TIPO_INDICADOR = " +
                      std::to_string(tipo) + ") and (TOEE.ANO = " + std::to_string(ano) + ")";
  // Same filter shape as the TKPI lookup: e.g. type 2 with week 1 adds only the week, leaving
  // month and day out.
  if (tipo == 1 || tipo == 3) texto += " AND (TOEE.MES = " + std::to_string(mes) + ")";
  if (tipo == 2 || tipo == 3) texto += " AND (TOEE.SEMANA = " + std::to_string(semana) + ")";
  if (tipo == 3) texto += " AND (TOEE.DIA = " + std::to_string(dia) + ")";
  texto += " order by TOEE." + c + " " + (melhor ? "desc" : "asc");
  return texto;
}

}  // namespace krx::engines::statistics::sql
