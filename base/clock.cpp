// The process clock: local wall-clock time as TDateTime, replaceable for tests.
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <memory>

#include "base/clock_microseconds.h"
#include "base/thread_annotations.h"

namespace krx {
namespace {

using ClockFn = std::function<TDateTime()>;

// The clock the tests put in place of the system's.
struct Substituto {
  base::Mutex mutex;
  std::shared_ptr<const ClockFn> fn GUARDED_BY(mutex);
};

Substituto& substituto() {
  static Substituto s;
  return s;
}

// Truncates the time point to whole milliseconds and splits it into seconds for localtime_r plus a
// millisecond remainder; e.g. 1500 ms past an epoch second gives that second + 1 and 500 ms. A
// leap second (tm_sec 60) is clamped to 59 because encodeTime rejects seconds above 59.
TDateTime systemNow(std::chrono::system_clock::time_point tp) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec == 60 ? 59 : local.tm_sec, static_cast<int>(ms % 1000));
}

// Copies the pointer under the lock, so the caller can run the substitute clock outside the lock
// while setClock swaps in another one; the copy keeps the old function alive until that call ends.
std::shared_ptr<const ClockFn> relogioSubstituto() {
  auto& s = substituto();
  base::MutexLock lock(s.mutex);
  return s.fn;
}

}  // namespace

// An empty pointer means no substitute, so the system clock is read.
TDateTime now() {
  const std::shared_ptr<const ClockFn> fn = relogioSubstituto();
  return fn ? (*fn)() : systemNow(std::chrono::system_clock::now());
}

TDateTime nowMicroseconds() {
  if (const std::shared_ptr<const ClockFn> fn = relogioSubstituto()) return (*fn)();
  const auto tp = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(tp.time_since_epoch()).count();
  // The same time point feeds systemNow and the microsecond remainder, so the two parts agree;
  // e.g. a count ending in ...123456 adds 456 µs, that is 456 / 86.4e9 of a day.
  return systemNow(tp) + static_cast<double>(us % 1000) / (86400.0 * 1e6);
}

bool clockIsSubstituted() {
  auto& s = substituto();
  base::MutexLock lock(s.mutex);
  return s.fn != nullptr;
}

void setClock(std::function<TDateTime()> clock) {
  // An empty function becomes a null pointer, which restores the system clock; the shared function
  // is built before the lock is taken.
  auto fn = clock ? std::make_shared<const ClockFn>(std::move(clock)) : nullptr;
  auto& s = substituto();
  base::MutexLock lock(s.mutex);
  s.fn = std::move(fn);
}

}  // namespace krx
