// The task-list ("DDO") engine thread: rebuilds the shop-floor task list of its database at every run
// (first run one minute after start, then its interval after the end of each run, or at once on request)
// and announces "reload.ddo" to the database's terminals. Runs mutually exclusive with the order-indicators
// engines of the whole process.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <vector>

#include "engines/ddo/ddo_calc.h"
#include "foundation/run_loop.h"
#include "foundation/types.h"
#include "foundation/worker_thread.h"

namespace krx::engines::ddo {

class TDBThreadDdo final : public foundation::TDBMsgThread {
 public:
  /// `pIntervaloExecucao`: "hh:nn:ss" between runs ("SERVIDOR_COLETOR"/"INTERVALO_DDO"); an invalid text runs
  /// with "02:00:00" and says so in the engine log. Throws the connection error when the database cannot be
  /// opened. `pMsgConnection` is borrowed and may be null.
  TDBThreadDdo(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
               messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages,
               std::string pIntervaloExecucao);
  ~TDBThreadDdo() override;

  static constexpr const char* kAtrasoPrimeiraExecucao = "00:01:00";
  static constexpr const char* kIntervaloPadrao = "02:00:00";

  /// Requests a run that follows the order-indicators engine. No indicators-recalculated signal is attached
  /// in this program, so the request behaves as a plain forced run.
  void ExecultarAposThreadIndicadores();

  const std::string& IntervaloExecucao() const { return intervalo_.texto; }
  bool IsFactory() const { return FIsFactory; }
  bool AguardarThreadIndicadores() const { return FAguardarThreadIndicadores.load(); }
  /// Name of the temporary table of this engine's generation.
  const std::string& TabelaTemporaria() const { return tabelaTemporaria_; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar(std::stop_token stop);
  void PublicarRecarga();

  foundation::ETipoSistema FTipoSistema = foundation::ETipoSistema::tsPMD5;
  std::atomic<bool> FAguardarThreadIndicadores{false};
  bool FIsFactory = false;

  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)
  std::string tabelaTemporaria_;
};

}  // namespace krx::engines::ddo
