// The lead-time engine: keeps its schedule and its connection fresh, and at every due run only logs that
// the lead-time calculations are switched off. It writes nothing to the database and publishes nothing.
#pragma once

#include <string>
#include <vector>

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

/// Milliseconds of the time of day of a TDateTime as the platform decodes it (the fraction taken without
/// its sign, so a negative difference of 118 s reads as 00:01:58).
long long MilissegundosDoDia(TDateTime valor);

}  // namespace krx::engines::leadtime
