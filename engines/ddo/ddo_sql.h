// SQL texts of the task-list engine (T-SQL; the SQLite backend translates them). Codes of processes and
// machines are bound as named parameters; only the company list (built from TEMPRESA), integer codes read
// from the database, the name of the engine's temporary table and the grouping column (taken from a fixed
// table of column names) are spliced into the texts.
#pragma once

#include <string>
#include <string_view>

namespace krx::engines::ddo::sql {

// --- Settings and machine options --------------------------------------------------------------------

inline constexpr std::string_view kCfgServico =
    "select TCFG_SER.DDO_OTIMIZAR_COM_QNTS_OP, TCFG_SER.DDO_METODO_DISTR_OP, TCFG_SER.DDO_ATIVO, "
    "TCFG_SER.DDO_AGRUPAR_OS_CAMPO, TCFG_SER.DDO_AGRUPAR_OS, TCFG_SER.DDO_TP_TEMPO_ATRAVESSA, "
    "TCFG_SER.DDO_UTILIZAR_TRANSF_LOTE, TCFG_SER.DDO_TRAVAR_TAREFAS_INI, TCFG_SER.DDO_CONSID_DT_ENTREGA_MAT, "
    "TCFG_SER.DDO_IGNORA_MAT_CANCEL_COM from TCFG_SER where (TCFG_SER.COD_EMPRESA = 1)";

// Per-machine engine options for company 1's active machines only; a null INATIVO counts as active
// through the coalesce, and each row is keyed by COD_EMPRESA and CODIGO.
inline constexpr std::string_view kOpcoesMaquinas =
    "select TMAQUINA.COD_EMPRESA, TMAQUINA.CODIGO, TMAQUINA.DDO_CONSID_INI_MAIS_CEDO, "
    "TMAQUINA.DDO_CONSID_DT_ENTREGA_MAT, TMAQUINA.DDO_CONSID_DEPEND_ORDENS, TMAQUINA.DDO_AGUARDAR_OP_ANTERIOR "
    "from TMAQUINA where (TMAQUINA.COD_EMPRESA = 1) and (coalesce(TMAQUINA.INATIVO, 0) = 0)";

// --- Candidate operations ------------------------------------------------------------------------------

/// The candidate query: the full one (machine choice among the machine's own and alternative types) when
/// `completa`, else the planned one. `metodo` is DDO_METODO_DISTR_OP (full query only).
std::string ConsultaOperacoes(bool completa, const std::string& empresas, int metodo);
/// The operation in progress on a machine (:COD_MAQUINA), from the open bookings.
std::string ConsultaPrimeiraOperacaoAberta(const std::string& empresas);
/// The last operation booked on a machine (:COD_MAQUINA) in the last seven days.
std::string ConsultaPrimeiraOperacaoApontada(const std::string& empresas);

/// The columns of a task row in the order of the insert.
inline constexpr std::string_view kColunasTarefa[] = {
    "COD_EMPRESA",          "CODIGO",           "COD_OPERACAO",          "SEQUENCIA",
    "SEQ_OPERACAO",         "NOME_OPERACAO",    "COD_MAQUINA",           "NOME_MAQUINA",
    "COD_MASCARA_INSPECAO", "MASCARA_INSPECAO", "COD_TP_SERVICO",        "TIPO_SERVICO",
    "COD_OS",               "COD_OS_AUX",       "COD_OS_COMPLETO",       "TITULO",
    "SUBTITULO",            "COD_PECAS",        "N_DESENHO",             "COD_INTERNO_PRODUTO",
    "COD_ORCAMENTOS",       "QTDE_PECAS",       "APONTAMENTO_DATA_INI",  "APONTAMENTO_DATA_FIM",
    "DEFINIDO_MANUALMENTE", "OBS_OPERACAO",     "COD_MAQ_PP_ANTERIOR",   "NOME_MAQ_PP_ANTERIOR",
    "DT_CONCLU_PP_ANTERIOR", "DT_PREV_CON_OP_ABERTO", "NIVEL_URGENCIA",  "POSICAO_DESENHO",
    "REVISAO_DESENHO",      "COD_PROXIMA_OPERACAO", "TEMPO_SETUP_TIME",  "ESTIMATIVA_TIME_UNI",
    "TOTAL_HRS_TIME"};

// Takes the name of the engine's temporary table, so the insert, the create, the drop and
// CopiarTarefasNovas each act on whichever table name they are handed; passing the same name to
// all of them keeps them on one table.
std::string InserirTarefa(const std::string& tabela);
std::string CriarTabelaTemporaria(const std::string& tabela);
std::string ExcluirTabelaTemporaria(const std::string& tabela);

// Has no where clause, so it resets the three queue counters on every TKPI_MAQUINA row of every
// company, whatever company list the other statements use.
inline constexpr std::string_view kZerarFilasMaquinas =
    "update TKPI_MAQUINA set QTDE_HRS_FILA_TRAV_MAQ = 0, QTDE_HRS_MEDIA_FILA = 0, QTDE_OP_FILA = 0";

std::string AtualizarTravasKpiProcessos(const std::string& empresas);

/// Processes whose KPI row is locked to its machine (read once per generation).
std::string ProcessosTravados(const std::string& empresas);

// --- Final merge ------------------------------------------------------------------------------------------

std::string ExcluirTarefasAntigas(const std::string& empresas);
// Deletes each lock whose company, OS, item, machine and operation no longer match a row of
// TLISTA_TAREFA. It has to run once the list holds its final rows; run before the new tasks are
// copied in, it would drop the locks of tasks still to arrive.
inline constexpr std::string_view kExcluirTravasSemTarefa =
    "delete from TLISTA_TAREFA_TRAVA where ( not exists ( select TLISTA_TAREFA.COD_EMPRESA from TLISTA_TAREFA "
    "where (TLISTA_TAREFA.COD_EMPRESA = TLISTA_TAREFA_TRAVA.COD_EMPRESA) and (TLISTA_TAREFA.COD_OS = "
    "TLISTA_TAREFA_TRAVA.COD_OS) and (TLISTA_TAREFA.COD_OS_AUX = TLISTA_TAREFA_TRAVA.COD_OS_AUX) and "
    "(TLISTA_TAREFA.COD_MAQUINA = TLISTA_TAREFA_TRAVA.COD_MAQUINA) and (TLISTA_TAREFA.COD_OPERACAO = "
    "TLISTA_TAREFA_TRAVA.COD_OPERACAO) ) )";
// Takes the next free code as an integer spliced into the text.
std::string RenumerarCodigos(int proximo);
std::string CopiarTarefasNovas(const std::string& tabela);

// --- Admission rules ------------------------------------------------------------------------------------

inline constexpr std::string_view kProcessoAnterior =
    "select top 1 codigo from tpro_pro t1 where (t1.cod_empresa = :COD_EMPRESA) and (t1.cod_os = :COD_OS) and "
    "(t1.cod_os_aux = :COD_OS_AUX) and (t1.codigo <> :CODIGO) and (coalesce(t1.nao_enviar_planejamento, 0) = 0) "
    "and (t1.seq < :SEQ_OPERACAO) order by t1.seq desc";

// Returns one row for each unfinished process of the same item as process :CODIGO with SEQ up to
// and including its own, so an unfinished :CODIGO lists itself. Only FINALIZADO = 0 matches here,
// so rows with a null FINALIZADO are not returned.
inline constexpr std::string_view kAnteriorEmAberto =
    "select t1.finalizado as finalizado from tpro_pro t1 inner join tpro_pro t2 on t2.codigo = :CODIGO where "
    "(t1.cod_empresa = t2.cod_empresa) and (t1.cod_os = t2.cod_os) and (t1.cod_os_aux = t2.cod_os_aux) and "
    "(t1.SEQ <= t2.SEQ) and (t1.finalizado = 0)";

// Counts the item's processes whose FINALIZADO is 0 or null, under the alias pp_finalizados; a
// count of 0 means every process of the item is finished.
inline constexpr std::string_view kProcessosEmAbertoItem =
    "select count(*) as pp_finalizados from TPRO_PRO where TPRO_PRO.COD_EMPRESA = :COD_EMPRESA and "
    "TPRO_PRO.COD_OS = :COD_OS and TPRO_PRO.COD_OS_AUX = :COD_OS_AUX and coalesce(TPRO_PRO.FINALIZADO, 0) = 0";

// In tos_aux the item's own key is CODIGO, which is matched against :COD_OS_AUX.
inline constexpr std::string_view kNomeItem =
    "select tos_aux.cod_os_completo from tos_aux where (tos_aux.cod_empresa = :COD_EMPRESA) and "
    "(tos_aux.cod_os = :COD_OS) and (tos_aux.codigo = :COD_OS_AUX)";

// Returns only the direct children whose OS_PAI is :OS_PAI within the same company and OS;
// grandchildren need a further query per child.
inline constexpr std::string_view kFilhosItem =
    "select TOS_AUX.COD_EMPRESA, TOS_AUX.COD_OS, TOS_AUX.CODIGO from TOS_AUX where (TOS_AUX.COD_EMPRESA = "
    ":COD_EMPRESA) and (TOS_AUX.COD_OS = :COD_OS) and (TOS_AUX.OS_PAI = :OS_PAI)";

/// The materials of an item (:COD_EMPRESA, :COD_OS, :COD_OS_AUX) that production waits for.
std::string MateriaisPendentes(bool fabrica, bool ignorarRecusados);

// --- Queue and bottleneck indicators ----------------------------------------------------------------------

inline constexpr std::string_view kMaquinasAtivas =
    "select tmaquina.cod_empresa, tmaquina.codigo from tmaquina where (cod_empresa = 1) and "
    "(coalesce(inativo, 0) = 0)";
// Company 1 only; the unqualified cod_empresa and inativo columns refer to ttp_maqu, and a null
// INATIVO counts as active.
inline constexpr std::string_view kTiposMaquinaAtivos =
    "select ttp_maqu.cod_empresa, ttp_maqu.codigo from ttp_maqu where (cod_empresa = 1) and "
    "(coalesce(inativo, 0) = 0)";

std::string LiberarMaquinasSemApontamento(const std::string& empresas);
std::string MaquinasComApontamentoAberto(const std::string& empresas);
// Lists every open booking of one machine, with its bar code, date, start and stop reason, which
// are the keys kHorasParadasProcesso takes.
inline constexpr std::string_view kApontamentosAbertosMaquina =
    "select TAPONTA_ABERTO.COD_EMPRESA, TAPONTA_ABERTO.COD_OS, TAPONTA_ABERTO.COD_OS_AUX, TAPONTA_ABERTO.COD_BARR, "
    "TAPONTA_ABERTO.COD_MAQUINA, TAPONTA_ABERTO.COD_TP_MAQUINA, TAPONTA_ABERTO.DATA, TAPONTA_ABERTO.INICIO, "
    "TAPONTA_ABERTO.MOTIVO_PARADA from TAPONTA_ABERTO where (TAPONTA_ABERTO.COD_EMPRESA = :COD_EMPRESA) and "
    "(TAPONTA_ABERTO.COD_MAQUINA = :COD_MAQUINA)";
// Sums the stop hours of one booking on one machine with MOTIVO_PARADA = 1, leaving out rows whose
// COD_TP_MAQUINA equals company 1's COD_MOT_PAR_SETUP. Under SQL rules SUM over no rows gives
// NULL, and a NULL COD_MOT_PAR_SETUP makes the <> test unknown for every row, so the result is
// NULL in both cases.
inline constexpr std::string_view kHorasParadasProcesso =
    "select sum(coalesce(TCTRL_PH.TOTAL_HS, 0)) as SOMA from TCTRL_PH where (TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) "
    "and (TCTRL_PH.COD_OS = :COD_OS) and (TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) and (TCTRL_PH.COD_BARR = :COD_BARR) "
    "and (TCTRL_PH.COD_MAQUINA = :COD_MAQUINA) and (coalesce(TCTRL_PH.MOTIVO_PARADA, 0) = 1) and "
    "TCTRL_PH.COD_TP_MAQUINA <> ( select TCFG_SER.COD_MOT_PAR_SETUP from TCFG_SER where (TCFG_SER.COD_EMPRESA = 1) )";
// Reads the planned total hours and the hours already done of one process, identified by company,
// OS, item and process code.
inline constexpr std::string_view kHorasProcesso =
    "select TPRO_PRO.TOTAL_HRS, TPRO_PRO.HS_REALIZADAS from TPRO_PRO where (TPRO_PRO.COD_EMPRESA = :COD_EMPRESA) "
    "and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) and (TPRO_PRO.CODIGO = :CODIGO)";
// An update only; a machine without a TKPI_MAQUINA row is left unchanged and no row is created.
inline constexpr std::string_view kGravarPrevisaoMaquina =
    "update TKPI_MAQUINA set TKPI_MAQUINA.DT_PREV_CON_OP_ABERTO = :DT_PREV_CON_OP_ABERTO where "
    "(TKPI_MAQUINA.COD_EMPRESA = :COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = :COD_MAQUINA)";
// Like kGravarPrevisaoMaquina it only changes an existing KPI row of the machine.
inline constexpr std::string_view kGravarHorasUltrapassadas =
    "update tkpi_maquina set tkpi_maquina.hrs_esti_ultrapassadas = :HRS_ESTI_ULTRAPASSADAS where "
    "(tkpi_maquina.cod_empresa = :COD_EMPRESA) and (tkpi_maquina.cod_maquina = :COD_MAQUINA)";

std::string ZerarGargalosMaquinas(const std::string& empresas);
std::string ZerarGargalosTiposMaquina(const std::string& empresas);

std::string HorasFilaPorTipo(const std::string& empresas);
// Writes the same :MEDIA to the KPI row of every machine of type :COD_TP_MAQUINA in the company.
// It uses the T-SQL update-from-join form, and it does not filter on INATIVO, so inactive machines
// of that type get the value too.
inline constexpr std::string_view kGravarHorasMediaFila =
    "update TKPI_MAQUINA set TKPI_MAQUINA.QTDE_HRS_MEDIA_FILA = :MEDIA from TKPI_MAQUINA inner join TMAQUINA on "
    "(TKPI_MAQUINA.COD_EMPRESA = TMAQUINA.COD_EMPRESA) and (TKPI_MAQUINA.COD_MAQUINA = TMAQUINA.CODIGO) where "
    "(TMAQUINA.COD_EMPRESA = :COD_EMPRESA) and (TMAQUINA.COD_TP_MAQUINA = :COD_TP_MAQUINA)";
std::string OperacoesFilaPorMaquina(const std::string& empresas);
// Stores the machine's operation count in QTDE_OP_FILA, although the bound parameter is named
// :MEDIA.
inline constexpr std::string_view kGravarOperacoesFila =
    "update TKPI_MAQUINA set TKPI_MAQUINA.QTDE_OP_FILA = :MEDIA where (TKPI_MAQUINA.COD_EMPRESA = :COD_EMPRESA) "
    "and (TKPI_MAQUINA.COD_MAQUINA = :COD_MAQUINA)";
std::string OperacoesFilaTipos(const std::string& empresas);
std::string HorasFilaTipos(const std::string& empresas);

// Both limit queries take the company list, one keyed by machine and the other by machine type.
std::string LimitesFilaMaquinas(const std::string& empresas);
std::string LimitesFilaTipos(const std::string& empresas);

std::string TarefasComProximaOperacao(const std::string& empresas);

// --- Post-processing --------------------------------------------------------------------------------------

/// Moves up the task at position `posicao` + 1 of every machine whose position `posicao` is free.
std::string FecharLacunaInicio(int posicao);

// The group by with no aggregate acts as a distinct: one row for each company, machine and service
// type found in the list.
inline constexpr std::string_view kMaquinasTiposLista =
    "select TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_MAQUINA, TLISTA_TAREFA.COD_TP_SERVICO from TLISTA_TAREFA "
    "group by TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_MAQUINA, TLISTA_TAREFA.COD_TP_SERVICO";
// Takes a grouping column name that is spliced into the text as is, together with the company
// list.
std::string FilaAgrupamento(const std::string& campo, const std::string& empresas);
std::string TravasMaquina(const std::string& empresas);
std::string ReferenciaAgrupamento(const std::string& campo);
// Sets the position of one task, matched by company and task code.
inline constexpr std::string_view kGravarSequenciaTarefa =
    "update TLISTA_TAREFA set TLISTA_TAREFA.SEQUENCIA = :SEQUENCIA where (TLISTA_TAREFA.COD_EMPRESA = "
    ":COD_EMPRESA) and (TLISTA_TAREFA.CODIGO = :CODIGO)";

// Returns the machine's first task by position, skipping positions of 0 or less. The inner join
// drops tasks without a TKPI_PRO_PRO row, so if the lowest-placed task has none, the next task
// that has one is returned with its lock flags.
inline constexpr std::string_view kPrimeiraTarefaMaquina =
    "select top 1 tlista_tarefa.cod_empresa, tlista_tarefa.cod_os, tlista_tarefa.cod_os_aux, "
    "tlista_tarefa.cod_operacao, tlista_tarefa.cod_maquina, tkpi_pro_pro.travar_maquina, "
    "tkpi_pro_pro.maq_travada_pelo_ddo from tlista_tarefa inner join tkpi_pro_pro on (tlista_tarefa.cod_empresa = "
    "tkpi_pro_pro.cod_empresa) and (tlista_tarefa.cod_os = tkpi_pro_pro.cod_os) and (tlista_tarefa.cod_os_aux = "
    "tkpi_pro_pro.cod_os_aux) and (tlista_tarefa.cod_operacao = tkpi_pro_pro.cod_processo) where "
    "(tlista_tarefa.cod_empresa = :COD_EMPRESA) and (tlista_tarefa.cod_maquina = :COD_MAQUINA) and "
    "(tlista_tarefa.sequencia > 0) order by tlista_tarefa.sequencia";
// Locks one process to :COD_MAQUINA, sets both lock flags to 1 and stamps the server's GETDATE().
// The machine name comes from a scalar subquery, so an unknown machine code leaves MAQUINA null.
inline constexpr std::string_view kTravarProcessoNaMaquina =
    "update TKPI_PRO_PRO set TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR = GETDATE(), TKPI_PRO_PRO.TRAVAR_MAQUINA = 1, "
    "TKPI_PRO_PRO.MAQ_TRAVADA_PELO_DDO = 1, TKPI_PRO_PRO.COD_MAQUINA = :COD_MAQUINA, TKPI_PRO_PRO.MAQUINA = ( select "
    "TMAQUINA.NOME from TMAQUINA where (TMAQUINA.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) and (TMAQUINA.CODIGO = "
    ":COD_MAQUINA) ) where (TKPI_PRO_PRO.COD_EMPRESA = :COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = :COD_OS) and "
    "(TKPI_PRO_PRO.COD_OS_AUX = :COD_OS_AUX) and (TKPI_PRO_PRO.COD_PROCESSO = :COD_PROCESSO)";
inline constexpr std::string_view kExcluirCopiasTravadas =
    "delete t1 from tlista_tarefa t1 inner join tkpi_pro_pro on (t1.cod_empresa = tkpi_pro_pro.cod_empresa) and "
    "(t1.cod_os = tkpi_pro_pro.cod_os) and (t1.cod_os_aux = tkpi_pro_pro.cod_os_aux) and (t1.cod_operacao = "
    "tkpi_pro_pro.cod_processo) where (tkpi_pro_pro.cod_empresa = :COD_EMPRESA) and "
    "(coalesce(tkpi_pro_pro.travar_maquina, 0) = 1) and (tkpi_pro_pro.cod_maquina <> t1.cod_maquina)";

// Lists the machine's queue by position, skipping positions of 0 or less. The first column is
// non-null only when a lock row exists for the same machine and operation code; the join does not
// compare company, OS or item, so one task can match more than one lock row.
inline constexpr std::string_view kFilaRenumerar =
    "select TLISTA_TAREFA_TRAVA.COD_MAQUINA, TLISTA_TAREFA.CODIGO, TLISTA_TAREFA.SEQUENCIA from TLISTA_TAREFA left "
    "join TLISTA_TAREFA_TRAVA on TLISTA_TAREFA_TRAVA.COD_MAQUINA = TLISTA_TAREFA.COD_MAQUINA and "
    "TLISTA_TAREFA_TRAVA.COD_OPERACAO = TLISTA_TAREFA.COD_OPERACAO where (TLISTA_TAREFA.COD_MAQUINA = :COD_MAQUINA) "
    "and (TLISTA_TAREFA.SEQUENCIA > 0) order by TLISTA_TAREFA.SEQUENCIA";
// Matches on CODIGO alone, unlike kGravarSequenciaTarefa, which also filters on the company.
inline constexpr std::string_view kRenumerarTarefa =
    "update TLISTA_TAREFA set TLISTA_TAREFA.SEQUENCIA = :SEQUENCIA where (TLISTA_TAREFA.CODIGO = :CODIGO)";

// Both take the same integer limit spliced into the text; the select and the delete stay in step
// only when they are given equal values.
std::string TarefasExcedentes(int limite);
std::string ExcluirTarefasExcedentes(int limite);

// One row for each process in the list, even when that process is queued on several machines.
inline constexpr std::string_view kProcessosLista =
    "select distinct TLISTA_TAREFA.COD_EMPRESA, TLISTA_TAREFA.COD_OS, TLISTA_TAREFA.COD_OS_AUX, "
    "TLISTA_TAREFA.COD_OPERACAO from TLISTA_TAREFA";
// Writes the previous-process date and machine to every list row of the process, that is, to its
// copy on each machine where it is queued.
inline constexpr std::string_view kGravarProcessoAnterior =
    "update TLISTA_TAREFA set TLISTA_TAREFA.DT_CONCLU_PP_ANTERIOR = :DT_CONCLU_PP_ANTERIOR, "
    "TLISTA_TAREFA.COD_MAQ_PP_ANTERIOR = :COD_MAQ_PP_ANTERIOR, TLISTA_TAREFA.NOME_MAQ_PP_ANTERIOR = "
    ":NOME_MAQ_PP_ANTERIOR where (TLISTA_TAREFA.COD_EMPRESA = :COD_EMPRESA) and (TLISTA_TAREFA.COD_OS = :COD_OS) "
    "and (TLISTA_TAREFA.COD_OS_AUX = :COD_OS_AUX) and (TLISTA_TAREFA.COD_OPERACAO = :COD_OPERACAO)";

// Empties TLISTA_TAREFA_FINALIZADOS completely, with no company filter.
inline constexpr std::string_view kApagarTarefasFinalizadas = "delete from TLISTA_TAREFA_FINALIZADOS";

// The ordering groups rows by company and operation code, then by position, service type and
// machine. Within each such group the row with the lowest position comes first, and ties on
// position are broken by service type and then machine.
inline constexpr std::string_view kFilasProcessos =
    "select tlista_tarefa.cod_empresa, tlista_tarefa.cod_os, tlista_tarefa.cod_os_aux, tlista_tarefa.cod_operacao, "
    "tlista_tarefa.cod_maquina, tlista_tarefa.nome_maquina, tlista_tarefa.sequencia from tlista_tarefa order by "
    "tlista_tarefa.cod_empresa, tlista_tarefa.cod_operacao, tlista_tarefa.sequencia, tlista_tarefa.cod_tp_servico, "
    "tlista_tarefa.cod_maquina";

std::string AtualizarMaquinasProcessos(const std::string& empresas);

}  // namespace krx::engines::ddo::sql
