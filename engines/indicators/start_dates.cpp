// Minimum start dates of an item (limit walks and chain hours), planned dates of its processes and the need
// date of its materials.
#include <algorithm>
#include <exception>
#include <unordered_set>

#include "engines/indicators/indicators_calc.h"
#include "engines/indicators/indicators_calc_cache.h"
#include "engines/indicators/indicators_sql.h"

namespace krx::engines::indicators {

namespace {
// -1 marks a missing date, as in the order-level calculations.
constexpr TDateTime kSemData = -1;
}

// ---------------------------------------------------------------------------------------------------------
// Durations.

const std::vector<DadosProcesso>& TCalculoIndicadores::DadosProcessos(int codEmpresa, int codOs, int codOsAux) {
  // The cache holds one order at a time. Moving to another company or order clears every item's
  // entry, which invalidates references returned before. Within one order, each item's processes
  // are read once.
  const std::tuple<int, int> ordem{codEmpresa, codOs};
  if (cache_->ordem != ordem) {
    cache_->ordem = ordem;
    cache_->processosPorItem.clear();
  }
  auto it = cache_->processosPorItem.find(codOsAux);
  if (it != cache_->processosPorItem.end()) return it->second;

  std::vector<DadosProcesso> processos;
  std::unordered_set<std::string> vistos;
  db::Query& q = Consulta(sql::kDuracaoProcessosOrdemServico);
  q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux);
  for (q.open(); !q.eof(); q.next()) {
    // A process joined to several queue settings or outsourced services keeps its first row, as a read of
    // that process alone would.
    std::string codigo = q.field("CODIGO").asString();
    // Only the first row of each process code is kept.
    if (!vistos.insert(codigo).second) continue;
    DadosProcesso p;
    p.codigo = std::move(codigo);
    p.finalizado = q.field("FINALIZADO").asInteger() != 0;
    // Processes flagged 1 take their time figures from the SER_TER_* columns. All other processes
    // take them from the own-process columns.
    if (q.field("TP_SERVICO_COMO_SER_TER").asInteger() == 1) {
      p.dados = {q.field("SER_TER_TOTAL_HRS").asFloat(), q.field("SER_TER_TEMPO_TAKT").asFloat(),
                 q.field("SER_TER_DESVIO_PADRAO").asFloat(), q.field("SER_TER_DESVIO_PADRAO_DESPERDICIO").asFloat(),
                 q.field("SER_TER_TEMPO_DESPERDICIO").asFloat()};
    } else {
      p.dados = {q.field("TOTAL_HRS").asFloat(), q.field("TEMPO_TAKT").asFloat(), q.field("DESVIO_PADRAO").asFloat(),
                 q.field("DESVIO_PADRAO_DESPERDICIO").asFloat(), q.field("TEMPO_DESPERDICIO").asFloat()};
    }
    processos.push_back(std::move(p));
  }
  q.close();
  return cache_->processosPorItem.emplace(codOsAux, std::move(processos)).first->second;
}

// Gives one entry per process, in query order. A finished process keeps its estimated duration,
// but its remaining time is 0.
std::vector<DuracaoProcesso> TCalculoIndicadores::DuracoesProcessos(int codEmpresa, int codOs, int codOsAux, double z,
                                                                     int tipoTempo) {
  std::vector<DuracaoProcesso> duracoes;
  for (const DadosProcesso& p : DadosProcessos(codEmpresa, codOs, codOsAux)) {
    const double duracao = duracaoEstimada(p.dados, z, tipoTempo);
    duracoes.push_back({p.codigo, duracao, p.finalizado ? 0.0 : duracao});
  }
  return duracoes;
}

// Total sums every process estimate. Remaining sums only unfinished ones. Example: a finished 4 h
// process and an open 6 h process give total 10 and remaining 6.
Horas TCalculoIndicadores::HorasItem(int codEmpresa, int codOs, int codOsAux, double z, int tipoTempo) {
  Horas horas;
  for (const DadosProcesso& p : DadosProcessos(codEmpresa, codOs, codOsAux)) {
    const double duracao = duracaoEstimada(p.dados, z, tipoTempo);
    horas.total += duracao;
    if (!p.finalizado) horas.restante += duracao;
  }
  return horas;
}

// ---------------------------------------------------------------------------------------------------------
// Items and limits.

