// Service set, per-database engine slots and the two command receivers.
#include "services/servico.h"

#include <stdexcept>

#include "db/connection.h"
#include "engines/consolidation/consolidation_engine.h"
#include "engines/ddo/ddo_engine.h"
#include "engines/facts/fatos_engine.h"
#include "engines/historical_statistics/historical_statistics_engine.h"
#include "engines/indicators/indicators_engine.h"
#include "engines/leadtime/leadtime_engine.h"
#include "engines/oee/oee_engine.h"
#include "engines/statistics/statistics_engine.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"
#include "foundation/register_log.h"
#include "foundation/sql.h"
#include "foundation/text_helpers.h"
#include "services/version.h"

namespace krx::services {

using foundation::IniciarThread;
using foundation::kSecaoServidorColetor;
using foundation::MesmoTexto;

// The messaging client holds the listener by shared pointer and may still be delivering a message on a
// listener thread when the TServico goes; the listener forwards only while its TServico is attached, and
// detaching waits for a delivery in progress.
class TServico::Listener final : public messaging::IKRXMensageriaListenerNewMsg {
 public:
  explicit Listener(TServico* servico) : servico_(servico) {}

  void NovaMensagem(void* /*Sender*/, const messaging::TProtMsg& Mensagem) override {
    std::lock_guard lock(mutex_);
    if (servico_ != nullptr) servico_->NovaMensagem(Mensagem);
  }

  void Desligar() {
    std::lock_guard lock(mutex_);
    servico_ = nullptr;
  }

