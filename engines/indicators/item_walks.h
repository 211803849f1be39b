// The item structure of an order as the order-indicators engine holds it in memory, and the walks over it:
// accumulated planned time, the latest-finish limit and the chain hours, each in the normal variant (parent
// item OS_PAI, predecessors PREDECESSORA1/2) and the factory variant (project task indexes).
//
// Every walk terminates on any data: cycles in the references are detected, broken and reported through
// a callback (the branch that would close the cycle adds nothing).
#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/datetime.h"

namespace krx::engines::indicators {

/// One order item as loaded for the walks (field order as the engine's item record).
struct TOS_AUX {
  int COD_EMPRESA = 0;
  int COD_OS = 0;
  int COD_OS_AUX = 0;
  int OS_PAI = 0;
  int PREDECESSORA1 = 0;
  int PREDECESSORA2 = 0;
  TDateTime DT_PREVISTA = 0;
  int PCP_CALCULA_INICIO_MINIMO = 0;  // the order's flag
  TDateTime DT_APROVACAO = 0;         // the order's approval date
  double TEMPO_TAKT = 0;              // chain walk: total hours of the chain that starts at this item
  double TEMPO_TAKT_PROC_RESTANTE = 0;  // chain walk: remaining hours of that chain
  double PCP_OS_HR_PREVISTA = 0;
  double TOTAL_HORAS_ST = 0;
  int PRJ_TASKINDEXFIELD = 0;
  std::string PRJ_PREDECESSORAS;  // task indexes separated by ";"
};

/// Total and remaining hours (of a process, of an item's processes, of a chain).
struct Horas {
  double total = 0;
  double restante = 0;
};

/// Hours of the processes of one item (its code); the walks call it once per item they add up.
using HorasItemFn = std::function<Horas(int codOsAux)>;
/// Called when a walk meets a reference that closes a cycle: from item `de` to item `para`.
using CicloFn = std::function<void(int de, int para)>;

/// The items of one order with the indexes the walks use. Item codes are unique within an order; the list
/// order is the load order, which fixes the order in which successors are walked.
class EstruturaItens {
 public:
  explicit EstruturaItens(std::vector<TOS_AUX> itens);

  const std::vector<TOS_AUX>& itens() const { return itens_; }
  std::vector<TOS_AUX>& itens() { return itens_; }
  /// Position of the item with that code, -1 when absent.
  int indice(int codOsAux) const;
  /// Positions of the items whose PREDECESSORA1 (resp. PREDECESSORA2) is the code, in list order.
  const std::vector<int>& sucessoresPredecessora1(int codOsAux) const;
  const std::vector<int>& sucessoresPredecessora2(int codOsAux) const;
  /// Positions of the items whose PRJ_PREDECESSORAS list holds the task index, in list order.
  const std::vector<int>& sucessoresTarefa(int taskIndex) const;

 private:
  std::vector<TOS_AUX> itens_;
  std::unordered_map<int, int> porCodigo_;
  std::unordered_map<int, std::vector<int>> pred1_;
  std::unordered_map<int, std::vector<int>> pred2_;
  std::unordered_map<int, std::vector<int>> tarefa_;
};

/// The greatest date: 31-12-9999 23:59:59.999.
TDateTime dataMaxima();

/// Accumulated planned time of an item (PCP_TEMPO_TOT_ACUMULADO): its planned and outsourced hours plus
/// those of every item that follows it (PREDECESSORA1/2) and of its parent chain, each item counted once.
double tempoTotAcumulado(const EstruturaItens& estrutura, int codOsAux);

/// Latest-finish limit over the item, the items that follow it and its parents (normal variant), before
/// the order bound: the minimum of the due dates (approval dates when the order's minimum-start flag is 0),
/// with the time set to 23:59:59 (milliseconds kept). Item due dates below day 1000 count as missing.
TDateTime dataLimiteNormal(const EstruturaItens& estrutura, int codOsAux);
/// The same over the project-task successors (factory variant), without the 23:59:59 step.
TDateTime dataLimiteFabrica(const EstruturaItens& estrutura, int codOsAux);

/// Chain hours of the normal variant: the item's own hours, the longest of the chains that start at the
/// items following it, and the chain of its parent. Writes TEMPO_TAKT / TEMPO_TAKT_PROC_RESTANTE of the
/// items it walks.
Horas horasCaminhoNormal(EstruturaItens& estrutura, int codOsAux, const HorasItemFn& horasItem,
                         const CicloFn& ciclo);
/// Chain hours of the factory variant: the item's own hours plus the longest successor chain, each
/// successor chain shortened by the hours its due date lies after the item's due date.
Horas horasCaminhoFabrica(const EstruturaItens& estrutura, int codOsAux, const HorasItemFn& horasItem,
                          const CicloFn& ciclo);

}  // namespace krx::engines::indicators
