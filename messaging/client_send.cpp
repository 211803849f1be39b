// TClientProtocol: routing step, packets, held messages, receive path and hand-on to handlers and listeners.
#include "messaging/client_protocol.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/clock.h"
#include "base/codepage.h"
#include "messaging/mqtt_connection.h"
#include "messaging/send_pool.h"

namespace krx::messaging {

namespace {

// Packet size in bytes for both cut text and file packets: 2,048,000.
constexpr std::size_t kTamanhoPacote = 2'048'000;

// Whole seconds between two times, truncated: 2,999 ms gives 2, so a test "> 30" needs at least 31
// s.
std::int64_t segundosEntre(TDateTime depois, TDateTime antes) {
  return (toMilliseconds(depois) - toMilliseconds(antes)) / 1000;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Send operations

void TClientProtocol::SendMessage(const TProtMsg& pMensagem) {
  // Copies the message and returns at once. Routing and publishing happen on the send pool, and
  // failures only reach the log.
  iniciarTarefa([this, msg = pMensagem] { SendMessageProc(msg, false, ""); });
}

void TClientProtocol::SendMessage(const std::string& pIDDestino, const std::string& pTipo, const std::string& pAcao,
                                  const std::string& pMensagem) {
  TProtMsg msg;
  InicializarProtMsg(msg);
  msg.IDOrigem = SessionID();
  msg.IDDestino = pIDDestino;
  msg.Tipo = pTipo;
  msg.Acao = pAcao;
  msg.Mensagem = pMensagem;
  msg.ConfirmacaoEntrega = false;
  iniciarTarefa([this, msg = std::move(msg)] { SendMessageProc(msg, false, ""); });
}

// pPesquisa is ignored, and the result is always true because the send itself happens later on the
// pool.
bool TClientProtocol::SendMessage(const std::string& pNome, const std::string& pParametro1, const std::string& pTipo,
                                  const std::string& pAcao, const std::string& pControle, const std::string& pMensagem,
                                  bool /*pPesquisa: no effect*/, const std::string& pParametro2,
                                  const std::string& pParametro3) {
  SendMessage(pNome, pParametro1, pTipo, pAcao, pControle, pMensagem, pParametro2, pParametro3);
  return true;
}

// The ID is read before the message moves into the task, so the caller can match replies or abort
// a file transfer by it while the send is still queued.
std::string TClientProtocol::SendMessage(const std::string& pNome, const std::string& pParametro1,
                                         const std::string& pTipo, const std::string& pAcao,
                                         const std::string& pControle, const std::string& pMensagem,
                                         const std::string& pParametro2, const std::string& pParametro3) {
  TProtMsg msg;
  InicializarProtMsg(msg);
  msg.IDOrigem = SessionID();
  msg.IDDestino = pNome;
  msg.Tipo = pTipo;
  msg.Acao = pAcao;
  msg.Controle = pControle;
  msg.Mensagem = pMensagem;
  msg.Parametro1 = pParametro1;
  msg.Parametro2 = pParametro2;
  msg.Parametro3 = pParametro3;
  msg.ConfirmacaoEntrega = false;
  std::string id = msg.ID;
  iniciarTarefa([this, msg = std::move(msg)] { SendMessageProc(msg, false, ""); });
  return id;
}

// Keeps the caller's ID so the requester can pair the answer with its request. IDOrigem is not set
// here, so SendMessageProc puts the instance name in it when it is empty. Routing, and holding
// when no route is known, run on the calling thread.
void TClientProtocol::ReplyMessage(const std::string& AID, const std::string& ADestinatario, const std::string& ATipo,
                                   const std::string& AAcao, const std::string& AReservado1,
                                   const std::string& AReservado2, const std::string& AReservado3,
                                   const std::string& AConteudo) {
  TProtMsg msg;
  InicializarProtMsg(msg);
  msg.ID = AID;
  msg.IDDestino = ADestinatario;
  msg.Tipo = ATipo;
  msg.Acao = AAcao;
  msg.Parametro1 = AReservado1;
  msg.Parametro2 = AReservado2;
  msg.Parametro3 = AReservado3;
  msg.Mensagem = AConteudo;
  SendMessageProc(std::move(msg), false, "");
}

// A null pointer or an already registered one is ignored; identity is by pointer.
void TClientProtocol::RegisterListener(std::shared_ptr<IKRXMensageriaListenerNewMsg> pListener) {
  if (!pListener) return;
  base::MutexLock lock(listenersMutex_);
  for (const auto& l : FListeners) {
    if (l == pListener) return;
  }
  FListeners.push_back(std::move(pListener));
}

// Deliveries already queued hold their own copy of the pointer, so a removed listener may still
// receive messages handed on before this call.
void TClientProtocol::UnregisterListener(const std::shared_ptr<IKRXMensageriaListenerNewMsg>& pListener) {
  base::MutexLock lock(listenersMutex_);
  std::erase(FListeners, pListener);
}

// Only sets a flag. The sending thread sees it within about 100 ms while waiting for an
// acknowledgement and reports it through AoAbortarEnvioArquivo. A transfer has an entry only from
// its first packet until it ends.
void TClientProtocol::AbortarEnvioArquivo(const std::string& pId) {
  std::lock_guard lock(transfMutex_);
  if (auto it = FArquivosEmTransf.find(pId); it != FArquivosEmTransf.end()) it->second.Cancelar = true;
}

// True while stopping, or for a send started before FDataAbortarEnvios. A send begun at T stops
// once that date moves past T, while sends begun later go on.
bool TClientProtocol::EnviosAbortados(TDateTime inicio) const {
  return FStopping.load() || inicio < FDataAbortarEnvios.load();
}

// ---------------------------------------------------------------------------------------------------------
// Routing step

void TClientProtocol::SendMessageProc(TProtMsg msg, bool raw, const std::string& alvoRecebido) {
  // Without a connection object the message is dropped, neither held nor logged. trace names the
  // last step reached, for the error log.
  if (!mqtt()) return;
  std::string trace = "1";
  std::string alvo = alvoRecebido;
  try {
    if (msg.IDOrigem.empty()) {
      trace = "2";
      msg.IDOrigem = FNomeInstancia;
    }
    if (!raw) {
      trace = "3";
      // ExisteRota may throw for a point-to-point client with two matching routes. The catch below
      // logs it, and the message is dropped.
      if (msg.IDDestino != "ROUTER" && !ExisteRota(msg.IDDestino)) {
        // Held before the search goes out: an answer that comes back at once must find it waiting.
        GuardarMsgSemRota(msg);
        PesquisaRota(msg.IDDestino);
        return;
      }
      trace = "4";
      if (msg.IDDestino != "ROUTER") {
        trace = "6";
        const std::string destino = msg.IDDestino;
        trace = "7";
        // Walks a copy of the routes, newest first. Each match is re-sent raw, addressed to its
        // session ID and published to its RouterID, or to the session itself when RouterID is
        // "LOCAL" or empty. ctParaTodos sends one copy per match; any other type stops after the
        // newest. If the route vanished after ExisteRota, nothing is sent.
        const auto rotas = Rotas();
        for (auto it = rotas.rbegin(); it != rotas.rend(); ++it) {
          if (it->NomeInstancia != destino && it->ID != destino) continue;
          trace = "8";
          if (!Connected()) return;  // nothing can go out; a file transfer would only wait for its time-out
          msg.IDDestino = it->ID;
          const std::string alvoRota = it->RouterID != "LOCAL" && !it->RouterID.empty() ? it->RouterID : it->ID;
          trace = "9";
          SendMessageProc(msg, true, alvoRota);
          trace = "10";
          if (TipoComunicacao() != TComunicationType::ctParaTodos) return;
          trace = "11";
          msg.IDDestino = destino;
        }
      } else {
        trace = "5";
        // Router traffic skips the table; the "ROUTER" target gives the topic
        // "/MSG/<session>/ROUTER".
        raw = true;
        alvo = "ROUTER";
      }
    }
    trace = "12";
    if (raw) {
      trace = "13";
      // Counted once per published copy, not per packet, and router protocol messages are not
      // counted.
      if (msg.Tipo != "sys.router") contarMensagem(false, msg.Tipo);
      CortarPacotes(msg, alvo, trace);
    }
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, "[SendMessageProc] [trace: " + trace + "] Erro: " + e.what());
  }
}

// A Controle beginning with 'B' means Mensagem holds a file path; any other message is text.
// inicio is the start time that EnviosAbortados compares against.
void TClientProtocol::CortarPacotes(TProtMsg& msg, const std::string& alvo, std::string& trace) {
  const bool arquivo = !msg.Controle.empty() && msg.Controle.front() == 'B';
  trace = "14";
  const TDateTime inicio = krx::now();
  trace = "15";
  if (!arquivo) {
    trace = "31";
    std::string corpo = std::move(msg.Mensagem);
    // Text packets carry "S<n>:<p>" or "SFIM:<p>", where p is the index of the last code-page byte
    // carried. An empty body goes as "SFIM:0".
    const std::size_t total = base::Cp1252Length(corpo);
    trace = "32";
    if (total == 0) {
      trace = "33";
      msg.Controle = "SFIM:0";
      msg.Mensagem.clear();
      trace = "34";
      SendMessageLocal(msg, alvo);
      return;
    }
    trace = "35";
    // A body of up to 2,048,001 code-page characters goes unconverted in one packet, e.g. 5
    // characters as "SFIM:4".
    if (total - 1 <= kTamanhoPacote) {
      // One packet: the body goes as it is (it only passes through the code page when it is cut).
      if (EnviosAbortados(inicio)) return;
      msg.Controle = "SFIM:" + std::to_string(total - 1);
      msg.Mensagem = std::move(corpo);
      trace = "36";
      SendMessageLocal(msg, alvo);
      msg.Mensagem.clear();
      return;
    }
    // Larger bodies are converted so that p counts bytes, and each slice goes back to UTF-8 for
    // the wire. For 5,000,000 bytes, "S1:2048000" carries bytes 0 to 2,048,000, "S2:4096000" the
    // next 2,048,000, and "SFIM:4999999" the last 903,999. An abort is checked before each packet.
    const std::string bytes = base::Utf8ToCp1252(corpo);
    corpo.clear();
    corpo.shrink_to_fit();
    std::size_t de = 0;
    for (std::size_t n = 1;; ++n) {
      if (EnviosAbortados(inicio)) return;
      const std::size_t p = std::min(n * kTamanhoPacote, bytes.size() - 1);
      const bool ultimo = p == bytes.size() - 1;
      msg.Mensagem = base::Cp1252ToUtf8(std::string_view(bytes).substr(de, p - de + 1));
      msg.Controle = (ultimo ? std::string("SFIM") : "S" + std::to_string(n)) + ":" + std::to_string(p);
      trace = "36";
      SendMessageLocal(msg, alvo);
      msg.Mensagem.clear();
      if (ultimo) return;
      de = p + 1;
    }
  }

  // An unreadable file throws before any transfer entry exists, so only SendMessageProc's log sees
  // it and AoAbortarEnvioArquivo is not called. An unknown size (-1) leaves the end to a short
  // read.
  trace = "16";
  const std::string caminho = msg.Mensagem;
  std::ifstream arquivoEntrada(caminho, std::ios::binary);
  trace = "17";
  if (!arquivoEntrada) throw MensageriaError("Não foi possível abrir o arquivo '" + caminho + "'");
  trace = "18";
  std::error_code ec;
  const auto tamanhoLido = std::filesystem::file_size(caminho, ec);
  const std::int64_t tamanho = ec ? -1 : static_cast<std::int64_t>(tamanhoLido);
  trace = "19";
  std::int64_t p = 0;
  int n = 0;
  std::string lembrado;
  std::string buffer;
  buffer.reserve(kTamanhoPacote);
  try {
    while (!EnviosAbortados(inicio)) {
      trace = "20";
      // Controle changes after each packet goes out, so the route is checked before the first
      // packet and before each later one. A destination without a route aborts through
      // AoAbortarEnvioArquivo.
      if (msg.Controle != lembrado) {
        lembrado = msg.Controle;
        if (!ExisteRota(msg.IDDestino)) {
          trace = "25";
          if (AoAbortarEnvioArquivo) AoAbortarEnvioArquivo(msg);
          break;
        }
      }
      trace = "21";
      const std::size_t quer = kTamanhoPacote - buffer.size();
      const std::size_t antes = buffer.size();
      buffer.resize(antes + quer);
      arquivoEntrada.read(buffer.data() + antes, static_cast<std::streamsize>(quer));
      const auto lidos = static_cast<std::size_t>(arquivoEntrada.gcount());
      buffer.resize(antes + lidos);
      trace = "22";
      p += static_cast<std::int64_t>(lidos);
      trace = "23";
      // Here p counts bytes read, unlike the text path's last index. A 5,000,000-byte file goes as
      // "B1:2048000", "B2:4096000" and "BFIM:5000000", and an empty file goes as a bodiless
      // "BFIM:0". With an unknown size, a file of exactly 4,096,000 bytes ends with an empty
      // "BFIM:4096000".
      const bool ultimo = (tamanho >= 0 && p >= tamanho) || lidos < quer;
      trace = "26";
      if (!EnviarPacoteArquivo(msg, buffer, p, n, ultimo, alvo)) break;
      trace = "27";
      if (ultimo) break;
    }
  } catch (const std::exception& e) {
    trace = "28";
    RegistrarLog(TLogType::ltError, std::string("[SendMessageProc-xArquivo] Erro: ") + e.what());
  }
  trace = "29";
  arquivoEntrada.close();
  trace = "30";
  // The entry is removed on every way out of the loop.
  std::lock_guard lock(transfMutex_);
  FArquivosEmTransf.erase(msg.ID);
}

// Returns true without sending while p is neither a positive multiple of the packet size nor the
// end. It returns false when the transfer stopped because the entry was gone, the client is
// stopping, or the transfer was cancelled or timed out.
bool TClientProtocol::EnviarPacoteArquivo(TProtMsg& msg, std::string& buffer, std::int64_t p, int& n, bool ultimo,
                                          const std::string& alvo) {
  if ((p == 0 || p % static_cast<std::int64_t>(kTamanhoPacote) != 0) && !ultimo) return true;
  ++n;
  // File bytes are taken as code-page text and sent as UTF-8; n numbers the packets sent, from 1.
  msg.Mensagem = base::Cp1252ToUtf8(buffer);
  std::uint64_t confirmacoesAntes = 0;
  {
    std::lock_guard lock(transfMutex_);
    // Created at the first packet, so AbortarEnvioArquivo and incoming acknowledgements can find
    // the transfer.
    auto [it, novo] = FArquivosEmTransf.try_emplace(msg.ID);
    if (novo) it->second.UltimoEnvio = krx::now();
  }
  msg.Controle = (ultimo ? std::string("BFIM") : "B" + std::to_string(n)) + ":" + std::to_string(p);
  // Polls every 50 ms until the session has no outgoing packets; stopping ends the wait.
  for (;;) {
    bool pendente = false;
    {
      std::lock_guard lock(FCriticalOutgoing);
      pendente = MQTTClientSessionHasOutgoingPackets();
    }
    if (!pendente || FStopping.load()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    // Noted before publishing, so an acknowledgement that comes back at once is not missed.
    std::lock_guard lock(transfMutex_);
    auto& entrada = FArquivosEmTransf[msg.ID];
    entrada.UltimoEnvio = krx::now();
    confirmacoesAntes = entrada.Confirmacoes;
  }
  SendMessageLocal(msg, alvo);
  if (!ultimo) {
    // Polls every 100 ms until the acknowledgement count passes the one noted before publishing. A
    // cancel, or more than 240 whole seconds since UltimoEnvio with the defaults, removes the
    // entry, puts the reason in Mensagem and calls AoAbortarEnvioArquivo. Stopping returns false
    // with no callback.
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::string motivo;
      {
        std::lock_guard lock(transfMutex_);
        auto it = FArquivosEmTransf.find(msg.ID);
        if (it == FArquivosEmTransf.end()) return false;
        if (it->second.Confirmacoes > confirmacoesAntes) break;
        if (FStopping.load()) return false;
        if (it->second.Cancelar) {
          motivo = "Cancelado o envio do arquivo.";
        } else if (segundosEntre(krx::now(), it->second.UltimoEnvio) > timings_.fileAckTimeoutSeconds) {
          motivo = "Timeout na checagem do envio por pacotes.";
        }
        if (!motivo.empty()) FArquivosEmTransf.erase(it);
      }
      if (!motivo.empty()) {
        msg.Mensagem = motivo;
        if (AoAbortarEnvioArquivo) AoAbortarEnvioArquivo(msg);
        return false;
      }
    }
  }
  msg.Mensagem.clear();
  buffer.clear();
  // No acknowledgement is awaited for the last packet. Completion is reported once the packet has
  // gone to SendMessageLocal, which publishes nothing while disconnected.
  if (ultimo) {
    {
      std::lock_guard lock(transfMutex_);
      FArquivosEmTransf.erase(msg.ID);
    }
    if (AoConcluirEnvioArquivo) AoConcluirEnvioArquivo(msg);
  }
  return true;
}

// Publishes on "/MSG/<own session>/<target>", the form RemetenteDoTopico reads on receipt. While
// disconnected it does nothing, with no log and no OnSendMsg. OnSendMsg runs once per packet, and
// FDtUltimoEnvio becomes DtUltimaMsg in this client's description.
void TClientProtocol::SendMessageLocal(const TProtMsg& msg, const std::string& alvo) {
  std::string trace = "1";
  try {
    const auto conn = mqtt();
    if (conn && conn->connected()) {
      trace = "1.1";
      const std::string topico = "/MSG/" + SessionID() + "/" + alvo;
      trace = "1.2";
      conn->publish(topico, ProtMsgToString(msg));
      trace = "1.2.1";
      if (OnSendMsg) OnSendMsg(msg);
      trace = "1.2.2";
      FDtUltimoEnvio.store(krx::now());
      trace = "1.3";
    }
    trace = "2";
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, "[SendMessageLocal] [trace: " + trace + "] Parametros: (SessionID: " + SessionID() +
                                        ") (pDestino: " + alvo + ") Erro: " + e.what() + "\r\nmsg: " +
                                        ProtMsgToString(msg));
    // Any exception here, one from OnSendMsg included, ends in CriarMQTTClient.
    RegistrarLog(TLogType::ltInfo, "[SendMessageLocal] Resetando componente fTTMSMQTTClient...");
    CriarMQTTClient();
    RegistrarLog(TLogType::ltInfo, "[SendMessageLocal] Componente fTTMSMQTTClient resetado com sucesso!");
  }
}

// ---------------------------------------------------------------------------------------------------------
// Held messages

void TClientProtocol::GuardarMsgSemRota(const TProtMsg& msg) {
  std::lock_guard lock(FCriticalMsgSemRota);
  FMsgsSemRota.push_back({msg, krx::now()});
}

// Scans from the end, so erasing by index leaves the unvisited indices valid. Messages older than
// heldMessageSeconds are dropped unsent and unlogged, while those whose destination now has a
// route are taken out and sent. If ExisteRota throws, the message is logged, removed and still
// sent, and SendMessageProc checks it again.
void TClientProtocol::LiberarMsgsSemRota() {
  std::vector<TProtMsg> liberadas;
  {
    std::lock_guard lock(FCriticalMsgSemRota);
    const TDateTime agora = krx::now();
    for (std::size_t i = FMsgsSemRota.size(); i-- > 0;) {
      const auto& held = FMsgsSemRota[i];
      bool remover = segundosEntre(agora, held.Data) > timings_.heldMessageSeconds;
      if (!remover) {
        try {
          remover = ExisteRota(held.Mensagem.IDDestino);
        } catch (const std::exception& e) {
          RegistrarLog(TLogType::ltError, std::string("[LiberarMsgsSemRota] Erro: ") + e.what());
          remover = true;
        }
        if (remover) liberadas.push_back(held.Mensagem);
      }
      if (remover) FMsgsSemRota.erase(FMsgsSemRota.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // Sent outside the lock, oldest first. Each goes through routing again, so one whose route
  // vanished meanwhile is held again with a new time.
  for (auto it = liberadas.rbegin(); it != liberadas.rend(); ++it) SendMessage(*it);
}

std::size_t TClientProtocol::QuantidadeMsgsSemRota() const {
  std::lock_guard lock(FCriticalMsgSemRota);
  return FMsgsSemRota.size();
}

// ---------------------------------------------------------------------------------------------------------
// Receiving

std::string TClientProtocol::RemetenteDoTopico(const std::string& topico) {
  // "/MSG/" + sender + "/" + target
  constexpr std::string_view prefixo = "/MSG/";
  // "/MSG/A/B" and "/MSG/A" both give "A"; any other topic, such as "/CREDENCIAL", gives an empty
  // sender.
  if (!topico.starts_with(prefixo)) return {};
  const auto fim = topico.find('/', prefixo.size());
  return topico.substr(prefixo.size(), fim == std::string::npos ? std::string::npos : fim - prefixo.size());
}

// doRemetente adds the incoming bytes to every buffer of the same sender, this one included; file
// entries hold no bytes. The per-message limit is checked first, and the MB shown are the limits
// shifted right by 20. After a drop, k no longer names an entry.
bool TClientProtocol::AcrescentarPacote(std::size_t k, const std::string& bytes) {
  auto& buffer = FArquivos[k];
  std::size_t doRemetente = bytes.size();
  for (const auto& a : FArquivos) {
    if (a.Remetente == buffer.Remetente) doRemetente += a.Bytes.size();
  }
  std::string motivo;
  if (buffer.Bytes.size() + bytes.size() > settings_.LimiteMensagemBytes) {
    motivo = "passa do limite por mensagem (" + std::to_string(settings_.LimiteMensagemBytes >> 20) + " MB)";
  } else if (doRemetente > settings_.LimiteRemetenteBytes) {
    motivo = "passa do limite por remetente (" + std::to_string(settings_.LimiteRemetenteBytes >> 20) + " MB)";
  }
  if (motivo.empty()) {
    buffer.Bytes += bytes;
    return true;
  }
  RegistrarLog(TLogType::ltWarning, "[Remontagem] Mensagem " + buffer.ID + " de " + buffer.Remetente + " descartada: " +
                                        motivo + "; " + std::to_string(buffer.Bytes.size() + bytes.size()) + " bytes");
  FArquivos.erase(FArquivos.begin() + static_cast<std::ptrdiff_t>(k));
  metricas_.descartesRemontagem.inc();
  return false;
}

// Drops every reassembly buffer, logging each, and counts them at once.
void TClientProtocol::DescartarRemontagens(const std::string& motivo) {
  for (const auto& a : FArquivos) {
    RegistrarLog(TLogType::ltWarning, "[Remontagem] Mensagem " + a.ID + " de " + a.Remetente + " descartada: " +
                                          motivo + "; " + std::to_string(a.Bytes.size()) + " bytes");
  }
  metricas_.descartesRemontagem.inc(FArquivos.size());
  FArquivos.clear();
  FArquivos.shrink_to_fit();
}

// Drops buffers, file entries included, whose last packet is more than 300 whole seconds old with
// the defaults.
void TClientProtocol::DescartarRemontagensParadas() {
  const TDateTime agora = krx::now();
  for (std::size_t i = FArquivos.size(); i-- > 0;) {
    const auto& a = FArquivos[i];
    if (segundosEntre(agora, a.UltimoPacote) <= timings_.reassemblyMaxAgeSeconds) continue;
    RegistrarLog(TLogType::ltWarning, "[Remontagem] Mensagem " + a.ID + " de " + a.Remetente +
                                          " descartada: sem pacotes há mais de " +
                                          std::to_string(timings_.reassemblyMaxAgeSeconds) + " s; " +
                                          std::to_string(a.Bytes.size()) + " bytes");
    FArquivos.erase(FArquivos.begin() + static_cast<std::ptrdiff_t>(i));
    metricas_.descartesRemontagem.inc();
  }
}

// Event loop only; the message is parsed into the shared xMsgRetorno that the later steps read.
// Any non-router message counts as a ping answer, because both ping times are set to now.
void TClientProtocol::ClientePublishReceived(const std::string& payload, const std::string& remetente) {
  try {
    StringToProtMsg(xMsgRetorno, payload);
    if (xMsgRetorno.Tipo != "sys.router") FPingRequestTime = FPingResponseTime = krx::now();
    if (ResponderIsLive()) return;
    if (xMsgRetorno.Tipo == "sys.router") {
      TratarMsgRouter(remetente);
      return;
    }
    // An unknown sender is searched for by its session ID on this thread, and the message is
    // handed on without waiting for the answer.
    if (ConhecerRotaAoReceberMensagem() && IndiceRota(xMsgRetorno.IDOrigem) == -1) PesquisaRota(xMsgRetorno.IDOrigem);
    // Acknowledgement of one of this client's file packets, with the transfer's message ID in
    // Parametro1. Each one raises Confirmacoes for EnviarPacoteArquivo, and the message is still
    // handed on.
    if (xMsgRetorno.Tipo == "arquivo" && xMsgRetorno.Acao == "b.event") {
      std::lock_guard lock(transfMutex_);
      if (auto it = FArquivosEmTransf.find(xMsgRetorno.Parametro1); it != FArquivosEmTransf.end()) {
        it->second.UltimaConfimacao = krx::now();
        ++it->second.Confirmacoes;
      }
    }
    const auto& controle = xMsgRetorno.Controle;
    int k = -1;
    for (int i = static_cast<int>(FArquivos.size()) - 1; i >= 0; --i) {
      if (FArquivos[static_cast<std::size_t>(i)].ID == xMsgRetorno.ID) {
        k = i;
        break;
      }
    }
    // An "SFIM" packet without a buffer is a whole one-packet message and goes on unconverted. Any
    // other packet gets a buffer, so a message whose Controle holds no "FIM" stays buffered.
    if (controle.find("SFIM") != std::string::npos && k == -1) {
      ExternarMensagem();
      return;
    }
    const TDateTime agora = krx::now();
    if (k == -1) {
      FArquivos.push_back({xMsgRetorno.ID, {}, agora, remetente, agora});
      k = static_cast<int>(FArquivos.size()) - 1;
    }
    FArquivos[static_cast<std::size_t>(k)].UltimoPacote = agora;
    const bool ehArquivo = !controle.empty() && controle.front() == 'B';
    // Each file packet gets an "arquivo"/"b.event" acknowledgement routed to its origin and is
    // handed on by itself. Its entry holds no bytes and only marks the transfer until "BFIM".
    if (ehArquivo) {
      TProtMsg ack;
      InicializarProtMsg(ack);
      ack.IDDestino = xMsgRetorno.IDOrigem;
      ack.IDOrigem = SessionID();
      ack.Tipo = "arquivo";
      ack.Acao = "b.event";
      ack.Parametro1 = xMsgRetorno.ID;
      ack.Mensagem = DescricaoToString(GetInformacoesCliente());
      SendMessage(ack);
    } else if (!AcrescentarPacote(static_cast<std::size_t>(k), base::Utf8ToCp1252(xMsgRetorno.Mensagem))) {
      return;
    }
    if (controle.find("FIM") != std::string::npos) {
      if (!ehArquivo) {
        // The rebuilt body goes back to UTF-8. The message handed on keeps the last packet's
        // Controle, and its body is cleared afterwards.
        xMsgRetorno.Mensagem = base::Cp1252ToUtf8(FArquivos[static_cast<std::size_t>(k)].Bytes);
        FArquivos.erase(FArquivos.begin() + k);
        ExternarMensagem();
        xMsgRetorno.Mensagem.clear();
      } else {
        FArquivos.erase(FArquivos.begin() + k);
        ExternarMensagem();
      }
    } else if (ehArquivo) {
      ExternarMensagem();
    }
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + e.what());
  }
}

// Hands xMsgRetorno to OnReciveMsg and OnReciveMsg2 on this thread, then to each listener through
// the listener pool. Every received Tipo is counted, router messages included. An exception from a
// handler skips the later steps and is logged with the trace reached.
void TClientProtocol::ExternarMensagem() {
  std::string trace = "1";
  try {
    contarMensagem(true, xMsgRetorno.Tipo);
    if (OnReciveMsg) OnReciveMsg(xMsgRetorno);
    trace = "2";
    if (OnReciveMsg2) OnReciveMsg2(*this, xMsgRetorno);
    trace = "3";
    std::vector<std::shared_ptr<IKRXMensageriaListenerNewMsg>> listeners;
    {
      base::MutexLock lock(listenersMutex_);
      // Copied, so the lock is not held while submitting and listeners can change during delivery.
      listeners = FListeners;
    }
    trace = "3.1";
    for (auto& listener : listeners) {
      trace = "3.2";
      // A bounded pool, not a thread per message: a flood of commands while the database is locked would
      // otherwise start thousands of threads.
      const bool aceita = SendPool::listeners().submit([v = vida_, this, listener = std::move(listener),
                                                        mensagem = xMsgRetorno] {
        // Each task owns copies of the message and the listener and holds vida_, so a listener
        // failing after the client is gone is not logged through this.
        try {
          listener->NovaMensagem(nullptr, mensagem);
        } catch (const std::exception& e) {
          // A listener's error must not disturb the client or the other listeners; it is logged.
          std::lock_guard lock(v->mutex);
          if (v->viva) {
            RegistrarLog(TLogType::ltError, "[Listener] Erro ao tratar \"" + mensagem.Tipo + "\"/\"" + mensagem.Acao +
                                                "\": " + e.what());
          }
        }
      });
      // A full queue drops the message for this listener only; the others are still tried.
      if (!aceita) {
        metricas_.descartesFila.inc();
        RegistrarLog(TLogType::ltError, "[Listener] Fila cheia: \"" + xMsgRetorno.Tipo + "\"/\"" + xMsgRetorno.Acao +
                                            "\" descartada (ID " + xMsgRetorno.ID + ")");
      }
    }
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, "[TClientProtocol.ExternarMensagem] [trace: " + trace + "] " + e.what());
  }
}

}  // namespace krx::messaging
