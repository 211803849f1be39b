// The operations view: an HTTP endpoint inside the server with the Prometheus metrics (/metrics), the
// health check (/health), the status page (/) and a queue page per database (/bases/<alias>).
//
// Read-only: its handlers read copies of the run state, the pool and the messaging clients, and the figures
// of the databases through short statements of their own (TCacheFiguras). It runs on its own few threads with
// time limits and size caps, so a slow or hostile client delays only other clients of the endpoint, never an
// engine.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/profile_file.h"
#include "host/dm.h"
#include "host/monitor_figures.h"
#include "services/servico.h"

namespace httplib {
class Server;
}

namespace krx::host {

inline constexpr std::string_view kSecaoMonitoramento = "Monitoramento";
/// A token shorter than this is refused for a bind outside loopback.
inline constexpr std::size_t kTamanhoMinimoToken = 16;

/// Section "Monitoramento" of the local configuration file.
struct TConfigMonitoramento {
  std::string endereco = "127.0.0.1";
  int porta = 9713;  ///< 0: off
  std::string token;

  /// Reads the section; an invalid port is logged in `avisos` and the default used.
  static TConfigMonitoramento Ler(const foundation::ProfileFile& arquivo, std::vector<std::string>& avisos);
  /// The address is a loopback one (127.0.0.0/8, ::1, "localhost").
  bool Loopback() const;
};

/// A copy of what the server is doing now.
struct TEstadoBase {
  std::string alias;
  bool atendida = false;  ///< its engines run in this process
  bool pendente = false;  ///< waiting for the background retry
  bool temMensageria = false;
  bool mensageriaConectada = false;
  std::vector<services::TServico::TEstadoSlot> motores;
  std::uint64_t aberturas = 0;
  std::size_t linksOciosos = 0;
  std::size_t linksEmUso = 0;
};

struct TEstadoServidor {
  std::string versao;
  std::string host;
  std::string arquivoConfig;
  std::chrono::system_clock::time_point inicio;
  TStatusServico status = TStatusServico::ssIndefinido;
  std::vector<TEstadoBase> bases;
};

/// Tasks the queue page shows at most.
inline constexpr std::size_t kTarefasPorPagina = 5000;

/// Reads the state of `dm` (short locks only; no database is read).
TEstadoServidor LerEstado(Tdm& dm, std::chrono::system_clock::time_point inicio);

/// The health verdict: healthy, or the reasons why not (one line each).
struct TSaude {
  bool saudavel = true;
  std::vector<std::string> motivos;
};
TSaude AvaliarSaude(const TEstadoServidor& estado);

/// The response bodies, built from copies (tests call them directly).
std::string TextoMetricas(const TEstadoServidor& estado, TCacheFiguras& figuras);
std::string JsonSaude(const TSaude& saude);
std::string PaginaStatus(const TEstadoServidor& estado, TCacheFiguras& figuras);
/// The queue page of one database; empty when `alias` is not one of the server's databases.
std::string PaginaBase(const TEstadoServidor& estado, const std::string& alias, TCacheFilas& filas);
/// Text put into HTML (element content or a quoted attribute).
std::string EscaparHtml(std::string_view texto);

/// The endpoint.
class TMonitoramento {
 public:
  TMonitoramento(Tdm& dm, TConfigMonitoramento config);
  /// Stops the endpoint.
  ~TMonitoramento();
  TMonitoramento(const TMonitoramento&) = delete;
  TMonitoramento& operator=(const TMonitoramento&) = delete;

  /// The server's liveness check (the watchdog's): empty when alive, else what is stuck. /health adds what
  /// it says to its reasons. Set before Iniciar.
  using TVivacidade = std::function<std::string(std::chrono::milliseconds prazo)>;
  void DefinirVivacidade(TVivacidade vivacidade) { vivacidade_ = std::move(vivacidade); }

  /// Binds and starts serving; false, with the reason in the server log, when the endpoint is off (port 0),
  /// a non-loopback address has no token of kTamanhoMinimoToken characters, or the bind fails. The server
  /// runs on in every case.
  bool Iniciar();
  /// Stops serving and waits for the endpoint's threads.
  void Parar();
  /// The bound port (0 while not serving).
  int Porta() const { return porta_; }

  /// Number of threads that serve requests.
  static constexpr std::size_t kThreads = 4;
  /// Connections accepted and waiting for a thread beyond which accepting pauses.
  static constexpr std::size_t kFilaMaxima = 32;

 private:
  struct TResposta {
    int status = 200;
    std::string tipo;
    std::string corpo;
  };
  /// The handler table: path (or path prefix ending with '/') -> handler.
  struct TRota {
    std::string_view caminho;
    bool prefixo;
    TResposta (TMonitoramento::*tratar)(std::string_view resto);
  };
  static const TRota kRotas[];

  TResposta Metricas(std::string_view);
  TResposta Saude(std::string_view);
  TResposta Pagina(std::string_view);
  TResposta Base(std::string_view alias);
  TResposta Responder(std::string_view caminho);
  bool Autorizado(std::string_view cabecalho) const;

  Tdm& dm_;
  TConfigMonitoramento config_;
  std::chrono::system_clock::time_point inicio_;
  TCacheFiguras figuras_;
  TCacheFilas filas_;
  TVivacidade vivacidade_;
  std::unique_ptr<httplib::Server> servidor_;
  std::thread thread_;
  int porta_ = 0;
};

}  // namespace krx::host
