// Engine log files, status files, log lists and the thread base classes.
#include "foundation/log_thread.h"

#include <fstream>
#include <mutex>
#include <system_error>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/log_dispatch.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

// Status appends run on the calling thread rather than through runOnLogThread, so this lock alone
// keeps concurrent status lines from interleaving.
std::mutex g_statusMutex;
std::mutex g_engineLogMutex;

// Folder creation errors are ignored here because the open below reports them. criarArquivoLog
// runs first so a new file gets its restricted mode before ofstream could create it. Binary mode
// keeps CR LF exactly as written.
void appendLine(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  criarArquivoLog(file);
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
  out << text << "\r\n";
  // The stream is flushed before the check so that a failed write throws here instead of being
  // lost when the stream closes.
  out.flush();
  if (!out) throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
}

}  // namespace

std::filesystem::path ArquivoLogThread(std::string_view nomeArquivo, TDateTime data) {
  return logFolder() / (std::string(nomeArquivo) + formatDateTime(kFmtDiaArquivo, data) + ".txt");
}

void EscreverLogThread(std::string_view nomeArquivo, std::string_view mensagem) {
  // Capturing by reference is valid because runOnLogThread waits for the task to finish. The catch
  // sits inside the task, so no exception reaches either the event thread or the caller.
  runOnLogThread([&] {
    try {
      std::lock_guard lock(g_engineLogMutex);
      // The date is taken when the line is written, so a line written after midnight goes to the
      // next day's file.
      appendLine(ArquivoLogThread(nomeArquivo, now()), mensagem);
    } catch (const std::exception&) {
      // An engine log line that cannot be written is lost on purpose; the engine goes on.
    }
  });
}

ArquivoLogStatus ObterArquivoLogStatus(std::string_view nomeInstancia, TDateTime data) {
  ArquivoLogStatus a;
  a.DataFormatada = formatDateTime(kFmtDiaArquivo, data);
  a.NomeArquivo = logFolder() / (std::string(nomeInstancia) + a.DataFormatada + "PING.txt");
  return a;
}

void GravarLogStatus(const ArquivoLogStatus& arquivo, std::string_view texto) {
  std::lock_guard lock(g_statusMutex);
  appendLine(arquivo.NomeArquivo, texto);
}

void AdicionarLogLista(TLogList& lista, std::string_view mensagem) {
  runOnLogThread([&] {
    // The test is "more than 500", so the list grows to 501 lines and is emptied on the following
    // call.
    if (lista.size() > 500) lista.clear();
    lista.push_back(RemoverQuebrasLinha(mensagem));
  });
}

// An object destroyed from its own thread cannot join itself, because join would throw. The thread
// is detached instead, and WaitFor then returns at once.
TKRXThread::~TKRXThread() {
  Terminate();
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  WaitFor();
}

void TKRXThread::Start() {
  // A thread that has finished but has not been joined is still joinable, so Start cannot restart
  // it.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TKRXThread::WaitFor() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// The trim and the append are two separate posts; the line is built on the calling thread in
// between. The size check runs even for empty messages. Each message adds two entries, so about
// 2500 messages reach the 5000 limit.
void TKRXLogThread::LogMessage(std::string_view message, int tabs) {
  if (FLogMessages == nullptr) return;
  TLogList& list = *FLogMessages;
  runOnLogThread([&] {
    if (list.size() >= 5000) list.clear();
  });
  if (TextoVazio(message)) return;
  std::string line(static_cast<std::size_t>(tabs > 0 ? tabs : 0), '\t');
  line += TextoEmUmaLinha(message);
  runOnLogThread([&] {
    list.push_back(std::move(line));
    list.emplace_back();
  });
}

}  // namespace krx::foundation
