// Lead-time engine thread.
#include "engines/leadtime/leadtime_engine.h"

#include <chrono>

#include "foundation/run_loop.h"

namespace krx::engines::leadtime {

TDBThreadLeadTime::TDBThreadLeadTime(std::string pConnectionDef, bool pMessagingIntegration,
                                     messaging::TClientProtocol* pMsgConnection,
                                     std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  // The thread's file name is the connection definition with the class name appended.
  FNomeArquivo = FConnectionDef + ".TDBThreadLeadTime";
}

TDBThreadLeadTime::~TDBThreadLeadTime() {
  // Stops and joins the thread before its members, which Execute reads, are destroyed.
  Terminate();
  WaitFor();
}

void TDBThreadLeadTime::Execute(std::stop_token stop) {
  // The loop checks once a second, holds no calculation flag and renews the connection before each
  // due run.
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(1000),
                                    .flag = foundation::EFlagCalculo::Nenhuma,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  // An interval that is not a time ends the thread (no default).
  foundation::TAgenda& agenda =
      loop.Adicionar(foundation::TIntervalo::Ler(FIntervaloExecucao), foundation::ERegraDevida::HoraDoDia);
  // The first run waits the fixed delay, and Iniciar returns the line that is logged.
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));

  loop.Rodar(stop, [this](foundation::TAgenda&) {
    LogMessage("");
    Log("Cálculos de lead time desligados temporariamente...");
    // Returning true reports the run to the loop as completed.
    return true;
  });
}

}  // namespace krx::engines::leadtime
