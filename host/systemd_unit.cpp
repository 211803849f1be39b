// Unit file writing, the service user, and sd_notify for the service mode.
#include "host/systemd_unit.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/text.h"
#include "foundation/local_config.h"

#ifdef KRX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

// Passed to posix_spawnp so the child receives this process's environment.
extern char** environ;

namespace krx::host {
namespace {

// The unit file is named after kNomeServico with the .service suffix, inside the folder chosen by
// pastaUnidadesSystemd.
std::filesystem::path arquivoUnidade() {
  return pastaUnidadesSystemd() / (std::string(kNomeServico) + ".service");
}

// One word of a unit's command line: always double-quoted, with C escapes and the specifier and variable
// characters doubled so systemd passes the text through unchanged.
std::string citarParaUnidade(const std::string& texto) {
  // For the input a"b%c the result is "a\"b%%c", with the surrounding quotes included.
  std::string r = "\"";
  for (char c : texto) {
    switch (c) {
      case '\\': r += "\\\\"; break;
      case '"': r += "\\\""; break;
      case '\n': r += "\\n"; break;
      case '\t': r += "\\t"; break;
      case '%': r += "%%"; break;
      case '$': r += "$$"; break;
      default: r += c;
    }
  }
  r += '"';
  return r;
}

// A path setting (WorkingDirectory=) takes the path as it is, without quotes: only the specifier character
// is doubled. A path that systemd cannot take that way is refused.
std::string caminhoParaUnidade(const std::filesystem::path& caminho) {
  // A relative path or one with CR or LF throws invalid_argument. textoUnidade lets it propagate,
  // and instalarServico reports it and returns 1 before writing anything.
  const std::string texto = caminho.string();
  if (!caminho.is_absolute() || texto.find_first_of("\n\r") != std::string::npos) {
    throw std::invalid_argument("caminho inválido para a unidade systemd: " + texto);
  }
  std::string r;
  for (char c : texto) {
    // Each % is doubled, so /srv/50% becomes /srv/50%%.
    if (c == '%') r += '%';
    r += c;
  }
  return r;
}

// The folder exists only when systemd is the running init. Any error is absorbed through ec and
// reads as false.
bool systemdEmExecucao() {
  std::error_code ec;
  return std::filesystem::is_directory("/run/systemd/system", ec);
}

// Runs a program with the given arguments (no shell) and returns its exit status (127 when it could not run).
int executar(const std::vector<std::string>& todos, std::ostream& erros) {
  // The strings are copied because argv needs mutable char pointers, and the array ends with a
  // null pointer. posix_spawnp searches PATH and returns its error code directly rather than
  // through errno.
  std::vector<char*> argv;
  std::vector<std::string> copia = todos;
  for (auto& a : copia) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    erros << todos[0] << ": " << std::strerror(rc) << '\n';
    return 127;
  }
  int status = 0;
  // waitpid is retried when interrupted by a signal; any other failure returns 127.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  // A child ended by a signal reports 128. Any nonzero status is logged together with the full
  // command line.
  int codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (codigo != 0) {
    std::string linha;
    for (auto& a : todos) linha += (linha.empty() ? "" : " ") + a;
    erros << linha << ": status " << codigo << '\n';
  }
  return codigo;
}

int executarSystemctl(const std::vector<std::string>& argumentos, std::ostream& erros) {
  std::vector<std::string> todos{"systemctl"};
  todos.insert(todos.end(), argumentos.begin(), argumentos.end());
  return executar(todos, erros);
}

// Compares normalized text without resolving symlinks. It matches the folder itself or anything
// under "folder/". For example /home/x/../ana is under /home, but /homes is not.
bool sob(const std::filesystem::path& caminho, const char* pasta) {
  const std::string texto = caminho.lexically_normal().string();
  const std::string p = pasta;
  return texto == p || texto.starts_with(p + "/");
}

bool algumSob(const std::vector<std::filesystem::path>& caminhos, std::initializer_list<const char*> pastas) {
  for (const auto& c : caminhos) {
    for (const char* p : pastas) {
      if (sob(c, p)) return true;
    }
  }
  return false;
}

// The system user and group of the service, as the package's maintainer scripts create them.
bool garantirUsuario(std::ostream& saida, std::ostream& erros) {
  // An existing user is kept as it is. Otherwise useradd creates a system user with its own group
  // and the state folder as home, which is not created, plus a nologin shell. executar already
  // reports a failure.
  if (::getpwnam(kUsuarioServico) != nullptr) return true;
  const int rc = executar({"useradd", "--system", "--user-group", "--home-dir", pastaEstadoPadrao().string(),
                           "--no-create-home", "--shell", "/usr/sbin/nologin", "--comment", kNomeExibicao,
                           kUsuarioServico},
                          erros);
  if (rc != 0) return false;
  saida << "Usuário de sistema criado: " << kUsuarioServico << '\n';
  return true;
}

// The service reads the configuration file as user krx: group krx, readable by the group, nobody else.
bool liberarConfigParaServico(const std::filesystem::path& arquivo, std::ostream& saida, std::ostream& erros) {
  // The group is looked up under the user's name, as --user-group creates it.
  const group* g = ::getgrnam(kUsuarioServico);
  if (g == nullptr) {
    erros << "Grupo " << kUsuarioServico << " não encontrado\n";
    return false;
  }
  // A uid of -1 keeps the current owner. Mode 0640 lets the group read and gives others no access.
  // errno comes from whichever of the two calls failed.
  if (::chown(arquivo.c_str(), static_cast<uid_t>(-1), g->gr_gid) != 0 || ::chmod(arquivo.c_str(), 0640) != 0) {
    erros << "Não foi possível liberar " << arquivo.string() << " ao grupo " << kUsuarioServico << ": "
          << std::strerror(errno) << '\n';
    return false;
  }
  saida << "Configuração legível pelo grupo " << kUsuarioServico << ": " << arquivo.string() << '\n';
  return true;
}

}  // namespace

