// Start and stop sequences of the database registry, the messaging threads and the service set.
#include "host/dm.h"

#include <algorithm>
#include <stdexcept>

#include "base/metrics.h"
#include "db/connection.h"
#include "foundation/local_config.h"
#include "foundation/register_log.h"
#include "foundation/text_helpers.h"
#include "host/thread_mensageria.h"

namespace krx::host {

using foundation::TColor;
using foundation::TRegisterLog;

namespace {

void log(std::string_view texto, TColor cor = TColor::clBlack) { TRegisterLog::i().Log(texto, cor); }

// SQL Server: checks the database on the instance and creates it (read-committed snapshot on) when missing.
void garantirBancoServidor(const std::string& driver, const std::string& instancia, const std::string& senha,
                           const std::string& login, const std::string& banco) {
  // The definition has no alias and an empty Database, so the connection reaches the instance
  // itself, where the target database may not exist yet.
  const db::ConnectionDefinition temporaria("", {
                                                    {"DriverID", driver},
                                                    {"User_Name", login},
                                                    {"Password", senha},
                                                    {"Database", ""},
                                                    {"Server", instancia},
                                                    {"Prepare SQL", "False"},
                                                    {"Mars_Connection", "True"},
                                                    {"HostName", instancia},
                                                    {"BlobSize", "-1"},
                                                    {"ErrorResourceFile", ""},
                                                    {"LocaleCode", "0000"},
                                                    {"IsolationLevel", "ReadCommitted"},
                                                });
  db::Connection conn;
  try {
    conn = db::Connection::open(temporaria);
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro tentando conectar com instância de banco de dados em: " + instancia + ".\r\r" +
                             e.what());
  }
  bool existe = false;
  try {
    db::Query q(conn,
                "SELECT count(*) as contagem\n"
                "FROM   master.sys.databases\n"
                "where  (name = :pDataBase)");
    q.bind("pDataBase", banco);
    q.open();
    // count(*) yields one row, and any count above zero means a database with that name is already
    // on the instance.
    existe = !q.eof() && q.field("contagem").asInteger() > 0;
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro ao verificar existência do banco de dados: " + banco + ".\r\r" + e.what());
  }
  // An existing database is left as it is; creation and the snapshot setting run only for a new
  // one.
  if (existe) return;
  const std::string prefixo = "Erro ao executar comando de criação de banco de dados: " + banco + ".\r\r";
  try {
    conn.execute(TextoCreateDatabase(banco));
  } catch (const std::exception& e) {
    throw std::runtime_error(prefixo + e.what());
  }
  try {
    conn.execute(TextoAlterDatabase(banco));
  } catch (const std::exception&) {
    throw std::runtime_error(prefixo + "Error Message");
  }
}

// SQLite: the database is a file; a missing one is created empty, as the server creates an empty database.
void garantirBancoSqlite(const std::string& driver, const std::string& banco) {
  const db::ConnectionDefinition def("", {{"DriverID", driver}, {"Database", banco}});
  bool existe = false;
  try {
    existe = db::databaseExists(def, banco);
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro ao verificar existência do banco de dados: " + banco + ".\r\r" + e.what());
  }
  if (existe) return;
  try {
    db::createDatabase(def, banco);
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro ao executar comando de criação de banco de dados: " + banco + ".\r\r" + e.what());
  }
}

}  // namespace

// Wraps the name in brackets and doubles every closing bracket, so "a]b" becomes "[a]]b]" and the
// name cannot end the identifier early.
std::string IdentificadorSqlServer(const std::string& nome) {
  std::string r = "[";
  for (char c : nome) {
    r += c;
    if (c == ']') r += ']';
  }
  r += ']';
  return r;
}

std::string TextoCreateDatabase(const std::string& nome) { return "create database " + IdentificadorSqlServer(nome); }

std::string TextoAlterDatabase(const std::string& nome) {
  return "alter database " + IdentificadorSqlServer(nome) + " set read_committed_snapshot on";
}

Tdm::Tdm(std::filesystem::path arquivoConfig, base::EventLoop& loop, messaging::ClientTimings timings)
    : config_(std::move(arquivoConfig)), loop_(loop), timings_(timings) {}

// Destruction runs the full stop sequence, so threads, services and leases are released even
// without an explicit PararMensageria. A std::exception from it is swallowed.
Tdm::~Tdm() {
  try {
    PararMensageria();
  } catch (const std::exception&) {
    // Destruction goes on; the stop sequence logs what it can.
  }
}

