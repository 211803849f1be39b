// The lead-time engine: keeps its schedule and its connection fresh, and at every due run only logs that
// the lead-time calculations are switched off. It writes nothing to the database and publishes nothing.
#pragma once

#include <string>
#include <vector>

#include "foundation/run_loop.h"
#include "foundation/worker_thread.h"

namespace krx::engines::leadtime {

class TDBThreadLeadTime final : public foundation::TDBMsgThread {
 public:
  /// `pIntervaloExecucao`: "hh:nn:ss" between runs ("SERVIDOR_COLETOR"/"INTERVALO_LEADTIME").
  /// Throws the connection error when the database cannot be opened.
  TDBThreadLeadTime(std::string pConnectionDef, bool pMessagingIntegration,
                    messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages,
                    std::string pIntervaloExecucao);
  ~TDBThreadLeadTime() override;

  /// Delay of the first run after start.
  static constexpr const char* kAtrasoPrimeiraExecucao = "00:02:00";

 protected:
  void Execute(std::stop_token stop) override;

 private:
  std::string FIntervaloExecucao;
};

using foundation::MilissegundosDoDia;

}  // namespace krx::engines::leadtime
