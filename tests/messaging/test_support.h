// Test support of the messaging tests: their broker login and log recording (temporary folders, ports,
// waiting and the broker come from tests/support).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/prot_msg.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/net.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace krx::messaging::testing {

using krx::testing::freePort;
using krx::testing::TempDir;
using krx::testing::waitFor;

/// The broker of the messaging tests, with their own login.
class TestBroker : public krx::testing::MosquittoBroker {
 public:
  TestBroker() : MosquittoBroker("krx_teste", "s3nh@%&teste") {}
  /// Endpoint entry "127.0.0.1:user:password".
  std::string entrada() const { return entry(); }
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
