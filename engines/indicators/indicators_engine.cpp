// Order-indicators engine thread: construction reads, the loop, one run and its notice.
#include "engines/indicators/indicators_engine.h"

#include <charconv>
#include <chrono>
#include <exception>

#include "base/clock.h"
#include "base/text.h"
#include "engines/indicators/indicators_sql.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/run_loop.h"
#include "foundation/time_helpers.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"

namespace krx::engines::indicators {

TDBThreadIndicadores::TDBThreadIndicadores(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
                                           messaging::TClientProtocol* pMsgConnection,
                                           std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      FIntervaloExecucao(std::move(pIntervaloExecucao)) {
  intervalo_ = foundation::TIntervalo::Ler(FIntervaloExecucao, kIntervaloPadrao);
  FIntervaloExecucao = intervalo_.texto;
  avisoConfiguracao_ = intervalo_.aviso;

  FTipoSistema = foundation::ObterTipoSistema(FSQLConnection);
  FAguardarExecucao = true;

  const std::string qtde =
      base::trim(foundation::LerConfiguracao(FSQLConnection, foundation::kSecaoServidorColetor, "QTDE_SERV_INDICADORES",
                                          std::to_string(kQtdeServicosPadrao)));
  int valor = 0;
  const auto [fim, erro] = std::from_chars(qtde.data(), qtde.data() + qtde.size(), valor);
  if (erro == std::errc() && fim == qtde.data() + qtde.size() && valor > 0) {
    FQtdeServicosPorExec = valor;
  } else {
    if (!avisoConfiguracao_.empty()) avisoConfiguracao_ += '\n';
    avisoConfiguracao_ += "\tQuantidade de serviços por execução inválida \"" + qtde + "\": usando " +
                          std::to_string(kQtdeServicosPadrao) + ".";
    FQtdeServicosPorExec = kQtdeServicosPadrao;
  }

  db::Query cfg(FSQLConnection, std::string(sql::kCfgDdo));
  cfg.open();
  if (!cfg.eof()) {
    const auto ddoAtivo = cfg.field("DDO_ATIVO").asInteger();
    FDDOAtivo = ddoAtivo == 1 || ddoAtivo == 2;
    FDDOAtualizarDtNecessidade = cfg.field("DDO_ATUALI_DT_NECESSIDADE").asInteger() == 1;
  }
  cfg.close();

  FIsFactory = pIsFactory;
  FEvtIndicadorRecalculado = openNamedEvent(kNomeEvtIndicadorRecalculado, false);
  FNomeArquivo = FConnectionDef + ".TDBThreadIndicadores";
}

TDBThreadIndicadores::~TDBThreadIndicadores() {
  Terminate();
  WaitFor();
}

void TDBThreadIndicadores::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadIndicadores::Execute(std::stop_token stop) {
  for (const std::string_view linha : base::split(avisoConfiguracao_, '\n')) Log(std::string(linha));

  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::DdoIndicadores,
                                    .renovacao = foundation::ERenovacaoConexao::ACadaVolta});
  foundation::TAgenda& agenda = loop.Adicionar(intervalo_);
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));
  loop.Rodar(
      stop, [&](foundation::TAgenda&) { Executar(stop); },
      [&](foundation::TAgenda&) { FEvtIndicadorRecalculado->setEvent(); });
  FEvtIndicadorRecalculado->setEvent();
}

void TDBThreadIndicadores::Executar(std::stop_token stop) {
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando cálculo de indicadores em \"" + foundation::formatDateTime(foundation::kFmtDataHora, inicio) + "\"");
  try {
    OpcoesIndicadores opcoes;
    opcoes.FDDOAtivo = FDDOAtivo;
    opcoes.FDDOAtualizarDtNecessidade = FDDOAtualizarDtNecessidade;
    opcoes.FIsFactory = FIsFactory;
    opcoes.FQtdeServicosPorExec = FQtdeServicosPorExec;
    opcoes.FTipoCampoBlob = FTipoCampoBlob;
    opcoes.FTipoSistema = FTipoSistema;
    TCalculoIndicadores calculo(
        FSQLConnection, opcoes, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    calculo.CalcularIndicadores();
    PublicarIndicadoresAtualizados();
  } catch (const std::exception& e) {
    Log("\t\tERRO ao executar cálculo de indicadores!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando cálculo de indicadores em \"" + foundation::formatDateTime(foundation::kFmtDataHora, now()) + "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHora, now() - inicio) + " hrs.");
  Log("Aguardando " + FIntervaloExecucao + "hrs. para o próximo cálculo de indicadores...");
  LogMessage("---");
}

void TDBThreadIndicadores::PublicarIndicadoresAtualizados() {
  if (FMsgConnection == nullptr || !FMessagingIntegration) return;
  messaging::TProtMsg mensagem;
  messaging::InicializarProtMsg(mensagem);
  mensagem.IDOrigem = FMsgConnection->SessionID();
  mensagem.Parametro4 = FMsgConnection->Grupo();
  mensagem.Parametro5 = FMsgConnection->SubGrupo();
  mensagem.IDDestino = FMsgConnection->NomeInstancia();
  mensagem.Tipo = "indicadores";
  mensagem.Acao = "tkpi";
  EnviarMensagem(mensagem);
}

}  // namespace krx::engines::indicators
