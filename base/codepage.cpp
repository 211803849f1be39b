// Windows-1252 <-> UTF-8.
#include "base/codepage.h"

#include <array>

namespace krx::base {

namespace {

// Code points of bytes 0x80..0x9F; the undefined bytes keep their own value, as Windows maps them.
constexpr std::array<char32_t, 32> kAltos = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII and 0xA0..0xFF are the same numbers in Unicode and in this code page, so they pass
// unchanged; other code points are looked up linearly in kAltos, and entry i becomes byte 0x80 +
// i. Anything not found becomes '?'.
char codificar(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (std::size_t i = 0; i < kAltos.size(); ++i) {
    if (kAltos[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}

// Encodes one code point in 1 to 4 bytes by its size; e.g. U+00E9 gives 0xC0 | 0x03 = 0xC3 and
// 0x80 | 0x29 = 0xA9. Callers pass only decoded code points, U+FFFD or values up to U+10FFFF.
void anexarUtf8(std::string& out, char32_t cp) {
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

// Decodes the UTF-8 sequence at `i` into `cp`; a malformed one (overlong, surrogate, past U+10FFFF, cut
// short) gives false and consumes one byte.
bool proximoUtf8(std::string_view s, std::size_t& i, char32_t& cp) {
  // Precondition: i < s.size(); every caller loops while that holds.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  // n is the count of continuation bytes. Lead bytes 0x80..0xC1 (stray continuations and overlong
  // two-byte leads) and 0xF8 and above give 0 and are rejected at once.
  const std::size_t n = c >= 0xF8 ? 0 : c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : 0;
  // The whole sequence, lead plus n bytes, must fit before the end of the text; a sequence cut
  // short fails here.
  if (n == 0 || i + n >= s.size()) {
    ++i;
    return false;
  }
  // Keeps only the payload bits of the lead byte; the loop below then shifts in 6 bits per
  // continuation byte.
  cp = n == 3 ? c & 0x07 : n == 2 ? c & 0x0F : c & 0x1F;
  for (std::size_t k = 1; k <= n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The smallest code point each length may hold rejects overlong forms; e.g. 0xE0 0x80 0x80
  // decodes to 0, below 0x800. Leads 0xF5..0xF7 pass the lead test but fail the U+10FFFF limit.
  const char32_t minimo = n == 3 ? 0x10000 : n == 2 ? 0x800 : 0x80;
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    // Only one byte is consumed on failure, so the next byte is tried as a fresh start and each
    // byte of a bad sequence is reported on its own.
    ++i;
    return false;
  }
  i += n + 1;
  return true;
}

}  // namespace

// Each character or malformed byte yields exactly one output byte, so the input size is an upper
// bound for the reserve.
std::string Utf8ToCp1252(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < utf8.size()) out.push_back(proximoUtf8(utf8, i, cp) ? codificar(cp) : '?');
  return out;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      anexarUtf8(out, kAltos[b - 0x80]);
    } else {
      anexarUtf8(out, b);
    }
  }
  return out;
}

// Counts one per proximoUtf8 step, the same steps Utf8ToCp1252 takes, so the count equals the
// length of that conversion, malformed bytes included.
std::size_t Cp1252Length(std::string_view utf8) {
  std::size_t n = 0;
  std::size_t i = 0;
  char32_t cp = 0;
  for (; i < utf8.size(); ++n) proximoUtf8(utf8, i, cp);
  return n;
}

// Empty input is valid.
bool IsValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  char32_t cp = 0;
  while (i < bytes.size()) {
    if (!proximoUtf8(bytes, i, cp)) return false;
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    if (!proximoUtf8(utf8, i, cp)) cp = 0xFFFD;
    // Code points above the BMP become a surrogate pair; e.g. U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high surrogate is combined only when a low surrogate follows; the extra unit is skipped by
    // the ++i below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    anexarUtf8(out, cp);
  }
  return out;
}

}  // namespace krx::base
