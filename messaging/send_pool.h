// The shared pool of short tasks on which every send of every messaging client runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace krx::messaging {

class SendPool {
 public:
  using Task = std::function<void()>;

  /// The process's pool (created at first use, joined at exit).
  static SendPool& shared();
  /// The pool that hands incoming messages to the clients' listeners: 8 threads, at most 1000 waiting.
  static SendPool& listeners();

  /// `maxQueued`: tasks that may wait for a worker (0: no limit).
  explicit SendPool(std::size_t maxThreads = 64, std::size_t maxQueued = 0);
  ~SendPool();
  SendPool(const SendPool&) = delete;
  SendPool& operator=(const SendPool&) = delete;

  /// Queues a task; a new worker starts when none is idle (file transfers keep a worker while they wait
  /// for acknowledgements), up to the maximum. Thread-safe. Returns false (the task dropped) when the pool
  /// is stopping or its queue is full.
  bool submit(Task task);
  /// Tasks waiting for a worker now.
  std::size_t queued();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t maxThreads_;
  std::size_t maxQueued_;
  bool stopping_ = false;
};

}  // namespace krx::messaging
