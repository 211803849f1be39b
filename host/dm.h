// Tdm, the main data module: the local configuration file, the database registry and its pooled connection
// definitions, one messaging thread per database, and the service set built on top of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "db/lease.h"
#include "foundation/profile_file.h"
#include "messaging/client_protocol.h"
#include "services/servico.h"

namespace krx::host {

class TThreadMensageria;

/// The service status.
enum class TStatusServico { ssIndefinido, ssServicoParado, ssConectando, ssConectado };

/// One row of the registry table TDatabase.
struct RDatabase {
  std::string Id;
  std::string Database;
  std::string UserName;
  std::string Password;
  std::string Server;
  std::string DriverID;
};

/// A database name as an SQL Server identifier: "[" + name + "]" with every "]" doubled, so a registry row
/// cannot change the statement it is put into.
std::string IdentificadorSqlServer(const std::string& nome);
/// The statements that create a missing database on SQL Server.
std::string TextoCreateDatabase(const std::string& nome);
std::string TextoAlterDatabase(const std::string& nome);

/// Section of the local configuration file with the settings of several servers on one registry.
inline constexpr std::string_view kSecaoServidor = "Servidor";
/// Seconds between two attempts to take the lease of a database served elsewhere ("Servidor"/"IntervaloEspera").
inline constexpr int kPadraoIntervaloEspera = 5;

/// Threads: ConectarMensageria and PararMensageria run on the start/stop thread, never at the same time.
///
/// Leases (db/lease.h): a database's messaging client and engines run only while this process holds the
/// database's lease. A database whose lease another process holds waits in standby ("Base X servida por outra
/// instância; em espera", logged once) and its lease is tried again every IntervaloEspera; when taken, the
/// database is started as at start-up ("Base X assumida por esta instância"). The leases held are confirmed
/// every IntervaloVerificacao; one that is lost stops the database's engines and client at once and the
/// database goes back to standby. "Servidor"/"MaximoBases" caps how many databases this process serves.
/// ComServicos may be called from any thread (the received-message handlers use it).
class Tdm {
 public:
  /// Opens the local configuration file object (nothing is read yet). `loop` is the event thread of every
  /// messaging client; `timings` their periods (tests shorten them).
  Tdm(std::filesystem::path arquivoConfig, base::EventLoop& loop, messaging::ClientTimings timings = {});
  /// Runs PararMensageria when something is still running.
  ~Tdm();
  Tdm(const Tdm&) = delete;
  Tdm& operator=(const Tdm&) = delete;

  /// The start sequence: registers the registry and every database of TDatabase (creating missing
  /// databases), starts one messaging thread per database, builds the service set, sets ssConectado.
  /// A database that cannot be registered, or whose service set fails to build, is logged and left to a
  /// background retry (every IntervaloNovaTentativaBase) that adds it when it comes up; the others are
  /// served meanwhile. Errors of the registry itself and of the messaging set-up propagate; what was
  /// created before stays until PararMensageria.
  /// `cancelar` (the stop request) skips the databases not yet registered.
  void ConectarMensageria(std::stop_token cancelar = {});
  /// The stop sequence (the background retry first); copes with partial state and with no start at all.
  void PararMensageria();

  /// Period of the background retry of databases that could not be started (tests shorten it).
  void SetIntervaloNovaTentativaBase(std::chrono::milliseconds intervalo) { intervaloNovaTentativa_ = intervalo; }
  /// Aliases waiting for the background retry.
  std::vector<std::string> BasesPendentes() const;

  /// Period of the attempts to take the leases of databases in standby (default "Servidor"/"IntervaloEspera";
  /// this call overrides the setting) and of the confirmation of the leases held (default 1 s).
  void SetIntervaloEspera(std::chrono::milliseconds intervalo) { intervaloEsperaFixo_ = intervalo; }
  void SetIntervaloVerificacao(std::chrono::milliseconds intervalo) { intervaloVerificacao_ = intervalo; }
  /// Which databases this process serves (holds the lease of), and which wait in standby, in registry order.
  std::vector<std::string> BasesServidas() const;
  std::vector<std::string> BasesEmEspera() const;

  void SetStatusService(TStatusServico AStatus);
  TStatusServico StatusServico() const;

  /// The client of the alias's messaging thread, or null when the alias has none.
  messaging::TClientProtocol* GetMensageria(const std::string& pDBAlias) const;
  /// Whether the alias's messaging client is connected; empty when the alias has none. Safe while the
  /// stop sequence releases the clients.
  std::optional<bool> MensageriaConectada(const std::string& pDBAlias) const;

  foundation::ProfileFile& Config() { return config_; }