void Tdm::SetStatusService(TStatusServico AStatus) {
  std::lock_guard lock(statusMutex_);
  FStatusServico = AStatus;
}

TStatusServico Tdm::StatusServico() const {
  std::lock_guard lock(statusMutex_);
  return FStatusServico;
}

// Returns null both when messaging is not running and when the alias has no thread. The lock
// covers only the lookup, not the caller's later use of the pointer.
messaging::TClientProtocol* Tdm::GetMensageria(const std::string& pDBAlias) const {
  std::lock_guard lock(mensageriasMutex_);
  if (!FMensagerias) return nullptr;
  const auto it = FMensagerias->find(pDBAlias);
  return it == FMensagerias->end() ? nullptr : it->second->Mensageria();
}

// Unlike GetMensageria, an absent map or alias gives nullopt, so callers can tell "no client" from
// "client not connected".
std::optional<bool> Tdm::MensageriaConectada(const std::string& pDBAlias) const {
  std::lock_guard lock(mensageriasMutex_);
  if (!FMensagerias) return std::nullopt;
  const auto it = FMensagerias->find(pDBAlias);
  return it == FMensagerias->end() ? std::nullopt : it->second->Conectada();
}

std::vector<std::string> Tdm::ConnectionDefs() const {
  std::lock_guard lock(defsMutex_);
  return FConnectionDefs ? *FConnectionDefs : std::vector<std::string>{};
}

std::vector<std::string> Tdm::BasesPendentes() const {
  std::lock_guard lock(pendentesMutex_);
  std::vector<std::string> r;
  for (const auto& b : pendentes_) r.push_back(b.Id);
  return r;
}

std::size_t Tdm::QuantidadeMensagerias() const {
  std::lock_guard lock(mensageriasMutex_);
  return FMensagerias ? FMensagerias->size() : 0;
}

// With garantirBanco, the database is checked or created on every call, even when the alias is
// already registered; only the definition is added once. A failure is thrown before anything is
// registered.
void Tdm::RegistrarConexao(const std::string& alias, const std::string& driver, const std::string& instancia,
                           bool garantirBanco, const std::string& senha, const std::string& login,
                           const std::string& banco) {
  if (garantirBanco) {
    // SQLite is told apart by driver name. Any other driver is treated as a server instance
    // reached with login and password.
    if (foundation::TextoIgual(driver, "SQLite")) {
      garantirBancoSqlite(driver, banco);
    } else {
      garantirBancoServidor(driver, instancia, senha, login, banco);
    }
  }
  auto& definicoes = db::ConnectionDefinitions::instance();
  if (definicoes.contains(alias)) return;
  definicoes.addIfAbsent(db::ConnectionDefinition(alias, {
                                                             {"DriverID", driver},
                                                             {"Database", banco},
                                                             {"Password", senha},
                                                             {"Server", instancia},
                                                             {"User_Name", login},
                                                             {"OSAuthent", "No"},
                                                             {"Pooled", "True"},
                                                             {"MARS_Connection", "True"},
                                                             {"POOL_CleanupTimeout", "10000"},
                                                             {"POOL_ExpireTimeout", "10000"},
                                                             {"POOL_MaximumItems", "10000"},
                                                         }));
}

// Reads every row of TDatabase through the registry definition. A failure is logged and rethrown,
// so ConectarMensageria stops there instead of starting with no bases.
std::vector<RDatabase> Tdm::CarregarDatabases() {
  std::vector<RDatabase> bases;
  try {
    db::Connection conn = db::Connection::openDefinition(services::kDefinicaoRegistro);
    db::Query q(conn, "select * from TDatabase");
    for (q.open(); !q.eof(); q.next()) {
      bases.push_back(RDatabase{
          q.field("TDatabase_Id").asString(),
          q.field("TDatabase_Database").asString(),
          q.field("TDatabase_UserName").asString(),
          q.field("TDatabase_Password").asString(),
          q.field("TDatabase_Server").asString(),
          q.field("TDatabase_DriverID").asString(),
      });
    }
  } catch (const std::exception& e) {
    log("Erro em CarregarDatabases: " + std::string(e.what()));
    throw;
  }
  return bases;
}

