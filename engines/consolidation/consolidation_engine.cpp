// Consolidation engine thread: construction, the loop and one run.
#include "engines/consolidation/consolidation_engine.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "engines/consolidation/consolidacao.h"
#include "foundation/dates.h"
#include "foundation/time_helpers.h"

namespace krx::engines::consolidation {

namespace {
constexpr std::chrono::milliseconds kPasso{1000};
}  // namespace

TDBThreadConsolidate::TDBThreadConsolidate(std::string pConnectionDef, bool pResetConsolidateData,
                                           std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBThread(std::move(pConnectionDef), pLogMessages), FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  try {
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  } catch (const std::invalid_argument&) {
    avisoConfiguracao_ = "\tIntervalo de execução inválido \"" + FIntervaloExecucao + "\": usando " +
                         kIntervaloPadrao + ".";
    FIntervaloExecucao = kIntervaloPadrao;
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  }
  FResetConsolidateData = pResetConsolidateData;
  FNomeArquivo = FConnectionDef + ".TDBThreadConsolidate";
  TConsolidacao(FSQLConnection, [](const std::string&) {}).ApagarDatasZeradas();
}

TDBThreadConsolidate::~TDBThreadConsolidate() {
  Terminate();
  WaitFor();
}

void TDBThreadConsolidate::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadConsolidate::Execute(std::stop_token stop) {
  if (!avisoConfiguracao_.empty()) Log(avisoConfiguracao_);
  TDateTime ultimaExecucao = foundation::CalcularUltimaExecucao(FIntervaloExecucao, kAtrasoPrimeiraExecucao);
  Log("\tPróxima execução às " + foundation::formatDateTime(foundation::kFmtHora, ultimaExecucao + intervalo_) +
      " (Daqui a " + kAtrasoPrimeiraExecucao + "hrs).");
  while (!stop.stop_requested()) {
    if (!TentarCriarConexao()) {
      Dormir(kPasso);
      continue;
    }
    const bool devida = toMilliseconds(now() - ultimaExecucao) > toMilliseconds(intervalo_) || FForceExecute.load();
    if (!devida) {
      Dormir(kPasso);
      continue;
    }
    struct Fim {
      TDBThreadConsolidate& self;
      TDateTime& ultima;
      ~Fim() {
        ultima = now();
        self.FForceExecute = false;
      }
    };
    Fim fim{*this, ultimaExecucao};
    Executar(stop);
  }
}

void TDBThreadConsolidate::Executar(std::stop_token stop) {
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando consolidação de dados em \"" + foundation::formatDateTime(foundation::kFmtDataHora, inicio) + "\"");
  try {
    TConsolidacao consolidacao(
        FSQLConnection, [this](const std::string& linha) { Log(linha); },
        [&stop] { return stop.stop_requested(); });
    if (FResetConsolidateData) {
      consolidacao.ResetarTudo();
      if (!stop.stop_requested()) FResetConsolidateData = false;
    } else {
      consolidacao.ConsolidarPendentes();
    }
  } catch (const std::exception& e) {
    Log("\t\tERRO ao consolidar dados!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando consolidação de dados em \"" + foundation::formatDateTime(foundation::kFmtDataHora, now()) + "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHoraMs, now() - inicio) + " hrs.");
  Log("Aguardando " + FIntervaloExecucao + "hrs. para próxima consolidação de dados...");
  LogMessage("---");
}

}  // namespace krx::engines::consolidation
