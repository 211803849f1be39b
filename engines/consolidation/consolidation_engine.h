// The consolidation engine thread of one database: once per interval it closes the gaps of the activity
// bookings of every active sensor and writes the daily summaries of the "H" sensors, for every day not yet
// consolidated up to yesterday; on request it rebuilds every summary.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::consolidation {

class TDBThreadConsolidate final : public foundation::TDBThread {
 public:
  /// Opens the connection (throws its error when the database cannot be opened) and deletes the bookings
  /// that carry the zero date. `pIntervaloExecucao`: "hh:nn:ss" between runs; an invalid text runs with
  /// "12:00:00" and says so in the engine log. The first run comes one hour after the start.
  TDBThreadConsolidate(std::string pConnectionDef, bool pResetConsolidateData, std::vector<std::string>* pLogMessages,
                       std::string pIntervaloExecucao);
  ~TDBThreadConsolidate() override;

  static constexpr const char* kIntervaloPadrao = "12:00:00";
  static constexpr const char* kAtrasoPrimeiraExecucao = "01:00:00";

  /// Request to rebuild every summary at the next run; cleared only after a rebuild that succeeded.
  std::atomic<bool> FResetConsolidateData{false};
  /// "consolidacao" "resetar": the next run rebuilds everything.
  void PedirReinicio() override { FResetConsolidateData = true; }

  const std::string& IntervaloExecucao() const { return intervalo_.texto; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar(std::stop_token stop);

  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)
};

}  // namespace krx::engines::consolidation
