// Windows-1252 <-> UTF-8.
#include "foundation/codepage.h"

#include <array>
#include <cstdint>

namespace krx::foundation {

namespace {

// Code points of the bytes 0x80-0x9F; the rest of the page equals Latin-1.
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range. For example, U+00E9 is below
// 0x800, so it gives 0xC0|(0xE9>>6)=0xC3 and then 0x80|(0xE9&0x3F)=0xA9. The value itself is not
// checked.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at `pos`; returns false (and advances one byte) for a malformed one.
bool nextCodePoint(std::string_view s, std::size_t& pos, char32_t& cp) {
  // The caller must ensure pos < s.size(). The lead byte fixes the sequence length, its payload
  // bits and the smallest code point that length may carry.
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) {
    cp = b0;
    ++pos;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return false;
  }
  // A sequence cut off by the end of the text is malformed.
  if (pos + len > s.size()) {
    ++pos;
    return false;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    // Only the lead byte is skipped on failure, so each following continuation byte is tried as a
    // lead of its own and fails too.
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 builds 0, below min 0x80), values past U+10FFFF and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return false;
  }
  pos += len;
  return true;
}

}  // namespace

std::string utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t cp = 0;
    // Each failure consumes one byte and gives one '?'. A lone three-byte lead followed by two
    // continuation bytes and then ASCII gives three '?'.
    if (!nextCodePoint(utf8, pos, cp)) {
      out.push_back('?');
      continue;
    }
    // ASCII and U+00A0-U+00FF become the byte of the same value. U+0080-U+009F fall through to the
    // table like any other code point.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    // Linear search of the 32 entries, where entry i stands for byte 0x80+i. This is the inverse
    // of the lookup in cp1252ToUtf8.
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
      if (kHigh[i] == cp) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out.push_back(mapped);
  }
  return out;
}

std::string cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Reserves a quarter more than the input as a guess at multi-byte growth; the string still grows
  // past that when needed.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b < 0x80) out.push_back(c);
    else if (b < 0xA0) appendUtf8(out, kHigh[b - 0x80]);
    else appendUtf8(out, b);
  }
  return out;
}

// Empty input counts as valid; the scan stops at the first malformed sequence.
bool isValidUtf8(std::string_view bytes) {
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < bytes.size()) {
    if (!nextCodePoint(bytes, pos, cp)) return false;
  }
  return true;
}

}  // namespace krx::foundation
