// The operations view's endpoint: settings, the state copy, the health verdict and the HTTP server.
#include "host/monitor.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text.h"
#include "db/connection.h"
#include "foundation/register_log.h"
#include "foundation/text_helpers.h"
#include "services/version.h"

namespace krx::host {

using foundation::TColor;
using foundation::TRegisterLog;

namespace {

// Per-connection read and write limits, passed to the HTTP server in Iniciar.
constexpr std::chrono::seconds kTempoLimiteLeitura{5};
constexpr std::chrono::seconds kTempoLimiteEscrita{10};
// Request bodies are capped at 1024 bytes, since the endpoint only serves reads.
constexpr std::size_t kCorpoMaximoPedido = 1024;

// Connections wait here for one of the endpoint's threads; when kFilaMaxima wait, the accepting thread waits
// too (the kernel's backlog holds the rest), so neither memory nor threads grow with the clients.
class FilaLimitada : public httplib::TaskQueue {
 public:
  FilaLimitada(std::size_t threads, std::size_t maximo) : maximo_(maximo) {
    // The worker threads start here and run trabalhar until shutdown.
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { trabalhar(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    // The caller, which is the accepting thread, blocks while maximo_ tasks are waiting. Once
    // parando_ is set, the wait is released even when the queue is full, so shutdown cannot leave
    // the caller stuck.
    cheia_.wait(lock, [&] { return tarefas_.size() < maximo_ || parando_; });
    tarefas_.push_back(std::move(fn));
    tem_.notify_one();
  }

  // The flag is set under the lock and both condition variables are woken before the joins;
  // otherwise workers and a blocked enqueue could sleep through the stop.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      parando_ = true;
    }
    tem_.notify_all();
    cheia_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void trabalhar() {
    ::pthread_setname_np(::pthread_self(), "krx-monitor");  // the endpoint's CPU is measurable apart
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        tem_.wait(lock, [&] { return !tarefas_.empty() || parando_; });
        // A worker exits only when parando_ is set and the queue is empty, so tasks already queued
        // still run during shutdown.
        if (tarefas_.empty()) return;
        fn = std::move(tarefas_.front());
        tarefas_.pop_front();
      }
      // Popping frees one slot, so one blocked enqueue is woken.
      cheia_.notify_one();
      // The task runs outside the lock, so other workers and enqueue can go on meanwhile.
      fn();
    }
  }

