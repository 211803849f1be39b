// Indicators of one process, one item and one order: hours, bookings, waiting times, percentages, ratios
// and the rows written to TKPI_PRO_PRO, TKPI_OS_AUX and TKPI_OS.
#include <algorithm>
#include <exception>

#include "base/clock.h"
#include "engines/indicators/indicators_calc.h"
#include "engines/indicators/indicators_calc_cache.h"
#include "engines/indicators/indicators_sql.h"
#include "foundation/dates.h"
#include "foundation/processos.h"
#include "foundation/time_helpers.h"

namespace krx::engines::indicators {

namespace {

// -1 marks a missing date in this file. Reads that find no row or only nulls return it.
constexpr TDateTime kSemData = -1;
// Dates below day 1000 count as missing. Here the limit is applied to the release date and to the
// first booking.
constexpr TDateTime kDiaMinimoValido = 1000;

std::string identificacao(int codEmpresa, int codOs) {
  return "\t\t\tCód. Empresa: " + std::to_string(codEmpresa) + ", Cód. Serviço: " + std::to_string(codOs);
}

// A date column read by an aggregate: null (no row, or all values null) is no date.
TDateTime dataOuNada(const db::Value& v) { return v.isNull() ? kSemData : v.asDateTime(); }

}  // namespace

// The routine header lines are written only when rotina is non-empty, which lets
// ConsultaServicoGuardada drop them. The identification, a blank line and the message always
// follow. linhaFinal adds one more blank line.
void TCalculoIndicadores::LogErroRotina(std::string_view rotina, const std::string& ident, const std::string& mensagem,
                                        bool linhaFinal) {
  if (!rotina.empty()) {
    LogRaw("\t\tErro em \"TDBThreadIndicadoresExecute." + std::string(rotina) + "\"!");
    LogRaw({});
  }
  LogRaw(ident);
  LogRaw({});
  LogRaw("\t\t\t" + mensagem);
  if (linhaFinal) LogRaw({});
}

// ---------------------------------------------------------------------------------------------------------
// Process.

TDateTime TCalculoIndicadores::TPRO_PRO_GetDtPrimeiroApontamento(int codEmpresa, int codOs, int codOsAux,
                                                                 const std::string& codProcesso,
                                                                 bool servicoTerceiro) {
  // Outsourced processes read one aggregate date, where null becomes kSemData. Own processes join
  // the first booking row's date and start columns into one value. When there is no booking row,
  // the date comes from ObterDataFimProcesso. Any exception is logged and gives kSemData.
  TDateTime data = kSemData;
  try {
    if (servicoTerceiro) {
      db::Query& q = Consulta(sql::kDtPrimeiroApontamentoTerceiro);
      q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux).bind("CODIGO", codProcesso);
      q.open();
      if (!q.eof()) data = dataOuNada(q.field("dt_primeiro_apont"));
      q.close();
    } else {
      db::Query& q = Consulta(sql::kDtPrimeiroApontamento);
      q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux).bind("CODIGO", codProcesso);
      q.open();
      const bool temApontamento = !q.eof();
      if (temApontamento) {
        data = foundation::dateFromTwoColumns(q.field("data").asDateTime(), q.field("inicio").asDateTime());
      }
      q.close();
      // The fallback runs only after the booking query is closed, and only when it returned no
      // row.
      if (!temApontamento) {
        data = foundation::ObterDataFimProcesso(conn_, codEmpresa, codOs, codOsAux, codProcesso, &cache_->processos);
      }
    }
  } catch (const std::exception& e) {
    LogErroRotina("TPRO_PRO_GetDtPrimeiroApontamento",
                  identificacao(codEmpresa, codOs) + ", Cód. Ordem de Serviço: " + std::to_string(codOsAux) +
                      ", Cód. Processo Produtivo: " + codProcesso,
                  e.what(), true);
    return kSemData;
  }
  return data;
}

