// TFMMain, the controller that owns the start and stop procedures and the connection test. The window of
// the configuration mode is not built; in service mode the controller runs without it.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "foundation/register_log.h"
#include "host/dm.h"

namespace krx::host {

class TFMMain {
 public:
  /// The creation step: configures the server log (folder "Log" beside the executable, at most 30 files,
  /// prefix "KRXProcessamentoServer") with `tela` as the on-screen mirror (empty: none).
  TFMMain(Tdm& dm, foundation::TLogControl tela = {});

  /// The start procedure: logs "Iniciando serviço...", tests the connection and retries every
  /// `IntervaloNovaTentativa` (3 s) until the test passes, then runs Tdm.ConectarMensageria.
  /// Returns false, with nothing started, when `cancelar` is requested during the retries.
  /// Errors of ConectarMensageria propagate.
  bool IniciarServico(std::stop_token cancelar);
  /// The stop procedure: logs "Parando serviço..." and runs Tdm.PararMensageria.
  void PararServico();
  /// Tests the configured registry connection. With `ComMensagens` the result is printed (the window's
  /// dialogs), without it failures go to the server log.
  bool TestarConexao(bool ComMensagens);

  Tdm& dm() { return dm_; }

  static constexpr std::chrono::milliseconds IntervaloNovaTentativa{3000};

 private:
  Tdm& dm_;
};

/// Mirrors server log lines on the terminal (standard output) in their colours, as "logtela" asks.
foundation::TLogControl LogNoTerminal();

}  // namespace krx::host
