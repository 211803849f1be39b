// The process clock: local wall-clock time as TDateTime, replaceable for tests.
#include "base/clock.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace krx {
namespace {

using ClockFn = std::function<TDateTime()>;

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const ClockFn>& clockOverride() {
  static std::shared_ptr<const ClockFn> fn;
  return fn;
}

TDateTime systemNow() {
  const auto tp = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tp.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec == 60 ? 59 : local.tm_sec, static_cast<int>(ms % 1000));
}

}  // namespace

TDateTime now() {
  std::shared_ptr<const ClockFn> fn;
  {
    std::lock_guard lock(clockMutex());
    fn = clockOverride();
  }
  return fn ? (*fn)() : systemNow();
}

void setClock(std::function<TDateTime()> clock) {
  auto fn = clock ? std::make_shared<const ClockFn>(std::move(clock)) : nullptr;
  std::lock_guard lock(clockMutex());
  clockOverride() = std::move(fn);
}

}  // namespace krx
