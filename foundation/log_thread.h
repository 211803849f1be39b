// Engine and messaging-thread logs: the daily engine log files, the messaging status ("ping") files, the
// in-memory log list, and the small thread base classes TKRXThread / TKRXLogThread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/datetime.h"

namespace krx::foundation {

/// A log list shown by a window instead of a file. Only touched on the log event thread.
using TLogList = std::vector<std::string>;

/// Appends one message as one line (CR LF) to the engine log "<logFolder>/<nomeArquivo><yyyymmdd>.txt",
/// creating the folder when missing. Runs on the log event thread and returns when the line is written.
/// Errors are swallowed: the line is lost and the caller goes on.
void EscreverLogThread(std::string_view nomeArquivo, std::string_view mensagem);

/// The engine log file of a name stem for a date.
std::filesystem::path ArquivoLogThread(std::string_view nomeArquivo, TDateTime data);

/// Where the status lines of a messaging client go on a date: "<logFolder>/<nomeInstancia><yyyymmdd>PING.txt".
struct ArquivoLogStatus {
  std::filesystem::path NomeArquivo;
  std::string DataFormatada;  // "yyyymmdd"
};
ArquivoLogStatus ObterArquivoLogStatus(std::string_view nomeInstancia, TDateTime data);
/// Appends one status line to that file, creating the log folder when missing. Thread-safe.
/// Throws std::system_error when the file cannot be written (the caller reports it).
void GravarLogStatus(const ArquivoLogStatus& arquivo, std::string_view texto);

/// Adds a line to a log list the way the engine threads' list sink does: a list of more than 500 lines is
/// cleared first; CR LF becomes one blank and remaining LFs are removed. Runs on the log event thread.
void AdicionarLogLista(TLogList& lista, std::string_view mensagem);

/// A plain thread. Construct, then Start() (or use Create, which starts unless created suspended).
/// Execute() polls Terminated(). The owner calls Terminate() and WaitFor() before destroying a derived
/// object; the destructor only joins as a last resort.
class TKRXThread {
 public:
  explicit TKRXThread(bool createSuspended = false) : createSuspended_(createSuspended) {}
  virtual ~TKRXThread();
  TKRXThread(const TKRXThread&) = delete;
  TKRXThread& operator=(const TKRXThread&) = delete;

  /// Constructs T and starts it unless it was created suspended.
  template <typename T, typename... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto t = std::make_unique<T>(std::forward<Args>(args)...);
    if (!t->CreatedSuspended()) t->Start();
    return t;
  }

  /// Starts Execute on a new thread; a second call does nothing.
  void Start();
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  /// Waits for Execute to return (returns at once when never started or called from the thread itself).
  void WaitFor();
  bool CreatedSuspended() const { return createSuspended_; }
  bool Started() const { return thread_.joinable(); }

 protected:
  virtual void Execute() = 0;

 private:
  bool createSuspended_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

/// A thread with an optional log list. Its LogMessage writes only to that list (none = nothing logged).
class TKRXLogThread : public TKRXThread {
 public:
  /// `pLogMessages` is borrowed and may be null.
  TKRXLogThread(bool createSuspended, TLogList* pLogMessages)
      : TKRXThread(createSuspended), FLogMessages(pLogMessages) {}

  /// Without a list does nothing. A list of 5000 lines or more is cleared; a message empty after trimming
  /// adds nothing; otherwise `tabs` tab characters + the message on one line (CR LF, LF and CR become
  /// blanks), then an empty line, are added. The list is touched only on the log event thread.
  virtual void LogMessage(std::string_view message, int tabs = 0);

 protected:
  TLogList* FLogMessages;
};

}  // namespace krx::foundation