void TCalculoIndicadores::PreencherDtPrevista(int codEmpresa, int codOs, int codOsAux) {
  db::Query& q = Consulta(sql::kPreencherDtPrevistaOrdemServico);
  q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs).bind("COD_OS_AUX", codOsAux);
  q.execute();
}

// Items keep the query's row order. EstruturaItens uses that order to fix the order in which
// successors are walked.
EstruturaItens TCalculoIndicadores::CarregarEstrutura(int codEmpresa, int codOs) {
  std::vector<TOS_AUX> itens;
  db::Query& q = Consulta(sql::kCarregarEstruturaOrdensServico);
  q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
  for (q.open(); !q.eof(); q.next()) {
    TOS_AUX item;
    item.COD_EMPRESA = static_cast<int>(q.field("COD_EMPRESA").asInteger());
    item.COD_OS = static_cast<int>(q.field("COD_OS").asInteger());
    item.COD_OS_AUX = static_cast<int>(q.field("COD_OS_AUX").asInteger());
    item.OS_PAI = static_cast<int>(q.field("OS_PAI").asInteger());
    item.PREDECESSORA1 = static_cast<int>(q.field("PREDECESSORA1").asInteger());
    item.PREDECESSORA2 = static_cast<int>(q.field("PREDECESSORA2").asInteger());
    item.DT_PREVISTA = q.field("DT_PREVISTA").asDateTime();
    item.PCP_CALCULA_INICIO_MINIMO = static_cast<int>(q.field("PCP_CALCULA_INICIO_MINIMO").asInteger());
    item.DT_APROVACAO = q.field("DT_APROVACAO").asDateTime();
    item.PCP_OS_HR_PREVISTA = q.field("pcp_os_hr_prevista").asFloat();
    item.TOTAL_HORAS_ST = q.field("total_horas_st").asFloat();
    item.PRJ_TASKINDEXFIELD = static_cast<int>(q.field("PRJ_TASKINDEXFIELD").asInteger());
    item.PRJ_PREDECESSORAS = q.field("PRJ_PREDECESSORAS").asString();
    itens.push_back(std::move(item));
  }
  q.close();
  return EstruturaItens(std::move(itens));
}

// With the order flag at 1, the bound is the order due date minus one day (due 45010.0 gives
// 45009.0). Otherwise it is the approval date. No order row gives 0.
TDateTime TCalculoIndicadores::TOS_GetDataLimite(int codEmpresa, int codOs) {
  db::Query& q = Consulta(sql::kDataLimiteServico);
  q.bind("COD_EMPRESA", codEmpresa).bind("COD_OS", codOs);
  q.open();
  TDateTime limite = 0;  // no order row reads as nulls: approval date 0
  if (!q.eof()) {
    limite = q.field("PCP_CALCULA_INICIO_MINIMO").asInteger() == 1 ? q.field("DT_PREVISTA").asDateTime() - 1.0
                                                                    : q.field("DT_APROVACAO").asDateTime();
  }
  q.close();
  return limite;
}

// Fills the due date and loads the structure itself, for callers that have no structure at hand.
TCalculoIndicadores::InicioMinimo TCalculoIndicadores::CalcularInicioMinimo(int codEmpresa, int codOs,
                                                                             bool calculaInicioMinimo, int codOsAux,
                                                                             double z, int tipoTempo) {
  PreencherDtPrevista(codEmpresa, codOs, codOsAux);
  EstruturaItens estrutura = CarregarEstrutura(codEmpresa, codOs);
  return CalcularInicioMinimo(estrutura, codEmpresa, codOs, calculaInicioMinimo, codOsAux, z, tipoTempo);
}

