// Relevant-facts engine thread: construction, the loop, one run, the alert and the remote insertion.
#include "engines/facts/fatos_engine.h"

#include <chrono>
#include <exception>

#include "db/error.h"
#include "foundation/guid.h"
#include "foundation/register_log.h"
#include "foundation/text_helpers.h"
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
  gravador_ = std::jthread([this](std::stop_token stop) { GravarFatosRecebidos(stop); });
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
  // The code is given here, so that a fact that cannot be stored is named by it in the server log.
  if (foundation::TextoVazio(fato.FCODIGO)) fato.FCODIGO = foundation::TKRXGuid::New();
  {
    std::lock_guard lock(filaMutex_);
    fila_.push_back(std::move(fato));
  }
  filaSinal_.notify_one();
}

void TDBThreadFatosRelevantes::GravarFatosRecebidos(std::stop_token stop) {
  // At the stop the facts still queued are each tried once more: a stop is no reason to lose them.
  for (;;) {
    TFatoRelevante fato;
    {
      std::unique_lock lock(filaMutex_);
      filaSinal_.wait(lock, stop, [this] { return !fila_.empty(); });
      if (fila_.empty()) return;
      fato = std::move(fila_.front());
      fila_.pop_front();
    }
    GravarFatoRecebido(fato, stop);
  }
}

void TDBThreadFatosRelevantes::GravarFatoRecebido(TFatoRelevante& fato, const std::stop_token& stop) {
  // A busy database (another engine's write transaction, a deadlock victim on SQL Server) or a dropped
  // link is tried again on a fresh connection, a few times with a growing pause.
  constexpr int kTentativas = 5;
  const auto naoGravado = [&](const std::string& erro) {
    Log("\t\tErro ao inserir fato relevante \"" + fato.FDESCRICAO + "\"!");
    Log("\t\t" + erro);
    foundation::TRegisterLog::i().Log(
        FConnectionDef + ": fato relevante \"" + fato.FCODIGO + "\" recebido não foi gravado: " + erro,
        foundation::TColor::clRed);
  };
  for (int tentativa = 1;; ++tentativa) {
    try {
      db::Connection conexao = db::Connection::openDefinition(FConnectionDef);
      InsercaoFatoRelevante(conexao, fato, FTipoCampoBlob).execute();
      Log("\tFato relevante gerado: \"" + fato.FDESCRICAO + "\"");
      return;
    } catch (const db::DbError& e) {
      const bool transitorio = e.kind() == db::ErrorKind::Busy || e.kind() == db::ErrorKind::ConnectionLost;
      if (transitorio && tentativa < kTentativas && !stop.stop_requested()) {
        Log("\t\tBase ocupada ao inserir fato relevante \"" + fato.FCODIGO + "\" (tentativa " +
            std::to_string(tentativa) + " de " + std::to_string(kTentativas) + "): " + e.what());
        std::unique_lock lock(filaMutex_);
        filaSinal_.wait_for(lock, stop, std::chrono::milliseconds(200 * tentativa), [] { return false; });
        continue;
      }
      naoGravado(e.what());
      return;
    } catch (const std::exception& e) {
      naoGravado(e.what());
      return;
    }
  }
}

}  // namespace krx::engines::facts
