// Periodic-statistics engine thread: construction reads, the loop over the three kinds and one run.
#include "engines/statistics/statistics_engine.h"

#include <chrono>

#include "engines/statistics/statistics_calc.h"
#include "foundation/lookups.h"

namespace krx::engines::statistics {

TDBThreadEstatisticas::TDBThreadEstatisticas(std::string pConnectionDef, bool pMessagingIntegration,
                                             messaging::TClientProtocol* pMsgConnection,
                                             std::vector<std::string>* pLogMessages)
    : TDBThreadPeriodos(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages) {
  // The stored base date is cut to its day, so a time of day stored with it never moves the first
  // period of any walk.
  FDtBaseCalculo = dateOf(foundation::ObterDataConfiguracao(FSQLConnection, kChaveDataBase));
  // Each interval is read from the configuration with its default; the kind keeps the whole
  // result, including any warning text for an invalid value.
  const auto intervalo = [&](std::string_view chave, std::string_view padrao) {
    return foundation::TIntervalo::LerConfiguracao(FSQLConnection, chave, padrao);
  };
  // Kept in the order daily, weekly, monthly: the indexes just below and the header's comment rely
  // on it. Each kind pairs the walk it runs with the request flag that forces it.
  tipos_ = {
      {"Iniciando cálculo de estatísticas diarias...", "diarias", &TCalculoEstatisticas::CalcularEstatisticasDiarias,
       intervalo("INTERVALO_ESTA_DIARIO", kIntervaloDiarioPadrao), &FForceExecuteDiario},
      {"Iniciando cálculo de estatísticas semanais...", "Semanais",
       &TCalculoEstatisticas::CalcularEstatisticasSemanais, intervalo("INTERVALO_ESTA_SEMANAL", kIntervaloSemanalPadrao),
       &FForceExecuteSemanal},
      {"Iniciando cálculo de estatísticas mensais...", "Mensais", &TCalculoEstatisticas::CalcularEstatisticasMensais,
       intervalo("INTERVALO_ESTA_MENSAL", kIntervaloMensalPadrao), &FForceExecuteMensal},
  };
  FIntervaloExecDiario = tipos_[0].intervalo.texto;
  FIntervaloExecSemanal = tipos_[1].intervalo.texto;
  FIntervaloExecMensal = tipos_[2].intervalo.texto;
  FNomeArquivo = FConnectionDef + ".TDBThreadEstatisticas";
}

TDBThreadEstatisticas::~TDBThreadEstatisticas() {
  // Stops the loop and waits for the thread before `tipos_` and the connection it uses are
  // destroyed.
  Terminate();
  WaitFor();
}

void TDBThreadEstatisticas::Execute(std::stop_token stop) {
  for (const TTipoExecucao& tipo : tipos_) {
    // Warnings about invalid intervals come first, before any header or schedule line.
    if (!tipo.intervalo.aviso.empty()) Log(tipo.intervalo.aviso);
  }
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::Estatisticas,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  for (const TTipoExecucao& tipo : tipos_) {
    // Each kind gets its own schedule, keyed by its request flag pointer; the schedule's first
    // line is logged right after the kind's header.
    foundation::TAgenda& agenda = loop.Adicionar(tipo.intervalo, foundation::ERegraDevida::Decorrido, tipo.pedido);
    Log(tipo.cabecalho);
    Log(agenda.Iniciar());
  }
  loop.Rodar(stop, [&](foundation::TAgenda& agenda) {
    for (const TTipoExecucao& tipo : tipos_) {
      // A due schedule is matched to its kind by flag pointer, which is unique per kind. The
      // callback answers true whether or not one matched.
      if (tipo.pedido == agenda.Pedido()) Executar(tipo, stop);
    }
    return true;
  });
}

void TDBThreadEstatisticas::Executar(const TTipoExecucao& tipo, std::stop_token stop) {
  const std::string nome = tipo.nome;
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando cálculo estatísticas " + nome + " em \"",
      .erro = "\t\tERRO ao executar cálculo de estatísticas " + nome + "!",
      .termino = "Terminando cálculo de estatísticas " + nome + " em \"",
      .aguardando = "Aguardando " + tipo.intervalo.texto + "hrs. para próximo cálculo de estatísticas " + nome + "...",
  };
  foundation::RegistrarExecucao(*this, textos, [&] {
    // A fresh calculator per run on the thread's connection; its lines go to the engine log, and a
    // stop request ends the walk before the next period.
    TCalculoEstatisticas calculo(
        FSQLConnection, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    (calculo.*tipo.procedimento)(foundation::kEmpresaPadrao, FDtBaseCalculo);
  });
}

}  // namespace krx::engines::statistics
