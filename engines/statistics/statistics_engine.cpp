// Periodic-statistics engine thread: construction reads, the loop over the three kinds and one run.
#include "engines/statistics/statistics_engine.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "engines/statistics/statistics_calc.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/time_helpers.h"

namespace krx::engines::statistics {

namespace {

constexpr std::chrono::milliseconds kPasso{100};

}  // namespace

TDBThreadEstatisticas::TDBThreadEstatisticas(std::string pConnectionDef, bool pMessagingIntegration,
                                             messaging::TClientProtocol* pMsgConnection,
                                             std::vector<std::string>* pLogMessages)
    : TDBMsgThread(std::move(pConnectionDef), pMessagingIntegration, pMsgConnection, pLogMessages) {
  FDtBaseCalculo = dateOf(foundation::ObterDataConfiguracao(FSQLConnection, kChaveDataBase));
  const auto intervalo = [&](std::string_view chave, const char* padrao) {
    std::string texto = foundation::LerConfiguracao(FSQLConnection, foundation::kSecaoServidorColetor, chave, padrao);
    try {
      foundation::strToTime(texto);
    } catch (const std::invalid_argument&) {
      avisosConfiguracao_.push_back("\tIntervalo de execução inválido \"" + texto + "\": usando " + padrao + ".");
      texto = padrao;
    }
    return texto;
  };
  FIntervaloExecDiario = intervalo("INTERVALO_ESTA_DIARIO", kIntervaloDiarioPadrao);
  FIntervaloExecSemanal = intervalo("INTERVALO_ESTA_SEMANAL", kIntervaloSemanalPadrao);
  FIntervaloExecMensal = intervalo("INTERVALO_ESTA_MENSAL", kIntervaloMensalPadrao);
  tipos_ = {
      {"Iniciando cálculo de estatísticas diarias...", "diarias", &TCalculoEstatisticas::CalcularEstatisticasDiarias,
       &FIntervaloExecDiario, foundation::strToTime(FIntervaloExecDiario), &FForceExecuteDiario},
      {"Iniciando cálculo de estatísticas semanais...", "Semanais",
       &TCalculoEstatisticas::CalcularEstatisticasSemanais, &FIntervaloExecSemanal,
       foundation::strToTime(FIntervaloExecSemanal), &FForceExecuteSemanal},
      {"Iniciando cálculo de estatísticas mensais...", "Mensais", &TCalculoEstatisticas::CalcularEstatisticasMensais,
       &FIntervaloExecMensal, foundation::strToTime(FIntervaloExecMensal), &FForceExecuteMensal},
  };
  FForceExecuteDiario = false;
  FForceExecuteSemanal = false;
  FForceExecuteMensal = false;
  FNomeArquivo = FConnectionDef + ".TDBThreadEstatisticas";
}

TDBThreadEstatisticas::~TDBThreadEstatisticas() {
  Terminate();
  WaitFor();
}

void TDBThreadEstatisticas::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TDBThreadEstatisticas::Execute(std::stop_token stop) {
  for (const std::string& aviso : avisosConfiguracao_) Log(aviso);
  for (TTipoExecucao& tipo : tipos_) {
    tipo.ultimaExecucao = now();
    Log(tipo.cabecalho);
    Log("\tPróxima execução às " + foundation::formatDateTime(foundation::kFmtHora, now() + tipo.dias) +
        " (Daqui a " + *tipo.intervalo + "hrs).");
  }

  while (!stop.stop_requested()) {
    if (foundation::CalculandoEstatisticas()) {
      Dormir(kPasso);
      continue;
    }
    // A database that cannot be reached is tried again later instead of ending the thread.
    if (!TentarCriarConexao()) {
      Dormir(kPasso);
      continue;
    }
    bool executou = false;
    bool ocupada = false;
    for (TTipoExecucao& tipo : tipos_) {
      const EResultado resultado = ExecutarTipo(tipo, stop);
      executou = executou || resultado == EResultado::Executada;
      // Another calculation took the flag: the kinds still due wait for the next turn, requests kept.
      if (resultado == EResultado::FlagOcupada) {
        ocupada = true;
        break;
      }
    }
    if (executou && !ocupada) {
      FForceExecute = false;
    } else if (!executou) {
      Dormir(kPasso);
    }
  }
}

TDBThreadEstatisticas::EResultado TDBThreadEstatisticas::ExecutarTipo(TTipoExecucao& tipo, std::stop_token stop) {
  const bool devida = (now() - tipo.ultimaExecucao) > tipo.dias || tipo.pedido->load() || FForceExecute.load();
  if (!devida) return EResultado::NaoDevida;
  if (!foundation::TentarDefinirCalculandoEstatisticas()) return EResultado::FlagOcupada;

  // Whatever the run does, the interval counts from its end and the flags are cleared.
  struct Fim {
    TTipoExecucao& tipo;
    ~Fim() {
      tipo.ultimaExecucao = now();
      tipo.pedido->store(false);
      foundation::DefinirCalculandoEstatisticas(false);
    }
  } fim{tipo};
  Executar(tipo, stop);
  return EResultado::Executada;
}

void TDBThreadEstatisticas::Executar(const TTipoExecucao& tipo, std::stop_token stop) {
  const std::string nome = tipo.nome;
  const TDateTime inicio = now();
  LogMessage("");
  Log("Iniciando cálculo estatísticas " + nome + " em \"" +
      foundation::formatDateTime(foundation::kFmtDataHora, inicio) + "\"");
  try {
    TCalculoEstatisticas calculo(
        FSQLConnection, [this](const std::string& linha) { LogMessage(linha); },
        [&stop] { return stop.stop_requested(); });
    (calculo.*tipo.procedimento)(foundation::kEmpresaPadrao, FDtBaseCalculo);
  } catch (const std::exception& e) {
    Log("\t\tERRO ao executar cálculo de estatísticas " + nome + "!");
    Log(std::string("\t\t") + e.what());
  }
  Log("Terminando cálculo de estatísticas " + nome + " em \"" +
      foundation::formatDateTime(foundation::kFmtDataHora, now()) + "\"");
  Log("\tTempo decorrido: " + foundation::formatDateTime(foundation::kFmtHoraMs, now() - inicio) + " hrs.");
  Log("Aguardando " + *tipo.intervalo + "hrs. para próximo cálculo de estatísticas " + nome + "...");
  LogMessage("---");
}

}  // namespace krx::engines::statistics