  std::size_t maximo_;
  std::mutex mutex_;
  std::condition_variable tem_, cheia_;
  std::deque<std::function<void()>> tarefas_;
  bool parando_ = false;
  std::vector<std::thread> threads_;
};

// Equal texts, in a time that depends only on the length of `recebido`.
bool IguaisTempoConstante(std::string_view esperado, std::string_view recebido) {
  // A length mismatch sets the result up front, but the loop still runs over all of recebido. The
  // modulo index keeps reads inside esperado, and an empty esperado is compared with '\0'. For
  // example, esperado "abc" and recebido "abcabc" xor to zero in every position, yet the result is
  // still false because of the size.
  unsigned char diferenca = esperado.size() == recebido.size() ? 0 : 1;
  for (std::size_t i = 0; i < recebido.size(); ++i) {
    const char e = esperado.empty() ? '\0' : esperado[i % esperado.size()];
    diferenca |= static_cast<unsigned char>(e ^ recebido[i]);
  }
  return diferenca == 0;
}

std::string NomeHost() {
  char nome[256] = {};
  // The zeroed buffer, passed with one byte less than its size, keeps a terminating NUL even if
  // the name is cut short. On failure the host name is empty.
  if (::gethostname(nome, sizeof nome - 1) != 0) return {};
  return nome;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Settings

TConfigMonitoramento TConfigMonitoramento::Ler(const foundation::ProfileFile& arquivo,
                                               std::vector<std::string>& avisos) {
  TConfigMonitoramento c;
  c.endereco = base::trim(arquivo.ReadString(kSecaoMonitoramento, "Endereco", c.endereco));
  // A blank Endereco falls back to the IPv4 loopback.
  if (c.endereco.empty()) c.endereco = "127.0.0.1";
  const std::string porta = base::trim(arquivo.ReadString(kSecaoMonitoramento, "Porta", ""));
  if (!porta.empty()) {
    int valor = -1;
    try {
      std::size_t fim = 0;
      // The fim check rejects trailing text: "80x" stops at fim 2 against length 3 and becomes -1.
      // stoi throws on text with no digits or a value outside int, which also gives -1. The
      // default port is then kept and a warning is added. A value of 0 passes here and turns the
      // endpoint off in Iniciar.
      valor = std::stoi(porta, &fim);
      if (fim != porta.size()) valor = -1;
    } catch (const std::exception&) {
      valor = -1;
    }
    if (valor < 0 || valor > 65535) {
      avisos.push_back("[Monitoramento] Porta inválida \"" + porta + "\": usando " + std::to_string(c.porta));
    } else {
      c.porta = valor;
    }
  }
  // A blank Token means requests are not authorised at all.
  c.token = base::trim(arquivo.ReadString(kSecaoMonitoramento, "Token", ""));
  return c;
}

bool TConfigMonitoramento::Loopback() const {
  // The name "localhost" counts as local. Apart from it, only literal addresses are checked, and
  // any other host name is treated as non-local.
  if (foundation::TextoIgual(endereco, "localhost")) return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, endereco.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, endereco.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// ---------------------------------------------------------------------------------------------------------
// State and health

TEstadoServidor LerEstado(Tdm& dm, std::chrono::system_clock::time_point inicio) {
  TEstadoServidor e;
  e.versao = services::kVersaoCompleta;
  e.host = NomeHost();
  e.arquivoConfig = dm.Config().path().string();
  e.inicio = inicio;
  e.status = dm.StatusServico();

  // Pending aliases missing from the last start's list are appended, so a database that never
  // registered still shows up in the state.
  std::vector<std::string> aliases = dm.ConnectionDefs();
  const std::vector<std::string> pendentes = dm.BasesPendentes();
  for (const auto& p : pendentes) {
    if (std::find(aliases.begin(), aliases.end(), p) == aliases.end()) aliases.push_back(p);
  }
  for (const auto& alias : aliases) {
    // The registry's own definition is left out of the per-database list.
    if (foundation::TextoIgual(alias, services::kDefinicaoRegistro)) continue;
    TEstadoBase b;
    b.alias = alias;
    b.pendente = std::find(pendentes.begin(), pendentes.end(), alias) != pendentes.end();
    // The shared lock is held only while the engine states are copied. Contem is checked before
    // GetServico, and a missing service set leaves atendida false.
    dm.ComServicos([&](services::TDMServicos* servicos) {
      if (servicos == nullptr || !servicos->Contem(alias)) return;
      b.atendida = true;
      b.motores = servicos->GetServico(alias).EstadosMotores();
    });
    // An empty result means the alias has no messaging thread, so temMensageria stays false.
    if (const auto conectada = dm.MensageriaConectada(alias)) {
      b.temMensageria = true;
      b.mensageriaConectada = *conectada;
    }
    // Pool counters for the alias are read even when it is not served.
    b.aberturas = db::physicalOpens(alias);
    b.linksOciosos = db::idleConnections(alias);
    b.linksEmUso = db::lentConnections(alias);
    e.bases.push_back(std::move(b));
  }
  return e;
}

TSaude AvaliarSaude(const TEstadoServidor& estado) {
  TSaude s;
  if (estado.status != TStatusServico::ssConectado) s.motivos.push_back("o serviço não terminou de iniciar");
  for (const auto& b : estado.bases) {
    if (!b.atendida) continue;  // pending databases are retried in the background; standby is not served here
    if (!b.mensageriaConectada) s.motivos.push_back(b.alias + ": mensageria desconectada");
    for (const auto& m : b.motores) {
      if (m.morreu) {
        s.motivos.push_back(b.alias + ": motor " + std::string(services::LinhaMotor(m.motor).rotulo) +
                            " terminou: " + m.erroFinal);
      }
    }
  }
  // The verdict is healthy only when no reason was collected.
  s.saudavel = s.motivos.empty();
  return s;
}

std::string JsonSaude(const TSaude& saude) {
  nlohmann::json j;
  j["status"] = saude.saudavel ? "ok" : "falha";
  // "motivos" appears in the JSON only on failure.
  if (!saude.saudavel) j["motivos"] = saude.motivos;
  return j.dump() + "\n";
}

// ---------------------------------------------------------------------------------------------------------
// The endpoint

const TMonitoramento::TRota TMonitoramento::kRotas[] = {
    {"/metrics", false, &TMonitoramento::Metricas},
    {"/health", false, &TMonitoramento::Saude},
    {"/", false, &TMonitoramento::Pagina},
    {"/bases/", true, &TMonitoramento::Base},
};

TMonitoramento::TMonitoramento(Tdm& dm, TConfigMonitoramento config)
    : dm_(dm),
      config_(std::move(config)),
      inicio_(std::chrono::system_clock::now()),
      figuras_([](const std::string& alias) { return LerFiguras(alias, now()); }),
      filas_([](const std::string& alias) { return LerFilas(alias, kTarefasPorPagina); }) {}

TMonitoramento::~TMonitoramento() { Parar(); }

bool TMonitoramento::Iniciar() {
  // Porta=0 turns the endpoint off without any error.
  if (config_.porta == 0) {
    TRegisterLog::i().Log("Monitoramento desligado (Porta=0)");
    return false;
  }
  // An address that is not loopback requires a Token of at least kTamanhoMinimoToken characters,
  // so the state is never served to the network without authorisation.
  if (!config_.Loopback() && config_.token.size() < kTamanhoMinimoToken) {
    TRegisterLog::i().Log("Monitoramento não iniciado: o endereço " + config_.endereco +
                              " não é local e exige um Token de pelo menos " +
                              std::to_string(kTamanhoMinimoToken) + " caracteres",
                          TColor::clRed);
    return false;
  }
  servidor_ = std::make_unique<httplib::Server>();
  auto& s = *servidor_;
  // Each listen gets a bounded queue with kThreads workers, so connections beyond kFilaMaxima wait
  // in the kernel's backlog.
  s.new_task_queue = [] { return new FilaLimitada(kThreads, kFilaMaxima); };
  s.set_read_timeout(kTempoLimiteLeitura);
  s.set_write_timeout(kTempoLimiteEscrita);
  // Keep-alive is limited to 20 requests and 5 idle seconds, since an open connection occupies one
  // of the few workers.
  s.set_keep_alive_max_count(20);
  s.set_keep_alive_timeout(5);
  s.set_payload_max_length(kCorpoMaximoPedido);
  // SO_REUSEADDR only: the library's default also sets SO_REUSEPORT, which would let a second server on the
  // same port share (and steal) the connections instead of failing to bind.
  s.set_socket_options([](int sock) {
    int sim = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  });
  const auto tratar = [this](const httplib::Request& pedido, httplib::Response& resposta) {
    // When a Token is set, every route needs it, /health included. The 401 reply carries no
    // Cache-Control header.
    if (!config_.token.empty() && !Autorizado(pedido.get_header_value("Authorization"))) {
      resposta.status = 401;
      resposta.set_header("WWW-Authenticate", "Bearer");
      resposta.set_content("401 Não autorizado\n", "text/plain; charset=utf-8");
      return;
    }
    TResposta r;
    // An exception from any route becomes a 500 reply carrying its text.
    try {
      r = Responder(pedido.path);
    } catch (const std::exception& e) {
      r = {500, "text/plain; charset=utf-8", std::string("500 ") + e.what() + "\n"};
    }
    resposta.status = r.status;
    resposta.set_header("Cache-Control", "no-store");
    resposta.set_content(std::move(r.corpo), r.tipo.c_str());
  };
  // One catch-all GET handler is registered, and the routing itself is done by Responder against
  // kRotas.
  s.Get(".*", tratar);  // HEAD is answered by the GET handlers
  const auto recusar = [](const httplib::Request&, httplib::Response& resposta) {
    resposta.status = 405;
    resposta.set_header("Allow", "GET, HEAD");
    resposta.set_content("405 Somente leitura\n", "text/plain; charset=utf-8");
  };
  // Write methods are refused with 405 and an Allow header naming GET and HEAD.
  s.Post(".*", recusar);
  s.Put(".*", recusar);
  s.Delete(".*", recusar);
  s.Patch(".*", recusar);

  // Binding before the thread starts lets a bind failure be reported here, with servidor_ released
  // and false returned.
  if (!s.bind_to_port(config_.endereco, config_.porta)) {
    TRegisterLog::i().Log("Monitoramento não iniciado: não foi possível escutar em " + config_.endereco + ":" +
                              std::to_string(config_.porta),
                          TColor::clRed);
    servidor_.reset();
    return false;
  }
  porta_ = config_.porta;
  // listen_after_bind blocks this thread until Parar calls stop.
  thread_ = std::thread([this] { servidor_->listen_after_bind(); });
  const bool v6 = config_.endereco.find(':') != std::string::npos;
  TRegisterLog::i().Log("Monitoramento em http://" + (v6 ? "[" + config_.endereco + "]" : config_.endereco) + ":" +
                            std::to_string(porta_) + "/" + (config_.token.empty() ? "" : " (com Token)"),
                        TColor::clGreen);
  return true;
}

void TMonitoramento::Parar() {
  // Parar does nothing when the endpoint is not running, so the destructor can always call it.
  if (!servidor_) return;
  servidor_->stop();
  if (thread_.joinable()) thread_.join();
  servidor_.reset();
  porta_ = 0;
}

bool TMonitoramento::Autorizado(std::string_view cabecalho) const {
  constexpr std::string_view prefixo = "Bearer ";
  // The scheme is matched without regard to case, so "bearer abc" passes this test. A header
  // shorter than the prefix is refused, and the rest is trimmed before the comparison.
  if (cabecalho.size() < prefixo.size() || !base::sameTextNoCase(cabecalho.substr(0, prefixo.size()), prefixo)) {
    return false;
  }
  return IguaisTempoConstante(config_.token, base::trim(cabecalho.substr(prefixo.size())));
}

TMonitoramento::TResposta TMonitoramento::Responder(std::string_view caminho) {
  for (const auto& rota : kRotas) {
    // Exact routes must match the whole path, so "/" does not swallow the others. "/bases/" needs
    // text after it: "/bases/" alone gives 404, while "/bases/X" calls Base with "X".
    if (rota.prefixo ? caminho.starts_with(rota.caminho) && caminho.size() > rota.caminho.size()
                     : caminho == rota.caminho) {
      return (this->*rota.tratar)(rota.prefixo ? caminho.substr(rota.caminho.size()) : std::string_view{});
    }
  }
  return {404, "text/plain; charset=utf-8", "404 Não encontrado\n"};
}

TMonitoramento::TResposta TMonitoramento::Metricas(std::string_view) {
  // Every request reads a fresh state copy.
  return {200, "text/plain; version=0.0.4; charset=utf-8", TextoMetricas(LerEstado(dm_, inicio_), figuras_)};
}

TMonitoramento::TResposta TMonitoramento::Saude(std::string_view) {
  TSaude saude = AvaliarSaude(LerEstado(dm_, inicio_));
  if (vivacidade_) {
    // The liveness check gets a 1 s deadline. A non-empty text names what is stuck and makes the
    // verdict unhealthy, which is answered with 503.
    if (std::string travado = vivacidade_(std::chrono::seconds(1)); !travado.empty()) {
      saude.motivos.push_back(std::move(travado));
      saude.saudavel = false;
    }
  }
  return {saude.saudavel ? 200 : 503, "application/json", JsonSaude(saude)};
}

TMonitoramento::TResposta TMonitoramento::Pagina(std::string_view) {
  return {200, "text/html; charset=utf-8", PaginaStatus(LerEstado(dm_, inicio_), figuras_)};
}

TMonitoramento::TResposta TMonitoramento::Base(std::string_view alias) {
  // The alias is URL-decoded without turning '+' into a space, so "A%20B" looks up "A B". An empty
  // page means the alias is unknown.
  std::string pagina = PaginaBase(LerEstado(dm_, inicio_), httplib::detail::decode_url(std::string(alias), false), filas_);
  if (pagina.empty()) return {404, "text/plain; charset=utf-8", "404 Base desconhecida\n"};
  return {200, "text/html; charset=utf-8", std::move(pagina)};
}

}  // namespace krx::host
