// Growing pool of worker threads.
#include "messaging/send_pool.h"

namespace krx::messaging {

SendPool& SendPool::shared() {
  static SendPool pool;
  return pool;
}

SendPool& SendPool::listeners() {
  static SendPool pool(8, 1000);
  return pool;
}

SendPool::SendPool(std::size_t maxThreads, std::size_t maxQueued)
    : maxThreads_(maxThreads == 0 ? 1 : maxThreads), maxQueued_(maxQueued) {}

SendPool::~SendPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (maxQueued_ != 0) tasks_.clear();  // a bounded pool's waiting deliveries are not worth delaying the exit
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

bool SendPool::submit(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || (maxQueued_ != 0 && tasks_.size() >= maxQueued_)) return false;
    tasks_.push_back(std::move(task));
    if (idle_ < tasks_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { worker(); });
  }
  cv_.notify_one();
  return true;
}

std::size_t SendPool::queued() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

void SendPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping and nothing left
    Task task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks log their own errors; the worker stays.
    }
    lock.lock();
  }
}

}  // namespace krx::messaging