void TCalculoIndicadores::CalcularIndicadoresProcesso(int codEmpresa, int codOs, bool servicoTerceiro,
                                                      const std::string& codProcesso, int codOsAux) {
  // Gathers the first booking, the last booking with its machine, and the release date (the end of
  // the previous process) with its machine. A machine code stays -1 when the lookup does not set
  // it.
  const TDateTime primeiro =
      TPRO_PRO_GetDtPrimeiroApontamento(codEmpresa, codOs, codOsAux, codProcesso, servicoTerceiro);

  TDateTime ultimo = kSemData;
  std::string nomeMaquinaUltimo;
  int maquinaUltimo = -1;
  foundation::ObterFimProcesso(conn_, codEmpresa, codOs, codOsAux, codProcesso, servicoTerceiro, ultimo,
                               nomeMaquinaUltimo, maquinaUltimo, &cache_->processos);

  TDateTime liberacao = kSemData;
  std::string nomeMaquinaAnterior;
  int maquinaAnterior = -1;
  foundation::ObterDataLiberacaoProcesso(conn_, codEmpresa, codOs, codOsAux, codProcesso, liberacao,
                                         nomeMaquinaAnterior, maquinaAnterior, &cache_->processos);

  // The waiting hours as ObterHorasEsperaProcesso gives them, from the release date read just above
  // (one release lookup per process instead of two).
  double espera = 0;
  // With no valid release date, the waiting time is 0. With no valid first booking, the current
  // time is the reference, so a process still waiting keeps adding hours on each run. A negative
  // result is clamped to 0.
  if (liberacao >= kDiaMinimoValido) {
    const TDateTime referencia = primeiro < kDiaMinimoValido ? now() : primeiro;
    espera = std::max(0.0, foundation::HorasEntre(referencia, liberacao));
  }

  // A failed update is logged and swallowed, so the caller goes on with the next process.
  try {
    db::Query& q = Consulta(sql::kAtualizarProcesso);
    q.bindDateOrNull("PCP_DT_PRIMEIRO_APONT", primeiro)
        .bindDateOrNull("PCP_DT_ULTIMO_APONT", ultimo)
        .bindDateOrNull("PCP_DT_CONCLU_PP_ANTERIOR", liberacao)
        .bind("PCP_COD_MAQ_ULTIMO_APONT", maquinaUltimo)
        .bind("PCP_COD_MAQ_PP_ANTERIOR", maquinaAnterior)
        .bindDateOrNull("pcp_dt_ult_atu_indicador", now())
        .bind("PCP_TEMPO_ESPERA", espera)
        .bind("cod_empresa", codEmpresa)
        .bind("cod_os", codOs)
        .bind("cod_os_aux", codOsAux)
        .bind("codigo", codProcesso);
    q.execute();
  } catch (const std::exception& e) {
    Log("\t\tErro atualizando indicadores da tabela de Processos Produtivos (TPRO_PRO)!");
    Log(std::string("\t\t") + e.what());
  }
}

// ---------------------------------------------------------------------------------------------------------
// Item.

double TCalculoIndicadores::ConsultaItemGuardada(std::string_view texto, std::string_view rotina, int codEmpresa,
                                                 int codOs, int codOsAux, bool data) {
  // Reads column 0 of a single-row query keyed by company, order and item, as a date or as a
  // number. No row, or an exception (logged under rotina), gives kSemData or 0, so callers cannot
  // tell an error from an empty result.
  try {
    db::Query& q = Consulta(texto);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux);
    q.open();
    double valor = data ? kSemData : 0;
    if (!q.eof()) {
      const db::Value v = q.field(0);
      valor = data ? dataOuNada(v) : v.asFloat();
    }
    q.close();
    return valor;
  } catch (const std::exception& e) {
    LogErroRotina(rotina, identificacao(codEmpresa, codOs) + ", Cód. Ordem de Serviço: " + std::to_string(codOsAux),
                  e.what(), false);
    return data ? kSemData : 0;
  }
}