messaging::MensageriaSettings Tdm::LerMensageriaSettings() const {
  const std::string secao(foundation::kSecaoMensageria);
  return messaging::MensageriaSettings::Ler(
      [&](std::string_view chave) { return config_.ReadString(secao, chave, ""); });
}

void Tdm::IniciarMensageria(const std::string& alias) {
  if (foundation::TextoVazio(alias)) return;
  {
    std::lock_guard lock(mensageriasMutex_);
    if (!FMensagerias || FMensagerias->contains(alias)) return;
  }
  std::string endereco = config_.ReadString(foundation::kSecaoMensageria, "Endereco", foundation::kPadraoEndereco);
  auto settings = LerMensageriaSettings();
  messaging::SepararPorta(endereco, settings.Porta);  // "host:port" (logged at the start)
  // The thread is built outside the lock; every caller in this file holds atendimentoMutex_, so no
  // second start for the same alias runs meanwhile. Received messages go, with the alias captured
  // by value, through ComServicos to TratarMensagemRecebida.
  auto thread = std::make_unique<TThreadMensageria>(
      alias, endereco, loop_, settings, timings_,
      [this, alias](messaging::TClientProtocol& cliente, const messaging::TProtMsg& msg) {
        ComServicos([&](services::TDMServicos* servicos) {
          services::TratarMensagemRecebida(msg, alias, cliente, servicos);
        });
      });
  std::lock_guard lock(mensageriasMutex_);
  // If the stop sequence reset the map while the thread was being built, the thread is not kept
  // and is destroyed when this method returns.
  if (FMensagerias) FMensagerias->emplace(alias, std::move(thread));
}

bool Tdm::IniciarServicoBase(const std::string& alias) {
  // The registry alias and an empty alias have no engines and count as started. A missing service
  // set means not yet started or already stopped, which fails.
  if (alias == services::kDefinicaoRegistro || foundation::TextoVazio(alias)) return true;
  {
    std::shared_lock lock(servicosMutex_);
    if (FServicos == nullptr) return false;
    if (FServicos->Contem(alias)) return true;
  }
  std::unique_ptr<services::TServico> servico;
  try {
    // Built outside the lock: its engines start and the command receivers must not wait for them.
    servico = std::make_unique<services::TServico>(alias, GetMensageria(alias));
  } catch (const std::exception& e) {
    log("Não foi possível iniciar os serviços da base " + alias + ": " + e.what(), TColor::clRed);
    return false;
  }
  std::unique_lock lock(servicosMutex_);
  if (FServicos == nullptr) return false;  // stopped meanwhile; the service goes with `servico`
  FServicos->Incluir(alias, std::move(servico));
  return true;
}

// Registers and checks the database, records its alias once in the definitions list, then takes
// its lease and starts it. EmEspera also counts as success, because the watcher keeps retrying a
// waiting base.
bool Tdm::IniciarBase(const RDatabase& b) {
  try {
    RegistrarConexao(b.Id, b.DriverID, b.Server, true, b.Password, b.UserName, b.Database);
  } catch (const std::exception& e) {
    log("Base " + b.Id + " indisponível: " + e.what(), TColor::clRed);
    return false;
  }
  {
    std::lock_guard lock(defsMutex_);
    if (!FConnectionDefs) return false;
    if (std::find(FConnectionDefs->begin(), FConnectionDefs->end(), b.Id) == FConnectionDefs->end()) {
      FConnectionDefs->push_back(b.Id);
    }
  }
  return AtenderBase(b.Id) != EAtendimento::Falhou;
}

// ---------------------------------------------------------------------------------------------------------
// Leases

std::vector<std::string> Tdm::BasesServidas() const {
  std::lock_guard lock(concessoesMutex_);
  std::vector<std::string> r;
  for (const auto& [alias, lease] : servidas_) r.push_back(alias);
  return r;
}

std::vector<std::string> Tdm::BasesEmEspera() const {
  std::lock_guard lock(concessoesMutex_);
  return emEspera_;
}

// The caller must hold concessoesMutex_, since servidas_ is read without locking. A limit of zero
// or less means no limit; with MaximoBases 3, the fourth base goes to waiting.
bool Tdm::LimiteAtingido() const {
  return maximoBases_ > 0 && servidas_.size() >= static_cast<std::size_t>(maximoBases_);
}

