// Relevant-facts engine thread: construction, the loop, one run, the alert and the remote insertion.
#include "engines/facts/fatos_engine.h"

#include <chrono>

#include "foundation/turnos.h"
#include "messaging/prot_msg.h"

namespace krx::engines::facts {

TDBThreadFatosRelevantes::TDBThreadFatosRelevantes(std::string pConnectionDef, std::string pIntervaloExecucao,
                                                   std::vector<std::string>* pLogMessages,
                                                   messaging::TClientProtocol* pMsgConnection,
                                                   bool pIntegracaoComMensageria, std::string pChaveEmpresa)
    : TDBMsgThread(std::move(pConnectionDef), pIntegracaoComMensageria, pMsgConnection, pLogMessages),
      intervalo_(foundation::TIntervalo::Ler(std::move(pIntervaloExecucao), kIntervaloPadrao)) {
  foundation::CarregarTurnosMaquinas(FSQLConnection, estado_.FListaTurnos);
  estado_.FCfgFatoRelevanteList = CarregarCfgFatosRelevantes(FSQLConnection);
  FNomeArquivo = FConnectionDef + ".TDBThreadFatosRelevantes";
  FChaveEmpresa = std::move(pChaveEmpresa);
}

TDBThreadFatosRelevantes::~TDBThreadFatosRelevantes() {
  Terminate();
  WaitFor();
}

void TDBThreadFatosRelevantes::Execute(std::stop_token stop) {
  if (!intervalo_.aviso.empty()) Log(intervalo_.aviso);
  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::Nenhuma,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  // Compared by time of day, as the interval is a time of day: with the start value -1 the first run comes at
  // once, unless the service starts within the first interval after midnight.
  loop.Adicionar(intervalo_, foundation::ERegraDevida::HoraDoDia).DefinirUltimaExecucao(-1);
  loop.Rodar(stop, [this](foundation::TAgenda&) {
    Executar();
    return true;
  });
}

void TDBThreadFatosRelevantes::Executar() {
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando geração de fatos relevantes em \"",
      .erro = "\t\tERRO ao gerar fatos relevantes!",
      .termino = "Terminando geração de fatos relevantes em \"",
      .aguardando = "Aguardando " + intervalo_.texto + "hrs. para próxima geração de fatos relevantes...",
  };
  foundation::RegistrarExecucao(*this, textos, [this] {
    TGeracaoFatosRelevantes geracao(
        FSQLConnection, estado_, FTipoCampoBlob, [this](const std::string& linha) { Log(linha); },
        [this](const TAlertaFato& alerta) { PublicarAlerta(alerta); });
    geracao.Executar();
  });
}

void TDBThreadFatosRelevantes::PublicarAlerta(const TAlertaFato& alerta) {
  if (!PodeEnviarMensagem()) return;
  messaging::TProtMsg mensagem = NovaMensagem("fatos.relevantes", "alerta");
  mensagem.IDDestino = FChaveEmpresa + "_serverpmd";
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
