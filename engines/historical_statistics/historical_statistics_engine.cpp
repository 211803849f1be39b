// Historical-statistics engine thread: construction reads, the once-a-day loop and one run.
#include "engines/historical_statistics/historical_statistics_engine.h"

#include <chrono>

#include "base/clock.h"

namespace krx::engines::historical_statistics {

TDBThreadEstatisticaHistorica::TDBThreadEstatisticaHistorica(std::string pConnectionDef,
                                                             std::vector<std::string>* pLogMessages,
                                                             std::string pIntervaloExecucao)
    : TDBThread(std::move(pConnectionDef), pLogMessages),
      intervalo_(foundation::TIntervalo::Ler(std::move(pIntervaloExecucao), kIntervaloPadrao)) {
  opcoes_ = LerOpcoesEstatisticaHistorica(FSQLConnection);
  FNomeArquivo = FConnectionDef + ".TDBThreadEstatisticaHistorica";
}

TDBThreadEstatisticaHistorica::~TDBThreadEstatisticaHistorica() {
  Terminate();
  WaitFor();
}

void TDBThreadEstatisticaHistorica::Execute(std::stop_token stop) {
  if (!intervalo_.aviso.empty()) Log(intervalo_.aviso);
  // A database that cannot be reached when the run is due is tried again at the next turn: the run stays due
  // and the thread goes on.
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(1000),
                                    .flag = foundation::EFlagCalculo::Estatisticas,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  foundation::TAgenda& agenda = loop.Adicionar(intervalo_);
  Log("Iniciando cálculo de estatísticas históricas...");
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));
  loop.Rodar(stop, [&](foundation::TAgenda& devida) {
    // Once a day: a wake-up on the day of the last run does nothing unless a command asked for the run (the
    // guard still counts the interval from now).
    if (!FForceExecute.load() && dateOf(devida.UltimaExecucao()) == dateOf(now())) return true;
    Executar(stop);
    return true;
  });
}

void TDBThreadEstatisticaHistorica::Executar(std::stop_token stop) {
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando cálculo de estatística histórica em \"",
      .erro = "\t\tERRO ao executar cálculo de estatística histórica!",
      .termino = "Terminando cálculo de estatística histórica em \"",
      .aguardando = "Aguardando " + intervalo_.texto + "hrs. para próximo cálculo de estatística histórica...",
  };
  foundation::RegistrarExecucao(*this, textos, [&] {
    TCalculoEstatisticaHistorica calculo(
        FSQLConnection, opcoes_, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    calculo.Executar();
  });
}

}  // namespace krx::engines::historical_statistics
