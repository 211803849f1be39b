// Named manual-reset events shared by every thread of the process: the engines of all databases that open
// the same name get the same event object (the order-indicators engine signals "EvtIndicadorRecalculado").
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace krx::engines::indicators {

/// A manual-reset event: once signalled it stays signalled until reset; every waiter is released.
/// Thread-safe.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void setEvent();
  void resetEvent();
  bool isSet() const;
  /// Waits until signalled or until `timeout` elapses; returns true when signalled.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool signalled_;  // guarded by mutex_
};

/// Opens the process-wide event of that name, creating it (manual reset, `initialState`) when no holder of
/// the name exists; the initial state of an existing event is left as it is. The event lives while any
/// holder keeps its pointer.
std::shared_ptr<ManualResetEvent> openNamedEvent(std::string_view name, bool initialState = false);

}  // namespace krx::engines::indicators
