// Event thread implementation.
#include "base/event_loop.h"

#include <exception>
#include <future>

namespace krx::base {

EventLoop::~EventLoop() { stop(); }

void EventLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

bool EventLoop::postAndWait(Task task) {
  if (isLoopThread()) {
    task();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    // The promise is fulfilled also when the task throws, so the waiter never hangs.
    tasks_.push_back([task = std::move(task), done] {
      try {
        task();
      } catch (...) {
        done->set_value();
        throw;
      }
      done->set_value();
    });
  }
  cv_.notify_one();
  future.wait();
  return true;
}

bool EventLoop::runOne(std::unique_lock<std::mutex>& lock) {
  if (tasks_.empty()) return false;
  Task task = std::move(tasks_.front());
  tasks_.pop_front();
  lock.unlock();
  try {
    task();
  } catch (...) {
    // A failing task must not take the event thread down; tasks report their own errors.
  }
  lock.lock();
  return true;
}

void EventLoop::run() {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (!runOne(lock) && stopping_) break;
  }
  // Drain what was queued before stop() so that no waiter is left behind.
  while (runOne(lock)) {
  }
  loopThread_ = {};
}

void EventLoop::runPending() {
  std::unique_lock lock(mutex_);
  loopThread_ = std::this_thread::get_id();
  std::size_t n = tasks_.size();
  while (n-- > 0 && runOne(lock)) {
  }
}

void EventLoop::start() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = false;
  }
  own_ = std::thread([this] { run(); });
}

void EventLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (own_.joinable() && own_.get_id() != std::this_thread::get_id()) own_.join();
}

bool EventLoop::isLoopThread() const {
  std::lock_guard lock(mutex_);
  return loopThread_ == std::this_thread::get_id();
}

}  // namespace krx::base
