// The 8-bit code page of message bodies and file packets: Windows-1252, as the suite's other programs use.
// Bodies cut into packets and file bytes travel as text in this code page (each byte one character, the
// text then UTF-8 on the wire), so every byte value survives the trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krx::base {

/// UTF-8 text to Windows-1252 bytes; characters outside the code page become '?', and so does each byte of
/// a malformed UTF-8 sequence.
std::string Utf8ToCp1252(std::string_view utf8);
/// Windows-1252 bytes to UTF-8 text; the five bytes the code page leaves undefined map to U+0081 etc.
std::string Cp1252ToUtf8(std::string_view bytes);

/// Number of Windows-1252 bytes of a UTF-8 text (its count of characters).
std::size_t Cp1252Length(std::string_view utf8);

/// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

/// UTF-8 text to UTF-16 (the wide text of ODBC and TDS); a malformed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
/// UTF-16 to UTF-8 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace krx::base
