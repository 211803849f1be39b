// Date formats, ISO 8601 texts and weeks, two-column dates and file time stamps.
#include "foundation/dates.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace krx::foundation {

namespace {

// The unsigned char cast keeps std::tolower defined for bytes above 0x7F.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Pads with zeros after the sign up to `width` digits and never truncates: -5 with width 2 gives
// "-05", and 2024 with width 2 stays "2024".
void appendNumber(std::string& out, long long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (value < 0) out.push_back('-');
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

// Length of the run of one letter starting at pos, ignoring case: at the "Hh" of "Hh:nn" it
// returns 2. The result is always at least 1.
std::size_t runLength(std::string_view s, std::size_t pos) {
  std::size_t n = 1;
  while (pos + n < s.size() && lower(s[pos + n]) == lower(s[pos])) ++n;
  return n;
}

// Reads exactly `count` decimal digits. On a short text or a non-digit it returns false and leaves
// pos and out unchanged.
bool parseDigits(std::string_view s, std::size_t& pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

}  // namespace

std::string formatDateTime(std::string_view pattern, TDateTime value) {
  const DateParts d = decodeDate(value);
  const TimeParts t = decodeTime(value);
  std::string out;
  out.reserve(pattern.size() + 8);
  bool lastWasHour = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = lower(pattern[i]);
    // An unclosed quote copies the rest of the pattern, and the loop ends because i then lies past
    // the end.
    if (pattern[i] == '\'' || pattern[i] == '"') {
      const char quote = pattern[i];
      std::size_t end = pattern.find(quote, i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    // Each token is consumed as a whole run, so "yyy" has n=3 and prints four digits.
    const std::size_t n = runLength(pattern, i);
    switch (c) {
      case 'y':
        if (n <= 2) appendNumber(out, d.year % 100, 2);
        else appendNumber(out, d.year, 4);
        lastWasHour = false;
        break;
      case 'm':
        // An 'm' run right after an hour token prints minutes; otherwise it prints the month.
        if (lastWasHour) appendNumber(out, t.minute, n >= 2 ? 2 : 1);
        else appendNumber(out, d.month, n >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'd':
        appendNumber(out, d.day, n >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'h':
        appendNumber(out, t.hour, n >= 2 ? 2 : 1);
        lastWasHour = true;
        break;
      case 'n':
        appendNumber(out, t.minute, n >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 's':
        appendNumber(out, t.second, n >= 2 ? 2 : 1);
        lastWasHour = false;
        break;
      case 'z':
        // Three or more z give three digits; "z" and "zz" both give the bare number.
        appendNumber(out, t.millisecond, n >= 3 ? 3 : 1);
        lastWasHour = false;
        break;
      default:
        // Separators keep the hour context, so the "mm" of "hh:mm" still means minutes.
        out.append(pattern.substr(i, n));
        break;
    }
    i += n;
  }
  return out;
}

std::string toIso8601(TDateTime value) { return formatDateTime(kFmtIso8601, value); }

std::optional<TDateTime> fromIso8601(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  std::size_t endPos = text.size();
  while (endPos > pos && std::isspace(static_cast<unsigned char>(text[endPos - 1]))) --endPos;
  text = text.substr(0, endPos);

  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
  // Dashes and colons are optional, so "20210111" reads like "2021-01-11". Each field must have
  // its exact digit count.
  if (!parseDigits(text, pos, 4, year)) return std::nullopt;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!parseDigits(text, pos, 2, month)) return std::nullopt;
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (!parseDigits(text, pos, 2, day)) return std::nullopt;
  int offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ') return std::nullopt;
    ++pos;
    if (!parseDigits(text, pos, 2, hour)) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') ++pos;
    if (!parseDigits(text, pos, 2, minute)) return std::nullopt;
    // Seconds are read only when the character after the minutes is not a zone marker, so
    // "T10:30Z" has seconds 0.
    if (pos < text.size() && text[pos] != 'Z' && text[pos] != 'z' && text[pos] != '+' && text[pos] != '-') {
      if (text[pos] == ':') ++pos;
      if (!parseDigits(text, pos, 2, second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        std::size_t start = pos;
        long long frac = 0;
        long long scale = 1;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
          // Up to nine fraction digits are kept and any further digits skipped. ".1234" gives frac
          // 1234 and scale 10000, so 123.4 ms rounds to 123.
          if (pos - start < 9) {
            frac = frac * 10 + (text[pos] - '0');
            scale *= 10;
          }
          ++pos;
        }
        if (pos == start) return std::nullopt;
        ms = static_cast<int>(std::llround(static_cast<double>(frac) * 1000.0 / static_cast<double>(scale)));
        // A fraction close to one, such as ".9996", rounds to 1000 and is held at 999 so the
        // second does not roll over.
        if (ms > 999) ms = 999;
      }
    }
    if (pos < text.size()) {
      if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
      } else if (text[pos] == '+' || text[pos] == '-') {
        const int sign = text[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!parseDigits(text, pos, 2, oh)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') ++pos;
        // Offset minutes may be left out only at the very end of the text, so "+03" reads as three
        // hours.
        if (pos < text.size() && !parseDigits(text, pos, 2, om)) return std::nullopt;
        offsetMinutes = sign * (oh * 60 + om);
      }
    }
  }
  if (pos != text.size()) return std::nullopt;
  try {
    TDateTime result = encodeDateTime(year, month, day, hour, minute, second, ms);
    // Subtracting the offset as a fraction of a day gives UTC: +03:00 moves 10:00 back to 07:00.
    // The offset exists only when a time part was read.
    if (offsetMinutes != 0) result -= offsetMinutes / 1440.0;
    return result;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

TDateTime strToTime(std::string_view text) {
  // Typed to return TDateTime so every failing branch can write `return fail();`. It always
  // throws.
  auto fail = [&]() -> TDateTime {
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid time");
  };
  std::size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  };
  // Skips blanks, then reads at most nine digits so the value fits an int. A tenth digit is left
  // unread and fails the end check.
  auto number = [&](int& out) {
    skipBlanks();
    std::size_t start = pos;
    long long v = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9) {
      v = v * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return false;
    out = static_cast<int>(v);
    return true;
  };
  int h = 0, n = 0, s = 0, z = 0;
  if (!number(h)) return fail();
  if (pos >= text.size() || text[pos] != ':') return fail();
  ++pos;
  if (!number(n)) return fail();
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!number(s)) return fail();
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      // The digits after '.' are taken as the millisecond count itself: "10:00:00.5" gives 5 ms.
      if (!number(z)) return fail();
    }
  }
  skipBlanks();
  if (pos != text.size()) return fail();
  // Ranges are checked only after parsing, so "24:00" parses and then fails here.
  if (h > 23 || n > 59 || s > 59 || z > 999) return fail();
  return encodeTime(h, n, s, z);
}

int isoWeekYear(TDateTime value) {
  // The week belongs to the year of its Thursday.
  const TDateTime thursday = dateOf(value) - (dayOfTheWeek(value) - 1) + 3;
  return decodeDate(thursday).year;
}

int isoWeekOfYear(TDateTime value) {
  const TDateTime monday = startOfIsoWeek(value);
  const int year = isoWeekYear(value);
  const TDateTime jan4 = encodeDate(year, 1, 4);
  const TDateTime firstMonday = startOfIsoWeek(jan4);
  // Counts weeks since the Monday of the week holding 4 January of the ISO year; llround absorbs
  // floating error. Example: 2021-01-01 has ISO year 2020, first Monday 2019-12-30 and its own
  // Monday 2020-12-28, so 364/7 + 1 = 53.
  return static_cast<int>(std::llround((monday - firstMonday) / 7.0)) + 1;
}

TDateTime startOfIsoWeek(TDateTime value) {
  return dateOf(value) - (dayOfTheWeek(value) - 1);
}

TSemanaIso IdentidadeSemana(TDateTime data) { return {isoWeekYear(data), isoWeekOfYear(data)}; }

std::string TextoSemanaAno(TSemanaIso semana) {
  char texto[16];
  // Week and two-digit year, each zero-padded: week 7 of 2024 gives "07/24".
  std::snprintf(texto, sizeof texto, "%02d/%02d", semana.Semana, semana.Ano % 100);
  return texto;
}

TDateTime dateFromTwoColumns(TDateTime date, TDateTime time) {
  const DateParts d = decodeDate(date);
  const TimeParts t = decodeTime(time);
  // Rebuilds both parts from their fields, so any time part of `date` and any date part of `time`
  // are dropped.
  const TDateTime day = encodeDate(d.year, d.month, d.day);
  const TDateTime tod = encodeTime(t.hour, t.minute, t.second, t.millisecond);
  // Before 1899-12-30 the fraction counts forward from the (negative) day number.
  return day < 0 ? day - tod : day + tod;
}

std::string TextoDuracao(TDateTime duracao) {
  // The sign is split off first so the divisions below work on a non-negative count. Hours are not
  // taken modulo 24.
  std::int64_t ms = toMilliseconds(duracao);
  std::string texto;
  if (ms < 0) {
    texto = "-";
    ms = -ms;
  }
  const std::int64_t segundos = ms / 1000;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(segundos / 3600),
                static_cast<long long>(segundos / 60 % 60), static_cast<long long>(segundos % 60));
  return texto + buffer;
}

TDateTime endOfDay(TDateTime value) {
  // Goes through dateFromTwoColumns so dates before 1899-12-30 follow the same fraction rule.
  return dateFromTwoColumns(value, encodeTime(23, 59, 59, 999));
}

// floor rounds down rather than toward zero: 2.75 gives 2, and -0.5 gives -1.
long long dayNumber(TDateTime value) { return static_cast<long long>(std::floor(value)); }

TDateTime fileTimeToDateTime(std::filesystem::file_time_type time) {
  using namespace std::chrono;
  const auto sys = std::filesystem::file_time_type::clock::to_sys(time);
  const auto ms = duration_cast<milliseconds>(sys.time_since_epoch()).count();
  // Floor division keeps millis in 0-999 before the epoch: -1500 ms gives secs -2 and millis 500.
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  const int millis = static_cast<int>(ms - static_cast<long long>(secs) * 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return encodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec > 59 ? 59 : tm.tm_sec, millis);
}

std::filesystem::file_time_type dateTimeToFileTime(TDateTime value) {
  using namespace std::chrono;
  const DateParts d = decodeDate(value);
  const TimeParts t = decodeTime(value);
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // The value -1 lets mktime decide whether daylight saving applies to this local time.
  tm.tm_isdst = -1;
  const std::time_t secs = std::mktime(&tm);
  // mktime reads the fields as local time, and tm has no millisecond field, so the milliseconds
  // are added afterwards.
  const auto sys = system_clock::time_point(seconds(secs)) + milliseconds(t.millisecond);
  return std::filesystem::file_time_type::clock::from_sys(sys);
}

}  // namespace krx::foundation
