// krx-router: a stand-in for the suite's message router, for development, tests and the demo. It keeps
// the directory of connected clients and speaks the router side of the messaging protocol.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "messaging/mqtt_connection.h"
#include "messaging/prot_msg.h"

namespace krx::tools {

struct RouterOptions {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string user;
  std::string password;
  /// Name of the router in its messages (IDOrigem of its own messages, Parametro3 of "del" + "permanente").
  std::string id = "ROUTER";
  /// Answer "pesq" with one "add" per match instead of a "pesq.result" table.
  bool pesqComAdd = false;
};

class Router {
 public:
  /// `log` receives one line per event (any thread); may be empty.
  Router(RouterOptions options, std::function<void(const std::string&)> log = {});
  /// Disconnects; stops reconnecting.
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  /// Connects and keeps reconnecting while it lives; on every connection it subscribes to the messages
  /// addressed to "ROUTER" and broadcasts "credencial".
  void start();
  /// Connected and the request for credentials sent.
  bool connected() const;
  /// Registered clients, in registration order.
  std::vector<messaging::TProClienteDescricao> clientes() const;

 private:
  void aoReceber(const std::string& topico, const std::string& payload);
  void aoConectar();
  void publicar(const std::string& destino, messaging::TProtMsg msg);
  void tratar(const messaging::TProtMsg& msg, std::vector<std::pair<std::string, messaging::TProtMsg>>& saida);
  messaging::TProtMsg tabela(const std::vector<messaging::TProClienteDescricao>& linhas);
  void registrar(const std::string& texto);

  RouterOptions options_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<messaging::MqttConnection> conn_;
  std::string mqttId_;
  mutable std::mutex mutex_;
  std::vector<messaging::TProClienteDescricao> clientes_;  // guarded by mutex_
  std::atomic<bool> parar_{false};
  std::atomic<bool> pronto_{false};  // connected and "credencial" sent
  std::thread vigia_;
};

}  // namespace krx::tools
