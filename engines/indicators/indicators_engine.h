// The order-indicators engine thread: keeps TKPI_OS, TKPI_OS_AUX and TKPI_PRO_PRO in step with the order
// tables and recalculates a bounded batch of pending orders at every run, then publishes the
// "indicadores" / "tkpi" notice. Runs mutually exclusive with the DDO engines of the whole process.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/datetime.h"
#include "engines/indicators/indicators_calc.h"
#include "engines/indicators/named_event.h"
#include "foundation/run_loop.h"
#include "foundation/types.h"
#include "foundation/worker_thread.h"

namespace krx::engines::indicators {

/// Name of the process-wide event signalled after every run and when the thread ends.
inline constexpr std::string_view kNomeEvtIndicadorRecalculado = "EvtIndicadorRecalculado";

class TDBThreadIndicadores final : public foundation::TDBMsgThread {
 public:
  /// Reads the batch size ("SERVIDOR_COLETOR"/"QTDE_SERV_INDICADORES", default 10) and the DDO settings of
  /// company 1. `pIntervaloExecucao`: "hh:nn:ss" between runs ("SERVIDOR_COLETOR"/"INTERVALO_INDI"); an
  /// invalid text runs with "02:00:00" and says so in the engine log. Throws the connection error when the
  /// database cannot be opened. `pMsgConnection` is borrowed and may be null.
  TDBThreadIndicadores(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
                       messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages,
                       std::string pIntervaloExecucao);
  ~TDBThreadIndicadores() override;

  /// Delay of the first run after start.
  static constexpr const char* kAtrasoPrimeiraExecucao = "00:20:00";
  static constexpr const char* kIntervaloPadrao = "02:00:00";
  static constexpr int kQtdeServicosPadrao = 10;

  // What the constructor read (constant afterwards; safe to read from any thread).
  bool DDOAtivo() const { return FDDOAtivo; }
  bool DDOAtualizarDtNecessidade() const { return FDDOAtualizarDtNecessidade; }
  int QtdeServicosPorExec() const { return FQtdeServicosPorExec; }
  const std::string& IntervaloExecucao() const { return intervalo_.texto; }
  bool IsFactory() const { return FIsFactory; }
  /// Always true: a run marks as pending only the orders that have pending items or processes.
  bool AguardarExecucao() const { return FAguardarExecucao; }

  /// The process-wide "EvtIndicadorRecalculado" event this engine signals.
  const std::shared_ptr<ManualResetEvent>& EvtIndicadorRecalculado() const { return FEvtIndicadorRecalculado; }

 protected:
  void Execute(std::stop_token stop) override;

 private:
  void Executar(std::stop_token stop);
  void PublicarIndicadoresAtualizados();

  bool FDDOAtivo = false;
  bool FDDOAtualizarDtNecessidade = false;
  foundation::ETipoSistema FTipoSistema = foundation::ETipoSistema::tsPMD5;
  bool FAguardarExecucao = true;
  int FQtdeServicosPorExec = kQtdeServicosPadrao;
  std::shared_ptr<ManualResetEvent> FEvtIndicadorRecalculado;
  bool FIsFactory = false;

  foundation::TIntervalo intervalo_;  // FIntervaloExecucao, read once (the default when invalid)
  std::string avisoConfiguracao_;  // logged by the thread at start (invalid settings replaced by defaults)
};

}  // namespace krx::engines::indicators
