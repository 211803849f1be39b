// The server process on N generated `small` databases (krx-demo-data) with mosquitto and the router stand-in on
// loopback, beside a second server on a registry without databases (the floor of the process), both measured
// over the same idle minute. Prints the start time, the time until the last database answers a version query,
// threads, resident memory, open database files, the CPU time of each whole process over the idle minute
// (from /proc, so the load of other programs on the machine does not count), the time until a forced
// indicators run has ended on every database, and the stop time; each with its goal.
//
//   scale_bench [--databases N] [--warmup S] [--idle S] [--server EXE]
//
// --databases: 100 by default; --warmup: seconds after the start before the idle minute (90); --idle: length
// of the measured idle period in seconds (60); --server: another server executable (e.g. of an older build).
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/server_test_support.h"

namespace {

using namespace krx::testing;
using Relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kSucesso = "Todos os procedimentos de inicialização foram executados com sucesso";

double segundos(Relogio::time_point a, Relogio::time_point b) { return std::chrono::duration<double>(b - a).count(); }

/// CPU seconds (user + system) of a whole process so far, from /proc/PID/stat.
double cpuProcesso(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string linha;
  std::getline(in, linha);
  const auto fim = linha.rfind(')');
  if (fim == std::string::npos) return 0;
  std::istringstream campos(linha.substr(fim + 2));
  std::string campo;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && campos >> campo; ++i) {
    if (i == 14) utime = std::stoull(campo);
    if (i == 15) stime = std::stoull(campo);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A field of /proc/PID/status as a number (Threads, VmRSS in kB).
long long statusProcesso(pid_t pid, const std::string& nome) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.rfind(nome + ":", 0) == 0) return std::stoll(linha.substr(nome.size() + 1));
  }
  return 0;
}

/// Open files of the process whose names end in ".db" (its database connections, each one file).
int bancosAbertos(pid_t pid) {
  int n = 0;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    const auto alvo = fs::read_symlink(e.path(), ec);
    if (!ec && alvo.extension() == ".db") ++n;
  }
  return n;
}

std::string cargaMaquina() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

/// One server process in a folder of its own: its copy of the executable, configuration and logs.
class Servidor {
 public:
  Servidor(const fs::path& pasta, const std::string& executavel, const fs::path& registro, const Broker& broker)
      : pasta_(pasta) {
    const auto exe = copiarServidor(executavel, pasta);
    gravarConfiguracao(pasta / "bin" / "KRXProcessamentoServer.ini", registro, "127.0.0.1", broker.porta());
    inicio_ = Relogio::now();
    processo_ = std::make_unique<Processo>(std::vector<std::string>{exe.string()}, pasta / "server.out");
  }

  /// Waits for the start line; seconds from the launch.
  double esperarInicio() {
    if (!waitFor([&] { return lerLogs(pasta_ / "bin" / "Log", {}, ".log").find(kSucesso) != std::string::npos; },
                 std::chrono::minutes(10), std::chrono::milliseconds(20))) {
      throw std::runtime_error("the server did not start: " + processo_->saida());
    }
    iniciado_ = Relogio::now();
    return segundos(inicio_, iniciado_);
  }

  /// SIGTERM; seconds until the process has ended.
  double parar() {
    const auto pedido = Relogio::now();
    processo_->sinal(SIGTERM);
    if (!processo_->esperar(std::chrono::minutes(5))) throw std::runtime_error("the server did not stop");
    return segundos(pedido, Relogio::now());
  }

  pid_t pid() const { return processo_->pid(); }
  Relogio::time_point iniciado() const { return iniciado_; }
  fs::path logs() const { return pasta_ / "bin" / "Log"; }

 private:
  fs::path pasta_;
  std::unique_ptr<Processo> processo_;
  Relogio::time_point inicio_, iniciado_;
};

std::vector<std::string> comandoMsg(const Broker& broker, const std::string& para, const std::string& tipo,
                                    const std::string& acao) {
  return {KRX_MSG_EXE, "--broker", broker.endereco(), "--user", kUsuarioBroker, "--password", kSenhaBroker,
          "--to", para + "_ProcessamentoServer", "--tipo", tipo, "--acao", acao};
}

void linha(const char* nome, const std::string& valor, const std::string& meta = {}) {
  std::printf("  %-46s %-24s %s\n", nome, valor.c_str(), meta.c_str());
}

