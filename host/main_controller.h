// TFMMain, the controller that owns the start and stop procedures and the connection test. The window of
// the configuration mode is not built; in service mode the controller runs without it.
#pragma once

#include <chrono>
#include <functional>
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
  /// Tests the configured registry connection. With `ComMensagens` the result goes to the dialog outlet
  /// ("Conexão efetuada com sucesso!" or "Não conectou: " and the error text), without it failures go to
  /// the server log.
  bool TestarConexao(bool ComMensagens);

  /// Shows the connection test's result: `sucesso` and the dialog text. The window sets its message boxes;
  /// without one the text is printed on standard output.
  using TDialogoConexao = std::function<void(bool sucesso, const std::string& texto)>;
  void DefinirDialogoConexao(TDialogoConexao dialogo) { dialogoConexao_ = std::move(dialogo); }

  Tdm& dm() { return dm_; }

  static constexpr std::chrono::milliseconds IntervaloNovaTentativa{3000};

 private:
  void mostrarResultadoConexao(bool sucesso, const std::string& texto) const;
  /// Reads the configuration file, logs every invalid value with the default used and applies the SQL
  /// Server connection settings.
  void AplicarConfiguracao();

  Tdm& dm_;
  TDialogoConexao dialogoConexao_;
};

/// Mirrors server log lines on the terminal (standard output) in their colours, as "logtela" asks.
foundation::TLogControl LogNoTerminal();

}  // namespace krx::host