// The alias enters the waiting list once. The message is logged only the first time, because
// avisadas_ keeps the alias until the base is served.
void Tdm::ColocarEmEspera(const std::string& alias, bool porLimite) {
  std::lock_guard lock(concessoesMutex_);
  if (std::find(emEspera_.begin(), emEspera_.end(), alias) == emEspera_.end()) emEspera_.push_back(alias);
  if (!avisadas_.insert(alias).second) return;
  if (porLimite) {
    log("Base " + alias + " em espera: esta instância já serve " + std::to_string(maximoBases_) +
        " bases (MaximoBases)");
  } else {
    log("Base " + alias + " servida por outra instância; em espera");
  }
}

Tdm::EAtendimento Tdm::TomarConcessao(const std::string& alias) {
  if (alias == services::kDefinicaoRegistro || foundation::TextoVazio(alias)) return EAtendimento::Servida;
  bool limite = false;
  {
    std::lock_guard lock(concessoesMutex_);
    for (const auto& [a, lease] : servidas_) {
      if (a == alias) return EAtendimento::Servida;
    }
    // The limit is checked before any lease attempt, so a full instance never takes a lease it
    // would have to give back.
    limite = LimiteAtingido();
  }
  if (limite) {
    ColocarEmEspera(alias, true);
    return EAtendimento::EmEspera;
  }
  std::shared_ptr<db::Lease> lease;
  // The lease attempt runs outside concessoesMutex_ because it reaches the database; callers hold
  // atendimentoMutex_, which keeps two attempts for one base apart.
  try {
    const auto def = db::ConnectionDefinitions::instance().find(alias);
    if (!def) throw std::runtime_error("conexão não definida");
    lease = db::tryTakeLease(*def, alias);
  } catch (const std::exception& e) {
    std::lock_guard lock(concessoesMutex_);
    // A failed check is logged once per alias, sharing avisadas_ with the waiting messages, and
    // reported as Falhou.
    if (avisadas_.insert(alias).second) {
      log("Base " + alias + ": concessão não verificada: " + e.what(), TColor::clRed);
    }
    return EAtendimento::Falhou;
  }
  // A null lease means another instance holds the base, so it waits without counting against the
  // limit.
  if (!lease) {
    ColocarEmEspera(alias, false);
    return EAtendimento::EmEspera;
  }
  // The lease is installed before it is recorded. Success clears the waiting and warned entries,
  // so a later loss or wait logs again.
  db::installLease(alias, lease);
  {
    std::lock_guard lock(concessoesMutex_);
    servidas_.emplace_back(alias, std::move(lease));
    std::erase(emEspera_, alias);
    avisadas_.erase(alias);
  }
  log("Base " + alias + " assumida por esta instância", TColor::clGreen);
  return EAtendimento::Servida;
}

// Holds atendimentoMutex_ for the whole sequence of lease, messaging and engines. Any failure
// after the lease is taken gives it back through Dispensar, so another instance may take the base.
Tdm::EAtendimento Tdm::AtenderBase(const std::string& alias) {
  std::lock_guard atendimento(atendimentoMutex_);
  const EAtendimento r = TomarConcessao(alias);
  if (r != EAtendimento::Servida) return r;
  try {
    IniciarMensageria(alias);
  } catch (const std::exception& e) {
    log("Base " + alias + ": mensageria não iniciada: " + e.what(), TColor::clRed);
    Dispensar(alias);
    return EAtendimento::Falhou;
  }
  if (IniciarServicoBase(alias)) return EAtendimento::Servida;
  Dispensar(alias);
  return EAtendimento::Falhou;
}

// Teardown runs in this order: engines, messaging thread, lease record, then removeLease. For an
// alias that is not served, the first three steps find nothing.
void Tdm::Dispensar(const std::string& alias) {
  std::unique_ptr<services::TServico> servico;
  {
    std::unique_lock lock(servicosMutex_);
    if (FServicos) servico = FServicos->Retirar(alias);
  }
  if (servico) {
    servico->PedirTermino();  // every engine at once: none may start another write
    servico->StopAll();
    servico.reset();
  }
  PararMensageriaDe(alias);
  // Given back only now: another instance may start the database as soon as the lease is free.
  std::shared_ptr<db::Lease> lease;
  {
    std::lock_guard lock(concessoesMutex_);
    for (auto it = servidas_.begin(); it != servidas_.end(); ++it) {
      if (it->first != alias) continue;
      // The moved lease lives in this local until the method returns, so it outlasts removeLease.
      lease = std::move(it->second);
      servidas_.erase(it);
      break;
    }
  }
  db::removeLease(alias);
}

