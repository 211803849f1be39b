// The liveness check and the watchdog thread.
#include "host/vivacidade.h"

#include <algorithm>
#include <condition_variable>

#include "base/event_loop.h"
#include "foundation/journal.h"
#include "host/dm.h"

namespace krx::host {

// One probe posted to the event loop. It is shared because the posted task can still run after
// every waiter has timed out. rodou is written under mutex, so a waiter cannot miss the notify.
struct Vivacidade::Sonda {
  std::mutex mutex;
  std::condition_variable cv;
  bool rodou = false;
};

Vivacidade::Vivacidade(base::EventLoop& loop, std::function<bool(std::chrono::milliseconds)> servicosLivres)
    : loop_(loop), servicosLivres_(std::move(servicosLivres)) {}

Vivacidade::Vivacidade(base::EventLoop& loop, Tdm& dm)
    : Vivacidade(loop, [&dm](std::chrono::milliseconds prazo) { return dm.ServicosLivres(prazo); }) {}

std::string Vivacidade::Verificar(std::chrono::milliseconds prazo) {
  // On the loop thread itself the probe is skipped, since posting and then waiting there would
  // block the loop. Running this code there already shows the loop is running.
  if (!loop_.isLoopThread()) {
    std::shared_ptr<Sonda> sonda;
    bool nova = false;
    {
      std::lock_guard lock(mutex_);
      // A probe still queued is reused, so a stuck loop holds at most one probe instead of one per
      // check.
      if (!pendente_) {
        pendente_ = std::make_shared<Sonda>();
        nova = true;
      }
      sonda = pendente_;
    }
    if (nova) {
      loop_.post([sonda] {
        {
          std::lock_guard lock(sonda->mutex);
          sonda->rodou = true;
        }
        sonda->cv.notify_all();
      });
    }
    std::unique_lock lock(sonda->mutex);
    // On timeout pendente_ is kept, and the next call waits on this same probe.
    if (!sonda->cv.wait_for(lock, prazo, [&] { return sonda->rodou; })) {
      return "laço de eventos parado: uma tarefa aguarda há mais de " + std::to_string(prazo.count()) + " ms";
    }
    lock.unlock();
    std::lock_guard pendente(mutex_);
    // The probe is cleared only if it is still the pending one; another caller may already have
    // cleared or replaced it.
    if (pendente_ == sonda) pendente_.reset();
  }
  if (!servicosLivres_(prazo)) {
    return "conjunto de serviços bloqueado: trava não obtida em " + std::to_string(prazo.count()) + " ms";
  }
  return {};
}

Watchdog::Watchdog(std::chrono::microseconds periodo, Verificacao verificar, std::function<void()> notificar)
    : intervalo_(std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(periodo / 3))),
      verificar_(std::move(verificar)),
      notificar_(std::move(notificar)),
      thread_([this](std::stop_token parar) { Executar(parar); }) {}

Watchdog::~Watchdog() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Watchdog::Executar(std::stop_token parar) {
  std::mutex m;
  std::condition_variable_any cv;
  bool parado = false;  // the last check failed
  while (!parar.stop_requested()) {
    const auto inicio = std::chrono::steady_clock::now();
    const std::string problema = verificar_(intervalo_);
    if (problema.empty()) {
      notificar_();
      // The journal is written only when the state changes, never on every failed check.
      if (parado) foundation::enviarAoJournal("Watchdog: servidor respondendo de novo", foundation::kPrioridadeAviso);
      parado = false;
    } else if (!parado) {
      foundation::enviarAoJournal("Watchdog: " + problema + "; avisos ao systemd suspensos",
                                  foundation::kPrioridadeErro);
      parado = true;
    }
    std::unique_lock lock(m);
    // The deadline counts from before the check, so the check's time is part of the interval. For
    // example, a 4 s check with a 10 s interval waits about 6 s. A stop request wakes the wait
    // early.
    cv.wait_until(lock, parar, inicio + intervalo_, [] { return false; });
  }
}

}  // namespace krx::host
