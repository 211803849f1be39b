// Task-list engine thread: the loop, one run and the "reload.ddo" notice.
#include "engines/ddo/ddo_engine.h"

#include <chrono>

#include "foundation/dates.h"
#include "foundation/lookups.h"
#include "messaging/prot_msg.h"

namespace krx::engines::ddo {

TDBThreadDdo::TDBThreadDdo(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
                           messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages,
                           std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      intervalo_(foundation::TIntervalo::Ler(std::move(pIntervaloExecucao), kIntervaloPadrao)) {
  FTipoSistema = foundation::ObterTipoSistema(FSQLConnection);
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

void TDBThreadDdo::Execute(std::stop_token stop) {
  if (!intervalo_.aviso.empty()) Log(intervalo_.aviso);
  // The connection is renewed inside the run, where its failure is logged as the run's error. The whole time
  // since the last run is compared with the interval, so a gap of more than a day is not read as its
  // remainder.
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::DdoIndicadores,
                                    .renovacao = foundation::ERenovacaoConexao::NaExecucao});
  foundation::TAgenda& agenda = loop.Adicionar(intervalo_);
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));
  loop.Rodar(stop, [&](foundation::TAgenda&) {
    // No indicators-recalculated signal is attached: a run that was to wait for it just runs.
    FAguardarThreadIndicadores = false;
    Executar(stop);
    return true;
  });
}

void TDBThreadDdo::Executar(std::stop_token stop) {
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando inclusão na lista de tarefas em \"",
      .erro = "\t\tERRO ao executar inclusão na lista de tarefas!",
      .termino = "Terminando inclusão na lista de tarefas em \"",
      .aguardando = "Aguardando " + intervalo_.texto + "hrs. para próxima inclusão...",
      .formatoDecorrido = foundation::kFmtHora,
  };
  foundation::RegistrarExecucao(*this, textos, [&] {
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
  });
}

void TDBThreadDdo::PublicarRecarga() {
  if (!PodeEnviarMensagem()) return;
  messaging::TProtMsg mensagem = NovaMensagem("apontamento.maquina", "reload.ddo");
  mensagem.IDDestino = FConnectionDef + "_serverpmd";
  EnviarMensagem(mensagem);
}

}  // namespace krx::engines::ddo
