// libmosquitto adapter.
#include "messaging/mqtt_connection.h"

#include <sys/socket.h>

#include <chrono>
#include <utility>

#include <mosquitto.h>

namespace krx::messaging {

MosquittoLibrary::MosquittoLibrary() { mosquitto_lib_init(); }
MosquittoLibrary::~MosquittoLibrary() { mosquitto_lib_cleanup(); }

MqttConnection::MqttConnection(Handlers handlers) : handlers_(std::move(handlers)) {}

MqttConnection::~MqttConnection() {
  stopThread();
  struct mosquitto* m = nullptr;
  {
    std::unique_lock lock(handleMutex_);
    m = std::exchange(mosq_, nullptr);
  }
  if (m != nullptr) mosquitto_destroy(m);  // closes the socket without DISCONNECT: the broker publishes the will
}

void MqttConnection::report(MqttStatus s) {
  status_.store(s);
  if (handlers_.onStatus) {
    try {
      handlers_.onStatus(s);
    } catch (...) {
      // The owner logs its own errors; the network thread must go on.
    }
  }
}

void MqttConnection::stopThread() {
  stop_.store(true);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  stop_.store(false);
}

void MqttConnection::connect(Options options) {
  stopThread();
  closeRequested_.store(false);
  refused_.store(false);
  wasConnected_.store(false);
  // The new handle is set up before the lock is taken and the old one destroyed after it is released, so
  // no library lock is ever taken under handleMutex_.
  struct mosquitto* novo = mosquitto_new(options.clientId.c_str(), true, this);
  if (novo != nullptr) {
    mosquitto_int_option(novo, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_threaded_set(novo, true);
    mosquitto_username_pw_set(novo, options.user.empty() ? nullptr : options.user.c_str(),
                              options.password.empty() ? nullptr : options.password.c_str());
    if (!options.willTopic.empty()) {
      mosquitto_will_set(novo, options.willTopic.c_str(), static_cast<int>(options.willPayload.size()),
                         options.willPayload.data(), 0, false);
    }
    mosquitto_connect_callback_set(novo, &MqttConnection::onConnectCb);
    mosquitto_message_callback_set(novo, &MqttConnection::onMessageCb);
  }
  struct mosquitto* antigo = nullptr;
  {
    std::unique_lock lock(handleMutex_);
    antigo = mosq_;
    mosq_ = novo;
    options_ = std::move(options);
  }
  if (antigo != nullptr) mosquitto_destroy(antigo);
  if (novo == nullptr) {
    report(MqttStatus::serverUnavailable);
    return;
  }
  report(MqttStatus::connecting);
  thread_ = std::thread([this] { networkLoop(); });
}

void MqttConnection::networkLoop() {
  struct mosquitto* m = mosq_;  // not replaced while this thread runs
  int rc = mosquitto_connect(m, options_.host.c_str(), options_.port, options_.keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    if (!stop_.load()) report(MqttStatus::serverUnavailable);
    return;
  }
  const auto inicio = std::chrono::steady_clock::now();
  bool encerrando = false;
  for (;;) {
    if ((stop_.load() || closeRequested_.load()) && !encerrando) {
      encerrando = true;
      const int sock = mosquitto_socket(m);
      if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    }
    if (stop_.load()) return;
    if (!wasConnected_.load() && !refused_.load() && !encerrando &&
        std::chrono::steady_clock::now() - inicio > std::chrono::seconds(options_.connectTimeoutSeconds)) {
      encerrando = true;
      const int sock = mosquitto_socket(m);
      if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    }
    rc = mosquitto_loop(m, 50, 1);
    if (rc != MOSQ_ERR_SUCCESS) break;
  }
  if (stop_.load()) return;
  if (wasConnected_.load()) {
    report(MqttStatus::lost);
  } else if (!refused_.load()) {
    report(MqttStatus::serverUnavailable);
  }
}

void MqttConnection::onConnectCb(struct mosquitto* m, void* obj, int rc) {
  auto* self = static_cast<MqttConnection*>(obj);
  if (rc != 0) {
    self->refused_.store(true);
    self->report(rc >= 1 && rc <= 5 ? static_cast<MqttStatus>(rc) : MqttStatus::serverUnavailable);
    return;
  }
  for (const auto& topico : self->options_.subscriptions) mosquitto_subscribe(m, nullptr, topico.c_str(), 0);
  self->wasConnected_.store(true);
  self->report(MqttStatus::connected);
}

void MqttConnection::onMessageCb(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
  auto* self = static_cast<MqttConnection*>(obj);
  if (!self->handlers_.onMessage || msg == nullptr) return;
  try {
    self->handlers_.onMessage(msg->topic != nullptr ? std::string(msg->topic) : std::string(),
                              std::string(static_cast<const char*>(msg->payload),
                                          static_cast<std::size_t>(msg->payloadlen > 0 ? msg->payloadlen : 0)));
  } catch (...) {
    // The owner logs its own errors; the network thread must go on.
  }
}

void MqttConnection::closeSocket() { closeRequested_.store(true); }

void MqttConnection::publish(const std::string& topic, const std::string& payload) {
  std::shared_lock lock(handleMutex_);
  if (mosq_ == nullptr) throw MqttError("Cliente MQTT inexistente");
  const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                   false);
  if (rc != MOSQ_ERR_SUCCESS) throw MqttError(mosquitto_strerror(rc));
}

bool MqttConnection::hasOutgoingPackets() const {
  std::shared_lock lock(handleMutex_);
  return mosq_ != nullptr && mosquitto_want_write(mosq_);
}

std::string MqttConnection::host() const {
  std::shared_lock lock(handleMutex_);
  return options_.host;
}

}  // namespace krx::messaging
