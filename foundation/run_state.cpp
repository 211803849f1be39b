// Run state recorder of an engine thread.
#include "foundation/run_state.h"

namespace krx::foundation {

void TRegistroExecucao::Iniciou() {
  base::MutexLock lock(mutex_);
  estado_.emExecucao = true;
  estado_.inicioUltima = std::chrono::system_clock::now();
  // The duration is measured on steady_clock, so a wall-clock change during the run does not
  // distort it.
  inicioMonotono_ = std::chrono::steady_clock::now();
  // Each run starts without an error; only Erro calls during this run set the flag.
  erroNaExecucao_ = false;
}

void TRegistroExecucao::Terminou(EResultadoExecucao resultado) {
  base::MutexLock lock(mutex_);
  // Without a preceding Iniciou nothing is counted, so a second Terminou for the same run is
  // ignored.
  if (!estado_.emExecucao) return;
  // A run that logged an error but still returned is counted as failed.
  if (resultado == EResultadoExecucao::Ok && erroNaExecucao_) resultado = EResultadoExecucao::Erro;
  const auto agora = std::chrono::system_clock::now();
  estado_.emExecucao = false;
  estado_.fimUltima = agora;
  estado_.duracaoUltima = std::chrono::steady_clock::now() - inicioMonotono_;
  estado_.resultadoUltima = resultado;
  switch (resultado) {
    case EResultadoExecucao::Ok:
      ++estado_.execucoesOk;
      estado_.ultimoSucesso = agora;
      break;
    case EResultadoExecucao::Erro:
      ++estado_.execucoesErro;
      // When Erro already stamped the last error at the moment of the error line, that earlier
      // time is kept.
      if (!erroNaExecucao_) estado_.ultimoErro = agora;
      break;
    case EResultadoExecucao::Parado:
      ++estado_.execucoesParadas;
      break;
  }
}

void TRegistroExecucao::Erro(std::string linha) {
  base::MutexLock lock(mutex_);
  erroNaExecucao_ = true;
  estado_.ultimoErro = std::chrono::system_clock::now();
  estado_.linhaUltimoErro = std::move(linha);
}

void TRegistroExecucao::ProximaExecucao(std::chrono::system_clock::time_point quando) {
  base::MutexLock lock(mutex_);
  estado_.proximaExecucao = quando;
}

TEstadoMotor TRegistroExecucao::Copia() const {
  base::MutexLock lock(mutex_);
  return estado_;
}

}  // namespace krx::foundation