void Tdm::IniciarVigia() {
  // Starts the watcher only once. PararMensageria joins and resets vigia_, so a later call creates
  // a new one.
  if (!vigia_.joinable()) vigia_ = std::jthread([this](std::stop_token parar) { Vigiar(parar); });
}

void Tdm::Vigiar(std::stop_token parar) {
  using Relogio = std::chrono::steady_clock;
  auto proximaTentativa = Relogio::now() + intervaloEspera_;
  for (;;) {
    {
      std::unique_lock lock(concessoesMutex_);
      // Wakes at the nearer of the next lease check and the next retry. With a 10 s check and a 30
      // s wait, leases are confirmed every 10 s and waiting bases are retried on every third wake.
      const auto ate = std::min(proximaTentativa, Relogio::now() + intervaloVerificacao_);
      // The predicate never holds, so the wait ends only at the deadline or on a stop request.
      vigiaCv_.wait_until(lock, parar, ate, [] { return false; });
    }
    if (parar.stop_requested()) return;

    std::vector<std::pair<std::string, std::shared_ptr<db::Lease>>> servidas;
    {
      std::lock_guard lock(concessoesMutex_);
      // Leases are confirmed from a copy, so the database round trips do not hold
      // concessoesMutex_.
      servidas = servidas_;
    }
    for (const auto& [alias, lease] : servidas) {
      if (parar.stop_requested()) return;
      // A lease that fails to confirm is dismissed at once, engines and messaging included.
      if (lease->confirm()) continue;
      log("Base " + alias + ": concessão perdida (" + lease->describe() +
              "); motores e mensageria da base parados, em espera",
          TColor::clRed);
      // The lock order matches AtenderBase (atendimentoMutex_ first, concessoesMutex_ inside), so
      // the watcher and a start cannot deadlock.
      std::lock_guard atendimento(atendimentoMutex_);
      Dispensar(alias);
      std::lock_guard lock(concessoesMutex_);
      // The lost base joins the waiting list, so a later retry pass offers it to AtenderBase
      // again.
      emEspera_.push_back(alias);
    }

    if (Relogio::now() < proximaTentativa) continue;
    std::vector<std::string> espera;
    {
      std::lock_guard lock(concessoesMutex_);
      espera = emEspera_;
    }
    for (const auto& alias : espera) {
      if (parar.stop_requested()) return;
      // The result is ignored. A base still held elsewhere stays in emEspera_, and one that is
      // taken leaves it in TomarConcessao.
      AtenderBase(alias);
    }
    proximaTentativa = Relogio::now() + intervaloEspera_;
  }
}

void Tdm::AdicionarPendente(const RDatabase& base) {
  std::lock_guard lock(pendentesMutex_);
  for (const auto& p : pendentes_) {
    if (p.Id == base.Id) return;
  }
  pendentes_.push_back(base);
  log("Base " + base.Id + " será tentada novamente a cada " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(intervaloNovaTentativa_).count()) +
          " s; as demais bases seguem atendidas",
      TColor::clRed);
}

void Tdm::Retentar(std::stop_token parar) {
  for (;;) {
    {
      std::unique_lock lock(pendentesMutex_);
      // As in Vigiar, the predicate never holds, so only a stop request ends the loop; otherwise
      // the pending bases are tried once every interval.
      if (pendentesCv_.wait_for(lock, parar, intervaloNovaTentativa_, [] { return false; }) ||
          parar.stop_requested()) {
        return;
      }
    }
    std::vector<RDatabase> tentativa;
    {
      std::lock_guard lock(pendentesMutex_);
      // Works on a copy, so IniciarBase, which may wait on a server, runs without pendentesMutex_.
      tentativa = pendentes_;
    }
    for (const auto& b : tentativa) {
      if (parar.stop_requested()) return;
      base::metrics::Registro::global()
          .contador("krx_database_start_retries_total",
                    "Background attempts to start a registered database that could not be started.", {"database"})
          .serie({b.Id})
          .inc();
      // A failed base stays pending for the next interval. EmEspera counts as started and leaves
      // the base to the watcher.
      if (!IniciarBase(b)) continue;
      std::lock_guard lock(pendentesMutex_);
      std::erase_if(pendentes_, [&](const RDatabase& p) { return p.Id == b.Id; });
      log("Base " + b.Id + " iniciada após nova tentativa", TColor::clGreen);
    }
  }
}