std::filesystem::path pastaLogPadrao() { return std::filesystem::path("/var/log") / kPastasServico; }
std::filesystem::path pastaEstadoPadrao() { return std::filesystem::path("/var/lib") / kPastasServico; }
std::filesystem::path pastaConfigPadrao() { return std::filesystem::path("/etc") / kPastasServico; }

// Fixed package layout: the executable in /usr/sbin, the configuration under /etc, logs under
// /var/log and the working directory in the state folder.
OpcoesUnidade opcoesUnidadePacote() {
  OpcoesUnidade o;
  o.executavel = "/usr/sbin/KRXProcessamentoServer";
  o.arquivoConfig = pastaConfigPadrao() / "KRXProcessamentoServer.ini";
  o.pastaLog = pastaLogPadrao();
  o.pastaTrabalho = pastaEstadoPadrao();
  return o;
}

OpcoesUnidade opcoesUnidadeInstalacao(const std::filesystem::path& executavel,
                                      const std::filesystem::path& arquivoConfig,
                                      const std::filesystem::path& pastaLog) {
  OpcoesUnidade o;
  o.executavel = executavel;
  auto padrao = executavel;
  // The default configuration is the executable's path with the extension .ini. When the given
  // file equals it, arquivoConfig stays empty and ExecStart gets no --config.
  padrao.replace_extension(".ini");
  const auto config = arquivoConfig.empty() ? padrao : std::filesystem::absolute(arquivoConfig);
  if (config != padrao) o.arquivoConfig = config;
  o.pastaLog = pastaLog.empty() ? pastaLogPadrao() : std::filesystem::absolute(pastaLog);
  // A log folder other than the default is added to the writable paths. The default one is already
  // writable through LogsDirectory.
  if (o.pastaLog != pastaLogPadrao()) o.pastasGravaveis.push_back(o.pastaLog);
  o.pastaTrabalho = executavel.parent_path();
  // An embedded registry database: its folder (where the production databases usually are too) is written.
  const auto cfg = foundation::ConfiguracaoLocal::Ler(foundation::ProfileFile(config));
  if (base::sameTextNoCase(cfg.DriverName, "SQLite")) {
    // Resolved as the server resolves it: a relative path is taken from the executable's folder.
    const auto banco = (executavel.parent_path() / base::trim(cfg.DataBase)).lexically_normal();
    if (!base::trim(cfg.DataBase).empty() && !sob(banco, pastaEstadoPadrao().c_str())) {
      o.pastasGravaveis.push_back(banco.parent_path());
    }
  }
  return o;
}

std::filesystem::path pastaUnidadesSystemd() {
  // An empty value of the variable is ignored and the standard folder is used.
  if (const char* p = std::getenv("KRX_SYSTEMD_UNIT_DIR"); p != nullptr && *p != '\0') return p;
  return "/etc/systemd/system";
}

// When the folder is overridden, installation only writes the file: no user, no permissions, no
// systemctl.
bool pastaUnidadesSobrescrita() {
  const char* p = std::getenv("KRX_SYSTEMD_UNIT_DIR");
  return p != nullptr && *p != '\0';
}

