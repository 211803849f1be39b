// Entry point of KRXProcessamentoServer: the service in the foreground (default), "/install" and
// "/uninstall" of the systemd unit, and "cfg" (the configuration window).
#include <iostream>
#include <string>
#include <vector>

#include "foundation/log_dispatch.h"
#include "foundation/profile_file.h"
#include "host/command_line.h"
#include "host/main_controller.h"
#include "host/service_runner.h"
#include "host/systemd_unit.h"
#ifdef KRX_HAVE_WINDOW
#include "host/window/config_window.h"
#endif
#include "base/event_loop.h"
#include "base/memory.h"
#include "messaging/mqtt_connection.h"

int main(int argc, char** argv) {
  using namespace krx;
  host::bloquearSinaisDeParada();
  // argv[0], the program's own path, is left out, so the same list feeds both the command-line
  // parser and configFilePath.
  const std::vector<std::string> argumentos(argv + 1, argv + argc);
  const host::LinhaDeComando cmd = host::interpretarLinhaDeComando(argumentos);

  // Janela, Instalar and Desinstalar each return from main here; only Servico falls through to the
  // service set-up below.
  switch (cmd.modo) {
    case host::Modo::Janela:
#ifdef KRX_HAVE_WINDOW
      base::keepFreedMemory();
      return host::window::executarJanela(argc, argv, foundation::configFilePath(argumentos), cmd.cfgPrimeiro);
#else
      std::cerr << "KRXProcessamentoServer: esta compilação não inclui a janela de configuração (\"cfg\").\n";
      // A build without the window answers "cfg" with a message on standard error and exit code 2.
      return 2;
#endif
    case host::Modo::Instalar:
      return host::instalarServico(host::opcoesUnidadeInstalacao(foundation::executablePath(),
                                                                 foundation::configFilePath(argumentos), cmd.pastaLog),
                                   std::cout, std::cerr);
    case host::Modo::Desinstalar:
      return host::desinstalarServico(std::cout, std::cerr);
    case host::Modo::Servico:
      break;
  }

  base::keepFreedMemory();
  // The folder is made absolute once, against the working directory at start-up.
  if (!cmd.pastaLog.empty()) foundation::setLogFolder(std::filesystem::absolute(cmd.pastaLog));
  // Locals are destroyed in reverse order, so fm goes first, then dm, then loop and the MQTT
  // library last; dm therefore never outlives the loop it holds by reference.
  messaging::MosquittoLibrary mosquitto;
  base::EventLoop loop;
  foundation::setLogEventLoop(&loop);
  host::Tdm dm(foundation::configFilePath(argumentos), loop);
  // Without "logtela" an empty TLogControl is passed, so the log has no on-screen mirror.
  host::TFMMain fm(dm, cmd.logTela ? host::LogNoTerminal() : foundation::TLogControl{});
  return host::executarServico(fm, loop);
}