TCalculoIndicadores::InicioMinimo TCalculoIndicadores::CalcularInicioMinimo(EstruturaItens& estrutura, int codEmpresa,
                                                                             int codOs, bool calculaInicioMinimo,
                                                                             int codOsAux, double z, int tipoTempo) {
  InicioMinimo r;
  const TDateTime limiteItens =
      opcoes_.FIsFactory ? dataLimiteFabrica(estrutura, codOsAux) : dataLimiteNormal(estrutura, codOsAux);
  // The item walk limit is capped by the order bound.
  r.limite = std::min(limiteItens, TOS_GetDataLimite(codEmpresa, codOs));

  // Without the minimum-start flag, both start dates equal the limit, and no chain hours are read.
  if (!calculaInicioMinimo) {
    r.inicioMinimo = r.limite;
    r.inicioMinimoRestante = r.limite;
    return r;
  }

  // Only the first cycle met during this call is logged. Later ones are dropped silently.
  bool cicloLogado = false;
  const CicloFn ciclo = [&](int de, int para) {
    if (cicloLogado) return;
    cicloLogado = true;
    Log("\t\tReferência circular entre as ordens de serviço do serviço " + std::to_string(codOs) + " (OS " +
        std::to_string(de) + " -> OS " + std::to_string(para) + "): o ramo foi ignorado no início mínimo da OS " +
        std::to_string(codOsAux) + ".");
  };
  // Item hours go through the DadosProcessos cache, so each item's processes are queried at most
  // once per order.
  const HorasItemFn horasItem = [&](int item) { return HorasItem(codEmpresa, codOs, item, z, tipoTempo); };
  const Horas caminho = opcoes_.FIsFactory ? horasCaminhoFabrica(estrutura, codOsAux, horasItem, ciclo)
                                           : horasCaminhoNormal(estrutura, codOsAux, horasItem, ciclo);
  // Hours are turned into days. Example: limit 45010.999 and a 36 h chain give 45010.999 − 1.5 =
  // 45009.499. With 12 h remaining, the remaining start is 45010.499.
  r.inicioMinimo = r.limite - caminho.total / 24;
  r.inicioMinimoRestante = r.limite - caminho.restante / 24;
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Planned dates and material need dates.

void TCalculoIndicadores::AtualizarDatasPrevistasProcessos(int codEmpresa, int codOs, int codOsAux,
                                                           const std::vector<DuracaoProcesso>& processos,
                                                           TDateTime inicio) {
  db::Query& q = Consulta(sql::kAtualizarDatasPrevistasProcesso);
  // Without a minimum start the planned dates stay missing too (an end computed from -1 would look like a
  // date of 1899).
  TDateTime atual = inicio > 0 ? inicio : kSemData;
  // Each process starts where the previous one ends. Example: start 45000.0 with 12 h and 6 h
  // gives 45000.0–45000.5, then 45000.5–45000.75. Once a date is missing, every later one stays
  // missing.
  for (const DuracaoProcesso& p : processos) {
    const TDateTime termino = atual > 0 ? atual + p.duracao / 24 : kSemData;
    q.bindDateOrNull("DT_INCIO_PREVISTO", atual)
        .bindDateOrNull("DT_TERMINO_PREVISTO", termino)
        .bind("COD_EMPRESA", codEmpresa)
        .bind("COD_OS", codOs)
        .bind("COD_OS_AUX", codOsAux)
        .bind("CODIGO", p.codigo);
    q.execute();
    atual = termino;
  }
}

void TCalculoIndicadores::AtualizarDataNecessidade(int codEmpresa, int codOs, int codOsAux, TDateTime inicioMinimo) {
  // Materials are needed one day before the item's minimum start.
  const TDateTime necessidade = inicioMinimo - 1.0;
  try {
    db::Query& q = Consulta(sql::kAtualizarNecessidadeListaMateriais);
    q.bindDateOrNull("DT_NECESSIDADE", necessidade)
        .bind("COD_EMPRESA", codEmpresa)
        .bind("COD_OS", codOs)
        .bind("COD_OS_AUX", codOsAux);
    q.execute();
  } catch (const std::exception& e) {
    Log("\t\tErro ao atualizar data da necessidade na lista de materiais!");
    Log(std::string("\t\t\t") + e.what());
  }
  // The material-request update runs only for the tsPMD5 system type. Each update has its own try,
  // so a failure in the first does not skip the second.
  if (opcoes_.FTipoSistema != foundation::ETipoSistema::tsPMD5) return;
  try {
    db::Query& q = Consulta(sql::kAtualizarNecessidadeSolicitacaoMateriais);
    q.bindDateOrNull("DT_NECESSIDADE", necessidade)
        .bind("COD_EMPRESA", codEmpresa)
        .bind("COD_OS", codOs)
        .bind("COD_OS_AUX", codOsAux);
    q.execute();
  } catch (const std::exception& e) {
    Log("\t\tErro ao atualizar data da necessidade no item da solicitação de materiais!");
    Log(std::string("\t\t\t") + e.what());
  }
}

}  // namespace krx::engines::indicators
