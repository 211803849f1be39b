// Router stand-in: registrations, removals, searches and the exclusive-instance-name rule.
#include "tools/krx-router/router.h"

#include <chrono>

#include "db/table.h"
#include "base/codepage.h"
#include "messaging/fd_transport.h"

namespace krx::tools {

using messaging::TProClienteDescricao;
using messaging::TProtMsg;

Router::Router(RouterOptions options, std::function<void(const std::string&)> log)
    : options_(std::move(options)), log_(std::move(log)) {
  // The client id is "KRXRouter_" followed by the code GerarCodigoMensagem returns.
  mqttId_ = "KRXRouter_" + messaging::GerarCodigoMensagem();
  messaging::MqttConnection::Handlers h;
  // aoConectar runs before pronto_ is set, so connected() turns true only after the credential
  // request has been attempted; any other status clears it.
  h.onStatus = [this](messaging::MqttStatus s) {
    if (s == messaging::MqttStatus::connected) {
      aoConectar();
      pronto_.store(true);
    } else {
      pronto_.store(false);
    }
  };
  // Every message on the subscribed topics goes to aoReceber, which filters by Tipo.
  h.onMessage = [this](std::string topico, std::string payload) { aoReceber(topico, payload); };
  conn_ = std::make_unique<messaging::MqttConnection>(std::move(h));
}

Router::~Router() {
  // The watcher thread is stopped and joined first, so it can no longer call connect on conn_
  // while conn_ is torn down.
  parar_.store(true);
  if (vigia_.joinable()) vigia_.join();
  conn_->stop();  // no callback may use conn_ while it goes
  conn_.reset();
}

void Router::registrar(const std::string& texto) {
  if (log_) log_(texto);
}

void Router::start() {
  // The options live in a shared_ptr captured by the thread, so they outlive this call.
  auto opcoes = std::make_shared<messaging::MqttConnection::Options>();
  opcoes->host = options_.host;
  opcoes->port = options_.port;
  opcoes->clientId = mqttId_;
  opcoes->user = options_.user;
  opcoes->password = options_.password;
  // The '+' level matches any sender, so every message addressed to ROUTER reaches this router.
  opcoes->subscriptions = {"/MSG/+/ROUTER"};
  opcoes->connectTimeoutSeconds = 5;
  vigia_ = std::thread([this, opcoes] {
    using namespace std::chrono_literals;
    while (!parar_.load()) {
      const auto s = conn_->status();
      // Connects again only when neither connected nor connecting, checking every 100 ms until
      // parar_ is set.
      if (s != messaging::MqttStatus::connected && s != messaging::MqttStatus::connecting) conn_->connect(*opcoes);
      std::this_thread::sleep_for(100ms);
    }
  });
}

bool Router::connected() const { return pronto_.load() && conn_->connected(); }

// Returns a copy taken under the lock, so callers never see the directory change underneath them.
std::vector<TProClienteDescricao> Router::clientes() const {
  std::lock_guard lock(mutex_);
  return clientes_;
}

void Router::aoConectar() {
  {
    std::lock_guard lock(mutex_);
    // The directory starts empty on every connection and is rebuilt from the "add" messages that
    // arrive afterwards.
    clientes_.clear();
  }
  registrar("conectado ao broker " + options_.host + ":" + std::to_string(options_.port) + ", pedindo credenciais");
  TProtMsg msg;
  messaging::InicializarProtMsg(msg);
  msg.IDOrigem = options_.id;
  msg.IDDestino = "";
  msg.Tipo = "sys.router";
  msg.Acao = "credencial";
  msg.Controle = "SFIM:0";
  // A publish failure is logged and not thrown, so the status callback still goes on to set
  // pronto_.
  try {
    conn_->publish("/CREDENCIAL", messaging::ProtMsgToString(msg));
  } catch (const std::exception& e) {
    registrar(std::string("erro ao publicar credencial: ") + e.what());
  }
}

void Router::publicar(const std::string& destino, TProtMsg msg) {
  const auto tamanho = base::Cp1252Length(msg.Mensagem);
  // Controle carries the last character index of the Cp1252 message: a 10-character message gives
  // "SFIM:9"; an empty one gives "SFIM:0".
  msg.Controle = "SFIM:" + std::to_string(tamanho == 0 ? 0 : tamanho - 1);
  msg.IDDestino = destino;
  try {
    conn_->publish("/MSG/" + options_.id + "/" + destino, messaging::ProtMsgToString(msg));
  } catch (const std::exception& e) {
    registrar("erro ao publicar para " + destino + ": " + e.what());
  }
}

// Builds a one-column "Descricao" table with one serialized description per row; an empty list
// gives a table with no rows.
TProtMsg Router::tabela(const std::vector<TProClienteDescricao>& linhas) {
  db::Table t(std::vector<db::Table::Column>{{"Descricao", "string"}});
  for (const auto& d : linhas) t.appendRow({db::Value(messaging::DescricaoToString(d))});
  TProtMsg msg;
  messaging::InicializarProtMsg(msg);
  msg.IDOrigem = options_.id;
  msg.Tipo = "sys.router";
  msg.Acao = "pesq.result";
  msg.Mensagem = messaging::TKRXFDTransport::ConvertToString(t);
  return msg;
}

void Router::aoReceber(const std::string& /*topico*/, const std::string& payload) {
  TProtMsg msg;
  messaging::StringToProtMsg(msg, payload);
  if (msg.Tipo != "sys.router") return;
  // Answers are published after the directory lock is released.
  std::vector<std::pair<std::string, TProtMsg>> saida;
  {
    std::lock_guard lock(mutex_);
    tratar(msg, saida);
  }
  for (auto& [destino, m] : saida) publicar(destino, std::move(m));
}

// Runs with mutex_ held and only appends (destination, message) pairs to saida; nothing is
// published here.
void Router::tratar(const TProtMsg& msg, std::vector<std::pair<std::string, TProtMsg>>& saida) {
  // Queues one notice about d for each registered client except the one whose ID is excluido;
  // Parametro3 gets the router id only when p1 is non-empty, as in "del" "permanente".
  const auto avisar = [&](const std::string& acao, const TProClienteDescricao& d, const std::string& excluido,
                          const std::string& p1 = "", const std::string& p2 = "") {
    for (const auto& c : clientes_) {
      if (c.ID == excluido) continue;
      TProtMsg aviso;
      messaging::InicializarProtMsg(aviso);
      aviso.IDOrigem = d.ID;
      aviso.Tipo = "sys.router";
      aviso.Acao = acao;
      aviso.Parametro1 = p1;
      aviso.Parametro2 = p2;
      aviso.Parametro3 = p1.empty() ? "" : options_.id;
      aviso.Mensagem = messaging::DescricaoToString(d);
      saida.emplace_back(c.ID, std::move(aviso));
    }
  };

  if (msg.Acao == "add") {
    TProClienteDescricao d;
    messaging::StringToDescricao(d, msg.Mensagem);
    // A description without an ID takes the sender's ID.
    if (d.ID.empty()) d.ID = msg.IDOrigem;
    bool existente = false;
    // An entry with the same ID is replaced in place and keeps its position; otherwise the client
    // is appended.
    for (auto& c : clientes_) {
      if (c.ID == d.ID) {
        c = d;
        existente = true;
      }
    }
    if (!existente) clientes_.push_back(d);
    registrar("add " + d.NomeInstancia + " (" + d.ID + ")");
    // Exclusive name: every other entry with the same NomeInstancia is dropped. If A holds "Fab"
    // and B adds "Fab" with the flag, A is removed and told "del" "permanente" with Parametro2 set
    // to B's ID.
    if (d.NomeDeInstanciaUnica) {
      std::vector<TProClienteDescricao> removidos;
      std::erase_if(clientes_, [&](const TProClienteDescricao& c) {
        if (c.ID == d.ID || c.NomeInstancia != d.NomeInstancia) return false;
        removidos.push_back(c);
        return true;
      });
      for (const auto& r : removidos) {
        registrar("del permanente " + r.NomeInstancia + " (" + r.ID + "), causado por " + d.ID);
        // The removed client hears it too, so that it stops.
        clientes_.push_back(r);
        avisar("del", r, "", "permanente", d.ID);
        clientes_.pop_back();
      }
    }
    // Every client except the new one hears of it, including a client replaced in place.
    avisar("add", d, d.ID);
    return;
  }
  if (msg.Acao == "del") {
    std::vector<TProClienteDescricao> removidos;
    // Only entries whose ID equals the sender's are removed; each remaining client is told of each
    // removal.
    std::erase_if(clientes_, [&](const TProClienteDescricao& c) {
      if (c.ID != msg.IDOrigem) return false;
      removidos.push_back(c);
      return true;
    });
    for (const auto& r : removidos) {
      registrar("del " + r.NomeInstancia + " (" + r.ID + ")");
      avisar("del", r, r.ID);
    }
    return;
  }
  if (msg.Acao == "pesq" || msg.Acao == "pesq.lista") {
    TProClienteDescricao filtro;
    messaging::StringToDescricao(filtro, msg.Mensagem);
    std::vector<TProClienteDescricao> achados;
    for (const auto& c : clientes_) {
      // "pesq" matches the filter's NomeInstancia against a client's name or ID; "pesq.lista"
      // needs both Grupo and SubGrupo to be equal.
      const bool casa = msg.Acao == "pesq"
                            ? (c.NomeInstancia == filtro.NomeInstancia || c.ID == filtro.NomeInstancia)
                            : (c.Grupo == filtro.Grupo && c.SubGrupo == filtro.SubGrupo);
      if (casa) achados.push_back(c);
    }
    registrar(msg.Acao + " de " + msg.IDOrigem + ": " + std::to_string(achados.size()) + " rota(s)");
    // In this mode each match is sent as its own "add", and no matches means no answer at all.
    if (msg.Acao == "pesq" && options_.pesqComAdd) {
      for (const auto& a : achados) {
        TProtMsg add;
        messaging::InicializarProtMsg(add);
        add.IDOrigem = a.ID;
        add.Tipo = "sys.router";
        add.Acao = "add";
        add.Mensagem = messaging::DescricaoToString(a);
        saida.emplace_back(msg.IDOrigem, std::move(add));
      }
      return;
    }
    // Otherwise one "pesq.result" table answers the sender, even when it is empty.
    saida.emplace_back(msg.IDOrigem, tabela(achados));
    return;
  }
  if (msg.Acao == "ping") {
    // The whole message is echoed back with the router as origin; any other action gets no answer.
    TProtMsg resposta = msg;
    resposta.IDOrigem = options_.id;
    resposta.Acao = "ping.result";
    saida.emplace_back(msg.IDOrigem, std::move(resposta));
  }
}

}  // namespace krx::tools
