// TClientProtocol: router messages, route table, presence answers and the instance-name probe.
#include "messaging/client_protocol.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/text.h"
#include "messaging/fd_transport.h"
#include "messaging/presence.h"
#include "messaging/timer_thread.h"

namespace krx::messaging {

namespace {

// Text of the error a point-to-point client raises when it finds more than one destination.
// ExisteRota raises it on a second matching route, and TratarMsgRouter raises it on a search table
// of more than one row.
const char* const kApenasUmDestinatario =
    "O seu tipo de comunicação permite enviar mensagem apenas para um único destinatário, sua consulta retornou "
    "mais que um!";

}  // namespace

// This client's own description, sent in the "add" after "credencial", in "ping.result" answers
// and in file acknowledgements. RouterID is always empty, and DtUltimaMsg is the time of the last
// publication.
TProClienteDescricao TClientProtocol::GetInformacoesCliente() const {
  TProClienteDescricao d;
  d.Grupo = FGrupo;
  d.SubGrupo = FSubGrupo;
  d.Nome = FNome;
  d.NomeInstancia = FNomeInstancia;
  d.ID = SessionID();
  d.Versao = FVersao;
  d.Descricao = FDescricao;
  d.Propriedades = FPropriedades;
  d.Dominio = FDominio;
  d.Metodos = FMetodos;
  d.Eventos = FEventos;
  d.RouterID.clear();
  d.Disponibilidade = Disponibilidade();
  d.DtUltimaMsg = FDtUltimoEnvio.load();
  d.TipoComunicacao = TipoComunicacao();
  d.ConhecerRotaAoReceberMensagem = ConhecerRotaAoReceberMensagem();
  d.NomeDeInstanciaUnica = NomeDeInstanciaUnica();
  return d;
}

// A description whose session ID is already in the table is ignored, so the older entry stays
// unchanged. Nothing here updates a known session's Disponibilidade or RouterID.
void TClientProtocol::AdicionarRota(const std::string& pInfo) {
  TProClienteDescricao d;
  StringToDescricao(d, pInfo);
  std::lock_guard lock(rotasMutex_);
  for (const auto& r : FRotas) {
    if (r.ID == d.ID) return;
  }
  FRotas.push_back(std::move(d));
}

// Routed on the caller's thread. IDDestino "ROUTER" makes SendMessageProc skip the route check and
// publish straight to the "ROUTER" target, and Tipo "sys.router" keeps it out of the sent-message
// count. The answer comes back as "pesq.result".
void TClientProtocol::EnviarPesquisaRouter(const std::string& pAcao, const TProClienteDescricao& pFiltro) {
  TProtMsg msg;
  InicializarProtMsg(msg);
  msg.IDOrigem = SessionID();
  msg.IDDestino = "ROUTER";
  msg.Tipo = "sys.router";
  msg.Acao = pAcao;
  msg.Mensagem = DescricaoToString(pFiltro);
  SendMessageProc(std::move(msg), false, "");
}

// Only NomeInstancia is set in the filter. Callers also pass session IDs here, such as a held
// message's destination or an unknown sender's origin, so the router matches them as instance
// names.
void TClientProtocol::PesquisaRota(const std::string& pNome) {
  TProClienteDescricao d;
  LimparDescricao(d);
  d.NomeInstancia = pNome;
  EnviarPesquisaRouter("pesq", d);
}

void TClientProtocol::PesquisaRota(const std::string& pGrupo, const std::string& pSubGrupo) {
  TProClienteDescricao d;
  LimparDescricao(d);
  d.Grupo = pGrupo;
  d.SubGrupo = pSubGrupo;
  EnviarPesquisaRouter("pesq.lista", d);
}

// Diagnostic text in which each route is a block preceded by a CRLF. NomeInstancia and the flags
// are not listed, and an empty table gives empty text.
std::string TClientProtocol::RetornarRotas() const {
  std::lock_guard lock(rotasMutex_);
  std::string s;
  for (const auto& r : FRotas) {
    s += "\r\n";
    s += "   Grupo: " + r.Grupo + "\r\n";
    s += "   SubGrupo: " + r.SubGrupo + "\r\n";
    s += "   Nome: " + r.Nome + "\r\n";
    s += "   ID: " + r.ID + "\r\n";
    s += "   Versao: " + r.Versao + "\r\n";
    s += "   Descricao: " + r.Descricao + "\r\n";
    s += "   Propriedades: " + r.Propriedades + "\r\n";
    s += "   Dominio: " + r.Dominio + "\r\n";
    s += "   Metodos: " + r.Metodos + "\r\n";
    s += "   Eventos: " + r.Eventos + "\r\n";
    s += "   RouterID: " + r.RouterID + "\r\n";
    s += "   Disponibilidade: " + std::to_string(r.Disponibilidade) + "\r\n";
    s += "   DtUltimaMsg: " + FormatarDataHora(r.DtUltimaMsg) + "\r\n";
  }
  return s;
}

// Matches the session ID only, not the instance name as ExisteRota does.
int TClientProtocol::IndiceRota(const std::string& pID) const {
  std::lock_guard lock(rotasMutex_);
  for (std::size_t i = 0; i < FRotas.size(); ++i) {
    if (FRotas[i].ID == pID) return static_cast<int>(i);
  }
  return -1;
}

// A route matches when its instance name or its session ID equals Destino. Other communication
// types return at the first match. A point-to-point client scans the whole table, so two routes
// for one instance name, such as an old and a new session, throw instead of returning true.
bool TClientProtocol::ExisteRota(const std::string& Destino) const {
  const bool pontoAPonto = TipoComunicacao() == TComunicationType::ctApenasPontoAPonto;
  std::lock_guard lock(rotasMutex_);
  bool achou = false;
  for (const auto& r : FRotas) {
    if (r.NomeInstancia != Destino && r.ID != Destino) continue;
    if (!pontoAPonto) return true;
    if (achou) throw MensageriaError(kApenasUmDestinatario);
    achou = true;
  }
  return achou;
}

std::vector<TProClienteDescricao> TClientProtocol::Rotas() const {
  std::lock_guard lock(rotasMutex_);
  return FRotas;
}

// Answers an "islive"/"get" query (compared case-insensitively) and returns true, so
// ClientePublishReceived stops and the query never reaches the handlers or listeners.
bool TClientProtocol::ResponderIsLive() {
  if (!base::sameTextNoCase(xMsgRetorno.Tipo, "islive") || !base::sameTextNoCase(xMsgRetorno.Acao, "get")) return false;
  try {
    // The answer is a copy of the request, keeping its ID and Tipo. The action keeps its casing
    // with ".result" added, e.g. "GET" becomes "GET.result".
    TProtMsg resposta = xMsgRetorno;
    std::string pMensagem;
    bool pIsLive = true;
    resposta.Parametro1 = "True";
    if (OnIsLiveRequest) {
      OnIsLiveRequest(pMensagem, pIsLive);
      resposta.Parametro1 = pIsLive ? "True" : "False";
    }
    resposta.IDDestino = xMsgRetorno.IDOrigem;
    resposta.IDOrigem = SessionID();
    resposta.Acao = xMsgRetorno.Acao + ".result";
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    // If one machine lookup throws, the keys set before it stay and an "Erro" key is added. The
    // replace handler keeps dump from throwing on invalid UTF-8.
    try {
      info["Usuario"] = NomeUsuarioSistema();
      info["Computador"] = NomeComputador();
      info["IP"] = EnderecoIPv4Local();
      info["MacAddress"] = EnderecoMac();
    } catch (const std::exception& e) {
      info["Erro"] = e.what();
    }
    resposta.Parametro2 = info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    resposta.Mensagem = pMensagem;
    SendMessage(resposta);
    return true;
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[TClientProtocol.ClientePublishReceived.islive.get] ") + e.what());
    return false;
  }
}

// Only the four control actions are checked; "ping", "ping.result" and every other action pass.
// While the router is unknown, the first "add" or "pesq.result" from another non-empty session
// makes that session the router. Other control messages pass unchecked in that state, except a
// permanent "del" naming this client's own session ID, which is dropped. Once the router is known,
// only its control messages pass.
bool TClientProtocol::DoRouter(const TProtMsg& m, const std::string& remetente) {
  const bool controle = m.Acao == "credencial" || m.Acao == "add" || m.Acao == "del" || m.Acao == "pesq.result";
  if (!controle) return true;
  // "/CREDENCIAL" names no sender in its topic: the message's own origin stands for it there.
  const std::string origem = remetente.empty() ? m.IDOrigem : remetente;
  if (routerId_.empty()) {
    if ((m.Acao == "pesq.result" || m.Acao == "add") && !origem.empty() && origem != SessionID()) {
      routerId_ = origem;
      RegistrarLog(TLogType::ltInfo, "[Router] Sessão do router: " + routerId_);
      return true;
    }
    if (m.Acao != "del" || m.Parametro1 != "permanente") return true;
    // Only the removal of this very client needs the router known; the others just warn.
    TProClienteDescricao d;
    StringToDescricao(d, m.Mensagem);
    if (d.ID != SessionID()) return true;
  } else if (origem == routerId_) {
    return true;
  }
  RegistrarLog(TLogType::ltWarning, "[Router] Mensagem de controle \"" + m.Acao +
                                        (m.Parametro1.empty() ? std::string() : "/" + m.Parametro1) + "\" de " +
                                        origem + " ignorada: não vem do router (" +
                                        (routerId_.empty() ? std::string("ainda desconhecido") : routerId_) + ")");
  return false;
}

// "credencial", "ping" and this client's own removal are answered and end here. Every other
// accepted router message updates the route table, releases held messages and is handed on like
// any other message.
void TClientProtocol::TratarMsgRouter(const std::string& remetente) {
  const TProtMsg& m = xMsgRetorno;
  if (!DoRouter(m, remetente)) return;
  // The table is emptied before announcing, so routes learned under an earlier router session must
  // be searched for again.
  if (m.Acao == "credencial") {
    {
      std::lock_guard lock(rotasMutex_);
      FRotas.clear();
    }
    RegistrarLog(TLogType::ltInfo, "Enviando credencial...");
    SendMessage("ROUTER", "sys.router", "add", DescricaoToString(GetInformacoesCliente()));
    return;
  }
  if (m.Acao == "ping") {
    TProtMsg resposta = m;
    resposta.IDDestino = m.IDOrigem;
    resposta.IDOrigem = SessionID();
    resposta.Acao = "ping.result";
    resposta.Mensagem = DescricaoToString(GetInformacoesCliente());
    SendMessage(resposta);
    return;
  }
  // Recorded for the ping timer. The message is not returned here, so it still reaches the
  // handlers.
  if (m.Acao == "ping.result") {
    FPingResponseTime = krx::now();
    RegistrarLog(TLogType::ltStatus, "PING - Response");
  }
  // Each row's first column is a description text, and rows with Disponibilidade 0 or below add no
  // route. A point-to-point client given more than one row logs the error and adds none of them,
  // but the message still goes on below.
  if (m.Acao == "pesq.result") {
    try {
      db::Table tabela;
      TKRXFDTransport::ConvertFromString(tabela, m.Mensagem);
      if (TipoComunicacao() == TComunicationType::ctApenasPontoAPonto && tabela.rowCount() > 1) {
        throw MensageriaError(kApenasUmDestinatario);
      }
      for (const auto& linha : tabela.rows()) {
        if (linha.empty()) continue;
        const std::string texto = linha.front().asString();
        TProClienteDescricao d;
        StringToDescricao(d, texto);
        if (d.Disponibilidade > 0) AdicionarRota(texto);
      }
    } catch (const std::exception& e) {
      RegistrarLog(TLogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + e.what());
    }
  }
  // "add" and "del" act on the route whose session ID equals the message's IDOrigem.
  const int i = IndiceRota(m.IDOrigem);
  if (m.Acao == "add" && i == -1) AdicionarRota(m.Mensagem);
  if (m.Acao == "del" && i != -1) {
    std::lock_guard lock(rotasMutex_);
    std::erase_if(FRotas, [&](const TProClienteDescricao& r) { return r.ID == m.IDOrigem; });
  }
  // A permanent removal that names this instance. When its ID is this session, another client took
  // the unique name: reconnection and both timers stop, the client disconnects and nothing is
  // handed on. Otherwise this client displaced another session of the same name and only warns.
  if (m.Acao == "del" && m.Parametro1 == "permanente") {
    TProClienteDescricao d;
    StringToDescricao(d, m.Mensagem);
    if (d.NomeInstancia == FNomeInstancia) {
      const std::string meuId = SessionID();
      const std::string linhaId = "Meu ID: '" + meuId + "' // Rota que ocasionou: " + m.Parametro2;
      const std::string linhaRouter = "Router: " + m.Parametro3;
      if (d.ID == meuId) {
        FAutoReconnect.store(false);
        FTimerPing->PauseThread();
        FTimerConnect->PauseThread();
        Disconnect();
        RegistrarLog(TLogType::ltError,
                     "Outra aplicação se conectou com o mesmo nome instância e esta possui a configuração para nome "
                     "de instância único!");
        RegistrarLog(TLogType::ltError, linhaId);
        RegistrarLog(TLogType::ltError, linhaRouter);
        return;
      }
      RegistrarLog(TLogType::ltWarning,
                   "Você ocasionou a derrubada de uma rota com o mesmo nome instância, verifique se está tudo "
                   "funcionando normalmente!");
      RegistrarLog(TLogType::ltWarning, linhaId);
      RegistrarLog(TLogType::ltWarning, linhaRouter);
    }
  }
  // Route changes may free held messages, so the release is queued on the send pool.
  iniciarTarefa([this] { LiberarMsgsSemRota(); });
  ExternarMensagem();
}

// Sets FEncontrado when an "add", or any row of a "pesq.result", describes the instance name under
// check. Parse errors are only logged.
void TClientProtocol::ReceberCheckName(const TProtMsg& msg) {
  try {
    if (msg.Acao == "add") {
      TProClienteDescricao d;
      StringToDescricao(d, msg.Mensagem);
      if (d.NomeInstancia == FNomeInstanciaChecar) FEncontrado.store(true);
    } else if (msg.Acao == "pesq.result") {
      // A router may answer the search with a table instead of an "add".
      db::Table tabela;
      TKRXFDTransport::ConvertFromString(tabela, msg.Mensagem);
      for (const auto& linha : tabela.rows()) {
        if (linha.empty()) continue;
        TProClienteDescricao d;
        StringToDescricao(d, linha.front().asString());
        if (d.NomeInstancia == FNomeInstanciaChecar) FEncontrado.store(true);
      }
    }
  } catch (const std::exception& e) {
    RegistrarLog(TLogType::ltError, std::string("[ReceberCheckName] ") + e.what());
  }
}

// Connects a second client on the same loop with names suffixed "CheckName", has it search for
// pNome and waits for ReceberCheckName to see it. With the defaults it waits at most 15 s to
// connect, then makes 501 looks 10 ms apart, about 5 s. The probe is destroyed on every return.
// FNomeInstanciaChecar and FEncontrado are shared by overlapping calls.
bool TClientProtocol::ExisteNomeInstancia(const std::string& pNome) {
  FNomeInstanciaChecar = pNome;
  FEncontrado.store(false);
  const bool noLoop = loop_.isLoopThread();
  auto sonda = std::make_unique<TClientProtocol>(loop_, settings_, timings_);
  sonda->SetGrupo(FGrupo);
  sonda->SetSubGrupo(FSubGrupo);
  sonda->SetNome(FNome + "CheckName");
  sonda->SetNomeInstancia(FNomeInstancia + "CheckName");
  sonda->SetListaConexao(ListaConexao());
  sonda->OnReciveMsg = [this](const TProtMsg& msg) { ReceberCheckName(msg); };
  sonda->Connect();
  const auto limite = std::chrono::steady_clock::now() + timings_.instanceProbeConnectWait;
  while (!sonda->Connected()) {
    if (std::chrono::steady_clock::now() > limite) {
      RegistrarLog(TLogType::ltError, "[ExisteNomeInstancia] A sonda não conectou a tempo");
      return false;
    }
    // On the loop's own thread, the probe's status changes and messages are queued on this same
    // loop. Pending work is therefore run here, or the probe would never see itself connected.
    if (noLoop) loop_.runPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sonda->PesquisaRota(pNome);
  for (int i = 0; i < timings_.instanceProbeLooks; ++i) {
    if (noLoop) loop_.runPending();
    if (FEncontrado.load()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace krx::messaging
