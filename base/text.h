// Text helpers of every layer: trimming, case folding and case-insensitive comparison, splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krx::base {

/// Blanks (space, tab, CR, LF and other control characters) removed at both ends / at the start / the end.
std::string trim(std::string_view text);
/// The same as trim, as a view into `text` (no copy).
std::string_view trimView(std::string_view text);
/// Lower case of ASCII letters only; other bytes unchanged (keywords, driver and option names).
std::string lowerAscii(std::string_view text);
/// Upper case of ASCII letters and of the accented Latin-1 letters (UTF-8); other bytes unchanged.
std::string upperCase(std::string_view text);
/// Case-insensitive equality with the same folding as upperCase (no trimming, no copy).
bool sameTextNoCase(std::string_view a, std::string_view b);

/// The pieces between separators, in order, empty pieces kept; an empty text gives no piece.
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace krx::base
