// The process's event thread: a queue of tasks run one at a time, in order. Received messages, timer
// callbacks and log writes of the engine threads all run on it, so they never run at the same time.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace krx::base {

class EventLoop {
 public:
  using Task = std::function<void()>;

  EventLoop() = default;
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Queues a task. Thread-safe. Tasks posted after stop() are dropped.
  void post(Task task);
  /// Queues a task and waits until it has run. Run inline when called from the loop's own thread.
  /// Returns false when the loop stopped before the task could run.
  bool postAndWait(Task task);

  /// Runs tasks on the calling thread until stop(); the calling thread becomes the loop's thread.
  void run();
  /// Runs the tasks queued so far on the calling thread and returns (for loops driven by another toolkit).
  void runPending();
  /// Starts a thread of its own that runs the loop (tools and tests).
  void start();
  /// Ends run() after the tasks already queued; joins the own thread when start() was used.
  void stop();

  bool isLoopThread() const;

 private:
  bool runOne(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread::id loopThread_;
  std::thread own_;
};

}  // namespace krx::base
