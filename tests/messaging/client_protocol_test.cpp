// TClientProtocol against a real mosquitto broker and the router stand-in.
#include "messaging/client_protocol.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>

#include <nlohmann/json.hpp>

#include "base/codepage.h"
#include "messaging/file_packets.h"
#include "messaging/mqtt_connection.h"
#include "messaging/timer_thread.h"
#include "tests/messaging/test_support.h"
#include "tests/support/net.h"
#include "tools/krx-router/router.h"

namespace krx::messaging {
namespace {

using testing::Recorder;
using testing::TempDir;
using testing::TestBroker;
using testing::waitFor;
using krx::testing::Processo;

// The test timings: connection attempts and the periodic checks come round every 200 ms so
// reconnects land inside a test's waits, and pings are pushed an hour away. Tests copy this value
// and override one field each, such as the ping, the file acknowledgement time-out or the
// reassembly age.
ClientTimings tempoRapido() {
  ClientTimings t;
  t.connectPeriod = std::chrono::milliseconds(200);
  t.pingPeriod = std::chrono::milliseconds(200);
  t.pingRequestSeconds = 3600;  // no pings unless a test asks for them
  t.instanceProbeLooks = 150;
  return t;
}

// The state one client's callbacks write from the client's own threads. conectados counts only
// csConnected transitions, so two means one reconnect, and status keeps every transition in order
// for tests that count refusals.
struct ClienteTeste {
  Recorder rec;
  std::atomic<int> conectados{0};
  std::vector<TStatusConexao> status;  // guarded by statusMutex
  std::mutex statusMutex;
  std::unique_ptr<TClientProtocol> cli;
};

class ClientProtocolTest : public ::testing::Test {
 protected:
  // The loop runs before any client or router exists, because clients are built on it and post
  // their work to it.
  void SetUp() override {
    loop_.start();
    iniciarRouter(false);
  }

  // Clients go first, then the router, then the loop: the clients were built on loop_ and must be
  // torn down while it still runs.
  void TearDown() override {
    clientes_.clear();
    router_.reset();
    loop_.stop();
  }

  // Replaces the router with one whose pesqComAdd is set as asked. The old one is reset first, so
  // at no time do two routers run on the broker.
  void iniciarRouter(bool pesqComAdd) {
    router_.reset();
    tools::RouterOptions o;
    o.port = broker_.port();
    o.user = broker_.user();
    o.password = broker_.password();
    o.pesqComAdd = pesqComAdd;
    router_ = std::make_unique<tools::Router>(o);
    router_->start();
    ASSERT_TRUE(waitFor([&] { return router_->connected(); }));
  }

  // A client counts as registered only when the router's table holds an entry matching both its
  // current session ID and its instance name; after a reconnect the old entry no longer matches.
  bool registrado(const TClientProtocol& c) {
    for (const auto& d : router_->clientes()) {
      if (d.ID == c.SessionID() && d.NomeInstancia == c.NomeInstancia()) return true;
    }
    return false;
  }

  // Only the port is taken from the test broker; every other messaging setting keeps its default.
  MensageriaSettings settings() const {
    MensageriaSettings s;
    s.Porta = broker_.port();
    return s;
  }

  // Builds a client in group SERVER and sub-group PROCESSAMENTO with its name and instance name
  // both set to `instancia`. With `conectar` false it is only built, so a test can connect it
  // itself or expect it to fail; an empty `entrada` means the test broker's own entry.
  ClienteTeste& novoCliente(const std::string& instancia, const std::function<void(TClientProtocol&)>& ajustar = {},
                            ClientTimings t = tempoRapido(), bool conectar = true, std::string entrada = "") {
    auto ct = std::make_unique<ClienteTeste>();
    ct->cli = std::make_unique<TClientProtocol>(loop_, settings(), t);
    auto& c = *ct->cli;
    c.SetNome(instancia);
    c.SetNomeInstancia(instancia);
    c.SetGrupo("SERVER");
    c.SetSubGrupo("PROCESSAMENTO");
    c.SetVersao("1.0.51");
    c.SetConexaoExterna(false);
    c.SetListaConexao({entrada.empty() ? broker_.entrada() : entrada});
    // The ClienteTeste lives on the heap behind a unique_ptr, so this pointer and the returned
    // reference stay valid when clientes_ grows or loses other elements.
    auto* raw = ct.get();
    c.OnLog = [raw](TLogType tipo, const std::string& texto) { raw->rec.log(tipo, texto); };
    c.OnReciveMsg = [raw](const TProtMsg& m) { raw->rec.message(m); };
    c.OnStatusChanged = [raw](TStatusConexao s) {
      std::lock_guard lock(raw->statusMutex);
      raw->status.push_back(s);
      if (s == TStatusConexao::csConnected) ++raw->conectados;
    };
    // `ajustar` runs before Connect, so a replaced handler or mode is already in place when the
    // first message arrives.
    if (ajustar) ajustar(c);
    if (conectar) {
      c.Connect();
      // EXPECT rather than ASSERT, so a failed registration is reported but the caller still gets
      // a client back.
      EXPECT_TRUE(waitFor([&] { return registrado(c); })) << instancia << " not registered";
    }
    clientes_.push_back(std::move(ct));
    return *clientes_.back();
  }

  // A predicate for Recorder::countMessages that matches on the exact Tipo, letter case included.
  static auto deTipo(const std::string& tipo) {
    return [tipo](const TProtMsg& m) { return m.Tipo == tipo; };
  }

