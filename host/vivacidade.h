// Liveness of the running server, for systemd's watchdog (and any health check): the event thread still
// runs what is posted to it, and the service-set lock is not held for good.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace krx::base {
class EventLoop;
}

namespace krx::host {

class Tdm;

class Vivacidade {
 public:
  /// `servicosLivres(prazo)` says whether the service-set lock can be taken within `prazo`.
  Vivacidade(base::EventLoop& loop, std::function<bool(std::chrono::milliseconds)> servicosLivres);
  /// The lock of `dm`'s service set.
  Vivacidade(base::EventLoop& loop, Tdm& dm);

  /// Empty when the server is alive, else what is stuck (a line for the log). Waits at most `prazo` for the
  /// event thread and at most `prazo` for the lock. A probe still waiting in the event thread's queue is
  /// waited for again instead of queueing another one. Thread-safe; callable on the event thread itself.
  std::string Verificar(std::chrono::milliseconds prazo);

 private:
  struct Sonda;

  base::EventLoop& loop_;
  std::function<bool(std::chrono::milliseconds)> servicosLivres_;
  std::mutex mutex_;
  std::shared_ptr<Sonda> pendente_;  // guarded by mutex_: posted, not yet run
};

/// Sends WATCHDOG=1 to systemd every third of `periodo` while `verificar` (given a third of the period as
/// its limit) says the server is alive; when it says otherwise, the pings stop, the reason goes to standard
/// error once, and they resume when the check passes again. Runs on a thread of its own until destroyed.
class Watchdog {
 public:
  using Verificacao = std::function<std::string(std::chrono::milliseconds prazo)>;
  Watchdog(std::chrono::microseconds periodo, Verificacao verificar, std::function<void()> notificar);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void Executar(std::stop_token parar);

  std::chrono::milliseconds intervalo_;
  Verificacao verificar_;
  std::function<void()> notificar_;
  std::jthread thread_;
};

}  // namespace krx::host