std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  int bancos = 100, aquecimento = 90, ocioso = 60;
  std::string servidorExe = KRX_SERVER_EXE;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--databases") bancos = std::stoi(argv[i + 1]);
    else if (a == "--warmup") aquecimento = std::stoi(argv[i + 1]);
    else if (a == "--idle") ocioso = std::stoi(argv[i + 1]);
    else if (a == "--server") servidorExe = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: scale_bench [--databases N] [--warmup S] [--idle S] [--server EXE]\n");
      return 2;
    }
  }
  if ((argc - 1) % 2 != 0 || bancos < 1) {
    std::fprintf(stderr, "usage: scale_bench [--databases N] [--warmup S] [--idle S] [--server EXE]\n");
    return 2;
  }
  try {
    TempDir pasta;
    std::printf("scale_bench: %d databases, warm-up %d s, idle %d s, server %s\n", bancos, aquecimento, ocioso,
                servidorExe.c_str());
    const auto [rc, saida] =
        executar({KRX_DEMO_DATA_EXE, "--out", (pasta.path() / "dados").string(), "--databases", std::to_string(bancos),
                  "--scale", "small", "--seed", "7"},
                 pasta.path() / "demo-data.out", std::chrono::minutes(30));
    if (rc != 0) throw std::runtime_error("krx-demo-data failed: " + saida);
    const fs::path registroVazio = pasta.path() / "vazio" / "registry.db";
    fs::create_directories(registroVazio.parent_path());
    criarRegistro(registroVazio, {});

    Broker broker;
    Router router(KRX_ROUTER_EXE, broker, pasta.path());
    Servidor piso(pasta.path() / "piso", servidorExe, registroVazio, broker);
    piso.esperarInicio();
    Servidor servidor(pasta.path() / "servidor", servidorExe, pasta.path() / "dados" / "registry.db", broker);
    const double inicio = servidor.esperarInicio();

    // The last database answers a version query (krx-msg's own connection included).
    const std::string ultimo = "FABRICA" + std::to_string(bancos);
    auto versao = comandoMsg(broker, ultimo, "versao", "get");
    versao.insert(versao.end(), {"--wait", "60", "--quiet"});
    const auto pedido = Relogio::now();
    const auto [rcVersao, outVersao] = executar(versao, pasta.path() / "versao.out");
    const auto respondido = Relogio::now();
    if (rcVersao != 0) throw std::runtime_error("no version answer from " + ultimo + ": " + outVersao);

    std::printf("warming up %d s...\n", aquecimento);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(aquecimento));
    const std::string cargaAntes = cargaMaquina();
    const double cpuPiso0 = cpuProcesso(piso.pid()), cpu0 = cpuProcesso(servidor.pid());
    const auto t0 = Relogio::now();
    std::this_thread::sleep_for(std::chrono::seconds(ocioso));
    const double janela = segundos(t0, Relogio::now());
    const double cpuPiso = (cpuProcesso(piso.pid()) - cpuPiso0) / janela * 100;
    const double cpuServidor = (cpuProcesso(servidor.pid()) - cpu0) / janela * 100;
    const std::string cargaDepois = cargaMaquina();
    const long long threads = statusProcesso(servidor.pid(), "Threads");
    const long long threadsPiso = statusProcesso(piso.pid(), "Threads");
    const long long rss = statusProcesso(servidor.pid(), "VmRSS");
    const long long rssPiso = statusProcesso(piso.pid(), "VmRSS");
    const int abertos = bancosAbertos(servidor.pid());

    // A forced indicators run on every database; done when each engine log has the end of a run.
    const auto forcado = Relogio::now();
    // krx-msg processes, 25 at a time (each one connects to the broker on its own).
    for (int n = 1; n <= bancos;) {
      std::vector<std::unique_ptr<Processo>> lote;
      for (; n <= bancos && lote.size() < 25; ++n) {
        lote.push_back(std::make_unique<Processo>(
            comandoMsg(broker, "FABRICA" + std::to_string(n), "indicadores", "executar"),
            pasta.path() / ("executar" + std::to_string(n) + ".out")));
      }
      for (auto& p : lote) p->esperar();
    }
    const double envio = segundos(forcado, Relogio::now());
    const bool todos = waitFor(
        [&] {
          for (int n = 1; n <= bancos; ++n) {
            if (lerLogs(servidor.logs(), "FABRICA" + std::to_string(n) + ".TDBThreadIndicadores").find("---") ==
                std::string::npos) {
              return false;
            }
          }
          return true;
        },
        std::chrono::minutes(20), std::chrono::milliseconds(200));
    const double execucoes = segundos(forcado, Relogio::now());

    const double parada = servidor.parar();
    piso.parar();

    std::printf("\n%d databases (machine load %s at the start of the idle period, %s at its end)\n", bancos,
                cargaAntes.c_str(), cargaDepois.c_str());
    linha("figure", "measured", "goal");
    linha("start (launch to the start line)", fmt("%.2f s", inicio), bancos >= 500 ? "< 15 s at 500" : "");
    linha("version query to the last database", fmt("%.3f s", segundos(pedido, respondido)), "");
    linha("  answered after the start line", fmt("%.3f s", segundos(servidor.iniciado(), respondido)), "< 1 s");
    linha("threads (floor)", std::to_string(threads) + " (" + std::to_string(threadsPiso) + ")", "");
    linha("  threads per database",
          fmt("%.2f", static_cast<double>(threads - threadsPiso) / bancos), "<= 9 (8 engines + 1)");
    linha("resident memory (floor)", fmt("%.1f MB", rss / 1024.0) + fmt(" (%.1f MB)", rssPiso / 1024.0), "");
    linha("  resident memory per database", fmt("%.2f MB", (rss - rssPiso) / 1024.0 / bancos), "<= 2 MB");
    linha("open database files", std::to_string(abertos), "");
    linha("idle CPU, % of one core", fmt("%.2f %%", cpuServidor),
          bancos >= 500 ? "< 5 % at 500" : bancos >= 100 ? "< 2 % at 100" : "");
    linha("  idle CPU of the floor (no database)", fmt("%.2f %%", cpuPiso), "");
    linha("forced indicators run ended on every database",
          todos ? fmt("%.2f s", execucoes) + fmt(" (requests %.2f s)", envio) : std::string("not all in 20 min"), "");
    linha("stop (SIGTERM to exit)", fmt("%.2f s", parada), "< 5 s");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scale_bench: %s\n", e.what());
    return 1;
  }
}
