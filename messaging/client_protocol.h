// TClientProtocol: the system's messaging client. One broker session (MQTT 3.1.1) with reconnection and
// liveness pings, the router protocol and route table, routing of outgoing messages (held while no route
// is known), packets for large bodies and files, and delivery of incoming messages to the owner's
// handlers and to registered listeners.
//
// Threads: received publications, status changes and the two timers run on the event loop given to the
// constructor, one at a time. Every SendMessage form runs on the shared send pool; ReplyMessage and
// PesquisaRota run the routing step on the caller's thread. Listeners run each on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/metrics.h"
#include "base/event_loop.h"
#include "base/thread_annotations.h"
#include "messaging/prot_msg.h"
#include "messaging/settings.h"

namespace krx::messaging {

class MqttConnection;
class TTimerThread;

/// Connection status; values 1 to 5 are the CONNACK refusal codes of MQTT 3.1.1.
enum class TStatusConexao {
  csNotConnected = 0,
  csConnectionRejected_InvalidProtocolVersion = 1,
  csConnectionRejected_InvalidIdentifier = 2,
  csConnectionRejected_ServerUnavailable = 3,
  csConnectionRejected_InvalidCredentials = 4,
  csConnectionRejected_ClientNotAuthorized = 5,
  csConnectionLost = 6,
  csConnecting = 7,
  csReconnecting = 8,
  csConnected = 9,
};

/// Errors raised by the client's operations (texts as the operators know them, e.g. "Nenhuma conexão definida").
class MensageriaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Receives every incoming message on a one-shot thread of its own (a copy per listener and message).
class IKRXMensageriaListenerNewMsg {
 public:
  virtual ~IKRXMensageriaListenerNewMsg() = default;
  /// Sender is always null. An exception thrown here is dropped.
  virtual void NovaMensagem(void* Sender, const TProtMsg& Mensagem) = 0;
};

/// Periods and limits; the defaults are the production values, tests shorten them.
struct ClientTimings {
  std::chrono::milliseconds connectPeriod{10000};  // reconnect timer
  std::chrono::milliseconds pingPeriod{10000};     // ping timer
  int pingRequestSeconds = 60;                     // a ping when this long since the last one
  int pingTimeoutSeconds = 30;                     // drop when no answer this long after a ping
  int fileAckTimeoutSeconds = 240;                 // file packet acknowledgement
  int heldMessageSeconds = 30;                     // messages waiting for a route
  int reassemblyMaxAgeSeconds = 300;               // multi-packet message without a packet this long: dropped
  std::chrono::milliseconds instanceProbeConnectWait{15000};  // ExisteNomeInstancia: probe connection bound
  int instanceProbeLooks = 501;                                // ExisteNomeInstancia: looks, 10 ms apart
  int connectTimeoutSeconds = 30;                              // CONNACK of one attempt
};

struct RMsgSemRota {
  TProtMsg Mensagem;
  TDateTime Data = 0.0;
};

struct RArquivoEmTransf {
  TDateTime UltimoEnvio = 0.0;
  TDateTime UltimaConfimacao = 0.0;
  bool Cancelar = false;
  std::uint64_t Confirmacoes = 0;  // acknowledgements received so far
};

struct TProClienteArquivo {
  std::string ID;
  std::string Bytes;
  TDateTime Inicio = 0.0;
  std::string Remetente;        // session that publishes the packets
  TDateTime UltimoPacote = 0.0;  // when the last packet arrived
};

class TClientProtocol {
 public:
  /// The loop must outlive the client; it runs the client's handlers and timers.
  explicit TClientProtocol(base::EventLoop& loop, MensageriaSettings settings = {}, ClientTimings timings = {});
  /// Disconnects (the broker publishes the will), stops the timers and waits for this client's sends.
  /// Must not be called from one of this client's own handlers.
  ~TClientProtocol();
  TClientProtocol(const TClientProtocol&) = delete;
  TClientProtocol& operator=(const TClientProtocol&) = delete;

