// libmosquitto adapter.
#include "messaging/mqtt_connection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <utility>

#include <mosquitto.h>

namespace krx::messaging {

// The library is set up once when this object is built and torn down when it is destroyed, so it
// must outlive every MqttConnection.
MosquittoLibrary::MosquittoLibrary() { mosquitto_lib_init(); }
MosquittoLibrary::~MosquittoLibrary() { mosquitto_lib_cleanup(); }

MqttConnection::MqttConnection(Handlers handlers)
    : handlers_(std::move(handlers)), acordarFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (acordarFd_ < 0) throw MqttError("eventfd indisponível");
}

MqttConnection::~MqttConnection() {
  // The thread is ended before the handle is taken, because networkLoop() reads mosq_ without the
  // lock.
  stopThread();
  struct mosquitto* m = nullptr;
  {
    std::unique_lock lock(handleMutex_);
    m = std::exchange(mosq_, nullptr);
  }
  if (m != nullptr) mosquitto_destroy(m);  // closes the socket without DISCONNECT: the broker publishes the will
  ::close(acordarFd_);
}

void MqttConnection::acordar() {
  // Each write adds 1 to the eventfd counter, and one read in networkLoop() resets it, so several
  // wake-ups before the thread runs count as one.
  const std::uint64_t um = 1;
  // A full counter already wakes the thread; nothing else can fail here.
  [[maybe_unused]] const auto n = ::write(acordarFd_, &um, sizeof um);
}

int MqttConnection::espera(std::chrono::steady_clock::time_point inicioConexao) const {
  using namespace std::chrono;
  // Before the broker answers, the wait is the time left to the connect limit, rounded up plus 1
  // ms and kept within 1 to 1000 ms: with 599.4 ms left it is 601, and after the limit it is 1.
  // After that it is a quarter of the keepalive within 1 to 30 s: 120 s gives 30000 ms, and 2 s
  // gives 1000.
  if (!wasConnected_.load() && !refused_.load()) {
    // Until the broker accepts: the connect time limit.
    const auto restante = inicioConexao + seconds(options_.connectTimeoutSeconds) - steady_clock::now();
    return static_cast<int>(std::clamp<long long>(ceil<milliseconds>(restante).count() + 1, 1, 1000));
  }
  // The keepalive step sends PINGREQ once the period has gone by without traffic and drops a silent broker.
  return std::clamp(options_.keepAliveSeconds * 1000 / 4, 1000, 30000);
}

void MqttConnection::report(MqttStatus s) {
  // The status is stored before the handler runs, so status() and connected() already give the new
  // value inside onStatus.
  status_.store(s);
  if (handlers_.onStatus) {
    try {
      handlers_.onStatus(s);
    } catch (...) {
      // The owner logs its own errors; the network thread must go on.
    }
  }
}

