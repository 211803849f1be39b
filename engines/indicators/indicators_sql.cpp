// SQL texts of the order-indicators engine that carry the company list or the batch size.
#include "engines/indicators/indicators_sql.h"

namespace krx::engines::indicators::sql {

// empresas is pasted verbatim inside the IN parentheses, so it must already be a ready SQL list
// text.
std::string marcarServicosPendentes(std::string_view empresas) {
  // The orders of the company list with a pending item or process. The item and process rows are matched
  // on the order as well as on the company (exists instead of "COD_OS in (select ...)"): the same rows,
  // but a correlated IN list is rebuilt for every order row by SQLite.
  std::string s;
  s.reserve(1024);
  // Clearing the stamp is what makes carregarServicos select the order; rows of the listed
  // companies without a pending item or process keep theirs.
  s += "update TKPI_OS set TKPI_OS.PCP_DT_ULT_ATU_INDICADOR = null where (TKPI_OS.COD_EMPRESA in ";
  s += empresas;
  s += ") and ( exists ( select TKPI_OS_AUX.COD_OS from TKPI_OS_AUX inner join TOS on (TKPI_OS_AUX.COD_EMPRESA = "
       "TOS.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = TOS.CODIGO) where (TKPI_OS_AUX.COD_EMPRESA = TKPI_OS.COD_EMPRESA) "
       "and (TKPI_OS_AUX.COD_OS = TKPI_OS.COD_OS) and (TKPI_OS_AUX.PCP_DT_ULT_ATU_INDICADOR is null) ) or exists ( "
       "select TKPI_PRO_PRO.COD_OS from TKPI_PRO_PRO inner join TOS_AUX on (TKPI_PRO_PRO.COD_EMPRESA = "
       "TOS_AUX.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = TOS_AUX.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = "
       "TOS_AUX.CODIGO) where (TKPI_PRO_PRO.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = "
       "TKPI_OS.COD_OS) and (TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR is null) ) )";
  return s;
}

std::string carregarServicos(int quantidade, std::string_view empresas) {
  std::string s;
  s.reserve(512);
  // The batch size becomes a TOP clause: quantidade 10 yields "select top 10".
  s += "select top ";
  s += std::to_string(quantidade);
  // The left join also lets orders with no TKPI_OS row through, since their joined stamp reads as
  // null.
  s += " tos.cod_empresa, tos.codigo as cod_os, tos.pcp_calcula_inicio_minimo from tos left join TKPI_OS on "
       "(TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and (TOS.CODIGO = TKPI_OS.COD_OS) where (tos.cod_empresa in ";
  s += empresas;
  // Orders whose n_os contains E are left out; as every selected stamp is null, the order in
  // effect is by code, highest first.
  s += ") and (tos.n_os not like '%E%') and (TKPI_OS.pcp_dt_ult_atu_indicador is null) order by "
       "TKPI_OS.pcp_dt_ult_atu_indicador, tos.codigo desc";
  return s;
}

std::string atualizarServicosPrevisao(std::string_view empresas) {
  std::string s =
      "update TOS set TOS.DT_INICIO_PREVISTO = TKPI_OS.DT_INICIO_PREVISTO, TOS.DT_PREV_CON_SERVICO = "
      "TKPI_OS.DT_PREV_CON_SERVICO, TOS.PCP_DT_PREVIS_ENTREGA_DDO = TKPI_OS.PCP_DT_PREVIS_ENTREGA_DDO from TOS "
      "inner join TKPI_OS on (TKPI_OS.COD_EMPRESA = TOS.COD_EMPRESA) and (TKPI_OS.COD_OS = TOS.CODIGO) where "
      "(TKPI_OS.COD_EMPRESA in ";
  s += empresas;
  // The :DATA bound by AtualizarPrevisoes limits the copy to rows stamped at or after it; a null
  // stamp never passes.
  s += ") and (TKPI_OS.PCP_DT_ULT_ATU_INDICADOR >= :DATA)";
  return s;
}

std::string atualizarOrdensServicoPrevisao(std::string_view empresas) {
  // Copies the planned start, planned end and priority of each item from its KPI row.
  std::string s =
      "update TOS_AUX set TOS_AUX.DT_INICIO_PRESVISTO = TKPI_OS_AUX.DT_INICIO_PRESVISTO, TOS_AUX.DT_PREV_CON_OS = "
      "TKPI_OS_AUX.DT_PREV_CON_OS, TOS_AUX.PRIORIDADE_PREACTOR = TKPI_OS_AUX.PRIORIDADE_PREACTOR from TOS_AUX inner "
      "join TKPI_OS_AUX on (TOS_AUX.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and (TOS_AUX.COD_OS = TKPI_OS_AUX.COD_OS) "
      "and (TOS_AUX.CODIGO = TKPI_OS_AUX.COD_OS_AUX) where (TOS_AUX.COD_EMPRESA in ";
  s += empresas;
  s += ") and (TKPI_OS_AUX.PCP_DT_ULT_ATU_INDICADOR >= :DATA)";
  return s;
}

std::string atualizarProcessosPrevisao(std::string_view empresas) {
  // Copies the planned start and end of each process, matched on company, order, item and process
  // code.
  std::string s =
      "update TPRO_PRO set TPRO_PRO.DT_INCIO_PREVISTO = TKPI_PRO_PRO.DT_INCIO_PREVISTO, TPRO_PRO.DT_TERMINO_PREVISTO "
      "= TKPI_PRO_PRO.DT_TERMINO_PREVISTO from TPRO_PRO inner join TKPI_PRO_PRO on (TPRO_PRO.COD_EMPRESA = "
      "TKPI_PRO_PRO.COD_EMPRESA) and (TPRO_PRO.COD_OS = TKPI_PRO_PRO.COD_OS) and (TPRO_PRO.COD_OS_AUX = "
      "TKPI_PRO_PRO.COD_OS_AUX) and (TPRO_PRO.CODIGO = TKPI_PRO_PRO.COD_PROCESSO) where (TKPI_PRO_PRO.COD_EMPRESA in ";
  s += empresas;
  s += ") and (TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR >= :DATA)";
  return s;
}

}  // namespace krx::engines::indicators::sql
