// The messaging thread of one database: owns the database's messaging client from its creation (on the
// start thread) until its own end, and routes the client's log lines to the server log and the status file.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "messaging/client_protocol.h"

namespace krx::host {

class TThreadMensageria {
 public:
  using TratadorMensagem = std::function<void(messaging::TClientProtocol&, const messaging::TProtMsg&)>;

  /// Creates and configures the client of `pDBAlias` (instance name alias + "_ProcessamentoServer", group
  /// "SERVER", sub-group "PROCESSAMENTO", no fallback endpoints; one endpoint on `pMsgServer` with the broker
  /// login of `settings` when the address is not empty), connects it and starts the thread. Throws the
  /// client's error (e.g. "Nenhuma conexão definida") without leaving a thread behind.
  TThreadMensageria(std::string pDBAlias, std::string pMsgServer, base::EventLoop& loop,
                    const messaging::MensageriaSettings& settings, const messaging::ClientTimings& timings,
                    TratadorMensagem tratador);
  /// Terminates and waits (the client is released on the thread itself).
  ~TThreadMensageria();
  TThreadMensageria(const TThreadMensageria&) = delete;
  TThreadMensageria& operator=(const TThreadMensageria&) = delete;

  void Terminate();
  void WaitFor();

  const std::string& DBAlias() const { return fDBAlias; }
  /// The client while the thread runs; null after the thread has released it.
  messaging::TClientProtocol* Mensageria() const;
  /// Whether the client is connected; empty once the thread has released it.
  std::optional<bool> Conectada() const;

 private:
  void Execute(std::stop_token stop);
  void TratarLog(messaging::TLogType tipo, const std::string& texto);

  std::string fDBAlias;
  std::string fMsgServer;
  mutable std::mutex mensageriaMutex_;
  std::unique_ptr<messaging::TClientProtocol> fMensageria;  // guarded by mensageriaMutex_
  std::string nomeInstancia_;
  std::jthread thread_;
};

}  // namespace krx::host
