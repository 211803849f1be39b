// Service set, per-database engine slots and the two command receivers.
#include "services/servico.h"

#include <mutex>
#include <stdexcept>

#include "db/connection.h"
#include "foundation/dates.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/register_log.h"
#include "foundation/sql_exec.h"
#include "foundation/text_helpers.h"
#include "services/version.h"

namespace krx::services {

using foundation::kSecaoServidorColetor;
using foundation::MesmoTexto;

// The messaging client holds the listener by shared pointer and may still be delivering a message on a
// listener thread when the TServico goes; the listener forwards only while its TServico is attached, and
// detaching waits for a delivery in progress.
class TServico::Listener final : public messaging::IKRXMensageriaListenerNewMsg {
 public:
  // Holds a raw back-pointer to its owner, which nulls it through Desligar before being destroyed.
  explicit Listener(TServico* servico) : servico_(servico) {}

  // Delivery and Desligar share mutex_, and the call into TServico runs with the lock held. A
  // delivery in progress therefore finishes before Desligar returns, and any delivery after it is
  // dropped.
  void NovaMensagem(void* /*Sender*/, const messaging::TProtMsg& Mensagem) override {
    std::lock_guard lock(mutex_);
    if (servico_ != nullptr) servico_->NovaMensagem(Mensagem);
  }

  // Called after unregistering, from the destructor and the constructor's failure path; it blocks
  // until any delivery in progress returns.
  void Desligar() {
    std::lock_guard lock(mutex_);
    servico_ = nullptr;
  }

