// libmosquitto adapter.
#include "messaging/mqtt_connection.h"

#include <sys/socket.h>

#include <chrono>

#include <mosquitto.h>

namespace krx::messaging {

MosquittoLibrary::MosquittoLibrary() { mosquitto_lib_init(); }
MosquittoLibrary::~MosquittoLibrary() { mosquitto_lib_cleanup(); }

MqttConnection::MqttConnection(Handlers handlers) : handlers_(std::move(handlers)) {}

MqttConnection::~MqttConnection() {
  stopThread();
  std::unique_lock lock(handleMutex_);
  if (mosq_ != nullptr) {
    mosquitto_destroy(mosq_);  // closes the socket without DISCONNECT: the broker publishes the will
    mosq_ = nullptr;
  }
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
  {
    std::unique_lock lock(handleMutex_);
    if (mosq_ != nullptr) {
      mosquitto_destroy(mosq_);
      mosq_ = nullptr;
    }
    options_ = std::move(options);
    closeRequested_.store(false);
    refused_.store(false);
    wasConnected_.store(false);
    mosq_ = mosquitto_new(options_.clientId.c_str(), true, this);
    if (mosq_ == nullptr) {
      lock.unlock();
      report(MqttStatus::serverUnavailable);
      return;
    }
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_username_pw_set(mosq_, options_.user.empty() ? nullptr : options_.user.c_str(),
                              options_.password.empty() ? nullptr : options_.password.c_str());
    if (!options_.willTopic.empty()) {
      mosquitto_will_set(mosq_, options_.willTopic.c_str(), static_cast<int>(options_.willPayload.size()),
                         options_.willPayload.data(), 0, false);
    }
    mosquitto_connect_callback_set(mosq_, &MqttConnection::onConnectCb);
    mosquitto_message_callback_set(mosq_, &MqttConnection::onMessageCb);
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
