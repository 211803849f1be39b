// A real mosquitto broker for the tests.
#pragma once

#include <optional>
#include <string>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace krx::testing {

/// mosquitto on 127.0.0.1 at a free port, anonymous access off, one login from a password file made at
/// construction; its files and log live in a temporary folder of its own. Started by the constructor
/// (another port is tried when the chosen one was taken in between); stopped at the end.
class MosquittoBroker {
 public:
  MosquittoBroker(std::string user, std::string password);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  /// (Re)starts on the same port; waits until it accepts connections. Throws std::runtime_error otherwise.
  void start();
  /// SIGTERM and wait.
  void stop();
  /// SIGKILL and wait.
  void kill();
  /// SIGSTOP: the broker keeps its connections but goes silent.
  void pause();
  /// SIGCONT.
  void resume();

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  /// "127.0.0.1:port".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  /// Endpoint entry "127.0.0.1:user:password".
  std::string entry() const { return "127.0.0.1:" + user_ + ":" + password_; }

 private:
  TempDir dir_;
  std::string user_;
  std::string password_;
  int port_ = 0;
  std::optional<Processo> process_;
};

}  // namespace krx::testing
