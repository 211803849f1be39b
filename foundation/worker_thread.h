// Base classes of every engine thread (TLogThread, TDBThread, TDBMsgThread), the process-wide send lock
// and the two process-wide calculation flags through which engines keep some calculations from overlapping.
//
// An engine derives from TDBThread or TDBMsgThread, sets FNomeArquivo in its constructor and implements
// Execute(stop). It is created running with IniciarThread<T>(...) and owned through the returned
// TThreadPtr<T>, whose deleter requests termination and waits for the thread body before destroying the
// object, so a thread never outlives the members of its most-derived class.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "db/connection.h"
#include "foundation/run_state.h"

namespace krx::messaging {
class TClientProtocol;
struct TProtMsg;
}

namespace krx::foundation {

class TRunLoop;

/// The thread base: a std::jthread whose stop token is the termination request, and the engine's log.
class TLogThread {
 public:
  /// `pLogMessages` would receive the log lines instead of the file; every engine of this program is created
  /// without one (nullptr) and logs to its own daily file.
  explicit TLogThread(std::vector<std::string>* pLogMessages = nullptr);
  virtual ~TLogThread();
  TLogThread(const TLogThread&) = delete;
  TLogThread& operator=(const TLogThread&) = delete;

  /// Starts the thread body. Called once, after the most-derived constructor has finished
  /// (IniciarThread does it).
  void Start();
  /// Requests termination; the body sees it through its stop token and Dormir returns at once.
  void Terminate();
  /// Wakes the thread from Dormir at once; when it is not asleep, its next Dormir returns at once. Callable
  /// from any thread (the requests of the remote commands and the release of a calculation flag use it).
  void Acordar();
  /// Waits until the thread body has ended (returns at once when it never started or already ended).
  /// Must not be called from the thread itself.
  void WaitFor();
  /// Termination was requested.
  bool Terminated() const;
  /// The thread body has ended (normally or with an error).
  bool Finished() const { return finished_.load(); }
  /// Text of the error that ended the thread body; empty when it ended normally or still runs.
  std::string ErroFinal() const;

  /// Logs one line to the engine's log (the daily file named after FNomeArquivo, or FLogMessages when set).
  /// Waits until the event thread has written it. Call only from the thread itself.
  void LogMessage(const std::string& pMessage);
  /// Logs one line followed by an empty line (the form of most engine lines). Call only from the thread itself.
  void Log(const std::string& linha);
  /// Replaces FLogMessages (performed on the event thread).
  void SetLogMessages(std::vector<std::string>* Value);

  /// The run state the run loop records (runs, times, last error); any thread may read a copy.
  TRegistroExecucao& Execucoes() { return execucoes_; }
  const TRegistroExecucao& Execucoes() const { return execucoes_; }
  /// The thread body ended without termination having been requested (an engine that died).
  bool Morreu() const { return Finished() && !Terminated(); }

 protected:
  /// The thread body. Runs until it returns; must watch `stop` (Terminated()) at least once per turn.
  /// An exception that escapes it ends the thread and is kept in ErroFinal().
  virtual void Execute(std::stop_token stop) = 0;
  /// Sleeps `duracao`, until Acordar or until termination is requested; returns false when termination was
  /// requested.
  bool Dormir(std::chrono::milliseconds duracao);

  std::vector<std::string>* FLogMessages;
  /// Stem of the engine log file name: alias + "." + class name.
  std::string FNomeArquivo;

 private:
  friend class TRunLoop;  // sleeps the engine's turns

  void corpo(std::stop_token stop);

  TRegistroExecucao execucoes_;
  std::stop_source stopSource_;  // the termination request, shared with Execute and Dormir
  std::jthread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  mutable base::Mutex erroMutex_;
  std::string erroFinal_ GUARDED_BY(erroMutex_);
  std::mutex dormirMutex_;
  std::condition_variable_any dormirCv_;
  bool acordado_ = false;  // guarded by dormirMutex_: Acordar came while the thread was not asleep
};

/// The period of a period request (statistics and OEE engines).
enum class EPeriodo { Diario, Semanal, Mensal };

/// Adds the engine's own database connection and the request to run now.
class TDBThread : public TLogThread {
 public:
  /// Opens the connection (CriarConexao) and reads the blob-column kind; throws the connection error when the
  /// database cannot be opened.
  TDBThread(std::string pConnectionDef, std::vector<std::string>* pLogMessages = nullptr);
  ~TDBThread() override;

