// The mosquitto broker of the tests.
#include "tests/support/mosquitto_broker.h"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include "tests/support/net.h"

namespace krx::testing {

// The credentials are stored before the password file is built, and the broker is started last,
// because start() reads that file through the config.
MosquittoBroker::MosquittoBroker(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  const auto senhas = dir_ / "passwd";
  // mosquitto_passwd in batch mode (-b) takes the password from its arguments, and -c creates the
  // file afresh; its output is kept in passwd.log for the error message.
  const auto [rc, out] =
      executar({KRX_MOSQUITTO_PASSWD, "-b", "-c", senhas.string(), user_, password_}, dir_ / "passwd.log");
  if (rc != 0) throw std::runtime_error("mosquitto_passwd failed: " + out);
  // The password file is left readable and writable by the owner only.
  std::filesystem::permissions(senhas, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // freePort() releases the port it found, so another process can bind it before mosquitto does;
  // each of up to five attempts picks a new port.
  for (int tentativa = 0; tentativa < 5; ++tentativa) {
    port_ = freePort();
    try {
      start();
      return;
    } catch (const std::exception&) {
      // stop() reaps the child that failed, so the next start() begins without a running process.
      stop();  // the port was taken in between: try another one
    }
  }
  throw std::runtime_error("mosquitto did not start: " + lerArquivo(dir_ / "mosquitto.log"));
}

MosquittoBroker::~MosquittoBroker() { stop(); }

void MosquittoBroker::start() {
  const auto conf = dir_ / "mosquitto.conf";
  {
    std::ofstream c(conf);
    // The config is rewritten on every start() from the current port_, so a restart after stop()
    // or kill() listens on the same port.
    c << "listener " << port_ << " 127.0.0.1\n"
      << "allow_anonymous false\n"
      << "password_file " << (dir_ / "passwd").string() << "\n"
      << "persistence false\n";
    // Started as root mosquitto switches to its own user, who could not read the files of this folder.
    if (::geteuid() == 0) c << "user root\n";
  }
  // emplace destroys any previous Processo first, which kills it with SIGKILL if it is still
  // running.
  process_.emplace(std::vector<std::string>{KRX_MOSQUITTO, "-c", conf.string()}, dir_ / "mosquitto.log");
  // The check for exit is repeated because portOpen can be true when another program holds the
  // port; in that case a mosquitto that exited still counts as a failure.
  if (!waitFor([&] { return portOpen(port_) || process_->terminou(); }, std::chrono::seconds(20)) ||
      process_->terminou()) {
    throw std::runtime_error("mosquitto did not listen");
  }
}

void MosquittoBroker::stop() {
  if (!process_) return;
  // A broker stopped by pause() cannot act on SIGTERM until it is continued, so without SIGCONT
  // esperar would wait its full limit.
  process_->sinal(SIGCONT);
  process_->sinal(SIGTERM);
  process_->esperar();
  process_.reset();
}

void MosquittoBroker::kill() {
  if (!process_) return;
  // SIGKILL also ends a stopped process, so no SIGCONT is needed here.
  process_->sinal(SIGKILL);
  process_->esperar();
  process_.reset();
}

void MosquittoBroker::pause() {
  if (process_) process_->sinal(SIGSTOP);
}

void MosquittoBroker::resume() {
  if (process_) process_->sinal(SIGCONT);
}

}  // namespace krx::testing