  TestBroker broker_;
  base::EventLoop loop_;
  std::unique_ptr<tools::Router> router_;
  std::vector<std::unique_ptr<ClienteTeste>> clientes_;
};

// Two clients: one registers, the other learns of it, then a message with a '|' inside its body
// goes from one to the other.
TEST_F(ClientProtocolTest, RegistersLearnsRoutesAndDelivers) {
  auto& b = novoCliente("B_inst");
  auto& a = novoCliente("A_inst");
  // B hears A's registration through the router.
  ASSERT_TRUE(waitFor([&] { return b.cli->IndiceRota(a.cli->SessionID()) != -1; }));
  // A registered after B, so it never heard B's registration; it learns B only from the search its
  // first send starts, as checked after delivery.
  EXPECT_EQ(a.cli->IndiceRota(b.cli->SessionID()), -1);

  // The body holds "|" and a non-ASCII "á", so it must come through unchanged.
  a.cli->SendMessage("B_inst", "teste", "eco", "olá|mundo");
  ASSERT_TRUE(waitFor([&] { return b.rec.countMessages(deTipo("teste")) == 1; }));
  const auto m = b.rec.messages().back();
  EXPECT_EQ(m.Mensagem, "olá|mundo");
  EXPECT_EQ(m.IDOrigem, a.cli->SessionID());
  EXPECT_EQ(m.IDDestino, b.cli->SessionID());
  // The text control ends at the Cp1252 length minus one: "olá|mundo" has nine characters and
  // gives 8, as the five-million-character body of a later test gives 4999999.
  EXPECT_EQ(m.Controle, "SFIM:8");
  // A learned B's route from the search answer.
  EXPECT_NE(a.cli->IndiceRota(b.cli->SessionID()), -1);
  // RetornarRotas returns text in which every route has its own "   ID: <session>" line ending in
  // CRLF.
  EXPECT_NE(a.cli->RetornarRotas().find("   ID: " + b.cli->SessionID() + "\r\n"), std::string::npos);

  // The will: B leaves without a clean disconnect and A loses its route.
  const auto idB = b.cli->SessionID();
  // Erasing the first entry destroys B's client without any Disconnect call.
  clientes_.erase(clientes_.begin());
  EXPECT_TRUE(waitFor([&] { return a.cli->IndiceRota(idB) == -1; }));
}

// A send to a name nobody carries yet is held back until that name's route appears.
TEST_F(ClientProtocolTest, HeldMessageGoesOutWhenTheRouteArrives) {
  auto& a = novoCliente("A_inst");
  a.cli->SendMessage("C_inst", "teste", "espera", "guardada");
  // The held message is counted by QuantidadeMsgsSemRota as soon as it is queued.
  ASSERT_TRUE(waitFor([&] { return a.cli->QuantidadeMsgsSemRota() == 1; }));
  auto& c = novoCliente("C_inst");
  ASSERT_TRUE(waitFor([&] { return c.rec.countMessages(deTipo("teste")) == 1; }));
  EXPECT_EQ(c.rec.messages().back().Mensagem, "guardada");
  // Once the route arrives the held message goes out and the queue is empty again.
  EXPECT_EQ(a.cli->QuantidadeMsgsSemRota(), 0u);
}

// A client set to ctParaTodos sends one message to every route of a name; a point-to-point client
// refuses such a name.
TEST_F(ClientProtocolTest, ParaTodosReachesEveryRouteOfTheName) {
  auto& a = novoCliente("A_inst", [](TClientProtocol& c) { c.SetTipoComunicacao(TComunicationType::ctParaTodos); });
  std::vector<ClienteTeste*> multi;
  for (int i = 0; i < 3; ++i) {
    // Instance names are not exclusive here, so the three clients named "Multi" do not remove each
    // other as in the exclusive-name test.
    multi.push_back(&novoCliente("Multi", [](TClientProtocol& c) { c.SetNomeDeInstanciaUnica(false); }));
  }
  // All three routes must be known before sending, or only part of them would get the message.
  ASSERT_TRUE(waitFor([&] {
    int n = 0;
    for (const auto& r : a.cli->Rotas()) n += r.NomeInstancia == "Multi";
    return n == 3;
  }));
  a.cli->SendMessage("Multi", "teste", "todos", "x");
  for (auto* m : multi) {
    ASSERT_TRUE(waitFor([&] { return m->rec.countMessages(deTipo("teste")) == 1; }));
    // Each copy is addressed to its own session ID, not to a shared one.
    EXPECT_EQ(m->rec.messages().back().IDDestino, m->cli->SessionID());
  }
  // A point-to-point client refuses a name that several routes carry.
  auto& p = novoCliente("P_inst");
  // P keeps the default point-to-point mode, so a name carried by three routes gets only a log
  // line and no delivery.
  p.cli->SendMessage("Multi", "teste", "um", "y");
  ASSERT_TRUE(waitFor([&] { return p.rec.hasLog("apenas para um único destinatário"); }));
}

// A large body is cut into packets by character count, and a multi-byte character on a cut must
// not be split.
TEST_F(ClientProtocolTest, LargeTextBodyTravelsInThreePackets) {
  auto& b = novoCliente("B_inst");
  std::vector<std::string> controles;
  std::mutex m;
  auto& a = novoCliente("A_inst", [&](TClientProtocol& c) {
    // OnSendMsg sees each outgoing packet, so the controls of the "teste" packets show where the
    // body was cut.
    c.OnSendMsg = [&](const TProtMsg& msg) {
      std::lock_guard lock(m);
      if (msg.Tipo == "teste") controles.push_back(msg.Controle);
    };
  });
  // Five million characters; a two-byte "ç" sits on the first cut and the body ends with "€".
  std::string corpo;
  // The body takes 5,000,003 bytes of UTF-8: 4,999,998 one-byte characters, two for "ç" and three
  // for "€".
  corpo.reserve(5'000'010);
  for (std::size_t i = 0; i < 5'000'000; ++i) {
    // Index 2,048,000 is the first character of the second packet, so the two-byte "ç" lies right
    // at the first cut.
    if (i == 2'048'000) {
      corpo += "ç";
    } else if (i == 4'999'999) {
      corpo += "€";
    } else {
      // Every 97th character is "|", the separator of the printed message fields, mixed with the
      // letters a to z.
      corpo.push_back(static_cast<char>(i % 97 == 0 ? '|' : 'a' + i % 26));
    }
  }
  // Cp1252Length counts one byte for each of "ç" and "€", so the text counts as 5,000,000
  // characters although it takes 5,000,003 bytes.
  ASSERT_EQ(base::Cp1252Length(corpo), 5'000'000u);
  a.cli->SendMessage("B_inst", "teste", "grande", corpo);
  // The streamed lambda is run only if the assertion fails; it then prints the first 300
  // characters of each log line of both clients and the controls A sent.
  ASSERT_TRUE(waitFor([&] { return b.rec.countMessages(deTipo("teste")) == 1; }, std::chrono::seconds(90)))
      << [&] {
           std::string t;
           for (auto& l : a.rec.logs()) t += "A " + l.substr(0, 300) + "\n";
           for (auto& l : b.rec.logs()) t += "B " + l.substr(0, 300) + "\n";
           for (auto& c : controles) t += "sent " + c + "\n";
           return t;
         }();
  // EXPECT_TRUE on == keeps gtest from printing both five-megabyte strings if they differ.
  EXPECT_TRUE(b.rec.messages().back().Mensagem == corpo);
  std::lock_guard lock(m);
  // Cuts at 2,048,000 and 4,096,000 characters, then the last packet of 903,999 characters ending
  // at 4,999,999.
  EXPECT_EQ(controles, (std::vector<std::string>{"S1:2048000", "S2:4096000", "SFIM:4999999"}));
}

// A file goes out packet by packet, each acknowledged by the receiver, and the sender is told once
// the whole file has arrived.
TEST_F(ClientProtocolTest, FileTravelsInAcknowledgedPackets) {
  TempDir dir;
  const auto origem = dir.path() / "dados.bin";
  std::string bytes(3'000'000, '\0');
  // A fixed seed gives the same three million bytes on every run.
  std::mt19937 gerador(7);
  for (auto& ch : bytes) ch = static_cast<char>(gerador());
  std::ofstream(origem, std::ios::binary) << bytes;

  std::vector<std::string> recebidos;
  std::mutex m;
  auto& b = novoCliente("B_inst", [&](TClientProtocol& c) {
    // This handler replaces novoCliente's recorder, so B's Recorder sees none of these packets;
    // each packet is written to the "recebidos" folder under the name carried in Parametro1.
    c.OnReciveMsg = [&, pasta = dir.path() / "recebidos"](const TProtMsg& msg) {
      if (msg.Tipo != "arquivo.teste") return;
      GravarPacoteArquivo(msg, pasta, msg.Parametro1);
      std::lock_guard lock(m);
      recebidos.push_back(msg.Controle);
    };
  });
  std::atomic<int> concluidos{0};
  auto& a = novoCliente("A_inst", [&](TClientProtocol& c) {
    c.AoConcluirEnvioArquivo = [&](const TProtMsg& msg) {
      // Only the completion of the 3 MB transfer is counted; the empty file later ends with
      // BFIM:0.
      if (msg.Controle == "BFIM:3000000") ++concluidos;
    };
  });
  (void)b;
  // The eight-argument form takes the local path of the file to send after the type, action and a
  // "B" argument.
  a.cli->SendMessage("B_inst", "dados.bin", "arquivo.teste", "enviar", "B", origem.string(), "", "");
  ASSERT_TRUE(waitFor([&] { return concluidos.load() == 1; }, std::chrono::seconds(90)));
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(m);
    return recebidos.size() == 2;
  }));
  {
    std::lock_guard lock(m);
    // Two packets: the first of 2,048,000 bytes and the last of the remaining 952,000, closing the
    // count at 3,000,000.
    EXPECT_EQ(recebidos, (std::vector<std::string>{"B1:2048000", "BFIM:3000000"}));
  }
  std::ifstream lido(dir.path() / "recebidos" / "dados.bin", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(lido), {}) == bytes);

  // An empty file is one packet.
  const auto vazio = dir.path() / "vazio.bin";
  // A file of zero bytes still makes one packet.
  std::ofstream(vazio).close();
  a.cli->SendMessage("B_inst", "vazio.bin", "arquivo.teste", "enviar", "B", vazio.string(), "", "");
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(m);
    return recebidos.size() == 3;
  }));
  std::lock_guard lock(m);
  // The only packet of an empty file carries BFIM:0.
  EXPECT_EQ(recebidos.back(), "BFIM:0");
}

