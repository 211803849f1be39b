// TClientProtocol: creation, identity, endpoints, connection, status handling, reconnection, ping, shutdown.
#include "messaging/client_protocol.h"

#include <algorithm>
#include <thread>

#include "base/clock.h"
#include "messaging/mqtt_connection.h"
#include "messaging/send_pool.h"
#include "messaging/timer_thread.h"

namespace krx::messaging {

namespace {

// Truncates toward zero, so a gap of 1999 ms counts as 1 second and a negative gap below one
// second counts as 0.
std::int64_t segundosEntre(TDateTime depois, TDateTime antes) {
  return (toMilliseconds(depois) - toMilliseconds(antes)) / 1000;
}

// "host:user:password": host and user end at the first two colons; the password is the rest, so it may
// hold colons of its own.
std::vector<std::string> cortarEntrada(const std::string& entrada) {
  // Worked cases: "h:u:p:q" gives "h", "u", "p:q"; "h:u" gives "h", "u", ""; "h" gives "h", "",
  // "". The result always has exactly three parts.
  std::vector<std::string> partes;
  std::size_t inicio = 0;
  while (partes.size() < 2) {
    const auto pos = entrada.find(':', inicio);
    if (pos == std::string::npos) break;
    partes.push_back(entrada.substr(inicio, pos - inicio));
    inicio = pos + 1;
  }
  // inicio is at most one past the last colon found, so std::min only keeps substr inside the
  // string.
  partes.push_back(entrada.substr(std::min(inicio, entrada.size())));
  while (partes.size() < 3) partes.emplace_back();
  return partes;
}

}  // namespace

TClientProtocol::TClientProtocol(base::EventLoop& loop, MensageriaSettings settings, ClientTimings timings)
    : loop_(loop),
      settings_(std::move(settings)),
      timings_(timings),
      vida_(std::make_shared<Vida>()) {
  // The first three setup steps run before the timers exist, so a timer callback never sees a
  // missing MQTT object or an empty session ID.
  FDataAbortarEnvios.store(krx::now());
  FAutoReconnect.store(true);
  CriarMQTTClient();
  limparRotasEMsgs();
  FPingRequestTime = FPingResponseTime = krx::now();
  FDtUltimoEnvio.store(0.0);
  FConexaoExterna = true;
  // Both timer callbacks hold the shared Vida object and its mutex, so once the destructor clears
  // viva, any tick that fires later does nothing instead of touching a destroyed client.
  FTimerConnect = std::make_unique<TTimerThread>(
      loop_, true, timings_.connectPeriod,
      [v = vida_, this] {
        std::lock_guard lock(v->mutex);
        if (v->viva) TryConnect();
      },
      false);
  FTimerPing = std::make_unique<TTimerThread>(
      loop_, true, timings_.pingPeriod,
      [v = vida_, this] {
        std::lock_guard lock(v->mutex);
        if (v->viva) PingStrategy();
      },
      false);
  {
    std::lock_guard lock(listasMutex_);
    FListaConexao.clear();
    FListaConexaoExterna.clear();
    // Each non-empty external host becomes a "host:user:password" entry, the form that
    // cortarEntrada splits again when connecting.
    for (const auto& host : settings_.HostsExternos) {
      if (!host.empty()) {
        FListaConexaoExterna.push_back(host + ":" + settings_.UsuarioExterno + ":" + settings_.SenhaExterna);
      }
    }
  }
  // No connection exists yet, so this only stores the value; the router hears it later, in
  // AnunciarConexao.
  SetDisponibilidade(50);
}

TClientProtocol::~TClientProtocol() {
  // Setting FStopping first makes StatusChanged and TryConnect return early during the rest of the
  // teardown.
  FStopping.store(true);
  FDataAbortarEnvios.store(krx::now() + 36500.0);  // every running send stops
  if (Connected()) {
    FAutoReconnect.store(false);
    FTimerConnect->PauseThread();
    FTimerPing->PauseThread();
    Disconnect();
  }
  {
    // Taking the Vida mutex waits for any timer or loop callback that is running right now; after
    // this, later callbacks skip their work.
    std::lock_guard lock(vida_->mutex);
    vida_->viva = false;
  }
  FTimerConnect.reset();
  FTimerPing.reset();
  {
    std::unique_lock lock(tarefasMutex_);
    // Pool tasks capture this, so the destructor blocks until every task started by iniciarTarefa
    // has run fim().
    tarefasCv_.wait(lock, [this] { return tarefas_ == 0; });
  }
  std::shared_ptr<MqttConnection> conn;
  {
    std::lock_guard lock(mqttMutex_);
    conn = std::move(mqtt_);
  }
  conn.reset();  // ends the network thread; the socket closes without DISCONNECT
}

// ---------------------------------------------------------------------------------------------------------
// Helpers

void TClientProtocol::RegistrarLog(TLogType tipo, const std::string& texto) const {
  // The text gets a timestamp prefix; without an OnLog handler, nothing is formatted.
  if (!OnLog) return;
  try {
    OnLog(tipo, FormatarDataHora(krx::now(), true) + " " + texto);
  } catch (...) {
    // A failing log handler must not disturb the client.
  }
}

void TClientProtocol::postar(std::function<void()> tarefa) {
  // The task runs later on the event loop, and only if the client is still alive then; the Vida
  // check makes a task posted just before destruction a no-op.
  loop_.post([v = vida_, tarefa = std::move(tarefa)] {
    std::lock_guard lock(v->mutex);
    if (v->viva) tarefa();
  });
}

void TClientProtocol::iniciarTarefa(std::function<void()> tarefa) {
  {
    // The count rises before the task is submitted, so the destructor cannot finish between submit
    // and the task's start.
    std::lock_guard lock(tarefasMutex_);
    ++tarefas_;
  }
  const auto fim = [this] {
    // Notified under the lock: the destructor may return (and the condition variable go) right after.
    std::lock_guard lock(tarefasMutex_);
    --tarefas_;
    tarefasCv_.notify_all();
  };
  // Exceptions from the task are logged and never escape, so fim() always runs and the count
  // always comes back down.
  const bool aceita = SendPool::shared().submit([this, tarefa = std::move(tarefa), fim] {
    try {
      tarefa();
    } catch (const std::exception& e) {
      RegistrarLog(TLogType::ltError, std::string("[SendMessage] Erro: ") + e.what());
    } catch (...) {
      RegistrarLog(TLogType::ltError, "[SendMessage] Erro desconhecido");
    }
    fim();
  });
  // A rejected task never runs, so its count is dropped here at once.
  if (!aceita) fim();
}

std::shared_ptr<MqttConnection> TClientProtocol::mqtt() const {
  // Callers get their own reference, so the connection stays alive while they use it even if
  // CriarMQTTClient swaps in a new one.
  std::lock_guard lock(mqttMutex_);
  return mqtt_;
}

void TClientProtocol::limparRotasEMsgs() {
  {
    std::lock_guard lock(rotasMutex_);
    FRotas.clear();
  }
  std::lock_guard lock(FCriticalMsgSemRota);
  FMsgsSemRota.clear();
}

// ---------------------------------------------------------------------------------------------------------
// Identity and endpoints

void TClientProtocol::SetDisponibilidade(int v) {
  FDisponibilidade.store(v);
  // While connected, a change is sent to the router at once as a fresh "add" with the client's
  // current description.
  if (Connected()) SendMessage("ROUTER", "sys.router", "add", DescricaoToString(GetInformacoesCliente()));
}

std::vector<std::string> TClientProtocol::ListaConexao() const {
  std::lock_guard lock(listasMutex_);
  return FListaConexao;
}

void TClientProtocol::SetListaConexao(const std::vector<std::string>& lista) {
  std::lock_guard lock(listasMutex_);
  FListaConexao = lista;
}

std::vector<std::string> TClientProtocol::ListaConexaoExterna() const {
  std::lock_guard lock(listasMutex_);
  return FListaConexaoExterna;
}

void TClientProtocol::SetConexaoExterna(bool v) {
  // The external list can only change while disconnected, and only when the flag actually changes;
  // turning it off leaves the list empty.
  if (Connected() || v == FConexaoExterna) return;
  FConexaoExterna = v;
  std::lock_guard lock(listasMutex_);
  FListaConexaoExterna.clear();
  if (!v) return;
  for (const auto& host : settings_.HostsExternos) {
    if (!host.empty()) {
      FListaConexaoExterna.push_back(host + ":" + settings_.CredencialExterna + ":" + settings_.CredencialExterna);
    }
  }
}

std::string TClientProtocol::BrokerHostNameConnected() const {
  const auto conn = mqtt();
  // Empty whenever there is no connection object or it is not connected.
  return conn && conn->connected() ? conn->host() : std::string{};
}

std::string TClientProtocol::BrokerHostNameTentativa() const {
  std::lock_guard lock(mqttMutex_);
  return hostTentativa_;
}

std::string TClientProtocol::usuarioTentativa() const {
  std::lock_guard lock(mqttMutex_);
  return usuarioTentativa_;
}

// ---------------------------------------------------------------------------------------------------------
// Session

std::string TClientProtocol::GerarNovoID() {
  std::lock_guard lock(idMutex_);
  std::string codigo;
  // Up to 1000 tries for a code that sorts above the last one handed out, so IDs given out by one
  // client keep rising.
  for (int i = 0; i < 1000; ++i) {
    codigo = GerarCodigoMensagem();
    if (codigo > FUltimoCodigoGUID) break;
  }
  // A clock set back (or standing still) cannot hand out a greater code: extend the last one instead.
  if (!(codigo > FUltimoCodigoGUID)) codigo = FUltimoCodigoGUID + GerarCodigoMensagem().back();
  FUltimoCodigoGUID = codigo;
  return codigo;
}

std::string TClientProtocol::SessionID() const {
  std::lock_guard lock(idMutex_);
  return clientId_;
}

void TClientProtocol::CriarMQTTClient() {
  const std::string id = GerarNovoID();
  {
    std::lock_guard lock(idMutex_);
    clientId_ = id;
  }
  RegistrarLog(TLogType::ltWarning, "[CriarMQTTClient] novo ID: " + id);
  std::uint64_t geracao = 0;
  {
    std::lock_guard lock(mqttMutex_);
    // Each new connection object gets the next generation number. Its status callbacks carry that
    // number, so StatusChanged can ignore reports from an object that has since been replaced.
    geracao = ++geracao_;
  }
  MqttConnection::Handlers handlers;
  handlers.onStatus = [this, geracao](MqttStatus s) {
    // Status and message callbacks come from the connection's own thread; postar moves the
    // handling onto the event loop.
    postar([this, geracao, s] { StatusChanged(static_cast<TStatusConexao>(static_cast<int>(s)), geracao); });
  };
  handlers.onMessage = [this](std::string topico, std::string payload) {
    postar([this, topico = std::move(topico), payload = std::move(payload)] {
      ClientePublishReceived(payload, RemetenteDoTopico(topico));
    });
  };
  // The swap happens under mqttMutex_, while the old object is released after the lock. Destroying
  // it while holding the lock would block every mqtt() caller.
  auto nova = std::make_shared<MqttConnection>(std::move(handlers));
  std::shared_ptr<MqttConnection> antiga;
  {
    std::lock_guard lock(mqttMutex_);
    antiga = std::move(mqtt_);
    mqtt_ = std::move(nova);
  }
  antiga.reset();  // the old connection ends here, outside the lock
}

void TClientProtocol::Connect() {
  FNumeroConexao.store(1);
  Connect(1);
}

// pNumeroConexao is 1-based into ListaConexao. When that list is empty the number is ignored and
// the first external entry is used.
void TClientProtocol::Connect(int pNumeroConexao) {
  const auto lista = ListaConexao();
  if (!lista.empty()) {
    if (pNumeroConexao < 1 || pNumeroConexao > static_cast<int>(lista.size())) {
      throw MensageriaError("Conexão inexistente: " + std::to_string(pNumeroConexao));
    }
    ConnectEndpoint(lista[static_cast<std::size_t>(pNumeroConexao - 1)]);
    return;
  }
  const auto externa = ListaConexaoExterna();
  if (externa.empty()) throw MensageriaError("Nenhuma conexão definida");
  ConnectEndpoint(externa.front());
}

void TClientProtocol::ConnectEndpoint(const std::string& entrada) {
  const auto partes = cortarEntrada(entrada);
  ConnectHost(partes[0], partes[1], partes[2]);
}

void TClientProtocol::ConnectHost(const std::string& host, const std::string& user, const std::string& password) {
  // Identity fields are checked first, so a client without a name or group throws before any
  // network work.
  if (FNome.empty()) throw MensageriaError("Nome Obrigatorio");
  if (FNomeInstancia.empty()) throw MensageriaError("NomeInstancia Obrigatorio");
  if (FGrupo.empty()) throw MensageriaError("Grupo Obrigatorio");
  if (FSubGrupo.empty()) throw MensageriaError("SubGrupo Obrigatorio");
  if (SessionID().empty()) throw MensageriaError("SessionID Obrigatorio");
  const auto conn = mqtt();
  // Does nothing if there is no connection object or it is already connected; a second Connect
  // therefore does not reconnect.
  if (!conn || conn->connected()) return;
  // Every attempt uses a fresh client ID, and the last-will topic and the subscription are built
  // from that same ID.
  const std::string id = GerarNovoID();
  {
    std::lock_guard lock(idMutex_);
    clientId_ = id;
  }
  RegistrarLog(TLogType::ltWarning, "[Connect] novo ID: " + id);
  MqttConnection::Options o;
  o.host = host;
  o.port = settings_.Porta;
  o.clientId = id;
  o.user = user;
  o.password = password;
  o.willTopic = "/MSG/" + id + "/ROUTER";
  // The will is a router "del" message for this ID. If the client drops without a clean close, the
  // broker sends the removal to the router on its behalf.
  o.willPayload = MontarMsgRouterDel(id, DescricaoToString(GetInformacoesCliente()));
  o.keepAliveSeconds = 120;
  o.subscriptions = {"/MSG/+/" + id, "/CREDENCIAL"};
  o.connectTimeoutSeconds = timings_.connectTimeoutSeconds;
  {
    std::lock_guard lock(mqttMutex_);
    // Kept only so rejection messages in StatusChanged can name the host and user that were tried.
    hostTentativa_ = host;
    usuarioTentativa_ = user;
  }
  conn->connect(std::move(o));
}

bool TClientProtocol::Connected() const {
  const auto conn = mqtt();
  return conn && conn->connected();
}

void TClientProtocol::Disconnect() {
  // Routes and messages that had no route are discarded before the socket closes, so nothing
  // queued for this session outlives it.
  limparRotasEMsgs();
  if (const auto conn = mqtt()) conn->closeSocket();
}

std::string TClientProtocol::GetStatusMessage(TStatusConexao AStatus) {
  switch (AStatus) {
    case TStatusConexao::csNotConnected:
      return "Não conectado.";
    case TStatusConexao::csConnectionRejected_InvalidProtocolVersion:
      return "Conexão rejeitada: Versão de protocolo inválida.";
    case TStatusConexao::csConnectionRejected_InvalidIdentifier:
      return "Conexão rejeitada: Identificação inválida.";
    case TStatusConexao::csConnectionRejected_ServerUnavailable:
      return "Conexão rejeitada: Servidor indisponível.";
    case TStatusConexao::csConnectionRejected_InvalidCredentials:
      return "Conexão rejeitada: Credenciais inválidas.";
    case TStatusConexao::csConnectionRejected_ClientNotAuthorized:
      return "Conexão rejeitada: Cliente não autorizado.";
    case TStatusConexao::csConnectionLost:
      return "Conexão perdida.";
    case TStatusConexao::csConnecting:
      return "Conectando...";
    case TStatusConexao::csReconnecting:
      return "Reconectando...";
    case TStatusConexao::csConnected:
      return "Conectado.";
  }
  // Reached only by a value outside the listed statuses, which yields an empty text.
  return {};
}

TStatusConexao TClientProtocol::RetornarStatus() const {
  const auto conn = mqtt();
  // Statuses map by numeric value, so MqttStatus and TStatusConexao must keep the same values in
  // the same order.
  return conn ? static_cast<TStatusConexao>(static_cast<int>(conn->status())) : TStatusConexao::csNotConnected;
}

bool TClientProtocol::MQTTClientSessionHasOutgoingPackets() const {
  const auto conn = mqtt();
  return conn && conn->hasOutgoingPackets();
}

void TClientProtocol::StatusChanged(TStatusConexao AStatus, std::uint64_t geracao) {
  {
    std::lock_guard lock(mqttMutex_);
    // Checked under mqttMutex_ because CriarMQTTClient changes geracao_ under that same lock.
    if (geracao != geracao_) return;  // a replaced connection object reports nothing
  }
  if (FStopping.load()) return;
  try {
    switch (AStatus) {
      // The cases fall through: "server unavailable" logs a warning, then the rejection error,
      // then restarts the connect timer; credential and authorization rejections log the error and
      // restart; csNotConnected only restarts.
      case TStatusConexao::csConnectionRejected_ServerUnavailable:
        RegistrarLog(TLogType::ltWarning,
                     "[StatusChanged] Conexão rejeitada - servidor indisponível (ID: " + SessionID() + ")");
        [[fallthrough]];
      case TStatusConexao::csConnectionRejected_InvalidCredentials:
      case TStatusConexao::csConnectionRejected_ClientNotAuthorized:
        RegistrarLog(TLogType::ltError, "[StatusChanged] O broker " + BrokerHostNameTentativa() +
                                            " recusou o login de \"" + usuarioTentativa() + "\": " +
                                            GetStatusMessage(AStatus));
        [[fallthrough]];
      case TStatusConexao::csNotConnected:
        if (FAutoReconnect.load()) FTimerConnect->RestartThread();
        break;
      case TStatusConexao::csConnectionLost: {
        // On a lost connection, all session state goes: routes, the router's session, partly
        // received messages and the ping timer. A new ID follows.
        limparRotasEMsgs();
        routerId_.clear();
        DescartarRemontagens("conexão perdida");
        FTimerPing->PauseThread();
        RegistrarLog(TLogType::ltWarning, "[StatusChanged] Conexão perdida, trocando ID: " + SessionID());
        const std::string novo = GerarNovoID();
        {
          std::lock_guard lock(idMutex_);
          clientId_ = novo;
        }
        RegistrarLog(TLogType::ltWarning, "[StatusChanged] ID trocado: " + novo);
        if (FAutoReconnect.load()) {
          if (const auto conn = mqtt()) conn->closeSocket();
          // Zero makes the next TryConnect build a fresh connection object and then, after its
          // increment, use entry 1 of the list.
          FNumeroConexao.store(0);
          FTimerConnect->RestartThread();
        }
        break;
      }
      case TStatusConexao::csConnected:
        // exchange returns the old flag, so the first connection counts nothing and every later
        // one counts as a reconnect.
        if (metricas_.conectouAntes.exchange(true)) metricas_.reconexoes.inc();
        AnunciarConexao();
        // Both ping times are reset, so PingStrategy cannot find a stale request and drop the new
        // connection at once.
        FPingRequestTime = FPingResponseTime = krx::now();
        FTimerPing->RestartThread();
        break;
      case TStatusConexao::csConnectionRejected_InvalidProtocolVersion:
      case TStatusConexao::csConnectionRejected_InvalidIdentifier:
        RegistrarLog(TLogType::ltError, "[StatusChanged] O broker " + BrokerHostNameTentativa() +
                                            " recusou a conexão: " + GetStatusMessage(AStatus));
        break;
      case TStatusConexao::csConnecting:
      case TStatusConexao::csReconnecting:
        break;
    }
    if (OnStatusChanged) OnStatusChanged(AStatus);
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[StatusChanged] Erro: ") + e.what());
  }
}

void TClientProtocol::DefinirMetricas(const std::string& database) {
  auto& registro = base::metrics::Registro::global();
  metricas_.database = database;
  // Each counter series is labelled with the database name; contarMensagem counts nothing until
  // this has set that name.
  metricas_.reconexoes = registro
                             .contador("krx_messaging_reconnects_total",
                                       "Connections to the broker after the first one.", {"database"})
                             .serie({database});
  metricas_.descartesRemontagem =
      registro
          .contador("krx_messaging_reassembly_drops_total",
                    "Multi-packet messages dropped before they were complete.", {"database"})
          .serie({database});
  metricas_.descartesFila = registro
                                .contador("krx_messaging_listener_drops_total",
                                          "Received messages dropped because the listener queue was full.",
                                          {"database"})
                                .serie({database});
}

void TClientProtocol::contarMensagem(bool recebida, const std::string& tipo) const {
  if (metricas_.database.empty()) return;
  // The static counter families are created once per process and shared by every client; each
  // client adds to its own series by labelling it with its database.
  static auto& recebidas = base::metrics::Registro::global().contador(
      "krx_messaging_messages_received_total", "Messages received and handed on, by tipo.", {"database", "tipo"});
  static auto& enviadas = base::metrics::Registro::global().contador(
      "krx_messaging_messages_sent_total", "Messages sent, by tipo.", {"database", "tipo"});
  (recebida ? recebidas : enviadas).serie({metricas_.database, tipo}).inc();
}

void TClientProtocol::AnunciarConexao() {
  // The subscriptions ("/MSG/+/" + ID and "/CREDENCIAL") were made when the broker accepted the connection.
  routerId_.clear();
  // Announces this session to the router, then asks for a route for the client's own instance
  // name.
  SendMessage("ROUTER", "sys.router", "add", DescricaoToString(GetInformacoesCliente()));
  // The router's answer names its session: router control messages are taken from that session only.
  PesquisaRota(FNomeInstancia);
}

void TClientProtocol::TryConnect() {
  // The timer is paused first so it does not fire again while this attempt is running.
  // StatusChanged restarts it on a failed attempt; after an exception here, PingStrategy restarts
  // it once it finds no connection.
  FTimerConnect->PauseThread();
  if (FStopping.load()) return;
  try {
    if (FNumeroConexao.load() == 0) {
      RegistrarLog(TLogType::ltInfo, "Resetando componente fTTMSMQTTClient...");
      CriarMQTTClient();
      RegistrarLog(TLogType::ltInfo, "Componente fTTMSMQTTClient resetado com sucesso!");
    }
    const auto lista = ListaConexao();
    const auto externa = ListaConexaoExterna();
    std::string entrada;
    // Rotation with 2 local and 1 external entries, external counter at 0: numero 1 and 2 pick
    // local entries 1 and 2; numero 3 picks external 1; numero 4 runs past both lists, so both
    // counters reset and local entry 1 is used. The next numero is 2.
    const int numero = ++FNumeroConexao;
    if (numero <= static_cast<int>(lista.size())) {
      entrada = lista[static_cast<std::size_t>(numero - 1)];
    } else {
      const int externo = ++FNumeroConexaoExterna;
      if (externo <= static_cast<int>(externa.size())) {
        entrada = externa[static_cast<std::size_t>(externo - 1)];
      } else if (lista.empty()) {
        FNumeroConexaoExterna.store(1);
        if (externa.empty()) throw MensageriaError("Nenhuma conexão definida");
        entrada = externa.front();
      } else {
        FNumeroConexao.store(1);
        FNumeroConexaoExterna.store(0);
        entrada = lista.front();
      }
    }
    ConnectEndpoint(entrada);
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[Try Connect] Erro: ") + e.what());
  }
}

void TClientProtocol::PingStrategy() {
  // Partly received messages that have stalled are dropped on every tick, whether or not the
  // client is connected.
  DescartarRemontagensParadas();
  try {
    const auto conn = mqtt();
    if (conn && conn->connected()) {
      const TDateTime agora = krx::now();
      // A ping goes out once pingRequestSeconds have passed since the last one; the router's reply
      // is expected to move FPingResponseTime past FPingRequestTime.
      if (segundosEntre(agora, FPingRequestTime) >= timings_.pingRequestSeconds) {
        RegistrarLog(TLogType::ltStatus, "PING");
        FPingRequestTime = agora;
        SendMessage(SessionID(), "sys.router", "ping", "");
      }
      // The socket is closed only when the last request is at least pingTimeoutSeconds old and no
      // response has arrived since it was sent.
      if (segundosEntre(agora, FPingRequestTime) >= timings_.pingTimeoutSeconds &&
          FPingResponseTime < FPingRequestTime) {
        RegistrarLog(TLogType::ltWarning, "[PingStrategy] Sem resposta do ping, forçando desconexão...");
        try {
          conn->closeSocket();
          RegistrarLog(TLogType::ltWarning, "[PingStrategy] Sem resposta do ping, desconexão forçada com sucesso!");
        } catch (const std::exception&) {
          RegistrarLog(TLogType::ltError,
                       "[PingStrategy] Sem resposta do ping, desconexão forçada com erro, forçando destruição do "
                       "componente...");
        }
      }
      return;
    }
    RegistrarLog(TLogType::ltWarning, "[PingStrategy] Forçando desconexão...");
    try {
      if (conn) conn->closeSocket();
      RegistrarLog(TLogType::ltWarning, "[PingStrategy] desconexão forçada com sucesso!");
    } catch (const std::exception&) {
      RegistrarLog(TLogType::ltError, "[PingStrategy] desconexão forçada com erro, forçando destruição do componente...");
    }
    // Without a connection, the connect timer is restarted only if it is paused and auto-reconnect
    // is on, which covers a TryConnect that stopped on an exception.
    if (FTimerConnect->IsPaused() && FAutoReconnect.load()) {
      RegistrarLog(TLogType::ltWarning, "[PingStrategy] efetuando restart na thread FTimerConnect...");
      FTimerConnect->RestartThread();
      RegistrarLog(TLogType::ltWarning, "[PingStrategy] efetuado restart na thread FTimerConnect com sucesso!");
    }
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[PingStrategy] Erro: ") + e.what());
  }
}

}  // namespace krx::messaging
