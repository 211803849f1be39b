// The run loop of the engine threads: one or more schedules, the process-wide calculation flag taken by
// test-and-set, the connection renewal before a run, the guard that ends every run and the lines an engine
// logs around a run.
//
// An engine builds one TRunLoop in its Execute, adds its schedules, logs their "Próxima execução" lines and
// runs the loop until termination. The engine thread sleeps between turns until the earliest of: the time its
// next schedule falls due, a request (PedirExecucao, PedirExecucaoPeriodo: they wake it through Acordar), the
// release of the calculation flag it waits for, the next read of the intervals, or termination (at once).
// Nothing is done while nothing is due: no polling, no connection renewal, no settings read.
//
// A turn looks at the schedules in the order they were added. Each one that is due (interval elapsed, its own
// request flag, or FForceExecute as it was at the start of the turn) first renews the connection when the
// engine renews it before a run (ERenovacaoConexao::AntesDaExecucao: once per turn, TentarCriarConexao; a
// failure ends the turn, the run stays due and the loop sleeps until the next attempt is allowed), then takes
// the calculation flag of the loop; when the flag is held elsewhere the turn ends and the requests stay
// pending (FForceExecute too, so the schedules of a forced run that ran before the flag was taken run again
// with the others) and the loop sleeps until the flag is released. A schedule of a database whose lease this
// process has lost (db::leaseConfirmed) does not run and stays due; the loop looks again after
// TConfigLoop::volta. The run is the engine's callback, which says whether the run completed; whatever it
// does or throws, the guard then records the end of the run as the
// schedule's last run, clears the schedule's request flag and clears the calculation flag. After a turn in
// which a run completed and no due schedule waited for the flag, FForceExecute is cleared (a request that
// came during a run is absorbed by it) and the next turn follows at once; the after-run callback is called
// for each run of the turn. After a turn with runs of which none completed the loop sleeps TConfigLoop::volta
// (100 ms or 1 s), so a forced run that keeps failing is tried again once per that pause. An exception that
// the engine's callback did not catch ends the thread after the guards (TLogThread logs it).
//
// A schedule's interval is read once (TIntervalo::Ler, with the engine's default), or read anew when the
// engine gives a reader (TAgenda::LerIntervaloACadaVolta: a setting changed in the database takes effect
// without a restart; the log lines keep the interval read at start). Every turn reads it (a schedule with a
// pending request skips the read) and the loop turns at least once per TRunLoop::PeriodoReleitura() (30 s),
// so a longer interval never runs early and a shorter one is seen within that period.
//
// Under a substituted clock (tests, which move it) the loop looks at the clock at least once per `volta`.
//
// Example (one schedule, the DDO/indicators flag, renewal before a run):
//
//   void TDBThreadIndicadores::Execute(std::stop_token stop) {
//     TRunLoop loop(*this, {.volta = std::chrono::milliseconds(100),
//                           .flag = EFlagCalculo::DdoIndicadores});
//     TAgenda& agenda = loop.Adicionar(TIntervalo::Ler(FIntervaloExecucao, "02:00:00"));
//     Log(agenda.Iniciar("00:20:00"));                    // "\tPróxima execução às ... (Daqui a 00:20:00hrs)."
//     loop.Rodar(stop, [&](TAgenda&) { return Executar(stop); },  // one run; the flag is held
//                [&](TAgenda&) { FEvtIndicadorRecalculado->setEvent(); });  // after the guard
//   }
//
// One run logs its frame through RegistrarExecucao: an empty line, the start line, the work inside an error
// handler that logs the error lines, the end line, the time taken, the wait and "---".
//
// Several schedules (OEE's three periods, the statistics' three kinds): add one TAgenda per period with
// its own request flag (`pedido`, e.g. &FForceExecuteDiario) and Iniciar() each with no delay (first run
// one interval after start); the callback receives the schedule that is due and runs that period. The DDO
// engine renews its connection inside its run (ERenovacaoConexao::NaExecucao: the callback calls
// CriarConexao inside its own error handler). The lead-time and relevant-facts engines compare times of day
// (ERegraDevida::HoraDoDia) instead of the elapsed time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "foundation/dates.h"

