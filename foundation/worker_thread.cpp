// Engine thread base classes, the engine send lock and the calculation flags.
#include "foundation/worker_thread.h"

#include <algorithm>
#include <exception>

#include "foundation/log_dispatch.h"
#include "foundation/log_thread.h"
#include "foundation/register_log.h"
#include "foundation/sql_exec.h"
#include "messaging/client_protocol.h"
#include "messaging/prot_msg.h"

namespace krx::foundation {

namespace {

std::atomic<long long> g_intervaloNovaTentativaMs{10000};

// One process-wide flag behind its own lock, with the threads to wake when it is cleared.
struct FlagCalculo {
  base::Mutex trava;
  bool valor GUARDED_BY(trava) = false;
  std::vector<TLogThread*> esperando GUARDED_BY(trava);

  void definir(bool v) {
    base::MutexLock lock(trava);
    valor = v;
    if (v) return;
    // Woken under the lock, so a thread that forgets its wait (esquecer) is never woken after it.
    for (TLogThread* t : esperando) t->Acordar();
    esperando.clear();
  }
  bool ler() {
    base::MutexLock lock(trava);
    return valor;
  }
  bool testarEDefinir(TLogThread* acordarAoLiberar) {
    base::MutexLock lock(trava);
    if (valor) {
      if (acordarAoLiberar != nullptr && std::find(esperando.begin(), esperando.end(), acordarAoLiberar) ==
                                             esperando.end()) {
        esperando.push_back(acordarAoLiberar);
      }
      return false;
    }
    valor = true;
    return true;
  }
  void esquecer(TLogThread* t) {
    base::MutexLock lock(trava);
    std::erase(esperando, t);
  }
};

FlagCalculo& flagDdoIndicadores() {
  static FlagCalculo f;
  return f;
}

FlagCalculo& flagEstatisticas() {
  static FlagCalculo f;
  return f;
}

// The thread no longer waits for any flag (its body ended).
void esquecerEsperasDeFlag(TLogThread* t) {
  flagDdoIndicadores().esquecer(t);
  flagEstatisticas().esquecer(t);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TLogThread

TLogThread::TLogThread(std::vector<std::string>* pLogMessages) : FLogMessages(pLogMessages) {}

TLogThread::~TLogThread() {
  // Last resort only: owners stop engines through TThreadDeleter before the derived part is destroyed.
  Terminate();
  WaitFor();
  esquecerEsperasDeFlag(this);
}

void TLogThread::Start() {
  bool esperado = false;
  if (!started_.compare_exchange_strong(esperado, true)) return;
  thread_ = std::jthread([this] { corpo(stopSource_.get_token()); });
}

void TLogThread::corpo(std::stop_token stop) {
  std::string erro;
  try {
    Execute(stop);
  } catch (const std::exception& e) {
    erro = e.what();
  } catch (...) {
    erro = "erro desconhecido";
  }
  if (!erro.empty()) {
    {
      base::MutexLock lock(erroMutex_);
      erroFinal_ = erro;
    }
    // The thread ends here; its log says why (the log writer swallows its own errors).
    LogMessage("[Execute] Erro: " + erro);
  }
  esquecerEsperasDeFlag(this);
  finished_.store(true);
}

void TLogThread::Terminate() { stopSource_.request_stop(); }

void TLogThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool TLogThread::Terminated() const { return stopSource_.stop_requested(); }

std::string TLogThread::ErroFinal() const {
  base::MutexLock lock(erroMutex_);
  return erroFinal_;
}

bool TLogThread::Dormir(std::chrono::milliseconds duracao) {
  std::stop_token stop = stopSource_.get_token();
  std::unique_lock lock(dormirMutex_);
  // Wakes at once when termination is requested (the stop token notifies the condition variable).
  dormirCv_.wait_for(lock, stop, duracao, [this] { return acordado_; });
  acordado_ = false;
  return !stop.stop_requested();
}

void TLogThread::Acordar() {
  {
    std::lock_guard lock(dormirMutex_);
    acordado_ = true;
  }
  dormirCv_.notify_all();
}

void TLogThread::LogMessage(const std::string& pMessage) {
  // FLogMessages is replaced on the event thread (SetLogMessages), so it is read there too.
  runOnLogThread([&] {
    if (FLogMessages != nullptr) {
      AdicionarLogLista(*FLogMessages, pMessage);
    } else {
      EscreverLogThread(FNomeArquivo, pMessage);
    }
  });
}

void TLogThread::Log(const std::string& linha) {
  LogMessage(linha);
  LogMessage("");
}

void TLogThread::SetLogMessages(std::vector<std::string>* Value) {
  runOnLogThread([this, Value] { FLogMessages = Value; });
}

void TThreadDeleter::operator()(TLogThread* thread) const noexcept {
  if (thread == nullptr) return;
  thread->Terminate();
  thread->WaitFor();
  std::default_delete<TLogThread>{}(thread);
}

// ---------------------------------------------------------------------------------------------------------
// TDBThread

TDBThread::TDBThread(std::string pConnectionDef, std::vector<std::string>* pLogMessages)
    : TLogThread(pLogMessages), FConnectionDef(std::move(pConnectionDef)) {
  CriarConexao();
  FForceExecute = false;
  FTipoCampoBlob = VerificaCampoBlobImage(FSQLConnection) ? 1 : 0;
}

TDBThread::~TDBThread() {
  Terminate();
  WaitFor();
  FSQLConnection.close();
}

void TDBThread::CriarConexao() {
  // Giving back never fails (close() is noexcept); the link goes back to the pool before one is taken.
  FSQLConnection.close();
  FSQLConnection = db::Connection::openDefinition(FConnectionDef);
}

bool TDBThread::TentarCriarConexao() {
  const auto agora = std::chrono::steady_clock::now();
  if (falhouUltimaTentativa_ && agora - ultimaTentativa_ < IntervaloNovaTentativa()) return false;
  ultimaTentativa_ = agora;
  try {
    CriarConexao();
  } catch (const std::exception& e) {
    if (!falhouUltimaTentativa_) {
      // The engine's own log has every attempt; the server log says once that the database is out of reach.
      TRegisterLog::i().Log(FNomeArquivo + ": sem conexão com o banco de dados: " + e.what(),
                            TColor::clRed);
    }
    falhouUltimaTentativa_ = true;
    LogMessage(std::string("[CriarConexao] Erro: ") + e.what());
    return false;
  }
  if (falhouUltimaTentativa_) {
    falhouUltimaTentativa_ = false;
    LogMessage("[CriarConexao] Conexão restabelecida.");
  }
  return true;
}

std::chrono::milliseconds TDBThread::EsperaNovaTentativa() const {
  if (!falhouUltimaTentativa_) return std::chrono::milliseconds(0);
  const auto restante = ultimaTentativa_ + IntervaloNovaTentativa() - std::chrono::steady_clock::now();
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(restante));
}

std::chrono::milliseconds TDBThread::IntervaloNovaTentativa() {
  return std::chrono::milliseconds(g_intervaloNovaTentativaMs.load());
}

void TDBThread::DefinirIntervaloNovaTentativa(std::chrono::milliseconds intervalo) {
  g_intervaloNovaTentativaMs.store(intervalo.count());
}

// ---------------------------------------------------------------------------------------------------------
// TDBMsgThread

TDBMsgThread::TDBMsgThread(std::string pConnectionDef, bool pMessagingIntegration,
                           messaging::TClientProtocol* pMsgConnection, std::vector<std::string>* pLogMessages)
    : TDBThread(std::move(pConnectionDef), pLogMessages),
      FMessagingIntegration(pMessagingIntegration),
      FMsgConnection(pMsgConnection) {}

messaging::TProtMsg TDBMsgThread::NovaMensagem(std::string tipo, std::string acao) const {
  messaging::TProtMsg mensagem;
  messaging::InicializarProtMsg(mensagem);
  mensagem.IDOrigem = FMsgConnection->SessionID();
  mensagem.Parametro4 = FMsgConnection->Grupo();
  mensagem.Parametro5 = FMsgConnection->SubGrupo();
  mensagem.IDDestino = FMsgConnection->NomeInstancia();
  mensagem.Tipo = std::move(tipo);
  mensagem.Acao = std::move(acao);
  return mensagem;
}

void TDBMsgThread::EnviarMensagem(const messaging::TProtMsg& pMensagem) {
  if (!PodeEnviarMensagem()) return;
  std::lock_guard lock(TravaEnvioMensagem());
  FMsgConnection->SendMessage(pMensagem);
}

// ---------------------------------------------------------------------------------------------------------
// Process-wide lock and flags

std::mutex& TravaEnvioMensagem() {
  static std::mutex trava;
  return trava;
}

void DefinirCalculandoDdoIndicadores(bool valor) { flagDdoIndicadores().definir(valor); }
bool CalculandoDdoIndicadores() { return flagDdoIndicadores().ler(); }
bool TentarDefinirCalculandoDdoIndicadores() { return flagDdoIndicadores().testarEDefinir(nullptr); }
bool TentarDefinirCalculandoDdoIndicadores(TLogThread& acordarAoLiberar) {
  return flagDdoIndicadores().testarEDefinir(&acordarAoLiberar);
}
void DefinirCalculandoEstatisticas(bool valor) { flagEstatisticas().definir(valor); }
bool CalculandoEstatisticas() { return flagEstatisticas().ler(); }
bool TentarDefinirCalculandoEstatisticas() { return flagEstatisticas().testarEDefinir(nullptr); }
bool TentarDefinirCalculandoEstatisticas(TLogThread& acordarAoLiberar) {
  return flagEstatisticas().testarEDefinir(&acordarAoLiberar);
}

}  // namespace krx::foundation
