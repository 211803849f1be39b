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

// Milliseconds in one day. A TDateTime counts days, so a day fraction times this gives
// milliseconds; 02:00:00 (1/12 day) gives 7200000.
constexpr long long kMsPorDia = 86400000LL;

// Process-wide period between interval reads, shared by every loop. It is atomic, so a store
// through DefinirPeriodoReleitura does not race the loads made by loop threads.
std::atomic<long long> g_periodoReleituraMs{30000};

}  // namespace

long long MilissegundosDoDia(TDateTime valor) {
  double inteiro = 0;
  // modf splits off the whole days, and fabs drops the sign. A difference of -118 s therefore
  // gives a fraction worth 118 s.
  const double fracao = std::fabs(std::modf(valor, &inteiro));
  // Rounding a fraction just under one day can give exactly 86400000; the modulo wraps that to 0,
  // so the result stays in [0, 86400000).
  return std::llround(fracao * static_cast<double>(kMsPorDia)) % kMsPorDia;
}

// ---------------------------------------------------------------------------------------------------------
// TIntervalo

std::chrono::milliseconds TIntervalo::duracao() const {
  // Rounds to the nearest millisecond; 1/12 day gives 7200000 ms.
  return std::chrono::milliseconds(std::llround(dias * static_cast<double>(kMsPorDia)));
}

TIntervalo TIntervalo::Ler(std::string texto, std::string_view padrao) {
  TIntervalo r;
  try {
    // strToTime signals bad text with std::invalid_argument. texto is moved only after a
    // successful parse, so the handler below can still quote the invalid setting in the warning.
    r.dias = strToTime(texto);
    r.texto = std::move(texto);
  } catch (const std::invalid_argument&) {
    // Without a default, the caller gets the original exception unchanged.
    if (padrao.empty()) throw;
    r.aviso = "\tIntervalo de execução inválido \"" + texto + "\": usando " + std::string(padrao) + ".";
    r.texto = std::string(padrao);
    // The default goes through the same parser, so an invalid default throws out of the handler.
    r.dias = strToTime(r.texto);
  }
  return r;
}

TIntervalo TIntervalo::LerConfiguracao(db::Connection& conn, std::string_view chave, std::string_view padrao) {
  // A missing setting arrives as `padrao` and parses as the default does.
  return Ler(foundation::LerConfiguracao(conn, kSecaoServidorColetor, chave, padrao), padrao);
}

// ---------------------------------------------------------------------------------------------------------
// TAgenda

TAgenda::TAgenda(TIntervalo intervalo, ERegraDevida regra, std::atomic<bool>* pedido)
    : intervalo_(std::move(intervalo)), regra_(regra), pedido_(pedido), intervaloLido_(intervalo_.dias) {}

std::string TAgenda::Iniciar(std::string_view atraso) {
  // With a delay, the last run is placed so that last run plus interval is the first run; that
  // same sum is the time logged below.
  ultimaExecucao_ = atraso.empty() ? now() : CalcularUltimaExecucao(intervalo_.texto, atraso);
  return "\tPróxima execução às " + formatDateTime(kFmtHora, ultimaExecucao_ + intervalo_.dias) + " (Daqui a " +
         std::string(atraso.empty() ? std::string_view(intervalo_.texto) : atraso) + "hrs).";
}

bool TAgenda::Vencida(TDateTime agora) {
  // A reader replaces the deciding interval on every check. Devida calls this only when the
  // schedule is neither forced nor requested, so a pending request skips the read.
  if (leitor_) intervaloLido_ = leitor_();
  return TempoAteVencer(agora).count() == 0;
}

std::chrono::milliseconds TAgenda::TempoAteVencer(TDateTime agora) const {
  // Due one millisecond after the interval has gone by.
  long long restante = 0;
  // Decorrido example: interval 02:00:00 is 7200000 ms. An elapsed time of 7200000 ms leaves 1
  // (not due), and 7200001 ms leaves 0 (due). Under HoraDoDia, an elapsed time of 26 h reads as
  // 02:00, so it also leaves 1.
  switch (regra_) {
    case ERegraDevida::HoraDoDia:
      // Before the last run the time of day of the difference decreases: the figure is then too short, which
      // only makes the loop look again sooner.
      restante = MilissegundosDoDia(intervaloLido_) - MilissegundosDoDia(agora - ultimaExecucao_) + 1;
      break;
    case ERegraDevida::Decorrido:
      restante = toMilliseconds(intervaloLido_) - toMilliseconds(agora - ultimaExecucao_) + 1;
      break;
  }
  // An overdue schedule would give a negative figure; it is clamped to zero, which Vencida treats
  // as due.
  return std::chrono::milliseconds(std::max(restante, 0LL));
}

