// The hand-off of log writes to the process's event thread, and the folder of the log files.
//
// Engine threads never write their log files or the on-screen log themselves: they hand the write to the
// event thread and wait until it has run, so lines keep their order per thread and a thread never goes on
// before its line is written. The host sets the loop at start; without one (tests, tools) the write runs
// on the calling thread under one process-wide lock.
#pragma once

#include <filesystem>
#include <functional>

namespace krx::base {
class EventLoop;
}

namespace krx::foundation {

/// Sets (or clears, with nullptr) the loop that runs log writes. The loop must outlive every thread that
/// logs while it is set; clear it before stopping the loop.
void setLogEventLoop(base::EventLoop* loop);
base::EventLoop* logEventLoop();

/// Runs the task on the log event loop and waits until it has run. Without a loop, or when the loop has
/// already stopped, runs it on the calling thread under a process-wide lock. Exceptions of the task reach
/// the caller only in the second case; tasks handle their own errors.
void runOnLogThread(const std::function<void()>& task);

/// Folder of the engine logs and status files: the one set here, by default "Log" beside the executable.
void setLogFolder(std::filesystem::path folder);
/// Creates a missing log file with mode 0640 (logs hold message bodies); an existing one is left as it is.
void criarArquivoLog(const std::filesystem::path& file);
std::filesystem::path logFolder();

}  // namespace krx::foundation
