// The per-database service set: one TServico per database alias, each running the engine threads of its
// database and taking the remote commands its messaging client receives.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "foundation/worker_thread.h"
#include "services/engine_table.h"
#include "messaging/client_protocol.h"

namespace krx::services {

/// Name of the connection definition of the registry database.
inline constexpr const char* kDefinicaoRegistro = "DBDatabases";

/// One database's engines and its command listener.
///
/// Threads: built and destroyed on the start/stop thread. The command receivers run on other threads (the
/// event thread and the client's listener threads); they only read the engine slots under a lock and set
/// request flags, or write settings through connections of their own.
class TServico {
 public:
  using TMotorPtr = services::TMotorPtr;

  /// Registers as listener of `pMensageria` (borrowed; may be null), reads the intervals from TINI, reads the
  /// factory flag from the registry and starts every engine. Throws when the database cannot be opened; what
  /// was started is stopped again before the error leaves.
  TServico(std::string pDBAlias, messaging::TClientProtocol* pMensageria);
  /// Unregisters from the client, then stops every engine.
  ~TServico();
  TServico(const TServico&) = delete;
  TServico& operator=(const TServico&) = delete;

  const std::string& DBAlias() const { return FDBAlias; }
  messaging::TClientProtocol* Mensageria() const { return FMensageria; }

  /// Starts, in slot order, every engine of the engine table that is built and not running.
  void StartAll();
  /// Stops, in slot order, every running engine (terminate, wait, release; the next engine is asked only
  /// after the previous one has ended), then disconnects the client.
  void StopAll();
  /// Asks every running engine to terminate at once, without waiting (the database is no longer this
  /// process's to write: its runs are abandoned as on a stop). StopAll then waits for them.
  void PedirTermino();
  /// Starts the engine of a slot unless it runs or is not built.
  void Start(EMotor motor);
  /// Stops the engine of a slot; nothing when it does not run.
  void Stop(EMotor motor);

  /// Receiver 2: the commands of the listener ("Tipo" and "Acao" compared trimmed and case-insensitively).
  /// Errors propagate (the client's listener thread drops them).
  void NovaMensagem(const messaging::TProtMsg& Mensagem);

  /// Hands a request to the engine of a slot (only when it runs). "Reiniciar" first does the row's reset
  /// writes through a connection of its own, whether the engine runs or not. `texto` is the fact of
  /// "InserirFato". Errors propagate.
  void Pedir(EMotor motor, EPedido pedido, const std::string& texto = {});

  /// Whether the engine of the slot runs, and its pending request to run now (false when it does not run).
  bool MotorEmExecucao(EMotor motor) const;
  bool ForceExecutePendente(EMotor motor) const;
  /// Number of running engines.
  int QuantidadeMotores() const;

  /// What the operations view shows of one engine slot.
  struct TEstadoSlot {
    EMotor motor = EMotor::Ddo;
    bool ativo = false;   ///< the engine is built and was started
    bool morreu = false;  ///< its thread ended without being asked to (ErroFinal says why)
    std::string erroFinal;
    foundation::TEstadoMotor execucoes;
  };
  /// Every slot of the engine table, in slot order (copies; the engines keep running).
  std::vector<TEstadoSlot> EstadosMotores() const;
  /// Puts an engine into a free slot (tests; engines are normally started by the Start operations).
  void InstalarMotor(EMotor motor, TMotorPtr thread);

  /// The interval the slot's engine is started with (FIntervaloExecDdo, FIntervaloExecIndicadores, ...);
  /// empty for an engine that reads its own intervals.
  const std::string& IntervaloExecucao(EMotor motor) const { return FIntervalos[static_cast<std::size_t>(motor)]; }
  bool IsFactory() const { return FIsFactory; }

 private:
  class Listener;

  void PararTodos() noexcept;

  std::string FDBAlias;
  messaging::TClientProtocol* FMensageria;
  std::shared_ptr<Listener> listener_;

  mutable base::Mutex motoresMutex_;
  std::array<TMotorPtr, kQuantidadeMotores> FMotores GUARDED_BY(motoresMutex_);  // FThreadDdo ... FThreadConsolidacao

  std::array<std::string, kQuantidadeMotores> FIntervalos;  // FIntervaloExecDdo ... per slot
  bool FIsFactory = false;
};

/// The service set: one TServico per database alias.
class TDMServicos {
 public:
  /// Builds a TServico for every alias of `aliases` in order, skipping "DBDatabases", blank aliases and
  /// repeated ones; `getMensageria` gives each alias's client. An error propagates after the services built
  /// so far have been stopped and released.
  TDMServicos(const std::vector<std::string>& aliases,
              const std::function<messaging::TClientProtocol*(const std::string&)>& getMensageria);
  /// An empty set; databases join it through Incluir.
  TDMServicos() = default;
  /// StopAll of every TServico, then releases them (each unregisters from its still living client).
  ~TDMServicos();
  TDMServicos(const TDMServicos&) = delete;
  TDMServicos& operator=(const TDMServicos&) = delete;

  /// The TServico of the alias; throws std::out_of_range for an alias that is not in the set.
  TServico& GetServico(const std::string& pDBAlias);
  std::size_t Quantidade() const { return FServicos.size(); }
  bool Contem(const std::string& pDBAlias) const;
  /// Adds a database's started TServico at the end; an alias already in the set keeps its own (the given
  /// one is stopped and released).
  void Incluir(const std::string& pDBAlias, std::unique_ptr<TServico> servico);
  std::vector<std::string> Aliases() const;
  /// Takes a database's TServico out of the set (null when absent); the caller stops and releases it.
  std::unique_ptr<TServico> Retirar(const std::string& pDBAlias);

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TServico>>> FServicos;  // in registry order
};

/// The most of a message body that goes to the server log.
inline constexpr std::size_t kCorpoMaximoNoLog = 4096;
/// The message's text form for the server log: a body longer than kCorpoMaximoNoLog is cut there and its
/// full length noted.
std::string TextoMensagemParaLog(const messaging::TProtMsg& pMsg);

/// Receiver 1: the received-message handler of a database's messaging thread ("Tipo" and "Acao" compared
/// exactly). `servicos` is the service set or null when none exists (a command row then fails with the
/// lookup error, ending the handling of the message). Logs every message except "sys.router" ones to the
/// server log, answers version queries through `cliente`.
void TratarMensagemRecebida(const messaging::TProtMsg& pMsg, const std::string& pDBAlias,
                            messaging::TClientProtocol& cliente, TDMServicos* servicos);

}  // namespace krx::services