  /// Request to run now; set by other threads, read and cleared by the engine.
  std::atomic<bool> FForceExecute{false};

  // Typed requests of the remote commands. They are called on other threads (the command receivers, with
  // the service's engine-slot lock held): an engine only sets its own atomic flags or hands the request
  // to its thread, and never uses FSQLConnection here.
  /// Run now: sets FForceExecute and wakes the engine.
  virtual void PedirExecucao() {
    FForceExecute = true;
    Acordar();
  }
  /// Run one period now (FForceExecuteDiario, ...). Default: nothing.
  virtual void PedirExecucaoPeriodo(EPeriodo /*periodo*/) {}
  /// Rebuild the engine's data at its next run (FResetConsolidateData). Default: nothing.
  virtual void PedirReinicio() {}
  /// Insert the relevant fact given in its text form. Default: nothing. Errors propagate to the receiver.
  virtual void InserirFatoRelevante(const std::string& /*textoFato*/) {}

  /// Gives the connection back to the process-wide pool and takes one of the definition FConnectionDef
  /// from it (db::Connection::openDefinition: usually the same link, checked cheaply; a new login only when
  /// none is idle or the idle one is broken). On failure the connection stays closed and the error
  /// propagates. Call only from the thread itself (or the constructor).
  void CriarConexao();
  /// CriarConexao for the engine loops: a failure is logged in the engine's log ("[CriarConexao] Erro: " and
  /// the error text) instead of ending the thread, and false is returned. While the database stays
  /// unreachable a new attempt is made at most once per IntervaloNovaTentativa() (calls in between return
  /// false at once without trying); the first success after failures logs "[CriarConexao] Conexão
  /// restabelecida.".
  bool TentarCriarConexao();
  /// How long TentarCriarConexao would still return false without trying (zero when it would try now).
  std::chrono::milliseconds EsperaNovaTentativa() const;

  const std::string& ConnectionDef() const { return FConnectionDef; }
  int TipoCampoBlob() const { return FTipoCampoBlob; }

  /// Minimum time between two connection attempts while a database stays unreachable (default 10 s).
  /// Process-wide; tests shorten it.
  static std::chrono::milliseconds IntervaloNovaTentativa();
  static void DefinirIntervaloNovaTentativa(std::chrono::milliseconds intervalo);

 protected:
  std::string FConnectionDef;
  /// The engine's own connection, lent by the pool to this thread alone until the next CriarConexao or the
  /// destructor gives it back; references must not be kept across CriarConexao.
  db::Connection FSQLConnection;
  /// 1 when column OBS of table TOS has SQL type image, 0 otherwise.
  int FTipoCampoBlob = 0;

 private:
  bool falhouUltimaTentativa_ = false;
  std::chrono::steady_clock::time_point ultimaTentativa_{};
};

/// Adds the messaging client through which the engine publishes.
class TDBMsgThread : public TDBThread {
 public:
  /// `pMsgConnection` is borrowed (owned by the database's messaging thread) and may be null.
  TDBMsgThread(std::string pConnectionDef, bool pMessagingIntegration, messaging::TClientProtocol* pMsgConnection,
               std::vector<std::string>* pLogMessages = nullptr);

  /// Publishes a message through the client, one publication at a time in the whole process (the engine send
  /// lock). Does nothing without a client or with FMessagingIntegration false. Errors propagate.
  void EnviarMensagem(const messaging::TProtMsg& pMensagem);

