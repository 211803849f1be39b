// Text helpers of every layer: trimming, case folding and case-insensitive comparison, splitting.
#include "base/text.h"

#include <cstdint>

namespace krx::base {

namespace {

bool isBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

char upperAscii(std::uint8_t c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// U+00E0..U+00FE (except U+00F7) are the lower-case forms of U+00C0..U+00DE: the second byte of their UTF-8
// form after 0xC3 folds by 0x20.
char upperLatin1Second(std::uint8_t n) { return static_cast<char>(n >= 0xA0 && n <= 0xBE && n != 0xB7 ? n - 0x20 : n); }

}  // namespace

std::string trim(std::string_view text) { return std::string(trimView(text)); }

std::string_view trimView(std::string_view text) {
  std::size_t b = 0;
  while (b < text.size() && isBlank(text[b])) ++b;
  std::size_t e = text.size();
  while (e > b && isBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(out[i]);
    if (c == 0xC3 && i + 1 < out.size()) {
      out[i + 1] = upperLatin1Second(static_cast<std::uint8_t>(out[i + 1]));
      ++i;
    } else {
      out[i] = upperAscii(c);
    }
  }
  return out;
}

bool sameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Walks both texts as upperCase would: a lead byte 0xC3 never folds to or from another byte, so both
  // texts have their two-byte letters at the same places whenever they are equal.
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<std::uint8_t>(a[i]);
    const auto cb = static_cast<std::uint8_t>(b[i]);
    if (ca == 0xC3 && cb == 0xC3 && i + 1 < a.size()) {
      ++i;
      if (upperLatin1Second(static_cast<std::uint8_t>(a[i])) != upperLatin1Second(static_cast<std::uint8_t>(b[i]))) {
        return false;
      }
    } else if (upperAscii(ca) != upperAscii(cb)) {
      return false;
    }
  }
  return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  if (text.empty()) return parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace krx::base