  /// Runs `f` with the service set (null when none exists) while the set cannot be released.
  template <class F>
  decltype(auto) ComServicos(F&& f) {
    std::shared_lock lock(servicosMutex_);
    return f(FServicos.get());
  }

  /// Whether the service-set lock can be taken within `prazo` (no one holds it for good): part of the
  /// liveness check.
  bool ServicosLivres(std::chrono::milliseconds prazo) const {
    std::shared_lock lock(servicosMutex_, prazo);
    return lock.owns_lock();
  }

  /// Aliases registered at the last start (empty when stopped), the number of messaging threads.
  std::vector<std::string> ConnectionDefs() const;
  std::size_t QuantidadeMensagerias() const;

  /// The database check and creation (when `garantirBanco`), then the pooled definition of the alias.
  /// Throws the texts of the start sequence ("Erro tentando conectar com instância de banco de dados em: "...).
  static void RegistrarConexao(const std::string& alias, const std::string& driver, const std::string& instancia,
                               bool garantirBanco, const std::string& senha, const std::string& login,
                               const std::string& banco);

 private:
  std::vector<RDatabase> CarregarDatabases();
  messaging::MensageriaSettings LerMensageriaSettings() const;
  /// The messaging thread of the alias, unless it has one or the alias is blank. Throws the client's error.
  void IniciarMensageria(const std::string& alias);
  /// Builds the alias's TServico and adds it to the set; false (logged) when it fails.
  bool IniciarServicoBase(const std::string& alias);
  /// Every step of the start for one database; false (logged) when a step fails.
  bool IniciarBase(const RDatabase& base);
  void AdicionarPendente(const RDatabase& base);
  void Retentar(std::stop_token parar);

  enum class EAtendimento { Servida, EmEspera, Falhou };
  /// Takes the alias's lease (unless served already or MaximoBases is reached) and installs it; a lease held
  /// elsewhere puts the alias in standby. Falhou (logged) when the lease cannot be reached.
  EAtendimento TomarConcessao(const std::string& alias);
  /// TomarConcessao, then the messaging thread and the service set of the alias. A failure after the lease
  /// was taken gives it back (Dispensar) and returns Falhou.
  EAtendimento AtenderBase(const std::string& alias);
  /// Stops the alias's engines (all asked at once) and messaging thread, then gives its lease back.
  void Dispensar(const std::string& alias);
  void ColocarEmEspera(const std::string& alias, bool porLimite);
  bool LimiteAtingido() const;  // with concessoesMutex_ held
  /// The standby and lease-confirmation thread.
  void Vigiar(std::stop_token parar);
  void IniciarVigia();
  /// Reads MaximoBases and IntervaloEspera (invalid values are logged and take their defaults).
  void LerConfiguracaoServidor();
  /// Terminates, waits for and removes the messaging thread of the key.
  void PararMensageriaDe(const std::string& chave);

  foundation::ProfileFile config_;
  base::EventLoop& loop_;
  messaging::ClientTimings timings_;

  mutable std::mutex statusMutex_;
  TStatusServico FStatusServico = TStatusServico::ssIndefinido;  // guarded by statusMutex_

  mutable std::mutex defsMutex_;
  std::optional<std::vector<std::string>> FConnectionDefs;  // guarded by defsMutex_
  mutable std::mutex mensageriasMutex_;
  std::optional<std::map<std::string, std::unique_ptr<TThreadMensageria>>> FMensagerias;  // guarded

  mutable std::shared_timed_mutex servicosMutex_;
  std::unique_ptr<services::TDMServicos> FServicos;  // guarded by servicosMutex_

  std::chrono::milliseconds intervaloNovaTentativa_{10000};
  mutable std::mutex pendentesMutex_;
  std::vector<RDatabase> pendentes_;  // guarded by pendentesMutex_
  std::condition_variable_any pendentesCv_;
  std::jthread retentativa_;  // runs while databases are pending

  // Leases. atendimentoMutex_ orders the starts and stops of single databases (start thread, retry thread,
  // standby thread) and is taken before concessoesMutex_.
  std::mutex atendimentoMutex_;
  std::optional<std::chrono::milliseconds> intervaloEsperaFixo_;
  std::chrono::milliseconds intervaloEspera_{kPadraoIntervaloEspera * 1000};
  std::chrono::milliseconds intervaloVerificacao_{1000};
  int maximoBases_ = 0;  // 0: no limit
  mutable std::mutex concessoesMutex_;
  std::vector<std::pair<std::string, std::shared_ptr<db::Lease>>> servidas_;  // guarded; in order of taking
  std::vector<std::string> emEspera_;  // guarded by concessoesMutex_
  std::set<std::string> avisadas_;  // standby already logged; guarded by concessoesMutex_
  std::condition_variable_any vigiaCv_;
  std::jthread vigia_;
};

}  // namespace krx::host
