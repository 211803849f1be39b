// libFuzzer target for the T-SQL translation: any text either translates or throws DbError; nothing else
// (no crash, no other exception, no hang).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/error.h"
#include "db/tsql_translate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    krx::db::translateTsql(text);
  } catch (const krx::db::DbError&) {
    // Rejected text: the expected outcome for most inputs.
  }
  return 0;
}
