// Test support implementation.
#include "tests/messaging/test_support.h"

namespace krx::messaging::testing {

// The log type is dropped; only the text is kept, in arrival order.
void Recorder::log(TLogType, const std::string& texto) {
  std::lock_guard lock(mutex_);
  logs_.push_back(texto);
}

bool Recorder::hasLog(std::string_view trecho) const { return countLog(trecho) > 0; }

// A line counts once if it contains the fragment anywhere, so an empty fragment counts every line.
std::size_t Recorder::countLog(std::string_view trecho) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& l : logs_) {
    if (l.find(trecho) != std::string::npos) ++n;
  }
  return n;
}

// Returns a copy made under the lock, so the caller can read it while other threads keep
// appending.
std::vector<std::string> Recorder::logs() const {
  std::lock_guard lock(mutex_);
  return logs_;
}

void Recorder::message(const TProtMsg& msg) {
  std::lock_guard lock(mutex_);
  msgs_.push_back(msg);
}

std::vector<TProtMsg> Recorder::messages() const {
  std::lock_guard lock(mutex_);
  return msgs_;
}

// The predicate runs while the mutex is held, so it must not call back into this Recorder, because
// std::mutex is not recursive.
std::size_t Recorder::countMessages(const std::function<bool(const TProtMsg&)>& pred) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& m : msgs_) {
    if (pred(m)) ++n;
  }
  return n;
}

}  // namespace krx::messaging::testing