  // Identity and description; set before Connect.
  std::string ID() const { return SessionID(); }
  const std::string& Grupo() const { return FGrupo; }
  void SetGrupo(std::string v) { FGrupo = std::move(v); }
  const std::string& SubGrupo() const { return FSubGrupo; }
  void SetSubGrupo(std::string v) { FSubGrupo = std::move(v); }
  const std::string& NomeInstancia() const { return FNomeInstancia; }
  void SetNomeInstancia(std::string v) { FNomeInstancia = std::move(v); }
  const std::string& Nome() const { return FNome; }
  void SetNome(std::string v) { FNome = std::move(v); }
  const std::string& Versao() const { return FVersao; }
  void SetVersao(std::string v) { FVersao = std::move(v); }
  const std::string& Descricao() const { return FDescricao; }
  void SetDescricao(std::string v) { FDescricao = std::move(v); }
  const std::string& Propriedades() const { return FPropriedades; }
  void SetPropriedades(std::string v) { FPropriedades = std::move(v); }
  const std::string& Dominio() const { return FDominio; }
  void SetDominio(std::string v) { FDominio = std::move(v); }
  const std::string& Metodos() const { return FMetodos; }
  void SetMetodos(std::string v) { FMetodos = std::move(v); }
  const std::string& Eventos() const { return FEventos; }
  void SetEventos(std::string v) { FEventos = std::move(v); }
  int Disponibilidade() const { return FDisponibilidade.load(); }
  /// Stores the value and announces the client to the router again ("add").
  void SetDisponibilidade(int v);
  TComunicationType TipoComunicacao() const { return FTipoComunicacao.load(); }
  void SetTipoComunicacao(TComunicationType v) { FTipoComunicacao.store(v); }
  bool ConhecerRotaAoReceberMensagem() const { return FConhecerRotaAoReceberMensagem.load(); }
  void SetConhecerRotaAoReceberMensagem(bool v) { FConhecerRotaAoReceberMensagem.store(v); }
  bool NomeDeInstanciaUnica() const { return FNomeDeInstanciaUnica.load(); }
  void SetNomeDeInstanciaUnica(bool v) { FNomeDeInstanciaUnica.store(v); }
  /// Endpoint entries "host:user:password" (the port comes from the settings).
  std::vector<std::string> ListaConexao() const;
  void SetListaConexao(const std::vector<std::string>& lista);
  std::vector<std::string> ListaConexaoExterna() const;
  bool AutoReconnect() const { return FAutoReconnect.load(); }
  void SetAutoReconnect(bool v) { FAutoReconnect.store(v); }
  bool ConexaoExterna() const { return FConexaoExterna; }
  /// Ignored while connected or unchanged; otherwise replaces the fallback list (true: the configured cloud
  /// hosts with the alternative credential; false: empty).
  void SetConexaoExterna(bool v);
  /// Host of the current connection while connected, empty otherwise.
  std::string BrokerHostNameConnected() const;
  /// Host of the last connection attempt (diagnostics).
  std::string BrokerHostNameTentativa() const;

  // Events. Assign before Connect. Threads: OnReciveMsg, OnReciveMsg2, OnStatusChanged and
  // OnIsLiveRequest on the event loop; OnSendMsg, AoConcluirEnvioArquivo and AoAbortarEnvioArquivo on the
  // sending thread; OnLog on any thread.
  std::function<void(const TProtMsg&)> OnReciveMsg;
  std::function<void(TClientProtocol&, const TProtMsg&)> OnReciveMsg2;
  std::function<void(const TProtMsg&)> OnSendMsg;
  std::function<void(const TProtMsg&)> AoConcluirEnvioArquivo;
  std::function<void(const TProtMsg&)> AoAbortarEnvioArquivo;
  std::function<void(TStatusConexao)> OnStatusChanged;
  std::function<void(std::string& pMensagem, bool& pIsLive)> OnIsLiveRequest;
  std::function<void(TLogType, const std::string&)> OnLog;

  // Session.
  /// First owner entry (or the first fallback entry). Throws MensageriaError ("Nenhuma conexão definida",
  /// "Nome Obrigatorio", ...). The connection proceeds on the client's threads.
  void Connect();
  void Connect(int pNumeroConexao);
  bool Connected() const;
  /// Empties routes and held messages and closes the network connection without DISCONNECT.
  void Disconnect();
  std::string SessionID() const;
  static std::string GetStatusMessage(TStatusConexao AStatus);
  TStatusConexao RetornarStatus() const;
  bool MQTTClientSessionHasOutgoingPackets() const;

