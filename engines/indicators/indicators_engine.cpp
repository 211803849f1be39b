// Order-indicators engine thread: construction reads, the loop, one run and its notice.
#include "engines/indicators/indicators_engine.h"

#include <charconv>
#include <chrono>

#include "base/text.h"
#include "engines/indicators/indicators_sql.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/run_loop.h"
#include "foundation/time_helpers.h"
#include "messaging/prot_msg.h"

namespace krx::engines::indicators {

// Every setting is read once here; invalid ones fall back to defaults and their warnings are
// gathered in avisoConfiguracao_ for Execute to log.
TDBThreadIndicadores::TDBThreadIndicadores(std::string pConnectionDef, bool pIsFactory, bool pMessagingIntegration,
                                           messaging::TClientProtocol* pMsgConnection,
                                           std::vector<std::string>* pLogMessages, std::string pIntervaloExecucao)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages),
      intervalo_(foundation::TIntervalo::Ler(std::move(pIntervaloExecucao), kIntervaloPadrao)) {
  avisoConfiguracao_ = intervalo_.aviso;

  FTipoSistema = foundation::ObterTipoSistema(FSQLConnection);
  FAguardarExecucao = true;

  const std::string qtde =
      base::trim(foundation::LerConfiguracao(FSQLConnection, foundation::kSecaoServidorColetor, "QTDE_SERV_INDICADORES",
                                          std::to_string(kQtdeServicosPadrao)));
  int valor = 0;
  // The whole trimmed text must parse as a positive integer: "15" gives 15, while "15x", "0", "-3"
  // or an empty text give the default 10 and a warning.
  const auto [fim, erro] = std::from_chars(qtde.data(), qtde.data() + qtde.size(), valor);
  if (erro == std::errc() && fim == qtde.data() + qtde.size() && valor > 0) {
    FQtdeServicosPorExec = valor;
  } else {
    // Warnings are joined with newlines, and Execute splits them back into one log line each.
    if (!avisoConfiguracao_.empty()) avisoConfiguracao_ += '\n';
    avisoConfiguracao_ += "\tQuantidade de serviços por execução inválida \"" + qtde + "\": usando " +
                          std::to_string(kQtdeServicosPadrao) + ".";
    FQtdeServicosPorExec = kQtdeServicosPadrao;
  }

  db::Query cfg(FSQLConnection, std::string(sql::kCfgDdo));
  cfg.open();
  // Only the first row is read; with no row both DDO flags stay false.
  if (!cfg.eof()) {
    const auto ddoAtivo = cfg.field("DDO_ATIVO").asInteger();
    // DDO_ATIVO counts as active for both 1 and 2.
    FDDOAtivo = ddoAtivo == 1 || ddoAtivo == 2;
    FDDOAtualizarDtNecessidade = cfg.field("DDO_ATUALI_DT_NECESSIDADE").asInteger() == 1;
  }
  cfg.close();

  FIsFactory = pIsFactory;
  FEvtIndicadorRecalculado = openNamedEvent(kNomeEvtIndicadorRecalculado, false);
  FNomeArquivo = FConnectionDef + ".TDBThreadIndicadores";
}

TDBThreadIndicadores::~TDBThreadIndicadores() {
  // The thread is stopped and joined before the members it uses, such as the event, are destroyed.
  Terminate();
  WaitFor();
}

void TDBThreadIndicadores::Execute(std::stop_token stop) {
  for (const std::string_view linha : base::split(avisoConfiguracao_, '\n')) Log(std::string(linha));

  foundation::TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
                                    .flag = foundation::EFlagCalculo::DdoIndicadores,
                                    .renovacao = foundation::ERenovacaoConexao::AntesDaExecucao});
  foundation::TAgenda& agenda = loop.Adicionar(intervalo_);
  // The first run is delayed by kAtrasoPrimeiraExecucao (20 minutes); the line returned by Iniciar
  // is logged.
  Log(agenda.Iniciar(kAtrasoPrimeiraExecucao));
  loop.Rodar(
      stop,
      [&](foundation::TAgenda&) {
        Executar(stop);
        return true;
      },
      [&](foundation::TAgenda&) { FEvtIndicadorRecalculado->setEvent(); });
  // Signalled once more as the thread ends, so waiters on the event are released even if no run
  // completed.
  FEvtIndicadorRecalculado->setEvent();
}

void TDBThreadIndicadores::Executar(std::stop_token stop) {
  const foundation::TTextosExecucao textos{
      .inicio = "Iniciando cálculo de indicadores em \"",
      .erro = "\t\tERRO ao executar cálculo de indicadores!",
      .termino = "Terminando cálculo de indicadores em \"",
      .aguardando = "Aguardando " + intervalo_.texto + "hrs. para o próximo cálculo de indicadores...",
      .formatoDecorrido = foundation::kFmtHora,
  };
  foundation::RegistrarExecucao(*this, textos, [&] {
    // Options are rebuilt for every run from the fields the constructor read; the transaction
    // limits keep their defaults.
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
    // Publishing follows a calculation that returned, including one stopped early; a thrown error
    // skips it.
    PublicarIndicadoresAtualizados();
  });
}

void TDBThreadIndicadores::PublicarIndicadoresAtualizados() {
  // The notice is sent only when the message connection allows it.
  if (PodeEnviarMensagem()) EnviarMensagem(NovaMensagem("indicadores", "tkpi"));
}

}  // namespace krx::engines::indicators
