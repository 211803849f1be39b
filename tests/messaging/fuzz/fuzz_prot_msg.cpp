// Fuzzes the reading of message texts: never crashes, and whatever it reads writes back to a text that
// reads the same (fields cut at "|" cannot hold one; the body takes the rest).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "messaging/prot_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krx::messaging;
  const std::string_view texto(reinterpret_cast<const char*>(data), size);
  TProtMsg a;
  StringToProtMsg(a, texto);
  TProtMsg b;
  StringToProtMsg(b, ProtMsgToString(a));
  if (!(a == b)) std::abort();
  return 0;
}
