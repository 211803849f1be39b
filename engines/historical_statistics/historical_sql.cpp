// SQL texts of the historical-statistics engine that carry the company list or a weekly-row table.
#include "engines/historical_statistics/historical_sql.h"

namespace krx::engines::historical_statistics::sql {

namespace {

// Sums the lengths first and reserves once, so the appends never reallocate; an empty list gives
// an empty string. The nested calls below pass temporary strings as views, and those temporaries
// last until the end of the full expression that contains the outer call.
std::string juntar(std::initializer_list<std::string_view> partes) {
  std::string s;
  std::size_t tamanho = 0;
  for (auto p : partes) tamanho += p.size();
  s.reserve(tamanho);
  for (auto p : partes) s += p;
  return s;
}

// The finished steps of the window whose order counts for the statistics; `juncoes` and `filtro` add the
// item's own joins and conditions.
std::string amostras(std::string_view empresas, std::string_view juncoes, std::string_view filtro) {
  // `empresas` must carry its own parentheses: with "(1,2)" the text reads "where
  // (TPRO_PRO.COD_EMPRESA in (1,2)) and ...". `juncoes` lands before the where, so it must be
  // empty or end with a space. `filtro` follows the window condition, so it must be empty or start
  // with "and". The newest last booking comes first.
  return juntar(
      {"select TPRO_PRO.COD_EMPRESA, TPRO_PRO.COD_OS, TPRO_PRO.COD_OS_AUX, TPRO_PRO.CODIGO, "
       "TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR as DT_INI, TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT as DT_FIM from TPRO_PRO "
       "inner join TOS on (TOS.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TOS.CODIGO = TPRO_PRO.COD_OS) inner join "
       "TKPI_PRO_PRO on (TKPI_PRO_PRO.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = "
       "TPRO_PRO.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO = "
       "TPRO_PRO.CODIGO) ",
       juncoes, " where (TPRO_PRO.COD_EMPRESA in ", empresas,
       ") and (TPRO_PRO.FINALIZADO = 1) and (TOS.INCLUIR_SERV_ESTATIST_DDO = 1) and (TOS.APROVADO = 1) and "
       "(coalesce(TOS.CANCELADO, 0) = 0) and (coalesce(TOS.nao_enviar_para_preactor, 0) = 0) and "
       "(TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT >= :DT_INICIO) and (TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT <= :DT_FIM) ",
       filtro, " order by TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT desc"});
}

// Any filter that uses kNaoConcluidos needs this join, because that filter reads
// TOS_AUX.CONCLUIDO. The trailing space lets further joins follow.
constexpr std::string_view kJuncaoItem =
    "inner join TOS_AUX on (TOS_AUX.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TOS_AUX.COD_OS = TPRO_PRO.COD_OS) and "
    "(TOS_AUX.CODIGO = TPRO_PRO.COD_OS_AUX) ";
// A null CONCLUIDO counts as not concluded for both the order and its item. There is no leading
// space, so the text before it must end with one.
constexpr std::string_view kNaoConcluidos = "and (coalesce(TOS.CONCLUIDO, 0) = 0) and (coalesce(TOS_AUX.CONCLUIDO, 0) = 0)";

// The machines of the item: one machine, or the machines of one type.
std::string_view filtroMaquinasItem(bool tipoServico) {
  // Both results are literals with static storage, so the returned view outlives the call.
  return tipoServico ? "(TMAQUINA.COD_TP_MAQUINA = :COD_TP_MAQUINA)" : "(TMAQUINA.CODIGO = :COD_MAQUINA)";
}

// Starts with a space because it follows "from TCTRL_PH" directly. It makes
// TMAQUINA.COD_TP_MAQUINA available to the type filter of filtroMaquinasItem.
constexpr std::string_view kJuncaoMaquina =
    " inner join TMAQUINA on (TMAQUINA.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) and (TMAQUINA.CODIGO = "
    "TCTRL_PH.COD_MAQUINA)";
constexpr std::string_view kJuncaoTipoApontado =
    " inner join TTP_MAQU on (TTP_MAQU.COD_EMPRESA = TCTRL_PH.COD_EMPRESA) and (TTP_MAQU.CODIGO = "
    "TCTRL_PH.COD_TP_MAQUINA)";
// The leading ")" closes the condition opened before the company list. The trailing "and " expects
// one more condition. Both ends of the DATA_FIM window are inclusive.
constexpr std::string_view kPeriodoApontamento =
    ") and (TCTRL_PH.DATA_FIM >= :DT_INICIO) and (TCTRL_PH.DATA_FIM <= :DT_FIM) and ";

// Open, unfinished steps of running orders planned to end inside the window.
std::string passosPrevistos(std::string_view empresas, std::string_view horas, std::string_view filtro) {
  // `horas` is an SQL expression returned as TOTAL_HRS. `filtro` follows a trailing "and ", so it
  // must be a non-empty condition. The not-exists clause drops steps whose code has a row in
  // TAPONTA_ABERTO.
  return juntar(
      {"select ", horas,
       " as TOTAL_HRS, TPRO_PRO.DT_INCIO_PREVISTO, TPRO_PRO.DT_TERMINO_PREVISTO from TPRO_PRO inner join TOS on "
       "(TOS.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TOS.CODIGO = TPRO_PRO.COD_OS) inner join TOS_AUX on "
       "(TOS_AUX.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TOS_AUX.COD_OS = TPRO_PRO.COD_OS) and (TOS_AUX.CODIGO = "
       "TPRO_PRO.COD_OS_AUX) where (TPRO_PRO.COD_EMPRESA in ",
       empresas,
       ") and (coalesce(TPRO_PRO.FINALIZADO, 0) = 0) and (not exists ( select TAPONTA_ABERTO.COD_BARR from "
       "TAPONTA_ABERTO where (TAPONTA_ABERTO.COD_BARR = TPRO_PRO.CODIGO) )) and (TOS.APROVADO = 1) and "
       "(coalesce(TOS.CONCLUIDO, 0) = 0) and (coalesce(TOS.CANCELADO, 0) = 0) and "
       "(coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) = 0) and (coalesce(TOS_AUX.CONCLUIDO, 0) = 0) and "
       "(TPRO_PRO.DT_TERMINO_PREVISTO >= :DT_INICIO) and (TPRO_PRO.DT_TERMINO_PREVISTO <= :DT_FIM) and ",
       filtro});
}

}  // namespace

// A sample belongs to the machine of the step's last booking. Steps of concluded orders or items
// are left out.
std::string amostrasMaquina(std::string_view empresas) {
  return amostras(empresas, kJuncaoItem,
                  juntar({"and (TKPI_PRO_PRO.PCP_COD_MAQ_ULTIMO_APONT = :COD_MAQUINA) ", kNaoConcluidos}));
}

// There is no extra join, and the step's own COD_TP_SERVICO selects it. kNaoConcluidos is not
// added here, so steps of concluded orders and items also count.
std::string amostrasTipoServico(std::string_view empresas) {
  return amostras(empresas, "", "and (TPRO_PRO.COD_TP_SERVICO = :COD_TP_SERVICO)");
}

// The step reaches its sub-group through TSERV_TE, matched on the step's COD_SERV_TERCEIRO.
// kJuncaoItem is joined first so that kNaoConcluidos can read TOS_AUX.
std::string amostrasSubGrupo(std::string_view empresas) {
  return amostras(empresas,
                  juntar({kJuncaoItem,
                          "inner join TSERV_TE on (TSERV_TE.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TSERV_TE.COD_OS "
                          "= TPRO_PRO.COD_OS) and (TSERV_TE.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and (TSERV_TE.AUT_ = "
                          "TPRO_PRO.COD_SERV_TERCEIRO) "}),
                  juntar({"and (TSERV_TE.COD_GRUPO_SERV_TER = :COD_GRUPO_SERV_TER) and "
                          "(TSERV_TE.COD_SUB_GRU_SERV_TER = :COD_SUB_GRU_SERV_TER) ",
                          kNaoConcluidos}));
}

// Table and column are spliced as identifiers. With "TKPI_INFO_MAQUINA" and "COD_MAQUINA" the last
// condition reads "(TKPI_INFO_MAQUINA.COD_MAQUINA = :CODIGO_ITEM)".
std::string localizarSemana(std::string_view tabela, std::string_view colunaItem) {
  return juntar({"select ", tabela, ".CODIGO from ", tabela, " where (", tabela, ".COD_EMPRESA = :COD_EMPRESA) and (",
                 tabela, ".TIPO_INDICADOR = 2) and (", tabela, ".ANO = :ANO) and (", tabela, ".SEMANA = :SEMANA) and (",
                 tabela, ".", colunaItem, " = :CODIGO_ITEM)"});
}

// The literal 2 written to TIPO_INDICADOR matches the literal that localizarSemana searches for,
// so an inserted row is found again. The caller supplies :CODIGO.
std::string inserirSemana(std::string_view tabela, std::string_view colunaItem, std::string_view colunaNome) {
  return juntar({"insert into ", tabela, " ( COD_EMPRESA, CODIGO, ", colunaItem, ", ", colunaNome,
                 ", TIPO_INDICADOR, ANO, MES, SEMANA, SEMANA_ANO ) values ( :COD_EMPRESA, :CODIGO, :CODIGO_ITEM, "
                 ":NOME, 2, :ANO, :MES, :SEMANA, :SEMANA_ANO )"});
}

// Matches the row by its key (COD_EMPRESA, CODIGO), as returned by localizarSemana or given to
// inserirSemana.
std::string atualizarSemana(std::string_view tabela) {
  return juntar({"update ", tabela, " set ", tabela, ".TEMPO_TAKT = :TEMPO_TAKT, ", tabela,
                 ".DESVIO_PADRAO = :DESVIO_PADRAO, ", tabela, ".TEMPO_DESPERDICIO = :TEMPO_DESPERDICIO, ", tabela,
                 ".DESVIO_PADRAO_DESPERDICIO = :DESVIO_PADRAO_DESPERDICIO, ", tabela, ".HRS_SETUP = :HRS_SETUP, ",
                 tabela, ".HRS_PRODUCAO = :HRS_PRODUCAO, ", tabela, ".HRS_PARADA = :HRS_PARADA where (", tabela,
                 ".COD_EMPRESA = :COD_EMPRESA) and (", tabela, ".CODIGO = :CODIGO)"});
}

// Set-up hours are the bookings whose booked type equals :COD_MOT_PAR_SETUP. The item is chosen
// through the booked machine: its code, or its type via the TMAQUINA join. sum gives null when no
// booking matches.
std::string horasSetup(std::string_view empresas, bool tipoServico) {
  return juntar({"select sum(TCTRL_PH.TOTAL_HS) as TOTAL from TCTRL_PH", kJuncaoMaquina,
                 " where (TCTRL_PH.COD_EMPRESA in ", empresas, kPeriodoApontamento,
                 "(TCTRL_PH.COD_TP_MAQUINA = :COD_MOT_PAR_SETUP) and ", filtroMaquinasItem(tipoServico)});
}

// Unlike set-up and stops, production filters on the booked TCTRL_PH columns themselves, without
// TMAQUINA. A booking counts when its booked type is neither a stop reason nor inactive.
std::string horasProducao(std::string_view empresas, bool tipoServico) {
  return juntar({"select sum(TCTRL_PH.TOTAL_HS) as TOTAL from TCTRL_PH", kJuncaoTipoApontado,
                 " where (TCTRL_PH.COD_EMPRESA in ", empresas, kPeriodoApontamento,
                 "(coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 0) and (coalesce(TTP_MAQU.INATIVO, 0) = 0) and ",
                 tipoServico ? "(TCTRL_PH.COD_TP_MAQUINA = :COD_TP_MAQUINA)" : "(TCTRL_PH.COD_MAQUINA = :COD_MAQUINA)"});
}

// Both joins are needed: TTP_MAQU classifies the booking as a stop, and TMAQUINA selects the item.
// Set-up is excluded so that its hours are not counted twice with horasSetup.
std::string horasParada(std::string_view empresas, bool tipoServico) {
  return juntar({"select sum(TCTRL_PH.TOTAL_HS) as TOTAL from TCTRL_PH", kJuncaoTipoApontado, kJuncaoMaquina,
                 " where (TCTRL_PH.COD_EMPRESA in ", empresas, kPeriodoApontamento,
                 "(TTP_MAQU.MOTIVO_PARADA = 1) and (TCTRL_PH.COD_TP_MAQUINA <> :COD_MOT_PAR_SETUP) and "
                 "(coalesce(TTP_MAQU.INATIVO, 0) = 0) and ",
                 filtroMaquinasItem(tipoServico)});
}

// `semanas` is wrapped in one pair of parentheses, so its "or" terms do not escape the and-chain.
// A null set-up counts as 0, and weeks without production are skipped.
std::string amostrasBanda(std::string_view tabela, std::string_view colunaItem, std::string_view semanas) {
  return juntar({"select coalesce(", tabela, ".HRS_SETUP, 0) + coalesce(", tabela, ".HRS_PRODUCAO, 0) as TOTAL from ",
                 tabela, " where (", tabela, ".COD_EMPRESA = 1) and (", tabela, ".", colunaItem,
                 " = :CODIGO_ITEM) and (", tabela, ".TIPO_INDICADOR = 2) and (", tabela, ".HRS_PRODUCAO > 0) and (",
                 semanas, ")"});
}

// Due dates five or more years after the server's current date are left out of the maximum.
// Without matching orders the result is null.
std::string ultimaEntrega(std::string_view empresas) {
  return juntar({"select max(TOS.DT_PREVISTA) as ultima_entrega from   TOS where  (TOS.COD_EMPRESA in ", empresas,
                 ") and (TOS.DT_PREVISTA < DATEADD(year, 5, getdate()))"});
}

// Setting HRS_PREV_TOTAL to 0 makes later adicionarHorasPrevistas calls on this row accumulate
// from zero instead of on an earlier run's total.
std::string atualizarBanda(std::string_view tabela) {
  return juntar({"update ", tabela, " set ", tabela, ".HRS_PREV_MINIMO = :HRS_PREV_MINIMO, ", tabela,
                 ".HRS_PREV_MAXIMO = :HRS_PREV_MAXIMO, ", tabela, ".HRS_PREV_MEDIA = :HRS_PREV_MEDIA, ", tabela,
                 ".HRS_PREV_TOTAL = 0 where (", tabela, ".COD_EMPRESA = :COD_EMPRESA) and (", tabela,
                 ".CODIGO = :CODIGO)"});
}

// Both branches return the same three columns, so union all can stack them. The second takes steps
// with no machine whose service type equals :COD_TP_MAQUINA. Example: 12 hours on a type with 3
// machines gives each machine 4.
std::string passosPrevistosMaquina(std::string_view empresas) {
  return juntar({passosPrevistos(empresas, "TPRO_PRO.TOTAL_HRS", "(TPRO_PRO.COD_MAQUINA = :COD_MAQUINA)"),
                 " union all ",
                 passosPrevistos(empresas,
                                 // nullif: a type without machines gives null on SQL Server as on SQLite,
                                 // not a divide-by-zero error
                                 "TPRO_PRO.TOTAL_HRS / nullif(( select count(*) from TMAQUINA where "
                                 "(TMAQUINA.COD_EMPRESA = 1) and (TMAQUINA.COD_TP_MAQUINA = :COD_TP_MAQUINA) ), 0)",
                                 "(coalesce(TPRO_PRO.COD_MAQUINA, 0) = 0) and (TPRO_PRO.COD_TP_SERVICO = "
                                 ":COD_TP_MAQUINA)")});
}

// Every step of the service type counts with its full hours; nothing is shared.
std::string passosPrevistosTipoServico(std::string_view empresas) {
  return passosPrevistos(empresas, "TPRO_PRO.TOTAL_HRS", "(TPRO_PRO.COD_TP_SERVICO = :COD_TP_SERVICO)");
}

// A null total starts at 0, so adding 4 and then 3 leaves 7. The row is found by the same key as
// localizarSemana, not by CODIGO.
std::string adicionarHorasPrevistas(std::string_view tabela, std::string_view colunaItem) {
  return juntar({"update ", tabela, " set ", tabela, ".HRS_PREV_TOTAL = coalesce(", tabela,
                 ".HRS_PREV_TOTAL, 0) + :HORAS where (", tabela, ".COD_EMPRESA = :COD_EMPRESA) and (", tabela,
                 ".TIPO_INDICADOR = 2) and (", tabela, ".ANO = :ANO) and (", tabela, ".SEMANA = :SEMANA) and (",
                 tabela, ".", colunaItem, " = :CODIGO_ITEM)"});
}

// Reads the accumulated total of one row by its key, after the adicionarHorasPrevistas calls.
std::string horasPrevistasSemana(std::string_view tabela) {
  return juntar({"select ", tabela, ".HRS_PREV_TOTAL from ", tabela, " where (", tabela,
                 ".COD_EMPRESA = :COD_EMPRESA) and (", tabela, ".CODIGO = :CODIGO)"});
}

// Writes the remaining hours of the row :CODIGO, the same key as horasPrevistasSemana.
std::string gravarSaldo(std::string_view tabela) {
  return juntar({"update ", tabela, " set ", tabela, ".HRS_PREV_SALDO = :HRS_PREV_SALDO where (", tabela,
                 ".COD_EMPRESA = :COD_EMPRESA) and (", tabela, ".CODIGO = :CODIGO)"});
}

std::string localizarKpi(int tipoIndicador) {
  std::string s =
      "select TKPI.CODIGO from TKPI where (TKPI.COD_EMPRESA = 1) and (TKPI.TIPO_INDICADOR = :TIPO_INDICADOR) and "
      "(TKPI.ANO = :ANO)";
  // With 3 the text filters on ANO, MES, SEMANA and DIA. With 2 it filters on ANO and SEMANA. A
  // value other than 1, 2 or 3 leaves only ANO.
  if (tipoIndicador == 1 || tipoIndicador == 3) s += " and (TKPI.MES = :MES)";
  if (tipoIndicador == 2 || tipoIndicador == 3) s += " and (TKPI.SEMANA = :SEMANA)";
  if (tipoIndicador == 3) s += " and (TKPI.DIA = :DIA)";
  return s;
}

}  // namespace krx::engines::historical_statistics::sql
