// Lead-time engine thread.
#include "engines/leadtime/leadtime_engine.h"

#include <chrono>
#include <cmath>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/time_helpers.h"

namespace krx::engines::leadtime {

namespace {
constexpr long long kMsPorDia = 86400000LL;
}  // namespace

long long MilissegundosDoDia(TDateTime valor) {
  double inteiro = 0;
  const double fracao = std::fabs(std::modf(valor, &inteiro));
  return std::llround(fracao * static_cast<double>(kMsPorDia)) % kMsPorDia;
}

TDBThreadLeadTime::TDBThreadLeadTime(std::string pConnectionDef, bool pMessagingIntegration,
                                     messaging::TClientProtocol* pMsgConnection,
                                     std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  FNomeArquivo = FConnectionDef + ".TDBThreadLeadTime";
}

TDBThreadLeadTime::~TDBThreadLeadTime() {
  Terminate();
  WaitFor();
}

void TDBThreadLeadTime::Execute(std::stop_token stop) {
  TDateTime ultimaExecucao = foundation::CalcularUltimaExecucao(FIntervaloExecucao, kAtrasoPrimeiraExecucao);
  const long long intervaloMs = MilissegundosDoDia(foundation::strToTime(FIntervaloExecucao));
  LogMessage("\tPróxima execução às " +
             foundation::formatDateTime(foundation::kFmtHora, ultimaExecucao + foundation::strToTime(FIntervaloExecucao)) +
             " (Daqui a " + kAtrasoPrimeiraExecucao + "hrs).");
  LogMessage("");

  while (!stop.stop_requested()) {
    if (!TentarCriarConexao()) {
      Dormir(std::chrono::milliseconds(1000));
      continue;
    }
    if (MilissegundosDoDia(now() - ultimaExecucao) > intervaloMs || FForceExecute.load()) {
      LogMessage("");
      LogMessage("Cálculos de lead time desligados temporariamente...");
      LogMessage("");
      FForceExecute = false;
      ultimaExecucao = now();
    } else {
      Dormir(std::chrono::milliseconds(1000));
    }
  }
}

}  // namespace krx::engines::leadtime
