// Process-wide registry of named manual-reset events.
#include "engines/indicators/named_event.h"

#include <map>

namespace krx::engines::indicators {

// The flag is set under the lock, but waiters are woken only after the lock is released, so they
// do not wake straight into a held mutex. waitFor rechecks the flag through its predicate, so a
// signal sent before a wait starts is not lost.
void ManualResetEvent::setEvent() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void ManualResetEvent::resetEvent() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool ManualResetEvent::isSet() const {
  std::lock_guard lock(mutex_);
  return signalled_;
}

bool ManualResetEvent::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return signalled_; });
}

// The registry keeps only weak pointers. Once every holder has released an event, its name is
// served by a new event built with initialState. The lock covers both the lookup and the insert,
// so two threads opening the same name get one object.
std::shared_ptr<ManualResetEvent> openNamedEvent(std::string_view name, bool initialState) {
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<ManualResetEvent>, std::less<>> registry;  // guarded
  std::lock_guard lock(registryMutex);
  auto it = registry.find(name);
  if (it != registry.end()) {
    if (auto existing = it->second.lock()) return existing;
  }
  auto created = std::make_shared<ManualResetEvent>(initialState);
  registry.insert_or_assign(std::string(name), created);
  return created;
}

}  // namespace krx::engines::indicators
