// krx-msg: sends one message on the messaging network and prints the replies, or listens and prints every
// message. How an administrator or a test talks to a running server.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "messaging/client_protocol.h"
#include "base/event_loop.h"
#include "messaging/mqtt_connection.h"
#include "messaging/settings.h"

namespace {

using namespace krx::messaging;

// Written only by the signal handler and polled by every wait loop in main, which is why it uses
// the volatile sig_atomic_t type a handler may write.
volatile std::sig_atomic_t g_parar = 0;
void aoSinal(int) { g_parar = 1; }

void uso() {
  std::cerr
      << "Uso:\n"
         "  krx-msg --broker HOST[:PORTA] [--user U --password P] --to INSTANCIA --tipo T --acao A\n"
         "          [--p1 .. --p5 TEXTO] [--mensagem TEXTO] [--wait SEGUNDOS] [--all] [--todos]\n"
         "  krx-msg --broker HOST[:PORTA] [--user U --password P] --listen [--seconds N]\n"
         "Opções comuns: [--config ARQUIVO.ini] [--nome NOME] [--instancia NOME] [--quiet]\n"
         "  Usuário, senha e porta vêm da seção \"Mensageria\" do arquivo de configuração local\n"
         "  (KRXProcessamentoServer.ini ao lado do executável ou no diretório atual) quando presente, e\n"
         "  das variáveis de ambiente KRX_BROKER_USER e KRX_BROKER_PASSWORD (fora da linha de comando).\n"
         "  Com --wait, imprime o texto de cada resposta numa linha e sai com 0 quando veio resposta,\n"
         "  1 quando nenhuma veio a tempo (com --all espera o tempo todo e imprime todas).\n";
}

// An explicit --config path is returned without checking that it exists. Otherwise the file beside
// the executable, found through /proc/self/exe, wins over one in the current directory. An empty
// path means none was found, and main then uses default settings.
std::filesystem::path arquivoConfiguracao(const std::string& indicado) {
  if (!indicado.empty()) return indicado;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const auto ao_lado = exe.parent_path() / "KRXProcessamentoServer.ini";
    if (std::filesystem::exists(ao_lado)) return ao_lado;
  }
  if (std::filesystem::exists("KRXProcessamentoServer.ini")) return "KRXProcessamentoServer.ini";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string broker, usuario, senha, config, para, tipo, acao, mensagem, nome = "krx-msg", instancia;
  std::string p[5];
  bool temUsuario = false, temSenha = false, ouvir = false, todas = false, paraTodos = false, quieto = false;
  double espera = -1, segundos = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Each option that takes a value consumes the next argument. When none is left, it prints
    // usage and exits with 2. A repeated option overwrites the earlier value.
    const auto valor = [&]() -> std::string {
      if (i + 1 >= argc) {
        uso();
        std::exit(2);
      }
      return argv[++i];
    };
    // The --pN options map their digit to an index, so --p3 stores into p[2]. Any unknown option
    // prints usage and returns 2.
    if (a == "--broker") broker = valor();
    else if (a == "--user") { usuario = valor(); temUsuario = true; }
    else if (a == "--password") { senha = valor(); temSenha = true; }
    else if (a == "--config") config = valor();
    else if (a == "--to") para = valor();
    else if (a == "--tipo") tipo = valor();
    else if (a == "--acao") acao = valor();
    else if (a == "--mensagem") mensagem = valor();
    else if (a.size() == 4 && a.starts_with("--p") && a[3] >= '1' && a[3] <= '5') p[a[3] - '1'] = valor();
    else if (a == "--wait") espera = std::atof(valor().c_str());
    else if (a == "--listen") ouvir = true;
    else if (a == "--seconds") segundos = std::atof(valor().c_str());
    else if (a == "--all") todas = true;
    else if (a == "--todos") paraTodos = true;
    else if (a == "--nome") nome = valor();
    else if (a == "--instancia") instancia = valor();
    else if (a == "--quiet") quieto = true;
    else if (a == "--help" || a == "-h") { uso(); return 0; }
    else { uso(); return 2; }
  }
  const auto ini = arquivoConfiguracao(config);
  MensageriaSettings settings = ini.empty() ? MensageriaSettings{} : LerMensageriaSettings(ini);
  // The broker address from the ini file is used only when --broker was not given.
  if (broker.empty() && !ini.empty()) broker = LerValorIni(ini, "Mensageria", "Endereco");
  // Listening needs only a broker, while sending also needs --to, --tipo and --acao.
  if (broker.empty() || (!ouvir && (para.empty() || tipo.empty() || acao.empty()))) {
    uso();
    return 2;
  }
  // Splits at the last colon, so "host:1883" gives broker "host" and port 1883, which overrides
  // the port from the ini file.
  if (const auto pos = broker.rfind(':'); pos != std::string::npos) {
    settings.Porta = std::atoi(broker.c_str() + pos + 1);
    broker = broker.substr(0, pos);
  }
  // Precedence is the ini file, then non-empty environment variables, then --user and --password,
  // since each later assignment overwrites the earlier one.
  if (const char* u = std::getenv("KRX_BROKER_USER"); u != nullptr && *u != '\0') settings.Usuario = u;
  if (const char* s = std::getenv("KRX_BROKER_PASSWORD"); s != nullptr && *s != '\0') settings.Senha = s;
  if (temUsuario) settings.Usuario = usuario;
  if (temSenha) settings.Senha = senha;

  MosquittoLibrary biblioteca;
  // The handlers let Ctrl-C or SIGTERM end the wait loops, so main still reaches loop.stop.
  std::signal(SIGINT, aoSinal);
  std::signal(SIGTERM, aoSinal);
  krx::base::EventLoop loop;
  loop.start();
  int codigo = 0;
  {
    // The inner scope ends the client's lifetime before the event loop is stopped.
    TClientProtocol cliente(loop, settings);
    cliente.SetNome(nome);
    // Without --instancia, the process id makes the name differ between concurrent runs, for
    // example "krx-msg_4321".
    cliente.SetNomeInstancia(instancia.empty() ? nome + "_" + std::to_string(::getpid()) : instancia);
    cliente.SetGrupo("FERRAMENTAS");
    cliente.SetSubGrupo("KRXMSG");
    cliente.SetNomeDeInstanciaUnica(false);
    cliente.SetConexaoExterna(false);
    if (paraTodos) cliente.SetTipoComunicacao(TComunicationType::ctParaTodos);
    cliente.SetListaConexao({settings.EntradaConexao(broker)});
    std::mutex saida;
    std::atomic<int> respostas{0};
    std::atomic<bool> enviado{false};
    std::atomic<int> recusa{0};  // the broker's refusal status, 0 while none came
    std::string idEnviado;
    std::mutex idMutex;
    cliente.OnLog = [&](TLogType t, const std::string& texto) {
      // Once a refusal is recorded, library log lines are dropped because the connection loop
      // prints its own refusal message.
      if (quieto || t == TLogType::ltStatus || recusa.load() != 0) return;
      if (t == TLogType::ltError || t == TLogType::ltWarning) {
        std::lock_guard lock(saida);
        std::cerr << texto << std::endl;
      }
    };
    cliente.OnReciveMsg = [&](const TProtMsg& msg) {
      std::string id;
      {
        // idEnviado is copied under idMutex because main assigns it while the callbacks may be
        // running.
        std::lock_guard lock(idMutex);
        id = idEnviado;
      }
      // In send mode, only messages carrying the sent ID count as replies, and those of type
      // "sys.router" are excluded. Listen mode prints and counts everything.
      if (ouvir || (msg.ID == id && msg.Tipo != "sys.router")) {
        std::lock_guard lock(saida);
        std::cout << ProtMsgToString(msg) << std::endl;
        ++respostas;
      }
    };
    cliente.OnStatusChanged = [&](TStatusConexao s) {
      const int v = static_cast<int>(s);
      // Rejection statuses are recorded so the connection loop can stop at once. ServerUnavailable
      // is left out, so that case keeps retrying until the 15-second limit.
      if (v >= 1 && v <= 5 && s != TStatusConexao::csConnectionRejected_ServerUnavailable) recusa.store(v);
    };
    cliente.OnSendMsg = [&](const TProtMsg& msg) {
      std::lock_guard lock(idMutex);
      // Marks the moment our own message is actually handed out, which is what the path without
      // --wait waits for.
      if (msg.ID == idEnviado) enviado.store(true);
    };
    try {
      cliente.Connect();
    } catch (const std::exception& e) {
      std::cerr << e.what() << std::endl;
      codigo = 2;
    }
    const auto inicio = std::chrono::steady_clock::now();
    // Polls every 20 ms until connected. It ends with code 2 on a refusal or after 15 s, and stops
    // early on a signal.
    while (codigo == 0 && !cliente.Connected() && g_parar == 0) {
      if (const int r = recusa.load(); r != 0) {
        std::cerr << "O broker " << broker << ":" << settings.Porta << " recusou o login de \"" << settings.Usuario
                  << "\": " << TClientProtocol::GetStatusMessage(static_cast<TStatusConexao>(r)) << std::endl;
        codigo = 2;
        break;
      }
      if (std::chrono::steady_clock::now() - inicio > std::chrono::seconds(15)) {
        std::cerr << "Não foi possível conectar ao broker " << broker << ":" << settings.Porta << std::endl;
        codigo = 2;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    using relogio = std::chrono::steady_clock;
    if (codigo == 0 && ouvir) {
      // Without --seconds, or with a negative value, listening lasts until a signal. For example,
      // --seconds 2.5 listens for 2500 ms.
      const auto fim = segundos >= 0 ? relogio::now() + std::chrono::milliseconds(static_cast<long>(segundos * 1000))
                                     : relogio::time_point::max();
      while (g_parar == 0 && relogio::now() < fim) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (codigo == 0) {
      TProtMsg msg;
      InicializarProtMsg(msg);
      msg.IDOrigem = cliente.SessionID();
      msg.IDDestino = para;
      msg.Tipo = tipo;
      msg.Acao = acao;
      msg.Parametro1 = p[0];
      msg.Parametro2 = p[1];
      msg.Parametro3 = p[2];
      msg.Parametro4 = p[3];
      msg.Parametro5 = p[4];
      msg.Mensagem = mensagem;
      {
        std::lock_guard lock(idMutex);
        // The ID is published before SendMessage, so a send or reply callback that fires
        // immediately can already match it.
        idEnviado = msg.ID;
      }
      cliente.SendMessage(msg);
      // With --wait, the loop stops at the first reply unless --all is given. The exit code is 0
      // when at least one reply came and 1 otherwise; for example, --wait 3 without replies
      // returns 1 after three seconds.
      if (espera >= 0) {
        const auto fim = relogio::now() + std::chrono::milliseconds(static_cast<long>(espera * 1000));
        while (g_parar == 0 && relogio::now() < fim && (todas || respostas.load() == 0)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        codigo = respostas.load() > 0 ? 0 : 1;
      } else {
        // Held messages wait up to 30 s for the route of their destination.
        const auto fim = relogio::now() + std::chrono::seconds(35);
        while (g_parar == 0 && relogio::now() < fim && !enviado.load()) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A message never handed out within the limit is reported as having no route and gives
        // exit code 1.
        if (!enviado.load()) {
          std::cerr << "Nenhuma rota para " << para << std::endl;
          codigo = 1;
        }
      }
    }
  }
  // Runs after the client has been destroyed, and returns the code set by the connection, listen
  // or send path.
  loop.stop();
  return codigo;
}