// ---------------------------------------------------------------------------------------------------------
// TRunLoop

TRunLoop::TRunLoop(TDBThread& motor, TConfigLoop config) : motor_(motor), config_(config) {}

TAgenda& TRunLoop::Adicionar(TIntervalo intervalo, ERegraDevida regra, std::atomic<bool>* pedido) {
  // Held by unique_ptr, so the returned reference survives the vector's reallocation.
  agendas_.push_back(std::make_unique<TAgenda>(std::move(intervalo), regra, pedido));
  return *agendas_.back();
}

bool TRunLoop::Devida(TAgenda& agenda, bool forcado) const {
  // Short-circuit order matters: a forced turn or a set request flag never calls Vencida, so the
  // interval reader is not run for it.
  return forcado || (agenda.Pedido() != nullptr && agenda.Pedido()->load()) || agenda.Vencida(now());
}

TDateTime TRunLoop::ProximaExecucao() const {
  TDateTime proxima = 0;
  for (std::size_t i = 0; i < agendas_.size(); ++i) {
    const TDateTime p = agendas_[i]->ProximaExecucao();
    // The first schedule seeds the minimum. With no schedules the loop body never runs and 0 is
    // returned.
    if (i == 0 || p < proxima) proxima = p;
  }
  return proxima;
}

std::chrono::milliseconds TRunLoop::PeriodoReleitura() { return std::chrono::milliseconds(g_periodoReleituraMs.load()); }

void TRunLoop::DefinirPeriodoReleitura(std::chrono::milliseconds periodo) { g_periodoReleituraMs.store(periodo.count()); }

