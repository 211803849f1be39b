// krx-router: runs the router stand-in until SIGINT or SIGTERM.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/mqtt_connection.h"
#include "messaging/prot_msg.h"
#include "messaging/settings.h"
#include "tools/krx-router/router.h"

namespace {

// Written only by aoSinal and polled by the wait loop in main; a volatile sig_atomic_t is the kind
// of object the standard lets a signal handler assign.
volatile std::sig_atomic_t g_parar = 0;
void aoSinal(int) { g_parar = 1; }

void uso() {
  std::cerr << "Uso: krx-router --broker HOST[:PORTA] [--user USUARIO --password SENHA] [--config ARQUIVO.ini]\n"
               "                  [--id NOME] [--pesq-add]\n"
               "  A senha pode vir também da variável de ambiente KRX_BROKER_PASSWORD (e o usuário de\n"
               "  KRX_BROKER_USER) ou da seção \"Mensageria\" do arquivo --config, fora da linha de comando.\n"
               "  Substituto do roteador da suíte para desenvolvimento e testes: registra clientes (\"add\"),\n"
               "  remove-os (\"del\"), responde \"pesq\"/\"pesq.lista\" e aplica o nome de instância único.\n";
}

}  // namespace

int main(int argc, char** argv) {
  krx::tools::RouterOptions o;
  std::string config;
  bool temUsuario = false, temSenha = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Consumes the argument after the current option by advancing i, so the loop skips it; an
    // option with no value prints the usage and exits with status 2.
    const auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        uso();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--broker") {
      const std::string b = valor();
      // The last ':' splits host from port; with no ':' the whole text is the host and the default
      // port stays.
      const auto pos = b.rfind(':');
      o.host = b.substr(0, pos);
      if (pos != std::string::npos) o.port = std::atoi(b.c_str() + pos + 1);
    } else if (a == "--user") {
      o.user = valor();
      temUsuario = true;
    } else if (a == "--password") {
      o.password = valor();
      temSenha = true;
    } else if (a == "--config") {
      config = valor();
    } else if (a == "--id") {
      o.id = valor();
    } else if (a == "--pesq-add") {
      o.pesqComAdd = true;
    } else if (a == "--help" || a == "-h") {
      uso();
      return 0;
    } else {
      uso();
      return 2;
    }
  }
  // The login without the command line (where "ps" shows it): the environment, then the configuration file.
  if (!config.empty()) {
    // The configuration file is read first, so a non-empty environment variable read below
    // overrides it; a value given on the command line beats both.
    const auto settings = krx::messaging::LerMensageriaSettings(config);
    if (!temUsuario) o.user = settings.Usuario;
    if (!temSenha) o.password = settings.Senha;
  }
  if (const char* u = std::getenv("KRX_BROKER_USER"); u != nullptr && *u != '\0' && !temUsuario) o.user = u;
  if (const char* p = std::getenv("KRX_BROKER_PASSWORD"); p != nullptr && *p != '\0' && !temSenha) o.password = p;
  // Declared before the router, so it is destroyed after the router when main returns.
  krx::messaging::MosquittoLibrary biblioteca;
  // The handlers only set g_parar; the main loop notices it within one 100 ms sleep.
  std::signal(SIGINT, aoSinal);
  std::signal(SIGTERM, aoSinal);
  std::mutex saida;
  // The log callback may be called from any thread, so the mutex keeps each line whole on standard
  // output.
  krx::tools::Router router(o, [&](const std::string& linha) {
    std::lock_guard lock(saida);
    std::cout << linha << std::endl;
  });
  router.start();
  while (g_parar == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Returning destroys the router first, whose destructor stops the reconnect thread and the
  // connection, and only then the library object.
  return 0;
}
