// The process clock. Every "now" of the system, in C++ code and in SQL (GETDATE()), comes from here so
// tests can pin time.
#pragma once

#include <functional>

#include "base/datetime.h"

namespace krx {

/// Current local date and time. Thread-safe.
TDateTime now();

/// A substitute clock is in place (setClock). Such a clock can jump at any moment, so whoever sleeps until a
/// time of this clock looks at it again often instead of trusting one long wait.
bool clockIsSubstituted();

/// Replaces the clock for the whole process (tests); an empty function restores the system clock.
/// Not meant to be called while other threads read the clock.
void setClock(std::function<TDateTime()> clock);

/// Restores the system clock when it goes out of scope.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<TDateTime()> clock) { setClock(std::move(clock)); }
  explicit ScopedClock(TDateTime fixed) { setClock([fixed] { return fixed; }); }
  ~ScopedClock() { setClock({}); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace krx
