// The process clock read to the microsecond (base/clock.h keeps whole milliseconds, the precision of the
// dates the system stores).
#pragma once

#include "base/datetime.h"

namespace krx {

/// now() to the microsecond of the system clock, for what must tell apart moments closer than a millisecond
/// (the time digits of row codes); a clock replaced by setClock is returned as it stands. Thread-safe.
TDateTime nowMicroseconds();

}  // namespace krx