 private:
  std::mutex mutex_;
  TServico* servico_;  // guarded by mutex_
};

namespace {

// Index into FIntervalos and FMotores, valid because EMotor starts at 0 and runs to
// kQuantidadeMotores - 1.
std::size_t indice(EMotor motor) { return static_cast<std::size_t>(motor); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TServico

TServico::TServico(std::string pDBAlias, messaging::TClientProtocol* pMensageria)
    : FDBAlias(std::move(pDBAlias)), FMensageria(pMensageria) {
  // Registered before the engines start, so a message can arrive while StartAll runs. Pedir then
  // finds empty slots, and only reset writes take effect.
  listener_ = std::make_shared<Listener>(this);
  if (FMensageria != nullptr) FMensageria->RegisterListener(listener_);
  try {
    {
      // Read in table order; a key shared by two rows (the historical statistics run on the indicators'
      // interval) is read once.
      db::Connection conn = db::Connection::openDefinition(FDBAlias);
      // Rows without an interval key keep an empty FIntervalos entry, which their factories
      // receive as is.
      for (const TLinhaMotor& linha : TabelaMotores()) {
        if (linha.chaveIntervalo.empty()) continue;
        std::string& intervalo = FIntervalos[indice(linha.motor)];
        // Looks back over earlier rows only. EstatisticaHistorica comes first and reads
        // INTERVALO_INDI, so Indicadores copies its value, already validated, instead of reading
        // TINI again.
        for (const TLinhaMotor& anterior : TabelaMotores()) {
          if (&anterior == &linha) break;
          if (anterior.chaveIntervalo == linha.chaveIntervalo) intervalo = FIntervalos[indice(anterior.motor)];
        }
        // Empty only when no earlier row shares the key. The row's own default is passed to the
        // TINI lookup.
        if (intervalo.empty()) {
          intervalo = foundation::TKRXIni::GetValue(conn, kSecaoServidorColetor, std::string(linha.intervaloPadrao),
                                                    std::string(linha.chaveIntervalo));
          // An interval that does not read as "hh:nn:ss" would end its engine's thread: the default stands in.
          try {
            // Used only as a check: the parsed time is discarded and the text kept. Any
            // std::exception from strToTime logs a red line and puts the row's default in place.
            foundation::strToTime(intervalo);
          } catch (const std::exception&) {
            foundation::TRegisterLog::i().Log(FDBAlias + ": valor inválido em TINI " +
                                                  std::string(kSecaoServidorColetor) + "/" +
                                                  std::string(linha.chaveIntervalo) + ": \"" + intervalo +
                                                  "\"; usado \"" + std::string(linha.intervaloPadrao) + "\"",
                                              foundation::TColor::clRed);
            intervalo = std::string(linha.intervaloPadrao);
          }
        }
      }
    }
    // Read after the intervals and fixed for the life of the service set; every factory receives
    // the same value.
    FIsFactory = foundation::DatabaseEhFactory(kDefinicaoRegistro, FDBAlias);
    StartAll();
  } catch (...) {
    // The destructor does not run for a partly built object, so this path repeats its steps:
    // unregister, detach, stop any engines StartAll already started, then rethrow.
    if (FMensageria != nullptr) FMensageria->UnregisterListener(listener_);
    listener_->Desligar();
    PararTodos();
    throw;
  }
}

// Unregisters and detaches before stopping engines, so once Desligar returns no message can reach
// Pedir on this object.
TServico::~TServico() {
  if (FMensageria != nullptr) FMensageria->UnregisterListener(listener_);
  listener_->Desligar();
  PararTodos();
}

// noexcept because it runs from the destructor and the catch path. Slots stop one at a time in
// table order.
void TServico::PararTodos() noexcept {
  for (const TLinhaMotor& linha : TabelaMotores()) Stop(linha.motor);
}

void TServico::StartAll() {
  for (const TLinhaMotor& linha : TabelaMotores()) Start(linha.motor);
}

// Unlike the destructor, also disconnects the messaging client; TDMServicos calls this before
// destroying each set.
void TServico::StopAll() {
  PararTodos();
  if (FMensageria != nullptr) FMensageria->Disconnect();
}

// Only asks each running engine to terminate. It neither joins them nor empties their slots; Stop
// does both.
void TServico::PedirTermino() {
  base::MutexLock lock(motoresMutex_);
  for (const TMotorPtr& motor : FMotores) {
    if (motor) motor->Terminate();
  }
}

// Returns early for an engine that is not built or already occupies its slot.
void TServico::Start(EMotor motor) {
  const TLinhaMotor& linha = LinhaMotor(motor);
  if (linha.fabrica == nullptr) return;
  {
    base::MutexLock lock(motoresMutex_);
    if (FMotores[indice(motor)]) return;
  }
  // Built outside the lock: the constructor opens the engine's connection and reads its settings.
  TMotorPtr thread = linha.fabrica({FDBAlias, FIsFactory, FMensageria, FIntervalos[indice(motor)]});
  base::MutexLock lock(motoresMutex_);
  // Checked again because another caller may have filled the slot while the factory ran. The slot
  // then keeps the first engine, and this one is not installed.
  if (!FMotores[indice(motor)]) FMotores[indice(motor)] = std::move(thread);
}

// Empties the slot under the lock, so Pedir and the status calls see the engine as gone at once.
// An empty slot hands an empty pointer on.
void TServico::Stop(EMotor motor) {
  TMotorPtr thread;
  {
    base::MutexLock lock(motoresMutex_);
    thread = std::move(FMotores[indice(motor)]);
  }
  // Terminated and joined outside the lock: the engine may be waiting for the event thread, whose
  // receivers take the lock.
  foundation::PararThread(thread);
}

void TServico::Pedir(EMotor motor, EPedido pedido, const std::string& texto) {
  // Reset writes come first, outside motoresMutex_, on a connection opened for this request. They
  // happen whether or not the engine runs. A failure throws before the engine is asked anything.
  if (pedido == EPedido::Reiniciar) {
    const TLinhaMotor& linha = LinhaMotor(motor);
    if (!linha.chavesReinicio.empty() || !linha.sqlReinicio.empty()) {
      // Opened only when the row has marker keys or statements; other rows open no connection.
      db::Connection conn = db::Connection::openDefinition(FDBAlias);
      for (std::string_view chave : linha.chavesReinicio) {
        foundation::GravarDataConfiguracao(conn, std::string(chave), foundation::DataMarcadorReinicio());
      }
      for (std::string_view sql : linha.sqlReinicio) foundation::ExecutaSql(conn, sql);
    }
  }
  // The request is made under the lock, so the engine cannot be stopped and destroyed mid-call.
  base::MutexLock lock(motoresMutex_);
  const auto& thread = FMotores[indice(motor)];
  // An empty slot (not built, stopped, or not yet started) ignores every request after the reset
  // writes.
  if (!thread) return;
  switch (pedido) {
    case EPedido::Executar:
      thread->PedirExecucao();
      break;
    case EPedido::ExecutarDiario:
      thread->PedirExecucaoPeriodo(foundation::EPeriodo::Diario);
      break;
    case EPedido::ExecutarSemanal:
      thread->PedirExecucaoPeriodo(foundation::EPeriodo::Semanal);
      break;
    case EPedido::ExecutarMensal:
      thread->PedirExecucaoPeriodo(foundation::EPeriodo::Mensal);
      break;
    case EPedido::Reiniciar:
      thread->PedirReinicio();
      break;
    case EPedido::InserirFato:
      // texto is used only here; every other request ignores it.
      thread->InserirFatoRelevante(texto);
      break;
  }
}

bool TServico::MotorEmExecucao(EMotor motor) const {
  base::MutexLock lock(motoresMutex_);
  return static_cast<bool>(FMotores[indice(motor)]);
}

// One entry per table row in slot order. Empty slots are included with ativo false and no
// execution data.
std::vector<TServico::TEstadoSlot> TServico::EstadosMotores() const {
  std::vector<TEstadoSlot> r;
  r.reserve(kQuantidadeMotores);
  base::MutexLock lock(motoresMutex_);
  for (const auto& linha : TabelaMotores()) {
    TEstadoSlot e;
    e.motor = linha.motor;
    if (const auto& t = FMotores[indice(linha.motor)]) {
      e.ativo = true;
      e.morreu = t->Morreu();
      // erroFinal is read only for an engine that has died.
      if (e.morreu) e.erroFinal = t->ErroFinal();
      e.execucoes = t->Execucoes().Copia();
    }
    r.push_back(std::move(e));
  }
  return r;
}

bool TServico::ForceExecutePendente(EMotor motor) const {
  base::MutexLock lock(motoresMutex_);
  const auto& t = FMotores[indice(motor)];
  // False for an empty slot; otherwise reads the engine's flag as it stands at this moment.
  return t && t->FForceExecute.load();
}

int TServico::QuantidadeMotores() const {
  base::MutexLock lock(motoresMutex_);
  int n = 0;
  for (const auto& t : FMotores) n += t ? 1 : 0;
  return n;
}

// Never replaces an engine already in the slot; in that case the given thread is not installed.
void TServico::InstalarMotor(EMotor motor, TMotorPtr thread) {
  base::MutexLock lock(motoresMutex_);
  if (!FMotores[indice(motor)]) FMotores[indice(motor)] = std::move(thread);
}

// Receiver 2 tests every row and command, and every match runs. One message can therefore reach
// several engines, for example "executar" aimed at different types.
void TServico::NovaMensagem(const messaging::TProtMsg& Mensagem) {
  for (const TLinhaMotor& linha : TabelaMotores()) {
    for (const TComando& c : linha.comandos) {
      if (c.receptor == EReceptor::Servico && MesmoTexto(Mensagem.Tipo, c.tipo) && MesmoTexto(Mensagem.Acao, c.acao)) {
        // The listener thread that calls here drops what escapes: a command that failed (a reset that
        // could not be written) is told in the server log, and the other rows still run.
        try {
          Pedir(linha.motor, c.pedido, Mensagem.Mensagem);
        } catch (const std::exception& e) {
          foundation::TRegisterLog::i().Log(FDBAlias + ": erro ao executar o comando \"" + Mensagem.Tipo + "\"/\"" +
                                                Mensagem.Acao + "\": " + e.what(),
                                            foundation::TColor::clRed);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// TDMServicos

TDMServicos::TDMServicos(const std::vector<std::string>& aliases,
                         const std::function<messaging::TClientProtocol*(const std::string&)>& getMensageria) {
  for (const auto& alias : aliases) {
    // Skips the registry definition and blank aliases. Duplicates are found by exact comparison,
    // so aliases differing only in case each get a set.
    if (alias == kDefinicaoRegistro || foundation::TextoVazio(alias)) continue;
    bool existe = false;
    for (const auto& [a, s] : FServicos) existe = existe || a == alias;
    if (existe) continue;
    // A throwing TServico constructor propagates out. Sets already built are destroyed with
    // FServicos, which stops their engines but skips StopAll's disconnect.
    FServicos.emplace_back(alias, std::make_unique<TServico>(alias, getMensageria(alias)));
  }
}

TDMServicos::~TDMServicos() {
  // Calls StopAll on every set first, so all engines and clients stop before any TServico is
  // destroyed.
  for (auto& [alias, servico] : FServicos) servico->StopAll();
  FServicos.clear();
}

// Linear, exact lookup. An unknown alias throws std::out_of_range, which receiver 1 lets escape.
TServico& TDMServicos::GetServico(const std::string& pDBAlias) {
  for (auto& [alias, servico] : FServicos) {
    if (alias == pDBAlias) return *servico;
  }
  throw std::out_of_range("Serviço não encontrado para a base " + pDBAlias);
}

bool TDMServicos::Contem(const std::string& pDBAlias) const {
  for (const auto& [alias, servico] : FServicos) {
    if (alias == pDBAlias) return true;
  }
  return false;
}

void TDMServicos::Incluir(const std::string& pDBAlias, std::unique_ptr<TServico> servico) {
  // A duplicate alias is ignored, and the given set is destroyed when this call returns.
  if (Contem(pDBAlias)) return;
  FServicos.emplace_back(pDBAlias, std::move(servico));
}

// Hands ownership back without stopping anything; returns null for an unknown alias.
std::unique_ptr<TServico> TDMServicos::Retirar(const std::string& pDBAlias) {
  for (auto it = FServicos.begin(); it != FServicos.end(); ++it) {
    if (it->first != pDBAlias) continue;
    std::unique_ptr<TServico> servico = std::move(it->second);
    FServicos.erase(it);
    return servico;
  }
  return nullptr;
}

std::vector<std::string> TDMServicos::Aliases() const {
  std::vector<std::string> r;
  r.reserve(FServicos.size());
  for (const auto& [alias, servico] : FServicos) r.push_back(alias);
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Receiver 1

std::string TextoMensagemParaLog(const messaging::TProtMsg& pMsg) {
  // Bodies up to kCorpoMaximoNoLog bytes are logged whole; longer ones are cut and annotated with
  // both sizes.
  if (pMsg.Mensagem.size() <= kCorpoMaximoNoLog) return messaging::ProtMsgToString(pMsg);
  messaging::TProtMsg resumo = pMsg;
  // Indexing at corte is valid because the body is longer than the limit. If that byte is a
  // continuation byte, corte steps back to the character's lead byte, so the kept prefix ends on a
  // whole character.
  std::size_t corte = kCorpoMaximoNoLog;
  // Cut before a UTF-8 continuation byte, never inside a character.
  while (corte > 0 && (static_cast<unsigned char>(pMsg.Mensagem[corte]) & 0xC0) == 0x80) --corte;
  // With a limit of 100 and a 5000-byte ASCII body, this keeps 100 bytes and appends "... [corpo
  // de 5000 bytes, 100 no log]".
  resumo.Mensagem = pMsg.Mensagem.substr(0, corte) + "... [corpo de " + std::to_string(pMsg.Mensagem.size()) +
                    " bytes, " + std::to_string(corte) + " no log]";
  return messaging::ProtMsgToString(resumo);
}

void TratarMensagemRecebida(const messaging::TProtMsg& pMsg, const std::string& pDBAlias,
                            messaging::TClientProtocol& cliente, TDMServicos* servicos) {
  // Looks the set up only when a command row matches. Messages that reach no engine need neither
  // servicos nor a registered alias; a missing set throws std::out_of_range to the caller.
  const auto servico = [&]() -> TServico& {
    if (servicos == nullptr) throw std::out_of_range("Serviço não encontrado para a base " + pDBAlias);
    return servicos->GetServico(pDBAlias);
  };
  // Every message except "sys.router" is logged before any handling.
  if (pMsg.Tipo != "sys.router") foundation::TRegisterLog::i().Log(TextoMensagemParaLog(pMsg));
  if (pMsg.Tipo == "versao" && pMsg.Acao == "get") {
    // The version reply does not end handling; the table scan below still runs.
    cliente.ReplyMessage(pMsg.ID, pMsg.IDOrigem, "versao", pMsg.Acao + ".result", "", "", "", kVersaoCurta);
  }
  for (const TLinhaMotor& linha : TabelaMotores()) {
    for (const TComando& c : linha.comandos) {
      // Exact comparison, and every matching row runs. An exception from Pedir, such as a failed
      // reset write, stops the scan and propagates, unlike receiver 2, which logs it and
      // continues.
      if (c.receptor == EReceptor::Mensageria && pMsg.Tipo == c.tipo && pMsg.Acao == c.acao) {
        servico().Pedir(linha.motor, c.pedido, pMsg.Mensagem);
      }
    }
  }
}

}  // namespace krx::services
