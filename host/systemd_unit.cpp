// Unit file writing and sd_notify for the service mode.
#include "host/systemd_unit.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifdef KRX_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

extern char** environ;

namespace krx::host {
namespace {

std::filesystem::path arquivoUnidade() {
  return pastaUnidadesSystemd() / (std::string(kNomeServico) + ".service");
}

// One word of a unit's command line: always double-quoted, with C escapes and the specifier and variable
// characters doubled so systemd passes the text through unchanged.
std::string citarParaUnidade(const std::string& texto) {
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
  const std::string texto = caminho.string();
  if (!caminho.is_absolute() || texto.find_first_of("\n\r") != std::string::npos) {
    throw std::invalid_argument("caminho inválido para a unidade systemd: " + texto);
  }
  std::string r;
  for (char c : texto) {
    if (c == '%') r += '%';
    r += c;
  }
  return r;
}

bool systemdEmExecucao() {
  std::error_code ec;
  return std::filesystem::is_directory("/run/systemd/system", ec);
}

// Runs systemctl with the given arguments (no shell) and returns its exit status (127 when it could not run).
int executarSystemctl(const std::vector<std::string>& argumentos, std::ostream& erros) {
  std::vector<std::string> todos{"systemctl"};
  todos.insert(todos.end(), argumentos.begin(), argumentos.end());
  std::vector<char*> argv;
  for (auto& a : todos) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    erros << "systemctl: " << std::strerror(rc) << '\n';
    return 127;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  int codigo = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  if (codigo != 0) {
    std::string linha;
    for (auto& a : todos) linha += (linha.empty() ? "" : " ") + a;
    erros << linha << ": status " << codigo << '\n';
  }
  return codigo;
}

}  // namespace

std::filesystem::path pastaUnidadesSystemd() {
  if (const char* p = std::getenv("KRX_SYSTEMD_UNIT_DIR"); p != nullptr && *p != '\0') return p;
  return "/etc/systemd/system";
}

bool pastaUnidadesSobrescrita() {
  const char* p = std::getenv("KRX_SYSTEMD_UNIT_DIR");
  return p != nullptr && *p != '\0';
}

std::string textoUnidade(const std::filesystem::path& executavel, const std::vector<std::string>& argumentos) {
  std::string exec = citarParaUnidade(executavel.string());
  for (const auto& a : argumentos) exec += " " + citarParaUnidade(a);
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
    << "WorkingDirectory=" << caminhoParaUnidade(executavel.parent_path()) << "\n"
    << "Restart=on-failure\n"
    << "RestartSec=5\n"
    << "KillMode=mixed\n"
    << "TimeoutStopSec=120\n"
    << "\n"
    << "[Install]\n"
    << "WantedBy=multi-user.target\n";
  return u.str();
}

int instalarServico(const std::filesystem::path& executavel, const std::vector<std::string>& argumentos,
                    std::ostream& saida, std::ostream& erros) {
  const auto arquivo = arquivoUnidade();
  std::error_code ec;
  std::filesystem::create_directories(arquivo.parent_path(), ec);
  std::string texto;
  try {
    texto = textoUnidade(executavel, argumentos);
  } catch (const std::exception& e) {
    erros << e.what() << '\n';
    return 1;
  }
  {
    std::ofstream out(arquivo, std::ios::binary | std::ios::trunc);
    out << texto;
    out.close();
    if (!out) {
      erros << "Não foi possível gravar " << arquivo.string() << ": " << std::strerror(errno) << '\n';
      return 1;
    }
  }
  ::chmod(arquivo.c_str(), 0644);
  saida << "Unidade gravada: " << arquivo.string() << '\n';
  if (pastaUnidadesSobrescrita() || !systemdEmExecucao()) return 0;
  if (executarSystemctl({"daemon-reload"}, erros) != 0) return 1;
  if (executarSystemctl({"enable", std::string(kNomeServico) + ".service"}, erros) != 0) return 1;
  saida << "Serviço " << kNomeServico << " instalado e habilitado.\n";
  return 0;
}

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

void notificarEstendendoInicio([[maybe_unused]] unsigned segundos, [[maybe_unused]] const std::string& status) {
#ifdef KRX_HAVE_SYSTEMD
  sd_notifyf(0, "EXTEND_TIMEOUT_USEC=%llu\nSTATUS=%s", static_cast<unsigned long long>(segundos) * 1000000ULL,
             status.c_str());
#endif
}

}  // namespace krx::host
