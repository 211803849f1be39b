// SQL texts of the historical-statistics engine (T-SQL; the SQLite backend translates them). Values are
// bound as named parameters; only the company list (codes built from TEMPRESA), the weekly-row table names
// and the year/week pairs of the capacity band (numbers computed here) are spliced into the texts.
#pragma once

#include <string>
#include <string_view>

namespace krx::engines::historical_statistics::sql {

// --- Settings ------------------------------------------------------------------------------------------

inline constexpr std::string_view kOpcoes =
    "select TCFG_SER.DDO_CALCULA_AUTO_CFG_FILA, TCFG_SER.DDO_DEFINIR_NIV_CONF_AUTO, TCFG_SER.DDO_CALC_AUTO_HR_FILAS "
    "from TCFG_SER where (TCFG_SER.COD_EMPRESA = 1)";

inline constexpr std::string_view kDiasObjetivoFila =
    "select TCFG_SER.DDO_QTDE_DIAS_OBJ_FILA from TCFG_SER where (TCFG_SER.COD_EMPRESA = 1)";

inline constexpr std::string_view kGravarDiasObjetivoFila =
    "update TCFG_SER set TCFG_SER.DDO_QTDE_DIAS_OBJ_FILA = :DDO_QTDE_DIAS_OBJ_FILA where (TCFG_SER.COD_EMPRESA = 1)";

// --- Items ---------------------------------------------------------------------------------------------

inline constexpr std::string_view kMaquinas =
    "select tmaquina.codigo, tmaquina.nome from tmaquina where (tmaquina.cod_empresa = 1) and "
    "(coalesce(tmaquina.inativo, 0) = 0) order by tmaquina.codigo";

inline constexpr std::string_view kTiposServico =
    "select TTP_MAQU.TIPO, TTP_MAQU.CODIGO from TTP_MAQU where (TTP_MAQU.COD_EMPRESA = 1) and "
    "(coalesce(TTP_MAQU.MOTIVO_PARADA, 0) = 0) and (coalesce(TTP_MAQU.INATIVO, 0) = 0) order by TTP_MAQU.CODIGO";

inline constexpr std::string_view kSubGrupos =
    "select TSUB_GRUPO_SERV_TER.COD_GRUPO_SERV_TER, TSUB_GRUPO_SERV_TER.CODIGO as COD_SUB_GRUPO_SERV_TER, "
    "TSUB_GRUPO_SERV_TER.DESCRICAO from TSUB_GRUPO_SERV_TER where (TSUB_GRUPO_SERV_TER.COD_EMPRESA = 1) order by "
    "TSUB_GRUPO_SERV_TER.COD_GRUPO_SERV_TER, TSUB_GRUPO_SERV_TER.CODIGO";

/// Finished steps of the 90-day window of one item: machine (:COD_MAQUINA), service type (:COD_TP_SERVICO)
/// or sub-group (:COD_GRUPO_SERV_TER, :COD_SUB_GRU_SERV_TER); window :DT_INICIO to :DT_FIM.
std::string amostrasMaquina(std::string_view empresas);
std::string amostrasTipoServico(std::string_view empresas);
std::string amostrasSubGrupo(std::string_view empresas);

// --- Writes of the per-item statistics -----------------------------------------------------------------

inline constexpr std::string_view kAtualizarMaquina =
    "update\tTMAQUINA set\t\t  TMAQUINA.TEMPO_TAKT = :TEMPO_TAKT, TMAQUINA.TEMPO_DESPERDICIO = :TEMPO_DESPERDICIO, "
    "TMAQUINA.DESVIO_PADRAO = :DESVIO_PADRAO, TMAQUINA.DESVIO_PADRAO_DESPERDICIO = :DESVIO_PADRAO_DESPERDICIO, "
    "TMAQUINA.QTDE_AMOSTRA = :QTDE_AMOSTRA where\t (TMAQUINA.COD_EMPRESA = :COD_EMPRESA) and (TMAQUINA.CODIGO = "
    ":COD_MAQUINA)";

inline constexpr std::string_view kAtualizarTipoServico =
    "update\tTTP_MAQU set\t\t  TTP_MAQU.TEMPO_TAKT = :TEMPO_TAKT, TTP_MAQU.TEMPO_DESPERDICIO = :TEMPO_DESPERDICIO, "
    "TTP_MAQU.DESVIO_PADRAO = :DESVIO_PADRAO, TTP_MAQU.DESVIO_PADRAO_DESPERDICIO = :DESVIO_PADRAO_DESPERDICIO, "
    "TTP_MAQU.QTDE_AMOSTRA = :QTDE_AMOSTRA where\t (TTP_MAQU.COD_EMPRESA = :COD_EMPRESA) and (TTP_MAQU.CODIGO = "
    ":COD_TP_MAQU) and (coalesce(TTP_MAQU.INATIVO, 0) = 0)";

inline constexpr std::string_view kAtualizarSubGrupo =
    "update TSUB_GRUPO_SERV_TER set TSUB_GRUPO_SERV_TER.DESVIO_PADRAO = :DESVIO_PADRAO, "
    "TSUB_GRUPO_SERV_TER.QTDE_AMOSTRA = :QTDE_AMOSTRA where (TSUB_GRUPO_SERV_TER.COD_EMPRESA = :COD_EMPRESA) and "
    "(TSUB_GRUPO_SERV_TER.COD_GRUPO_SERV_TER = :COD_GRUPO_SERV_TER) and (TSUB_GRUPO_SERV_TER.CODIGO = "
    ":COD_SUB_GRUPO_SERV_TER)";

inline constexpr std::string_view kAtualizarSubGrupoTakt =
    "update TSUB_GRUPO_SERV_TER set TSUB_GRUPO_SERV_TER.TEMPO_TAKT = :TEMPO_TAKT, TSUB_GRUPO_SERV_TER.DESVIO_PADRAO = "
    ":DESVIO_PADRAO, TSUB_GRUPO_SERV_TER.QTDE_AMOSTRA = :QTDE_AMOSTRA where (TSUB_GRUPO_SERV_TER.COD_EMPRESA = "
    ":COD_EMPRESA) and (TSUB_GRUPO_SERV_TER.COD_GRUPO_SERV_TER = :COD_GRUPO_SERV_TER) and "
    "(TSUB_GRUPO_SERV_TER.CODIGO = :COD_SUB_GRUPO_SERV_TER)";

// --- Weekly rows (TKPI_INFO_MAQUINA by COD_MAQUINA, TKPI_TP_SERVICO by COD_TP_SERVICO) --------------------

/// The row of (:COD_EMPRESA, :ANO, :SEMANA, :CODIGO_ITEM), TIPO_INDICADOR 2.
std::string localizarSemana(std::string_view tabela, std::string_view colunaItem);
/// Inserts it: :COD_EMPRESA, :CODIGO, :CODIGO_ITEM, :NOME, :ANO, :MES, :SEMANA, :SEMANA_ANO.
std::string inserirSemana(std::string_view tabela, std::string_view colunaItem, std::string_view colunaNome);
/// Measured hours and booked sums of the row :CODIGO.
std::string atualizarSemana(std::string_view tabela);

/// Booked hours between :DT_INICIO and :DT_FIM of a machine (:COD_MAQUINA) or a service type
/// (:COD_TP_MAQUINA): set-up (:COD_MOT_PAR_SETUP), production, and stops other than set-up.
std::string horasSetup(std::string_view empresas, bool tipoServico);
std::string horasProducao(std::string_view empresas, bool tipoServico);
std::string horasParada(std::string_view empresas, bool tipoServico);

// --- Queue configuration -------------------------------------------------------------------------------

inline constexpr std::string_view kCfgFilaDdo =
    "select TCFG_FILA_DDO.CODIGO, TCFG_SER.DDO_QTDE_DIAS_OBJ_FILA, TCFG_FILA_DDO.QTDE_MINIMA_OP_FILA, "
    "TCFG_FILA_DDO.QTDE_MINIMA_HRS_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA, "
    "TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA_OBJ, TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA_OBJ from TCFG_FILA_DDO left join "
    "TCFG_SER on (TCFG_SER.COD_EMPRESA = TCFG_FILA_DDO.COD_EMPRESA) where (TCFG_FILA_DDO.COD_EMPRESA = 1) and "
    "(TCFG_FILA_DDO.COD_TP_MAQU = :COD_TP_MAQU)";

inline constexpr std::string_view kSequenciaFilaDdo =
    "select coalesce(max(TCFG_FILA_DDO.SEQUENCIA), 0) + 1 as SEQUENCIA from TCFG_FILA_DDO where "
    "(TCFG_FILA_DDO.COD_EMPRESA = 1)";

inline constexpr std::string_view kInserirCfgFilaDdo =
    "insert into TCFG_FILA_DDO ( COD_EMPRESA, CODIGO, COD_TP_MAQU, NOME_TP_MAQU, SEQUENCIA, QTDE_MINIMA_OP_FILA, "
    "QTDE_MINIMA_HRS_FILA, QTDE_MAXIMA_OP_FILA, QTDE_MAXIMA_HRS_FILA, QTDE_MAXIMA_OP_FILA_OBJ, "
    "QTDE_MAXIMA_HRS_FILA_OBJ, TEMPO_TAKT, TEMPO_DESPERDICIO, DESVIO_PADRAO, DESVIO_PADRAO_DESPERDICIO ) values ( "
    ":COD_EMPRESA, :CODIGO, :COD_TP_MAQU, :NOME_TP_MAQU, :SEQUENCIA, :QTDE_MINIMA_OP_FILA, :QTDE_MINIMA_HRS_FILA, "
    ":QTDE_MAXIMA_OP_FILA, :QTDE_MAXIMA_HRS_FILA, :QTDE_MAXIMA_OP_FILA_OBJ, :QTDE_MAXIMA_HRS_FILA_OBJ, :TEMPO_TAKT, "
    ":TEMPO_DESPERDICIO, :DESVIO_PADRAO, :DESVIO_PADRAO_DESPERDICIO )";

inline constexpr std::string_view kAtualizarCfgFilaDdo =
    "update TCFG_FILA_DDO set TCFG_FILA_DDO.DESVIO_PADRAO = :DESVIO_PADRAO, TCFG_FILA_DDO.DESVIO_PADRAO_DESPERDICIO "
    "= :DESVIO_PADRAO_DESPERDICIO, TCFG_FILA_DDO.TEMPO_TAKT = :TEMPO_TAKT, TCFG_FILA_DDO.TEMPO_DESPERDICIO = "
    ":TEMPO_DESPERDICIO, TCFG_FILA_DDO.QTDE_MINIMA_OP_FILA = :QTDE_MINIMA_OP_FILA, "
    "TCFG_FILA_DDO.QTDE_MINIMA_HRS_FILA = :QTDE_MINIMA_HRS_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA = "
    ":QTDE_MAXIMA_OP_FILA, TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA = :QTDE_MAXIMA_HRS_FILA, "
    "TCFG_FILA_DDO.QTDE_MAXIMA_OP_FILA_OBJ = :QTDE_MAXIMA_OP_FILA_OBJ, TCFG_FILA_DDO.QTDE_MAXIMA_HRS_FILA_OBJ = "
    ":QTDE_MAXIMA_HRS_FILA_OBJ where (TCFG_FILA_DDO.COD_EMPRESA = :COD_EMPRESA) and (TCFG_FILA_DDO.CODIGO = "
    ":CODIGO) and (TCFG_FILA_DDO.COD_TP_MAQU = :COD_TP_MAQU)";

// --- Confidence level ----------------------------------------------------------------------------------

inline constexpr std::string_view kHorasAtrasadas =
    "select sum(TKPI_OS_AUX.PCP_OS_HR_PREVISTA) as HORAS from TOS_AUX inner join TOS on (TOS.COD_EMPRESA = "
    "TOS_AUX.COD_EMPRESA) and (TOS.CODIGO = TOS_AUX.COD_OS) inner join TKPI_OS on (TKPI_OS.COD_EMPRESA = "
    "TOS.COD_EMPRESA) and (TKPI_OS.COD_OS = TOS.CODIGO) inner join TKPI_OS_AUX on (TKPI_OS_AUX.COD_EMPRESA = "
    "TOS_AUX.COD_EMPRESA) and (TKPI_OS_AUX.COD_OS = TOS_AUX.COD_OS) and (TKPI_OS_AUX.COD_OS_AUX = TOS_AUX.CODIGO) "
    "where (TOS_AUX.COD_EMPRESA = 1) and (coalesce(TKPI_OS_AUX.PCP_OS_PERCENTUAL, 0) < 100) and (TOS.APROVADO = 1) "
    "and (coalesce(TKPI_OS.PCP_SERV_PERCENTUAL, 0) < 100) and (coalesce(TOS.CONCLUIDO, 0) = 0) and "
    "(coalesce(TOS.CANCELADO, 0) = 0) and (coalesce(TKPI_OS_AUX.PCP_OS_DT_PRIMEIRO_APONT, 0) < 1000) and "
    "(coalesce(TKPI_OS_AUX.PCP_OS_COM_PROBLEMA, 0) = 0) and (coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) = 0) and "
    "((coalesce(TKPI_OS_AUX.PCP_DT_INICIO_MINIMO, 0) < 1000) or (TKPI_OS_AUX.PCP_DT_INICIO_MINIMO <= getdate()))";

/// The latest four weekly production totals. Newest by ISO week-year and week: the month of a weekly row
/// is the month of a day of the week, so ordering by it would put the first week of a year, started in
/// December, after weeks of later months.
inline constexpr std::string_view kProducaoSemanal =
    "select top 4 TKPI.TOTAL_HRS_PRODUCAO from TKPI where (TKPI.COD_EMPRESA = 1) and (TKPI.TIPO_INDICADOR = 2) and "
    "(TKPI.TOTAL_HRS_PRODUCAO > 0) order by TKPI.ANO desc, TKPI.SEMANA desc";

inline constexpr std::string_view kAumentarNivelConfianca =
    "update\tTCFG_SER set\t\t  TCFG_SER.DDO_NIVEL_CONFIANCA = TCFG_SER.DDO_NIVEL_CONFIANCA + 1 where "
    "(TCFG_SER.COD_EMPRESA = 1) and (TCFG_SER.DDO_NIVEL_CONFIANCA < 7)";

inline constexpr std::string_view kDiminuirNivelConfianca =
    "update\tTCFG_SER set\t\t  TCFG_SER.DDO_NIVEL_CONFIANCA = TCFG_SER.DDO_NIVEL_CONFIANCA - 1 where "
    "(TCFG_SER.COD_EMPRESA = 1) and (TCFG_SER.DDO_NIVEL_CONFIANCA > 0)";

// --- Future capacity -----------------------------------------------------------------------------------

/// Setup plus production hours of the item's weekly rows with production among the (ANO, SEMANA) pairs
/// `semanas` ("((ANO = 2024) and (SEMANA = 3)) or ...").
std::string amostrasBanda(std::string_view tabela, std::string_view colunaItem, std::string_view semanas);

std::string ultimaEntrega(std::string_view empresas);

/// Band of the week row :CODIGO and its planned hours reset to 0.
std::string atualizarBanda(std::string_view tabela);

/// Steps planned to end between :DT_INICIO and :DT_FIM not yet running: of a machine (:COD_MAQUINA, with
/// the unassigned steps of its type :COD_TP_MAQUINA shared among the type's machines) or of a type.
std::string passosPrevistosMaquina(std::string_view empresas);
std::string passosPrevistosTipoServico(std::string_view empresas);

/// Adds :HORAS to HRS_PREV_TOTAL of (:COD_EMPRESA, :ANO, :SEMANA, :CODIGO_ITEM).
std::string adicionarHorasPrevistas(std::string_view tabela, std::string_view colunaItem);

std::string horasPrevistasSemana(std::string_view tabela);
std::string gravarSaldo(std::string_view tabela);

// --- Company means -------------------------------------------------------------------------------------

inline constexpr std::string_view kTemposEmpresa =
    "select TOS.DT_APROVACAO, TKPI_OS.PCP_OS_DT_PRIMEIRO_APONT, TKPI_OS.PCP_OS_DT_ULTIMO_APONT from TKPI_OS inner "
    "join TOS on (TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and (TOS.CODIGO = TKPI_OS.COD_OS) where "
    "(TKPI_OS.COD_EMPRESA = 1) and (TKPI_OS.PCP_OS_DT_ULTIMO_APONT >= :DT_INICIO) and "
    "(TKPI_OS.PCP_OS_DT_ULTIMO_APONT <= :DT_FIM) and (TKPI_OS.PCP_SERV_PERCENTUAL = 100) and "
    "(coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) = 0) and (TOS.APROVADO = 1) and (coalesce(TOS.CANCELADO, 0) = 0)";

/// The TKPI row of company 1 of a period: TIPO_INDICADOR and ANO always, MES for months and days, SEMANA for
/// weeks and days, DIA for days.
std::string localizarKpi(int tipoIndicador);

inline constexpr std::string_view kInserirKpi =
    "insert into TKPI( COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) values ( :COD_EMPRESA, :CODIGO, "
    ":TIPO_INDICADOR, :ANO, :MES, :SEMANA, :DIA)";

inline constexpr std::string_view kAtualizarKpiPool =
    "update TKPI set    TKPI.TEMPO_MEDIO_POOL = :TEMPO_MEDIO_POOL, TKPI.DESVIO_PADRAO_POOL = :DESVIO_PADRAO_POOL "
    "where (TKPI.COD_EMPRESA = :COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)";

inline constexpr std::string_view kAtualizarKpiProducao =
    "update TKPI set    TKPI.TEMPO_MEDIO_PRODUCAO = :TEMPO_MEDIO_PRODUCAO, TKPI.DESVIO_PADRAO_PRODUCAO = "
    ":DESVIO_PADRAO_PRODUCAO where (TKPI.COD_EMPRESA = :COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)";

}  // namespace krx::engines::historical_statistics::sql