void Tdm::LerConfiguracaoServidor() {
  const std::string secao(kSecaoServidor);
  // An empty key silently gives the default. Text that is not wholly a number, or is out of range,
  // is logged and also gives the default: "12x" stops at fim 2, short of length 3.
  const auto inteiro = [&](std::string_view chave, int padrao, int minimo, int maximo) {
    const std::string texto = foundation::trim(config_.ReadString(secao, chave, ""));
    if (texto.empty()) return padrao;
    try {
      std::size_t fim = 0;
      const int valor = std::stoi(texto, &fim);
      if (fim == texto.size() && valor >= minimo && valor <= maximo) return valor;
    } catch (const std::exception&) {
      // reported below
    }
    log(secao + "/" + std::string(chave) + " inválido \"" + texto + "\": usando " + std::to_string(padrao),
        TColor::clRed);
    return padrao;
  };
  maximoBases_ = inteiro("MaximoBases", 0, 0, 1000000);
  // value_or evaluates its argument first, so IntervaloEspera is read and validated, and an
  // invalid value logged, even when a fixed interval overrides it.
  intervaloEspera_ = intervaloEsperaFixo_.value_or(
      std::chrono::seconds(inteiro("IntervaloEspera", kPadraoIntervaloEspera, 1, 3600)));
  if (maximoBases_ > 0) log("Esta instância serve no máximo " + std::to_string(maximoBases_) + " bases");
}

// Start runs in this order: connection list, server settings, registry connection, bases, per-base
// registration, activation, leases, messaging, engines, then the background threads. A failure in
// the registry or in CarregarDatabases propagates before the status becomes connected.
void Tdm::ConectarMensageria(std::stop_token cancelar) {
  {
    std::lock_guard lock(defsMutex_);
    FConnectionDefs.emplace();
  }
  log("Criou dicionário de conexões");
  LerConfiguracaoServidor();

  const auto cfg = foundation::ConfiguracaoLocal::Ler(config_);
  // The registry connection is registered, and its database created if missing, before anything
  // else, because CarregarDatabases opens it by alias.
  RegistrarConexao(services::kDefinicaoRegistro, cfg.DriverName, cfg.Server, true, cfg.Password, cfg.User,
                   cfg.DataBase);
  log("Inseriou conexão padrão");

  const auto bases = CarregarDatabases();
  log("Carregou bases");

  // One database that cannot be reached must not keep the others from being served.
  std::vector<std::string> registradas;
  for (const auto& b : bases) {
    if (cancelar.stop_requested()) {
      AdicionarPendente(b);  // the service is stopping: no more waiting on servers
      continue;
    }
    try {
      RegistrarConexao(b.Id, b.DriverID, b.Server, true, b.Password, b.UserName, b.Database);
    } catch (const std::exception& e) {
      log("Base " + b.Id + " indisponível: " + e.what(), TColor::clRed);
      // An unreachable base is neither listed in FConnectionDefs nor given a lease; it waits for
      // the retry thread.
      AdicionarPendente(b);
      continue;
    }
    registradas.push_back(b.Id);
  }
  {
    std::lock_guard lock(defsMutex_);
    *FConnectionDefs = registradas;
  }
  log("Adicionou bases no dicionario");
  db::ConnectionDefinitions::instance().setActive(true);
  log("Ativou gerenciador de conexões");

  {
    // Threads left by an earlier start that was not stopped stay: the service set may still use their clients.
    std::lock_guard lock(mensageriasMutex_);
    if (!FMensagerias) FMensagerias.emplace();
  }
  log("Criou dicionário de mensagerias");

  const auto pendente = [&](const std::string& alias) {
    for (const auto& b : bases) {
      if (b.Id == alias) {
        AdicionarPendente(b);
        break;
      }
    }
  };
  // Held through lease taking and engine start, so the watcher or retry thread cannot start or
  // dismiss the same base in between.
  std::unique_lock atendimento(atendimentoMutex_);
  // Only the databases whose lease this instance takes get a messaging client and engines.
  std::vector<std::string> servidas;
  for (const auto& alias : registradas) {
    // A base in EmEspera is left to the watcher; only Falhou goes to the pending list.
    switch (TomarConcessao(alias)) {
      case EAtendimento::Servida: servidas.push_back(alias); break;
      case EAtendimento::EmEspera: break;
      case EAtendimento::Falhou: pendente(alias); break;
    }
  }

  // Messaging starts for every served base before any engine, because IniciarServicoBase hands
  // each service the client already registered for its alias.
  for (const auto& alias : servidas) IniciarMensageria(alias);
  log("Iniciou mensagerias");

  {
    std::unique_lock lock(servicosMutex_);
    if (!FServicos) FServicos = std::make_unique<services::TDMServicos>();
  }
  for (const auto& alias : servidas) {
    if (IniciarServicoBase(alias)) continue;
    // A base whose engines failed gives back its lease and messaging, and joins the pending list.
    Dispensar(alias);
    pendente(alias);
  }
  atendimento.unlock();
  log("Iniciou Serviços");
  IniciarVigia();
  {
    std::lock_guard lock(pendentesMutex_);
    if (!pendentes_.empty() && !retentativa_.joinable()) {
      retentativa_ = std::jthread([this](std::stop_token parar) { Retentar(parar); });
    }
  }
  SetStatusService(TStatusServico::ssConectado);
  log("Todos os procedimentos de inicialização foram executados com sucesso", TColor::clGreen);
}