 private:
  std::mutex mutex_;
  TServico* servico_;  // guarded by mutex_
};

namespace {

// Start operations in slot order: the explicit engine table of a database.
constexpr std::array<void (TServico::*)(), kQuantidadeMotores> kStartMotores = {
    &TServico::StartDDO,        &TServico::StartEstatisticaHistorica, &TServico::StartEstatisticas,
    &TServico::StartFatosRelevantes, &TServico::StartIndicadores,    &TServico::StartLeadTime,
    &TServico::StartOee,        &TServico::StartConsolidacao,
};

std::size_t indice(EMotor motor) { return static_cast<std::size_t>(motor); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TServico

TServico::TServico(std::string pDBAlias, messaging::TClientProtocol* pMensageria)
    : FDBAlias(std::move(pDBAlias)), FMensageria(pMensageria) {
  listener_ = std::make_shared<Listener>(this);
  if (FMensageria != nullptr) FMensageria->RegisterListener(listener_);
  try {
    {
      db::Connection conn = db::Connection::openDefinition(FDBAlias);
      using foundation::TKRXIni;
      FIntervaloExecDdo = TKRXIni::GetValue(conn, kSecaoServidorColetor, "02:00:00", "INTERVALO_DDO");
      FIntervaloExecIndicadores = TKRXIni::GetValue(conn, kSecaoServidorColetor, "02:00:00", "INTERVALO_INDI");
      FIntervaloExecFatosRelevantes = TKRXIni::GetValue(conn, kSecaoServidorColetor, "00:10:00", "INTERVALO_FATO");
      FIntervaloExecLeadTime = TKRXIni::GetValue(conn, kSecaoServidorColetor, "02:00:00", "INTERVALO_LEADTIME");
      FIntervaloExecConsolidacao = TKRXIni::GetValue(conn, kSecaoServidorColetor, "12:00:00", "INTERVALO_CONS");
    }
    FIsFactory = foundation::DatabaseEhFactory(kDefinicaoRegistro, FDBAlias);
    StartAll();
  } catch (...) {
    if (FMensageria != nullptr) FMensageria->UnregisterListener(listener_);
    listener_->Desligar();
    PararTodos();
    throw;
  }
}

TServico::~TServico() {
  if (FMensageria != nullptr) FMensageria->UnregisterListener(listener_);
  listener_->Desligar();
  PararTodos();
}

void TServico::PararTodos() noexcept {
  for (std::size_t i = 0; i < kQuantidadeMotores; ++i) Parar(static_cast<EMotor>(i));
}

void TServico::StartAll() {
  for (auto start : kStartMotores) (this->*start)();
}

void TServico::StopAll() {
  PararTodos();
  if (FMensageria != nullptr) FMensageria->Disconnect();
}

void TServico::Iniciar(EMotor motor, const std::function<TMotorPtr()>& criar) {
  {
    std::lock_guard lock(motoresMutex_);
    if (FMotores[indice(motor)]) return;
  }
  TMotorPtr thread = criar();
  std::lock_guard lock(motoresMutex_);
  if (!FMotores[indice(motor)]) FMotores[indice(motor)] = std::move(thread);
}

void TServico::Parar(EMotor motor) {
  TMotorPtr thread;
  {
    std::lock_guard lock(motoresMutex_);
    thread = std::move(FMotores[indice(motor)]);
  }
  // Terminated and joined outside the lock: the engine may be waiting for the event thread, whose
  // receivers take the lock.
  foundation::PararThread(thread);
}

// One line per engine: an engine issue fills in its Start operation (constructor arguments as listed).

void TServico::StartDDO() {
  Iniciar(EMotor::Ddo, [this] {
    return IniciarThread<engines::ddo::TDBThreadDdo>(FDBAlias, FIsFactory, true, FMensageria, nullptr,
                                                     FIntervaloExecDdo);
  });
}

void TServico::StartEstatisticaHistorica() {
  Iniciar(EMotor::EstatisticaHistorica, [this] {
    return IniciarThread<engines::historical_statistics::TDBThreadEstatisticaHistorica>(FDBAlias, nullptr,
                                                                                       FIntervaloExecIndicadores);
  });
}

void TServico::StartEstatisticas() {
  Iniciar(EMotor::Estatisticas, [this] {
    return IniciarThread<engines::statistics::TDBThreadEstatisticas>(FDBAlias, true, FMensageria, nullptr);
  });
}

void TServico::StartFatosRelevantes() {
  Iniciar(EMotor::FatosRelevantes, [this] {
    return IniciarThread<engines::facts::TDBThreadFatosRelevantes>(FDBAlias, FIntervaloExecFatosRelevantes, nullptr,
                                                                   FMensageria, true, FDBAlias);
  });
}

void TServico::StartIndicadores() {
  Iniciar(EMotor::Indicadores, [this] {
    return IniciarThread<engines::indicators::TDBThreadIndicadores>(FDBAlias, FIsFactory, true, FMensageria, nullptr,
                                                                    FIntervaloExecIndicadores);
  });
}

void TServico::StartLeadTime() {
  Iniciar(EMotor::LeadTime, [this] {
    return IniciarThread<engines::leadtime::TDBThreadLeadTime>(FDBAlias, true, FMensageria, nullptr,
                                                               FIntervaloExecLeadTime);
  });
}

void TServico::StartOee() {
  Iniciar(EMotor::Oee, [this] {
    return IniciarThread<engines::oee::TDBThreadOee>(FDBAlias, true, FMensageria, nullptr);
  });
}

void TServico::StartConsolidacao() {
  Iniciar(EMotor::Consolidacao, [this] {
    return IniciarThread<engines::consolidation::TDBThreadConsolidate>(FDBAlias, false, nullptr,
                                                                       FIntervaloExecConsolidacao);
  });
}

void TServico::ForcarExecucao(EMotor motor) {
  std::lock_guard lock(motoresMutex_);
  if (const auto& t = FMotores[indice(motor)]) t->FForceExecute = true;
}

void TServico::ForcarExecucaoPeriodo(EMotor motor, EPeriodo periodo) {
  std::lock_guard lock(motoresMutex_);
  if (!FMotores[indice(motor)]) return;
  if (auto* oee = dynamic_cast<engines::oee::TDBThreadOee*>(FMotores[indice(motor)].get())) {
    switch (periodo) {
      case EPeriodo::Diario: oee->FForceExecuteDiario = true; break;
      case EPeriodo::Semanal: oee->FForceExecuteSemanal = true; break;
      case EPeriodo::Mensal: oee->FForceExecuteMensal = true; break;
    }
  }
  if (auto* estatisticas = dynamic_cast<engines::statistics::TDBThreadEstatisticas*>(FMotores[indice(motor)].get())) {
    switch (periodo) {
      case EPeriodo::Diario: estatisticas->FForceExecuteDiario = true; break;
      case EPeriodo::Semanal: estatisticas->FForceExecuteSemanal = true; break;
      case EPeriodo::Mensal: estatisticas->FForceExecuteMensal = true; break;
    }
  }
}

void TServico::ReiniciarConsolidacao() {
  std::lock_guard lock(motoresMutex_);
  if (auto* motor = dynamic_cast<engines::consolidation::TDBThreadConsolidate*>(
          FMotores[indice(EMotor::Consolidacao)].get())) {
    motor->FResetConsolidateData = true;
  }
}

void TServico::InserirFatoRelevante(const std::string& textoFato) {
  std::lock_guard lock(motoresMutex_);
  auto* motor = dynamic_cast<engines::facts::TDBThreadFatosRelevantes*>(FMotores[indice(EMotor::FatosRelevantes)].get());
  if (motor == nullptr) return;  // no engine: the command is ignored
  engines::facts::TFatoRelevante fato;
  fato.ImportaDeTexto(textoFato);
  // Stored on a connection of its own; holding the slot lock keeps the engine alive meanwhile.
  motor->InserirFatoRelevante(fato);
}

bool TServico::MotorEmExecucao(EMotor motor) const {
  std::lock_guard lock(motoresMutex_);
  return static_cast<bool>(FMotores[indice(motor)]);
}

bool TServico::ForceExecutePendente(EMotor motor) const {
  std::lock_guard lock(motoresMutex_);
  const auto& t = FMotores[indice(motor)];
  return t && t->FForceExecute.load();
}

int TServico::QuantidadeMotores() const {
  std::lock_guard lock(motoresMutex_);
  int n = 0;
  for (const auto& t : FMotores) n += t ? 1 : 0;
  return n;
}

void TServico::InstalarMotor(EMotor motor, TMotorPtr thread) {
  std::lock_guard lock(motoresMutex_);
  if (!FMotores[indice(motor)]) FMotores[indice(motor)] = std::move(thread);
}

void TServico::GravarMarcadorReinicio(const std::vector<const char*>& chaves) {
  db::Connection conn = db::Connection::openDefinition(FDBAlias);
  for (const char* chave : chaves) foundation::GravarDataConfiguracao(conn, chave, foundation::DataMarcadorReinicio());
}

void TServico::NovaMensagem(const messaging::TProtMsg& Mensagem) {
  const std::string& tipo = Mensagem.Tipo;
  const std::string& acao = Mensagem.Acao;
  const auto comando = [&](const char* t, const char* a) { return MesmoTexto(tipo, t) && MesmoTexto(acao, a); };

  if (comando("estatisticas.historicas", "executar")) ForcarExecucao(EMotor::EstatisticaHistorica);
  if (comando("estatisticas.historicas", "resetar")) {
    GravarMarcadorReinicio({"DT_ULT_CALC_ESTATISTICA_HIST", "DT_ULT_CALC_TEMPO_MEDIO_DIARIO",
                            "DT_ULT_CALC_TEMPO_MEDIO_SEMANAL", "DT_ULT_CALC_TEMPO_MEDIO_MENSAL"});
  }
  if (comando("ddo", "executar")) ForcarExecucao(EMotor::Ddo);
  if (comando("indicadores", "executar")) ForcarExecucao(EMotor::Indicadores);
  if (comando("indicadores", "resetar")) {
    db::Connection conn = db::Connection::openDefinition(FDBAlias);
    foundation::ExecutaSql(conn, "update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null");
    foundation::ExecutaSql(conn, "update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = null");
    foundation::ExecutaSql(conn, "update TKPI_PRO_PRO set PCP_DT_ULT_ATU_INDICADOR = null");
  }
  if (comando("fatos.relevantes", "executar")) ForcarExecucao(EMotor::FatosRelevantes);
  if (comando("estatisticas", "executar.diario")) ForcarExecucaoPeriodo(EMotor::Estatisticas, EPeriodo::Diario);
  if (comando("estatisticas", "executar.semanal")) ForcarExecucaoPeriodo(EMotor::Estatisticas, EPeriodo::Semanal);
  if (comando("estatisticas", "executar.mensal")) ForcarExecucaoPeriodo(EMotor::Estatisticas, EPeriodo::Mensal);
  if (comando("estatisticas", "resetar")) {
    GravarMarcadorReinicio({"DT_ULT_CALC_ESTATISTICA_DIARIO", "DT_ULT_CALC_ESTATISTICA_SEMANAL",
                            "DT_ULT_CALC_ESTATISTICA_MENSAL"});
  }
  if (comando("oee", "executar.diario")) ForcarExecucaoPeriodo(EMotor::Oee, EPeriodo::Diario);
  if (comando("oee", "executar.semanal")) ForcarExecucaoPeriodo(EMotor::Oee, EPeriodo::Semanal);
  if (comando("oee", "executar.mensal")) ForcarExecucaoPeriodo(EMotor::Oee, EPeriodo::Mensal);
  if (comando("oee", "resetar")) {
    GravarMarcadorReinicio({"DT_ULT_CALC_OEE_EMPRESA_DIARIO", "DT_ULT_CALC_OEE_EMPRESA_SEMANAL",
                            "DT_ULT_CALC_OEE_EMPRESA_MENSAL", "DT_ULT_CALC_OEE_TP_SERVICO_DIARIO",
                            "DT_ULT_CALC_OEE_TP_SERVICO_SEMANAL", "DT_ULT_CALC_OEE_TP_SERVICO_MENSAL",
                            "DT_ULT_CALC_OEE_MAQUINA_DIARIO", "DT_ULT_CALC_OEE_MAQUINA_SEMANAL",
                            "DT_ULT_CALC_OEE_MAQUINA_MENSAL"});
  }
  if (comando("consolidacao", "executar")) ForcarExecucao(EMotor::Consolidacao);
  if (comando("consolidacao", "resetar")) ReiniciarConsolidacao();
}

// ---------------------------------------------------------------------------------------------------------
// TDMServicos

TDMServicos::TDMServicos(const std::vector<std::string>& aliases,
                         const std::function<messaging::TClientProtocol*(const std::string&)>& getMensageria) {
  for (const auto& alias : aliases) {
    if (alias == kDefinicaoRegistro || foundation::TextoVazio(alias)) continue;
    bool existe = false;
    for (const auto& [a, s] : FServicos) existe = existe || a == alias;
    if (existe) continue;
    FServicos.emplace_back(alias, std::make_unique<TServico>(alias, getMensageria(alias)));
  }
}

TDMServicos::~TDMServicos() {
  for (auto& [alias, servico] : FServicos) servico->StopAll();
  FServicos.clear();
}

TServico& TDMServicos::GetServico(const std::string& pDBAlias) {
  for (auto& [alias, servico] : FServicos) {
    if (alias == pDBAlias) return *servico;
  }
  throw std::out_of_range("Serviço não encontrado para a base " + pDBAlias);
}

std::vector<std::string> TDMServicos::Aliases() const {
  std::vector<std::string> r;
  r.reserve(FServicos.size());
  for (const auto& [alias, servico] : FServicos) r.push_back(alias);
  return r;
}

// ---------------------------------------------------------------------------------------------------------
// Receiver 1

void TratarMensagemRecebida(const messaging::TProtMsg& pMsg, const std::string& pDBAlias,
                            messaging::TClientProtocol& cliente, TDMServicos* servicos) {
  const auto servico = [&]() -> TServico& {
    if (servicos == nullptr) throw std::out_of_range("Serviço não encontrado para a base " + pDBAlias);
    return servicos->GetServico(pDBAlias);
  };
  const std::string& tipo = pMsg.Tipo;
  const std::string& acao = pMsg.Acao;

  if (tipo != "sys.router") foundation::TRegisterLog::i().Log(messaging::ProtMsgToString(pMsg));
  if (tipo == "versao" && acao == "get") {
    cliente.ReplyMessage(pMsg.ID, pMsg.IDOrigem, "versao", acao + ".result", "", "", "", kVersaoCurta);
  }
  if (tipo == "apontamento.servico" && acao == "procprod.incluir") servico().ForcarExecucao(EMotor::Indicadores);
  if ((tipo == "supervisor.servicos" || tipo == "apontamento") && acao == "ddo.recalcular") {
    servico().ForcarExecucao(EMotor::Ddo);
  }
  if (tipo == "fatos.relevantes" && acao == "InserirFatoRelevante") servico().InserirFatoRelevante(pMsg.Mensagem);
  if (tipo == "indicadores" && acao == "indicadores.recalcular") {
    TServico& s = servico();
    s.ForcarExecucao(EMotor::Indicadores);
    s.ForcarExecucao(EMotor::Estatisticas);
    s.ForcarExecucao(EMotor::Ddo);
  }
  if (tipo == "supervisor.maquina" && (acao == "finalizar.processo" || acao == "reabrir.processo")) {
    servico().ForcarExecucao(EMotor::Ddo);
  }
}

}  // namespace krx::services
