// What the command line asks of the executable: window mode, the service in the foreground, or the
// installation and removal of the systemd unit.
#pragma once

#include <string>
#include <vector>

namespace krx::host {

enum class Modo {
  Servico,      // no "cfg": run the service in the foreground
  Janela,       // "cfg" anywhere, any letter case
  Instalar,     // "/install"
  Desinstalar,  // "/uninstall"
};

struct LinhaDeComando {
  Modo modo = Modo::Servico;
  /// "logtela" anywhere (case-insensitive): mirror the server log on the terminal.
  bool logTela = false;
  /// The first argument, trimmed and upper-cased, is "CFG" (the window's status timer runs only then).
  bool cfgPrimeiro = false;
  /// "--config FILE" / "--config=FILE" as given, empty when absent (passed on to the unit's ExecStart).
  std::string arquivoConfig;
  /// "--log-dir DIR" / "--log-dir=DIR": folder of the log files, empty when absent ("Log" beside the
  /// executable).
  std::string pastaLog;
};

/// Reads argv[1..]. Unknown arguments are ignored, as the service framework did.
LinhaDeComando interpretarLinhaDeComando(const std::vector<std::string>& argumentos);

}  // namespace krx::host