  // Sending (see the header comment for threads).
  void SendMessage(const TProtMsg& pMensagem);
  void SendMessage(const std::string& pIDDestino, const std::string& pTipo, const std::string& pAcao,
                   const std::string& pMensagem);
  bool SendMessage(const std::string& pNome, const std::string& pParametro1, const std::string& pTipo,
                   const std::string& pAcao, const std::string& pControle, const std::string& pMensagem,
                   bool pPesquisa, const std::string& pParametro2, const std::string& pParametro3);
  /// Returns the new message's ID. A pControle beginning with "B" sends the file named by pMensagem.
  std::string SendMessage(const std::string& pNome, const std::string& pParametro1, const std::string& pTipo,
                          const std::string& pAcao, const std::string& pControle, const std::string& pMensagem,
                          const std::string& pParametro2, const std::string& pParametro3);
  /// Answer carrying the request's ID; routed on the calling thread.
  void ReplyMessage(const std::string& AID, const std::string& ADestinatario, const std::string& ATipo,
                    const std::string& AAcao, const std::string& AReservado1, const std::string& AReservado2,
                    const std::string& AReservado3, const std::string& AConteudo);
  void RegisterListener(std::shared_ptr<IKRXMensageriaListenerNewMsg> pListener);
  void UnregisterListener(const std::shared_ptr<IKRXMensageriaListenerNewMsg>& pListener);
  /// Cancels the running file transfer of that message ID; nothing when there is none.
  void AbortarEnvioArquivo(const std::string& pId);

  // Routes.
  TProClienteDescricao GetInformacoesCliente() const;
  void AdicionarRota(const std::string& pInfo);
  void PesquisaRota(const std::string& pNome);
  void PesquisaRota(const std::string& pGrupo, const std::string& pSubGrupo);
  std::string RetornarRotas() const;
  /// Probes with a second connection whether a client with that instance name is connected; waits at
  /// most for the probe's connection bound plus about five seconds. Call from the event loop's thread
  /// (pending loop work is processed while waiting) or from any other thread.
  bool ExisteNomeInstancia(const std::string& pNome);
  int IndiceRota(const std::string& pID) const;
  /// Throws MensageriaError for a point-to-point client when two routes match.
  bool ExisteRota(const std::string& Destino) const;
  std::vector<TProClienteDescricao> Rotas() const;

  /// Number of held messages (diagnostics and tests).
  std::size_t QuantidadeMsgsSemRota() const;

  /// Counts this client's traffic in the process's metrics with the label database=`database`: messages
  /// received and sent by "Tipo", reconnects, dropped reassemblies and listener deliveries. Call once, before
  /// Connect; a client without it counts nothing.
  void DefinirMetricas(const std::string& database);

 private:
  // Guards handlers queued on the event loop (and listener tasks) against running after the client is gone.
  // Recursive because ExisteNomeInstancia runs pending loop work, possibly of this same client, from inside
  // a handler.
  struct Vida {
    std::recursive_mutex mutex;
    bool viva = true;
  };

  // Session (client_protocol.cpp).
  void CriarMQTTClient();
  std::string GerarNovoID();
  void ConnectEndpoint(const std::string& entrada);
  void ConnectHost(const std::string& host, const std::string& user, const std::string& password);
  void StatusChanged(TStatusConexao AStatus, std::uint64_t geracao);
  void AnunciarConexao();
  void TryConnect();
  void PingStrategy();
  void RegistrarLog(TLogType tipo, const std::string& texto) const;
  void postar(std::function<void()> tarefa);
  void iniciarTarefa(std::function<void()> tarefa);
  std::shared_ptr<MqttConnection> mqtt() const;
  void limparRotasEMsgs();

  // Sending and receiving (client_send.cpp).
  void SendMessageProc(TProtMsg msg, bool raw, const std::string& alvo);
  void CortarPacotes(TProtMsg& msg, const std::string& alvo, std::string& trace);
  bool EnviarPacoteArquivo(TProtMsg& msg, std::string& buffer, std::int64_t p, int& n, bool ultimo,
                           const std::string& alvo);
  void SendMessageLocal(const TProtMsg& msg, const std::string& alvo);
  void GuardarMsgSemRota(const TProtMsg& msg);
  void LiberarMsgsSemRota();
  /// `remetente`: the sending session named by the topic ("" for "/CREDENCIAL").
  void ClientePublishReceived(const std::string& payload, const std::string& remetente);
  static std::string RemetenteDoTopico(const std::string& topico);
  /// Appends a text packet to its reassembly buffer within the limits; false (buffer dropped, logged) over them.
  bool AcrescentarPacote(std::size_t k, const std::string& bytes);
  void DescartarRemontagens(const std::string& motivo);
  void DescartarRemontagensParadas();
  void ExternarMensagem();
  bool EnviosAbortados(TDateTime inicio) const;

