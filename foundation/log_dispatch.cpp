// Log hand-off to the event thread.
#include "foundation/log_dispatch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "foundation/profile_file.h"
#include "base/event_loop.h"

namespace krx::foundation {

namespace {

std::atomic<base::EventLoop*> g_loop{nullptr};
std::recursive_mutex g_directMutex;  // serialises the writes run without a loop (a task may log again)

std::mutex g_folderMutex;
std::filesystem::path g_folder;  // guarded by g_folderMutex; empty = default

}  // namespace

void setLogEventLoop(base::EventLoop* loop) { g_loop.store(loop); }

base::EventLoop* logEventLoop() { return g_loop.load(); }

void runOnLogThread(const std::function<void()>& task) {
  if (base::EventLoop* loop = g_loop.load()) {
    if (loop->postAndWait(task)) return;
  }
  std::lock_guard lock(g_directMutex);
  task();
}

void setLogFolder(std::filesystem::path folder) {
  std::lock_guard lock(g_folderMutex);
  g_folder = std::move(folder);
}

std::filesystem::path logFolder() {
  std::lock_guard lock(g_folderMutex);
  if (!g_folder.empty()) return g_folder;
  return executableDir() / "Log";
}

void criarArquivoLog(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR | S_IRGRP);
  if (fd >= 0) ::close(fd);  // EEXIST and other errors: the append that follows reports what matters
}

}  // namespace krx::foundation