namespace krx::db {
class Connection;
}

namespace krx::foundation {

class TDBThread;
class TLogThread;

/// An interval "hh:nn:ss" read once.
struct TIntervalo {
  /// The text as the engine logs it ("02:00:00"); the default when the setting was invalid.
  std::string texto;
  /// The interval as a fraction of a day.
  TDateTime dias = 0;
  /// Non-empty when the setting was not a time and the default was used: "\tIntervalo de execução
  /// inválido \"<setting>\": usando <default>." (the engine logs it once, at start).
  std::string aviso;

  std::chrono::milliseconds duracao() const;

  /// Parses `texto`. An invalid text gives `padrao` and the warning above; with an empty `padrao` it throws
  /// std::invalid_argument instead.
  static TIntervalo Ler(std::string texto, std::string_view padrao = {});
  /// Reads the setting `chave` of the collector-server section (LerConfiguracao, `padrao` when it is missing)
  /// and parses it as Ler does.
  static TIntervalo LerConfiguracao(db::Connection& conn, std::string_view chave, std::string_view padrao);
};

/// How a schedule decides that its interval has elapsed.
enum class ERegraDevida {
  /// now − last run > interval, to the millisecond.
  Decorrido,
  /// The time of day of (now − last run) is later than the time of day of the interval, to the millisecond
  /// (the difference is read as a time of day, so it wraps every 24 hours).
  HoraDoDia,
};

/// One kind of run of an engine: its interval, its last run and its own request flag.
class TAgenda {
 public:
  TAgenda(TIntervalo intervalo, ERegraDevida regra, std::atomic<bool>* pedido);

  /// Schedules the first run `atraso` ("hh:nn:ss") after now (CalcularUltimaExecucao), or one interval after
  /// now when `atraso` is empty, and returns the line the engine logs: "\tPróxima execução às " + the time
  /// of the first run ("hh:nn:ss") + " (Daqui a " + the delay (or the interval text) + "hrs).".
  std::string Iniciar(std::string_view atraso = {});

  /// Reads the interval (with a reader) and says whether it has elapsed since the last run (the request
  /// flags are the loop's business).
  bool Vencida(TDateTime agora);
  /// How long until the interval last read has elapsed since the last run; zero when it has. Never later than
  /// that moment (with the time-of-day rule it can be earlier: ask again then).
  std::chrono::milliseconds TempoAteVencer(TDateTime agora) const;
  /// When the schedule falls due by the interval last read: the last run + that interval.
  TDateTime ProximaExecucao() const { return ultimaExecucao_ + intervaloLido_; }

  /// Gives the reader of the interval that decides when the schedule is due, as a fraction of a day, instead
  /// of the one read at start (which Iniciar and the engine's lines keep); the loop calls it (see the top of
  /// this file). Called on the engine's thread.
  void LerIntervaloACadaVolta(std::function<TDateTime()> leitor) { leitor_ = std::move(leitor); }

  const TIntervalo& Intervalo() const { return intervalo_; }
  TDateTime UltimaExecucao() const { return ultimaExecucao_; }
  void DefinirUltimaExecucao(TDateTime valor) { ultimaExecucao_ = valor; }
  /// The schedule's own request flag (null when the engine has only FForceExecute).
  std::atomic<bool>* Pedido() const { return pedido_; }