// The thread leaves the map under the lock but is stopped outside it, so WaitFor does not hold up
// lookups from other threads.
void Tdm::PararMensageriaDe(const std::string& chave) {
  std::unique_ptr<TThreadMensageria> thread;
  {
    std::lock_guard lock(mensageriasMutex_);
    if (!FMensagerias) return;
    auto it = FMensagerias->find(chave);
    if (it == FMensagerias->end()) return;
    thread = std::move(it->second);
    FMensagerias->erase(it);
  }
  thread->Terminate();
  thread->WaitFor();
}

// Stop runs in reverse of start: background threads, engines, messaging threads, leases,
// connection list, and finally deactivation of the definitions.
void Tdm::PararMensageria() {
  SetStatusService(TStatusServico::ssServicoParado);
  {
    std::jthread retentativa;
    {
      std::lock_guard lock(pendentesMutex_);
      retentativa = std::move(retentativa_);
      // The pending bases are dropped here. A pass already running checks the stop request before
      // each base.
      pendentes_.clear();
    }
    // Both threads are asked to stop before abortConnects and joined only after it, so a join does
    // not wait on a blocked connect.
    retentativa.request_stop();
    vigia_.request_stop();
    // A retry or an engine waiting on a server that does not answer gives up at once.
    db::abortConnects();
    if (retentativa.joinable()) retentativa.join();
    if (vigia_.joinable()) vigia_.join();
    vigia_ = {};
  }

  std::unique_ptr<services::TDMServicos> servicos;
  {
    std::unique_lock lock(servicosMutex_);
    servicos = std::move(FServicos);
  }
  // Released outside the lock: stopping waits for engines, which wait for the event thread.
  servicos.reset();

  for (const auto& alias : ConnectionDefs()) {
    const std::string aparado = foundation::trim(alias);
    if (!aparado.empty()) PararMensageriaDe(aparado);
  }
  // Threads whose alias carries blanks are keyed by the untrimmed alias; they are stopped here.
  for (;;) {
    std::string chave;
    {
      std::lock_guard lock(mensageriasMutex_);
      if (!FMensagerias || FMensagerias->empty()) break;
      chave = FMensagerias->begin()->first;
    }
    PararMensageriaDe(chave);
  }
  {
    std::lock_guard lock(mensageriasMutex_);
    FMensagerias.reset();
  }
  // The leases go last: nothing of this instance writes to the databases any more.
  std::vector<std::pair<std::string, std::shared_ptr<db::Lease>>> servidas;
  {
    std::lock_guard lock(concessoesMutex_);
    servidas = std::move(servidas_);
    // The moved-from vector is cleared explicitly, so servidas_ is known to be empty for a later
    // start.
    servidas_.clear();
    emEspera_.clear();
    avisadas_.clear();
  }
  for (const auto& [alias, lease] : servidas) db::removeLease(alias);
  {
    std::lock_guard lock(defsMutex_);
    FConnectionDefs.reset();
  }
  db::ConnectionDefinitions::instance().setActive(false);
}

}  // namespace krx::host
