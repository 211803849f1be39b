// Start and stop sequences of the database registry, the messaging threads and the service set.
#include "host/dm.h"

#include <algorithm>
#include <stdexcept>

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
    existe = !q.eof() && q.field("contagem").asInteger() > 0;
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro ao verificar existência do banco de dados: " + banco + ".\r\r" + e.what());
  }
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

messaging::TClientProtocol* Tdm::GetMensageria(const std::string& pDBAlias) const {
  std::lock_guard lock(mensageriasMutex_);
  if (!FMensagerias) return nullptr;
  const auto it = FMensagerias->find(pDBAlias);
  return it == FMensagerias->end() ? nullptr : it->second->Mensageria();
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

void Tdm::RegistrarConexao(const std::string& alias, const std::string& driver, const std::string& instancia,
                           bool garantirBanco, const std::string& senha, const std::string& login,
                           const std::string& banco) {
  if (garantirBanco) {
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
  auto thread = std::make_unique<TThreadMensageria>(
      alias, endereco, loop_, settings, timings_,
      [this, alias](messaging::TClientProtocol& cliente, const messaging::TProtMsg& msg) {
        ComServicos([&](services::TDMServicos* servicos) {
          services::TratarMensagemRecebida(msg, alias, cliente, servicos);
        });
      });
  std::lock_guard lock(mensageriasMutex_);
  if (FMensagerias) FMensagerias->emplace(alias, std::move(thread));
}

bool Tdm::IniciarServicoBase(const std::string& alias) {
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
  try {
    IniciarMensageria(b.Id);
  } catch (const std::exception& e) {
    log("Base " + b.Id + ": mensageria não iniciada: " + e.what(), TColor::clRed);
    return false;
  }
  return IniciarServicoBase(b.Id);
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
      if (pendentesCv_.wait_for(lock, parar, intervaloNovaTentativa_, [] { return false; }) ||
          parar.stop_requested()) {
        return;
      }
    }
    std::vector<RDatabase> tentativa;
    {
      std::lock_guard lock(pendentesMutex_);
      tentativa = pendentes_;
    }
    for (const auto& b : tentativa) {
      if (parar.stop_requested()) return;
      if (!IniciarBase(b)) continue;
      std::lock_guard lock(pendentesMutex_);
      std::erase_if(pendentes_, [&](const RDatabase& p) { return p.Id == b.Id; });
      log("Base " + b.Id + " iniciada após nova tentativa", TColor::clGreen);
    }
  }
}

void Tdm::ConectarMensageria(std::stop_token cancelar) {
  {
    std::lock_guard lock(defsMutex_);
    FConnectionDefs.emplace();
  }
  log("Criou dicionário de conexões");

  const auto cfg = foundation::ConfiguracaoLocal::Ler(config_);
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

  for (const auto& alias : registradas) IniciarMensageria(alias);
  log("Iniciou mensagerias");

  {
    std::unique_lock lock(servicosMutex_);
    if (!FServicos) FServicos = std::make_unique<services::TDMServicos>();
  }
  for (const auto& alias : registradas) {
    if (IniciarServicoBase(alias)) continue;
    for (const auto& b : bases) {
      if (b.Id == alias) {
        AdicionarPendente(b);
        break;
      }
    }
  }
  log("Iniciou Serviços");
  {
    std::lock_guard lock(pendentesMutex_);
    if (!pendentes_.empty() && !retentativa_.joinable()) {
      retentativa_ = std::jthread([this](std::stop_token parar) { Retentar(parar); });
    }
  }
  SetStatusService(TStatusServico::ssConectado);
  log("Todos os procedimentos de inicialização foram executados com sucesso", TColor::clGreen);
}

void Tdm::PararMensageria() {
  SetStatusService(TStatusServico::ssServicoParado);
  {
    std::jthread retentativa;
    {
      std::lock_guard lock(pendentesMutex_);
      retentativa = std::move(retentativa_);
      pendentes_.clear();
    }
    retentativa.request_stop();
    // A retry or an engine waiting on a server that does not answer gives up at once.
    db::abortConnects();
    if (retentativa.joinable()) retentativa.join();
  }

  std::unique_ptr<services::TDMServicos> servicos;
  {
    std::unique_lock lock(servicosMutex_);
    servicos = std::move(FServicos);
  }
  // Released outside the lock: stopping waits for engines, which wait for the event thread.
  servicos.reset();

  const auto pararMensageria = [this](const std::string& chave) {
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
  };
  for (const auto& alias : ConnectionDefs()) {
    const std::string aparado = foundation::trim(alias);
    if (!aparado.empty()) pararMensageria(aparado);
  }
  // Threads whose alias carries blanks are keyed by the untrimmed alias; they are stopped here.
  for (;;) {
    std::string chave;
    {
      std::lock_guard lock(mensageriasMutex_);
      if (!FMensagerias || FMensagerias->empty()) break;
      chave = FMensagerias->begin()->first;
    }
    pararMensageria(chave);
  }
  {
    std::lock_guard lock(mensageriasMutex_);
    FMensagerias.reset();
  }
  {
    std::lock_guard lock(defsMutex_);
    FConnectionDefs.reset();
  }
  db::ConnectionDefinitions::instance().setActive(false);
}

}  // namespace krx::host
