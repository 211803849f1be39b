// SQL texts of the periodic-statistics engine (T-SQL; the SQLite backend translates them). The company list
// ("(1, 2)", built from TEMPRESA), the OEE column and the period filters are spliced in; everything else is
// bound as named parameters (:DT_INI and :DT_FIM are the start and the end of the period).
#pragma once

#include <string>
#include <string_view>

namespace krx::engines::statistics::sql {

/// The order-indicator rows of orders that no longer exist. Written with "not exists" rather than
/// "COD_OS not in (the codes of the company's orders)": the same rows (both codes are non-null keys), but an
/// embedded database evaluates the correlated list once per row (19 s on 5,000 orders instead of 20 ms).
inline constexpr std::string_view kExcluirItensInvalidos =
    "delete from\t TKPI_OS where\tnot exists\t( select\tTOS.CODIGO from\t  TOS where\t "
    "(TOS.COD_EMPRESA = TKPI_OS.COD_EMPRESA) and (TOS.CODIGO = TKPI_OS.COD_OS) )";

/// The TKPI row of a period: ANO always, MES for months and days, SEMANA for weeks and days, DIA for days
/// (`tipo` 1 = month, 2 = week, 3 = day), bound as :COD_EMPRESA, :TIPO_INDICADOR, :ANO, :MES, :SEMANA, :DIA.
std::string codigoKpi(int tipo);
inline constexpr std::string_view kInserirKpi =
    "insert into TKPI( COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA) values ( :COD_EMPRESA, "
    ":CODIGO, :TIPO_INDICADOR, :ANO, :MES, :SEMANA, :DIA)";

// --- Services -----------------------------------------------------------------------------------------

std::string servicosConcluidos(std::string_view empresas);
std::string servicosConcluidosDtEntrega(std::string_view empresas);
std::string servicosIniciados(std::string_view empresas);
std::string maiorEsperaServico(std::string_view empresas);
std::string servicoMaiorEspera(std::string_view empresas);  // :MAIOR_ESPERA_SERV

// --- Order items ----------------------------------------------------------------------------------------

std::string ordensConcluidas(std::string_view empresas);
std::string ordensIniciadas(std::string_view empresas);
std::string maiorEsperaOrdem(std::string_view empresas);
std::string ordemMaiorEspera(std::string_view empresas);  // :MAIOR_ESPERA_OS

// --- Process steps --------------------------------------------------------------------------------------

std::string processosConcluidos(std::string_view empresas);
std::string processosIniciados(std::string_view empresas);
std::string piorRelacaoTempo(std::string_view empresas);
std::string melhorRelacaoTempo(std::string_view empresas);
std::string horasSetup(std::string_view empresas);
std::string horasProducao(std::string_view empresas);
std::string horasTempoEspera(std::string_view empresas);
std::string horasMotivoParada(std::string_view empresas);
std::string processoMaiorEspera(std::string_view empresas);
std::string maiorTempoMotivoParada(std::string_view empresas);

// --- OEE extremes -----------------------------------------------------------------------------------------

/// The best (`melhor`) or worst row of TOEE by `coluna` (PERFORMANCE, DISPONIBILIDADE, QUALIDADE or OEE) for
/// the period of type `tipo` (0 year, 1 month, 2 week, 3 day) and its calendar values.
std::string extremoOee(std::string_view empresas, std::string_view coluna, bool melhor, int tipo, int ano, int mes,
                       int semana, int dia);

// --- Updates of the period's row ------------------------------------------------------------------------

inline constexpr std::string_view kAtualizarServicos =
    "update TKPI set TKPI.QTDE_SERVICOS_CONCLU = :QTDE_SERVICOS_CONCLU, TKPI.PERC_SERV_CONC_DT_ENTREGA = "
    ":PERC_SERV_CONC_DT_ENTREGA, TKPI.QTDE_SERVICOS_INICIA = :QTDE_SERVICOS_INICIA, TKPI.MAIOR_ESPERA_SERV = "
    ":MAIOR_ESPERA_SERV, TKPI.MAIOR_ESPERA_SERV_CODIGO = :MAIOR_ESPERA_SERV_CODIGO where  (TKPI.COD_EMPRESA = "
    ":COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)";

inline constexpr std::string_view kAtualizarOrdens =
    "update TKPI set TKPI.QTDE_ORDEM_SERVICO_CONCLU = :QTDE_ORDEM_SERVICO_CONCLU, TKPI.QTDE_ORDEM_SERVICO_INICIA = "
    ":QTDE_ORDEM_SERVICO_INICIA, TKPI.MAIOR_ESPERA_OS = :MAIOR_ESPERA_OS, TKPI.MAIOR_ESPERA_OS_COD_SERV = "
    ":MAIOR_ESPERA_OS_COD_SERV, TKPI.MAIOR_ESPERA_OS_COD_OS = :MAIOR_ESPERA_OS_COD_OS where  (TKPI.COD_EMPRESA = "
    ":COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)";

inline constexpr std::string_view kAtualizarProcessos =
    "update TKPI set TKPI.QTDE_OP_CONCLU = :QTDE_OP_CONCLU, TKPI.QTDE_OP_INICIA = :QTDE_OP_INICIA, "
    "TKPI.PIOR_REL_TMP_PRD = :PIOR_REL_TMP_PRD, TKPI.PIOR_REL_TMP_PRD_COD_SERV = :PIOR_REL_TMP_PRD_COD_SERV, "
    "TKPI.PIOR_REL_TMP_PRD_COD_OS = :PIOR_REL_TMP_PRD_COD_OS, TKPI.PIOR_REL_TMP_PRD_COD_OP = "
    ":PIOR_REL_TMP_PRD_COD_OP, TKPI.MELH_REL_TMP_PRD = :MELH_REL_TMP_PRD, TKPI.MELH_REL_TMP_PRD_COD_SERV = "
    ":MELH_REL_TMP_PRD_COD_SERV, TKPI.MELH_REL_TMP_PRD_COD_OS = :MELH_REL_TMP_PRD_COD_OS, "
    "TKPI.MELH_REL_TMP_PRD_COD_OP = :MELH_REL_TMP_PRD_COD_OP, TKPI.TOTAL_HRS_SETUP = :TOTAL_HRS_SETUP, "
    "TKPI.TOTAL_HRS_PRODUCAO = :TOTAL_HRS_PRODUCAO, TKPI.TOTAL_HRS_TEMPO_ESPERA = :TOTAL_HRS_TEMPO_ESPERA, "
    "TKPI.TOTAL_HRS_MOTIVO_PARADA = :TOTAL_HRS_MOTIVO_PARADA, TKPI.MAIOR_ESPERA_OP = :MAIOR_ESPERA_OP, "
    "TKPI.MAIOR_ESPERA_OP_COD_SERV = :MAIOR_ESPERA_OP_COD_SERV, TKPI.MAIOR_ESPERA_OP_COD_OS = "
    ":MAIOR_ESPERA_OP_COD_OS, TKPI.MAIOR_ESPERA_OP_COD_OP = :MAIOR_ESPERA_OP_COD_OP, TKPI.MAIOR_TMPO_MP = "
    ":MAIOR_TMPO_MP, TKPI.MAIOR_TMPO_MP_DT_INICIO = :MAIOR_TMPO_MP_DT_INICIO, TKPI.MAIOR_TMPO_MP_COD_OP = "
    ":MAIOR_TMPO_MP_COD_OP, TKPI.MAIOR_TMPO_MP_COD_MP = :MAIOR_TMPO_MP_COD_MP, TKPI.MAIOR_TMPO_MP_COD_MAQ = "
    ":MAIOR_TMPO_MP_COD_MAQ, TKPI.MAIOR_TMPO_MP_COD_FUNCIO = :MAIOR_TMPO_MP_COD_FUNCIO, TKPI.MAIOR_TMPO_MP_NOME_MP "
    "= :MAIOR_TMPO_MP_NOME_MP, TKPI.MAIOR_TMPO_MP_NOME_MAQ = :MAIOR_TMPO_MP_NOME_MAQ, "
    "TKPI.MAIOR_TMPO_MP_NOME_FUNCIO = :MAIOR_TMPO_MP_NOME_FUNCIO where  (TKPI.COD_EMPRESA = :COD_EMPRESA) and "
    "(TKPI.CODIGO = :CODIGO)";

inline constexpr std::string_view kAtualizarOee =
    "update TKPI set TKPI.MELHOR_PERFOR = :MELHOR_PERFOR, TKPI.MELHOR_PERFOR_COD_MAQ = :MELHOR_PERFOR_COD_MAQ, "
    "TKPI.MELHOR_PERFOR_NOME_MAQ = :MELHOR_PERFOR_NOME_MAQ, TKPI.MELHOR_DISPON = :MELHOR_DISPON, "
    "TKPI.MELHOR_DISPON_COD_MAQ = :MELHOR_DISPON_COD_MAQ, TKPI.MELHOR_DISPON_NOME_MAQ = :MELHOR_DISPON_NOME_MAQ, "
    "TKPI.MELHOR_QUALID = :MELHOR_QUALID, TKPI.MELHOR_QUALID_COD_MAQ = :MELHOR_QUALID_COD_MAQ, "
    "TKPI.MELHOR_QUALID_NOME_MAQ = :MELHOR_QUALID_NOME_MAQ, TKPI.MELHOR_OEE = :MELHOR_OEE, TKPI.MELHOR_OEE_COD_MAQ "
    "= :MELHOR_OEE_COD_MAQ, TKPI.MELHOR_OEE_NOME_MAQ = :MELHOR_OEE_NOME_MAQ, TKPI.PIOR_PERFOR = :PIOR_PERFOR, "
    "TKPI.PIOR_PERFOR_COD_MAQ = :PIOR_PERFOR_COD_MAQ, TKPI.PIOR_PERFOR_NOME_MAQ = :PIOR_PERFOR_NOME_MAQ, "
    "TKPI.PIOR_DISPON = :PIOR_DISPON, TKPI.PIOR_DISPON_COD_MAQ = :PIOR_DISPON_COD_MAQ, TKPI.PIOR_DISPON_NOME_MAQ = "
    ":PIOR_DISPON_NOME_MAQ, TKPI.PIOR_QUALID = :PIOR_QUALID, TKPI.PIOR_QUALID_COD_MAQ = :PIOR_QUALID_COD_MAQ, "
    "TKPI.PIOR_QUALID_NOME_MAQ = :PIOR_QUALID_NOME_MAQ, TKPI.PIOR_OEE = :PIOR_OEE, TKPI.PIOR_OEE_COD_MAQ = "
    ":PIOR_OEE_COD_MAQ, TKPI.PIOR_OEE_NOME_MAQ = :PIOR_OEE_NOME_MAQ where  (TKPI.COD_EMPRESA = :COD_EMPRESA) and "
    "(TKPI.CODIGO = :CODIGO)";

}  // namespace krx::engines::statistics::sql