// A peer that registers with the router and never acknowledges file packets.
class PeerSilencioso {
 public:
  // Registers under the given instance name straight over MQTT and records every file packet it
  // gets without ever acknowledging any, so a sender stops after its first packet.
  PeerSilencioso(const TestBroker& broker, const std::string& instancia) {
    MqttConnection::Handlers h;
    h.onMessage = [this](std::string, std::string payload) {
      TProtMsg m;
      StringToProtMsg(m, payload);
      // Router traffic and anything else without a control starting with 'B' is ignored; only file
      // packets are kept.
      if (m.Controle.empty() || m.Controle.front() != 'B') return;  // router traffic
      std::lock_guard lock(mutex_);
      controles_.push_back(m.Controle);
    };
    conn_ = std::make_unique<MqttConnection>(std::move(h));
    MqttConnection::Options o;
    o.port = broker.port();
    o.host = "127.0.0.1";
    o.clientId = id_;
    o.user = broker.user();
    o.password = broker.password();
    // "/MSG/<sender>/<receiver>" topics: this receives what any sender addresses to this peer's
    // ID.
    o.subscriptions = {"/MSG/+/" + id_};
    conn_->connect(o);
    EXPECT_TRUE(waitFor([&] { return conn_->connected(); }));
    TProClienteDescricao d;
    d.NomeInstancia = instancia;
    d.ID = id_;
    d.Disponibilidade = 50;
    // A "sys.router"/"add" message to ROUTER carrying the peer's description is how this peer
    // enters the router's table.
    TProtMsg add;
    InicializarProtMsg(add);
    add.IDOrigem = id_;
    add.IDDestino = "ROUTER";
    add.Tipo = "sys.router";
    add.Acao = "add";
    add.Mensagem = DescricaoToString(d);
    conn_->publish("/MSG/" + id_ + "/ROUTER", ProtMsgToString(add));
  }
  std::vector<std::string> controles() {
    std::lock_guard lock(mutex_);
    return controles_;
  }

 private:
  // A fresh message code keeps the ID unique per run; it is initialised before the constructor
  // body uses it.
  std::string id_ = "SILENCIOSO" + GerarCodigoMensagem();
  std::mutex mutex_;
  std::vector<std::string> controles_;
  std::unique_ptr<MqttConnection> conn_;
};

