// Value conversions as a field read does them.
#include "base/text.h"
#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace krx::db {
namespace {

using base::trimView;

// Valid only for the string and Bytes alternatives; std::get throws for any other. Bytes are
// viewed as characters in place, without a copy.
std::string_view textOf(const Value::Storage& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  const auto& b = std::get<Bytes>(v);
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// The leading '+' is removed by hand because from_chars rejects it. The whole trimmed text must be
// consumed, so " 1.5 " parses but "1.5x" fails.
bool parseDouble(std::string_view text, double& out) {
  text = trimView(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc{} && r.ptr == text.data() + text.size();
}

// Infinities and NaN give 0. Magnitudes from 9.2e18 upward clamp to the int64 limits before
// llround could go out of range. Otherwise halves round away from zero: 2.5 gives 3 and -2.5 gives
// -3.
std::int64_t roundToInteger(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return std::llround(v);
}

// An exact integer is tried first, then a double that is rounded. "3.6" gives 4, "1e3" gives 1000,
// "abc" gives 0, and "99999999999999999999" overflows from_chars, parses as a double and clamps to
// the int64 maximum.
std::int64_t parseInteger(std::string_view text) {
  text = trimView(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t i = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), i);
  if (r.ec == std::errc{} && r.ptr == text.data() + text.size()) return i;
  double d = 0;
  return parseDouble(text, d) ? roundToInteger(d) : 0;
}

// Reads N digits at `pos`; false when they are not all digits.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  // Checked before any indexing, so a short string fails instead of being read past its end.
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// "yyyy-mm-dd", optionally followed by " hh:nn[:ss[.zzz]]" or "Thh:nn[:ss[.zzz]]" and "Z".
bool parseIsoDateTime(std::string_view s, TDateTime& out) {
  s = trimView(s);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return false;
  }
  std::size_t p = 10;
  if (p < s.size() && (s[p] == ' ' || s[p] == 'T')) {
    // The p + 3 test makes sure s[p + 3] exists before it is compared with ':'. Hours and minutes
    // are required once a separator follows the date.
    if (!digits(s, p + 1, 2, h) || p + 3 >= s.size() || s[p + 3] != ':' || !digits(s, p + 4, 2, mi)) return false;
    p += 6;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, sec)) return false;
      p += 3;
      if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
        ++p;
        // Fraction digits weigh 100, 10, 1 and then 0 ms: ".5" gives 500 ms, and ".123456" gives
        // 123 because scale reaches 0 and the extra digits add nothing.
        int scale = 100;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          ms += (s[p] - '0') * scale;
          scale /= 10;
          ++p;
        }
      }
    }
  }
  // One trailing 'Z' is accepted; any other leftover character makes the text not a date.
  if (p < s.size() && s[p] == 'Z') ++p;
  if (p != s.size()) return false;
  // Field values that encodeDateTime rejects with invalid_argument make the parse fail instead of
  // throwing.
  try {
    out = encodeDateTime(y, mo, d, h, mi, sec, ms);
  } catch (const std::invalid_argument&) {
    return false;
  }
  return true;
}

std::string formatDouble(double v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "INF" : "-INF");
  // 15 significant digits, as the platform's float-to-text: 0.1 + 0.2 gives "0.3".
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, r.ptr);
}

std::string formatDateTime(TDateTime v) {
  try {
    const DateParts d = decodeDate(v);
    const TimeParts t = decodeTime(v);
    char buf[32];
    // Gives text such as "2024-03-05 14:07:09.250", always with milliseconds.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", d.year, d.month, d.day, t.hour, t.minute,
                  t.second, t.millisecond);
    return buf;
  } catch (const std::invalid_argument&) {
    return formatDouble(v);  // out of the calendar's range: show the number
  }
}

}  // namespace

std::int64_t Value::asInteger() const {
  // The case numbers are positions in Storage: 1 int64, 2 double, 3 string, 4 Bytes, 5
  // DateTimeValue. Reordering the variant silently changes every conversion in this file.
  switch (v_.index()) {
    case 1: return std::get<std::int64_t>(v_);
    case 2: return roundToInteger(std::get<double>(v_));
    case 3:
    case 4: return parseInteger(textOf(v_));
    case 5: return static_cast<std::int64_t>(dateOf(std::get<DateTimeValue>(v_).value));  // the day number
    default: return 0;
  }
}

double Value::asFloat() const {
  switch (v_.index()) {
    case 1: return static_cast<double>(std::get<std::int64_t>(v_));
    case 2: return std::get<double>(v_);
    case 3:
    case 4: {
      double d = 0;
      return parseDouble(textOf(v_), d) ? d : 0.0;
    }
    case 5: return std::get<DateTimeValue>(v_).value;
    default: return 0.0;
  }
}

std::string Value::asString() const {
  switch (v_.index()) {
    case 1: return std::to_string(std::get<std::int64_t>(v_));
    case 2: return formatDouble(std::get<double>(v_));
    case 3: return std::get<std::string>(v_);
    case 4: return std::string(textOf(v_));
    case 5: return formatDateTime(std::get<DateTimeValue>(v_).value);
    default: return {};
  }
}

Bytes Value::asBytes() const {
  // Bytes come back as stored. Other non-null values become the bytes of their asString text, so
  // 1.5 gives the three bytes of "1.5".
  if (const auto* b = std::get_if<Bytes>(&v_)) return *b;
  if (isNull()) return {};
  const std::string s = asString();
  return Bytes(s.begin(), s.end());
}

TDateTime Value::asDateTime() const {
  switch (v_.index()) {
    // Numbers are taken directly as a TDateTime serial, without any check.
    case 1: return static_cast<double>(std::get<std::int64_t>(v_));
    case 2: return std::get<double>(v_);
    case 3:
    case 4: {
      const std::string_view text = textOf(v_);
      TDateTime t = 0;
      // ISO text is tried first and a plain number second, so "45000.5" still reads as that
      // serial.
      if (parseIsoDateTime(text, t)) return t;
      double d = 0;
      return parseDouble(text, d) ? d : 0.0;
    }
    case 5: return std::get<DateTimeValue>(v_).value;
    default: return 0.0;
  }
}

}  // namespace krx::db
