// Messaging thread and the messaging log handler.
#include "host/thread_mensageria.h"

#include <chrono>
#include <exception>

#include "base/clock.h"
#include "foundation/log_thread.h"
#include "foundation/register_log.h"
#include "services/version.h"

namespace krx::host {

using foundation::TColor;
using foundation::TRegisterLog;

namespace {

// Logging must not fail a messaging thread: a server-log write error is dropped on purpose (the line is lost).
void registrar(const std::string& texto, TColor cor) noexcept {
  // Only std::exception is caught, so a failed server-log write ends here and the caller carries
  // on without the line.
  try {
    TRegisterLog::i().Log(texto, cor);
  } catch (const std::exception&) {
    // The server log cannot be written; nothing else can report it.
  }
}

}  // namespace

TThreadMensageria::TThreadMensageria(std::string pDBAlias, std::string pMsgServer, base::EventLoop& loop,
                                     const messaging::MensageriaSettings& settings,
                                     const messaging::ClientTimings& timings, TratadorMensagem tratador)
    : fDBAlias(std::move(pDBAlias)), fMsgServer(std::move(pMsgServer)) {
  // The client is configured and connected before it is stored or the thread is started. If
  // Connect throws, the local unique_ptr destroys the client and thread_ is still empty, so the
  // destructor has nothing to join.
  auto cliente = std::make_unique<messaging::TClientProtocol>(loop, settings, timings);
  std::vector<std::string> lista;
  // With an empty address the list stays empty, and it is the client that then refuses to connect.
  if (!fMsgServer.empty()) lista.push_back(settings.EntradaConexao(fMsgServer));
  cliente->SetListaConexao(lista);
  cliente->SetNome(fDBAlias);
  nomeInstancia_ = fDBAlias + "_ProcessamentoServer";
  cliente->SetNomeInstancia(nomeInstancia_);
  cliente->SetGrupo("SERVER");
  cliente->SetSubGrupo("PROCESSAMENTO");
  // The raw pointer is safe to capture because the client owns this callback, so the callback
  // cannot outlive the client it points at.
  messaging::TClientProtocol* c = cliente.get();
  cliente->OnReciveMsg = [c, tratador = std::move(tratador)](const messaging::TProtMsg& msg) { tratador(*c, msg); };
  cliente->SetVersao(services::kVersaoCompleta);
  cliente->SetConexaoExterna(false);
  cliente->OnLog = [this](messaging::TLogType tipo, const std::string& texto) { TratarLog(tipo, texto); };
  cliente->DefinirMetricas(fDBAlias);
  cliente->Connect();
  fMensageria = std::move(cliente);
  // thread_ is started last, once every member the thread reads has been set.
  thread_ = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TThreadMensageria::~TThreadMensageria() {
  Terminate();
  WaitFor();
}

// Only asks for the stop. The wait in Execute wakes on that request; WaitFor does the joining.
void TThreadMensageria::Terminate() { thread_.request_stop(); }

void TThreadMensageria::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

messaging::TClientProtocol* TThreadMensageria::Mensageria() const {
  std::lock_guard lock(mensageriaMutex_);
  return fMensageria.get();
}

std::optional<bool> TThreadMensageria::Conectada() const {
  std::lock_guard lock(mensageriaMutex_);
  if (!fMensageria) return std::nullopt;
  return fMensageria->Connected();
}

void TThreadMensageria::Execute(std::stop_token stop) {
  try {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false and nothing notifies cv, so the wait returns only once a stop
    // has been requested.
    cv.wait(lock, stop, [] { return false; });
  } catch (const std::exception& e) {
    registrar("[TThreadMensageria.Execute] Erro: " + std::string(e.what()), TColor::clBlack);
  }
  // The client is moved out under the lock, so Mensageria() returns null from here on. It is
  // destroyed after the lock is released, so callers of Mensageria() and Conectada() are not
  // blocked while it tears down.
  std::unique_ptr<messaging::TClientProtocol> cliente;
  {
    std::lock_guard lock(mensageriaMutex_);
    cliente = std::move(fMensageria);
  }
  cliente.reset();
}

void TThreadMensageria::TratarLog(messaging::TLogType tipo, const std::string& texto) {
  switch (tipo) {
    case messaging::TLogType::ltInfo:
      registrar(fDBAlias + " [info] " + texto, TColor::clBlue);
      break;
    case messaging::TLogType::ltError:
      registrar(fDBAlias + " [error] " + texto, TColor::clRed);
      break;
    case messaging::TLogType::ltWarning:
      registrar(fDBAlias + " [warning] " + texto, TColor::clYellow);
      break;
    case messaging::TLogType::ltStatus: {
      // Status lines bypass the server log and go to a file chosen from the instance name and the
      // current time.
      const auto arquivo = foundation::ObterArquivoLogStatus(nomeInstancia_, now());
      try {
        foundation::GravarLogStatus(arquivo, texto);
      } catch (const std::exception& e) {
        // A failed status write is reported in the server log with the file, instance, date and
        // the lost text.
        registrar(fDBAlias + " [Status-error] " + e.what() + "\r\n" + "xNomeArquivo: " + arquivo.NomeArquivo.string() +
                      "\r\n" + "fMensageria.NomeInstancia: " + nomeInstancia_ + "\r\n" +
                      "xDataFormatada: " + arquivo.DataFormatada + "\r\n" + "Log: " + texto,
                  TColor::clRed);
      }
      break;
    }
  }
}

}  // namespace krx::host