// stop_ plus a wake-up makes networkLoop() return at its next check without reporting anything.
void MqttConnection::stopThread() {
  stop_.store(true);
  acordar();
  if (thread_.joinable()) {
    // A thread cannot join itself, so a stop requested from a callback on the network thread
    // detaches it instead.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  // stop_ is cleared so that the next connect() starts a loop that does not quit at once.
  stop_.store(false);
}

void MqttConnection::connect(Options options) {
  // The old thread must be gone before mosq_ is replaced, since that thread uses the handle
  // without taking handleMutex_.
  stopThread();
  closeRequested_.store(false);
  refused_.store(false);
  wasConnected_.store(false);
  // The new handle is set up before the lock is taken and the old one destroyed after it is released, so
  // no library lock is ever taken under handleMutex_.
  struct mosquitto* novo = mosquitto_new(options.clientId.c_str(), true, this);
  if (novo != nullptr) {
    // The protocol is forced to MQTT 3.1.1, and threaded mode is set because publish() calls the
    // library from other threads while the network thread drives it.
    mosquitto_int_option(novo, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_threaded_set(novo, true);
    // An empty user or password is passed as null, so no credentials are sent.
    mosquitto_username_pw_set(novo, options.user.empty() ? nullptr : options.user.c_str(),
                              options.password.empty() ? nullptr : options.password.c_str());
    if (!options.willTopic.empty()) {
      // The will is sent with QoS 0 and retain off.
      mosquitto_will_set(novo, options.willTopic.c_str(), static_cast<int>(options.willPayload.size()),
                         options.willPayload.data(), 0, false);
    }
    // Both callbacks receive `this` as obj, since it is the third argument of mosquitto_new.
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
  // When mosquitto_new fails, mosq_ is left null, serverUnavailable is reported and no thread
  // starts; publish() then throws.
  if (novo == nullptr) {
    report(MqttStatus::serverUnavailable);
    return;
  }
  report(MqttStatus::connecting);
  thread_ = std::thread([this] { networkLoop(); });
}

void MqttConnection::networkLoop() {
  // mosquitto_connect opens the TCP connection here, on the network thread, so connect() itself
  // never waits for the broker.
  struct mosquitto* m = mosq_;  // not replaced while this thread runs
  int rc = mosquitto_connect(m, options_.host.c_str(), options_.port, options_.keepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    if (!stop_.load()) report(MqttStatus::serverUnavailable);
    return;
  }
  const auto inicio = std::chrono::steady_clock::now();
  bool encerrando = false;
  for (;;) {
    // The socket is shut down, not closed, because the library still owns the descriptor. The next
    // read fails, the library drops the socket, and the loop ends without sending DISCONNECT.
    // encerrando makes this happen once.
    if ((stop_.load() || closeRequested_.load()) && !encerrando) {
      encerrando = true;
      const int sock = mosquitto_socket(m);
      if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    }
    if (stop_.load()) return;
    // Past connectTimeoutSeconds with no CONNACK, the same shutdown is used; the end of the loop
    // then reports serverUnavailable.
    if (!wasConnected_.load() && !refused_.load() && !encerrando &&
        std::chrono::steady_clock::now() - inicio > std::chrono::seconds(options_.connectTimeoutSeconds)) {
      encerrando = true;
      const int sock = mosquitto_socket(m);
      if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
    }
    const int sock = mosquitto_socket(m);
    if (sock < 0) break;  // the library closed it after an error
    // POLLOUT is asked for only while the library has bytes queued; asking for it always would
    // make poll() return at once in a busy loop.
    pollfd fds[2] = {{sock, static_cast<short>(POLLIN | (mosquitto_want_write(m) ? POLLOUT : 0)), 0},
                     {acordarFd_, POLLIN, 0}};
    // EINTR only repeats the loop; any other poll() error ends the connection.
    if (::poll(fds, 2, espera(inicio)) < 0 && errno != EINTR) break;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t n = 0;
      // The eventfd is drained so that it does not stay readable and wake every later poll().
      [[maybe_unused]] const auto lido = ::read(acordarFd_, &n, sizeof n);
    }
    // Hang-up and error are also handed to the read step, so the library sees the failure and
    // closes the socket.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      rc = mosquitto_loop_read(m, 1);
      if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m) < 0) break;
    }
    if (mosquitto_want_write(m)) {
      rc = mosquitto_loop_write(m, 1);
      if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m) < 0) break;
    }
    // The misc step does the keepalive work between reads and writes.
    rc = mosquitto_loop_misc(m);
    if (rc != MOSQ_ERR_SUCCESS) break;
  }
  // After stop() nothing is reported, because stop() promises no callback once it returns.
  if (stop_.load()) return;
  if (wasConnected_.load()) {
    report(MqttStatus::lost);
  } else if (!refused_.load()) {
    report(MqttStatus::serverUnavailable);
  }
}

void MqttConnection::onConnectCb(struct mosquitto* m, void* obj, int rc) {
  auto* self = static_cast<MqttConnection*>(obj);
  // CONNACK codes 1 to 5 are taken directly as MqttStatus values, which share that numbering; any
  // other code becomes serverUnavailable. refused_ keeps the end of the loop from reporting
  // serverUnavailable again.
  if (rc != 0) {
    self->refused_.store(true);
    self->report(rc >= 1 && rc <= 5 ? static_cast<MqttStatus>(rc) : MqttStatus::serverUnavailable);
    return;
  }
  // The subscriptions are requested before wasConnected_ is set and `connected` is reported, as
  // Options promises.
  for (const auto& topico : self->options_.subscriptions) mosquitto_subscribe(m, nullptr, topico.c_str(), 0);
  self->wasConnected_.store(true);
  self->report(MqttStatus::connected);
}

void MqttConnection::onMessageCb(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
  auto* self = static_cast<MqttConnection*>(obj);
  // The topic and payload are copied into strings before the handler runs; a null topic or a
  // non-positive length gives an empty string.
  if (!self->handlers_.onMessage || msg == nullptr) return;
  try {
    self->handlers_.onMessage(msg->topic != nullptr ? std::string(msg->topic) : std::string(),
                              std::string(static_cast<const char*>(msg->payload),
                                          static_cast<std::size_t>(msg->payloadlen > 0 ? msg->payloadlen : 0)));
  } catch (...) {
    // The owner logs its own errors; the network thread must go on.
  }
}

void MqttConnection::closeSocket() {
  // Only a flag and a wake-up: the network thread does the shutdown itself, and a connected
  // session then ends as `lost`.
  closeRequested_.store(true);
  acordar();
}

void MqttConnection::publish(const std::string& topic, const std::string& payload) {
  // The shared lock lets several threads publish at once while keeping connect() and the
  // destructor from swapping or destroying the handle mid-call.
  std::shared_lock lock(handleMutex_);
  if (mosq_ == nullptr) throw MqttError("Cliente MQTT inexistente");
  const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0,
                                   false);
  if (rc != MOSQ_ERR_SUCCESS) throw MqttError(mosquitto_strerror(rc));
  acordar();  // the packet is queued: the network thread writes it
}

bool MqttConnection::hasOutgoingPackets() const {
  std::shared_lock lock(handleMutex_);
  return mosq_ != nullptr && mosquitto_want_write(mosq_);
}

std::string MqttConnection::host() const {
  // The lock is needed because connect() rewrites options_ under handleMutex_.
  std::shared_lock lock(handleMutex_);
  return options_.host;
}

}  // namespace krx::messaging
