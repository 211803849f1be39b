// Foreground service run: signals, start/stop thread and the event loop.
#include "host/service_runner.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "db/connection.h"
#include "foundation/log_dispatch.h"
#include "foundation/register_log.h"
#include "host/monitor.h"
#include "host/systemd_unit.h"
#include "host/vivacidade.h"

namespace krx::host {

using foundation::TColor;
using foundation::TRegisterLog;

namespace {

sigset_t sinaisDeParada() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGTERM);
  sigaddset(&s, SIGINT);
  return s;
}

// A file descriptor closed on scope exit.
struct Descritor {
  int fd = -1;
  explicit Descritor(int f) : fd(f) {}
  ~Descritor() {
    if (fd >= 0) ::close(fd);
  }
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
};

void registrar(const std::string& texto, TColor cor) noexcept {
  try {
    TRegisterLog::i().Log(texto, cor);
  } catch (const std::exception&) {
    // The server log cannot be written; standard error still shows the text.
  }
}

}  // namespace

void bloquearSinaisDeParada() {
  const sigset_t s = sinaisDeParada();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int executarServico(TFMMain& fm, base::EventLoop& loop) {
  const sigset_t s = sinaisDeParada();
  Descritor sinais(::signalfd(-1, &s, SFD_CLOEXEC));
  Descritor fim(::eventfd(0, EFD_CLOEXEC));
  if (sinais.fd < 0 || fim.fd < 0) {
    std::cerr << "signalfd/eventfd: " << std::strerror(errno) << std::endl;
    return 1;
  }

  std::stop_source parar;
  // Watches the signals until the run ends; a signal only requests the stop.
  std::jthread vigia([&] {
    pollfd fds[2] = {{sinais.fd, POLLIN, 0}, {fim.fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        signalfd_siginfo info{};
        if (::read(sinais.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          parar.request_stop();
          db::abortConnects();  // a start or stop waiting on a server that never answers ends now
        }
      }
    }
  });

  // systemd restarts a server whose event thread or service set hangs: pings go out while both answer.
  Vivacidade vivacidade(loop, fm.dm());
  std::unique_ptr<Watchdog> watchdog;
  if (const auto periodo = periodoWatchdog()) {
    watchdog = std::make_unique<Watchdog>(
        *periodo, [&](std::chrono::milliseconds prazo) { return vivacidade.Verificar(prazo); }, notificarWatchdog);
  }

  // The operations view runs from before the start until after the stop (its /health says "starting"
  // meanwhile, and what the watchdog's check finds stuck). Started and stopped on the control thread: its
  // log lines need the event thread running.
  std::vector<std::string> avisos;
  TMonitoramento monitoramento(fm.dm(), TConfigMonitoramento::Ler(fm.dm().Config(), avisos));
  monitoramento.DefinirVivacidade([&](std::chrono::milliseconds prazo) { return vivacidade.Verificar(prazo); });

  int status = 0;
  std::jthread controle([&] {
    for (const auto& aviso : avisos) registrar(aviso, TColor::clRed);
    monitoramento.Iniciar();
    bool iniciado = false;
    try {
      iniciado = fm.IniciarServico(parar.get_token());
      if (iniciado) notificarPronto();
    } catch (const std::exception& e) {
      registrar(e.what(), TColor::clRed);
      std::cerr << e.what() << std::endl;
      status = 1;
    }
    if (iniciado) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, parar.get_token(), [] { return false; });
    }
    notificarParando();
    try {
      fm.PararServico();
    } catch (const std::exception& e) {
      registrar(e.what(), TColor::clRed);
      std::cerr << e.what() << std::endl;
      status = 1;
    }
    monitoramento.Parar();
    loop.stop();
  });

  loop.run();
  controle.join();
  watchdog.reset();
  foundation::setLogEventLoop(nullptr);
  const std::uint64_t um = 1;
  if (::write(fim.fd, &um, sizeof um) < 0) {
    // The watcher ends with the process anyway.
  }
  vigia.join();
  return status;
}

}  // namespace krx::host