// Each ExecStart word is quoted; --config is added only when set, while --log-dir is always
// written. A path under /home, /root or /run/user relaxes ProtectHome to read-only. A path under
// /tmp or /var/tmp turns PrivateTmp off so the real folder stays visible.
std::string textoUnidade(const OpcoesUnidade& o) {
  std::string exec = citarParaUnidade(o.executavel.string());
  if (!o.arquivoConfig.empty()) exec += " \"--config\" " + citarParaUnidade(o.arquivoConfig.string());
  exec += " \"--log-dir\" " + citarParaUnidade(o.pastaLog.string());
  std::vector<std::filesystem::path> caminhos{o.executavel, o.arquivoConfig, o.pastaLog, o.pastaTrabalho};
  caminhos.insert(caminhos.end(), o.pastasGravaveis.begin(), o.pastasGravaveis.end());
  const bool homeVisivel = algumSob(caminhos, {"/home", "/root", "/run/user"});
  const bool tmpVisivel = algumSob(caminhos, {"/tmp", "/var/tmp"});

  std::ostringstream u;
  u << "[Unit]\n"
    << "Description=" << kNomeExibicao << "\n"
    << "After=network-online.target\n"
    << "Wants=network-online.target\n"
    << "\n"
    << "[Service]\n"
    << "Type=notify\n"
    << "NotifyAccess=main\n"
    << "ExecStart=" << exec << "\n"
    << "WorkingDirectory=" << caminhoParaUnidade(o.pastaTrabalho) << "\n"
    << "User=" << kUsuarioServico << "\n"
    << "Group=" << kUsuarioServico << "\n"
    << "UMask=0027\n"
    << "StateDirectory=" << kPastasServico << "\n"
    << "StateDirectoryMode=0750\n"
    << "LogsDirectory=" << kPastasServico << "\n"
    << "LogsDirectoryMode=0750\n";
  // The leading - makes systemd ignore a missing path instead of failing the start.
  for (const auto& p : o.pastasGravaveis) u << "ReadWritePaths=-" << caminhoParaUnidade(p) << "\n";
  // Type=notify relies on notificarPronto, and the unit's watchdog on notificarWatchdog. The
  // watchdog count is written as a bare number, which systemd reads as seconds.
  u << "Restart=on-failure\n"
    << "RestartSec=5\n"
    << "WatchdogSec=" << kWatchdogUnidade.count() << "\n"
    << "KillMode=mixed\n"
    << "TimeoutStopSec=120\n"
    << "\n"
    << "# Sandbox: a read-only system with the folders above writable, no capabilities, no devices, no home.\n"
    << "NoNewPrivileges=yes\n"
    << "CapabilityBoundingSet=\n"
    << "AmbientCapabilities=\n"
    << "ProtectSystem=strict\n"
    << "ProtectHome=" << (homeVisivel ? "read-only" : "yes") << "\n"
    << "PrivateTmp=" << (tmpVisivel ? "no" : "yes") << "\n"
    << "PrivateDevices=yes\n"
    << "PrivateUsers=yes\n"
    << "PrivateIPC=yes\n"
    << "PrivateMounts=yes\n"
    << "ProtectKernelTunables=yes\n"
    << "ProtectKernelModules=yes\n"
    << "ProtectKernelLogs=yes\n"
    << "ProtectControlGroups=yes\n"
    << "ProtectClock=yes\n"
    << "ProtectHostname=yes\n"
    << "ProtectProc=invisible\n"
    << "ProcSubset=pid\n"
    << "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
    << "RestrictNamespaces=yes\n"
    << "RestrictRealtime=yes\n"
    << "RestrictSUIDSGID=yes\n"
    << "LockPersonality=yes\n"
    << "MemoryDenyWriteExecute=yes\n"
    << "RemoveIPC=yes\n"
    << "DevicePolicy=closed\n"
    << "SystemCallArchitectures=native\n"
    << "SystemCallFilter=@system-service\n"
    << "SystemCallFilter=~@privileged @resources\n"
    << "SystemCallErrorNumber=EPERM\n"
    << "\n"
    << "[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

// The unit text is built before the file is opened, so an invalid path leaves any existing unit
// untouched. Folder creation errors are ignored because a failed write reports them.
int instalarServico(const OpcoesUnidade& opcoes, std::ostream& saida, std::ostream& erros) {
  const auto arquivo = arquivoUnidade();
  std::error_code ec;
  std::filesystem::create_directories(arquivo.parent_path(), ec);
  std::string texto;
  try {
    texto = textoUnidade(opcoes);
  } catch (const std::exception& e) {
    erros << e.what() << '\n';
    return 1;
  }
  {
    std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
    out << texto;
    out.close();
    // Checking after close also catches errors raised while flushing the buffer.
    if (!out) {
      erros << "Não foi possível gravar " << arquivo.string() << ": " << std::strerror(errno) << '\n';
      return 1;
    }
  }
  ::chmod(arquivo.c_str(), 0644);
  saida << "Unidade gravada: " << arquivo.string() << '\n';
  for (const auto& p : opcoes.pastasGravaveis) {
    saida << "Pasta gravável pelo serviço (o usuário " << kUsuarioServico << " precisa do acesso): " << p.string()
          << '\n';
  }
  // Without systemctl access, or with an overridden folder, only the file is written and the
  // result is success.
  if (pastaUnidadesSobrescrita() || !systemdEmExecucao()) return 0;
  if (!garantirUsuario(saida, erros)) return 1;
  auto config = opcoes.arquivoConfig;
  // When no configuration was given, the same default as opcoesUnidadeInstalacao is used: the
  // executable with .ini.
  if (config.empty()) config = std::filesystem::path(opcoes.executavel).replace_extension(".ini");
  if (std::filesystem::exists(config, ec) && !liberarConfigParaServico(config, saida, erros)) return 1;
  if (executarSystemctl({"daemon-reload"}, erros) != 0) return 1;
  // Enabling makes the service start at boot; it does not start it now.
  if (executarSystemctl({"enable", std::string(kNomeServico) + ".service"}, erros) != 0) return 1;
  saida << "Serviço " << kNomeServico << " instalado e habilitado.\n";
  return 0;
}

// Disable runs only when the file existed and systemctl is usable. A failed disable is recorded
// and the file is still removed. A failed removal returns 1 at once. The reload runs even when no
// file was found.
int desinstalarServico(std::ostream& saida, std::ostream& erros) {
  const auto arquivo = arquivoUnidade();
  const bool comSystemctl = !pastaUnidadesSobrescrita() && systemdEmExecucao();
  int codigo = 0;
  std::error_code ec;
  const bool existia = std::filesystem::exists(arquivo, ec);
  if (comSystemctl && existia &&
      executarSystemctl({"disable", std::string(kNomeServico) + ".service"}, erros) != 0) {
    codigo = 1;
  }
  if (existia && !std::filesystem::remove(arquivo, ec)) {
    erros << "Não foi possível remover " << arquivo.string() << ": " << ec.message() << '\n';
    return 1;
  }
  if (comSystemctl && executarSystemctl({"daemon-reload"}, erros) != 0) codigo = 1;
  saida << (existia ? "Unidade removida: " : "Unidade não encontrada: ") << arquivo.string() << '\n';
  return codigo;
}

// READY=1 completes a Type=notify start. Without systemd support compiled in, this and the
// following notices do nothing.
void notificarPronto() {
#ifdef KRX_HAVE_SYSTEMD
  sd_notify(0, "READY=1\nSTATUS=Conectado");
#endif
}

void notificarParando() {
#ifdef KRX_HAVE_SYSTEMD
  sd_notify(0, "STOPPING=1\nSTATUS=Parando serviço...");
#endif
}

// Seconds are converted to microseconds for the protocol: 90 becomes 90000000. The text is sent as
// the status shown by systemctl.
void notificarEstendendoInicio([[maybe_unused]] unsigned segundos, [[maybe_unused]] const std::string& status) {
#ifdef KRX_HAVE_SYSTEMD
  sd_notifyf(0, "EXTEND_TIMEOUT_USEC=%llu\nSTATUS=%s", static_cast<unsigned long long>(segundos) * 1000000ULL,
             status.c_str());
#endif
}

}  // namespace krx::host

namespace krx::host {

void notificarWatchdog() {
#ifdef KRX_HAVE_SYSTEMD
  sd_notify(0, "WATCHDOG=1");
#endif
}

// Returns the watchdog interval systemd set for this process, if any. A zero interval, a disabled
// watchdog or a build without systemd support yields nullopt.
std::optional<std::chrono::microseconds> periodoWatchdog() {
#ifdef KRX_HAVE_SYSTEMD
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) return std::chrono::microseconds(usec);
#endif
  return std::nullopt;
}

}  // namespace krx::host
