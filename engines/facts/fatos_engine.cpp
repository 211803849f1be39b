// Relevant-facts engine thread: construction, the loop, one run, the alert and the remote insertion.
#include "engines/facts/fatos_engine.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/turnos.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"

namespace krx::engines::facts {

namespace {
constexpr std::chrono::milliseconds kPasso{100};
}  // namespace

TDBThreadFatosRelevantes::TDBThreadFatosRelevantes(std::string pConnectionDef, std::string pIntervaloExecucao,
                                                   std::vector<std::string>* pLogMessages,
                                                   messaging::TClientProtocol* pMsgConnection,
                                                   bool pIntegracaoComMensageria, std::string pChaveEmpresa)
    : TDBMsgThread(std::move(pConnectionDef), pIntegracaoComMensageria, pMsgConnection, pLogMessages),
      FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  try {
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  } catch (const std::invalid_argument&) {
    avisoConfiguracao_ = "\tIntervalo de execução inválido \"" + FIntervaloExecucao + "\": usando " +
                         kIntervaloPadrao + ".";
    FIntervaloExecucao = kIntervaloPadrao;
    intervalo_ = foundation::strToTime(FIntervaloExecucao);
  }
  foundation::CarregarTurnosMaquinas(FSQLConnection, estado_.FListaTurnos);
  estado_.FCfgFatoRelevanteList = CarregarCfgFatosRelevantes(FSQLConnection);
  FNomeArquivo = FConnectionDef + ".TDBThreadFatosRelevantes";
  FChaveEmpresa = std::move(pChaveEmpresa);
}

TDBThreadFatosRelevantes::~TDBThreadFatosRelevantes() {
  Terminate();
  WaitFor();
}

void TDBThreadFatosRelevantes::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadFatosRelevantes::Execute(std::stop_token stop) {
  if (!avisoConfiguracao_.empty()) Log(avisoConfiguracao_);
  TDateTime ultimaExecucao = -1;
  while (!stop.stop_requested()) {
    // Compared by time of day, as the interval is a time of day: with the start value -1 the first run
    // comes at once, unless the service starts within the first interval after midnight.
    const bool devida =
        toMilliseconds(timeOf(now() - ultimaExecucao)) > toMilliseconds(timeOf(intervalo_)) || FForceExecute.load();
    if (!devida || !TentarCriarConexao()) {
      Dormir(kPasso);
      continue;
    }
    Executar();
    ultimaExecucao = now();
    FForceExecute = false;
  }
}

void TDBThreadFatosRelevantes::Executar() {
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando geração de fatos relevantes em \"" + foundation::formatDateTime(foundation::kFmtDataHora, inicio) +
      "\"");
  try {
    TGeracaoFatosRelevantes geracao(
        FSQLConnection, estado_, FTipoCampoBlob, [this](const std::string& linha) { Log(linha); },
        [this](const TAlertaFato& alerta) { PublicarAlerta(alerta); });
    geracao.Executar();
  } catch (const std::exception& e) {
    Log("\t\tERRO ao gerar fatos relevantes!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando geração de fatos relevantes em \"" + foundation::formatDateTime(foundation::kFmtDataHora, now()) +
      "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHoraMs, now() - inicio) + " hrs.");
  Log("Aguardando " + FIntervaloExecucao + "hrs. para próxima geração de fatos relevantes...");
  LogMessage("---");
}

void TDBThreadFatosRelevantes::PublicarAlerta(const TAlertaFato& alerta) {
  if (FMsgConnection == nullptr || !FMessagingIntegration) return;
  messaging::TProtMsg mensagem;
  messaging::InicializarProtMsg(mensagem);
  mensagem.IDOrigem = FMsgConnection->SessionID();
  mensagem.Parametro4 = FMsgConnection->Grupo();
  mensagem.Parametro5 = FMsgConnection->SubGrupo();
  mensagem.IDDestino = FChaveEmpresa + "_serverpmd";
  mensagem.Tipo = "fatos.relevantes";
  mensagem.Acao = "alerta";
  mensagem.Parametro1 = alerta.Parametro1;
  mensagem.Parametro2 = alerta.Parametro2;
  mensagem.Parametro3 = alerta.Parametro3;
  mensagem.Mensagem = alerta.Mensagem;
  EnviarMensagem(mensagem);
}

std::string TDBThreadFatosRelevantes::InserirFatoRelevante(TFatoRelevante& pFatoRelevante) {
  db::Connection conexao = db::Connection::openDefinition(FConnectionDef);
  return GravarFatoRelevante(conexao, pFatoRelevante, FTipoCampoBlob, [this](const std::string& linha) { Log(linha); });
}

void TDBThreadFatosRelevantes::InserirFatoRelevante(const std::string& textoFato) {
  TFatoRelevante fato;
  fato.ImportaDeTexto(textoFato);
  InserirFatoRelevante(fato);
}

}  // namespace krx::engines::facts
