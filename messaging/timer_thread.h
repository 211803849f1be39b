// TTimerThread: a thread that runs one callback periodically on the event thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/event_loop.h"

namespace krx::messaging {

class TTimerThread {
 public:
  using Callback = std::function<void()>;

  /// Starts at once; paused when pPaused. The callback runs on `loop`'s thread, the timer waiting for it.
  TTimerThread(base::EventLoop& loop, bool pPaused, std::chrono::milliseconds pTimeMilliSec, Callback pEvent,
               bool pOneExecution);
  /// Interval drawn at random in [pTimeMilliSecMin, pTimeMilliSecMax); starts unpaused.
  TTimerThread(base::EventLoop& loop, std::chrono::milliseconds pTimeMilliSecMin, std::chrono::milliseconds pTimeMilliSecMax,
               Callback pEvent, bool pOneExecution);
  /// Finishes and joins the thread. Never waits for a callback still queued on the event thread; such a
  /// callback still runs later, so callers guard what it touches.
  ~TTimerThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  /// Thread-safe. A restarted timer calls back one full interval after the restart.
  void PauseThread();
  void RestartThread();
  void FinishThreadExecution();

  bool IsPaused() const;
  std::chrono::milliseconds TimeMilliSeconds() const { return interval_; }

 private:
  struct Shared;
  void run();

  base::EventLoop& loop_;
  std::chrono::milliseconds interval_;
  Callback callback_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace krx::messaging
