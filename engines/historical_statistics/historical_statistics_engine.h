// The historical-statistics engine thread: once a day (or when a command forces it) measures the takt and
// waste times of machines, service types and outsourced-service sub-groups, keeps the weekly capacity rows,
// tunes the task-list queue limits and confidence level and writes the company's pool and production means.
// Runs mutually exclusive with the periodic-statistics and OEE engines of the whole process.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "engines/historical_statistics/historical_calc.h"
#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::historical_statistics {

class TDBThreadEstatisticaHistorica final : public foundation::TDBThread {
 public:
  /// Reads the three queue and confidence flags of company 1. `pIntervaloExecucao`: "hh:nn:ss" between
  /// wake-ups (the order indicators' "INTERVALO_INDI"); an invalid text runs with "02:00:00" and says so in
  /// the engine log. Throws the connection error when the database cannot be opened.
  TDBThreadEstatisticaHistorica(std::string pConnectionDef, std::vector<std::string>* pLogMessages,
                                std::string pIntervaloExecucao);
  ~TDBThreadEstatisticaHistorica() override;

  /// Delay of the first wake-up after start.
  static constexpr const char* kAtrasoPrimeiraExecucao = "01:00:00";
  static constexpr const char* kIntervaloPadrao = "02:00:00";

  // What the constructor read (constant afterwards; safe to read from any thread).
  const std::string& IntervaloExecucao() const { return intervalo_.texto; }
  bool AtualizaCfgFilaDDO() const { return opcoes_.FAtualizaCfgFilaDDO; }
  bool CalcularAutoNivelConfianca() const { return opcoes_.FCalcularAutoNivelConfianca; }
  bool CalcularAutoHorasFila() const { return opcoes_.FCalcularAutoHorasFila; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar(std::stop_token stop);

  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)
  OpcoesEstatisticaHistorica opcoes_;
};

}  // namespace krx::engines::historical_statistics
