// The task-list statements that take the company list, the temporary table or a setting.
#include "engines/ddo/ddo_sql.h"

namespace krx::engines::ddo::sql {

namespace {

// The distinct budget codes linked to the order through its purchase requests, each followed by "|".
constexpr std::string_view kOrcamentos =
    "( ( select distinct cast(torcamento.codigo as varchar(max)) + '|' as ORC from tos_solicitacao_necessidade "
    "inner join tsol_max_os on (tos_solicitacao_necessidade.guid_solicitacao = tsol_max_os.guid_pai) inner join "
    "tsol_max on (tsol_max_os.guid_pai = tsol_max.guid_linha) left join torcamento on (torcamento.cod_empresa = "
    "tsol_max_os.cod_empresa) and (torcamento.codigo = tsol_max_os.cod_os) left join tcliente on "
    "(tcliente.cod_empresa = torcamento.cod_empresa) and (tcliente.codigo = torcamento.cod_cliente) left join "
    "torcamento_itens on (torcamento_itens.cod_empresa = tsol_max_os.cod_empresa) and (torcamento_itens.guid_linha "
    "= tsol_max_os.guid_lm) left join tos on (tos.cod_empresa = tsol_max_os.cod_empresa) and (tos.codigo = "
    "tsol_max_os.cod_os) left join tos_aux on (tos_aux.cod_empresa = tsol_max_os.cod_empresa) and (tos_aux.cod_os = "
    "tsol_max_os.cod_os) and (tos_aux.codigo = tsol_max_os.cod_os_aux) where (tos_solicitacao_necessidade.cod_empresa "
    "= TPRO_PRO.COD_EMPRESA) and (tos_solicitacao_necessidade.cod_os = TPRO_PRO.COD_OS) and "
    "(tsol_max_os.modulo_origem = 'P88') and (torcamento.codigo is not null) FOR XML PATH (''), TYPE).value('.[1]', "
    "'VARCHAR(MAX)'))";

// Columns every candidate and first-operation query selects, except the machine, the operation name and the
// booking dates.
constexpr std::string_view kColunasComuns =
    "tpro_pro.cod_empresa as COD_EMPRESA, tpro_pro.codigo as COD_OPERACAO, tpro_pro.seq as SEQ_OPERACAO, "
    "tpro_pro.obs as OBS_OPERACAO, tpro_pro.cod_mascara_inspecao as COD_MASCARA_INSPECAO, tpro_pro.mascara_inspecao "
    "as MASCARA_INSPECAO, tpro_pro.cod_tp_servico as COD_TP_SERVICO, tpro_pro.tiposervico as TIPO_SERVICO, "
    "tpro_pro.travar_maquina as TRAVAR_MAQUINA, tpro_pro.cod_maquina as COD_MAQUINA_PROCESSO_PROD, "
    "tpro_pro.TOTAL_HRS, tpro_pro.TEMPO_SETUP, tpro_pro.HR_ESTIMADAS_UNI, tpro_pro.TEMPO_SETUP_TIME, "
    "tpro_pro.ESTIMATIVA_TIME_UNI, tpro_pro.TOTAL_HRS_TIME, tkpi_pro_pro.PCP_COD_MAQ_PP_ANTERIOR as "
    "COD_MAQ_PP_ANTERIOR, ( select TMAQUINA_PP_ANTERIOR.NOME from TMAQUINA TMAQUINA_PP_ANTERIOR where "
    "(TMAQUINA_PP_ANTERIOR.COD_EMPRESA = tkpi_pro_pro.COD_EMPRESA) and (TMAQUINA_PP_ANTERIOR.CODIGO = "
    "tkpi_pro_pro.PCP_COD_MAQ_PP_ANTERIOR) ) as NOME_MAQ_PP_ANTERIOR, tkpi_pro_pro.PCP_DT_CONCLU_PP_ANTERIOR as "
    "DT_CONCLU_PP_ANTERIOR, tkpi_pro_pro.PCP_DT_PRIMEIRO_APONT as DT_PRIMEIRO_APONT, "
    "TKPI_OS_AUX.PCP_DT_INICIO_MINIMO, TPRO_PRO.DT_INCIO_PREVISTO, TPRO_PRO.DT_TERMINO_PREVISTO, "
    "TCFG_FILA_DDO.TEMPO_TAKT as TEMPO_TAKT_TP_SERVICO, TKPI_MAQUINA.DT_PREV_CON_OP_ABERTO, tos_aux.cod_os as COD_OS, "
    "tos_aux.codigo as COD_OS_AUX, tos_aux.cod_os_completo as COD_OS_COMPLETO, TOS.DDO_CONSID_DT_ENTREGA_MAT as "
    "DDO_CONSID_DT_ENTREGA_MAT_OS, TOS_AUX.IGNORAR_PREV_ENTREGA_MAT, tos.DT_INICIO_MAIS_CEDO as "
    "DT_INICIO_MAIS_CEDO_OS, tos_aux.DT_INICIO_MAIS_CEDO as DT_INICIO_MAIS_CEDO_OS_AUX, tos.titulo as TITULO, "
    "tos_aux.SUBTITULO, tos_aux.COD_PECAS, tos_aux.N_DESENHO, tos_aux.POSICAO_DESENHO, tos_aux.REVISAO_DESENHO, "
    "tos_aux.PREDECESSORAS, tos.cod_pecas as COD_INTERNO_PRODUTO, tos_aux.qtde_pecas as QTDE_PECAS, ( select top 1 "
    "TPRO_PRO_PROXIMO.CODIGO from TPRO_PRO TPRO_PRO_PROXIMO where (TPRO_PRO_PROXIMO.COD_EMPRESA = "
    "tpro_pro.COD_EMPRESA) and (TPRO_PRO_PROXIMO.COD_OS = tpro_pro.COD_OS) and (TPRO_PRO_PROXIMO.COD_OS_AUX = "
    "tpro_pro.COD_OS_AUX) and (TPRO_PRO_PROXIMO.CODIGO <> tpro_pro.CODIGO) and (TPRO_PRO_PROXIMO.SEQ > tpro_pro.SEQ) "
    "order by TPRO_PRO_PROXIMO.SEQ ) as COD_PROXIMA_OPERACAO, ";

// Earliest start and latest end of the bookings of the item, or of the process alone.
std::string colunasApontamentos(bool doProcesso) {
  // Ties a booking to the operation's company, order and item. With `doProcesso` the booking must
  // also carry the operation's code in COD_BARR, so the dates cover that operation alone instead
  // of every operation of the item.
  const std::string filtro =
      std::string("(tctrl_ph.cod_empresa = tpro_pro.cod_empresa) and (tctrl_ph.cod_os = tpro_pro.cod_os) and "
                  "(tctrl_ph.cod_os_aux = tpro_pro.cod_os_aux)") +
      (doProcesso ? " and (tctrl_ph.COD_BARR = tpro_pro.codigo)" : "");
  // Each subquery adds a booking's date and time columns. The start takes the first booking by
  // date and start time, and the end takes the last by end date and end time, so the pair spans
  // from the earliest to the latest booking. When no booking matches, the column is null.
  return "( select top 1 tctrl_ph.data + tctrl_ph.inicio from tctrl_ph where " + filtro +
         " order by tctrl_ph.data, tctrl_ph.inicio ) as APONTAMENTO_DATA_INI, ( select top 1 tctrl_ph.data_fim + "
         "tctrl_ph.fim from tctrl_ph where " +
         filtro + " order by tctrl_ph.data_fim desc, tctrl_ph.fim desc ) as APONTAMENTO_DATA_FIM";
}

// These are left joins, so an operation with no KPI row of its own or of its item is still
// selected, with null KPI columns. kColunasComuns reads both tables, so any query built on it
// needs these joins or those of juntarApontamento.
constexpr std::string_view kJuntarKpis =
    " left join tkpi_pro_pro on (tkpi_pro_pro.cod_empresa = tpro_pro.cod_empresa) and (tkpi_pro_pro.cod_os = "
    "tpro_pro.cod_os) and (tkpi_pro_pro.cod_os_aux = tpro_pro.cod_os_aux) and (tkpi_pro_pro.cod_processo = "
    "tpro_pro.codigo) left join TKPI_OS_AUX on (TKPI_OS_AUX.COD_EMPRESA = tpro_pro.cod_empresa) and "
    "(TKPI_OS_AUX.COD_OS = tpro_pro.cod_os) and (TKPI_OS_AUX.COD_OS_AUX = tpro_pro.cod_os_aux)";

// The text starts with " and", so it must follow a where clause. Flags go through coalesce, so a
// null flag counts as 0: a null "aprovado" leaves the order out, while a null "finalizado" keeps
// the operation in. An operation whose planned start is null or 0 is left out, as is any order
// whose number contains an E.
constexpr std::string_view kFiltrosCandidatas =
    " and (tos.n_os not like '%E%') and (coalesce(tmaquina.inativo, 0) = 0) and (coalesce(tpro_pro.finalizado, 0) = "
    "0) and (coalesce(tpro_pro.nao_enviar_planejamento, 0) = 0) and (coalesce(tos.aprovado, 0) = 1) and "
    "(coalesce(tos.concluido, 0) = 0) and (coalesce(tos.cancelado, 0) = 0) and (coalesce(tos.nao_enviar_para_preactor, "
    "0) = 0) and (coalesce(tos_aux.concluido, 0) = 0) and (coalesce(TTP_MAQU.INATIVO, 0) = 0) and "
    "(coalesce(tpro_pro.dt_incio_previsto, 0) > 0)";

// Gives the ORDER BY keys that follow the machine in the generation query. Every choice starts
// with PRIORIDADE_CALC, an alias that only the complete select defines. Methods 3 and above read
// tkpi_os, which is joined only in the complete query. Method 1 puts the item's minimum start
// before the planned start, and method 2 swaps them. Method 3 sorts by the critical ratio. Any
// other value, 0 included, sorts by the billing ratio.
std::string chavesOrdem(int metodo) {
  switch (metodo) {
    case 1: return "PRIORIDADE_CALC, tkpi_os_aux.PCP_DT_INICIO_MINIMO, TPRO_PRO.DT_INCIO_PREVISTO";
    case 2: return "PRIORIDADE_CALC, TPRO_PRO.DT_INCIO_PREVISTO, tkpi_os_aux.PCP_DT_INICIO_MINIMO";
    case 3: return "PRIORIDADE_CALC, tkpi_os.PCP_SERV_RAZAO_CRITICA";
    default: return "PRIORIDADE_CALC, tkpi_os.PCP_SERV_RAZAO_FATURAMENT";
  }
}

}  // namespace

// `completa` picks between two queries that share kColunasComuns. True gives the generation
// candidates: one row per operation and per active machine able to serve its service type, with
// the bookings of the operation alone. False gives the operations on the machine already set in
// TPRO_PRO, with the bookings of the whole item. `metodo` matters only when `completa` is true.
std::string ConsultaOperacoes(bool completa, const std::string& empresas, int metodo) {
  std::string s = "select ";
  s += kColunasComuns;
  // COD_ORCAMENTOS joins the budget codes with a "|" after each, as in "12|15|". The booking
  // columns use the scope that `completa` chooses.
  s += std::string(kOrcamentos) + " as COD_ORCAMENTOS, " + colunasApontamentos(completa) + ", ttp_maqu.tipo as NOME_OPERACAO";
  if (completa) {
    // PRIORIDADE_CALC reads a null order priority as 0, so the ordering keys from chavesOrdem
    // never meet a null priority.
    s += ", tmaquina.cod_maquina as COD_MAQUINA, tmaquina.nome_maquina as NOME_MAQUINA, TOS_AUX.OS_PAI, "
         "TOS_AUX.PREDECESSORA1, TOS_AUX.PREDECESSORA2, PRIORIDADE_CALC = coalesce(tos.PRIORIDADE, 0)";
  } else {
    // The real TMAQUINA columns get the same aliases as the derived table of the complete query,
    // so both results carry COD_MAQUINA and NOME_MAQUINA.
    s += ", tmaquina.codigo as COD_MAQUINA, tmaquina.nome as NOME_MAQUINA";
  }
  s += " from tpro_pro";
  s += kJuntarKpis;
  // This is an inner join, so an operation whose order row is missing is never a candidate.
  s += " inner join tos on (tos.cod_empresa = tpro_pro.cod_empresa) and (tos.codigo = tpro_pro.cod_os)";
  if (completa) {
    // The derived table lists each machine once under its own type and once more for each of its
    // alternative service types. Matching that against the operation's service type lets a machine
    // take operations of its alternative types too. Example: machine 7 of type 3 with alternative
    // type 5 matches operations of type 3 and of type 5.
    s += " left join tkpi_os on (tkpi_os.cod_empresa = tpro_pro.cod_empresa) and (tkpi_os.cod_os = tpro_pro.cod_os)"
         " left join ( select distinct TMAQUINA.COD_EMPRESA as cod_empresa, TMAQUINA.CODIGO as cod_maquina, "
         "TMAQUINA.NOME as nome_maquina, TMAQUINA.COD_TP_MAQUINA as cod_tp_maquina, TMAQUINA.TIPO_MAQUINA as "
         "tipo_maquina, TMAQUINA.INATIVO as inativo from TMAQUINA union all select distinct TMAQUINA.COD_EMPRESA as "
         "cod_empresa, TMAQUINA.CODIGO as cod_maquina, TMAQUINA.NOME as nome_maquina, "
         "TMAQUINA_TS_ALTERNATIVO.COD_TP_SERVICO as cod_tp_maquina, TMAQUINA_TS_ALTERNATIVO.TIPO_SERVICO as "
         "tipo_maquina, TMAQUINA.INATIVO as inativo from TMAQUINA inner join TMAQUINA_TS_ALTERNATIVO on "
         "(TMAQUINA_TS_ALTERNATIVO.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and (TMAQUINA_TS_ALTERNATIVO.COD_MAQUINA = "
         "TMAQUINA.CODIGO) ) tmaquina on (tmaquina.cod_empresa = tpro_pro.cod_empresa) and (tmaquina.cod_tp_maquina = "
         "tpro_pro.cod_tp_servico)";
  } else {
    // An inner join on the operation's assigned machine: an operation with no machine set, or with
    // a machine code that has no TMAQUINA row, is left out.
    s += " inner join tmaquina on (tmaquina.cod_empresa = tpro_pro.cod_empresa) and (tmaquina.codigo = "
         "tpro_pro.cod_maquina)";
  }
  // TCFG_FILA_DDO is a left join, so a service type without queue settings gives a null
  // TEMPO_TAKT_TP_SERVICO. The inner join on ttp_maqu drops operations whose service type row is
  // missing.
  s += " left join tkpi_maquina on (tkpi_maquina.cod_empresa = tpro_pro.cod_empresa) and (tkpi_maquina.cod_maquina = "
       "tpro_pro.cod_maquina) inner join tos_aux on (tos_aux.cod_empresa = tpro_pro.cod_empresa) and (tos_aux.cod_os = "
       "tpro_pro.cod_os) and (tos_aux.codigo = tpro_pro.cod_os_aux) inner join ttp_maqu on (ttp_maqu.cod_empresa = "
       "tpro_pro.cod_empresa) and (ttp_maqu.codigo = tpro_pro.cod_tp_servico) left join TCFG_FILA_DDO on "
       "(TCFG_FILA_DDO.COD_EMPRESA = tpro_pro.cod_empresa) and (TCFG_FILA_DDO.COD_TP_MAQU = tpro_pro.cod_tp_servico)";
  // `empresas` is spliced in as is and must carry its own parentheses. For example, "(1, 2)" gives
  // "in (1, 2))".
  s += " where (tpro_pro.cod_empresa in " + empresas + ")";
  s += kFiltrosCandidatas;
  if (completa) {
    // An operation is left out when any open booking carries its code in cod_barr, whatever that
    // booking's company or order. The item's minimum start must also be above 1000 (a null reads
    // as 0) and earlier than now.
    s += " and (not exists ( select taponta_aberto.cod_barr from taponta_aberto where (taponta_aberto.cod_barr = "
         "tpro_pro.codigo) )) and ((coalesce(TKPI_OS_AUX.PCP_DT_INICIO_MINIMO, 0) > 1000) and "
         "(TKPI_OS_AUX.PCP_DT_INICIO_MINIMO < GETDATE()))";
    // Sorting by the candidate machine first keeps each machine's candidates together, in the
    // order of the chosen method, with TPRO_PRO.AUT_ as the last key.
    s += " order by tmaquina.cod_maquina, " + chavesOrdem(metodo) + ", TPRO_PRO.AUT_";
  } else {
    // The assigned-machine query sorts by machine name, then planned start, then order priority.
    s += " order by tmaquina.nome asc, tpro_pro.dt_incio_previsto asc, tos.prioridade asc";
  }
  return s;
}

namespace {

// The joins of the first-operation queries from a booking table (taponta_aberto or TCTRL_PH).
std::string juntarApontamento(std::string_view ap, std::string_view juntaKpiMaquina) {
  // `ap` prefixes every booking column, so it must be the name or alias of the table in the FROM
  // clause.
  const std::string a(ap);
  // `juntaKpiMaquina` is the join kind placed before "join TKPI_MAQUINA": "left" keeps a machine
  // without a KPI row, and "inner" drops it. The machine and the service type come from the
  // booking's cod_maquina and cod_tp_maquina, not from the operation.
  return " left join tkpi_pro_pro on (tkpi_pro_pro.cod_empresa = " + a + ".cod_empresa) and (tkpi_pro_pro.cod_os = " +
         a + ".cod_os) and (tkpi_pro_pro.cod_os_aux = " + a + ".cod_os_aux) and (tkpi_pro_pro.cod_processo = " + a +
         ".cod_barr) inner join tpro_pro on (tpro_pro.cod_empresa = " + a + ".cod_empresa) and (tpro_pro.cod_os = " +
         a + ".cod_os) and (tpro_pro.cod_os_aux = " + a + ".cod_os_aux) and (tpro_pro.codigo = " + a +
         ".cod_barr) left join TKPI_OS_AUX on (TKPI_OS_AUX.COD_EMPRESA = tpro_pro.cod_empresa) and (TKPI_OS_AUX.COD_OS "
         "= tpro_pro.cod_os) and (TKPI_OS_AUX.COD_OS_AUX = tpro_pro.cod_os_aux) inner join tmaquina on "
         "(tmaquina.cod_empresa = " + a + ".cod_empresa) and (tmaquina.codigo = " + a + ".cod_maquina) " +
         std::string(juntaKpiMaquina) +
         " join TKPI_MAQUINA on (TKPI_MAQUINA.COD_EMPRESA = tmaquina.cod_empresa) and (TKPI_MAQUINA.COD_MAQUINA = "
         "tmaquina.codigo) inner join tos on (tos.cod_empresa = tpro_pro.cod_empresa) and (tos.codigo = "
         "tpro_pro.cod_os) inner join tos_aux on (tos_aux.cod_empresa = tpro_pro.cod_empresa) and (tos_aux.cod_os = "
         "tpro_pro.cod_os) and (tos_aux.codigo = tpro_pro.cod_os_aux) inner join ttp_maqu on (ttp_maqu.cod_empresa = " +
         a + ".cod_empresa) and (ttp_maqu.codigo = " + a +
         ".cod_tp_maquina) left outer join TCFG_FILA_DDO on (TCFG_FILA_DDO.COD_EMPRESA = tpro_pro.cod_empresa) and "
         "(TCFG_FILA_DDO.COD_TP_MAQU = tpro_pro.cod_tp_servico)";
}

}  // namespace

// Returns the latest open booking of the machine bound to :COD_MAQUINA, by booking date and start,
// descending. Its end column is the current time, since the booking is still running. The
// operation must be unfinished, the machine and the booking's service type active, and the order
// approved and not cancelled.
std::string ConsultaPrimeiraOperacaoAberta(const std::string& empresas) {
  return "select top 1 " + std::string(kColunasComuns) + std::string(kOrcamentos) +
         " as COD_ORCAMENTOS, ttp_maqu.tipo as NOME_OPERACAO, tmaquina.codigo as COD_MAQUINA, tmaquina.nome as "
         "NOME_MAQUINA, taponta_aberto.data as APONTAMENTO_DATA_INI, getdate() as APONTAMENTO_DATA_FIM from "
         "taponta_aberto" +
         juntarApontamento("taponta_aberto", "left") + " where (tpro_pro.cod_empresa in " + empresas +
         ") and (coalesce(tpro_pro.finalizado, 0) = 0) and (taponta_aberto.cod_maquina = :COD_MAQUINA) and "
         "(coalesce(tmaquina.inativo, 0) = 0) and (coalesce(tos.aprovado, 0) = 1) and (coalesce(tos.cancelado, 0) = 0) "
         "and (coalesce(ttp_maqu.inativo, 0) = 0) order by taponta_aberto.data desc, taponta_aberto.inicio desc";
}

// Returns the latest unfinished TCTRL_PH booking of the machine whose end date falls in the last
// seven days (getdate() - 7 subtracts days), for an unfinished operation of an approved,
// uncancelled order. The inner join on TKPI_MAQUINA leaves out a machine without a KPI row. The
// start column is the booking date alone.
std::string ConsultaPrimeiraOperacaoApontada(const std::string& empresas) {
  return "select top 1 " + std::string(kColunasComuns) + std::string(kOrcamentos) +
         " as COD_ORCAMENTOS, ttp_maqu.tipo as NOME_OPERACAO, tmaquina.codigo as COD_MAQUINA, tmaquina.nome as "
         "NOME_MAQUINA, TCTRL_PH.DATA as APONTAMENTO_DATA_INI, getdate() as APONTAMENTO_DATA_FIM from TCTRL_PH" +
         juntarApontamento("TCTRL_PH", "inner") + " where (TCTRL_PH.COD_EMPRESA in " + empresas +
         ") and (COALESCE(TCTRL_PH.FINALIZADO, 0) = 0) and (coalesce(tmaquina.inativo, 0) = 0) and "
         "(TCTRL_PH.COD_MAQUINA = :COD_MAQUINA) and (TCTRL_PH.DATA_FIM > getdate() - 7) and "
         "(COALESCE(TPRO_PRO.FINALIZADO, 0) = 0) and (coalesce(tos.aprovado, 0) = 1) and (coalesce(tos.cancelado, 0) = 0) "
         "ORDER BY TCTRL_PH.DATA_FIM DESC, TCTRL_PH.FIM DESC";
}

// Builds a named-parameter insert in which each column of kColunasTarefa gets a ":" parameter of
// the same name, in the same order. Columns A and B with table T give "insert into T( A, B) values
// ( :A, :B)".
std::string InserirTarefa(const std::string& tabela) {
  std::string colunas, valores;
  for (const auto c : kColunasTarefa) {
    // The separator goes before every column except the first, which the still-empty column list
    // marks.
    if (!colunas.empty()) {
      colunas += ", ";
      valores += ", ";
    }
    colunas += c;
    valores += ":";
    valores += c;
  }
  return "insert into " + tabela + "( " + colunas + ") values ( " + valores + ")";
}

// OBJECT_ID looks the name up in tempdb, where global "##" tables live, so the statement can run
// whether or not the table exists.
std::string ExcluirTabelaTemporaria(const std::string& tabela) {
  return "IF OBJECT_ID('tempdb.." + tabela + "') IS NOT NULL DROP TABLE " + tabela + ";";
}

// Copies the columns of TLISTA_TAREFA with no rows, since WHERE 1 = 0 is never true. SELECT INTO
// fails when the table already exists, so the drop statement must run first. The shared column
// order is what lets CopiarTarefasNovas use "select *".
std::string CriarTabelaTemporaria(const std::string& tabela) {
  return "SELECT * INTO " + tabela + " FROM TLISTA_TAREFA WHERE 1 = 0;";
}

// Copies the machine lock, the engine-lock flag and the machine from TPRO_PRO into the KPI rows of
// the companies. Only KPI rows whose indicators were refreshed in the last 24 hours (GETDATE() -
// 1) are touched. AtualizarMaquinasProcessos copies the same four columns the other way.
std::string AtualizarTravasKpiProcessos(const std::string& empresas) {
  return "update TKPI_PRO_PRO set TKPI_PRO_PRO.TRAVAR_MAQUINA = TPRO_PRO.TRAVAR_MAQUINA, "
         "TKPI_PRO_PRO.MAQ_TRAVADA_PELO_DDO = TPRO_PRO.MAQ_TRAVADA_PELO_DDO, TKPI_PRO_PRO.COD_MAQUINA = "
         "TPRO_PRO.COD_MAQUINA, TKPI_PRO_PRO.MAQUINA = TPRO_PRO.MAQUINA from TKPI_PRO_PRO inner join TPRO_PRO on "
         "(TKPI_PRO_PRO.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = TPRO_PRO.COD_OS) and "
         "(TKPI_PRO_PRO.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO = TPRO_PRO.CODIGO) where "
         "(TKPI_PRO_PRO.COD_EMPRESA in " +
         empresas + ") and (TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR >= (GETDATE() -1))";
}

// Returns the keys of the processes whose KPI row locks them to a machine. A null lock is not 1,
// so it is left out.
std::string ProcessosTravados(const std::string& empresas) {
  return "select TKPI_PRO_PRO.COD_EMPRESA, TKPI_PRO_PRO.COD_OS, TKPI_PRO_PRO.COD_OS_AUX, TKPI_PRO_PRO.COD_PROCESSO "
         "from TKPI_PRO_PRO where (TKPI_PRO_PRO.COD_EMPRESA in " +
         empresas + ") and (TKPI_PRO_PRO.TRAVAR_MAQUINA = 1)";
}

// Deletes every task of the companies unless a planner lock row names its machine and operation
// and that operation still exists in TPRO_PRO. Even a locked task is deleted once its operation is
// finished or has an open booking. Example: a locked task of an unfinished operation with no open
// booking stays, but the same task is deleted once a booking is opened.
std::string ExcluirTarefasAntigas(const std::string& empresas) {
  return "delete from TLISTA_TAREFA where (TLISTA_TAREFA.COD_EMPRESA in " + empresas +
         ") and ( (not exists ( select TLISTA_TAREFA_TRAVA.COD_EMPRESA from TLISTA_TAREFA_TRAVA inner join TPRO_PRO on "
         "(TPRO_PRO.COD_EMPRESA = TLISTA_TAREFA_TRAVA.COD_EMPRESA) and (TPRO_PRO.COD_OS = TLISTA_TAREFA_TRAVA.COD_OS) "
         "and (TPRO_PRO.COD_OS_AUX = TLISTA_TAREFA_TRAVA.COD_OS_AUX) and (TPRO_PRO.CODIGO = "
         "TLISTA_TAREFA_TRAVA.COD_OPERACAO) where (TLISTA_TAREFA_TRAVA.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
         "(TLISTA_TAREFA_TRAVA.COD_OS = TLISTA_TAREFA.COD_OS) and (TLISTA_TAREFA_TRAVA.COD_OS_AUX = "
         "TLISTA_TAREFA.COD_OS_AUX) and (TLISTA_TAREFA_TRAVA.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA) and "
         "(TLISTA_TAREFA_TRAVA.COD_OPERACAO = TLISTA_TAREFA.COD_OPERACAO) )) or (exists ( select TPRO_PRO.CODIGO from "
         "TPRO_PRO where (TPRO_PRO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and (TPRO_PRO.COD_OS = "
         "TLISTA_TAREFA.COD_OS) and (TPRO_PRO.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and (TPRO_PRO.CODIGO = "
         "TLISTA_TAREFA.COD_OPERACAO) and (coalesce(TPRO_PRO.FINALIZADO, 0) = 1) )) or (exists ( select "
         "taponta_aberto.cod_empresa from taponta_aberto where (taponta_aberto.cod_empresa = TLISTA_TAREFA.COD_EMPRESA) "
         "and (taponta_aberto.cod_os = TLISTA_TAREFA.COD_OS) and (taponta_aberto.cod_os_aux = TLISTA_TAREFA.COD_OS_AUX) "
         "and (taponta_aberto.cod_barr = TLISTA_TAREFA.COD_OPERACAO) )) )";
}

// Renumbers every row of TLISTA_TAREFA, in all companies, from `proximo` up. Negating the codes
// first moves positive codes out of the way, so no new number meets a code that another row still
// holds while the second update runs. The second update uses UPDATE's variable assignment: each
// row gets the variable's value, and then the variable is raised. With `proximo` 1 and three rows,
// the codes become 1, 2 and 3.
std::string RenumerarCodigos(int proximo) {
  return "UPDATE TLISTA_TAREFA SET Codigo = (Codigo * -1);DECLARE @NewCodigo INT = " + std::to_string(proximo) +
         "; UPDATE TLISTA_TAREFA SET Codigo = @NewCodigo, @NewCodigo = @NewCodigo + 1;";
}

// Copies the generated rows from the temporary table, except those whose operation and machine
// already have a task. Any task still in TLISTA_TAREFA for the same operation and machine is kept
// in place of the new row. "select *" relies on the copy having TLISTA_TAREFA's columns in the
// same order.
std::string CopiarTarefasNovas(const std::string& tabela) {
  return "insert into TLISTA_TAREFA select * from " + tabela +
         " AS TLTT WHERE NOT EXISTS ( SELECT CODIGO FROM TLISTA_TAREFA AS TD WHERE TD.COD_OPERACAO = TLTT.COD_OPERACAO "
         "AND TD.COD_MAQUINA = TLTT.COD_MAQUINA ) ;";
}

// Lists descriptions ("code - product") of the item's materials that are set to wait for receipt
// and are not yet covered; the item is bound by :COD_EMPRESA, :COD_OS and :COD_OS_AUX. Materials
// with TIPO_CONTROLE 3 compare the total in format with the sum delivered in format; the others
// compare quantities. A null TIPO_CONTROLE fits neither branch and is never listed.
std::string MateriaisPendentes(bool fabrica, bool ignorarRecusados) {
  // Left joins to the purchase request, so a material without one stays, with a null status. The
  // text ends in "and ", ready for the branch condition.
  const std::string base =
      " select TLIS_MAT.COD_INTERNO + ' - ' + TLIS_MAT.PRODUTO as DESCRICAO from TLIS_MAT left join TSOL_MAX_OS on "
      "(TSOL_MAX_OS.COD_EMPRESA = TLIS_MAT.COD_EMPRESA) and (TSOL_MAX_OS.GUID_LM = TLIS_MAT.GUID_LINHA) left join "
      "TSOL_MAX on (TSOL_MAX.COD_EMPRESA = TSOL_MAX_OS.COD_EMPRESA) and (TSOL_MAX.GUID_LINHA = TSOL_MAX_OS.GUID_PAI) "
      "where (TLIS_MAT.COD_EMPRESA = :COD_EMPRESA) and (TLIS_MAT.COD_OS = :COD_OS) and (TLIS_MAT.COD_OS_AUX = "
      ":COD_OS_AUX) and (coalesce(TLIS_MAT.AGUARDAR_REC_PROD,0) = 1) and ";
  // Drops materials whose request status, trimmed and upper-cased, is RECUSADO. A null status
  // reads as an empty text, so the material stays. With the flag off this text is empty, and the
  // branch condition runs straight into the quantity test.
  const std::string recusa =
      ignorarRecusados ? " (coalesce(UPPER(LTRIM(RTRIM(TSOL_MAX.SITUACAO))), '') <> 'RECUSADO') and" : "";
  // Quantities are rounded to whole units before comparing. For example, 10.4 needed and 9.6
  // reserved both round to 10, so the material is not pending. Outside a factory the compared
  // quantity depends on the material's deposit: PROPRIEDADE 2 uses the quantity used, while any
  // other value, or no deposit at all, uses the reserved quantity.
  std::string quantidade = fabrica
                               ? " round(coalesce(TLIS_MAT.QTDE, 0), 0) > round(coalesce(TLIS_MAT.QTDE_RESERVADA, 0), 0)"
                               : " round(coalesce(TLIS_MAT.QTDE, 0), 0) > ( case when ( select TDEPOSITO.PROPRIEDADE "
                                 "from TDEPOSITO where (TDEPOSITO.COD_EMPRESA = TLIS_MAT.COD_EMPRESA) and "
                                 "(TDEPOSITO.CODIGO = TLIS_MAT.COD_DEPOSITO) ) = 2 then "
                                 "round(coalesce(TLIS_MAT.QTDE_UTILIZADA, 0), 0) else "
                                 "round(coalesce(TLIS_MAT.QTDE_RESERVADA, 0), 0) end )";
  // Each branch is the base text, then its TIPO_CONTROLE test, the refusal filter and its quantity
  // test. UNION ALL joins the branches, and the outer DISTINCT merges equal descriptions from
  // both.
  return "select distinct T1.DESCRICAO from (" + base + "(TLIS_MAT.TIPO_CONTROLE <> 3) and" + recusa + quantidade +
         " union all" + base + "(TLIS_MAT.TIPO_CONTROLE = 3) and" + recusa +
         " coalesce(TLIS_MAT.QTDE_FORMATO_TOTAL, 0) > ( select coalesce(sum(coalesce(TORD_AUX_OS.QTDE_ENTREGUE_NO_FORMATO, "
         "0)), 0) from TORD_AUX_OS where (TORD_AUX_OS.COD_EMPRESA = TLIS_MAT.COD_EMPRESA) and (TORD_AUX_OS.GUID_LM = "
         "TLIS_MAT.GUID_LINHA) ) ) T1";
}

// Sets the forecast completion of the open operation to now for every machine of the companies
// that has no open booking in its company. If any of that company's open bookings has a null
// COD_MAQUINA, NOT IN is unknown for every machine, and then no machine is updated.
std::string LiberarMaquinasSemApontamento(const std::string& empresas) {
  return "update TKPI_MAQUINA set TKPI_MAQUINA.DT_PREV_CON_OP_ABERTO = getdate() where (TKPI_MAQUINA.COD_EMPRESA in " +
         empresas +
         ") and (TKPI_MAQUINA.COD_MAQUINA not in (select TAPONTA_ABERTO.COD_MAQUINA from TAPONTA_ABERTO where "
         "TAPONTA_ABERTO.COD_EMPRESA = TKPI_MAQUINA.COD_EMPRESA))";
}

// Returns the active machines of an active machine type that have at least one open booking in
// their company. The inner join on TTP_MAQU also drops machines whose type row is missing.
std::string MaquinasComApontamentoAberto(const std::string& empresas) {
  return "select TMAQUINA.COD_EMPRESA, TMAQUINA.CODIGO from TMAQUINA inner join TTP_MAQU on (TTP_MAQU.COD_EMPRESA = "
         "TMAQUINA.COD_EMPRESA) and (TTP_MAQU.CODIGO = TMAQUINA.COD_TP_MAQUINA) where (TMAQUINA.COD_EMPRESA in " +
         empresas +
         ") and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TTP_MAQU.INATIVO, 0) = 0) and (TMAQUINA.CODIGO in "
         "(select TAPONTA_ABERTO.COD_MAQUINA from TAPONTA_ABERTO where TAPONTA_ABERTO.COD_EMPRESA = "
         "TMAQUINA.COD_EMPRESA))";
}

// Clears the bottleneck counts and flags of every machine KPI row of the companies, so a later
// pass only has to set the ones that hold.
std::string ZerarGargalosMaquinas(const std::string& empresas) {
  return "update TKPI_MAQUINA set TKPI_MAQUINA.QTDE_ESPERA_GARGALO = 0, TKPI_MAQUINA.PREVISAO_OCIOSIDADE = 0, "
         "TKPI_MAQUINA.GARGALO = 0, TKPI_MAQUINA.FORMADOR_GARGALO = 0 where (TKPI_MAQUINA.COD_EMPRESA in " +
         empresas + ")";
}

// Does the same clearing for the machine-type KPI rows.
std::string ZerarGargalosTiposMaquina(const std::string& empresas) {
  return "update TKPI_TP_MAQU set TKPI_TP_MAQU.QTDE_ESPERA_GARGALO = 0, TKPI_TP_MAQU.PREVISAO_OCIOSIDADE = 0, "
         "TKPI_TP_MAQU.GARGALO = 0, TKPI_TP_MAQU.FORMADOR_GARGALO = 0 where (TKPI_TP_MAQU.COD_EMPRESA in " +
         empresas + ")";
}

// Groups by company and by the service type of the queued tasks. SEQUENCIA must be above 0, so
// tasks at position 0 are not counted. Each group gives the total hours of its operations and the
// number of active machines of that type, which is 0 when all of them are inactive. The inner join
// drops a task that has no TPRO_PRO row.
std::string HorasFilaPorTipo(const std::string& empresas) {
  return "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_TP_SERVICO, coalesce(sum(TPRO_PRO.TOTAL_HRS), 0) as "
         "TOTAL_HRS, ( select count(*) from TMAQUINA where (TMAQUINA.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
         "(TMAQUINA.COD_TP_MAQUINA = TLISTA_TAREFA.COD_TP_SERVICO) and (coalesce(TMAQUINA.INATIVO, 0) = 0) ) as "
         "QTDE_MAQUINAS from TLISTA_TAREFA inner join TPRO_PRO on (TPRO_PRO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) "
         "and (TPRO_PRO.COD_OS = TLISTA_TAREFA.COD_OS) and (TPRO_PRO.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and "
         "(TPRO_PRO.CODIGO = TLISTA_TAREFA.COD_OPERACAO) where (TLISTA_TAREFA.COD_EMPRESA in " +
         empresas +
         ") and (TLISTA_TAREFA.SEQUENCIA > 0) group by TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_TP_SERVICO";
}

// Returns one row per active machine. QTDE_MAQ_TP_SERVICO counts the active machines of its type.
// QTDE_OP counts the unlocked queued tasks of the whole type; a task without a KPI row counts as
// unlocked. QTDE_OP_TRAVADA counts only this machine's queued tasks whose process is locked.
// Example: a type with two machines, six unlocked queued tasks and one locked task on the first
// machine gives QTDE_OP 6 on both machines and QTDE_OP_TRAVADA 1 on the first.
std::string OperacoesFilaPorMaquina(const std::string& empresas) {
  return "select TMAQUINA.COD_EMPRESA, TMAQUINA.CODIGO, ( select count(*) from TMAQUINA M2 where (M2.COD_EMPRESA = "
         "TMAQUINA.COD_EMPRESA) and (M2.COD_TP_MAQUINA = TMAQUINA.COD_TP_MAQUINA) and (coalesce(M2.INATIVO, 0) = 0) ) "
         "as QTDE_MAQ_TP_SERVICO, ( select count(*) from TLISTA_TAREFA left join TKPI_PRO_PRO on "
         "(TKPI_PRO_PRO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = TLISTA_TAREFA.COD_OS) and "
         "(TKPI_PRO_PRO.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO = "
         "TLISTA_TAREFA.COD_OPERACAO) where (TLISTA_TAREFA.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and "
         "(TLISTA_TAREFA.COD_TP_SERVICO = TMAQUINA.COD_TP_MAQUINA) and (TLISTA_TAREFA.SEQUENCIA > 0) and "
         "(coalesce(TKPI_PRO_PRO.TRAVAR_MAQUINA, 0) = 0) ) as QTDE_OP, ( select count(*) from TLISTA_TAREFA inner join "
         "TKPI_PRO_PRO on (TKPI_PRO_PRO.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = "
         "TLISTA_TAREFA.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = TLISTA_TAREFA.COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO "
         "= TLISTA_TAREFA.COD_OPERACAO) where (TLISTA_TAREFA.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and "
         "(TLISTA_TAREFA.COD_MAQUINA = TMAQUINA.CODIGO) and (TLISTA_TAREFA.SEQUENCIA > 0) and "
         "(coalesce(TKPI_PRO_PRO.TRAVAR_MAQUINA, 0) = 1) ) as QTDE_OP_TRAVADA from TMAQUINA where (TMAQUINA.COD_EMPRESA "
         "in " +
         empresas + ") and (coalesce(TMAQUINA.INATIVO, 0) = 0)";
}

// A type's QTDE_OP_FILA is its distinct queued operations divided by its active machines, in
// decimal: five operations on two machines give 2.5. The exists test limits the update to types
// with an active machine, so the divisor is never 0, and other types keep their old value.
std::string OperacoesFilaTipos(const std::string& empresas) {
  return "update TKPI_TP_MAQU set TKPI_TP_MAQU.QTDE_OP_FILA = ( select cast(count(*) as decimal) from ( select distinct "
         "TLISTA_TAREFA.COD_OPERACAO from TLISTA_TAREFA where (TLISTA_TAREFA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) and "
         "(TLISTA_TAREFA.COD_TP_SERVICO = TKPI_TP_MAQU.COD_TP_MAQU) and (TLISTA_TAREFA.SEQUENCIA > 0) ) t1)/( select "
         "cast(count(*) as decimal) from TMAQUINA where (TMAQUINA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) and "
         "(TMAQUINA.COD_TP_MAQUINA = TKPI_TP_MAQU.COD_TP_MAQU) and (coalesce(TMAQUINA.INATIVO, 0) = 0) ) where "
         "(TKPI_TP_MAQU.COD_EMPRESA in " +
         empresas +
         ") and (exists ( select TMAQUINA.CODIGO from TMAQUINA where (TMAQUINA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) "
         "and (TMAQUINA.COD_TP_MAQUINA = TKPI_TP_MAQU.COD_TP_MAQU) and (coalesce(TMAQUINA.INATIVO, 0) = 0) ))";
}

// A type's average queue hours is the average of its active machines' averages in TKPI_MAQUINA, so
// those must be written first. avg skips null values, and a type with no such machine gets null.
std::string HorasFilaTipos(const std::string& empresas) {
  return "update TKPI_TP_MAQU set QTDE_HRS_MEDIA_FILA = ( select avg(TKPI_MAQUINA.QTDE_HRS_MEDIA_FILA) from TKPI_MAQUINA "
         "inner join TMAQUINA on (TKPI_MAQUINA.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = "
         "TMAQUINA.CODIGO) where (TKPI_MAQUINA.COD_EMPRESA = TKPI_TP_MAQU.COD_EMPRESA) and (TMAQUINA.COD_TP_MAQUINA = "
         "TKPI_TP_MAQU.COD_TP_MAQU) and (coalesce(TMAQUINA.INATIVO, 0) = 0) ) where (TKPI_TP_MAQU.COD_EMPRESA in " +
         empresas + ")";
}

// Returns the current queue figures and configured limits of every machine of the companies,
// inactive ones included. The left joins give nulls when a machine has no KPI row or its type has
// no queue settings.
std::string LimitesFilaMaquinas(const std::string& empresas) {
  return "select TMAQUINA.COD_EMPRESA, TMAQUINA.CODIGO, TKPI_MAQUINA.QTDE_OP_FILA, TKPI_MAQUINA.QTDE_HRS_MEDIA_FILA, "
         "TCFG_FILA_DDO.QTDE_MINIMA_OP_FILA, TCFG_FILA_DDO.QTDE_MINIMA_HRS_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA, "
         "TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA from TMAQUINA left join TKPI_MAQUINA on (TKPI_MAQUINA.COD_EMPRESA = "
         "TMAQUINA.COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = TMAQUINA.CODIGO) left join TCFG_FILA_DDO on "
         "(TCFG_FILA_DDO.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and (TCFG_FILA_DDO.COD_TP_MAQU = TMAQUINA.COD_TP_MAQUINA) "
         "where (TMAQUINA.COD_EMPRESA in " +
         empresas + ")";
}

// Returns the same figures for each active machine type.
std::string LimitesFilaTipos(const std::string& empresas) {
  return "select TTP_MAQU.COD_EMPRESA, TTP_MAQU.CODIGO, TKPI_TP_MAQU.QTDE_OP_FILA, TKPI_TP_MAQU.QTDE_HRS_MEDIA_FILA, "
         "TCFG_FILA_DDO.QTDE_MINIMA_OP_FILA, TCFG_FILA_DDO.QTDE_MINIMA_HRS_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA, "
         "TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA from TTP_MAQU left join TKPI_TP_MAQU on (TKPI_TP_MAQU.COD_EMPRESA = "
         "TTP_MAQU.COD_EMPRESA) and (TKPI_TP_MAQU.COD_TP_MAQU = TTP_MAQU.CODIGO) left join TCFG_FILA_DDO on "
         "(TCFG_FILA_DDO.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TCFG_FILA_DDO.COD_TP_MAQU = TTP_MAQU.CODIGO) where "
         "(TTP_MAQU.COD_EMPRESA in " +
         empresas + ") and (coalesce(TTP_MAQU.INATIVO, 0) = 0)";
}

// Returns the queued tasks that have a next operation. Each row carries that operation's service
// type, queue limit, lock and machine, plus the queue sizes of its type and machine, with nulls
// read as 0. The next operation is matched by company and code alone. The inner join on
// TCFG_FILA_DDO drops tasks whose next service type has no queue settings. A next operation
// without a KPI row gives machine 0 and machine queue 0.
std::string TarefasComProximaOperacao(const std::string& empresas) {
  return "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.CODIGO, TLISTA_TAREFA.COD_OS, TLISTA_TAREFA.COD_OS_AUX, "
         "TLISTA_TAREFA.COD_OPERACAO, TLISTA_TAREFA.TIPO_SERVICO, TLISTA_TAREFA.COD_PROXIMA_OPERACAO, "
         "TPRO_PRO_PROXIMA_OPERACAO.COD_TP_SERVICO, TPRO_PRO_PROXIMA_OPERACAO.TIPOSERVICO as "
         "TIPO_SERVICO_PROXIMA_OPERACAO, TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA, coalesce(TKPI_PRO_PRO.COD_MAQUINA, 0) as "
         "COD_MAQUINA, coalesce(TKPI_PRO_PRO.TRAVAR_MAQUINA, 0) as TRAVAR_MAQUINA, coalesce(TKPI_TP_MAQU.QTDE_OP_FILA, 0) "
         "as QTDE_OP_FILA_TP_SERVICO, coalesce(TKPI_MAQUINA.QTDE_OP_FILA, 0) as QTDE_OP_FILA_MAQUINA from TLISTA_TAREFA "
         "inner join TPRO_PRO TPRO_PRO_PROXIMA_OPERACAO on (TPRO_PRO_PROXIMA_OPERACAO.COD_EMPRESA = "
         "TLISTA_TAREFA.COD_EMPRESA) and (TPRO_PRO_PROXIMA_OPERACAO.CODIGO = TLISTA_TAREFA.COD_PROXIMA_OPERACAO) inner "
         "join TCFG_FILA_DDO on (TCFG_FILA_DDO.COD_EMPRESA = TPRO_PRO_PROXIMA_OPERACAO.COD_EMPRESA) and "
         "(TCFG_FILA_DDO.COD_TP_MAQU = TPRO_PRO_PROXIMA_OPERACAO.COD_TP_SERVICO) left join TKPI_PRO_PRO on "
         "(TKPI_PRO_PRO.COD_EMPRESA = TPRO_PRO_PROXIMA_OPERACAO.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = "
         "TPRO_PRO_PROXIMA_OPERACAO.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = TPRO_PRO_PROXIMA_OPERACAO.COD_OS_AUX) and "
         "(TKPI_PRO_PRO.COD_PROCESSO = TPRO_PRO_PROXIMA_OPERACAO.CODIGO) left join TKPI_TP_MAQU on "
         "(TKPI_TP_MAQU.COD_EMPRESA = TPRO_PRO_PROXIMA_OPERACAO.COD_EMPRESA) and (TKPI_TP_MAQU.COD_TP_MAQU = "
         "TPRO_PRO_PROXIMA_OPERACAO.COD_TP_SERVICO) left join TKPI_MAQUINA on (TKPI_MAQUINA.COD_EMPRESA = "
         "TPRO_PRO_PROXIMA_OPERACAO.COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = TKPI_PRO_PRO.COD_MAQUINA) where "
         "(TLISTA_TAREFA.COD_EMPRESA in " +
         empresas +
         ") and (coalesce(TLISTA_TAREFA.SEQUENCIA, 0) > 0) and (coalesce(TLISTA_TAREFA.COD_PROXIMA_OPERACAO, '') <> '')";
}

// Moves the task at `posicao` + 1 down to `posicao` on every machine where `posicao` is free, in
// all companies, and moves it one step only. Example with 1: a machine holding positions 2, 3 and
// 4 ends up with 1, 3 and 4.
std::string FecharLacunaInicio(int posicao) {
  return "update TLISTA_TAREFA set TLISTA_TAREFA.SEQUENCIA = TLISTA_TAREFA.SEQUENCIA - 1 where "
         "(TLISTA_TAREFA.SEQUENCIA = " +
         std::to_string(posicao + 1) +
         ") AND (not exists (select B.CODIGO from TLISTA_TAREFA B where (B.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA) AND "
         "(B.SEQUENCIA = " +
         std::to_string(posicao) + ")))";
}

namespace {

// The text begins with " from". The inner joins make the order and item columns available to the
// grouping column, and they drop tasks whose order or item is missing.
constexpr std::string_view kJuntarOrdem =
    " from TLISTA_TAREFA inner join TOS on (TOS.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and (TOS.CODIGO = "
    "TLISTA_TAREFA.COD_OS) inner join TOS_AUX on (TOS_AUX.COD_EMPRESA = TLISTA_TAREFA.COD_EMPRESA) and "
    "(TOS_AUX.COD_OS = TLISTA_TAREFA.COD_OS) and (TOS_AUX.CODIGO = TLISTA_TAREFA.COD_OS_AUX)";

}  // namespace

// Returns the queue of the machine bound to :COD_MAQUINA in SEQUENCIA order, without position 0,
// with the grouping column last. `campo` is spliced in as is, so it must be a column that
// kJuntarOrdem's tables can supply.
std::string FilaAgrupamento(const std::string& campo, const std::string& empresas) {
  return "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.CODIGO, TLISTA_TAREFA.SEQUENCIA, TLISTA_TAREFA.COD_OPERACAO, " +
         campo + std::string(kJuntarOrdem) + " where (TLISTA_TAREFA.COD_EMPRESA in " + empresas +
         ") and (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA) and (TLISTA_TAREFA.SEQUENCIA > 0) order by "
         "TLISTA_TAREFA.SEQUENCIA";
}

// Returns the planner locks of the machine bound to :COD_MAQUINA.
std::string TravasMaquina(const std::string& empresas) {
  return "select COD_EMPRESA, COD_MAQUINA, COD_OPERACAO from TLISTA_TAREFA_TRAVA where (COD_EMPRESA in " + empresas +
         ") and (COD_MAQUINA = :COD_MAQUINA)";
}

// Returns the grouping value of the machine's task at position 0, or at position 1 when 0 is
// empty. Ascending order with top 1 makes position 0 win when both exist. It takes a single
// company in :COD_EMPRESA, unlike the queue query.
std::string ReferenciaAgrupamento(const std::string& campo) {
  return "select top 1 TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.CODIGO, " + campo + std::string(kJuntarOrdem) +
         " where (TLISTA_TAREFA.COD_EMPRESA = :COD_EMPRESA) and (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA) and "
         "(TLISTA_TAREFA.SEQUENCIA in (0,1)) order by TLISTA_TAREFA.SEQUENCIA";
}

// Returns the keys of every task past position `limite`, in all companies; with 10, that means
// positions 11 and above. While the table is unchanged, these are exactly the rows that
// ExcluirTarefasExcedentes deletes with the same limit.
std::string TarefasExcedentes(int limite) {
  return "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_OS, TLISTA_TAREFA.COD_OS_AUX, TLISTA_TAREFA.COD_OPERACAO "
         "from TLISTA_TAREFA where (TLISTA_TAREFA.SEQUENCIA > " +
         std::to_string(limite) + ")";
}

// Deletes by position alone, across all companies. With `limite` 0, every positive position goes
// and tasks at 0 stay.
std::string ExcluirTarefasExcedentes(int limite) {
  return "delete from TLISTA_TAREFA where (TLISTA_TAREFA.SEQUENCIA > " + std::to_string(limite) + ")";
}

// Copies the KPI lock, the engine-lock flag and the machine back into TPRO_PRO for KPI rows
// refreshed in the last 24 hours. It does so only where the operation is locked by the engine or
// not locked at all, with a null lock counting as unlocked. An operation that is locked while
// MAQ_TRAVADA_PELO_DDO is 0 or null keeps its own lock and machine.
std::string AtualizarMaquinasProcessos(const std::string& empresas) {
  return "update TPRO_PRO set TPRO_PRO.TRAVAR_MAQUINA = TKPI_PRO_PRO.TRAVAR_MAQUINA, TPRO_PRO.MAQ_TRAVADA_PELO_DDO = "
         "TKPI_PRO_PRO.MAQ_TRAVADA_PELO_DDO, TPRO_PRO.COD_MAQUINA = TKPI_PRO_PRO.COD_MAQUINA, TPRO_PRO.MAQUINA = "
         "TKPI_PRO_PRO.MAQUINA from TPRO_PRO inner join TKPI_PRO_PRO on (TPRO_PRO.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) "
         "and (TPRO_PRO.COD_OS = TKPI_PRO_PRO.COD_OS) and (TPRO_PRO.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX) and "
         "(TPRO_PRO.CODIGO = TKPI_PRO_PRO.COD_PROCESSO) where (TKPI_PRO_PRO.COD_EMPRESA in " +
         empresas +
         ") and (TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR >= (GETDATE() -1)) and ((TPRO_PRO.MAQ_TRAVADA_PELO_DDO = 1) or "
         "(coalesce(TPRO_PRO.TRAVAR_MAQUINA, 0) = 0))";
}

}  // namespace krx::engines::ddo::sql
