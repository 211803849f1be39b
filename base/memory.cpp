// Process-wide memory setting of the server.
#include "base/memory.h"

#include <malloc.h>

namespace krx::base {

void keepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TOP_PAD, 16 * 1024 * 1024);
}

}  // namespace krx::base