 protected:
  /// There is a client and messaging integration is on: a notice built now would be sent.
  bool PodeEnviarMensagem() const { return FMsgConnection != nullptr && FMessagingIntegration; }
  /// A notice of this engine: the standard initialiser, IDOrigem = the client's session, Parametro4 and
  /// Parametro5 = its group and sub-group, IDDestino = its instance name, and `tipo` and `acao`. Only while
  /// PodeEnviarMensagem().
  messaging::TProtMsg NovaMensagem(std::string tipo, std::string acao) const;

  bool FMessagingIntegration;
  messaging::TClientProtocol* FMsgConnection;
};

/// Adds what the engines of three periods (OEE, periodic statistics) share: a request flag per period, set by
/// the period commands, and the interval texts read for the periods at construction.
class TDBThreadPeriodos : public TDBMsgThread {
 public:
  using TDBMsgThread::TDBMsgThread;

  /// Requests to run one period at the next pass, whatever its interval; set by other threads, cleared by the
  /// engine when that period has run.
  std::atomic<bool> FForceExecuteDiario{false};
  std::atomic<bool> FForceExecuteSemanal{false};
  std::atomic<bool> FForceExecuteMensal{false};

  /// "executar.diario" / "executar.semanal" / "executar.mensal": sets the period's request and wakes the engine.
  void PedirExecucaoPeriodo(EPeriodo periodo) override {
    switch (periodo) {
      case EPeriodo::Diario: FForceExecuteDiario = true; break;
      case EPeriodo::Semanal: FForceExecuteSemanal = true; break;
      case EPeriodo::Mensal: FForceExecuteMensal = true; break;
    }
    Acordar();
  }

  // The intervals read at construction (constant afterwards; safe to read from any thread).
  const std::string& IntervaloExecDiario() const { return FIntervaloExecDiario; }
  const std::string& IntervaloExecSemanal() const { return FIntervaloExecSemanal; }
  const std::string& IntervaloExecMensal() const { return FIntervaloExecMensal; }

 protected:
  std::string FIntervaloExecDiario;
  std::string FIntervaloExecSemanal;
  std::string FIntervaloExecMensal;
};

/// Owning pointer of an engine thread: deleting it requests termination, waits for the body, then destroys.
struct TThreadDeleter {
  void operator()(TLogThread* thread) const noexcept;
};
template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadDeleter>;

/// Constructs an engine and starts its thread (the engine runs as soon as this returns).
template <class T, class... Args>
TThreadPtr<T> IniciarThread(Args&&... args) {
  TThreadPtr<T> thread(std::make_unique<T>(std::forward<Args>(args)...).release());
  thread->Start();
  return thread;
}

/// Terminates, waits for and releases an engine; no-op on an empty pointer. Stops the engine even when the
/// wait fails (the field ends empty in every case).
template <class T>
void PararThread(TThreadPtr<T>& thread) {
  if (!thread) return;
  thread->Terminate();
  thread.reset();
}

/// The process-wide engine send lock.
std::mutex& TravaEnvioMensagem();

// Process-wide calculation flags. Each has its own lock; the Tentar... forms are the engines' test-and-set.
// Clearing a flag wakes (Acordar) every thread that found it set and asked to be woken.
void DefinirCalculandoDdoIndicadores(bool valor);
bool CalculandoDdoIndicadores();
/// Sets the DDO/indicators flag when it was clear; returns false (and changes nothing) when it was set.
bool TentarDefinirCalculandoDdoIndicadores();
/// The same, and when the flag was set, wakes `acordarAoLiberar` (Acordar) as soon as it is cleared.
bool TentarDefinirCalculandoDdoIndicadores(TLogThread& acordarAoLiberar);
void DefinirCalculandoEstatisticas(bool valor);
bool CalculandoEstatisticas();
/// Sets the statistics flag when it was clear; returns false (and changes nothing) when it was set.
bool TentarDefinirCalculandoEstatisticas();
/// The same, and when the flag was set, wakes `acordarAoLiberar` (Acordar) as soon as it is cleared.
bool TentarDefinirCalculandoEstatisticas(TLogThread& acordarAoLiberar);

}  // namespace krx::foundation