void TCalculoIndicadores::CalcularIndicadoresOrdemServico(int codEmpresa, int codOs, bool calculaInicioMinimo,
                                                          int codOsAux) {
  // These defaults stand unless ObterCfgNivelConfianca sets them from the company configuration. z
  // and tipoTempo then drive every duration estimate below.
  double z = 2.0;
  int tipoTempo = 1;
  bool autoNivel = false;
  bool autoHoras = false;
  foundation::ObterCfgNivelConfianca(conn_, codEmpresa, z, autoNivel, autoHoras, tipoTempo);

  const double previstas = ConsultaItemGuardada(sql::kHorasPrevistasOrdemServico, "TOSAUX_GetHorasPrevistas",
                                                codEmpresa, codOs, codOsAux, false);
  const double realizadas = ConsultaItemGuardada(sql::kHorasRealizadasOrdemServico, "TOSAUX_GetHorasRealizadas",
                                                 codEmpresa, codOs, codOsAux, false);
  // This can be negative when realized hours exceed planned ones. It is written as it is.
  const double restantes = previstas - realizadas;
  const int percentual = percentualOrdemServico(previstas, realizadas);
  const TDateTime primeiro = ConsultaItemGuardada(sql::kDtPrimeiroApontamentoOrdemServico,
                                                  "TOSAUX_GetDtPrimeiroApontamento", codEmpresa, codOs, codOsAux, true);
  const TDateTime ultimo = ConsultaItemGuardada(sql::kDtUltimoApontamentoOrdemServico,
                                                "TOSAUX_GetDtUltimoApontamento", codEmpresa, codOs, codOsAux, true);
  const double espera = ConsultaItemGuardada(sql::kTempoEsperaOrdemServico, "TOSAUX_GetTempoEspera", codEmpresa,
                                             codOs, codOsAux, false);

  // This read is not guarded. An exception here leaves CalcularIndicadoresOrdemServico before any
  // row is written.
  double horasProducao = 0;
  {
    db::Query& q = Consulta(sql::kTotalHrsProducaoOrdemServico);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux);
    q.open();
    if (!q.eof()) horasProducao = q.field("TOTAL_HRS_PROD").asFloat();
    q.close();
  }
  const double valorAgregado = percValorAgregado(horasProducao, percentual, primeiro, ultimo, now());

  // Minimum start dates (the item's missing due date is filled first, then the order's items are walked).
  PreencherDtPrevista(codEmpresa, codOs, codOsAux);
  // The structure is loaded after the due date is filled, so the walks see it. One structure
  // serves both the accumulated time and the start-date walk, and the chain walk writes TEMPO_TAKT
  // fields into it.
  EstruturaItens estrutura = CarregarEstrutura(codEmpresa, codOs);
  const double acumulado = tempoTotAcumulado(estrutura, codOsAux);
  // This overload takes the loaded structure, so the fill and load are not repeated.
  const InicioMinimo inicio = CalcularInicioMinimo(estrutura, codEmpresa, codOs, calculaInicioMinimo, codOsAux, z, tipoTempo);

  // Material need dates change only when FDDO is active and its need-date option is on.
  if (opcoes_.FDDOAtivo && opcoes_.FDDOAtualizarDtNecessidade) {
    AtualizarDataNecessidade(codEmpresa, codOs, codOsAux, inicio.inicioMinimo);
  }
  // Process planned dates are chained from the minimum start, in the order the duration query
  // returns the processes.
  AtualizarDatasPrevistasProcessos(codEmpresa, codOs, codOsAux, DuracoesProcessos(codEmpresa, codOs, codOsAux, z, tipoTempo),
                                   inicio.inicioMinimo);

  // A failed update is logged. The FDDO forecast and the DDO information below still run.
  try {
    db::Query& q = Consulta(sql::kAtualizarOrdemServico);
    q.bindDateOrNull("PCP_DT_ULT_ATU_INDICADOR", now())
        .bind("PCP_OS_HR_PREVISTA", previstas)
        .bind("PCP_OS_HR_REALIZADA", realizadas)
        .bind("PCP_OS_HR_RESTANTES", restantes)
        .bind("PCP_OS_PERCENTUAL", percentual)
        .bindDateOrNull("PCP_OS_DT_PRIMEIRO_APONT", primeiro)
        .bindDateOrNull("PCP_OS_DT_ULTIMO_APONT", ultimo)
        .bind("PCP_TEMPO_ESPERA", espera)
        .bind("PCP_TEMPO_TOT_ACUMULADO", acumulado)
        .bindDateOrNull("PCP_DT_INICIO_MINIMO", inicio.inicioMinimo)
        .bindDateOrNull("PCP_DT_INI_MINIMO_PP_REST", inicio.inicioMinimoRestante)
        .bind("PCP_TOTAL_HRS_PRODUCAO", horasProducao)
        .bind("PCP_PERC_VL_AGREGADO", valorAgregado)
        .bind("COD_EMPRESA", codEmpresa)
        .bind("COD_OS", codOs)
        .bind("CODIGO", codOsAux);
    q.execute();
  } catch (const std::exception& e) {
    Log("\t\tErro atualizando indicadores da tabela de Ordens de Serviços (TOS_AUX)!");
    Log(std::string("\t\t") + e.what());
  }

  // This statement is not guarded. An exception here skips GravarInformacaoDdoOs.
  if (opcoes_.FDDOAtivo) {
    db::Query& q = Consulta(sql::kPrevisaoOrdemServico);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux);
    q.execute();
  }

  // The last step of the item calculation, reached whenever nothing above threw out of the method.
  foundation::GravarInformacaoDdoOs(conn_, opcoes_.FTipoCampoBlob, codEmpresa, codOs, codOsAux,
                                    sql::kInformacaoAguardandoProducao, false, false);
}

