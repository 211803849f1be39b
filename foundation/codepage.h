// Windows-1252, the single-byte code page in which settings values are stored as bytes.
#pragma once

#include <string>
#include <string_view>

namespace krx::foundation {

/// UTF-8 text to Windows-1252 bytes. Characters the code page does not hold, and bytes that are not valid
/// UTF-8, become '?'.
std::string utf8ToCp1252(std::string_view utf8);
/// Windows-1252 bytes to UTF-8. The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1
/// control characters of the same number, as Windows does.
std::string cp1252ToUtf8(std::string_view bytes);
/// True when the bytes are well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);

}  // namespace krx::foundation
