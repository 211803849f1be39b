// Historical-statistics engine thread: construction reads, the once-a-day loop and one run.
#include "engines/historical_statistics/historical_statistics_engine.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/time_helpers.h"

namespace krx::engines::historical_statistics {

namespace {
constexpr std::chrono::milliseconds kVolta{1000};
constexpr std::chrono::milliseconds kEsperaFlag{100};
}  // namespace

TDBThreadEstatisticaHistorica::TDBThreadEstatisticaHistorica(std::string pConnectionDef,
                                                             std::vector<std::string>* pLogMessages,
                                                             std::string pIntervaloExecucao)
    : TDBThread(std::move(pConnectionDef), pLogMessages), FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  try {
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  } catch (const std::invalid_argument&) {
    avisoIntervalo_ =
        "\tIntervalo de execução inválido \"" + FIntervaloExecucao + "\": usando " + kIntervaloPadrao + ".";
    FIntervaloExecucao = kIntervaloPadrao;
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  }
  opcoes_ = LerOpcoesEstatisticaHistorica(FSQLConnection);
  FNomeArquivo = FConnectionDef + ".TDBThreadEstatisticaHistorica";
}

TDBThreadEstatisticaHistorica::~TDBThreadEstatisticaHistorica() {
  Terminate();
  WaitFor();
}

void TDBThreadEstatisticaHistorica::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadEstatisticaHistorica::Execute(std::stop_token stop) {
  if (!avisoIntervalo_.empty()) Log(avisoIntervalo_);
  TDateTime ultimaExecucao = foundation::CalcularUltimaExecucao(FIntervaloExecucao, kAtrasoPrimeiraExecucao);
  Log("Iniciando cálculo de estatísticas históricas...");
  Log("\tPróxima execução às " + foundation::formatDateTime(foundation::kFmtHora, ultimaExecucao + intervalo_) +
      " (Daqui a " + kAtrasoPrimeiraExecucao + "hrs).");

  while (!stop.stop_requested()) {
    const bool devida = toMilliseconds(now() - ultimaExecucao) > toMilliseconds(intervalo_) || FForceExecute.load();
    if (!devida) {
      Dormir(kVolta);
      continue;
    }
    // A database that cannot be reached when the run is due is tried again at the next turn: the run stays
    // due and the thread goes on.
    if (!TentarCriarConexao()) {
      Dormir(kVolta);
      continue;
    }
    if (!foundation::TentarDefinirCalculandoEstatisticas()) {
      Dormir(kEsperaFlag);
      continue;
    }

    // The statistics flag is held from here; whatever the run does, the interval counts from its end.
    struct Fim {
      TDBThreadEstatisticaHistorica& self;
      TDateTime& ultima;
      ~Fim() {
        ultima = now();
        self.FForceExecute = false;
        foundation::DefinirCalculandoEstatisticas(false);
      }
    };
    Fim fim{*this, ultimaExecucao};
    // Once a day: a wake-up on the day of the last run does nothing unless a command asked for the run.
    if (!FForceExecute.load() && dateOf(ultimaExecucao) == dateOf(now())) {
      Dormir(kEsperaFlag);
      continue;
    }
    Executar(stop);
  }
}

void TDBThreadEstatisticaHistorica::Executar(std::stop_token stop) {
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando cálculo de estatística histórica em \"" +
      foundation::formatDateTime(foundation::kFmtDataHora, inicio) + "\"");
  try {
    TCalculoEstatisticaHistorica calculo(
        FSQLConnection, opcoes_, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    calculo.Executar();
  } catch (const std::exception& e) {
    Log("\t\tERRO ao executar cálculo de estatística histórica!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando cálculo de estatística histórica em \"" +
      foundation::formatDateTime(foundation::kFmtDataHora, now()) + "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHoraMs, now() - inicio) + " hrs.");
  Log("Aguardando " + FIntervaloExecucao + "hrs. para próximo cálculo de estatística histórica...");
  LogMessage("---");
}

}  // namespace krx::engines::historical_statistics
