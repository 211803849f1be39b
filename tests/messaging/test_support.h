// Test support: temporary folders, a real mosquitto broker on a free loopback port with a password file,
// waiting for conditions, and log recording.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/prot_msg.h"

namespace krx::messaging::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// A loopback TCP port nobody listens on at the moment of the call.
int freePort();

/// Runs `pred` until it holds or the time is up (generous waits only; never a speed assertion).
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// mosquitto on 127.0.0.1:<free port>, anonymous access off, one user from a password file made at start.
class TestBroker {
 public:
  TestBroker();
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  void start();  // (re)starts on the same port; waits until it accepts connections
  void stop();   // SIGTERM and wait
  void kill();   // SIGKILL and wait
  void pause();  // SIGSTOP: the broker stays connected but silent
  void resume(); // SIGCONT

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  /// Endpoint entry "127.0.0.1:user:password".
  std::string entrada() const { return "127.0.0.1:" + user_ + ":" + password_; }

 private:
  TempDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string user_ = "krx_teste";
  std::string password_ = "s3nh@%&teste";
};

/// Thread-safe record of log lines and received messages.
class Recorder {
 public:
  void log(TLogType tipo, const std::string& texto);
  bool hasLog(std::string_view trecho) const;
  std::size_t countLog(std::string_view trecho) const;
  std::vector<std::string> logs() const;

  void message(const TProtMsg& msg);
  std::vector<TProtMsg> messages() const;
  std::size_t countMessages(const std::function<bool(const TProtMsg&)>& pred) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> logs_;
  std::vector<TProtMsg> msgs_;
};

}  // namespace krx::messaging::testing
