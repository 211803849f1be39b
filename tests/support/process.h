// Child processes of the tests: servers, tools and the broker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krx::testing {

/// Runs `pred` every `step` until it holds or `timeout` has passed (a generous bound, never a measure).
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10),
             std::chrono::milliseconds step = std::chrono::milliseconds(10));

/// Whole content of a file ("" when it cannot be read).
std::string lerArquivo(const std::filesystem::path& arquivo);

/// The files of `pasta` whose names start with `prefixo` and end in `extensao` (any when empty), one after the
/// other in directory order ("" when the folder does not exist yet).
std::string lerLogs(const std::filesystem::path& pasta, std::string_view prefixo = {},
                    std::string_view extensao = {});

/// A child process with standard output and error written to a file (truncated at the start), started with
/// no blocked signals. Killed when still running at the end.
class Processo {
 public:
  /// `ambienteExtra` adds "NAME=value" entries to the environment; `pasta`, when given, is the working folder.
  /// Throws std::runtime_error when the program cannot be started.
  Processo(const std::vector<std::string>& argumentos, const std::filesystem::path& saida,
           const std::vector<std::string>& ambienteExtra = {}, const std::filesystem::path& pasta = {});
  ~Processo();
  Processo(const Processo&) = delete;
  Processo& operator=(const Processo&) = delete;

  pid_t pid() const { return pid_; }
  void sinal(int s);
  std::string saida() const { return lerArquivo(saida_); }

  /// True once the process has ended (and was reaped).
  bool terminou();
  /// Waits up to `limite` for the end; the exit status (128 + signal when killed), or nothing.
  std::optional<int> esperar(std::chrono::milliseconds limite = std::chrono::seconds(60));

 private:
  pid_t pid_ = -1;
  std::filesystem::path saida_;
  std::optional<int> status_;
};

/// Runs a program to its end; its exit status (-1 when it did not end in time) and output.
std::pair<int, std::string> executar(const std::vector<std::string>& argumentos, const std::filesystem::path& saida,
                                     std::chrono::milliseconds limite = std::chrono::seconds(120));

}  // namespace krx::testing