// Both ways a stalled file transfer ends: an explicit abort and the acknowledgement time-out.
TEST_F(ClientProtocolTest, FileTransferEndsOnAbortAndOnTimeOut) {
  TempDir dir;
  const auto origem = dir.path() / "grande.bin";
  std::ofstream(origem, std::ios::binary) << std::string(2'500'000, 'x');
  PeerSilencioso peer(broker_, "Silencioso");
  ASSERT_TRUE(waitFor([&] {
    for (const auto& d : router_->clientes()) {
      if (d.NomeInstancia == "Silencioso") return true;
    }
    return false;
  }));

  // The abort case has a 240 s time-out, so only the abort can end it within the test's wait; the
  // time-out case waits 1 s for an acknowledgement.
  struct Case {
    const char* name;
    int timeoutSeconds;
    bool abortar;
    const char* texto;
  } cases[] = {
      {"abort", 240, true, "Cancelado o envio do arquivo."},
      {"time-out", 1, false, "Timeout na checagem do envio por pacotes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = tempoRapido();
    t.fileAckTimeoutSeconds = c.timeoutSeconds;
    std::vector<std::string> abortos;
    std::mutex m;
    // Each case gets its own instance name, since the same name twice would make the router remove
    // the first client.
    auto& a = novoCliente(std::string("A_") + c.name, [&](TClientProtocol& cli) {
      cli.AoAbortarEnvioArquivo = [&](const TProtMsg& msg) {
        std::lock_guard lock(m);
        abortos.push_back(msg.Mensagem);
      };
    }, t);
    // The peer lives across both cases, so each case counts only the packets after this point.
    const auto antes = peer.controles().size();
    const auto id = a.cli->SendMessage("Silencioso", "", "arquivo.teste", "enviar", "B", origem.string(), "", "");
    ASSERT_TRUE(waitFor([&] { return peer.controles().size() == antes + 1; }));
    // The 2,500,000-byte file goes out as a first packet of 2,048,000 bytes; the rest waits for an
    // acknowledgement that never comes.
    EXPECT_EQ(peer.controles().back(), "B1:2048000");
    if (c.abortar) {
      // An unknown transfer ID changes nothing: the check below expects exactly one abort.
      a.cli->AbortarEnvioArquivo("outro-id");  // no such transfer: nothing happens
      a.cli->AbortarEnvioArquivo(id);
    }
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(m);
      return abortos.size() == 1;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(abortos.front(), c.texto);
    // The 452,000-byte second packet is never sent, whichever way the transfer ended.
    EXPECT_EQ(peer.controles().size(), antes + 1);  // the last packet never went out
  }
}

// A ping every 2 s with 1 s to answer, so a connection that stays open but silent is noticed
// within a few seconds.
TEST_F(ClientProtocolTest, SilentConnectionIsDroppedByThePing) {
  auto t = tempoRapido();
  t.pingRequestSeconds = 2;
  t.pingTimeoutSeconds = 1;
  auto& a = novoCliente("A_ping", {}, t);
  // The first ping needs the route to the client itself, which a search brings; then it is answered.
  ASSERT_TRUE(waitFor([&] { return a.rec.hasLog("PING - Response"); }, std::chrono::seconds(15)));
  const auto id = a.cli->SessionID();
  // The broker is paused: the connection stays up but nothing answers, so only the ping can
  // notice.
  broker_.pause();
  ASSERT_TRUE(waitFor([&] { return a.rec.hasLog("[PingStrategy] Sem resposta do ping, forçando desconexão..."); },
                      std::chrono::seconds(15)));
  // On loss the client drops the session ID it had and will reconnect with a new one.
  ASSERT_TRUE(waitFor([&] { return a.rec.hasLog("[StatusChanged] Conexão perdida, trocando ID: " + id); }));
  broker_.resume();
  // Two csConnected transitions: the first connection and the reconnect after the broker resumes.
  ASSERT_TRUE(waitFor([&] { return a.conectados.load() == 2 && a.cli->Connected(); }, std::chrono::seconds(20)));
  EXPECT_NE(a.cli->SessionID(), id);
}

// The broker is killed and restarted; the client reconnects with a new session and registers
// again.
TEST_F(ClientProtocolTest, ReconnectsWithANewSessionAfterTheBrokerComesBack) {
  auto& a = novoCliente("A_inst");
  auto& b = novoCliente("B_inst");
  const auto id = a.cli->SessionID();
  broker_.kill();
  ASSERT_TRUE(waitFor([&] { return a.rec.hasLog("[StatusChanged] Conexão perdida, trocando ID: " + id); }));
  // Every learned route is dropped as soon as the connection is lost.
  EXPECT_TRUE(a.cli->Rotas().empty());
  broker_.start();
  ASSERT_TRUE(waitFor([&] { return a.conectados.load() == 2 && registrado(*a.cli); }, std::chrono::seconds(20)));
  EXPECT_NE(a.cli->SessionID(), id);
  EXPECT_TRUE(a.rec.hasLog("Resetando componente fTTMSMQTTClient..."));
  // One "[Connect] novo ID" line per session, so at least two after a reconnect.
  EXPECT_GE(a.rec.countLog("[Connect] novo ID: "), 2u);
  // Traffic flows again over the new session.
  ASSERT_TRUE(waitFor([&] { return registrado(*b.cli); }, std::chrono::seconds(20)));
  a.cli->SendMessage("B_inst", "teste", "de.novo", "1");
  EXPECT_TRUE(waitFor([&] { return b.rec.countMessages(deTipo("teste")) == 1; }));
}

// The connection entry is host:user:password, and a password holding colons must survive that
// split.
TEST_F(ClientProtocolTest, APasswordWithAColonLogsIn) {
  krx::testing::MosquittoBroker broker("krx_dois_pontos", "se:nha:com:dois");
  MensageriaSettings s;
  s.Porta = broker.port();
  TClientProtocol c(loop_, s, tempoRapido());
  c.SetNome("A_inst");
  c.SetNomeInstancia("A_inst");
  c.SetGrupo("SERVER");
  c.SetSubGrupo("PROCESSAMENTO");
  c.SetConexaoExterna(false);
  // Everything after the user is the password here, colons included.
  c.SetListaConexao({"127.0.0.1:krx_dois_pontos:se:nha:com:dois"});
  c.Connect();
  EXPECT_TRUE(waitFor([&] { return c.Connected(); }));
}

// A wrong password is refused, the refusal is reported with its reason, and the client keeps
// trying.
TEST_F(ClientProtocolTest, WrongCredentialsAreRefusedAndRetried) {
  // Built without connecting, since novoCliente would otherwise wait for a registration that never
  // happens.
  auto& a = novoCliente("A_inst", {}, tempoRapido(), false, "127.0.0.1:" + broker_.user() + ":errada");
  a.cli->Connect();
  const auto recusas = [&] {
    std::lock_guard lock(a.statusMutex);
    std::size_t n = 0;
    for (auto s : a.status) {
      n += s == TStatusConexao::csConnectionRejected_InvalidCredentials ||
           s == TStatusConexao::csConnectionRejected_ClientNotAuthorized;
    }
    return n;
  };
  // Two refusals prove the client tried again after the first.
  ASSERT_TRUE(waitFor([&] { return recusas() >= 2; }));
  EXPECT_EQ(a.conectados.load(), 0);
  // The refusal is logged with its reason, not only the new session ID of every attempt.
  EXPECT_TRUE(a.rec.hasLog("[StatusChanged] O broker 127.0.0.1 recusou o login de \"" + broker_.user() +
                           "\": Conexão rejeitada: "));
  EXPECT_FALSE(a.cli->Connected());
}

// Two clients with the same exclusive instance name: the older one is removed and stays down.
TEST_F(ClientProtocolTest, ExclusiveInstanceNameRemovesTheOlderClient) {
  auto& velho = novoCliente("Unico");
  // Control messages are taken from the router's session once the client knows it.
  ASSERT_TRUE(waitFor([&] { return velho.rec.hasLog("[Router] Sessão do router: ROUTER"); }));
  const auto idVelho = velho.cli->SessionID();
  auto& novo = novoCliente("Unico");
  ASSERT_TRUE(waitFor([&] {
    return velho.rec.hasLog(
        "Outra aplicação se conectou com o mesmo nome instância e esta possui a configuração para nome de instância "
        "único!");
  }));
  EXPECT_TRUE(velho.rec.hasLog("Meu ID: '" + idVelho + "' // Rota que ocasionou: " + novo.cli->SessionID()));
  EXPECT_TRUE(velho.rec.hasLog("Router: ROUTER"));
  ASSERT_TRUE(waitFor([&] { return !velho.cli->Connected(); }));
  // AutoReconnect is off, so the removed client does not come back and push the newer one out in
  // turn.
  EXPECT_FALSE(velho.cli->AutoReconnect());
  EXPECT_TRUE(waitFor([&] {
    return novo.rec.hasLog("Você ocasionou a derrubada de uma rota com o mesmo nome instância, verifique se está tudo "
                           "funcionando normalmente!");
  }));
  // The removed client stays down: its reconnect timer is paused and automatic reconnection is off.
  ASSERT_TRUE(waitFor([&] { return velho.rec.hasLog("[StatusChanged] Conexão perdida"); }));
  // Still one csConnected: the removed client never reconnected.
  EXPECT_EQ(velho.conectados.load(), 1);
  EXPECT_TRUE(registrado(*novo.cli));
}

// An "islive"/"get" request is answered by the client itself in any letter case, and a handler can
// report it busy.
TEST_F(ClientProtocolTest, AnswersIsLiveInAnyLetterCase) {
  auto& a = novoCliente("A_inst");
  std::atomic<bool> ocupado{false};
  auto& b = novoCliente("B_inst", [&](TClientProtocol& c) {
    // The handler leaves the defaults (alive, empty message) untouched unless the test marks B
    // busy.
    c.OnIsLiveRequest = [&](std::string& mensagem, bool& vivo) {
      if (ocupado.load()) {
        mensagem = "ocupado";
        vivo = false;
      }
    };
  });
  struct Case {
    const char* name;
    const char* tipo;
    const char* acao;
    bool ocupado;
    const char* p1;
    const char* mensagem;
  } cases[] = {
      {"lower case", "islive", "get", false, "True", ""},
      {"upper case", "ISLIVE", "GET", false, "True", ""},
      {"handler says no", "IsLive", "Get", true, "False", "ocupado"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ocupado.store(c.ocupado);
    // The reply keeps the request's Tipo in its case, so the count uses the case's own spelling.
    const auto antes = a.rec.countMessages(deTipo(c.tipo));
    const auto id = a.cli->SendMessage("B_inst", "", c.tipo, c.acao, "", "", "", "");
    ASSERT_TRUE(waitFor([&] { return a.rec.countMessages(deTipo(c.tipo)) == antes + 1; }));
    const auto r = a.rec.messages().back();
    EXPECT_EQ(r.ID, id);
    EXPECT_EQ(r.Acao, std::string(c.acao) + ".result");
    EXPECT_EQ(r.Parametro1, c.p1);
    EXPECT_EQ(r.Mensagem, c.mensagem);
    EXPECT_EQ(r.IDOrigem, b.cli->SessionID());
    // ordered_json keeps the keys in the order they were written, so the check below covers their
    // order.
    const auto info = nlohmann::ordered_json::parse(r.Parametro2);
    std::vector<std::string> chaves;
    for (const auto& [k, v] : info.items()) chaves.push_back(k);
    EXPECT_EQ(chaves, (std::vector<std::string>{"Usuario", "Computador", "IP", "MacAddress"}));
    EXPECT_FALSE(info["IP"].get<std::string>().empty());
  }
  // The query is answered, not handed to the receivers.
  EXPECT_EQ(b.rec.countMessages([](const TProtMsg& m) { return m.Acao == "get" || m.Acao == "GET"; }), 0u);
}

// ExisteNomeInstancia asks the network whether a name is in use, under both answer forms the
// router can give.
TEST_F(ClientProtocolTest, ExisteNomeInstanciaProbesTheNetwork) {
  auto& a = novoCliente("A_inst");
  novoCliente("Procurado");
  struct Case {
    const char* name;
    bool pesqComAdd;
  } cases[] = {{"table answer", false}, {"add answer", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new router for each case; pesqComAdd switches its answer between the table and "add"
    // messages.
    iniciarRouter(c.pesqComAdd);
    // The clients register again when the new router asks for credentials.
    ASSERT_TRUE(waitFor([&] { return router_->clientes().size() >= 2; }));
    EXPECT_TRUE(a.cli->ExisteNomeInstancia("Procurado"));
    EXPECT_FALSE(a.cli->ExisteNomeInstancia("Ninguem"));
  }
  // Called on the event thread too, where it keeps pending work moving.
  bool achou = false;
  // On the event thread itself the call must not block the work it waits for; postAndWait returns
  // false if the task could not run.
  ASSERT_TRUE(loop_.postAndWait([&] { achou = a.cli->ExisteNomeInstancia("Procurado"); }));
  EXPECT_TRUE(achou);
}

// A reply carries the request's ID, and its origin is the instance name rather than a session ID.
TEST_F(ClientProtocolTest, ReplyMessageCarriesTheRequestIdAndInstanceName) {
  novoCliente("db1_ProcessamentoServer", [](TClientProtocol& c) {
    c.OnReciveMsg = [&c](const TProtMsg& m) {
      if (m.Tipo == "versao" && m.Acao == "get") {
        c.ReplyMessage(m.ID, m.IDOrigem, "versao", m.Acao + ".result", "", "", "", "1.0.51");
      }
    };
  });
  auto& sup = novoCliente("Supervisor");
  const auto id = sup.cli->SendMessage("db1_ProcessamentoServer", "", "versao", "get", "", "", "", "");
  ASSERT_TRUE(waitFor([&] { return sup.rec.countMessages(deTipo("versao")) == 1; }));
  const auto r = sup.rec.messages().back();
  EXPECT_EQ(r.ID, id);
  EXPECT_EQ(r.Acao, "get.result");
  EXPECT_EQ(r.Mensagem, "1.0.51");
  // The origin is the instance name, as the test expects of ReplyMessage.
  EXPECT_EQ(r.IDOrigem, "db1_ProcessamentoServer");
}

// Counts "teste" messages and, when asked, throws after counting, so a failing listener still
// shows how many calls it got.
class ListenerTeste : public IKRXMensageriaListenerNewMsg {
 public:
  explicit ListenerTeste(bool falhar) : falhar_(falhar) {}
  void NovaMensagem(void* sender, const TProtMsg& m) override {
    EXPECT_EQ(sender, nullptr);
    if (m.Tipo == "teste") ++recebidas;
    if (falhar_) throw std::runtime_error("falha do ouvinte");
  }
  std::atomic<int> recebidas{0};

 private:
  bool falhar_;
};

// Listeners registered twice get each message once, a removed one gets none, and a throwing one
// does not stop the rest.
TEST_F(ClientProtocolTest, ListenersGetEachMessageOnce) {
  auto& b = novoCliente("B_inst");
  auto falho = std::make_shared<ListenerTeste>(true);
  auto bom = std::make_shared<ListenerTeste>(false);
  auto removido = std::make_shared<ListenerTeste>(false);
  b.cli->RegisterListener(falho);
  b.cli->RegisterListener(bom);
  // The second registration of the same listener adds nothing, as the count of exactly 2 shows.
  b.cli->RegisterListener(bom);
  b.cli->RegisterListener(removido);
  b.cli->UnregisterListener(removido);
  // Removing a listener that is no longer registered is allowed and changes nothing.
  b.cli->UnregisterListener(removido);
  auto& a = novoCliente("A_inst");
  a.cli->SendMessage("B_inst", "teste", "ouvintes", "1");
  a.cli->SendMessage("B_inst", "teste", "ouvintes", "2");
  // The failing listener was still called for both messages.
  ASSERT_TRUE(waitFor([&] { return bom->recebidas.load() == 2 && falho->recebidas.load() == 2; }));
  EXPECT_EQ(b.rec.countMessages(deTipo("teste")), 2u);
  EXPECT_EQ(removido->recebidas.load(), 0);
  // A listener's failure is logged with the command it failed on.
  EXPECT_TRUE(waitFor([&] { return b.rec.countLog("[Listener] Erro ao tratar \"teste\"/\"ouvintes\": falha do ouvinte") == 2; }));
}

// Reads the "Threads:" line of /proc/self/status; stoi skips the spaces after the colon, and -1
// comes back when no such line is found.
int threadsDoProcesso() {
  std::ifstream status("/proc/self/status");
  std::string linha;
  while (std::getline(status, linha)) {
    if (linha.rfind("Threads:", 0) == 0) return std::stoi(linha.substr(8));
  }
  return -1;
}

// Slow listeners must share a bounded pool rather than get a thread per message.
TEST_F(ClientProtocolTest, ListenersRunOnABoundedPoolNotOneThreadPerMessage) {
  auto& b = novoCliente("B_inst");
  struct Lento : IKRXMensageriaListenerNewMsg {
    void NovaMensagem(void*, const TProtMsg& m) override {
      if (m.Tipo != "teste") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ++recebidas;
    }
    std::atomic<int> recebidas{0};
  };
  auto lento = std::make_shared<Lento>();
  b.cli->RegisterListener(lento);
  auto& a = novoCliente("A_inst");
  const int antes = threadsDoProcesso();
  int maximo = antes;
  // 300 messages of 200 ms each: eight threads need about 7.5 s, within the 60 s wait, while a
  // thread per message would add about 300 threads.
  for (int i = 0; i < 300; ++i) a.cli->SendMessage("B_inst", "teste", "lento", std::to_string(i));
  ASSERT_TRUE(waitFor(
      [&] {
        maximo = std::max(maximo, threadsDoProcesso());
        return lento->recebidas.load() == 300;
      },
      std::chrono::seconds(60)));
  // Sends use their own pool; the listeners add at most their pool's eight threads.
  EXPECT_LT(maximo - antes, 80) << "before " << antes << ", at most " << maximo;
}

// A publisher that is not a TClientProtocol: it may write anything on any topic the broker lets it.
class Intruso {
 public:
  // An MQTT client that ignores every status and message and subscribes to nothing; it only
  // publishes.
  explicit Intruso(const TestBroker& broker) : conn_(MqttConnection::Handlers{[](MqttStatus) {}, [](std::string, std::string) {}}) {
    MqttConnection::Options o;
    o.host = "127.0.0.1";
    o.port = broker.port();
    o.clientId = "INTRUSO";
    o.user = broker.user();
    o.password = broker.password();
    conn_.connect(o);
    EXPECT_TRUE(waitFor([&] { return conn_.connected(); }));
  }
  void publicar(const std::string& topico, const TProtMsg& msg) { conn_.publish(topico, ProtMsgToString(msg)); }

 private:
  MqttConnection conn_;
};

// Control messages that claim to come from the router must come from the router's session.
TEST_F(ClientProtocolTest, RouterControlMessagesFromAnotherSessionAreDropped) {
  auto& vitima = novoCliente("Vitima");
  ASSERT_TRUE(waitFor([&] { return vitima.rec.hasLog("[Router] Sessão do router: ROUTER"); }));
  auto& a = novoCliente("A_inst");
  ASSERT_TRUE(waitFor([&] { return vitima.cli->IndiceRota(a.cli->SessionID()) != -1; }));
  Intruso intruso(broker_);

  TProtMsg del;
  InicializarProtMsg(del);
  del.IDOrigem = "ROUTER";
  del.Tipo = "sys.router";
  del.Acao = "del";
  del.Parametro1 = "permanente";
  del.Parametro2 = "INTRUSO";
  del.Parametro3 = "ROUTER";
  // The forged removal names the victim's own description, as a real removal of the victim would.
  del.Mensagem = DescricaoToString(vitima.cli->GetInformacoesCliente());
  del.Controle = "SFIM:0";
  // Published on the victim's topic from the INTRUSO session although IDOrigem says ROUTER.
  intruso.publicar("/MSG/INTRUSO/" + vitima.cli->SessionID(), del);
  TProtMsg credencial = del;
  credencial.Acao = "credencial";
  credencial.Parametro1.clear();
  credencial.IDOrigem = "INTRUSO";
  // The same forgery as a "credencial" request on the shared /CREDENCIAL topic.
  intruso.publicar("/CREDENCIAL", credencial);

  ASSERT_TRUE(waitFor([&] {
    return vitima.rec.hasLog("[Router] Mensagem de controle \"del/permanente\" de INTRUSO ignorada: não vem do "
                             "router (ROUTER)") &&
           vitima.rec.hasLog("[Router] Mensagem de controle \"credencial\" de INTRUSO ignorada");
  }));
  EXPECT_TRUE(vitima.cli->Connected());
  EXPECT_TRUE(vitima.cli->AutoReconnect());
  EXPECT_FALSE(vitima.rec.hasLog("Outra aplicação se conectou com o mesmo nome instância"));
  // A's route is still there, so the forged "credencial" changed no route.
  EXPECT_NE(vitima.cli->IndiceRota(a.cli->SessionID()), -1);  // the forged "credencial" emptied nothing
}

// Reassembly of packets from another session is limited in size per message and in age.
TEST_F(ClientProtocolTest, UnfinishedMessagesAreBoundedAndFreed) {
  ClientTimings t = tempoRapido();
  t.reassemblyMaxAgeSeconds = 1;
  auto& vitima = novoCliente("Vitima", {}, t);
  Intruso intruso(broker_);
  TProtMsg pacote;
  InicializarProtMsg(pacote);
  pacote.IDOrigem = "INTRUSO";
  pacote.IDDestino = vitima.cli->SessionID();
  pacote.Tipo = "teste";
  pacote.Acao = "sem.fim";
  const std::string topico = "/MSG/INTRUSO/" + vitima.cli->SessionID();
  // 40 packets of 2,048,000 bytes of one message that never ends: the 64 MB limit per message stops it.
  pacote.Mensagem.assign(2048000, 'x');
  // Each packet adds 2,048,000 bytes: 32 packets make 65,536,000, under 64 MB (67,108,864), and
  // the 33rd makes 67,584,000, the count in the log.
  for (int n = 1; n <= 40; ++n) {
    pacote.Controle = "S" + std::to_string(n) + ":" + std::to_string(n * 2048000);
    intruso.publicar(topico, pacote);
  }
  ASSERT_TRUE(waitFor([&] {
    return vitima.rec.hasLog("[Remontagem] Mensagem " + pacote.ID +
                             " de INTRUSO descartada: passa do limite por mensagem (64 MB); 67584000 bytes");
  }, std::chrono::seconds(60)));
  // A message whose packets stop is freed by the timer, not by the next unfinished message.
  TProtMsg parado = pacote;
  // InicializarProtMsg resets the copy, so the origin, type, body and control are all set again
  // after it.
  InicializarProtMsg(parado);
  parado.IDOrigem = "INTRUSO";
  parado.Tipo = "teste";
  parado.Mensagem = "abc";
  // Only a first packet is sent; the next never comes, so only the 1 s age limit frees it.
  parado.Controle = "S1:3";
  intruso.publicar(topico, parado);
  ASSERT_TRUE(waitFor([&] {
    return vitima.rec.hasLog("[Remontagem] Mensagem " + parado.ID + " de INTRUSO descartada: sem pacotes há mais de 1 s; 3 bytes");
  }));
  // Neither unfinished message reached the receivers.
  EXPECT_EQ(vitima.rec.countMessages(deTipo("teste")), 0u);
}

// The krx-msg tool sends one request, prints the reply's first line and exits 0, or exits 1 with
// no output when nothing answers within --wait.
TEST_F(ClientProtocolTest, KrxMsgSendsAndPrintsTheReply) {
  novoCliente("db1_ProcessamentoServer", [](TClientProtocol& c) {
    c.OnReciveMsg = [&c](const TProtMsg& m) {
      if (m.Tipo == "versao" && m.Acao == "get") c.ReplyMessage(m.ID, m.IDOrigem, "versao", "get.result", "", "", "", "1.0.51");
    };
  });
  const auto rodar = [&](const std::string& args, std::string& saida) {
    // The password is quoted for the shell run by popen.
    const std::string cmd = std::string(KRX_MSG_BIN) + " --broker 127.0.0.1:" + std::to_string(broker_.port()) +
                            " --user " + broker_.user() + " --password '" + broker_.password() + "' --quiet " + args;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    saida.clear();
    while (std::fgets(buf, sizeof buf, p) != nullptr) saida += buf;
    const int st = ::pclose(p);
    // The exit code of the tool, or -1 if it did not exit normally.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  std::string saida;
  EXPECT_EQ(rodar("--to db1_ProcessamentoServer --tipo versao --acao get --wait 15", saida), 0);
  TProtMsg r;
  // The first line of output is the reply in the wire form that StringToProtMsg reads back.
  StringToProtMsg(r, saida.substr(0, saida.find('\n')));
  EXPECT_EQ(r.Acao, "get.result");
  EXPECT_EQ(r.Mensagem, "1.0.51");
  // No handler answers "nada", so after one second the tool exits 1.
  EXPECT_EQ(rodar("--to db1_ProcessamentoServer --tipo nada --acao nada --wait 1", saida), 1);
  EXPECT_TRUE(saida.empty());
}

// The tool takes the login from KRX_BROKER_USER and KRX_BROKER_PASSWORD and names the broker and
// user on a refusal.
TEST_F(ClientProtocolTest, KrxMsgTakesTheLoginFromTheEnvironmentAndNamesARefusal) {
  novoCliente("db1_ProcessamentoServer", [](TClientProtocol& c) {
    c.OnReciveMsg = [&c](const TProtMsg& m) {
      if (m.Tipo == "versao" && m.Acao == "get") c.ReplyMessage(m.ID, m.IDOrigem, "versao", "get.result", "", "", "", "1.0.51");
    };
  });
  TempDir dir;
  const auto rodar = [&](const std::string& senha, std::string& saida) {
    // No --user or --password arguments: the login comes only from the environment below.
    Processo p({KRX_MSG_BIN, "--broker", "127.0.0.1:" + std::to_string(broker_.port()), "--to",
                "db1_ProcessamentoServer", "--tipo", "versao", "--acao", "get", "--wait", "15"},
               dir / "krx-msg.out", {"KRX_BROKER_USER=" + broker_.user(), "KRX_BROKER_PASSWORD=" + senha});
    const auto status = p.esperar(std::chrono::seconds(30));
    saida = p.saida();
    // -1 when the process did not finish within 30 s.
    return status.value_or(-1);
  };
  std::string saida;
  // The password never appears on the command line.
  EXPECT_EQ(rodar(broker_.password(), saida), 0) << saida;
  EXPECT_NE(saida.find("|get.result|"), std::string::npos) << saida;
  const auto inicio = std::chrono::steady_clock::now();
  // A refused login gives exit code 2.
  EXPECT_EQ(rodar("errada", saida), 2);
  EXPECT_NE(saida.find("O broker 127.0.0.1:" + std::to_string(broker_.port()) + " recusou o login de \"" +
                       broker_.user() + "\": Conexão rejeitada: "),
            std::string::npos)
      << saida;
  // A refusal must end the run at once, well before the 15 s --wait.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(15)) << "it waited for its time limit";
}

// Measures the mean time of one request and reply through mosquitto; it prints the figure and
// asserts nothing about it.
TEST_F(ClientProtocolTest, RoundTripThroughTheBroker) {
  novoCliente("Eco", [](TClientProtocol& c) {
    c.OnReciveMsg = [&c](const TProtMsg& m) {
      if (m.Tipo == "eco") c.ReplyMessage(m.ID, m.IDOrigem, "eco", "eco.result", "", "", "", m.Mensagem);
    };
  });
  std::mutex m;
  std::condition_variable cv;
  int respostas = 0;
  auto& a = novoCliente("Medidor", [&](TClientProtocol& c) {
    c.OnReciveMsg = [&](const TProtMsg& msg) {
      if (msg.Tipo != "eco") return;
      std::lock_guard lock(m);
      ++respostas;
      cv.notify_all();
    };
  });
  // The first exchange learns the routes; the measured ones go straight.
  a.cli->SendMessage("Eco", "eco", "eco", "aquecimento");
  {
    // The warm-up exchange lets both clients learn each other's routes before the clock starts.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return respostas == 1; }));
  }
  constexpr int kVezes = 200;
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < kVezes; ++i) {
    a.cli->SendMessage("Eco", "eco", "eco", "medida");
    std::unique_lock lock(m);
    // Strictly one request at a time: each waits for its reply, so the mean is one full round
    // trip.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return respostas == i + 2; }));
  }
  const auto total = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("[ round trip ] %d request/reply exchanges through mosquitto: mean %.0f us\n", kVezes, total / kVezes);
}

// A client whose broker hangs after the TCP handshake waits on its own: the other clients of the process
// exchange their messages as before, each within a second.
TEST_F(ClientProtocolTest, AStalledBrokerConnectionDoesNotDelayAnotherClient) {
  // A server that accepts TCP connections and never answers, like a broker stuck after the
  // handshake.
  krx::testing::SilentServer parado;
  MensageriaSettings s = settings();
  // The port comes from the settings, so the broker's entry leads this client to the silent
  // server.
  s.Porta = parado.port();
  TClientProtocol preso(loop_, s, tempoRapido());
  preso.SetNome("Preso");
  preso.SetNomeInstancia("Preso");
  preso.SetGrupo("SERVER");
  preso.SetSubGrupo("PROCESSAMENTO");
  preso.SetConexaoExterna(false);
  preso.SetListaConexao({broker_.entrada()});
  preso.Connect();
  // The stuck client has reached the silent server before the others start.
  ASSERT_TRUE(waitFor([&] { return parado.connections() >= 1; }));

  novoCliente("Eco", [](TClientProtocol& c) {
    c.OnReciveMsg = [&c](const TProtMsg& m) {
      if (m.Tipo == "eco") c.ReplyMessage(m.ID, m.IDOrigem, "eco", "eco.result", "", "", "", m.Mensagem);
    };
  });
  std::mutex m;
  std::condition_variable cv;
  int respostas = 0;
  auto& a = novoCliente("Medidor", [&](TClientProtocol& c) {
    c.OnReciveMsg = [&](const TProtMsg& msg) {
      if (msg.Tipo != "eco") return;
      std::lock_guard lock(m);
      ++respostas;
      cv.notify_all();
    };
  });
  for (int i = 0; i < 20; ++i) {
    a.cli->SendMessage("Eco", "eco", "eco", "comando");
    std::unique_lock lock(m);
    // One second per exchange is enough only if the stuck connection holds no shared thread.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(1), [&] { return respostas == i + 1; })) << i;
  }
  // The stuck client never got past the handshake.
  EXPECT_FALSE(preso.Connected());
}

// ------------------------------------------------------------------------------------------------------
// Without a broker: endpoints, identity and the timer.

class SemBrokerTest : public ::testing::Test {
 protected:
  // No broker at all: the loop alone runs the clients' work.
  void SetUp() override { loop_.start(); }
  void TearDown() override { loop_.stop(); }
  base::EventLoop loop_;
};

// Connect refuses a client missing an identity field or any connection, with a fixed message for
// each case.
TEST_F(SemBrokerTest, ConnectChecksIdentityAndEndpoints) {
  struct Case {
    const char* name;
    std::function<void(TClientProtocol&)> ajustar;
    const char* erro;
  } cases[] = {
      {"no name", [](TClientProtocol& c) { c.SetNome(""); }, "Nome Obrigatorio"},
      {"no instance", [](TClientProtocol& c) { c.SetNomeInstancia(""); }, "NomeInstancia Obrigatorio"},
      {"no group", [](TClientProtocol& c) { c.SetGrupo(""); }, "Grupo Obrigatorio"},
      {"no sub-group", [](TClientProtocol& c) { c.SetSubGrupo(""); }, "SubGrupo Obrigatorio"},
      {"no endpoint", [](TClientProtocol& c) {
         c.SetListaConexao({});
         c.SetConexaoExterna(false);
       }, "Nenhuma conexão definida"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Default settings; each case then blanks one field of an otherwise complete client.
    TClientProtocol cli(loop_, {}, tempoRapido());
    cli.SetNome("n");
    cli.SetNomeInstancia("i");
    cli.SetGrupo("g");
    cli.SetSubGrupo("s");
    cli.SetListaConexao({"127.0.0.1:u:p"});
    c.ajustar(cli);
    try {
      cli.Connect();
      ADD_FAILURE() << "no error";
    } catch (const MensageriaError& e) {
      // The exception's text is the whole check.
      EXPECT_STREQ(e.what(), c.erro);
    }
  }
}

// Failed attempts go round the owner entries and the three external hosts in a fixed order.
TEST_F(SemBrokerTest, AttemptsRotateThroughOwnerAndFallbackEntries) {
  MensageriaSettings s;
  // Nothing listens on a free port, so each attempt fails at once and the next begins.
  s.Porta = testing::freePort();  // nobody listens: every attempt fails at once
  s.HostsExternos = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  struct Case {
    const char* name;
    std::vector<std::string> lista;
    std::vector<std::string> hosts;
  } cases[] = {
      {"owner and fallback", {"127.0.0.1:u:p"}, {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.1", "127.0.0.2"}},
      // Connect takes the first fallback entry without counting it, so the first round starts there twice.
      {"fallback only", {}, {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2", "127.0.0.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex m;
    std::vector<std::string> tentativas;
    std::vector<std::string> logs;
    // Without a SetConexaoExterna call the three external hosts are still listed, each with the
    // external user and password.
    TClientProtocol cli(loop_, s, tempoRapido());
    cli.SetNome("n");
    cli.SetNomeInstancia("i");
    cli.SetGrupo("g");
    cli.SetSubGrupo("s");
    cli.SetListaConexao(c.lista);
    EXPECT_EQ(cli.ListaConexaoExterna().size(), 3u);
    EXPECT_EQ(cli.ListaConexaoExterna()[0], "127.0.0.2:" + s.UsuarioExterno + ":" + s.SenhaExterna);
    cli.OnLog = [&](TLogType, const std::string& t) {
      std::lock_guard lock(m);
      logs.push_back(t);
    };
    // Each csConnecting status records the host being tried.
    cli.OnStatusChanged = [&](TStatusConexao st) {
      if (st != TStatusConexao::csConnecting) return;
      std::lock_guard lock(m);
      tentativas.push_back(cli.BrokerHostNameTentativa());
    };
    cli.Connect();
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lock(m);
      return tentativas.size() >= c.hosts.size();
    }));
    std::lock_guard lock(m);
    // Only the first attempts are compared; more may have happened by the time the lock is taken.
    tentativas.resize(c.hosts.size());
    EXPECT_EQ(tentativas, c.hosts);
    for (const auto& l : logs) {
      // The external password must never show up in any log line.
      EXPECT_EQ(l.find(s.SenhaExterna), std::string::npos) << l;  // never a password in the log
    }
  }
  // ConexaoExterna := true puts the alternative credential on the configured hosts.
  TClientProtocol cli(loop_, s, tempoRapido());
  // ConexaoExterna false empties the external list.
  cli.SetConexaoExterna(false);
  EXPECT_TRUE(cli.ListaConexaoExterna().empty());
  cli.SetConexaoExterna(true);
  ASSERT_EQ(cli.ListaConexaoExterna().size(), 3u);
  // With ConexaoExterna true each host gets the alternative credential as both user and password.
  EXPECT_EQ(cli.ListaConexaoExterna()[2], "127.0.0.4:" + s.CredencialExterna + ":" + s.CredencialExterna);
}

// The first timer is one-shot and built paused; the second repeats and is built running.
TEST_F(SemBrokerTest, TimerRunsOneIntervalAfterRestartAndOneShotPausesItself) {
  std::atomic<int> chamadas{0};
  // Built paused: nothing runs until RestartThread.
  TTimerThread t(loop_, true, std::chrono::milliseconds(300), [&] { ++chamadas; }, true);
  EXPECT_TRUE(t.IsPaused());
  t.RestartThread();
  EXPECT_FALSE(t.IsPaused());
  // The first call comes one full interval after the restart, not at once.
  EXPECT_EQ(chamadas.load(), 0);  // not at once
  ASSERT_TRUE(waitFor([&] { return chamadas.load() == 1; }));
  // After its call a one-shot timer pauses itself, and a new RestartThread arms it again.
  ASSERT_TRUE(waitFor([&] { return t.IsPaused(); }));  // one-shot
  t.RestartThread();
  ASSERT_TRUE(waitFor([&] { return chamadas.load() == 2; }));
  // Repeating timer, paused on demand.
  std::atomic<int> repetidas{0};
  // The repeating timer runs without a restart and keeps going until PauseThread.
  TTimerThread r(loop_, false, std::chrono::milliseconds(20), [&] { ++repetidas; }, false);
  ASSERT_TRUE(waitFor([&] { return repetidas.load() >= 3; }));
  r.PauseThread();
  EXPECT_TRUE(r.IsPaused());
  // Pausing keeps the interval it was built with.
  EXPECT_EQ(r.TimeMilliSeconds(), std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace krx::messaging
