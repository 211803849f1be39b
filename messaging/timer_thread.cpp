// TTimerThread implementation: an auto-reset event with a timed wait, the callback handed to the event loop.
#include "messaging/timer_thread.h"

#include <random>

namespace krx::messaging {

struct TTimerThread::Shared {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;  // auto-reset event
  bool paused = false;
  bool oneShot = false;
  bool terminated = false;
  std::uint64_t runsDone = 0;  // callbacks finished on the event thread
};

TTimerThread::TTimerThread(base::EventLoop& loop, bool pPaused, std::chrono::milliseconds pTimeMilliSec, Callback pEvent,
                           bool pOneExecution)
    : loop_(loop), interval_(pTimeMilliSec), callback_(std::move(pEvent)), shared_(std::make_shared<Shared>()) {
  shared_->paused = pPaused;
  shared_->oneShot = pOneExecution;
  thread_ = std::thread([this] { run(); });
}

TTimerThread::TTimerThread(base::EventLoop& loop, std::chrono::milliseconds pTimeMilliSecMin,
                           std::chrono::milliseconds pTimeMilliSecMax, Callback pEvent, bool pOneExecution)
    : loop_(loop), callback_(std::move(pEvent)), shared_(std::make_shared<Shared>()) {
  std::mt19937_64 gerador{std::random_device{}()};
  const auto max = std::max(pTimeMilliSecMin.count() + 1, pTimeMilliSecMax.count());
  interval_ = std::chrono::milliseconds(
      std::uniform_int_distribution<std::int64_t>(pTimeMilliSecMin.count(), max - 1)(gerador));
  shared_->oneShot = pOneExecution;
  thread_ = std::thread([this] { run(); });
}

TTimerThread::~TTimerThread() {
  FinishThreadExecution();
  if (thread_.joinable()) thread_.join();
}

void TTimerThread::PauseThread() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->paused) return;
    shared_->paused = true;
    shared_->signalled = true;
  }
  shared_->cv.notify_all();
}

void TTimerThread::RestartThread() {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->paused) return;
    shared_->paused = false;
    shared_->signalled = true;
  }
  shared_->cv.notify_all();
}

void TTimerThread::FinishThreadExecution() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->terminated = true;
    shared_->signalled = true;
  }
  shared_->cv.notify_all();
}

bool TTimerThread::IsPaused() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->paused;
}

void TTimerThread::run() {
  auto s = shared_;
  std::unique_lock lock(s->mutex);
  while (!s->terminated) {
    const bool sinal = s->cv.wait_for(lock, interval_, [&] { return s->signalled; });
    if (sinal) {
      s->signalled = false;  // a signal only starts the wait again
      continue;
    }
    if (s->paused) {
      s->cv.wait(lock, [&] { return s->signalled; });
      s->signalled = false;
      continue;
    }
    // Run the callback on the event thread and wait for it (or for the end of the timer).
    const std::uint64_t alvo = s->runsDone + 1;
    lock.unlock();
    loop_.post([s, cb = callback_] {
      try {
        if (cb) cb();
      } catch (...) {
        // Callbacks report their own errors; a failure must not stop the timer.
      }
      {
        std::lock_guard l(s->mutex);
        ++s->runsDone;
      }
      s->cv.notify_all();
    });
    lock.lock();
    s->cv.wait(lock, [&] { return s->terminated || s->runsDone >= alvo; });
    if (s->oneShot) {
      s->paused = true;
      s->oneShot = false;
    }
  }
}

}  // namespace krx::messaging
