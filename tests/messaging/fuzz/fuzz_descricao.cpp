// Fuzzes the reading of route descriptions, including their dates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messaging/prot_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krx::messaging;
  const std::string_view texto(reinterpret_cast<const char*>(data), size);
  TProClienteDescricao d;
  // Arbitrary bytes go to the reader, and its result is written back and read again, so the writer
  // runs on every state the reader can produce.
  StringToDescricao(d, texto);
  TProClienteDescricao e;
  StringToDescricao(e, DescricaoToString(d));
  (void)LerDtUltimaMsg(texto);
  return 0;
}
