// OEE engine thread: construction reads, the loop, the three period runners and the notice.
#include "engines/oee/oee_engine.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"

namespace krx::engines::oee {

namespace {

constexpr std::chrono::milliseconds kPasso{100};

// "hh:nn:ss" as a fraction of a day; a text that is not a time of day gives the default.
TDateTime intervaloDe(const std::string& texto, const char* padrao) {
  try {
    return foundation::strToTime(texto);
  } catch (const std::invalid_argument&) {
    return foundation::strToTime(padrao);
  }
}

}  // namespace

TDBThreadOee::TDBThreadOee(std::string pConnectionDef, bool pMessagingIntegration,
                           messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      diario_{EPeriodoOee::Diario, "diario", kChaveIntervaloDiario, kIntervaloDiarioPadrao, &FIntervaloExecDiario,
              &FForceExecuteDiario},
      semanal_{EPeriodoOee::Semanal, "semanal", kChaveIntervaloSemanal, kIntervaloSemanalPadrao,
               &FIntervaloExecSemanal, &FForceExecuteSemanal},
      mensal_{EPeriodoOee::Mensal, "mensal", kChaveIntervaloMensal, kIntervaloMensalPadrao, &FIntervaloExecMensal,
              &FForceExecuteMensal} {
  FDtBaseCalculo = dateOf(foundation::ObterDataConfiguracao(FSQLConnection, "DT_BASE_OEE"));
  for (Periodo* p : {&diario_, &mensal_, &semanal_}) {
    *p->intervaloLido =
        foundation::LerConfiguracao(FSQLConnection, foundation::kSecaoServidorColetor, p->chaveIntervalo,
                                    p->intervaloPadrao);
  }
  FForceExecuteSemanal = false;
  FForceExecuteDiario = false;
  FForceExecuteMensal = false;
  FNomeArquivo = FConnectionDef + ".TDBThreadOee";
}

TDBThreadOee::~TDBThreadOee() {
  Terminate();
  WaitFor();
}

void TDBThreadOee::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

TDateTime TDBThreadOee::IntervaloAtual(const Periodo& periodo) {
  try {
    return intervaloDe(foundation::LerConfiguracao(FSQLConnection, foundation::kSecaoServidorColetor,
                                                   periodo.chaveIntervalo, periodo.intervaloPadrao),
                       periodo.intervaloPadrao);
  } catch (const std::exception&) {
    // The settings could not be read at this pass: the value read at construction still schedules it.
    return intervaloDe(*periodo.intervaloLido, periodo.intervaloPadrao);
  }
}

void TDBThreadOee::Execute(std::stop_token stop) {
  for (Periodo* p : {&diario_, &semanal_, &mensal_}) {
    p->ultimaExecucao = now();
    Log(std::string("Iniciando cálculo OEE ") + p->nome + "...");
    Log("\tPróxima execução às " +
        foundation::formatDateTime(foundation::kFmtHora,
                                   now() + intervaloDe(*p->intervaloLido, p->intervaloPadrao)) +
        " (Daqui a " + *p->intervaloLido + "hrs).");
  }

  while (!stop.stop_requested()) {
    // A database that cannot be reached is tried again later instead of ending the thread.
    if (!TentarCriarConexao()) {
      Dormir(kPasso);
      continue;
    }
    if (foundation::CalculandoEstatisticas()) {
      Dormir(kPasso);
      continue;
    }
    const bool diario = ExecutarOeeDiario(stop);
    const bool semanal = ExecutarOeeSemanal(stop);
    const bool mensal = ExecutarOeeMensal(stop);
    if (diario || semanal || mensal) {
      FForceExecute = false;
    } else {
      Dormir(kPasso);
    }
  }
}

bool TDBThreadOee::ExecutarOeeDiario(std::stop_token stop) {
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
  const bool devida =
      p.forcar->load() || FForceExecute.load() || (now() - p.ultimaExecucao) > IntervaloAtual(p);
  if (!devida) return false;
  // Held for the whole run: no statistics, historical statistics or other OEE run of the process meanwhile.
  if (!foundation::TentarDefinirCalculandoEstatisticas()) return false;

  struct Fim {
    Periodo& p;
    ~Fim() {
      p.ultimaExecucao = now();
      *p.forcar = false;
      foundation::DefinirCalculandoEstatisticas(false);
    }
  } fim{p};

  const std::string nome = p.nome;
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando cálculo OEE " + nome + " em \"" + foundation::formatDateTime(foundation::kFmtDataHora, inicio) +
      "\"");
  bool concluido = false;
  try {
    TCalculoOee calculo(
        FSQLConnection, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    calculo.ExecutarCalculos(p.periodo, foundation::kEmpresaPadrao, FDtBaseCalculo);
    // A run cut short by the stop of the service is not announced.
    if (!stop.stop_requested()) {
      PublicarOeeAtualizado();
      concluido = true;
    }
  } catch (const std::exception& e) {
    Log("\t\tERRO ao executar cálculo OEE " + nome + "!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando cálculo de OEE " + nome + " em \"" + foundation::formatDateTime(foundation::kFmtDataHora, now()) +
      "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHoraMs, now() - inicio) + " hrs.");
  Log("Aguardando " + *p.intervaloLido + "hrs. para próximo cálculo de OEE " + nome + "...");
  LogMessage("---");
  return concluido;
}

void TDBThreadOee::PublicarOeeAtualizado() {
  if (FMsgConnection == nullptr || !FMessagingIntegration) return;
  messaging::TProtMsg mensagem;
  messaging::InicializarProtMsg(mensagem);
  mensagem.IDOrigem = FMsgConnection->SessionID();
  mensagem.Parametro4 = FMsgConnection->Grupo();
  mensagem.Parametro5 = FMsgConnection->SubGrupo();
  mensagem.IDDestino = FMsgConnection->NomeInstancia();
  mensagem.Tipo = "indicadores";
  mensagem.Acao = "toee";
  EnviarMensagem(mensagem);
}

}  // namespace krx::engines::oee
