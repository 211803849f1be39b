// One historical-statistics run: the per-item statistics by day with their weekly rows and queue
// configuration, the confidence level, and the run's order.
#include "engines/historical_statistics/historical_calc.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include "base/clock.h"
#include "db/batch.h"
#include "db/transaction.h"
#include "engines/historical_statistics/historical_calc_internal.h"
#include "engines/historical_statistics/historical_sql.h"
#include "foundation/dates.h"
#include "foundation/guid.h"
#include "foundation/lookups.h"
#include "foundation/processos.h"
#include "foundation/sql_exec.h"
#include "foundation/time_helpers.h"

namespace krx::engines::historical_statistics {

namespace {

// Samples whose span is not strictly between 0 and 750 hours are dropped in Amostras. For example,
// a step left open for 800 hours is never a sample.
constexpr double kHorasMaximasAmostra = 750;

// Defaults of a new queue configuration row.
constexpr double kMinimoOpFila = 1;
constexpr double kMinimoHrsFila = 8;
constexpr double kMaximoOpFila = 1000;
constexpr double kMaximoHrsFila = 5000;

// One raw row of a sample query. Amostras collects all rows and closes the query before any
// HorasApontadas lookup runs, so the cached sample query is not open while other statements run on
// the connection.
struct LinhaAmostra {
  int codEmpresa = 0;
  int codOs = 0;
  int codOsAux = 0;
  std::string codProcesso;
  TDateTime inicio = 0;
  TDateTime fim = 0;
};

}  // namespace

// Only the first row is read, and a missing row leaves every flag false. A flag is true only when
// its column is exactly 1, so a stored 2 reads as false.
OpcoesEstatisticaHistorica LerOpcoesEstatisticaHistorica(db::Connection& conn) {
  OpcoesEstatisticaHistorica opcoes;
  auto q = foundation::SelectSql(conn, sql::kOpcoes);
  if (q.eof()) return opcoes;
  opcoes.FAtualizaCfgFilaDDO = q.field("DDO_CALCULA_AUTO_CFG_FILA").asInteger() == 1;
  opcoes.FCalcularAutoNivelConfianca = q.field("DDO_DEFINIR_NIV_CONF_AUTO").asInteger() == 1;
  opcoes.FCalcularAutoHorasFila = q.field("DDO_CALC_AUTO_HR_FILAS").asInteger() == 1;
  return opcoes;
}

std::string TextoData(TDateTime data) { return foundation::formatDateTime("dd/mm/yyyy", data); }

// Midnight of today minus the 90-day sample window. CalcularEstatisticasHistoricas never starts
// earlier than this, whatever date was saved.
TDateTime InicioMinimoCaminhada() { return dateOf(now()) - kDiasJanelaAmostras; }

// The initializer order is table, item column, name column, then the service-type flag. The flag
// alone selects the service-type name lookup and the service-type variants of the hour queries.
const Kpi kKpiMaquina{"TKPI_INFO_MAQUINA", "COD_MAQUINA", "MAQUINA", false};
const Kpi kKpiTipoServico{"TKPI_TP_SERVICO", "COD_TP_SERVICO", "TP_SERVICO", true};

TCalculoEstatisticaHistorica::TCalculoEstatisticaHistorica(db::Connection& conn, OpcoesEstatisticaHistorica opcoes,
                                                           LogFn log, std::function<bool()> terminado)
    : conn_(conn), opcoes_(opcoes), log_(std::move(log)), terminado_(std::move(terminado)) {}

TCalculoEstatisticaHistorica::~TCalculoEstatisticaHistorica() = default;

// Does nothing without a log function. Otherwise each line is followed by an empty line.
void TCalculoEstatisticaHistorica::Log(const std::string& linha) {
  if (!log_) return;
  log_(linha);
  log_({});
}

// Prepared queries are cached by their exact text. Builders such as
// sql::amostrasMaquina(Empresas()) give one entry per distinct text. Returned references stay
// valid for the object's lifetime because each query is owned by a unique_ptr in a node-based map.
db::Query& TCalculoEstatisticaHistorica::Consulta(const std::string& texto) {
  auto it = consultas_.find(texto);
  if (it == consultas_.end()) it = consultas_.emplace(texto, std::make_unique<db::Query>(conn_, texto)).first;
  return *it->second;
}

// Fetched lazily. An empty result is the "not yet read" marker, so an empty company list is
// fetched again on every call.
const std::string& TCalculoEstatisticaHistorica::Empresas() {
  if (empresas_.empty()) empresas_ = foundation::ObterEmpresas(conn_);
  return empresas_;
}

// Each step runs only if termination was not requested after the previous one. The
// confidence-level step is last and is skipped entirely when its flag is off.
void TCalculoEstatisticaHistorica::Executar() {
  CalcularEstatisticasHistoricas();
  if (Terminado()) return;
  CalcularKpisFuturosTiposServico();
  if (Terminado()) return;
  CalcularKpisFuturosMaquinas();
  if (Terminado()) return;
  CalcularTempoMedioDiario();
  if (Terminado()) return;
  CalcularTempoMedioSemanal();
  if (Terminado()) return;
  CalcularTempoMedioMensal();
  if (Terminado()) return;
  if (opcoes_.FCalcularAutoNivelConfianca) DefinirNivelConfianca();
}

// ---------------------------------------------------------------------------------------------------------
// Per-item statistics by day.

void TCalculoEstatisticaHistorica::CalcularEstatisticasHistoricas() {
  // The start is the later of the saved progress date (date part only) and the window start. A
  // saved date ten days back resumes there; one a year old starts 90 days back.
  const TDateTime inicio =
      std::max(dateOf(foundation::ObterDataConfiguracao(conn_, kChaveEstatisticaHist)), InicioMinimoCaminhada());
  Log("Calculando estatísticas históricas desde \"" + TextoData(inicio) + "\"");
  const TDateTime fim = foundation::endOfDay(now());
  // The end is the end of today, so today is always included. A start two days ago gives three
  // iterations: k = 0, 1 and 2.
  for (int k = 0; inicio + k <= fim; ++k) {
    if (Terminado()) return;
    const TDateTime dia = inicio + k;
    Log("\tCalculando estatísticas históricas para o dia \"" + TextoData(dia) + "\"");
    // A day whose statements kept losing lock conflicts runs again whole (its writes are idempotent); when
    // it still loses, its progress is not stored and the next run computes it.
    db::runRetryingConflicts(
        [&] {
          CalcularItens(ETipoItem::tiMaquina, dia);
          if (Terminado()) return;
          CalcularItens(ETipoItem::tiTipoServico, dia);
          if (Terminado()) return;
          CalcularItens(ETipoItem::tiSubGrupo, dia);
        },
        [&](const db::DbError& e, int tentativa, int tentativas, std::chrono::milliseconds pausa) {
          Log("\t\tConflito de bloqueio no dia; nova tentativa " + std::to_string(tentativa) + " de " +
              std::to_string(tentativas) + " em " + std::to_string(pausa.count()) + " ms: " + e.what());
        });
    // Progress is saved only after a day completes without termination, and the saved value is the
    // day itself. The next run therefore computes its last finished day, normally today, again.
    if (Terminado()) return;
    foundation::GravarDataConfiguracao(conn_, kChaveEstatisticaHist, dia);
    Log("\tEstatísticas históricas para o dia \"" + TextoData(dia) + "\" terminado com sucesso!");
  }

  // The days-to-objective countdown drops by one per run, not per walked day, and stops at 1. A
  // missing row counts as 0 and changes nothing; 5 becomes 4.
  auto dias = foundation::SelectSql(conn_, sql::kDiasObjetivoFila);
  const auto diasObjetivo = dias.eof() ? 0 : dias.field("DDO_QTDE_DIAS_OBJ_FILA").asInteger();
  dias.close();
  if (diasObjetivo > 1) {
    db::Query gravar(conn_, std::string(sql::kGravarDiasObjetivoFila));
    gravar.bind("DDO_QTDE_DIAS_OBJ_FILA", diasObjetivo - 1);
    gravar.execute();
  }
  Log("Calculo de estatísticas históricas terminado com sucesso!");
}

void TCalculoEstatisticaHistorica::CalcularItens(ETipoItem tipo, TDateTime dia) {
  struct Textos {
    std::string_view inicio, item, fim, consulta;
  };
  // Indexed by the enum's value, so the rows must stay in the order tiMaquina, tiTipoServico,
  // tiSubGrupo.
  static constexpr Textos kTextos[] = {
      {"\t\tIniciando cálculos estatísticos de máquinas...", "\" para a máquina \"",
       "\t\tCálculos estatísticos de máquinas terminado com sucesso!", sql::kMaquinas},
      {"\t\tIniciando cálculos estatísticos de tipos de serviço...", "\" para o tipo de serviço \"",
       "\t\tCálculos estatísticos de tipos de serviço terminado com sucesso!", sql::kTiposServico},
      {"\t\tIniciando cálculos estatísticos de sub grupos de serviço de terceiro...",
       "\" para o sub grupo de serviço de terceiro \"",
       "\t\tCálculos estatísticos de sub grupos de serviço de terceiro terminado com sucesso!", sql::kSubGrupos},
  };
  const Textos& textos = kTextos[static_cast<int>(tipo)];
  Log(std::string(textos.inicio));

  // The whole item list is read before any item is computed, so the list query is finished before
  // the per-item statements run.
  std::vector<ItemEstatistica> itens;
  for (auto q = foundation::SelectSql(conn_, textos.consulta); !q.eof(); q.next()) {
    ItemEstatistica item;
    item.Tipo = tipo;
    if (tipo == ETipoItem::tiSubGrupo) {
      item.Grupo = static_cast<int>(q.field("COD_GRUPO_SERV_TER").asInteger());
      item.Codigo = static_cast<int>(q.field("COD_SUB_GRUPO_SERV_TER").asInteger());
    } else {
      item.Codigo = static_cast<int>(q.field("CODIGO").asInteger());
    }
    itens.push_back(item);
  }

  for (const ItemEstatistica& item : itens) {
    if (Terminado()) return;
    try {
      CalcularEstatisticaItem(item, dia);
    } catch (const std::exception& e) {
      // Any other error is logged and the loop continues with the next item. A lock conflict
      // escapes to runRetryingConflicts, which repeats the whole day.
      if (db::isLockConflict(e)) throw;  // the day runs again
      // Sub-groups are shown as group/code, for example "3/12"; other items as their code alone.
      const std::string codigo = tipo == ETipoItem::tiSubGrupo
                                     ? std::to_string(item.Grupo) + "/" + std::to_string(item.Codigo)
                                     : std::to_string(item.Codigo);
      Log("\t\t\tErro ao calcular estatísticas históricas do dia \"" + TextoData(dia) + std::string(textos.item) +
          codigo + "\"!");
      Log(std::string("\t\t\t") + e.what());
    }
  }
  Log(std::string(textos.fim));
}

std::vector<Amostra> TCalculoEstatisticaHistorica::Amostras(const ItemEstatistica& item, TDateTime dia) {
  db::Query* q = nullptr;
  // Every enum value sets q, so it is never null at the binds below.
  switch (item.Tipo) {
    case ETipoItem::tiMaquina:
      q = &Consulta(sql::amostrasMaquina(Empresas()));
      q->bind("COD_MAQUINA", item.Codigo);
      break;
    case ETipoItem::tiTipoServico:
      q = &Consulta(sql::amostrasTipoServico(Empresas()));
      q->bind("COD_TP_SERVICO", item.Codigo);
      break;
    case ETipoItem::tiSubGrupo:
      q = &Consulta(sql::amostrasSubGrupo(Empresas()));
      q->bind("COD_GRUPO_SERV_TER", item.Grupo);
      q->bind("COD_SUB_GRU_SERV_TER", item.Codigo);
      break;
  }
  // The window runs from midnight 90 days before `dia` to the end of `dia`, the same span for
  // every item of that day.
  q->bind("DT_INICIO", db::Value::date(dateOf(dia - kDiasJanelaAmostras)));
  q->bind("DT_FIM", db::Value::date(foundation::endOfDay(dia)));

  std::vector<LinhaAmostra> linhas;
  for (q->open(); !q->eof(); q->next()) {
    linhas.push_back({static_cast<int>(q->field("COD_EMPRESA").asInteger()),
                      static_cast<int>(q->field("COD_OS").asInteger()),
                      static_cast<int>(q->field("COD_OS_AUX").asInteger()), q->field("CODIGO").asString(),
                      q->field("DT_INI").asDateTime(), q->field("DT_FIM").asDateTime()});
  }
  q->close();

  std::vector<Amostra> amostras;
  amostras.reserve(linhas.size());
  for (const LinhaAmostra& l : linhas) {
    const double horas = foundation::HorasEntre(l.fim, l.inicio);
    // The negated test also drops a NaN span, as well as spans of exactly 0 or 750 hours.
    if (!(horas > 0 && horas < kHorasMaximasAmostra)) continue;
    // Sub-group samples have no booked-hour lookup, so their second value equals the whole span.
    const double apontadas = item.Tipo == ETipoItem::tiSubGrupo
                                 ? 0.0
                                 : HorasApontadas(l.codEmpresa, l.codOs, l.codOsAux, l.codProcesso);
    // Each sample pairs the step's span with the span minus its booked hours. For example, 10
    // hours spanned with 7 booked gives {10, 3}.
    amostras.push_back({horas, horas - apontadas});
  }
  return amostras;
}

double TCalculoEstatisticaHistorica::HorasApontadas(int codEmpresa, int codOs, int codOsAux,
                                                    const std::string& codProcesso) {
  // A finished step's closed bookings do not change within a run: each step is read once, although it is a
  // sample of its machine, of its type and of every day of the window.
  const auto chave = std::make_tuple(codEmpresa, codOs, codOsAux, codProcesso);
  // Cached by company, order, auxiliary order and process for the whole run, across items and
  // days.
  auto it = horasApontadas_.find(chave);
  if (it != horasApontadas_.end()) return it->second;
  const double horas = foundation::ObterHorasApontadas(conn_, codEmpresa, codOs, codOsAux, codProcesso);
  horasApontadas_.emplace(chave, horas);
  return horas;
}

bool TCalculoEstatisticaHistorica::CalcularEstatisticaItem(const ItemEstatistica& item, TDateTime dia) {
  const std::vector<Amostra> amostras = Amostras(item, dia);
  // With zero or one sample nothing is written: no item update, no weekly row, no queue
  // configuration.
  if (amostras.size() <= 1) return false;
  const EstatisticaAmostras e = EstatisticaSemDiscrepantes(amostras);

  auto vincularEstatistica = [&e](db::Query& q) {
    q.bind("TEMPO_TAKT", e.TempoTakt);
    q.bind("TEMPO_DESPERDICIO", e.TempoDesperdicio);
    q.bind("DESVIO_PADRAO", e.DesvioPadrao);
    q.bind("DESVIO_PADRAO_DESPERDICIO", e.DesvioPadraoDesperdicio);
    q.bind("QTDE_AMOSTRA", e.QtdeAmostra);
    // The row is always written for the default company, whatever companies the samples came from.
    q.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  };

  switch (item.Tipo) {
    case ETipoItem::tiMaquina: {
      Log("\tAtualizando informações da máquina \"" + std::to_string(item.Codigo) + "\"...");
      db::Query& q = Consulta(std::string(sql::kAtualizarMaquina));
      vincularEstatistica(q);
      q.bind("COD_MAQUINA", item.Codigo);
      q.execute();
      AtualizarKpiSemanal(item, dia, e);
      break;
    }
    case ETipoItem::tiTipoServico: {
      Log("\tAtualizando informações do tipo de serviço \"" + std::to_string(item.Codigo) + "\"...");
      db::Query& q = Consulta(std::string(sql::kAtualizarTipoServico));
      vincularEstatistica(q);
      // The service type is bound under the COD_TP_MAQU parameter name.
      q.bind("COD_TP_MAQU", item.Codigo);
      q.execute();
      AtualizarKpiSemanal(item, dia, e);
      // Only service types update the queue configuration, and only when the option is on.
      if (opcoes_.FAtualizaCfgFilaDDO) AtualizarCfgFilaDDO(item.Codigo, e);
      break;
    }
    case ETipoItem::tiSubGrupo: {
      Log("\tAtualizando informações de serviço de terceiro...");
      // Two different statements. Takt is bound only in the variant chosen when the option is on.
      // Sub-groups get no waste values and no weekly row.
      db::Query& q = Consulta(
          std::string(opcoes_.FAtualizaCfgFilaDDO ? sql::kAtualizarSubGrupoTakt : sql::kAtualizarSubGrupo));
      if (opcoes_.FAtualizaCfgFilaDDO) q.bind("TEMPO_TAKT", e.TempoTakt);
      q.bind("DESVIO_PADRAO", e.DesvioPadrao);
      q.bind("QTDE_AMOSTRA", e.QtdeAmostra);
      q.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
      q.bind("COD_GRUPO_SERV_TER", item.Grupo);
      q.bind("COD_SUB_GRUPO_SERV_TER", item.Codigo);
      q.execute();
      break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Weekly rows.

std::string TCalculoEstatisticaHistorica::GarantirKpiSemanal(const Kpi& kpi, int codigo, TDateTime dia) {
  // Year and week come from the ISO week, while MES below comes from the calendar date. Near New
  // Year the stored year can therefore differ from the calendar year of `dia`.
  const foundation::TSemanaIso semana = foundation::IdentidadeSemana(dia);
  db::Query& localizar = Consulta(sql::localizarSemana(kpi.tabela, kpi.colunaItem));
  localizar.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  localizar.bind("ANO", semana.Ano);
  localizar.bind("SEMANA", semana.Semana);
  localizar.bind("CODIGO_ITEM", codigo);
  localizar.open();
  // A row matching company, year, week and item is reused. Only when none exists is a new one
  // inserted under a fresh GUID.
  if (!localizar.eof()) {
    std::string existente = localizar.field("CODIGO").asString();
    localizar.close();
    return existente;
  }
  localizar.close();

  // The name lookup follows the table kind: service-type names for TKPI_TP_SERVICO, machine names
  // otherwise.
  const std::string nome = kpi.tipoServico
                               ? foundation::ObterNomeTipoMaquina(conn_, foundation::kEmpresaPadrao, codigo)
                               : foundation::ObterNomeMaquina(conn_, foundation::kEmpresaPadrao, codigo);
  std::string novo = foundation::TKRXGuid::New();
  db::Query& inserir = Consulta(sql::inserirSemana(kpi.tabela, kpi.colunaItem, kpi.colunaNome));
  inserir.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  inserir.bind("CODIGO", novo);
  inserir.bind("CODIGO_ITEM", codigo);
  inserir.bind("NOME", nome);
  inserir.bind("ANO", semana.Ano);
  inserir.bind("MES", decodeDate(dia).month);
  inserir.bind("SEMANA", semana.Semana);
  inserir.bind("SEMANA_ANO", foundation::TextoSemanaAno(semana));
  inserir.execute();
  return novo;
}

double TCalculoEstatisticaHistorica::HorasSemana(const Kpi& kpi, int codigo, int consulta, TDateTime inicio,
                                                 TDateTime fim) {
  // `consulta` is 0 for setup, 1 for production and 2 for stop hours. These names only label the
  // error log line.
  static constexpr std::string_view kRotinas[] = {"TPROPRO_GetTotalHrsSetup", "TPROPRO_GetTotalHrsProducao",
                                                  "TPROPRO_GetTotalHrsMotivoParada"};
  try {
    const std::string texto = consulta == 0   ? sql::horasSetup(Empresas(), kpi.tipoServico)
                              : consulta == 1 ? sql::horasProducao(Empresas(), kpi.tipoServico)
                                              : sql::horasParada(Empresas(), kpi.tipoServico);
    db::Query& q = Consulta(texto);
    q.bind("DT_INICIO", db::Value::date(inicio));
    q.bind("DT_FIM", db::Value::date(fim));
    q.bind(kpi.tipoServico ? "COD_TP_MAQUINA" : "COD_MAQUINA", codigo);
    if (consulta != 1) {
      // The setup stop reason is read once per run; -1 means not yet read. The production sum does
      // not take it.
      if (motivoParadaSetup_ < 0) motivoParadaSetup_ = foundation::ObterMotivoParadaSetup(conn_);
      q.bind("COD_MOT_PAR_SETUP", motivoParadaSetup_);
    }
    q.open();
    // No row counts as zero hours.
    const double horas = q.eof() ? 0.0 : q.field("TOTAL").asFloat();
    q.close();
    return horas;
  } catch (const std::exception& e) {
    if (db::isLockConflict(e)) throw;  // hours that could not be read are not zero hours
    // A failed sum counts as no hours; the row is still written.
    Log("\t\tErro no cálculo: \"" + std::string(kRotinas[consulta]) + "\"");
    Log(std::string("\t\t") + e.what());
    return 0.0;
  }
}

void TCalculoEstatisticaHistorica::AtualizarKpiSemanal(const ItemEstatistica& item, TDateTime dia,
                                                       const EstatisticaAmostras& e) {
  const Kpi& kpi = item.Tipo == ETipoItem::tiMaquina ? kKpiMaquina : kKpiTipoServico;
  const std::string codigo = GarantirKpiSemanal(kpi, item.Codigo, dia);
  // The ISO week from its start to the end of the sixth day after it. A Wednesday `dia` covers
  // Monday 00:00 through the end of Sunday.
  const TDateTime inicio = foundation::startOfIsoWeek(dia);
  const TDateTime fim = foundation::endOfDay(inicio + 6);
  // All three sums are recomputed over the whole week for every item on every walked day, so the
  // row reflects the week so far.
  const double setup = HorasSemana(kpi, item.Codigo, 0, inicio, fim);
  const double producao = HorasSemana(kpi, item.Codigo, 1, inicio, fim);
  const double parada = HorasSemana(kpi, item.Codigo, 2, inicio, fim);

  db::Query& q = Consulta(sql::atualizarSemana(kpi.tabela));
  q.bind("TEMPO_TAKT", e.TempoTakt);
  q.bind("DESVIO_PADRAO", e.DesvioPadrao);
  q.bind("TEMPO_DESPERDICIO", e.TempoDesperdicio);
  q.bind("DESVIO_PADRAO_DESPERDICIO", e.DesvioPadraoDesperdicio);
  q.bind("HRS_SETUP", setup);
  q.bind("HRS_PRODUCAO", producao);
  q.bind("HRS_PARADA", parada);
  q.bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  q.bind("CODIGO", codigo);
  q.execute();
}

// ---------------------------------------------------------------------------------------------------------
// Queue configuration and confidence level.

void TCalculoEstatisticaHistorica::AtualizarCfgFilaDDO(int codTpMaquina, const EstatisticaAmostras& e) {
  Log("\tAtualizando configurações de filas do DDO...");
  // Without a configuration row, the defaults hold and days and both objectives stay 0.
  int codigo = 0;
  int dias = 0;
  double minimoOp = kMinimoOpFila;
  double minimoHrs = kMinimoHrsFila;
  double maximoOp = kMaximoOpFila;
  double maximoHrs = kMaximoHrsFila;
  double objetivoOp = 0;
  double objetivoHrs = 0;

  db::Query& cfg = Consulta(std::string(sql::kCfgFilaDdo));
  cfg.bind("COD_TP_MAQU", codTpMaquina);
  cfg.open();
  const bool existe = !cfg.eof();
  if (existe) {
    codigo = static_cast<int>(cfg.field("CODIGO").asInteger());
    dias = static_cast<int>(cfg.field("DDO_QTDE_DIAS_OBJ_FILA").asInteger());
    minimoOp = cfg.field("QTDE_MINIMA_OP_FILA").asFloat();
    minimoHrs = cfg.field("QTDE_MINIMA_HRS_FILA").asFloat();
    maximoOp = cfg.field("QTDE_MAXIMA_OP_FILA").asFloat();
    maximoHrs = cfg.field("QTDE_MAXIMA_HRS_FILA").asFloat();
    objetivoOp = cfg.field("QTDE_MAXIMA_OP_FILA_OBJ").asFloat();
    objetivoHrs = cfg.field("QTDE_MAXIMA_HRS_FILA_OBJ").asFloat();
  }
  cfg.close();

  // Both maxima pass through PassoLimiteFila with their stored objective and day count before any
  // automatic override.
  maximoOp = PassoLimiteFila(maximoOp, objetivoOp, dias);
  maximoHrs = PassoLimiteFila(maximoHrs, objetivoHrs, dias);
  // The automatic option replaces only the hour limits: minimum is waste/3 truncated, maximum is
  // the waste. Waste of 25 gives 8 and 25. The order limits keep their values.
  if (opcoes_.FCalcularAutoHorasFila) {
    minimoHrs = std::trunc(e.TempoDesperdicio / 3);
    maximoHrs = e.TempoDesperdicio;
  }

  db::Query* gravar = nullptr;
  if (existe) {
    gravar = &Consulta(std::string(sql::kAtualizarCfgFilaDdo));
  } else {
    // Only a new row gets a code from ProximoCodigo, plus the type name and sequence, which only
    // the insert binds.
    codigo = foundation::ProximoCodigo(conn_, "TCFG_FILA_DDO", "CODIGO");
    auto sequencia = foundation::SelectSql(conn_, sql::kSequenciaFilaDdo);
    const auto proxima = sequencia.field("SEQUENCIA").asInteger();
    sequencia.close();
    gravar = &Consulta(std::string(sql::kInserirCfgFilaDdo));
    gravar->bind("NOME_TP_MAQU", foundation::ObterNomeTipoMaquina(conn_, foundation::kEmpresaPadrao, codTpMaquina));
    gravar->bind("SEQUENCIA", proxima);
  }
  gravar->bind("COD_EMPRESA", foundation::kEmpresaPadrao);
  gravar->bind("CODIGO", codigo);
  gravar->bind("COD_TP_MAQU", codTpMaquina);
  gravar->bind("DESVIO_PADRAO", e.DesvioPadrao);
  gravar->bind("DESVIO_PADRAO_DESPERDICIO", e.DesvioPadraoDesperdicio);
  gravar->bind("TEMPO_TAKT", e.TempoTakt);
  gravar->bind("TEMPO_DESPERDICIO", e.TempoDesperdicio);
  gravar->bind("QTDE_MINIMA_OP_FILA", minimoOp);
  gravar->bind("QTDE_MINIMA_HRS_FILA", minimoHrs);
  gravar->bind("QTDE_MAXIMA_OP_FILA", maximoOp);
  gravar->bind("QTDE_MAXIMA_HRS_FILA", maximoHrs);
  gravar->bind("QTDE_MAXIMA_OP_FILA_OBJ", objetivoOp);
  gravar->bind("QTDE_MAXIMA_HRS_FILA_OBJ", objetivoHrs);
  gravar->execute();
}

void TCalculoEstatisticaHistorica::DefinirNivelConfianca() {
  Log("\tDefinindo nível de confiança...");
  auto atrasadas = foundation::SelectSql(conn_, sql::kHorasAtrasadas);
  const double horasAtrasadas = atrasadas.eof() ? 0.0 : atrasadas.field("HORAS").asFloat();
  atrasadas.close();

  double producao = 0;
  for (auto q = foundation::SelectSql(conn_, sql::kProducaoSemanal); !q.eof(); q.next()) {
    producao += q.field("TOTAL_HRS_PRODUCAO").asFloat();
  }
  // The sum of the production rows is divided by 4 however many rows were returned.
  producao /= 4;
  // Zero or negative production leaves the level unchanged and avoids dividing by zero.
  if (producao <= 0) return;

  const double razao = horasAtrasadas / producao;
  // A ratio below 1 raises the level and one above 2 lowers it. Anything from 1 to 2 inclusive
  // leaves it unchanged: 30 late hours against 20 gives 1.5, so no change.
  if (razao < 1) {
    foundation::ExecutaSql(conn_, sql::kAumentarNivelConfianca);
    Log("\t\tNível de confiança aumentado...");
  } else if (razao > 2) {
    foundation::ExecutaSql(conn_, sql::kDiminuirNivelConfianca);
    Log("\t\tNível de confiança diminuído...");
  }
}

}  // namespace krx::engines::historical_statistics
