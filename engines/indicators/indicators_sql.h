// SQL texts of the order-indicators engine (T-SQL; the SQLite backend translates them). Values are bound as
// named parameters; only the company list (a list of company codes built from TEMPRESA) and the batch size
// are spliced into the texts that need them.
#pragma once

#include <string>
#include <string_view>

namespace krx::engines::indicators::sql {

// --- Maintained rows (run steps 1 to 8) ----------------------------------------------------------------

inline constexpr std::string_view kInserirPadraoServicos =
    "insert into TKPI_OS ( COD_EMPRESA, COD_OS ) select distinct TOS.COD_EMPRESA, TOS.CODIGO from TOS "
    "where (not exists ( select TKPI_OS.COD_EMPRESA from TKPI_OS where (TKPI_OS.COD_EMPRESA = TOS.COD_EMPRESA) "
    "and (TKPI_OS.COD_OS = TOS.CODIGO) ) )";

// Adds one TKPI_OS_AUX row for every TOS_AUX item key (company, order, item) that has none yet;
// the not-exists test makes a second run add nothing, and distinct keeps duplicate source keys
// from being inserted twice in one run.
inline constexpr std::string_view kInserirPadraoOrdensServico =
    "insert into TKPI_OS_AUX ( COD_EMPRESA, COD_OS, COD_OS_AUX ) select distinct TOS_AUX.COD_EMPRESA, "
    "TOS_AUX.COD_OS, TOS_AUX.CODIGO from TOS_AUX where (not exists ( select TKPI_OS_AUX.COD_EMPRESA from "
    "TKPI_OS_AUX where (TKPI_OS_AUX.COD_EMPRESA = TOS_AUX.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = TOS_AUX.COD_OS) "
    "and (TKPI_OS_AUX.COD_OS_AUX = TOS_AUX.CODIGO) ) )";

// Same pattern one level down: one TKPI_PRO_PRO row per TPRO_PRO process key of four parts
// (company, order, item, process code), inserted only when missing, so repeated runs leave
// existing indicator values untouched.
inline constexpr std::string_view kInserirPadraoProcessos =
    "insert into TKPI_PRO_PRO ( COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO ) select distinct "
    "TPRO_PRO.COD_EMPRESA, TPRO_PRO.COD_OS, TPRO_PRO.COD_OS_AUX, TPRO_PRO.CODIGO from TPRO_PRO where (not exists "
    "( select TKPI_PRO_PRO.COD_EMPRESA from TKPI_PRO_PRO where (TKPI_PRO_PRO.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) "
    "and (TKPI_PRO_PRO.COD_OS = TPRO_PRO.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and "
    "(TKPI_PRO_PRO.COD_PROCESSO = TPRO_PRO.CODIGO) ) )";

// Removes TKPI_OS rows whose order key no longer exists in TOS. With kInserirPadraoServicos it
// keeps TKPI_OS holding exactly the keys of TOS, so later reads by key find at most one indicator
// row.
inline constexpr std::string_view kExcluirInexistentesServicos =
    "delete from TKPI_OS where not exists ( select TOS.COD_EMPRESA from TOS where (TOS.COD_EMPRESA = "
    "TKPI_OS.COD_EMPRESA) and (TOS.CODIGO = TKPI_OS.COD_OS) )";

// Removes TKPI_OS_AUX rows whose three-part item key has no matching TOS_AUX item, mirroring the
// insert above so item indicators follow deleted items.
inline constexpr std::string_view kExcluirInexistentesOrdensServico =
    "delete from TKPI_OS_AUX where not exists ( select TOS_AUX.COD_EMPRESA from TOS_AUX where "
    "(TOS_AUX.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and (TOS_AUX.COD_OS = TKPI_OS_AUX.COD_OS) and "
    "(TOS_AUX.CODIGO = TKPI_OS_AUX.COD_OS_AUX) )";

// Removes TKPI_PRO_PRO rows whose process no longer exists in TPRO_PRO; all four key parts must
// match for a row to survive.
inline constexpr std::string_view kExcluirInexistentesProcessos =
    "delete from TKPI_PRO_PRO where not exists ( select TPRO_PRO.COD_EMPRESA from TPRO_PRO where "
    "(TPRO_PRO.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) and (TPRO_PRO.COD_OS = TKPI_PRO_PRO.COD_OS) and "
    "(TPRO_PRO.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX) and (TPRO_PRO.CODIGO = TKPI_PRO_PRO.COD_PROCESSO) )";

// Nulls the last-update stamp of every order whose TOS recalculation flag is 1 (a null flag counts
// as 0), marking it for recalculation. It must run before kLimparRecalcularServicos: once the flag
// is reset there is nothing left to join on.
inline constexpr std::string_view kMarcarRecalcularServicos =
    "update TKPI_OS set TKPI_OS.PCP_DT_ULT_ATU_INDICADOR = null from TKPI_OS inner join TOS on "
    "(TKPI_OS.COD_EMPRESA = TOS.COD_EMPRESA) and (TKPI_OS.COD_OS = TOS.CODIGO) where "
    "(coalesce(TOS.RECALC_INDICADORES_DDO, 0) = 1)";

// Item-level counterpart of the marking above: items whose TOS_AUX flag is 1 get a null stamp on
// their TKPI_OS_AUX row, matched on all three key parts.
inline constexpr std::string_view kMarcarRecalcularOrdensServico =
    "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_DT_ULT_ATU_INDICADOR = null from TKPI_OS_AUX inner join TOS_AUX on "
    "(TKPI_OS_AUX.COD_EMPRESA = TOS_AUX.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = TOS_AUX.COD_OS) and "
    "(TKPI_OS_AUX.COD_OS_AUX = TOS_AUX.CODIGO) where (coalesce(TOS_AUX.RECALC_INDICADORES_DDO, 0) = 1)";

// Resets the order recalculation flags that were 1. Rows with a null flag are not touched, since
// coalesce turns null into 0 and the filter skips them; they stay null, which every reader here
// already treats as 0.
inline constexpr std::string_view kLimparRecalcularServicos =
    "update TOS set TOS.RECALC_INDICADORES_DDO = 0 where (coalesce(TOS.RECALC_INDICADORES_DDO, 0) = 1)";

// Resets the item recalculation flags in the same way; only flags equal to 1 are written, so rows
// already at 0 or null are not updated.
inline constexpr std::string_view kLimparRecalcularOrdensServico =
    "update TOS_AUX set TOS_AUX.RECALC_INDICADORES_DDO = 0 where (coalesce(TOS_AUX.RECALC_INDICADORES_DDO, 0) = 1)";

/// Step 8, for the company list `empresas` ("(1, 2)").
std::string marcarServicosPendentes(std::string_view empresas);

/// Step 9: the batch of at most `quantidade` pending orders of the company list, highest codes first.
std::string carregarServicos(int quantidade, std::string_view empresas);

// Lists the items of one order, renaming CODIGO to cod_os_aux so the columns carry the same key
// names the process queries bind as :COD_OS_AUX.
inline constexpr std::string_view kCarregarOrdensServico =
    "select tos_aux.cod_empresa, tos_aux.cod_os, tos_aux.codigo as cod_os_aux, tos_aux.cod_os_completo from "
    "tos_aux where (tos_aux.cod_empresa = :COD_EMPRESA) and (tos_aux.cod_os = :COD_OS)";

// Lists the processes of one item together with the outsourced flag of their machine type. The
// inner join drops processes whose service type has no TTP_MAQU row, and types marked inactive are
// excluded (a null INATIVO counts as active).
inline constexpr std::string_view kCarregarProcessos =
    "select tpro_pro.cod_empresa, tpro_pro.cod_os, tpro_pro.cod_os_aux, tpro_pro.codigo as cod_processo, "
    "ttp_maqu.servico_terceiro from tpro_pro inner join ttp_maqu on (ttp_maqu.cod_empresa = tpro_pro.cod_empresa) "
    "and (ttp_maqu.codigo = tpro_pro.cod_tp_servico) where (tpro_pro.cod_empresa = :COD_EMPRESA) and "
    "(tpro_pro.cod_os = :COD_OS) and (tpro_pro.cod_os_aux = :COD_OS_AUX) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)";

/// Step 11: the forecast copy-back of rows stamped since :DATA, for the company list.
std::string atualizarServicosPrevisao(std::string_view empresas);
// Item-level form of the step 11 forecast copy-back, built for the given company list.
std::string atualizarOrdensServicoPrevisao(std::string_view empresas);
// Process-level form of the step 11 forecast copy-back, built for the given company list.
std::string atualizarProcessosPrevisao(std::string_view empresas);

// --- Process level ---------------------------------------------------------------------------------------

inline constexpr std::string_view kDtPrimeiroApontamentoTerceiro =
    "select min(TSERV_TE_NF.DATA_ENVIO) as dt_primeiro_apont from TSERV_TE_NF inner join TSERV_TE on "
    "(TSERV_TE_NF.COD_EMPRESA = TSERV_TE.COD_EMPRESA) and (TSERV_TE_NF.COD_OS = TSERV_TE.COD_OS) and "
    "(TSERV_TE_NF.COD_OS_AUX = TSERV_TE.COD_OS_AUX) and (TSERV_TE_NF.COD_SER_AUT = TSERV_TE.AUT_) inner join "
    "TPRO_PRO on (TSERV_TE.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TSERV_TE.COD_OS = TPRO_PRO.COD_OS) and "
    "(TSERV_TE.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and (TSERV_TE.AUT_ = TPRO_PRO.COD_SERV_TERCEIRO) where "
    "(TPRO_PRO.COD_EMPRESA = :COD_EMPRESA) and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) "
    "and (TPRO_PRO.CODIGO = :CODIGO) and (TSERV_TE_NF.COD_STATUS_NFE = 100)";

// First pointing of a process: closed entries (tctrl_ph) and open ones (taponta_aberto) of the
// process, matched by cod_barr against :CODIGO, are merged and the earliest by date and then start
// time is taken. No entries gives an empty result; duplicates kept by union all cannot change the
// first row.
inline constexpr std::string_view kDtPrimeiroApontamento =
    "select top 1 tapontamento.* from ( select tctrl_ph.data, tctrl_ph.inicio from tctrl_ph where "
    "(tctrl_ph.cod_empresa = :COD_EMPRESA) and (tctrl_ph.cod_os = :COD_OS) and (tctrl_ph.cod_os_aux = :COD_OS_AUX) "
    "and (tctrl_ph.cod_barr = :CODIGO) union all select taponta_aberto.data, taponta_aberto.inicio from "
    "taponta_aberto where (taponta_aberto.cod_empresa = :COD_EMPRESA) and (taponta_aberto.cod_os = :COD_OS) and "
    "(taponta_aberto.cod_os_aux = :COD_OS_AUX) and (taponta_aberto.cod_barr = :CODIGO) ) tapontamento order by "
    "tapontamento.data, tapontamento.inicio";

// Writes the process indicators into its TKPI_PRO_PRO row, located by the four key parts with the
// process code bound as :codigo. Every listed column is overwritten, including the last-update
// stamp, so the caller binds all of them on each call.
inline constexpr std::string_view kAtualizarProcesso =
    "update TKPI_PRO_PRO set TKPI_PRO_PRO.PCP_DT_PRIMEIRO_APONT = :PCP_DT_PRIMEIRO_APONT, "
    "TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT = :PCP_DT_ULTIMO_APONT, TKPI_PRO_PRO.PCP_DT_CONCLU_PP_ANTERIOR = "
    ":PCP_DT_CONCLU_PP_ANTERIOR, TKPI_PRO_PRO.PCP_COD_MAQ_ULTIMO_APONT = :PCP_COD_MAQ_ULTIMO_APONT, "
    "TKPI_PRO_PRO.PCP_COD_MAQ_PP_ANTERIOR = :PCP_COD_MAQ_PP_ANTERIOR, TKPI_PRO_PRO.pcp_dt_ult_atu_indicador = "
    ":pcp_dt_ult_atu_indicador, TKPI_PRO_PRO.PCP_TEMPO_ESPERA = :PCP_TEMPO_ESPERA where "
    "(TKPI_PRO_PRO.cod_empresa = :cod_empresa) and (TKPI_PRO_PRO.cod_os = :cod_os) and (TKPI_PRO_PRO.cod_os_aux = "
    ":cod_os_aux) and (TKPI_PRO_PRO.COD_PROCESSO = :codigo)";

// --- Item level ------------------------------------------------------------------------------------------

inline constexpr std::string_view kHorasPrevistasOrdemServico =
    "select sum(coalesce(tpro_pro.total_hrs, 0)) as total_hrs_previstas from tpro_pro inner join TTP_MAQU on "
    "(TPRO_PRO.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TPRO_PRO.COD_TP_SERVICO = TTP_MAQU.CODIGO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and (tpro_pro.cod_os_aux = :COD_OS_AUX) "
    "and (coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 0)";

// Finished hours of an item: same sum and filters as the planned hours above, restricted to
// finalized processes. Example: in-house processes of 2 (finalized) and 3 (open) give planned 5
// and finished 2. Outsourced types are left out of both.
inline constexpr std::string_view kHorasRealizadasOrdemServico =
    "select sum(coalesce(tpro_pro.total_hrs, 0)) as total_hrs_realizadas from tpro_pro inner join TTP_MAQU on "
    "(TPRO_PRO.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TPRO_PRO.COD_TP_SERVICO = TTP_MAQU.CODIGO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and (tpro_pro.cod_os_aux = :COD_OS_AUX) "
    "and (coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 0) and (coalesce(tpro_pro.finalizado, 0) = 1)";

// Earliest first pointing over the item's process indicator rows; as with any SQL min, the result
// is null when the item has no rows or all of them are null.
inline constexpr std::string_view kDtPrimeiroApontamentoOrdemServico =
    "select min(TKPI_PRO_PRO.PCP_DT_PRIMEIRO_APONT) as pcp_dt_primeiro_apont from TKPI_PRO_PRO where "
    "(TKPI_PRO_PRO.cod_empresa = :COD_EMPRESA) and (TKPI_PRO_PRO.cod_os = :COD_OS) and (TKPI_PRO_PRO.cod_os_aux = "
    ":COD_OS_AUX)";

// Latest last pointing over the item's process indicator rows, null under the same conditions as
// the minimum above.
inline constexpr std::string_view kDtUltimoApontamentoOrdemServico =
    "select max(TKPI_PRO_PRO.PCP_DT_ULTIMO_APONT) as pcp_dt_ultimo_apont from TKPI_PRO_PRO where "
    "(TKPI_PRO_PRO.cod_empresa = :COD_EMPRESA) and (TKPI_PRO_PRO.cod_os = :COD_OS) and (TKPI_PRO_PRO.cod_os_aux = "
    ":COD_OS_AUX)";

// Sums process waiting times of an item. The left join starts from TPRO_PRO, so a process without
// an indicator row adds 0; an item with no processes at all yields null, since sum over no rows is
// null.
inline constexpr std::string_view kTempoEsperaOrdemServico =
    "select sum(coalesce(TKPI_PRO_PRO.pcp_tempo_espera, 0)) as pcp_tempo_espera from tpro_pro left join "
    "TKPI_PRO_PRO on (TPRO_PRO.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) and (TPRO_PRO.COD_OS = TKPI_PRO_PRO.COD_OS) "
    "and (TPRO_PRO.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX) and (TPRO_PRO.CODIGO = TKPI_PRO_PRO.COD_PROCESSO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and (tpro_pro.cod_os_aux = :COD_OS_AUX)";

// Production hours of an item from its control entries, counting only machine types that are not
// stop reasons (a null MOTIVO_PARADA counts as 0). The inner join drops entries whose machine type
// has no TTP_MAQU row.
inline constexpr std::string_view kTotalHrsProducaoOrdemServico =
    "select sum(coalesce(TCTRL_PH.TOTAL_HS, 0)) as TOTAL_HRS_PROD from TCTRL_PH inner join TTP_MAQU on "
    "(TCTRL_PH.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TCTRL_PH.COD_TP_MAQUINA = TTP_MAQU.CODIGO) where "
    "(TCTRL_PH.COD_EMPRESA = :COD_EMPRESA) and (TCTRL_PH.COD_OS = :COD_OS) and (TCTRL_PH.COD_OS_AUX = :COD_OS_AUX) "
    "and (coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 0)";

// Writes the item indicators. Setup hours are the entries whose machine type equals the setup stop
// code read from the TCFG_SER row of company 1. Other stop hours join TCFG_SER by the entry's own
// company and exclude that code. Each forecast delivery shifts the span from the minimum start to
// the due date so that it starts now: due day 100 and minimum start day 90 give now plus 10 days.
// Any subquery without rows writes null.
inline constexpr std::string_view kAtualizarOrdemServico =
    "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_DT_ULT_ATU_INDICADOR = :PCP_DT_ULT_ATU_INDICADOR, "
    "TKPI_OS_AUX.PCP_OS_HR_PREVISTA = :PCP_OS_HR_PREVISTA, TKPI_OS_AUX.PCP_OS_HR_REALIZADA = :PCP_OS_HR_REALIZADA, "
    "TKPI_OS_AUX.PCP_OS_HR_RESTANTES = :PCP_OS_HR_RESTANTES, TKPI_OS_AUX.PCP_OS_PERCENTUAL = :PCP_OS_PERCENTUAL, "
    "TKPI_OS_AUX.PCP_OS_DT_PRIMEIRO_APONT = :PCP_OS_DT_PRIMEIRO_APONT, TKPI_OS_AUX.PCP_OS_DT_ULTIMO_APONT = "
    ":PCP_OS_DT_ULTIMO_APONT, TKPI_OS_AUX.PCP_TEMPO_ESPERA = :PCP_TEMPO_ESPERA, TKPI_OS_AUX.PCP_TEMPO_TOT_ACUMULADO "
    "= :PCP_TEMPO_TOT_ACUMULADO, TKPI_OS_AUX.PCP_DT_INICIO_MINIMO = :PCP_DT_INICIO_MINIMO, "
    "TKPI_OS_AUX.PCP_DT_INI_MINIMO_PP_REST = :PCP_DT_INI_MINIMO_PP_REST, TKPI_OS_AUX.PCP_TOTAL_HRS_PRODUCAO = "
    ":PCP_TOTAL_HRS_PRODUCAO, TKPI_OS_AUX.PCP_PERC_VL_AGREGADO = :PCP_PERC_VL_AGREGADO, "
    "TKPI_OS_AUX.PCP_TOTAL_HRS_SETUP = ( select sum(coalesce(TCTRL_PH.TOTAL_HS, 0)) from TCTRL_PH inner join "
    "TCFG_SER on (TCFG_SER.COD_EMPRESA = 1) where (TCTRL_PH.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and "
    "(TCTRL_PH.COD_OS = TKPI_OS_AUX.COD_OS) and (TCTRL_PH.COD_OS_AUX = TKPI_OS_AUX.COD_OS_AUX) and "
    "(TCTRL_PH.COD_TP_MAQUINA = TCFG_SER.COD_MOT_PAR_SETUP)), TKPI_OS_AUX.PCP_TOTAL_HRS_MP = ( select "
    "sum(coalesce(TCTRL_PH.TOTAL_HS, 0)) from TCTRL_PH inner join TTP_MAQU on (TCTRL_PH.COD_EMPRESA = "
    "TTP_MAQU.COD_EMPRESA) and (TCTRL_PH.COD_TP_MAQUINA = TTP_MAQU.CODIGO) inner join TCFG_SER on "
    "(TCTRL_PH.COD_EMPRESA = TCFG_SER.COD_EMPRESA) where (TCTRL_PH.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and "
    "(TCTRL_PH.COD_OS = TKPI_OS_AUX.COD_OS) and (TCTRL_PH.COD_OS_AUX = TKPI_OS_AUX.COD_OS_AUX) and "
    "(TTP_MAQU.CODIGO <> TCFG_SER.COD_MOT_PAR_SETUP) and (coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 1)), "
    "TKPI_OS_AUX.PCP_DT_PREVIS_ENTREGA_DDO = ( select GETDATE() + (cast(TOS_AUX.DT_PREVISTA as datetime) - "
    "cast(:PCP_DT_INICIO_MINIMO as datetime)) from TOS_AUX where (TOS_AUX.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) "
    "and (TOS_AUX.COD_OS = TKPI_OS_AUX.COD_OS) and (TOS_AUX.CODIGO = TKPI_OS_AUX.COD_OS_AUX)), "
    "TKPI_OS_AUX.PCP_DT_PREVIS_ENT_PP_REST = ( select GETDATE() + (cast(TOS_AUX.DT_PREVISTA as datetime) - "
    "cast(:PCP_DT_INI_MINIMO_PP_REST as datetime)) from TOS_AUX where (TOS_AUX.COD_EMPRESA = "
    "TKPI_OS_AUX.COD_EMPRESA) and (TOS_AUX.COD_OS = TKPI_OS_AUX.COD_OS) and (TOS_AUX.CODIGO = "
    "TKPI_OS_AUX.COD_OS_AUX)) where (TKPI_OS_AUX.COD_EMPRESA = :COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = :COD_OS) and "
    "(TKPI_OS_AUX.COD_OS_AUX = :CODIGO)";

// Fixed text rather than SQL; it takes no parameter and is not sent to the database by any text
// here.
inline constexpr std::string_view kInformacaoAguardandoProducao = "Aguardando início de produção.";

// --- Order level -----------------------------------------------------------------------------------------

inline constexpr std::string_view kHorasPrevistasServico =
    "select sum(coalesce(tpro_pro.total_hrs, 0)) as hrs_previstas from tpro_pro inner join TTP_MAQU on "
    "(TPRO_PRO.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TPRO_PRO.COD_TP_SERVICO = TTP_MAQU.CODIGO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and "
    "(coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 0)";

// Order-level finished hours: the item-level filters (in-house types only, finalized only) applied
// to every process of every item of the order.
inline constexpr std::string_view kHorasRealizadasServico =
    "select sum(coalesce(tpro_pro.total_hrs, 0)) as hrs_realizadas from tpro_pro inner join TTP_MAQU on "
    "(TPRO_PRO.COD_EMPRESA = TTP_MAQU.COD_EMPRESA) and (TPRO_PRO.COD_TP_SERVICO = TTP_MAQU.CODIGO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS) and "
    "(coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 0) and (coalesce(tpro_pro.finalizado, 0) = 1)";

// Reads the stored forecast completion date of the order from its indicator row; a missing TKPI_OS
// row gives an empty result rather than a null value.
inline constexpr std::string_view kDataPrevisaoEntregaServico =
    "select tkpi_os.dt_prev_con_servico as dt_prev_con_servico from tkpi_os where (tkpi_os.cod_empresa = "
    ":COD_EMPRESA) and (tkpi_os.cod_os = :COD_OS)";

// Order value in three cases. An industrial company (PMD_INDUSTRIAL 1) takes the sale price
// without ICMS of the product whose internal code is the order's COD_PECAS. Otherwise
// USAR_VL_FATURAMENTO 1 takes the order's own billing value. Anything else sums the items' billing
// totals. As a scalar subquery, the product lookup expects at most one matching product.
inline constexpr std::string_view kValorServico =
    "select case when (coalesce(TEMPRESA.PMD_INDUSTRIAL, 0) = 1) then ( select TPRODUTO.PRECO_VENDA_SEM_ICMS from "
    "TPRODUTO where (TPRODUTO.COD_EMPRESA = TOS.COD_EMPRESA) and (TPRODUTO.CODIGO_INTERNO = TOS.COD_PECAS) ) else "
    "( case when (coalesce(TOS.USAR_VL_FATURAMENTO, 0) = 1) then TOS.VL_FATURAMENTO else ( select "
    "sum(coalesce(TOS_AUX.VL_FATURAMENTO_TOTAL, 0)) from TOS_AUX where (TOS_AUX.COD_EMPRESA = TOS.COD_EMPRESA) and "
    "(TOS_AUX.COD_OS = TOS.CODIGO) ) end ) end as valor from TOS inner join TEMPRESA on (TEMPRESA.CODIGO = "
    "TOS.COD_EMPRESA) where (TOS.COD_EMPRESA = :COD_EMPRESA) and (TOS.CODIGO = :COD_OS)";

// Order-level waiting time: process waiting times summed over every item of the order, with
// processes lacking an indicator row adding 0.
inline constexpr std::string_view kTempoEsperaServico =
    "select sum(coalesce(TKPI_PRO_PRO.pcp_tempo_espera, 0)) as pcp_tempo_espera from tpro_pro left join "
    "TKPI_PRO_PRO on (TPRO_PRO.COD_EMPRESA = TKPI_PRO_PRO.COD_EMPRESA) and (TPRO_PRO.COD_OS = TKPI_PRO_PRO.COD_OS) "
    "and (TPRO_PRO.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX) and (TPRO_PRO.CODIGO = TKPI_PRO_PRO.COD_PROCESSO) where "
    "(tpro_pro.cod_empresa = :COD_EMPRESA) and (tpro_pro.cod_os = :COD_OS)";

// Folds the item dates into order dates: latest forecast deliveries, earliest first pointing,
// latest last pointing and earliest minimum start. The left join starts from TOS_AUX, so items
// without an indicator row add only nulls, which min and max skip.
inline constexpr std::string_view kDatasOrdensServicoDoServico =
    "select max(TKPI_OS_AUX.PCP_DT_PREVIS_ENTREGA_DDO) as PCP_DT_PREVIS_ENTREGA_DDO, "
    "max(TKPI_OS_AUX.PCP_DT_PREVIS_ENT_PP_REST) as PCP_DT_PREVIS_ENT_PP_REST, "
    "min(TKPI_OS_AUX.PCP_OS_DT_PRIMEIRO_APONT) as PCP_OS_DT_PRIMEIRO_APONT, "
    "max(TKPI_OS_AUX.PCP_OS_DT_ULTIMO_APONT) as PCP_OS_DT_ULTIMO_APONT, "
    "min(TKPI_OS_AUX.PCP_DT_INICIO_MINIMO) as PCP_DT_INICIO_MINIMO from TOS_AUX left join TKPI_OS_AUX on "
    "(TOS_AUX.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and (TOS_AUX.COD_OS = TKPI_OS_AUX.COD_OS) and "
    "(TOS_AUX.CODIGO = TKPI_OS_AUX.COD_OS_AUX) where (TOS_AUX.COD_EMPRESA = :COD_EMPRESA) and "
    "(TOS_AUX.COD_OS = :COD_OS)";

// Writes the order indicators into TKPI_OS. The order code is bound as :CODIGO, not :COD_OS, and
// every listed column, including the last-update stamp, is replaced.
inline constexpr std::string_view kAtualizarServico =
    "update TKPI_OS set TKPI_OS.PCP_SERV_HR_PREVISTA = :PCP_SERV_HR_PREVISTA, TKPI_OS.PCP_SERV_HR_REALIZADA = "
    ":PCP_SERV_HR_REALIZADA, TKPI_OS.PCP_SERV_HR_RESTANTES = :PCP_SERV_HR_RESTANTES, TKPI_OS.PCP_SERV_PERCENTUAL = "
    ":PCP_SERV_PERCENTUAL, TKPI_OS.PCP_SERV_RAZAO_CRITICA = :PCP_SERV_RAZAO_CRITICA, "
    "TKPI_OS.PCP_SERV_RAZAO_FATURAMENT = :PCP_SERV_RAZAO_FATURAMENT, TKPI_OS.PCP_TEMPO_ESPERA = :PCP_TEMPO_ESPERA, "
    "TKPI_OS.PCP_DT_PREVIS_ENTREGA_DDO = :PCP_DT_PREVIS_ENTREGA_DDO, TKPI_OS.PCP_DT_PREVIS_ENT_PP_REST = "
    ":PCP_DT_PREVIS_ENT_PP_REST, TKPI_OS.PCP_DT_ULT_ATU_INDICADOR = :PCP_DT_ULT_ATU_INDICADOR, "
    "TKPI_OS.PCP_OS_DT_ULTIMO_APONT = :PCP_OS_DT_ULTIMO_APONT, TKPI_OS.PCP_OS_DT_PRIMEIRO_APONT = "
    ":PCP_OS_DT_PRIMEIRO_APONT, TKPI_OS.PCP_DT_INICIO_MINIMO = :PCP_DT_INICIO_MINIMO where (TKPI_OS.COD_EMPRESA = "
    ":COD_EMPRESA) and (TKPI_OS.COD_OS = :CODIGO)";

// Derives the order's planned start and completion from its items: the earliest item planned start
// and the latest item planned completion, stamped with the current time. It reads what
// kPrevisaoOrdemServico wrote, so it gives current values only after the item dates are updated.
inline constexpr std::string_view kPrevisaoServico =
    "update TKPI_OS set TKPI_OS.PCP_DT_ULT_ATU_INDICADOR = GETDATE(), TKPI_OS.DT_INICIO_PREVISTO = ( select "
    "min(TKPI_OS_AUX.DT_INICIO_PRESVISTO) from TKPI_OS_AUX where (TKPI_OS_AUX.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and "
    "(TKPI_OS_AUX.COD_OS = TKPI_OS.COD_OS) ), TKPI_OS.DT_PREV_CON_SERVICO = ( select max(TKPI_OS_AUX.DT_PREV_CON_OS) "
    "from TKPI_OS_AUX where (TKPI_OS_AUX.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = "
    "TKPI_OS.COD_OS) ) where (TKPI_OS.COD_EMPRESA = :COD_EMPRESA) and (TKPI_OS.COD_OS = :COD_OS)";

// --- Minimum start dates and planned dates ---------------------------------------------------------------

/// Duration data of every process of an item, in SEQ order (one read per item instead of one per process).
inline constexpr std::string_view kDuracaoProcessosOrdemServico =
    "select TPRO_PRO.CODIGO, TPRO_PRO.TP_SERVICO_COMO_SER_TER, TPRO_PRO.FINALIZADO, TPRO_PRO.TOTAL_HRS, "
    "TCFG_FILA_DDO.TEMPO_TAKT, TCFG_FILA_DDO.DESVIO_PADRAO, TCFG_FILA_DDO.DESVIO_PADRAO_DESPERDICIO, "
    "TCFG_FILA_DDO.TEMPO_DESPERDICIO, (TPRO_PRO.TOTAL_HRS * 24) as SER_TER_TOTAL_HRS, "
    "TSUB_GRUPO_SERV_TER.TEMPO_TAKT as SER_TER_TEMPO_TAKT, TSUB_GRUPO_SERV_TER.DESVIO_PADRAO as "
    "SER_TER_DESVIO_PADRAO, 0 as SER_TER_DESVIO_PADRAO_DESPERDICIO, 0 as SER_TER_TEMPO_DESPERDICIO from TPRO_PRO "
    "left join TCFG_FILA_DDO on (TPRO_PRO.COD_EMPRESA = TCFG_FILA_DDO.COD_EMPRESA) and (TPRO_PRO.COD_TP_SERVICO = "
    "TCFG_FILA_DDO.COD_TP_MAQU) left join TSERV_TE on (TSERV_TE.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and "
    "(TSERV_TE.COD_OS = TPRO_PRO.COD_OS) and (TSERV_TE.COD_OS_AUX = TPRO_PRO.COD_OS_AUX) and (TSERV_TE.AUT_ = "
    "TPRO_PRO.COD_SERV_TERCEIRO) left join TSUB_GRUPO_SERV_TER on (TSERV_TE.COD_EMPRESA = "
    "TSUB_GRUPO_SERV_TER.COD_EMPRESA) and (TSERV_TE.COD_GRUPO_SERV_TER = TSUB_GRUPO_SERV_TER.COD_GRUPO_SERV_TER) "
    "and (TSERV_TE.COD_SUB_GRU_SERV_TER = TSUB_GRUPO_SERV_TER.CODIGO) where (TPRO_PRO.COD_EMPRESA = :COD_EMPRESA) "
    "and (TPRO_PRO.COD_OS = :COD_OS) and (TPRO_PRO.COD_OS_AUX = :COD_OS_AUX) order by TPRO_PRO.SEQ";

// Copies the order's due date to an item that has none, or one below day 1000 (the same threshold
// the date walks use for missing dates). An item with a valid date keeps it; an item at 0 takes
// the order's date, which may itself be missing.
inline constexpr std::string_view kPreencherDtPrevistaOrdemServico =
    "update tos_aux set tos_aux.dt_prevista = ( select tos.dt_prevista from tos where (tos.cod_empresa = "
    "tos_aux.cod_empresa) and (tos.codigo = tos_aux.cod_os) ) where (tos_aux.cod_empresa = :COD_EMPRESA) and "
    "(tos_aux.cod_os = :COD_OS) and (tos_aux.codigo = :COD_OS_AUX) and ((tos_aux.dt_prevista is null) or "
    "(tos_aux.dt_prevista < 1000))";

/// The items of an order with every column the walks use: the structure (normal and factory), the due and
/// approval dates, the hours stored by the previous calculation and the outsourced hours.
inline constexpr std::string_view kCarregarEstruturaOrdensServico =
    "select TOS_AUX.COD_EMPRESA, TOS_AUX.COD_OS, TOS_AUX.CODIGO as COD_OS_AUX, TOS_AUX.OS_PAI, "
    "TOS_AUX.PREDECESSORA1, TOS_AUX.PREDECESSORA2, TOS_AUX.DT_PREVISTA, TOS.PCP_CALCULA_INICIO_MINIMO, "
    "TOS.DT_APROVACAO, TOS_AUX.PRJ_TASKINDEXFIELD, TOS_AUX.PREDECESSORAS as PRJ_PREDECESSORAS, "
    "TKPI_OS_AUX.pcp_os_hr_prevista, ( select coalesce(sum(TOTAL_HRS), 0) * 24 from TPRO_PRO inner join TTP_MAQU "
    "on (TTP_MAQU.COD_EMPRESA = TPRO_PRO.COD_EMPRESA) and (TTP_MAQU.CODIGO = TPRO_PRO.COD_TP_SERVICO) where "
    "(TPRO_PRO.COD_EMPRESA = tos_aux.cod_empresa) and (TPRO_PRO.COD_OS = tos_aux.cod_os) and (TPRO_PRO.COD_OS_AUX "
    "= tos_aux.codigo) and (coalesce(TTP_MAQU.SERVICO_TERCEIRO, 0) = 1) ) as total_horas_st from TOS_AUX inner "
    "join TOS on (TOS_AUX.COD_EMPRESA = TOS.COD_EMPRESA) and (TOS_AUX.COD_OS = TOS.CODIGO) left join TKPI_OS_AUX "
    "on (TKPI_OS_AUX.COD_EMPRESA = TOS_AUX.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = TOS_AUX.COD_OS) and "
    "(TKPI_OS_AUX.COD_OS_AUX = TOS_AUX.CODIGO) where (TOS_AUX.COD_EMPRESA = :COD_EMPRESA) and (TOS_AUX.COD_OS = "
    ":COD_OS) order by TOS_AUX.COD_EMPRESA, TOS_AUX.COD_OS, TOS_AUX.CODIGO, TOS_AUX.PREDECESSORA1, "
    "TOS_AUX.PREDECESSORA2";

// Order-level inputs of the limit rule: with PCP_CALCULA_INICIO_MINIMO nonzero the due date bounds
// the start, otherwise the approval date does, as in the item walks.
inline constexpr std::string_view kDataLimiteServico =
    "select TOS.DT_PREVISTA, TOS.PCP_CALCULA_INICIO_MINIMO, TOS.DT_APROVACAO from TOS where (TOS.COD_EMPRESA = "
    ":COD_EMPRESA) and (TOS.CODIGO = :COD_OS)";

// Stores the planned start and end of one process and stamps it with the current time; the columns
// are named exactly as the table spells them.
inline constexpr std::string_view kAtualizarDatasPrevistasProcesso =
    "update TKPI_PRO_PRO set TKPI_PRO_PRO.PCP_DT_ULT_ATU_INDICADOR = GETDATE(), TKPI_PRO_PRO.DT_INCIO_PREVISTO = "
    ":DT_INCIO_PREVISTO, TKPI_PRO_PRO.DT_TERMINO_PREVISTO = :DT_TERMINO_PREVISTO where (TKPI_PRO_PRO.COD_EMPRESA = "
    ":COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = :COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = :COD_OS_AUX) and "
    "(TKPI_PRO_PRO.COD_PROCESSO = :CODIGO)";

// Sets the need date of every material list line of one item to the same bound value.
inline constexpr std::string_view kAtualizarNecessidadeListaMateriais =
    "update TLIS_MAT set TLIS_MAT.DT_NECESSIDADE = :DT_NECESSIDADE where (TLIS_MAT.COD_EMPRESA = :COD_EMPRESA) and "
    "(TLIS_MAT.COD_OS = :COD_OS) and (TLIS_MAT.COD_OS_AUX = :COD_OS_AUX)";

// The request lines are those of the item's company: the inner list names that company by the parameter
// rather than by the outer row, so it is read once and each of its lines found by its key. Tied to the outer
// row, SQLite would read the list again for every request line of the company.
inline constexpr std::string_view kAtualizarNecessidadeSolicitacaoMateriais =
    "update tsol_max set tsol_max.DT_NECESSIDADE = :DT_NECESSIDADE where (tsol_max.cod_empresa = :COD_EMPRESA) and "
    "( tsol_max.guid_linha in ( select tsol_max_os.guid_pai from tsol_max_os where (tsol_max_os.cod_empresa = "
    ":COD_EMPRESA) and (tsol_max_os.cod_os = :COD_OS) and (tsol_max_os.cod_os_aux = :COD_OS_AUX) ) )";

// Derives an item's planned start and completion from its processes: the earliest process start
// and the latest process end. It reads the values written by kAtualizarDatasPrevistasProcesso, so
// those are written first; an item without process rows gets nulls.
inline constexpr std::string_view kPrevisaoOrdemServico =
    "update TKPI_OS_AUX set TKPI_OS_AUX.PCP_DT_ULT_ATU_INDICADOR = GETDATE(), TKPI_OS_AUX.DT_INICIO_PRESVISTO = ( "
    "select min(TKPI_PRO_PRO.DT_INCIO_PREVISTO) from TKPI_PRO_PRO where (TKPI_PRO_PRO.COD_EMPRESA = "
    "TKPI_OS_AUX.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = TKPI_OS_AUX.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = "
    "TKPI_OS_AUX.COD_OS_AUX) ), TKPI_OS_AUX.DT_PREV_CON_OS = ( select max(TKPI_PRO_PRO.DT_TERMINO_PREVISTO) from "
    "TKPI_PRO_PRO where (TKPI_PRO_PRO.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA) and (TKPI_PRO_PRO.COD_OS = "
    "TKPI_OS_AUX.COD_OS) and (TKPI_PRO_PRO.COD_OS_AUX = TKPI_OS_AUX.COD_OS_AUX) ) where (TKPI_OS_AUX.COD_EMPRESA = "
    ":COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = :COD_OS) and (TKPI_OS_AUX.COD_OS_AUX = :COD_OS_AUX)";

// --- Construction ----------------------------------------------------------------------------------------

inline constexpr std::string_view kCfgDdo =
    "select TCFG_SER.DDO_ATIVO, TCFG_SER.DDO_ATUALI_DT_NECESSIDADE from  TCFG_SER where (TCFG_SER.COD_EMPRESA = 1)";

}  // namespace krx::engines::indicators::sql