  // Router protocol (client_router.cpp).
  /// A route search ("pesq" / "pesq.lista") to the router, sent on the caller's thread.
  void EnviarPesquisaRouter(const std::string& pAcao, const TProClienteDescricao& pFiltro);
  bool ResponderIsLive();
  void TratarMsgRouter(const std::string& remetente);
  /// Whether a router control message ("credencial", "add", "del", "pesq.result") comes from the router's
  /// session; learns that session from the first answer. Logs what it drops.
  bool DoRouter(const TProtMsg& m, const std::string& remetente);
  void ReceberCheckName(const TProtMsg& msg);

  /// The metrics of DefinirMetricas (handles that count nothing before it).
  struct Metricas {
    std::string database;
    base::metrics::Contador reconexoes, descartesRemontagem, descartesFila;
    std::atomic<bool> conectouAntes{false};
  };
  void contarMensagem(bool recebida, const std::string& tipo) const;

  base::EventLoop& loop_;
  Metricas metricas_;
  MensageriaSettings settings_;
  ClientTimings timings_;
  std::shared_ptr<Vida> vida_;

  std::string FNome, FNomeInstancia, FGrupo, FSubGrupo;
  std::string FVersao, FDescricao, FPropriedades, FDominio, FMetodos, FEventos;
  std::atomic<int> FDisponibilidade{50};
  std::atomic<TComunicationType> FTipoComunicacao{TComunicationType::ctApenasPontoAPonto};
  std::atomic<bool> FConhecerRotaAoReceberMensagem{false};
  std::atomic<bool> FNomeDeInstanciaUnica{true};

  mutable std::mutex listasMutex_;
  std::vector<std::string> FListaConexao;          // guarded by listasMutex_
  std::vector<std::string> FListaConexaoExterna;   // guarded by listasMutex_
  bool FConexaoExterna = true;
  std::atomic<int> FNumeroConexao{0};
  std::atomic<int> FNumeroConexaoExterna{0};
  std::atomic<bool> FAutoReconnect{true};
  std::atomic<bool> FStopping{false};

  mutable std::mutex idMutex_;
  std::string FUltimoCodigoGUID;  // guarded by idMutex_
  std::string clientId_;          // guarded by idMutex_

  mutable std::mutex mqttMutex_;
  std::shared_ptr<MqttConnection> mqtt_;  // guarded by mqttMutex_
  std::uint64_t geracao_ = 0;             // guarded by mqttMutex_
  std::string hostTentativa_;             // guarded by mqttMutex_
  std::string usuarioTentativa_;          // guarded by mqttMutex_
  std::string usuarioTentativa() const;
  std::string routerId_;                  // event loop only: the router's session on this connection

  std::unique_ptr<TTimerThread> FTimerConnect;
  std::unique_ptr<TTimerThread> FTimerPing;
  TDateTime FPingRequestTime = 0.0;   // event loop only
  TDateTime FPingResponseTime = 0.0;  // event loop only
  std::atomic<TDateTime> FDtUltimoEnvio{0.0};
  std::atomic<TDateTime> FDataAbortarEnvios{0.0};

  mutable std::mutex rotasMutex_;
  std::vector<TProClienteDescricao> FRotas;  // guarded by rotasMutex_

  mutable std::mutex FCriticalMsgSemRota;
  std::vector<RMsgSemRota> FMsgsSemRota;  // guarded by FCriticalMsgSemRota

  mutable std::mutex FCriticalOutgoing;

  mutable std::mutex transfMutex_;
  std::map<std::string, RArquivoEmTransf> FArquivosEmTransf;  // guarded by transfMutex_

  std::vector<TProClienteArquivo> FArquivos;  // event loop only
  TProtMsg xMsgRetorno;                       // event loop only

  mutable base::Mutex listenersMutex_;
  std::vector<std::shared_ptr<IKRXMensageriaListenerNewMsg>> FListeners GUARDED_BY(listenersMutex_);

  // ExisteNomeInstancia probe state.
  std::string FNomeInstanciaChecar;  // set before the probe connects
  std::atomic<bool> FEncontrado{false};

  // Sends in flight on the pool; the destructor waits for them.
  std::mutex tarefasMutex_;
  std::condition_variable tarefasCv_;
  int tarefas_ = 0;
};

}  // namespace krx::messaging