bool TRunLoop::TomarFlag() {
  // Test-and-set of the process-wide flag; false when another engine holds it.
  // EFlagCalculo::Nenhuma always succeeds.
  switch (config_.flag) {
    case EFlagCalculo::DdoIndicadores:
      return TentarDefinirCalculandoDdoIndicadores(motor_);
    case EFlagCalculo::Estatisticas:
      return TentarDefinirCalculandoEstatisticas(motor_);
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

std::chrono::milliseconds TRunLoop::Espera(EFimVolta fim, std::chrono::steady_clock::time_point releitura) const {
  using std::chrono::milliseconds;
  // Starts from the time left until the next interval read. A past deadline counts as zero, and
  // ceil rounds up so the sleep never ends before the deadline.
  milliseconds espera =
      std::chrono::ceil<milliseconds>(std::max(releitura - std::chrono::steady_clock::now(),
                                               std::chrono::steady_clock::duration::zero()));
  switch (fim) {
    case EFimVolta::FlagOcupada:
      break;  // the release of the flag wakes the engine
    case EFimVolta::SemConexao:
      // After a failed connection, sleeps no longer than the engine allows before the next
      // attempt.
      espera = std::min(espera, motor_.EsperaNovaTentativa());
      break;
    case EFimVolta::NaoConcluida:
      espera = std::min(espera, config_.volta);
      break;
    case EFimVolta::NadaDevido: {
      const TDateTime agora = now();
      // Shortest time until any schedule falls due. A schedule due in 5 s with the read due in 30
      // s gives 5 s.
      for (const auto& agenda : agendas_) espera = std::min(espera, agenda->TempoAteVencer(agora));
      break;
    }
  }
  // A substituted clock can be moved without waking the thread, so sleeps are capped at `volta`.
  if (clockIsSubstituted()) espera = std::min(espera, config_.volta);
  // The 1 ms floor means a zero figure still yields a pause rather than an immediate new turn.
  return std::max(espera, milliseconds(1));
}

void TRunLoop::RegistrarProximaExecucao() const {
  if (agendas_.empty()) return;
  // The distance to the next due time is measured on the engine clock (now()) and then added to
  // system_clock, the clock the run state records.
  motor_.Execucoes().ProximaExecucao(std::chrono::system_clock::now() +
                                     std::chrono::milliseconds(toMilliseconds(ProximaExecucao() - now())));
}

void TRunLoop::Rodar(std::stop_token stop, const TExecucao& executar, const TAposExecucao& aposExecucao) {
  // Ends a run whatever it did: the interval counts from the end of the run.
  struct Guarda {
    const TRunLoop& loop;
    TAgenda& agenda;
    // Only an explicit assignment changes this, so an exception thrown by the callback leaves the
    // run recorded as Erro.
    EResultadoExecucao resultado = EResultadoExecucao::Erro;  // an exception leaves it so
    ~Guarda() {
      // The interval counts from the end of the run, not from its start.
      agenda.DefinirUltimaExecucao(now());
      if (agenda.Pedido() != nullptr) agenda.Pedido()->store(false);
      // The guard exists only after TomarFlag succeeded, so it releases a flag this loop actually
      // holds.
      loop.LiberarFlag();
      loop.motor_.Execucoes().Terminou(resultado);
    }
  };

  RegistrarProximaExecucao();

  std::vector<TAgenda*> executadas;
  executadas.reserve(agendas_.size());
  while (!stop.stop_requested()) {
    // Every turn reads the intervals that have a reader (Devida); a turn comes at least once per period.
    const auto releitura = std::chrono::steady_clock::now() + PeriodoReleitura();
    // Read once per turn: a force set during the turn does not change which schedules this turn
    // runs.
    const bool forcado = motor_.FForceExecute.load();
    // With ERenovacaoConexao::NaExecucao the connection counts as already renewed, so
    // TentarCriarConexao is never called here.
    bool renovada = config_.renovacao != ERenovacaoConexao::AntesDaExecucao;
    EFimVolta fim = EFimVolta::NadaDevido;
    bool concluida = false;
    executadas.clear();
    try {
      for (auto& agenda : agendas_) {
        // continue rather than break: a stop request skips the remaining schedules, and undue
        // schedules are passed over.
        if (stop.stop_requested() || !Devida(*agenda, forcado)) continue;
        if (!renovada) {
          // The turn ends before anything runs for this schedule, so its request flag and
          // FForceExecute stay set.
          if (!motor_.TentarCriarConexao()) {
            fim = EFimVolta::SemConexao;
            break;
          }
          renovada = true;
        }
        // A database whose lease this process lost is another instance's: no run starts (the host stops
        // the engine); the request stays pending and the loop looks again after its pause.
        if (!db::leaseConfirmed(motor_.ConnectionDef())) {
          fim = EFimVolta::NaoConcluida;
          break;
        }
        // Schedules earlier in this turn may already have run; those later in the list wait for
        // the flag's release.
        if (!TomarFlag()) {
          fim = EFimVolta::FlagOcupada;
          break;
        }
        // Recorded before the run starts, so the exception handler and the after-run callbacks see
        // it even when the callback throws.
        executadas.push_back(agenda.get());
        Guarda guarda{*this, *agenda};
        // Called after the guard exists, so every Iniciou is paired with the Terminou in the
        // guard's destructor.
        motor_.Execucoes().Iniciou();
        const bool completou = executar(*agenda);
        // An incomplete run counts as Parado only when termination was requested; otherwise it
        // counts as Erro.
        guarda.resultado = completou             ? EResultadoExecucao::Ok
                           : stop.stop_requested() ? EResultadoExecucao::Parado
                                                   : EResultadoExecucao::Erro;
        // One completed run anywhere in the turn marks the whole turn as completed.
        concluida = completou || concluida;
      }
    } catch (...) {
      // Clears the force only when something ran before the exception, then lets the exception end
      // Rodar.
      if (!executadas.empty()) motor_.FForceExecute = false;
      throw;
    }
    // When a schedule waited for the flag, the force stays set so that schedule still runs forced
    // on a later turn.
    if (concluida && fim != EFimVolta::FlagOcupada) motor_.FForceExecute = false;
    if (aposExecucao) {
      // Called only after each guard has recorded its run, in the order the schedules ran.
      for (TAgenda* agenda : executadas) aposExecucao(*agenda);
    }
    if (!executadas.empty()) RegistrarProximaExecucao();
    // A turn with a completed run is followed at once by another turn, with no sleep.
    if (concluida) continue;
    // Runs happened but none completed, so the loop pauses `volta` before trying again.
    if (fim == EFimVolta::NadaDevido && !executadas.empty()) fim = EFimVolta::NaoConcluida;
    motor_.Dormir(Espera(fim, releitura));
  }
}

// ---------------------------------------------------------------------------------------------------------
// The lines of one run

bool RegistrarExecucao(TLogThread& motor, const TTextosExecucao& textos, const std::function<void()>& trabalho) {
  // Taken before the first line is logged, so the elapsed time covers the whole frame.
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
    // Marks the run state as having an error, so Terminou counts this run as Erro even if the
    // caller reports it as Ok.
    motor.Execucoes().Erro(e.what());
  }
  motor.Log(textos.termino + formatDateTime(kFmtDataHora, now()) + "\"");
  motor.Log("\tTempo decorrido: " + formatDateTime(textos.formatoDecorrido, now() - inicio) + " hrs.");
  motor.Log(textos.aguardando);
  motor.LogMessage("---");
  return concluido;
}

}  // namespace krx::foundation
