// Memory of a client that receives a multi-packet message that never ends: one hundred 10 MB packets from
// a publisher on a real broker. Prints the resident set before, after the flood and after the stale
// buffers' timer, with the drops the client logged.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/event_loop.h"
#include "messaging/client_protocol.h"
#include "messaging/mqtt_connection.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/process.h"

namespace {

using namespace krx::messaging;

// Parses the VmRSS line of /proc/self/status, given in kB, into whole MB: "VmRSS:   204800 kB"
// gives stol 204800 (leading blanks skipped, " kB" ignored) and 200 MB. -1 when no such line is
// found.
long residenteMb() {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6)) / 1024;
  }
  return -1;
}

}  // namespace

int main() {
  MosquittoLibrary biblioteca;
  krx::testing::MosquittoBroker broker("krx_bench", "bench");
  krx::base::EventLoop loop;
  loop.start();
  MensageriaSettings s;
  s.Porta = broker.port();
  ClientTimings t;
  t.pingPeriod = std::chrono::milliseconds(1000);
  t.pingRequestSeconds = 3600;
  // Partial buffers older than 5 s are left to the stale-buffer timer; the 8 s wait at the end is
  // longer than this.
  t.reassemblyMaxAgeSeconds = 5;
  std::atomic<int> descartes{0};
  TClientProtocol vitima(loop, s, t);
  vitima.SetNome("Vitima");
  vitima.SetNomeInstancia("Vitima");
  vitima.SetGrupo("SERVER");
  vitima.SetSubGrupo("PROCESSAMENTO");
  vitima.SetConexaoExterna(false);
  vitima.SetListaConexao({broker.entry()});
  // Each log line tagged [Remontagem] counts as one drop.
  vitima.OnLog = [&](TLogType, const std::string& texto) {
    if (texto.find("[Remontagem]") != std::string::npos) ++descartes;
  };
  vitima.OnReciveMsg = [](const TProtMsg&) {};
  vitima.Connect();
  // Both connection waits give up after 30 s and end the process with 1.
  if (!krx::testing::waitFor([&] { return vitima.Connected(); }, std::chrono::seconds(30))) return 1;

  // A bare MQTT connection without the client protocol, so it publishes whatever packet text it is
  // given.
  MqttConnection intruso({[](MqttStatus) {}, [](std::string, std::string) {}});
  MqttConnection::Options o;
  o.host = "127.0.0.1";
  o.port = broker.port();
  o.clientId = "INTRUSO";
  o.user = broker.user();
  o.password = broker.password();
  intruso.connect(o);
  if (!krx::testing::waitFor([&] { return intruso.connected(); }, std::chrono::seconds(30))) return 1;

  const long antes = residenteMb();
  TProtMsg pacote;
  InicializarProtMsg(pacote);
  pacote.IDOrigem = "INTRUSO";
  pacote.IDDestino = vitima.SessionID();
  pacote.Tipo = "teste";
  pacote.Acao = "sem.fim";
  // One 10 MB body reused for all packets; only the control string changes.
  pacote.Mensagem.assign(10 * 1000 * 1000, 'x');
  const auto inicio = std::chrono::steady_clock::now();
  long pico = antes;
  for (int n = 1; n <= 100; ++n) {
    // The control string grows in steps of 10,000,000 with n: n = 3 gives "S3:30000000". The LL
    // literal keeps the product in long long.
    pacote.Controle = "S" + std::to_string(n) + ":" + std::to_string(n * 10000000LL);
    intruso.publish("/MSG/INTRUSO/" + vitima.SessionID(), ProtMsgToString(pacote));
    while (intruso.hasOutgoingPackets()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pico = std::max(pico, residenteMb());
  }
  // Gives the client time to take in the last packets before the after-flood sample.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  pico = std::max(pico, residenteMb());
  const double segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  const long depois = residenteMb();
  std::this_thread::sleep_for(std::chrono::seconds(8));  // the stale-buffer timer frees what is left
  const long final = residenteMb();
  std::printf("reassembly: 100 packets of 10 MB of one unfinished message in %.1f s\n", segundos);
  std::printf("  resident set: before %ld MB, peak %ld MB, after the flood %ld MB, after the timer %ld MB\n", antes,
              pico, depois, final);
  // The limits are in bytes; >> 20 divides by 1,048,576 to print whole MB.
  std::printf("  drops logged: %d (limits: %zu MB per message, %zu MB per sender)\n", descartes.load(),
              s.LimiteMensagemBytes >> 20, s.LimiteRemetenteBytes >> 20);
  loop.stop();
  return 0;
}
