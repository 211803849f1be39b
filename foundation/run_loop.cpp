// Engine run loop: intervals, schedules, turns and the guard of a run.
#include "foundation/run_loop.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "base/clock.h"
#include "db/lease.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/time_helpers.h"
#include "foundation/worker_thread.h"

namespace krx::foundation {

namespace {

constexpr long long kMsPorDia = 86400000LL;
constexpr std::chrono::milliseconds kEsperaFlag{100};

}  // namespace

long long MilissegundosDoDia(TDateTime valor) {
  double inteiro = 0;
  const double fracao = std::fabs(std::modf(valor, &inteiro));
  return std::llround(fracao * static_cast<double>(kMsPorDia)) % kMsPorDia;
}

// ---------------------------------------------------------------------------------------------------------
// TIntervalo

std::chrono::milliseconds TIntervalo::duracao() const {
  return std::chrono::milliseconds(std::llround(dias * static_cast<double>(kMsPorDia)));
}

TIntervalo TIntervalo::Ler(std::string texto, std::string_view padrao) {
  TIntervalo r;
  try {
    r.dias = strToTime(texto);
    r.texto = std::move(texto);
  } catch (const std::invalid_argument&) {
    if (padrao.empty()) throw;
    r.aviso = "\tIntervalo de execução inválido \"" + texto + "\": usando " + std::string(padrao) + ".";
    r.texto = std::string(padrao);
    r.dias = strToTime(r.texto);
  }
  return r;
}

TIntervalo TIntervalo::LerConfiguracao(db::Connection& conn, std::string_view chave, std::string_view padrao) {
  return Ler(foundation::LerConfiguracao(conn, kSecaoServidorColetor, chave, padrao), padrao);
}

// ---------------------------------------------------------------------------------------------------------
// TAgenda

TAgenda::TAgenda(TIntervalo intervalo, ERegraDevida regra, std::atomic<bool>* pedido)
    : intervalo_(std::move(intervalo)), regra_(regra), pedido_(pedido) {}

std::string TAgenda::Iniciar(std::string_view atraso) {
  ultimaExecucao_ = atraso.empty() ? now() : CalcularUltimaExecucao(intervalo_.texto, atraso);
  return "\tPróxima execução às " + formatDateTime(kFmtHora, ultimaExecucao_ + intervalo_.dias) + " (Daqui a " +
         std::string(atraso.empty() ? std::string_view(intervalo_.texto) : atraso) + "hrs).";
}

bool TAgenda::Vencida(TDateTime agora) const {
  const TDateTime intervalo = leitor_ ? leitor_() : intervalo_.dias;
  intervaloLido_ = intervalo;
  switch (regra_) {
    case ERegraDevida::HoraDoDia:
      return MilissegundosDoDia(agora - ultimaExecucao_) > MilissegundosDoDia(intervalo);
    case ERegraDevida::Decorrido:
      break;
  }
  return toMilliseconds(agora - ultimaExecucao_) > toMilliseconds(intervalo);
}

// ---------------------------------------------------------------------------------------------------------
// TRunLoop

TRunLoop::TRunLoop(TDBThread& motor, TConfigLoop config) : motor_(motor), config_(config) {}

TAgenda& TRunLoop::Adicionar(TIntervalo intervalo, ERegraDevida regra, std::atomic<bool>* pedido) {
  agendas_.push_back(std::make_unique<TAgenda>(std::move(intervalo), regra, pedido));
  return *agendas_.back();
}

bool TRunLoop::Devida(const TAgenda& agenda, bool forcado) const {
  return forcado || (agenda.Pedido() != nullptr && agenda.Pedido()->load()) || agenda.Vencida(now());
}

bool TRunLoop::TomarFlag() const {
  switch (config_.flag) {
    case EFlagCalculo::DdoIndicadores:
      return TentarDefinirCalculandoDdoIndicadores();
    case EFlagCalculo::Estatisticas:
      return TentarDefinirCalculandoEstatisticas();
    case EFlagCalculo::Nenhuma:
      break;
  }
  return true;
}

void TRunLoop::LiberarFlag() const {
  switch (config_.flag) {
    case EFlagCalculo::DdoIndicadores:
      DefinirCalculandoDdoIndicadores(false);
      break;
    case EFlagCalculo::Estatisticas:
      DefinirCalculandoEstatisticas(false);
      break;
    case EFlagCalculo::Nenhuma:
      break;
  }
}

void TRunLoop::RegistrarProximaExecucao() const {
  if (agendas_.empty()) return;
  TDateTime proxima = agendas_.front()->ProximaExecucao();
  for (const auto& agenda : agendas_) proxima = std::min(proxima, agenda->ProximaExecucao());
  motor_.Execucoes().ProximaExecucao(std::chrono::system_clock::now() +
                                     std::chrono::milliseconds(toMilliseconds(proxima - now())));
}

void TRunLoop::Rodar(std::stop_token stop, const TExecucao& executar, const TAposExecucao& aposExecucao) {
  // Ends a run whatever it did: the interval counts from the end of the run.
  struct Guarda {
    const TRunLoop& loop;
    TAgenda& agenda;
    EResultadoExecucao resultado = EResultadoExecucao::Erro;  // an exception leaves it so
    ~Guarda() {
      agenda.DefinirUltimaExecucao(now());
      if (agenda.Pedido() != nullptr) agenda.Pedido()->store(false);
      loop.LiberarFlag();
      loop.motor_.Execucoes().Terminou(resultado);
    }
  };

  RegistrarProximaExecucao();

  std::vector<TAgenda*> executadas;
  executadas.reserve(agendas_.size());
  while (!stop.stop_requested()) {
    if (config_.renovacao == ERenovacaoConexao::ACadaVolta && !motor_.TentarCriarConexao()) {
      motor_.Dormir(config_.volta);
      continue;
    }
    const bool forcado = motor_.FForceExecute.load();
    bool renovada = config_.renovacao != ERenovacaoConexao::AntesDaExecucao;
    bool flagOcupada = false;
    bool concluida = false;
    executadas.clear();
    try {
      for (auto& agenda : agendas_) {
        if (stop.stop_requested() || !Devida(*agenda, forcado)) continue;
        if (!renovada) {
          if (!motor_.TentarCriarConexao()) break;
          renovada = true;
        }
        // A database whose lease this process lost is another instance's: no run starts (the host stops
        // the engine); the request stays pending as on a busy flag.
        if (!db::leaseConfirmed(motor_.ConnectionDef())) break;
        if (!TomarFlag()) {
          flagOcupada = true;
          break;
        }
        executadas.push_back(agenda.get());
        Guarda guarda{*this, *agenda};
        motor_.Execucoes().Iniciou();
        const bool completou = executar(*agenda);
        guarda.resultado = completou             ? EResultadoExecucao::Ok
                           : stop.stop_requested() ? EResultadoExecucao::Parado
                                                   : EResultadoExecucao::Erro;
        concluida = completou || concluida;
      }
    } catch (...) {
      if (!executadas.empty()) motor_.FForceExecute = false;
      throw;
    }
    if (concluida && !flagOcupada) motor_.FForceExecute = false;
    if (aposExecucao) {
      for (TAgenda* agenda : executadas) aposExecucao(*agenda);
    }
    if (!executadas.empty()) RegistrarProximaExecucao();
    if (!concluida) motor_.Dormir(flagOcupada ? kEsperaFlag : config_.volta);
  }
}

// ---------------------------------------------------------------------------------------------------------
// The lines of one run

bool RegistrarExecucao(TLogThread& motor, const TTextosExecucao& textos, const std::function<void()>& trabalho) {
  const TDateTime inicio = now();
  motor.LogMessage("");
  motor.Log(textos.inicio + formatDateTime(kFmtDataHora, inicio) + "\"");
  bool concluido = false;
  try {
    trabalho();
    concluido = true;
  } catch (const std::exception& e) {
    motor.Log(textos.erro);
    motor.Log(std::string("\t\t") + e.what());
    motor.Execucoes().Erro(e.what());
  }
  motor.Log(textos.termino + formatDateTime(kFmtDataHora, now()) + "\"");
  motor.Log("\tTempo decorrido: " + formatDateTime(textos.formatoDecorrido, now() - inicio) + " hrs.");
  motor.Log(textos.aguardando);
  motor.LogMessage("---");
  return concluido;
}

}  // namespace krx::foundation
