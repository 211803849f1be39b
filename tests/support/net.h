// Loopback ports for the servers the tests start.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krx::testing {

/// A TCP port on 127.0.0.1 nobody listens on at the moment of the call (bound once and released).
int freePort();

/// True when something accepts connections on 127.0.0.1:`port`.
bool portOpen(int port);

/// A server on 127.0.0.1 that accepts every connection, keeps what it receives and never answers: a
/// database server that hangs after the TCP handshake.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  /// Everything received so far, on every connection.
  std::string received() const;

 private:
  void run();

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::string received_;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace krx::testing
