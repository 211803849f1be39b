// The server log: one file per day in the log folder, written by a single process-wide writer from any
// thread, optionally mirrored in colour on screen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/thread_annotations.h"

namespace krx::foundation {

/// Colours of the on-screen log, as Windows colour values (blue in the high byte, red in the low byte).
enum class TColor : std::uint32_t {
  clBlack = 0,          // ordinary lines
  clRed = 255,          // errors, stop
  clGreen = 32768,      // start completed (dark green)
  clYellow = 65535,     // messaging warnings
  clBlue = 16711680,    // messaging information
};

/// ANSI escape sequence that starts the colour on a terminal ("\x1b[0m" for black, i.e. the default).
std::string_view ansiColor(TColor color);
inline constexpr std::string_view kAnsiReset = "\x1b[0m";

/// Receives every server log line (without line end) with its colour, on the log event thread.
using TLogControl = std::function<void(const std::string& line, TColor color)>;

/// A file found by LoadDirectorySorted.
struct TRecNameDate {
  std::string Name;  // full path
  TDateTime Date;    // last-write time stamp, local time
};

class TRegisterLog {
 public:
  /// The process-wide instance, created on first use (with the write lock). Thread-safe.
  static TRegisterLog& i();
  /// Releases the instance; the next i() creates a new one. Call only when no thread logs any more.
  static void myFree();

  /// Stores the settings; no file is touched. `pCompRichEdit` may be empty (no screen output);
  /// an empty `pPathLogFiles` turns file output off.
  void SetProperties(TLogControl pCompRichEdit, std::filesystem::path pPathLogFiles, int pQuantMaxLogs,
                     std::string pFileName);

  /// Writes "dd/mm HH:nn:ss" + two blanks + the message (+ CR LF) to the day's file
  /// "<prefix>_yyyymmdd.log" (and, when standard error is the journal's stream, the message to the journal
  /// with its colour's priority), then, when a control is set, passes the line to it on the log event thread
  /// and waits. Callable from any thread; the whole file step (daily clean-up included) runs under one lock.
  /// Errors writing the file propagate (std::system_error); the lock is released in every case.
  void Log(std::string_view pMessage, TColor pColor = TColor::clBlack);

  /// Files (not folders) of `folder` whose name matches `mask` ('*' and '?', case-insensitive), oldest
  /// first by last-write time (ties by name). A missing folder gives an empty list.
  static std::vector<TRecNameDate> LoadDirectorySorted(const std::filesystem::path& folder, std::string_view mask);

  TRegisterLog();

 private:
  void writeLine(const std::string& line) REQUIRES(lock_);
  void cleanUp(const std::filesystem::path& folder, TDateTime agora);
  void boundServerLogs(const std::filesystem::path& folder) REQUIRES(lock_);

  base::Mutex lock_;  // the server-log write lock
  TLogControl control_ GUARDED_BY(lock_);
  std::filesystem::path folder_ GUARDED_BY(lock_);
  int maxLogs_ GUARDED_BY(lock_) = 30;
  std::string prefix_ GUARDED_BY(lock_);
  long long lastCleanupDay_ GUARDED_BY(lock_);
};

/// Case-insensitive file-name mask match with '*' (any run) and '?' (one character).
bool matchesFileMask(std::string_view name, std::string_view mask);

}  // namespace krx::foundation
