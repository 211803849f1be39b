// Consolidation engine thread: construction, the loop and one run.
#include "engines/consolidation/consolidation_engine.h"

#include <chrono>

#include "engines/consolidation/consolidacao.h"

namespace krx::engines::consolidation {

// The base constructor opens the connection. The zero-date bookings are then deleted with a logger
// that throws every line away, so this cleanup leaves nothing in the engine log. The interval text
// is parsed only here; a change to it takes effect when the thread is built again.
TDBThreadConsolidate::TDBThreadConsolidate(std::string pConnectionDef, bool pResetConsolidateData,
                                           std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBThread(std::move(pConnectionDef), pLogMessages),
      intervalo_(foundation::TIntervalo::Ler(std::move(pIntervaloExecucao), kIntervaloPadrao)) {
  FResetConsolidateData = pResetConsolidateData;
  FNomeArquivo = FConnectionDef + ".TDBThreadConsolidate";
  TConsolidacao(FSQLConnection, [](const std::string&) {}).ApagarDatasZeradas();
}

// Terminate and then WaitFor, so that the loop has finished before the connection and intervalo_,
// which Executar uses, are destroyed.
TDBThreadConsolidate::~TDBThreadConsolidate() {
  Terminate();
  WaitFor();
}

void TDBThreadConsolidate::Execute(std::stop_token stop) {
  if (!intervalo_.aviso.empty()) Log(intervalo_.aviso);
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(1000),
                                    .flag = foundation::EFlagCalculo::Nenhuma,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  foundation::TAgenda& agenda = loop.Adicionar(intervalo_);
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));
  // Runs once for each due turn of the schedule.
  loop.Rodar(stop, [&](foundation::TAgenda&) {
    Executar(stop);
    return true;
  });
}

void TDBThreadConsolidate::Executar(std::stop_token stop) {
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando consolidação de dados em \"",
      .erro = "\t\tERRO ao consolidar dados!",
      .termino = "Terminando consolidação de dados em \"",
      .aguardando = "Aguardando " + intervalo_.texto + "hrs. para próxima consolidação de dados...",
  };
  foundation::RegistrarExecucao(*this, textos, [&] {
    TConsolidacao consolidacao(
        FSQLConnection, [this](const std::string& linha) { Log(linha); },
        [&stop] { return stop.stop_requested(); });
    // The stop request goes to TConsolidacao, which checks it before each sensor. A rebuild that
    // was stopped or threw keeps the flag set, so the next run rebuilds everything again.
    if (FResetConsolidateData) {
      consolidacao.ResetarTudo();
      if (!stop.stop_requested()) FResetConsolidateData = false;
    } else {
      consolidacao.ConsolidarPendentes();
    }
  });
}

}  // namespace krx::engines::consolidation