 private:
  TIntervalo intervalo_;
  ERegraDevida regra_;
  std::atomic<bool>* pedido_;
  std::function<TDateTime()> leitor_;
  TDateTime intervaloLido_;  // the interval that decides: read at start, or last read by leitor_
  TDateTime ultimaExecucao_ = 0;
};

/// The process-wide calculation flag a loop takes for its runs.
enum class EFlagCalculo { Nenhuma, DdoIndicadores, Estatisticas };

/// When the loop renews the engine's connection.
enum class ERenovacaoConexao {
  /// Once in a turn in which a schedule is due, before the flag is taken (TentarCriarConexao; a failure
  /// ends the turn and the run stays due).
  AntesDaExecucao,
  /// Never: the engine's run renews it inside its own error handler.
  NaExecucao,
};

struct TConfigLoop {
  /// Pause after a turn whose runs did not complete, before their requests are tried again (100 ms or 1 s);
  /// also the longest sleep under a substituted clock.
  std::chrono::milliseconds volta{100};
  EFlagCalculo flag = EFlagCalculo::Nenhuma;
  ERenovacaoConexao renovacao = ERenovacaoConexao::AntesDaExecucao;
};

/// Milliseconds of the time of day of a TDateTime as the platform decodes it (the fraction taken without
/// its sign, so a negative difference of 118 s reads as 00:01:58).
long long MilissegundosDoDia(TDateTime valor);

/// The loop of one engine thread. Built and run on the engine's own thread.
class TRunLoop {
 public:
  /// One run of the schedule that is due; returns whether it completed (see the top of this file).
  using TExecucao = std::function<bool(TAgenda&)>;
  using TAposExecucao = std::function<void(TAgenda&)>;

  TRunLoop(TDBThread& motor, TConfigLoop config);

  /// Adds a schedule, looked at after those added before. `pedido` is its own request flag (or null).
  /// The reference stays valid for the life of the loop.
  TAgenda& Adicionar(TIntervalo intervalo, ERegraDevida regra = ERegraDevida::Decorrido,
                     std::atomic<bool>* pedido = nullptr);

  /// Runs turns until termination is requested. `executar` is one run of the schedule that is due, with the
  /// calculation flag held; `aposExecucao` (optional) runs after the guard has recorded the run.
  void Rodar(std::stop_token stop, const TExecucao& executar, const TAposExecucao& aposExecucao = {});

  /// When the next run falls due by the intervals: the earliest TAgenda::ProximaExecucao (a pending request
  /// runs sooner); 0 without schedules. Call on the engine's thread.
  TDateTime ProximaExecucao() const;

  /// Longest time between two reads of an interval that has a reader (30 s). Process-wide; tests shorten it.
  static std::chrono::milliseconds PeriodoReleitura();
  static void DefinirPeriodoReleitura(std::chrono::milliseconds periodo);

 private:
  /// How the last turn ended.
  enum class EFimVolta { NadaDevido, SemConexao, FlagOcupada, NaoConcluida };

  bool Devida(TAgenda& agenda, bool forcado) const;
  bool TomarFlag();
  /// Records the earliest due time of the schedules in the engine's run state.
  void RegistrarProximaExecucao() const;
  void LiberarFlag() const;
  std::chrono::milliseconds Espera(EFimVolta fim, std::chrono::steady_clock::time_point releitura) const;

  TDBThread& motor_;
  TConfigLoop config_;
  std::vector<std::unique_ptr<TAgenda>> agendas_;
};

/// The texts of the lines around one run of an engine.
struct TTextosExecucao {
  /// Before the start time: "Iniciando cálculo de indicadores em \"".
  std::string inicio;
  /// First error line: "\t\tERRO ao executar cálculo de indicadores!" (the second is "\t\t" + the message).
  std::string erro;
  /// Before the end time: "Terminando cálculo de indicadores em \"".
  std::string termino;
  /// The wait line: "Aguardando 02:00:00hrs. para o próximo cálculo de indicadores...".
  std::string aguardando;
  /// Format of the time taken ("hh:nn:ss" or "hh:nn:ss.zzz").
  std::string_view formatoDecorrido = kFmtHoraMs;
};

/// One run of an engine with its lines: an empty line, the start line with the time ("dd/mm/yyyy hh:nn:ss"
/// + "\""), `trabalho` inside an error handler that logs the error lines of a std::exception, the end line,
/// "\tTempo decorrido: " + the time taken + " hrs.", the wait line (each followed by an empty line) and "---".
/// Returns true when `trabalho` returned without an exception. Call on the engine's thread.
bool RegistrarExecucao(TLogThread& motor, const TTextosExecucao& textos, const std::function<void()>& trabalho);

}  // namespace krx::foundation