// ---------------------------------------------------------------------------------------------------------
// Order.

double TCalculoIndicadores::ConsultaServicoGuardada(std::string_view texto, std::string_view rotina, int codEmpresa,
                                                    int codOs, bool data, bool logarRotina) {
  // Same pattern as ConsultaItemGuardada, keyed by company and order only. With logarRotina false,
  // an empty routine is passed, so the error log has no header lines.
  try {
    db::Query& q = Consulta(texto);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
    q.open();
    double valor = data ? kSemData : 0;
    if (!q.eof()) {
      const db::Value v = q.field(0);
      valor = data ? dataOuNada(v) : v.asFloat();
    }
    q.close();
    return valor;
  } catch (const std::exception& e) {
    LogErroRotina(logarRotina ? rotina : std::string_view{}, identificacao(codEmpresa, codOs), e.what(), false);
    return data ? kSemData : 0;
  }
}

// No row gives kSemData. A value that is present is read straight through asDateTime, not through
// dataOuNada.
TDateTime TCalculoIndicadores::ObterDataPrevisaoEntregaServico(int codEmpresa, int codOs) {
  try {
    db::Query& q = Consulta(sql::kDataPrevisaoEntregaServico);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
    q.open();
    const TDateTime data = q.eof() ? kSemData : q.field("dt_prev_con_servico").asDateTime();
    q.close();
    return data;
  } catch (const std::exception& e) {
    LogErroRotina("TOS_GetRazaoCritica.ObterDataPrevisaoEntregaServico", identificacao(codEmpresa, codOs), e.what(),
                  false);
    return kSemData;
  }
}

