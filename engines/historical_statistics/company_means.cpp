// The company's mean pool time (approval to first booking) and production time (first to last booking) of
// the orders finished per day, week and month, written into TKPI.
#include <algorithm>
#include <exception>

#include "base/clock.h"
#include "engines/historical_statistics/historical_calc.h"
#include "engines/historical_statistics/historical_calc_internal.h"
#include "engines/historical_statistics/historical_sql.h"
#include "foundation/dates.h"
#include "foundation/guid.h"
#include "foundation/lookups.h"
#include "foundation/time_helpers.h"

namespace krx::engines::historical_statistics {

namespace {

// Spans of 750 hours or more are dropped by AdicionarAmostra before any statistics, along with
// spans of zero or fewer hours.
constexpr double kHorasMaximasAmostra = 750;

// A closed range: inicio is the first day of the period and fim is the end of its last day, so
// both bounds fall inside it.
struct Periodo {
  TDateTime inicio = 0;
  TDateTime fim = 0;
};

// Moves a date back to the first day of its month, so a day in the middle of a month gives the 1st
// of that month.
TDateTime InicioMes(TDateTime data) {
  const DateParts d = decodeDate(data);
  return encodeDate(d.year, d.month, 1);
}

// The period of TIPO_INDICADOR `tipo` (0 year, 1 month, 2 ISO week, 3 day) that holds `data`.
Periodo PeriodoDe(int tipo, TDateTime data) {
  // For tipo 1, a day in a 30-day month gives the 1st through the end of the 30th, using
  // daysInMonth. For tipo 2 it gives Monday through the end of Sunday (segunda + 6). Tipo 3 and
  // any other value fall to the single day.
  const DateParts d = decodeDate(data);
  switch (tipo) {
    case 0:
      return {encodeDate(d.year, 1, 1), foundation::endOfDay(encodeDate(d.year, 12, 31))};
    case 1:
      return {encodeDate(d.year, d.month, 1), foundation::endOfDay(encodeDate(d.year, d.month, daysInMonth(d.year, d.month)))};
    case 2: {
      const TDateTime segunda = foundation::startOfIsoWeek(data);
      return {segunda, foundation::endOfDay(segunda + 6)};
    }
    default:
      return {dateOf(data), foundation::endOfDay(data)};
  }
}

// Mean and sample deviation with the 3-sigma removal; both 0 when fewer than two samples remain.
std::pair<double, double> MediaDesvio(const std::vector<Amostra>& amostras) {
  // With 0 or 1 samples the outlier pass is skipped, so a single order stores 0 and not its own
  // duration.
  if (amostras.size() < 2) return {0.0, 0.0};
  const EstatisticaAmostras e = EstatisticaSemDiscrepantes(amostras);
  // Checked again because the 3-sigma pass can shrink the table.
  if (e.QtdeAmostra < 2) return {0.0, 0.0};
  return {e.TempoTakt, e.DesvioPadrao};
}

void AdicionarAmostra(std::vector<Amostra>& amostras, TDateTime fim, TDateTime inicio) {
  // Only positive spans under the cap become samples, so a pair in the wrong order adds nothing.
  // The waste hours stay 0 because only the TotalHrs mean and deviation are used here.
  const double horas = foundation::HorasEntre(fim, inicio);
  if (horas > 0 && horas < kHorasMaximasAmostra) amostras.push_back({horas, 0});
}

}  // namespace

// Each granularity passes its TIPO_INDICADOR (3 day, 2 week, 1 month) and its own configuration
// key, which holds the start of the last period saved.
void TCalculoEstatisticaHistorica::CalcularTempoMedioDiario() { CalcularTempoMedioPeriodos(3, kChaveTempoMedioDiario); }
void TCalculoEstatisticaHistorica::CalcularTempoMedioSemanal() { CalcularTempoMedioPeriodos(2, kChaveTempoMedioSemanal); }
void TCalculoEstatisticaHistorica::CalcularTempoMedioMensal() { CalcularTempoMedioPeriodos(1, kChaveTempoMedioMensal); }

void TCalculoEstatisticaHistorica::CalcularTempoMedioPeriodos(int tipoIndicador, std::string_view chave) {
  // The saved date never goes before InicioMinimoCaminhada, which limits how far back a missing or
  // old key makes the walk go.
  const TDateTime salva = std::max(foundation::ObterDataConfiguracao(conn_, chave), InicioMinimoCaminhada());
  const TDateTime agora = now();
  TDateTime inicio = 0;
  TDateTime fim = 0;
  std::string nome;
  // The start is snapped to the beginning of its period. The end is the end of the period that
  // holds now, so the current unfinished period is part of every run. Tipo 1 and any other value
  // take the monthly branch.
  switch (tipoIndicador) {
    case 3:
      inicio = dateOf(salva);
      fim = foundation::endOfDay(agora);
      nome = "diário";
      break;
    case 2:
      inicio = foundation::startOfIsoWeek(salva);
      fim = PeriodoDe(2, agora).fim;
      nome = "semanal";
      break;
    default:
      inicio = InicioMes(salva);
      fim = PeriodoDe(1, agora).fim;
      nome = "mensal";
      break;
  }
  Log("\tCalculando tempo médio de Pool e Produção " + nome + " da empresa desde \"" + TextoData(inicio) + "\"...");

  // Once a period failed, the later ones are still computed but their dates are not saved, so that the
  // next run starts again at the failed one.
  bool falhou = false;
  // Periods are stepped by k from the snapped start: +k days, +7k days, or incMonth by k so that
  // months of different lengths line up. The loop ends at the first start past fim.
  for (int k = 0;; ++k) {
    const TDateTime periodo = tipoIndicador == 3   ? inicio + k
                              : tipoIndicador == 2 ? inicio + 7 * k
                                                   : incMonth(inicio, k);
    if (periodo > fim) break;
    // On stop the final success line is not logged; the key keeps the last period saved.
    if (Terminado()) return;
    // semana and d are only needed here for the log text of the week or month.
    const foundation::TSemanaIso semana = foundation::IdentidadeSemana(periodo);
    const DateParts d = decodeDate(periodo);
    std::string texto;
    switch (tipoIndicador) {
      case 3:
        Log("\t\tCalculando tempo médio de Pool e Produção da empresa para o dia \"" + TextoData(periodo) + "\"");
        break;
      case 2:
        texto = std::to_string(semana.Semana) + "/" + std::to_string(semana.Ano);
        Log("\t\tCalculando tempo médio de Pool e Produção da empresa para a semana \"" + texto + "\"");
        break;
      default:
        texto = std::to_string(d.month) + "/" + std::to_string(d.year);
        Log("\t\tCalculando tempo médio de Pool e Produção para o mês da empresa \"" + texto + "\"");
        break;
    }
    try {
      CalcularTempoMedioPeriodo(tipoIndicador, periodo);
      // The saved value is the period's own start, so the next run resumes at this same period.
      // The newest period is recomputed each time while it is still open.
      if (!falhou) foundation::GravarDataConfiguracao(conn_, chave, periodo);
    } catch (const std::exception& e) {
      // From here on no later period moves the key, even if it succeeds.
      falhou = true;
      switch (tipoIndicador) {
        case 3:
          Log("\t\t\tErro ao calcular tempo médio de Pool e Produção diário (" +
              foundation::formatDateTime(foundation::kFmtDataHora, periodo) + ") da empresa!");
          break;
        case 2:
          Log("\t\t\tErro ao calcular tempo médio de Pool e Produção semanal da empresa (\"" + texto + "\")");
          break;
        default:
          Log("\t\t\tErro ao calcular tempo médio de Pool e Produção mensal da empresa (\"" + texto + "\")");
          break;
      }
      Log(std::string("\t\t\t") + e.what());
    }
  }
  // This line is logged even when some periods failed; only Terminado skips it.
  Log("\tCalculo de tempo médio de Pool e Produção " + nome + " para a empresa terminado com sucesso!");
}

void TCalculoEstatisticaHistorica::CalcularTempoMedioPeriodo(int tipoIndicador, TDateTime data) {
  const Periodo periodo = PeriodoDe(tipoIndicador, data);
  std::vector<Amostra> pool;
  std::vector<Amostra> producao;
  {
    db::Query& q = Consulta(std::string(sql::kTemposEmpresa));
    q.bind("DT_INICIO", db::Value::date(periodo.inicio));
    q.bind("DT_FIM", db::Value::date(periodo.fim));
    // The bounds of the whole period are bound as dates. Each row gives one pool sample and one
    // production sample.
    for (q.open(); !q.eof(); q.next()) {
      const TDateTime aprovacao = q.field("DT_APROVACAO").asDateTime();
      const TDateTime primeiro = q.field("PCP_OS_DT_PRIMEIRO_APONT").asDateTime();
      const TDateTime ultimo = q.field("PCP_OS_DT_ULTIMO_APONT").asDateTime();
      AdicionarAmostra(pool, primeiro, aprovacao);
      AdicionarAmostra(producao, ultimo, primeiro);
    }
    q.close();
  }

  // The period's row: a week is named by its ISO week-year, every other period by its calendar year.
  const TDateTime referencia = periodo.inicio;
  const DateParts d = decodeDate(referencia);
  const foundation::TSemanaIso semana = foundation::IdentidadeSemana(referencia);
  // A Monday in the last days of December can belong to ISO week 1 of the next year, so weeks take
  // semana.Ano; days and months take the calendar year.
  const int ano = tipoIndicador == 2 ? semana.Ano : d.year;
  std::string codigo;
  {
    // The SQL differs by tipo and only its key parts are bound: month uses ANO and MES, week uses
    // ANO and SEMANA, day uses ANO, MES, SEMANA and DIA.
    db::Query& q = Consulta(sql::localizarKpi(tipoIndicador));
    q.bind("TIPO_INDICADOR", tipoIndicador);
    q.bind("ANO", ano);
    if (tipoIndicador == 1 || tipoIndicador == 3) q.bind("MES", d.month);
    if (tipoIndicador == 2 || tipoIndicador == 3) q.bind("SEMANA", semana.Semana);
    if (tipoIndicador == 3) q.bind("DIA", d.day);
    q.open();
    if (!q.eof()) codigo = q.field("CODIGO").asString();
    q.close();
  }
  // A new row gets every date part whatever its tipo, so that each later lookup of this period
  // finds it.
  if (codigo.empty()) {
    codigo = foundation::NovoIdentificador();
    db::Query& q = Consulta(std::string(sql::kInserirKpi));
    q.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
    q.bind("CODIGO", codigo);
    q.bind("TIPO_INDICADOR", tipoIndicador);
    q.bind("ANO", ano);
    q.bind("MES", d.month);
    q.bind("SEMANA", semana.Semana);
    q.bind("DIA", d.day);
    q.execute();
  }

  // Pool and production are updated separately, each keyed by company and CODIGO. A side with
  // fewer than two usable samples writes 0 and 0.
  const auto [mediaPool, desvioPool] = MediaDesvio(pool);
  db::Query& p = Consulta(std::string(sql::kAtualizarKpiPool));
  p.bind("TEMPO_MEDIO_POOL", mediaPool);
  p.bind("DESVIO_PADRAO_POOL", desvioPool);
  p.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  p.bind("CODIGO", codigo);
  p.execute();

  const auto [mediaProducao, desvioProducao] = MediaDesvio(producao);
  db::Query& r = Consulta(std::string(sql::kAtualizarKpiProducao));
  r.bind("TEMPO_MEDIO_PRODUCAO", mediaProducao);
  r.bind("DESVIO_PADRAO_PRODUCAO", desvioProducao);
  r.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  r.bind("CODIGO", codigo);
  r.execute();
}

}  // namespace krx::engines::historical_statistics
