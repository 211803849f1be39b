// Tdm, the main data module: the local configuration file, the database registry and its pooled connection
// definitions, one messaging thread per database, and the service set built on top of them.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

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

/// Threads: ConectarMensageria and PararMensageria run on the start/stop thread, never at the same time.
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
  /// Errors propagate; what was created before stays until PararMensageria.
  void ConectarMensageria();
  /// The stop sequence; copes with partial state and with no start at all.
  void PararMensageria();

  void SetStatusService(TStatusServico AStatus);
  TStatusServico StatusServico() const;

  /// The client of the alias's messaging thread, or null when the alias has none.
  messaging::TClientProtocol* GetMensageria(const std::string& pDBAlias) const;

  foundation::ProfileFile& Config() { return config_; }

  /// Runs `f` with the service set (null when none exists) while the set cannot be released.
  template <class F>
  decltype(auto) ComServicos(F&& f) {
    std::shared_lock lock(servicosMutex_);
    return f(FServicos.get());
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

  foundation::ProfileFile config_;
  base::EventLoop& loop_;
  messaging::ClientTimings timings_;

  mutable std::mutex statusMutex_;
  TStatusServico FStatusServico = TStatusServico::ssIndefinido;  // guarded by statusMutex_

  std::optional<std::vector<std::string>> FConnectionDefs;
  mutable std::mutex mensageriasMutex_;
  std::optional<std::map<std::string, std::unique_ptr<TThreadMensageria>>> FMensagerias;  // guarded

  mutable std::shared_mutex servicosMutex_;
  std::unique_ptr<services::TDMServicos> FServicos;  // guarded by servicosMutex_
};

}  // namespace krx::host
