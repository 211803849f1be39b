// The MQTT 3.1.1 connection under TClientProtocol, on libmosquitto. One network thread of its own per
// connection sleeps in poll() on the socket and a wake-up descriptor (a publication, closeSocket, stop) and
// drives the library's read, write and keepalive steps; with nothing to do it wakes only for the keepalive
// (a quarter of its period, 1 to 30 s) or the connect time limit. A stalled peer blocks only its own thread.
// The library never reconnects by itself, and closing the connection shuts the socket down without an MQTT
// DISCONNECT, so the broker publishes the will.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace krx::messaging {

/// mosquitto_lib_init / mosquitto_lib_cleanup. Create one in main() before any thread.
class MosquittoLibrary {
 public:
  MosquittoLibrary();
  ~MosquittoLibrary();
  MosquittoLibrary(const MosquittoLibrary&) = delete;
  MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

class MqttError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Connection states, numbered as TStatusConexao (1 to 5 are the CONNACK refusal codes).
enum class MqttStatus : int {
  notConnected = 0,
  refusedProtocol = 1,
  refusedIdentifier = 2,
  serverUnavailable = 3,
  refusedCredentials = 4,
  notAuthorized = 5,
  lost = 6,
  connecting = 7,
  connected = 9,
};

class MqttConnection {
 public:
  struct Options {
    std::string host;
    int port = 1883;
    std::string clientId;
    std::string user;
    std::string password;
    std::string willTopic;  // empty: no will
    std::string willPayload;
    int keepAliveSeconds = 120;
    /// Topics subscribed with QoS 0 as soon as the broker accepts the connection, before `connected` is
    /// reported.
    std::vector<std::string> subscriptions;
    /// The broker must accept within this time, or the attempt ends as serverUnavailable.
    int connectTimeoutSeconds = 30;
  };
  struct Handlers {
    /// Every status change, on the network thread (or the caller of connect()). Must not block.
    std::function<void(MqttStatus)> onStatus;
    /// Every received publication, on the network thread. Must not block.
    std::function<void(std::string topic, std::string payload)> onMessage;
  };

  explicit MqttConnection(Handlers handlers);
  /// Ends the network thread and closes the socket without DISCONNECT.
  ~MqttConnection();
  MqttConnection(const MqttConnection&) = delete;
  MqttConnection& operator=(const MqttConnection&) = delete;

  /// Starts a connection attempt on the network thread (an earlier connection is closed first) and
  /// returns at once; reports `connecting`, then `connected`, a refusal, or `serverUnavailable`.
  void connect(Options options);
  /// Closes the network connection without an MQTT DISCONNECT (the broker publishes the will);
  /// reports `lost` when it was connected. Thread-safe; returns at once.
  void closeSocket();
  /// Ends the network thread: no callback runs after it returns. The socket closes (without DISCONNECT) at
  /// the next connect() or at destruction. Not to be called from a callback.
  void stop() { stopThread(); }
  /// QoS 0, retain off. Thread-safe. Throws MqttError when the library refuses.
  void publish(const std::string& topic, const std::string& payload);
  bool connected() const { return status_.load() == MqttStatus::connected; }
  MqttStatus status() const { return status_.load(); }
  /// The session still has packets waiting to be written.
  bool hasOutgoingPackets() const;
  /// Host of the last connect().
  std::string host() const;

 private:
  static void onConnectCb(struct mosquitto*, void* obj, int rc);
  static void onMessageCb(struct mosquitto*, void* obj, const ::mosquitto_message* msg);
  void stopThread();
  void networkLoop();
  void report(MqttStatus s);
  /// Wakes the network thread from poll().
  void acordar();
  /// Milliseconds the network thread may sleep in poll().
  int espera(std::chrono::steady_clock::time_point inicioConexao) const;

  Handlers handlers_;
  Options options_;
  mutable std::shared_mutex handleMutex_;  // guards mosq_ against replacement while others use it
  struct mosquitto* mosq_ = nullptr;
  std::thread thread_;
  int acordarFd_ = -1;  // eventfd: written to wake the network thread
  std::atomic<MqttStatus> status_{MqttStatus::notConnected};
  std::atomic<bool> stop_{false};
  std::atomic<bool> closeRequested_{false};
  std::atomic<bool> refused_{false};
  std::atomic<bool> wasConnected_{false};
};

}  // namespace krx::messaging
