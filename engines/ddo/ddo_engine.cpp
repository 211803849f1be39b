// Task-list engine thread: the loop, one run and the "reload.ddo" notice.
#include "engines/ddo/ddo_engine.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "foundation/time_helpers.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"

namespace krx::engines::ddo {

namespace {

constexpr std::chrono::milliseconds kPasso{100};

}  // namespace

TDBThreadDdo::TDBThreadDdo(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
                           messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages,
                           std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  FTipoSistema = foundation::ObterTipoSistema(FSQLConnection);
  try {
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  } catch (const std::invalid_argument&) {
    avisoConfiguracao_ = "\tIntervalo de execução inválido \"" + FIntervaloExecucao + "\": usando " +
                         kIntervaloPadrao + ".";
    FIntervaloExecucao = kIntervaloPadrao;
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  }
  FIsFactory = pIsFactory;
  FNomeArquivo = FConnectionDef + ".TDBThreadDdo";
  tabelaTemporaria_ = NomeTabelaTemporaria(FConnectionDef);
}

TDBThreadDdo::~TDBThreadDdo() {
  Terminate();
  WaitFor();
}

void TDBThreadDdo::ExecultarAposThreadIndicadores() {
  FAguardarThreadIndicadores = true;
  FForceExecute = true;
}

void TDBThreadDdo::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadDdo::Execute(std::stop_token stop) {
  if (!avisoConfiguracao_.empty()) Log(avisoConfiguracao_);
  TDateTime ultimaExecucao = foundation::CalcularUltimaExecucao(FIntervaloExecucao, kAtrasoPrimeiraExecucao);
  Log("\tPróxima execução às " + foundation::formatDateTime(foundation::kFmtHora, ultimaExecucao + intervalo_) +
      " (Daqui a " + kAtrasoPrimeiraExecucao + "hrs).");

  while (!stop.stop_requested()) {
    const bool devida =
        toMilliseconds(now() - ultimaExecucao) > toMilliseconds(intervalo_) || FForceExecute.load();
    if (!devida || !foundation::TentarDefinirCalculandoDdoIndicadores()) {
      Dormir(kPasso);
      continue;
    }
    // No indicators-recalculated signal is attached: a run that was to wait for it just runs.
    FAguardarThreadIndicadores = false;

    // The flag is held from here; the interval counts from the end of the run.
    struct Fim {
      TDBThreadDdo& self;
      TDateTime& ultima;
      ~Fim() {
        self.FForceExecute = false;
        ultima = now();
        foundation::DefinirCalculandoDdoIndicadores(false);
      }
    };
    Fim fim{*this, ultimaExecucao};
    Executar(stop);
  }
}

void TDBThreadDdo::Executar(std::stop_token stop) {
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando inclusão na lista de tarefas em \"" + foundation::formatDateTime(foundation::kFmtDataHora, inicio) +
      "\"");
  try {
    CriarConexao();
    OpcoesDdo opcoes;
    opcoes.FIsFactory = FIsFactory;
    opcoes.FTipoCampoBlob = FTipoCampoBlob;
    opcoes.FTabelaTemporaria = tabelaTemporaria_;
    TCalculoDdo calculo(
        FSQLConnection, opcoes, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    calculo.Executar();
    if (!stop.stop_requested()) PublicarRecarga();
  } catch (const std::exception& e) {
    Log("\t\tERRO ao executar inclusão na lista de tarefas!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando inclusão na lista de tarefas em \"" + foundation::formatDateTime(foundation::kFmtDataHora, now()) +
      "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHora, now() - inicio) + " hrs.");
  Log("Aguardando " + FIntervaloExecucao + "hrs. para próxima inclusão...");
  LogMessage("---");
}

void TDBThreadDdo::PublicarRecarga() {
  if (FMsgConnection == nullptr || !FMessagingIntegration) return;
  messaging::TProtMsg mensagem;
  messaging::InicializarProtMsg(mensagem);
  mensagem.IDOrigem = FMsgConnection->SessionID();
  mensagem.Parametro4 = FMsgConnection->Grupo();
  mensagem.Parametro5 = FMsgConnection->SubGrupo();
  mensagem.IDDestino = FConnectionDef + "_serverpmd";
  mensagem.Tipo = "apontamento.maquina";
  mensagem.Acao = "reload.ddo";
  EnviarMensagem(mensagem);
}

}  // namespace krx::engines::ddo
