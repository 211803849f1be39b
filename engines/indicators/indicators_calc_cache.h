// Per-run caches of TCalculoIndicadores: prepared statements, the company list, and the process durations and
// process ends of the order being calculated. Internal to the engine.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "db/connection.h"
#include "engines/indicators/hours_ratios.h"
#include "engines/indicators/indicators_calc.h"
#include "foundation/processos.h"

namespace krx::engines::indicators {

struct TCalculoIndicadores::Cache {
  /// Prepared statements, keyed by the address of their constant text.
  std::unordered_map<const char*, std::unique_ptr<db::Query>> consultas;
  std::string empresas;
  /// Process data per item of the order in `ordem` (durations depend on nothing the run writes).
  std::tuple<int, int> ordem{-1, -1};
  std::map<int, std::vector<DadosProcesso>> processosPorItem;
  /// Process ends read for the order being calculated (nothing the run writes changes them).
  foundation::MemoriaProcessos processos;
};

}  // namespace krx::engines::indicators
