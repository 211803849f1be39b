// Fuzzes the reading of row tables carried as Base64 JSON: errors are exceptions, never crashes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "messaging/fd_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krx::messaging;
  const std::string_view texto(reinterpret_cast<const char*>(data), size);
  krx::db::Table tabela;
  try {
    TKRXFDTransport::ConvertFromString(tabela, texto);
    (void)TKRXFDTransport::ConvertToString(tabela);
  } catch (const std::exception&) {
    // Unreadable input is reported by an exception; that is the expected outcome.
  }
  // The JSON inside, fed directly as Base64 of the fuzzer's bytes.
  try {
    TKRXFDTransport::ConvertFromString(tabela, Base64Encode(texto));
  } catch (const std::exception&) {
    // As above.
  }
  return 0;
}
