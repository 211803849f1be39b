// OEE engine thread: construction reads, the loop, the three period runners and the notice.
#include "engines/oee/oee_engine.h"

#include <chrono>
#include <exception>

#include "foundation/lookups.h"
#include "messaging/prot_msg.h"

namespace krx::engines::oee {

// Each Periodo ties a period to its log name, its settings key, its default interval and the force
// flag the loop watches for it.
TDBThreadOee::TDBThreadOee(std::string pConnectionDef, bool pMessagingIntegration,
                           messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages)
    : TDBThreadPeriodos(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      diario_{EPeriodoOee::Diario, "diario", kChaveIntervaloDiario, kIntervaloDiarioPadrao, &FForceExecuteDiario},
      semanal_{EPeriodoOee::Semanal, "semanal", kChaveIntervaloSemanal, kIntervaloSemanalPadrao,
               &FForceExecuteSemanal},
      mensal_{EPeriodoOee::Mensal, "mensal", kChaveIntervaloMensal, kIntervaloMensalPadrao, &FForceExecuteMensal} {
  // The base date is read once at construction and kept as a date only.
  FDtBaseCalculo = dateOf(foundation::ObterDataConfiguracao(FSQLConnection, "DT_BASE_OEE"));
  for (Periodo* p : {&diario_, &mensal_, &semanal_}) {
    // Intervals are read here, and any warning they produce is logged later, when Execute starts.
    p->intervalo = foundation::TIntervalo::LerConfiguracao(FSQLConnection, p->chaveIntervalo, p->intervaloPadrao);
  }
  FIntervaloExecDiario = diario_.intervalo.texto;
  FIntervaloExecSemanal = semanal_.intervalo.texto;
  FIntervaloExecMensal = mensal_.intervalo.texto;
  FNomeArquivo = FConnectionDef + ".TDBThreadOee";
}

TDBThreadOee::~TDBThreadOee() {
  Terminate();
  WaitFor();
}

TDateTime TDBThreadOee::IntervaloAtual(const Periodo& periodo) {
  try {
    // Re-read on every loop pass, so a changed interval takes effect without restarting the
    // thread.
    return foundation::TIntervalo::LerConfiguracao(FSQLConnection, periodo.chaveIntervalo, periodo.intervaloPadrao)
        .dias;
  } catch (const std::exception&) {
    // The settings could not be read at this pass: the value read at construction still schedules it.
    return periodo.intervalo.dias;
  }
}

void TDBThreadOee::Execute(std::stop_token stop) {
  for (const Periodo* p : {&diario_, &semanal_, &mensal_}) {
    if (!p->intervalo.aviso.empty()) Log(p->intervalo.aviso);
  }
  // The statistics flag is held for a whole period run: no statistics, historical statistics or other OEE run
  // of the process meanwhile.
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::Estatisticas,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  for (Periodo* p : {&diario_, &semanal_, &mensal_}) {
    // Each agenda gets the period's force flag, which the dispatch below also uses to tell the
    // agendas apart.
    foundation::TAgenda& agenda = loop.Adicionar(p->intervalo, foundation::ERegraDevida::Decorrido, p->forcar);
    agenda.LerIntervaloACadaVolta([this, p] { return IntervaloAtual(*p); });
    Log(std::string("Iniciando cálculo OEE ") + p->nome + "...");
    Log(agenda.Iniciar());
  }
  // FForceExecute is cleared only after a period run that completed.
  loop.Rodar(stop, [&](foundation::TAgenda& agenda) {
    // The agenda is identified by its force-flag pointer. Any agenda that is neither the daily nor
    // the weekly one runs the monthly period.
    if (agenda.Pedido() == diario_.forcar) return ExecutarOeeDiario(stop);
    if (agenda.Pedido() == semanal_.forcar) return ExecutarOeeSemanal(stop);
    return ExecutarOeeMensal(stop);
  });
}

bool TDBThreadOee::ExecutarOeeDiario(std::stop_token stop) {
  // Exceptions from the daily run are logged here and reported as not completed, so its force flag
  // stays set.
  try {
    return ExecutarPeriodo(diario_, stop);
  } catch (const std::exception& e) {
    Log(std::string("ERROR: ") + e.what());
    return false;
  }
}

bool TDBThreadOee::ExecutarOeeSemanal(std::stop_token stop) { return ExecutarPeriodo(semanal_, stop); }

bool TDBThreadOee::ExecutarOeeMensal(std::stop_token stop) { return ExecutarPeriodo(mensal_, stop); }

bool TDBThreadOee::ExecutarPeriodo(Periodo& p, std::stop_token stop) {
  const std::string nome = p.nome;
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando cálculo OEE " + nome + " em \"",
      .erro = "\t\tERRO ao executar cálculo OEE " + nome + "!",
      .termino = "Terminando cálculo de OEE " + nome + " em \"",
      .aguardando = "Aguardando " + p.intervalo.texto + "hrs. para próximo cálculo de OEE " + nome + "...",
  };
  bool concluido = false;
  foundation::RegistrarExecucao(*this, textos, [&] {
    // A new TCalculoOee for each run gets a fresh query cache and company list on the renewed
    // connection. Its termination check is tied to the stop token.
    TCalculoOee calculo(
        FSQLConnection, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    // Every run uses the default company.
    calculo.ExecutarCalculos(p.periodo, foundation::kEmpresaPadrao, FDtBaseCalculo);
    // A run cut short by the stop of the service is not announced.
    if (!stop.stop_requested()) {
      PublicarOeeAtualizado();
      concluido = true;
    }
  });
  return concluido;
}

void TDBThreadOee::PublicarOeeAtualizado() {
  // The notice is sent only when messaging may be used. Otherwise a completed run publishes
  // nothing.
  if (PodeEnviarMensagem()) EnviarMensagem(NovaMensagem("indicadores", "toee"));
}

}  // namespace krx::engines::oee
