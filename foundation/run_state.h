// The run state of one engine thread as the operations view shows it: runs by outcome, the times of the last
// run, the next due time and the last error. The run loop records it; the metrics and the status page read
// copies of it from other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/thread_annotations.h"

namespace krx::foundation {

/// How a run ended.
enum class EResultadoExecucao {
  Ok,        ///< the run completed
  Erro,      ///< the run failed (an error handled by the engine or an exception)
  Parado,    ///< termination was requested during a run that did not complete
};

/// A copy of an engine's run state. Times are wall-clock times (system_clock); empty while nothing happened.
struct TEstadoMotor {
  using Instante = std::chrono::system_clock::time_point;

  std::uint64_t execucoesOk = 0;
  std::uint64_t execucoesErro = 0;
  std::uint64_t execucoesParadas = 0;
  bool emExecucao = false;
  std::optional<Instante> inicioUltima;
  std::optional<Instante> fimUltima;
  /// Duration of the last ended run.
  std::chrono::duration<double> duracaoUltima{0};
  std::optional<Instante> ultimoSucesso;
  std::optional<Instante> proximaExecucao;
  std::optional<Instante> ultimoErro;
  /// The last error text the engine logged ("\t\t" + message without the tabs).
  std::string linhaUltimoErro;
  /// The result of the last ended run.
  std::optional<EResultadoExecucao> resultadoUltima;
};

/// The recorder: written by the engine's own thread, read by any thread (a short lock, never held across a
/// run).
class TRegistroExecucao {
 public:
  void Iniciou() EXCLUDES(mutex_);
  void Terminou(EResultadoExecucao resultado) EXCLUDES(mutex_);
  /// An error line of the run in progress (recorded as the last error at once).
  void Erro(std::string linha) EXCLUDES(mutex_);
  void ProximaExecucao(std::chrono::system_clock::time_point quando) EXCLUDES(mutex_);

  TEstadoMotor Copia() const EXCLUDES(mutex_);

 private:
  mutable base::Mutex mutex_;
  TEstadoMotor estado_ GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point inicioMonotono_ GUARDED_BY(mutex_);
  bool erroNaExecucao_ GUARDED_BY(mutex_) = false;
};

}  // namespace krx::foundation