void TCalculoIndicadores::CalcularIndicadoresServico(int codEmpresa, int codOs) {
  const double previstas =
      ConsultaServicoGuardada(sql::kHorasPrevistasServico, "TOS_GetHorasPrevistas", codEmpresa, codOs, false);
  const double realizadas =
      ConsultaServicoGuardada(sql::kHorasRealizadasServico, "TOS_GetHorasRealizadas", codEmpresa, codOs, false);
  const double restantes = previstas - realizadas;
  // The percentage is kept as a double here, while the item level uses an int.
  const double percentual = percentualServico(previstas, realizadas);

  const TDateTime previsaoEntrega = ObterDataPrevisaoEntregaServico(codEmpresa, codOs);
  // dateOf drops the time of day, so the ratio is measured from the start of today.
  const double critica = razaoCritica(restantes, previsaoEntrega, dateOf(now()));

  double faturamento = 0;
  // The order value is read only while hours remain. Otherwise the billing ratio stays 0, and a
  // read error is logged without the routine header.
  if (restantes > 0) {
    const double valor =
        ConsultaServicoGuardada(sql::kValorServico, "TOS_GetValorServico", codEmpresa, codOs, false, false);
    faturamento = razaoFaturamento(valor, restantes);
  }

  const double espera =
      ConsultaServicoGuardada(sql::kTempoEsperaServico, "TOS_GetTempoEspera", codEmpresa, codOs, false);

  TDateTime entregaDdo = kSemData;
  TDateTime entregaRestante = kSemData;
  TDateTime primeiro = kSemData;
  TDateTime ultimo = kSemData;
  TDateTime inicioMinimo = kSemData;
  {
    // The item-level dates of the order come back in one row. Each null column stays kSemData.
    db::Query& q = Consulta(sql::kDatasOrdensServicoDoServico);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
    q.open();
    if (!q.eof()) {
      entregaDdo = dataOuNada(q.field("PCP_DT_PREVIS_ENTREGA_DDO"));
      entregaRestante = dataOuNada(q.field("PCP_DT_PREVIS_ENT_PP_REST"));
      primeiro = dataOuNada(q.field("PCP_OS_DT_PRIMEIRO_APONT"));
      ultimo = dataOuNada(q.field("PCP_OS_DT_ULTIMO_APONT"));
      inicioMinimo = dataOuNada(q.field("PCP_DT_INICIO_MINIMO"));
    }
    q.close();
  }

  // A failed update is logged and swallowed. The FDDO forecast below still runs.
  try {
    db::Query& q = Consulta(sql::kAtualizarServico);
    q.bind("PCP_SERV_HR_PREVISTA", previstas)
        .bind("PCP_SERV_HR_REALIZADA", realizadas)
        .bind("PCP_SERV_HR_RESTANTES", restantes)
        .bind("PCP_SERV_PERCENTUAL", percentual)
        .bind("PCP_SERV_RAZAO_CRITICA", critica)
        .bind("PCP_SERV_RAZAO_FATURAMENT", faturamento)
        .bind("PCP_TEMPO_ESPERA", espera)
        .bindDateOrNull("PCP_DT_PREVIS_ENTREGA_DDO", entregaDdo)
        .bindDateOrNull("PCP_DT_PREVIS_ENT_PP_REST", entregaRestante)
        .bindDateOrNull("PCP_DT_ULT_ATU_INDICADOR", now())
        .bindDateOrNull("PCP_OS_DT_ULTIMO_APONT", ultimo)
        .bindDateOrNull("PCP_OS_DT_PRIMEIRO_APONT", primeiro)
        .bindDateOrNull("PCP_DT_INICIO_MINIMO", inicioMinimo)
        .bind("COD_EMPRESA", codEmpresa)
        .bind("CODIGO", codOs);
    q.execute();
  } catch (const std::exception& e) {
    Log("\t\tErro atualizando indicadores da tabela de Serviços (TOS)!");
    Log(std::string("\t\t") + e.what());
  }

  // The order forecast runs only with FDDO active and is not guarded, so an exception here reaches
  // the caller.
  if (opcoes_.FDDOAtivo) {
    db::Query& q = Consulta(sql::kPrevisaoServico);
    q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
    q.execute();
  }
}

}  // namespace krx::engines::indicators
