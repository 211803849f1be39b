// Child processes.
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

// The parent's environment, which the constructor copies for the child.
extern char** environ;

namespace krx::testing {

// One last pred() after the deadline counts a condition that became true during the final sleep.
// For example, a 100 ms timeout with 10 ms steps gives about ten checks plus that one.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  const auto fim = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < fim) {
    if (pred()) return true;
    std::this_thread::sleep_for(step);
  }
  return pred();
}

std::string lerArquivo(const std::filesystem::path& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The error_code overload makes a missing folder an empty loop instead of an exception.
// path::extension includes the dot, so extensao must look like ".log".
std::string lerLogs(const std::filesystem::path& pasta, std::string_view prefixo, std::string_view extensao) {
  std::string r;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec)) {
    const std::string nome = e.path().filename().string();
    if (nome.starts_with(prefixo) && (extensao.empty() || e.path().extension() == extensao)) {
      r += lerArquivo(e.path());
    }
  }
  return r;
}

Processo::Processo(const std::vector<std::string>& argumentos, const std::filesystem::path& saida,
                   const std::vector<std::string>& ambienteExtra, const std::filesystem::path& pasta)
    : saida_(saida) {
  // posix_spawn needs non-const char*, so the strings are copied. They must outlive the call.
  std::vector<std::string> args = argumentos;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Extra entries are appended after all inherited ones.
  env.insert(env.end(), ambienteExtra.begin(), ambienteExtra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t acoes;
  posix_spawn_file_actions_init(&acoes);
  // In the child, fd 1 is opened on the output file (truncated, mode 0644), and the dup2 makes fd
  // 2 write to the same file.
  posix_spawn_file_actions_addopen(&acoes, 1, saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  if (!pasta.empty()) posix_spawn_file_actions_addchdir_np(&acoes, pasta.c_str());
  posix_spawnattr_t atributos;
  posix_spawnattr_init(&atributos);
  sigset_t vazio;
  sigemptyset(&vazio);
  // With an empty mask, signals blocked in the calling test thread stay unblocked in the child, so
  // SIGTERM from stop() still reaches it.
  posix_spawnattr_setsigmask(&atributos, &vazio);
  posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSIGMASK);
  // argv[0] is taken as a path: posix_spawn, unlike posix_spawnp, does not search PATH.
  const int rc = posix_spawn(&pid_, argv[0], &acoes, &atributos, argv.data(), envp.data());
  posix_spawnattr_destroy(&atributos);
  posix_spawn_file_actions_destroy(&acoes);
  // posix_spawn returns an error number instead of setting errno, so only nonzero is checked.
  if (rc != 0) throw std::runtime_error("cannot start " + argumentos[0]);
}

Processo::~Processo() {
  if (!terminou()) {
    ::kill(pid_, SIGKILL);
    esperar(std::chrono::seconds(10));
  }
}

void Processo::sinal(int s) {
  if (!status_) ::kill(pid_, s);  // once reaped, the number may belong to another process
}

bool Processo::terminou() {
  if (status_) return true;
  int st = 0;
  // WNOHANG keeps this non-blocking. The raw status is cached, because after reaping, waitpid on
  // the pid no longer reports it.
  if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
  return status_.has_value();
}

std::optional<int> Processo::esperar(std::chrono::milliseconds limite) {
  if (!waitFor([this] { return terminou(); }, limite, std::chrono::milliseconds(50))) return std::nullopt;
  // exit(3) gives 3, and death by SIGTERM (15) gives 128 + 15 = 143.
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
}

std::pair<int, std::string> executar(const std::vector<std::string>& argumentos, const std::filesystem::path& saida,
                                     std::chrono::milliseconds limite) {
  Processo p(argumentos, saida);
  const auto st = p.esperar(limite);
  // When the limit passes first, the result is -1, and p's destructor then kills the program with
  // SIGKILL.
  return {st.value_or(-1), p.saida()};
}

}  // namespace krx::testing
