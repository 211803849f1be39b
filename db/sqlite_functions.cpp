// SQL Server functions for SQLite connections (see sqlite_functions.h). Compiled twice: into the database
// layer and, with KRX_SQLITE_EXTENSION defined, into the loadable extension, where every sqlite3_* call goes
// through the extension API table.
#include "db/sqlite_functions.h"

#ifdef KRX_SQLITE_EXTENSION
#include <sqlite3ext.h>
// In the extension build, SQLITE_EXTENSION_INIT3 declares the API-table pointer that
// SQLITE_EXTENSION_INIT2 fills in the extension's init function. From here on, every sqlite3_*
// name in this file is a macro that calls through that table.
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>

#include "base/clock.h"
#include "db/error.h"
#include "db/tsql_translate.h"
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "base/text.h"

namespace krx::db {
namespace {

// The linear time line counts milliseconds from 1899-12-30 00:00, which is TDateTime 0. One day is
// this many units on it.
constexpr std::int64_t kMsPerDay = 86'400'000;

// This clock is shared by every connection registered in the process and is read by getdate on
// each call. Each call to registerKrxSqliteFunctions overwrites it, so the clock passed last
// applies to all connections. It is stored before any function is created, so getdate never sees
// the initial null.
std::atomic<NowFunction> gNow{nullptr};

// A failure that becomes the function's SQL error with this text.
struct SqlFunctionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Error text for any text that parseDateText cannot read as a date, a time or a number.
const char* const kDateConversionFailed =
    "Conversion failed when converting date and/or time from character string.";
// Error text used whenever a result would fall outside 0001-01-01 .. 9999-12-31 or an added count
// is too large.
const char* const kDateOverflow = "Adding a value to a 'datetime' column caused an overflow.";

// Division that rounds toward negative infinity, unlike C++'s truncation. floorDiv(-1, 86400000)
// is -1 where -1 / 86400000 is 0. This keeps a negative linear time on the day before midnight
// rather than the day after.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero; the next line moves q down by one when the signs differ
  // and there is a remainder.
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// TDateTime <-> milliseconds on a linear time line. TDateTime values before 1899-12-30 hold the day counted
// towards zero and the time of day forwards (-1.25 is 1899-12-29 06:00), so they are not linear themselves.
std::int64_t toLinear(double v) {
  // The value is rounded to whole milliseconds. Worked example for -1.25: ms is -108000000, days
  // is -1 (truncated), rem is 21600000, and the result is -86400000 + 21600000 = -64800000. That
  // is 06:00 on linear day -1.
  const std::int64_t ms = std::llround(v * static_cast<double>(kMsPerDay));
  if (ms >= 0) return ms;
  const std::int64_t days = ms / kMsPerDay;
  const std::int64_t rem = -(ms % kMsPerDay);
  return days * kMsPerDay + rem;
}

// Inverse of toLinear. For -64800000, floorDiv gives days = -1 and frac = 21600000 / 86400000 =
// 0.25. Because days is negative, the result is -1 - 0.25 = -1.25, which puts the time of day back
// in TDateTime's form.
double fromLinear(std::int64_t linear) {
  const std::int64_t days = floorDiv(linear, kMsPerDay);
  const double frac = static_cast<double>(linear - days * kMsPerDay) / static_cast<double>(kMsPerDay);
  return days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
}

// Linear limits of the calendar range 0001-01-01 .. 9999-12-31 23:59:59.999.
std::int64_t minLinear() {
  // Computed once on first use and cached. This is the linear start of 0001-01-01.
  static const std::int64_t v = toLinear(encodeDate(1, 1, 1));
  return v;
}
std::int64_t maxLinear() {
  // The last millisecond of 9999-12-31, one millisecond before the next day starts.
  static const std::int64_t v = toLinear(encodeDate(9999, 12, 31)) + kMsPerDay - 1;
  return v;
}

// The single range check shared by every dateadd path. A result outside the calendar range raises
// the datetime overflow error instead of producing a value.
double checkedFromLinear(std::int64_t linear) {
  if (linear < minLinear() || linear > maxLinear()) throw SqlFunctionError(kDateOverflow);
  return fromLinear(linear);
}

// A linear time split into calendar fields. Every field except dayIndex is within its usual range;
// dayIndex may be negative.
struct Parts {
  int year, month, day, hour, minute, second, millisecond;
  std::int64_t dayIndex;  // linear day, 0 = 1899-12-30
};

// floorDiv keeps the time of day non-negative even before 1899-12-30. Linear -64800000 gives
// dayIndex -1 and ms 21600000, so hour is 6. decodeDate receives the whole day number only.
Parts decompose(std::int64_t linear) {
  const std::int64_t dayIndex = floorDiv(linear, kMsPerDay);
  std::int64_t ms = linear - dayIndex * kMsPerDay;
  const DateParts d = decodeDate(static_cast<double>(dayIndex));
  Parts p{d.year, d.month, d.day, 0, 0, 0, 0, dayIndex};
  p.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  p.second = static_cast<int>(ms % 60);
  ms /= 60;
  p.minute = static_cast<int>(ms % 60);
  p.hour = static_cast<int>(ms / 60);
  return p;
}

// 1 = Sunday ... 7 = Saturday (1899-12-30 was a Saturday).
int weekdayOf(std::int64_t dayIndex) { return static_cast<int>(((dayIndex + 6) % 7 + 7) % 7) + 1; }

// Uses encodeDate's whole-day result directly as the linear day index, the same numbering as
// Parts::dayIndex.
std::int64_t dayIndexOf(int year, int month, int day) { return static_cast<std::int64_t>(encodeDate(year, month, day)); }

// ----- text to date

bool readInt(std::string_view s, std::size_t& i, int digits, int& out) {
  // Reads exactly `digits` decimal digits. On failure i is left where it was, which lets callers
  // retry at the same position with another width.
  if (i + static_cast<std::size_t>(digits) > s.size()) return false;
  int v = 0;
  for (int k = 0; k < digits; ++k) {
    const char c = s[i + static_cast<std::size_t>(k)];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  i += static_cast<std::size_t>(digits);
  // Only written on success, so out keeps its old value on failure.
  out = v;
  return true;
}

// hh:mi[:ss[.fff]] starting at i; consumes to the end of s (a trailing 'Z' is allowed).
bool readTime(std::string_view s, std::size_t& i, double& fraction) {
  // Seconds and milliseconds stay 0 when the text omits them, so "9:30" means 09:30:00.000.
  int h = 0, mi = 0, sec = 0, ms = 0;
  // First tries two hour digits, then one. For "9:30" the two-digit read fails on ':' without
  // moving i, and the one-digit read takes the 9.
  if (!readInt(s, i, 2, h) && !readInt(s, i, 1, h)) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!readInt(s, i, 2, mi)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!readInt(s, i, 2, sec)) return false;
    // A dot or a comma may start the fraction. It is read only after seconds, never directly after
    // minutes.
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
      ++i;
      // The first fraction digit counts hundreds of milliseconds. ".5" gives 500, and ".1234"
      // gives 100 + 20 + 3 + 0.4 = 123.4, which rounds to 123.
      double scale = 100.0, acc = 0.0;
      std::size_t digits = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        acc += (s[i] - '0') * scale;
        scale /= 10.0;
        ++i;
        ++digits;
      }
      if (digits == 0) return false;
      // Rounded to the nearest millisecond. ".9996" gives 999.6, rounds to 1000, and the next line
      // holds it at 999 so the seconds never carry over.
      ms = static_cast<int>(std::lround(acc));
      if (ms == 1000) ms = 999;
    }
  }
  // A trailing Z is accepted and dropped; no time-zone conversion is made.
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) ++i;
  // Anything left after the time rejects the whole text.
  if (i != s.size()) return false;
  fraction = encodeTime(h, mi, sec, ms);
  return true;
}

// Accepts, after trimming, these forms: yyyy-mm-dd with '-', '/' or '.' as a consistent separator;
// compact yyyymmdd; either date followed by spaces or 'T' and a time; a time alone; or a number
// held as text.
double parseDateText(std::string_view raw) {
  // Only space characters are trimmed. Tabs and other whitespace stay and make the text fail.
  std::size_t b = 0, e = raw.size();
  while (b < e && raw[b] == ' ') ++b;
  while (e > b && raw[e - 1] == ' ') --e;
  const std::string_view s = raw.substr(b, e - b);
  try {
    std::size_t i = 0;
    int y = 0, m = 0, d = 0;
    double time = 0.0;
    bool dateRead = false;
    // The separator must sit right after four year digits, and the same separator must follow the
    // month. The size check keeps s[4] in range.
    if (s.size() >= 10 && readInt(s, i, 4, y) && (s[4] == '-' || s[4] == '/' || s[4] == '.')) {
      const char sep = s[4];
      ++i;
      // The comma expression steps past the second separator before the day digits are read.
      dateRead = readInt(s, i, 2, m) && i < s.size() && s[i] == sep && (++i, readInt(s, i, 2, d));
    } else {
      // Reached also when the separated form was tried but s[4] was not a separator. i may have
      // moved, so it is reset.
      i = 0;
      // Compact yyyymmdd must end the text or be followed by a space or 'T'. This way "20240101x"
      // is not taken as a date.
      dateRead = s.size() >= 8 && readInt(s, i, 4, y) && readInt(s, i, 2, m) && readInt(s, i, 2, d) &&
                 (i == s.size() || s[i] == ' ' || s[i] == 'T');
    }
    if (dateRead) {
      // A date with trailing text requires that text to be a full time. A separator followed by
      // nothing usable is an error, not a bare date.
      if (i < s.size()) {
        if (s[i] != ' ' && s[i] != 'T') throw SqlFunctionError(kDateConversionFailed);
        while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
        if (!readTime(s, i, time)) throw SqlFunctionError(kDateConversionFailed);
      }
      // A date alone is midnight; otherwise the time fraction is added to the day number.
      return encodeDate(y, m, d) + time;
    }
    // The failed date attempt may have advanced i, so the time-only attempt restarts from the
    // beginning.
    i = 0;
    if (readTime(s, i, time)) return 2.0 + time;  // a time alone is on 1900-01-01
  } catch (const std::invalid_argument&) {
    throw SqlFunctionError(kDateConversionFailed);
  }
  // A number held as text (a TDateTime written by a program).
  const std::string copy(s);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  // The whole text must be consumed. "45000.5" returns 45000.5, while "45000.5 x" or an empty text
  // falls through to the error.
  if (!copy.empty() && end == copy.c_str() + copy.size()) return v;
  throw SqlFunctionError(kDateConversionFailed);
}

// The TDateTime of an argument; false for NULL.
bool dateValue(sqlite3_value* v, double& out) {
  // Numbers are taken as TDateTime values unchanged, and text goes through parseDateText.
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return false;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      out = sqlite3_value_double(v);
      return true;
    case SQLITE_TEXT:
      out = parseDateText(
          std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v))));
      return true;
    default:
      // Only SQLITE_BLOB reaches here.
      throw SqlFunctionError("Operand type clash: varbinary is incompatible with datetime");
  }
}

// Converts an argument to an integer the way it would be cast to int. The result is false only for
// NULL.
bool intValue(sqlite3_value* v, std::int64_t& out) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
      return false;
    case SQLITE_INTEGER:
      out = sqlite3_value_int64(v);
      return true;
    case SQLITE_FLOAT:
      // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      out = static_cast<std::int64_t>(std::trunc(sqlite3_value_double(v)));
      return true;
    default: {
      // Text and blobs are read through their text form. strtod accepts a decimal, so '3.7' gives
      // 3 after truncation.
      const std::string text(reinterpret_cast<const char*>(sqlite3_value_text(v)), static_cast<std::size_t>(sqlite3_value_bytes(v)));
      char* end = nullptr;
      const double d = std::strtod(text.c_str(), &end);
      // An empty text or trailing characters, including trailing spaces, raise the varchar-to-int
      // conversion error.
      if (text.empty() || end != text.c_str() + text.size()) {
        throw SqlFunctionError("Conversion failed when converting the varchar value '" + text + "' to data type int.");
      }
      out = static_cast<std::int64_t>(std::trunc(d));
      return true;
    }
  }
}

// The date units that datepart, dateadd and datediff take as their first argument.
enum class DatePart { Year, Quarter, Month, DayOfYear, Day, Week, Weekday, Hour, Minute, Second, Millisecond, IsoWeek };

// Matches the first argument as an ASCII case-insensitive name or abbreviation. A NULL part
// becomes an empty name, which is then reported as unrecognized.
DatePart datePartOf(sqlite3_value* v, const char* function) {
  const char* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const std::string p = t != nullptr ? t : "";
  struct Name {
    const char* name;
    DatePart part;
  };
  // The abbreviations are not always the obvious ones: "y" is day of year, "w" is weekday, "m" is
  // month and "n" is minute.
  static constexpr Name kNames[] = {
      {"year", DatePart::Year},       {"yy", DatePart::Year},         {"yyyy", DatePart::Year},
      {"quarter", DatePart::Quarter}, {"qq", DatePart::Quarter},      {"q", DatePart::Quarter},
      {"month", DatePart::Month},     {"mm", DatePart::Month},        {"m", DatePart::Month},
      {"dayofyear", DatePart::DayOfYear}, {"dy", DatePart::DayOfYear}, {"y", DatePart::DayOfYear},
      {"day", DatePart::Day},         {"dd", DatePart::Day},          {"d", DatePart::Day},
      {"week", DatePart::Week},       {"wk", DatePart::Week},         {"ww", DatePart::Week},
      {"weekday", DatePart::Weekday}, {"dw", DatePart::Weekday},      {"w", DatePart::Weekday},
      {"hour", DatePart::Hour},       {"hh", DatePart::Hour},         {"minute", DatePart::Minute},
      {"mi", DatePart::Minute},       {"n", DatePart::Minute},        {"second", DatePart::Second},
      {"ss", DatePart::Second},       {"s", DatePart::Second},        {"millisecond", DatePart::Millisecond},
      {"ms", DatePart::Millisecond},  {"iso_week", DatePart::IsoWeek}, {"isowk", DatePart::IsoWeek},
      {"isoww", DatePart::IsoWeek}};
  std::string lower = p;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Name& n : kNames) {
    if (lower == n.name) return n.part;
  }
  throw SqlFunctionError(std::string(function) + " does not recognize datepart option '" + p + "'.");
}

// Returns the value of one date part for a linear time.
std::int64_t datePartValue(DatePart part, std::int64_t linear) {
  const Parts p = decompose(linear);
  switch (part) {
    case DatePart::Year: return p.year;
    case DatePart::Quarter: return (p.month - 1) / 3 + 1;
    case DatePart::Month: return p.month;
    // Days since January 1 of the same year, counted from 1. For example, February 1 gives 32.
    case DatePart::DayOfYear: return p.dayIndex - dayIndexOf(p.year, 1, 1) + 1;
    case DatePart::Day: return p.day;
    case DatePart::Week: {
      // DATEFIRST 7: weeks start on Sunday and week 1 holds January 1.
      const std::int64_t jan1 = dayIndexOf(p.year, 1, 1);
      // Offsets by January 1's weekday so that week 2 starts on the first Sunday after it. If
      // January 1 is a Saturday (7), January 1 gives (0+6)/7+1 = 1 and January 2 gives (1+6)/7+1 =
      // 2.
      return (p.dayIndex - jan1 + weekdayOf(jan1) - 1) / 7 + 1;
    }
    case DatePart::Weekday: return weekdayOf(p.dayIndex);
    case DatePart::IsoWeek: {
      // Shifts the Sunday-first numbering: Sunday (1) becomes 7 and Monday (2) becomes 1.
      const int isoWeekday = (weekdayOf(p.dayIndex) + 5) % 7 + 1;  // 1 = Monday ... 7 = Sunday
      // The Thursday of the same Monday-to-Sunday week. Its calendar year is the ISO year, which
      // is how early-January days can fall in the previous year's last week.
      const std::int64_t thursday = p.dayIndex - isoWeekday + 4;
      const int isoYear = decodeDate(static_cast<double>(thursday)).year;
      // The week counted from January 1 of the ISO year. A Thursday on January 7 gives 6/7+1 = 1,
      // and one on January 8 gives 2.
      return (thursday - dayIndexOf(isoYear, 1, 1)) / 7 + 1;
    }
    case DatePart::Hour: return p.hour;
    case DatePart::Minute: return p.minute;
    case DatePart::Second: return p.second;
    case DatePart::Millisecond: return p.millisecond;
  }
  // Reached only for a DatePart value outside the listed cases.
  return 0;
}

// Adds n units of part to a TDateTime. Month-based units step through the calendar, and every
// other unit adds a fixed number of milliseconds on the linear line.
double dateAdd(DatePart part, std::int64_t n, double value) {
  const std::int64_t linear = toLinear(value);
  auto months = [&](std::int64_t count) {
    // More than 120000 months exceeds the whole 9999-year range anyway. The cap also keeps `total`
    // and the year arithmetic well within 64 bits.
    if (count > 120000 || count < -120000) throw SqlFunctionError(kDateOverflow);
    const Parts p = decompose(linear);
    const std::int64_t total = static_cast<std::int64_t>(p.year) * 12 + (p.month - 1) + count;
    // floorDiv keeps the month within 1..12 when `total` is negative. The year check then reports
    // the overflow.
    const std::int64_t year = floorDiv(total, 12);
    const int month = static_cast<int>(total - year * 12) + 1;
    if (year < 1 || year > 9999) throw SqlFunctionError(kDateOverflow);
    // The day is clamped to the target month's length, so January 31 plus one month gives the last
    // day of February.
    const int day = std::min(p.day, daysInMonth(static_cast<int>(year), month));
    // The time of day is carried over unchanged to the new date.
    const std::int64_t timeMs = linear - p.dayIndex * kMsPerDay;
    return checkedFromLinear(dayIndexOf(static_cast<int>(year), month, day) * kMsPerDay + timeMs);
  };
  auto plusMs = [&](std::int64_t count, std::int64_t unit) {
    // Limits count so that count * unit cannot exceed the span of the calendar range. This also
    // keeps the multiplication within 64 bits. checkedFromLinear then makes the exact check.
    if (count > (maxLinear() - minLinear()) / unit || count < -(maxLinear() - minLinear()) / unit) {
      throw SqlFunctionError(kDateOverflow);
    }
    return checkedFromLinear(linear + count * unit);
  };
  switch (part) {
    case DatePart::Year: return months(n * 12);
    case DatePart::Quarter: return months(n * 3);
    case DatePart::Month: return months(n);
    // Day of year, day and weekday all add whole days.
    case DatePart::DayOfYear:
    case DatePart::Day:
    case DatePart::Weekday: return plusMs(n, kMsPerDay);
    case DatePart::Week: return plusMs(n, 7 * kMsPerDay);
    case DatePart::Hour: return plusMs(n, 3'600'000);
    case DatePart::Minute: return plusMs(n, 60'000);
    case DatePart::Second: return plusMs(n, 1'000);
    case DatePart::Millisecond: return plusMs(n, 1);
    // iso_week is not supported for adding, so it leaves the switch for the error below.
    case DatePart::IsoWeek: break;
  }
  throw SqlFunctionError("The datepart iso_week is not supported by date function dateadd for data type datetime.");
}

// Boundaries of `part` crossed from a to b.
std::int64_t dateDiff(DatePart part, double a, double b) {
  const std::int64_t la = toLinear(a), lb = toLinear(b);
  switch (part) {
    case DatePart::Year:
    case DatePart::Quarter:
    case DatePart::Month: {
      const Parts pa = decompose(la), pb = decompose(lb);
      if (part == DatePart::Year) return pb.year - pa.year;
      // Each date is turned into a running quarter index, year*4 + quarter-1, and the two indexes
      // are subtracted.
      if (part == DatePart::Quarter) return (pb.year * 4 + (pb.month - 1) / 3) - (pa.year * 4 + (pa.month - 1) / 3);
      return (pb.year * 12 + pb.month) - (pa.year * 12 + pa.month);
    }
    case DatePart::DayOfYear:
    case DatePart::Day:
    // The count of midnights crossed. floorDiv keeps days before 1899-12-30 on the correct side.
    case DatePart::Weekday: return floorDiv(lb, kMsPerDay) - floorDiv(la, kMsPerDay);
    case DatePart::Week:  // Sunday boundaries; day 1 (1899-12-31) was a Sunday
      // Subtracting 1 before dividing makes each week run from a Sunday (day 1 mod 7) to a
      // Saturday. Days 1..7 are week 0 and day 0, a Saturday, is week -1, so Saturday to the next
      // Sunday counts 1.
      return floorDiv(floorDiv(lb, kMsPerDay) - 1, 7) - floorDiv(floorDiv(la, kMsPerDay) - 1, 7);
    case DatePart::Hour: return floorDiv(lb, 3'600'000) - floorDiv(la, 3'600'000);
    case DatePart::Minute: return floorDiv(lb, 60'000) - floorDiv(la, 60'000);
    case DatePart::Second: return floorDiv(lb, 1'000) - floorDiv(la, 1'000);
    // Exact millisecond difference on the linear line.
    case DatePart::Millisecond: return lb - la;
    case DatePart::IsoWeek: break;
  }
  throw SqlFunctionError("The datepart iso_week is not supported by date function datediff for data type datetime.");
}

// Zero-pads to at least two digits; larger values print in full.
std::string twoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Renders a TDateTime as text in one of the numbered styles handled here. Any other style is an
// error.
std::string formatDate(double value, std::int64_t style) {
  const Parts p = decompose(toLinear(value));
  char buf[64];
  // Adding 10000 and dropping the first digit pads the year to four digits. For example, year 5
  // gives "10005", which becomes "0005".
  const std::string ymd = std::to_string(p.year + 10000).substr(1) + "-" + twoDigits(p.month) + "-" + twoDigits(p.day);
  const std::string hms = twoDigits(p.hour) + ":" + twoDigits(p.minute) + ":" + twoDigits(p.second);
  // Milliseconds always take three digits after the dot.
  std::snprintf(buf, sizeof buf, ".%03d", p.millisecond);
  const std::string millis = buf;
  const std::string yyyy = std::to_string(p.year + 10000).substr(1);
  switch (style) {
    case 0:
    case 100: {
      static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      // Midnight and noon show as 12, not 0.
      const int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
      // The day and hour are space-padded to two columns. 2024-03-05 14:07 gives "Mar  5 2024
      // 2:07PM".
      std::snprintf(buf, sizeof buf, "%s %2d %s %2d:%02d%s", kMonths[p.month - 1], p.day, yyyy.c_str(), h12,
                    p.minute, p.hour < 12 ? "AM" : "PM");
      return buf;
    }
    case 101: return twoDigits(p.month) + "/" + twoDigits(p.day) + "/" + yyyy;
    case 103: return twoDigits(p.day) + "/" + twoDigits(p.month) + "/" + yyyy;
    case 104: return twoDigits(p.day) + "." + twoDigits(p.month) + "." + yyyy;
    case 105: return twoDigits(p.day) + "-" + twoDigits(p.month) + "-" + yyyy;
    case 108: return hms;
    case 112: return yyyy + twoDigits(p.month) + twoDigits(p.day);
    case 23: return ymd;
    case 20:
    case 120: return ymd + " " + hms;
    case 21:
    case 121: return ymd + " " + hms + millis;
    // Milliseconds appear only when non-zero, so a whole second prints as yyyy-mm-ddThh:mi:ss.
    case 126: return ymd + "T" + hms + (p.millisecond != 0 ? millis : "");
    // Z is appended to the local value as stored; no time-zone conversion happens.
    case 127: return ymd + "T" + hms + (p.millisecond != 0 ? millis : "") + "Z";
    default:
      throw SqlFunctionError(std::to_string(style) +
                             " is not a valid style number when converting from datetime to a character string.");
  }
}

// ----- UTF-8 text helpers (positions count characters, as SQL Server does)

std::string_view textOf(sqlite3_value* v) {
  // A NULL text yields an empty view. The length comes from sqlite3_value_bytes, which is called
  // after sqlite3_value_text.
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return t != nullptr ? std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Byte offsets of the characters of s, plus s.size() at the end.
std::vector<std::size_t> charStarts(std::string_view s) {
  // Every byte that is not a continuation byte (10xxxxxx) starts a character. "aé" (61 C3 A9)
  // gives {0, 1, 3}, and the final entry is the end position.
  std::vector<std::size_t> starts;
  // At most one start per byte plus the end entry.
  starts.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(s.size());
  return starts;
}

// Code points of a UTF-8 text (invalid bytes are taken one by one as Latin-1).
std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the number of continuation bytes that must follow.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // A stray continuation byte is marked invalid and will be kept as its own value.
    if (c >= 0x80 && c < 0xC0) extra = -1;
    char32_t cp = extra == 3 ? (c & 0x07) : extra == 2 ? (c & 0x0F) : extra == 1 ? (c & 0x1F) : c;
    // The whole sequence must fit in the text before its continuation bytes are checked.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < s.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      valid = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // On any bad sequence, only the lead byte is emitted, as its Latin-1 value, and decoding
    // resumes at the next byte. A lone 0xC3 becomes U+00C3.
    if (!valid) {
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Case folding of SQL Server's default collation (case-insensitive, accent-sensitive) for the Latin letters
// of the system's texts: ASCII and Latin-1 (Á/á, Ç/ç, Õ/õ, ...).
char32_t fold(char32_t c) {
  // ASCII capitals fold to lower case.
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Latin-1 capitals À..Þ fold to lower case, except the multiplication sign at 0xD7.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// SQL Server's LIKE: % any run, _ one character, [abc] [a-z] [^a] classes, an optional escape character.
bool likeMatch(const std::u32string& p, const std::u32string& t, char32_t escape, bool hasEscape) {
  // One pattern element at p[pi]: returns its length and whether it matches character c.
  auto element = [&](std::size_t pi, char32_t c, std::size_t& length) {
    // The escape character makes the next pattern character literal and takes two pattern
    // positions. An escape at the very end of the pattern is matched as an ordinary character.
    if (hasEscape && p[pi] == escape && pi + 1 < p.size()) {
      length = 2;
      return fold(p[pi + 1]) == fold(c);
    }
    // An underscore matches any one character.
    if (p[pi] == '_') {
      length = 1;
      return true;
    }
    if (p[pi] == '[') {
      // The search for the closing bracket starts at pi+2, so a ']' right after '[' is a member of
      // the class rather than its end. A '[' with no closing bracket is matched literally.
      const std::size_t close = p.find(']', pi + 2);
      if (close != std::u32string::npos) {
        // The whole bracket expression counts as one element that matches one text character.
        length = close - pi + 1;
        std::size_t k = pi + 1;
        // '^' negates only when more follows it. In "[^]" the class holds just '^'.
        const bool negate = p[k] == '^' && k + 1 < close;
        if (negate) ++k;
        bool in = false;
        for (; k < close; ++k) {
          // A range a-z needs both ends inside the brackets and is compared after folding. A
          // trailing '-' is taken literally.
          if (k + 2 < close && p[k + 1] == '-') {
            in = in || (fold(c) >= fold(p[k]) && fold(c) <= fold(p[k + 2]));
            k += 2;
          } else {
            in = in || fold(p[k]) == fold(c);
          }
        }
        // A negated class matches when the character is not in the set.
        return in != negate;
      }
    }
    length = 1;
    return fold(p[pi]) == fold(c);
  };
  // The matcher walks the pattern with backtracking to the most recent '%'. starP is the pattern
  // position after that '%', and starT is the text position where its run currently ends.
  std::size_t pi = 0, ti = 0;
  std::size_t starP = std::u32string::npos, starT = 0;
  while (ti < t.size()) {
    // Each '%' records a new restart point. The run it matches starts out empty.
    if (pi < p.size() && p[pi] == '%') {
      starP = ++pi;
      starT = ti;
      continue;
    }
    std::size_t length = 0;
    // Every pattern element, including a bracket class, consumes exactly one text character.
    if (pi < p.size() && element(pi, t[ti], length)) {
      pi += length;
      ++ti;
      continue;
    }
    // With no '%' seen, a mismatch fails the whole match.
    if (starP == std::u32string::npos) return false;
    // On a mismatch, the last '%' absorbs one more text character and matching restarts after it.
    pi = starP;
    ti = ++starT;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  // The match succeeds only if the whole pattern is used. Trailing '%' characters were skipped
  // above because they match the empty rest.
  return pi == p.size();
}

// ----- the SQL functions

using Impl = void (*)(sqlite3_context*, int, sqlite3_value**);

// Wraps each implementation so that any C++ exception becomes the function's SQL error instead of
// unwinding through SQLite's C code. The -1 length makes SQLite take the message up to its nul.
template <Impl F>
void guarded(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    F(ctx, argc, argv);
  } catch (const SqlFunctionError& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  } catch (...) {
    // A non-standard exception carries no text, so a fixed message is reported.
    sqlite3_result_error(ctx, "erro desconhecido em função SQL", -1);
  }
}

// True when at least one argument is SQL NULL. Several functions use it to return NULL before
// reading any argument.
bool anyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

// Returns the current TDateTime from the registered clock as a float. Registration leaves it
// non-deterministic, so SQLite calls it again each time.
void fnGetdate(sqlite3_context* ctx, int, sqlite3_value**) {
  const NowFunction now = gNow.load();
  sqlite3_result_double(ctx, now());
}

// An unknown part name is an error even when the other arguments are NULL, because it is checked
// first. A NULL count or date gives NULL.
void fnDateadd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const DatePart part = datePartOf(argv[0], "dateadd");
  std::int64_t n = 0;
  double d = 0;
  // The || short-circuits, so the date text is not parsed when the count is NULL.
  if (!intValue(argv[1], n) || !dateValue(argv[2], d)) return sqlite3_result_null(ctx);
  sqlite3_result_double(ctx, dateAdd(part, n, d));
}

// Both dates must be non-NULL. The result is the boundary count from dateDiff.
void fnDatediff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const DatePart part = datePartOf(argv[0], "datediff");
  double a = 0, b = 0;
  if (!dateValue(argv[1], a) || !dateValue(argv[2], b)) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, dateDiff(part, a, b));
}

// datepart(part, date) returns an integer. A NULL date gives NULL.
void fnDatepart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const DatePart part = datePartOf(argv[0], "datepart");
  double d = 0;
  if (!dateValue(argv[1], d)) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, datePartValue(part, toLinear(d)));
}

// One instance per fixed part backs year(), month() and day(), each taking only the date.
template <DatePart P>
void fnPart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  double d = 0;
  if (!dateValue(argv[0], d)) return sqlite3_result_null(ctx);
  sqlite3_result_int64(ctx, datePartValue(P, toLinear(d)));
}

// Normalizes a number or date text to its TDateTime number. Any unreadable text becomes the
// conversion error.
void fnDatetime(sqlite3_context* ctx, int, sqlite3_value** argv) {
  double d = 0;
  if (!dateValue(argv[0], d)) return sqlite3_result_null(ctx);
  sqlite3_result_double(ctx, d);
}

// Drops the time of day on the linear line. 45000.75 gives 45000.0, and -1.25 gives linear
// -64800000, which floors to day -1 and returns -1.0.
void fnDate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  double d = 0;
  if (!dateValue(argv[0], d)) return sqlite3_result_null(ctx);
  sqlite3_result_double(ctx, fromLinear(floorDiv(toLinear(d), kMsPerDay) * kMsPerDay));
}

// Any NULL argument gives NULL before either value is converted.
void fnFormatDate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  double d = 0;
  std::int64_t style = 0;
  if (anyNull(argc, argv) || !dateValue(argv[0], d) || !intValue(argv[1], style)) return sqlite3_result_null(ctx);
  const std::string s = formatDate(d, style);
  sqlite3_result_text(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Finds the first case-insensitive occurrence of argv[0] in argv[1]. It returns its 1-based
// character position, or 0 when not found or when the needle is empty.
void fnCharindex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  const std::string_view needle = textOf(argv[0]);
  const std::string_view hay = textOf(argv[1]);
  std::int64_t start = 1;
  // NULLs were excluded above, so the result of intValue is not needed here.
  if (argc == 3) intValue(argv[2], start);
  if (needle.empty()) return sqlite3_result_int64(ctx, 0);
  const std::u32string n = codePoints(needle), h = codePoints(hay);
  // A start below 1 searches from the first character. charindex('b', 'abcb', 3) starts at index 2
  // and returns 4, and a start past the end returns 0.
  for (std::size_t c = static_cast<std::size_t>(std::max<std::int64_t>(start, 1)) - 1; c + n.size() <= h.size(); ++c) {
    bool match = true;
    for (std::size_t k = 0; k < n.size() && match; ++k) match = fold(h[c + k]) == fold(n[k]);
    if (match) return sqlite3_result_int64(ctx, static_cast<std::int64_t>(c) + 1);
  }
  sqlite3_result_int64(ctx, 0);
}

// Argument order is pattern, then text, then an optional escape. Registering like() with 2 and 3
// arguments makes SQLite's LIKE operator, which calls like(), use this matcher.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  char32_t escape = 0;
  if (argc == 3) {
    const std::u32string e = codePoints(textOf(argv[2]));
    // The escape is counted in code points, so a single multi-byte character is accepted.
    if (e.size() != 1) throw SqlFunctionError("ESCAPE expression must be a single character");
    escape = e[0];
  }
  sqlite3_result_int(ctx, likeMatch(codePoints(textOf(argv[0])), codePoints(textOf(argv[1])), escape, argc == 3) ? 1 : 0);
}

// Sets the result to the characters from first up to but not including last. Both bounds are first
// clamped to the text's character count.
void resultSlice(sqlite3_context* ctx, std::string_view s, const std::vector<std::size_t>& starts, std::int64_t first,
                 std::int64_t last) {  // characters [first, last), 0-based, clamped
  const auto chars = static_cast<std::int64_t>(starts.size()) - 1;
  first = std::clamp<std::int64_t>(first, 0, chars);
  // last is clamped to at least first, so the slice never has a negative length.
  last = std::clamp<std::int64_t>(last, first, chars);
  const std::size_t b = starts[static_cast<std::size_t>(first)], e = starts[static_cast<std::size_t>(last)];
  sqlite3_result_text(ctx, s.data() + b, static_cast<int>(e - b), SQLITE_TRANSIENT);
}

// substring(text, start, length) with 1-based character positions. A start of 0 with length 3
// covers [-1, 2), which clamps to [0, 2) and yields 2 characters.
void fnSubstring(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::int64_t start = 0, length = 0;
  // NULLs were excluded above, and any bad text raises from inside intValue.
  intValue(argv[1], start);
  intValue(argv[2], length);
  if (length < 0) throw SqlFunctionError("Invalid length parameter passed to the substring function.");
  const std::string_view s = textOf(argv[0]);
  resultSlice(ctx, s, charStarts(s), start - 1, start - 1 + length);
}

// right(text, n) returns the last n characters. An n longer than the text returns the whole text
// because the start clamps to 0.
void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::int64_t n = 0;
  intValue(argv[1], n);
  if (n < 0) throw SqlFunctionError("Invalid length parameter passed to the right function.");
  const std::string_view s = textOf(argv[0]);
  const std::vector<std::size_t> starts = charStarts(s);
  const auto chars = static_cast<std::int64_t>(starts.size()) - 1;
  resultSlice(ctx, s, starts, chars - n, chars);
}

// stuff(text, start, length, insert) removes `length` characters at `start` and puts the insert
// there. stuff('abcdef', 2, 3, 'XY') gives 'aXYef'.
void fnStuff(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::int64_t start = 0, length = 0;
  // A NULL text, start or length gives NULL. The insert is not checked, so a NULL insert reads as
  // empty text and only deletes.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !intValue(argv[1], start) || !intValue(argv[2], length)) {
    return sqlite3_result_null(ctx);
  }
  const std::string_view s = textOf(argv[0]);
  const std::vector<std::size_t> starts = charStarts(s);
  const auto chars = static_cast<std::int64_t>(starts.size()) - 1;
  // A start outside 1..character count or a negative length gives NULL rather than an error.
  if (start < 1 || start > chars || length < 0) return sqlite3_result_null(ctx);
  // A deletion running past the end stops at the end of the text.
  const std::int64_t cutEnd = std::min(chars, start - 1 + length);
  std::string out(s.substr(0, starts[static_cast<std::size_t>(start - 1)]));
  out += textOf(argv[3]);
  out += s.substr(starts[static_cast<std::size_t>(cutEnd)]);
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Builds an uppercase 8-4-4-4-12 hex identifier in the version-4 layout. The third group starts
// with 4 and the fourth group's top bits are 10. 122 of the 128 drawn bits are used.
void fnNewid(sqlite3_context* ctx, int, sqlite3_value**) {
  // Each thread seeds its own generator once from std::random_device, so threads never share
  // generator state.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::uint64_t hi = rng(), lo = rng();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08llX-%04llX-4%03llX-%04llX-%012llX", static_cast<unsigned long long>(hi >> 32),
                static_cast<unsigned long long>((hi >> 16) & 0xFFFF), static_cast<unsigned long long>(hi & 0x0FFF),
                static_cast<unsigned long long>(((lo >> 48) & 0x3FFF) | 0x8000),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
}

// UPPER and LOWER of SQL Server's default collation on Windows-1252 text: ASCII, the Latin-1 letters
// (á/Á ... þ/Þ) and the code page's Š/š, Œ/œ, Ž/ž and Ÿ/ÿ. Other characters (ß, µ, invalid bytes) are kept.
template <bool Upper>
void fnCase(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Works on the UTF-8 bytes in place. Only two-byte sequences led by 0xC3 (U+00C0..U+00FF) or
  // 0xC5 (U+0140..U+017F) are changed, and every mapping keeps the byte length.
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string out(textOf(argv[0]));
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto c = static_cast<unsigned char>(out[i]);
    if (c < 0x80) {
      if (Upper && c >= 'a' && c <= 'z') out[i] = static_cast<char>(c - 32);
      if (!Upper && c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
      continue;
    }
    // Other non-ASCII bytes are left as they are. Continuation bytes are never 0xC3 or 0xC5, so
    // the rest of any multi-byte sequence is also left as is.
    if (i + 1 >= out.size() || (c != 0xC3 && c != 0xC5)) continue;
    auto& n = reinterpret_cast<unsigned char&>(out[i + 1]);
    if (c == 0xC3) {
      // à..þ drop by 0x20 to À..Þ. The division sign 0xB7 is skipped.
      if (Upper && n >= 0xA0 && n <= 0xBE && n != 0xB7) n = static_cast<unsigned char>(n - 0x20);
      // À..Þ rise by 0x20, except the multiplication sign at 0x97.
      if (!Upper && n >= 0x80 && n <= 0x9E && n != 0x97) n = static_cast<unsigned char>(n + 0x20);
      // ÿ's capital lives in another block, so both bytes are rewritten.
      if (Upper && n == 0xBF) {  // ÿ -> Ÿ (U+0178)
        out[i] = static_cast<char>(0xC5);
        n = 0xB8;
      }
    } else if (Upper && (n == 0x93 || n == 0xA1 || n == 0xBE)) {  // œ š ž
      n = static_cast<unsigned char>(n - 1);
    } else if (!Upper && (n == 0x92 || n == 0xA0 || n == 0xBD)) {  // Œ Š Ž
      n = static_cast<unsigned char>(n + 1);
    } else if (!Upper && n == 0xB8) {  // Ÿ -> ÿ
      out[i] = static_cast<char>(0xC3);
      n = 0xBF;
    }
    // Skips the second byte of the pair just handled.
    ++i;
  }
  sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// AVG as SQL Server computes it: the average of integers is an integer, truncated toward zero; any other
// value makes it a float. Nulls are skipped; no value gives NULL.
struct AvgState {
  // Number of non-NULL values seen.
  std::int64_t count;
  // Valid only while `integers` is true.
  std::int64_t integerSum;
  // Holds the whole sum once any value is not an integer.
  double floatSum;
  bool integers;  // every value so far an integer and their sum within 64 bits
};

void avgStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const int type = sqlite3_value_type(argv[0]);
  if (type == SQLITE_NULL) return;
  // SQLite zeroes this memory on first allocation. For that reason count starts at 0 and the
  // fields need no other setup.
  auto* st = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, sizeof(AvgState)));
  if (st == nullptr) return sqlite3_result_error_nomem(ctx);
  // The first non-NULL value starts in integer mode.
  if (st->count == 0) st->integers = true;
  ++st->count;
  if (type == SQLITE_INTEGER && st->integers) {
    std::int64_t sum = 0;
    // When the 64-bit sum would overflow, this value falls through to the float path instead.
    if (!__builtin_add_overflow(st->integerSum, sqlite3_value_int64(argv[0]), &sum)) {
      st->integerSum = sum;
      return;
    }
  }
  // Switches to float mode once. The integer sum so far moves into floatSum, and the current
  // value, which was not yet added, is added below.
  if (st->integers) {
    st->floatSum = static_cast<double>(st->integerSum);
    st->integers = false;
  }
  // Example: 1 then 2.5 gives floatSum 3.5 and a final 1.75, while 1 then 2 stays integer and
  // gives 3/2 = 1.
  st->floatSum += sqlite3_value_double(argv[0]);
}

void avgFinal(sqlite3_context* ctx) {
  // A size of 0 returns null when no step ever allocated the state, which happens when there were
  // no rows or all values were NULL.
  const auto* st = static_cast<AvgState*>(sqlite3_aggregate_context(ctx, 0));
  if (st == nullptr || st->count == 0) return sqlite3_result_null(ctx);
  // C++ division truncates toward zero, so an integer sum of -3 over 2 values gives -1.
  if (st->integers) return sqlite3_result_int64(ctx, st->integerSum / st->count);
  sqlite3_result_double(ctx, st->floatSum / static_cast<double>(st->count));
}

// ROUND(x, length) for any length: a negative one rounds to tens, hundreds, ... of the integer part, half
// away from zero; an integer stays an integer.
void fnRound(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // A NULL value or NULL length gives NULL.
  std::int64_t length = 0;
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || !intValue(argv[1], length)) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) {
    const std::int64_t x = sqlite3_value_int64(argv[0]);
    // An integer has no fractional digits to round, so a non-negative length returns it unchanged.
    if (length >= 0) return sqlite3_result_int64(ctx, x);
    // 10^19 does not fit in 64 bits. Lengths below -18 return 0.
    if (length < -18) return sqlite3_result_int64(ctx, 0);
    std::int64_t unit = 1;
    for (std::int64_t k = 0; k < -length; ++k) unit *= 10;
    // The remainder takes x's sign. For 1250 at length -2, unit is 100 and rest is 50, so r is
    // 1200, and a half rounds away to 1300. For -1250 the result is -1300.
    const std::int64_t rest = x % unit;
    std::int64_t r = x - rest;
    if (2 * (rest < 0 ? -rest : rest) >= unit) r += rest < 0 ? -unit : unit;
    return sqlite3_result_int64(ctx, r);
  }
  const double x = sqlite3_value_double(argv[0]);
  // The exponent is capped at 308 so that pow stays finite for a double.
  const double factor = std::pow(10.0, static_cast<double>(std::min<std::int64_t>(length < 0 ? -length : length, 308)));
  // std::round rounds halves away from zero. For 1234.5 at length -2, round(12.345) is 12, which
  // gives 1200.
  sqlite3_result_double(ctx, length >= 0 ? std::round(x * factor) / factor : std::round(x / factor) * factor);
}

// '+' where the translation cannot tell text from numbers: two texts are joined, a text with a number is
// converted to the number's type and added (an error when it holds no such number), as SQL Server does.
void fnAdd(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // Both operands are inspected before choosing between joining text and adding numbers.
  const int a = sqlite3_value_type(argv[0]), b = sqlite3_value_type(argv[1]);
  if (a == SQLITE_NULL || b == SQLITE_NULL) return sqlite3_result_null(ctx);
  const bool numberA = a == SQLITE_INTEGER || a == SQLITE_FLOAT, numberB = b == SQLITE_INTEGER || b == SQLITE_FLOAT;
  // Two non-numbers, whether text or blob, are joined as text.
  if (!numberA && !numberB) {
    std::string out(textOf(argv[0]));
    out += textOf(argv[1]);
    return sqlite3_result_text(ctx, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
  }
  // The text side read as the number side's type.
  const auto asNumber = [](sqlite3_value* text, bool integer, std::int64_t& i, double& d) {
    // Surrounding space is trimmed before conversion. The original text is kept for the error
    // message.
    const std::string t(base::trimView(textOf(text)));
    const char* first = t.c_str();
    const char* last = first + t.size();
    // std::from_chars rejects a leading '+', so it is skipped first.
    if (!t.empty() && *first == '+') ++first;
    if (integer) {
      const auto r = std::from_chars(first, last, i);
      // The whole trimmed text must be an integer: '5' + 2 gives 7, while '5.5' + 2 is a
      // conversion error.
      if (!t.empty() && r.ec == std::errc{} && r.ptr == last) return;
      throw SqlFunctionError("Conversion failed when converting the varchar value '" + std::string(textOf(text)) +
                             "' to data type int.");
    }
    char* end = nullptr;
    // The text is read as a float. '5.5' + 2.0 gives 7.5.
    d = std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size()) {
      throw SqlFunctionError("Error converting data type varchar to float.");
    }
  };
  // Both numbers: an integer sum of two integers. One text: read as the type of the other side.
  const bool integer =
      numberA && numberB ? a == SQLITE_INTEGER && b == SQLITE_INTEGER : (numberA ? a : b) == SQLITE_INTEGER;
  // Numbers fill both the integer and the float form, so the same code serves either sum below.
  std::int64_t ia = 0, ib = 0;
  double da = 0, db = 0;
  if (numberA) {
    ia = sqlite3_value_int64(argv[0]);
    da = sqlite3_value_double(argv[0]);
  } else {
    asNumber(argv[0], integer, ia, da);
  }
  if (numberB) {
    ib = sqlite3_value_int64(argv[1]);
    db = sqlite3_value_double(argv[1]);
  } else {
    asNumber(argv[1], integer, ib, db);
  }
  if (integer) {
    std::int64_t sum = 0;
    // An integer sum that would overflow 64 bits is reported as an arithmetic overflow error.
    if (__builtin_add_overflow(ia, ib, &sum)) {
      throw SqlFunctionError("Arithmetic overflow error converting expression to data type int.");
    }
    return sqlite3_result_int64(ctx, sum);
  }
  sqlite3_result_double(ctx, da + db);
}

// One scalar function: its SQL name, argument count (each count is registered separately), and
// whether SQLite may treat it as deterministic.
struct FunctionDef {
  const char* name;
  int args;
  bool deterministic;
  Impl impl;
};

// charindex and like appear twice because each argument count is a separate SQLite function. Names
// such as upper, lower and like replace SQLite's built-ins of the same name and arity on the
// connection.
constexpr FunctionDef kFunctions[] = {
    {"getdate", 0, false, &guarded<fnGetdate>},
    {"dateadd", 3, true, &guarded<fnDateadd>},
    {"datediff", 3, true, &guarded<fnDatediff>},
    {"datepart", 2, true, &guarded<fnDatepart>},
    {"year", 1, true, &guarded<fnPart<DatePart::Year>>},
    {"month", 1, true, &guarded<fnPart<DatePart::Month>>},
    {"day", 1, true, &guarded<fnPart<DatePart::Day>>},
    {"krx_datetime", 1, true, &guarded<fnDatetime>},
    {"krx_date", 1, true, &guarded<fnDate>},
    {"krx_format_date", 2, true, &guarded<fnFormatDate>},
    {"charindex", 2, true, &guarded<fnCharindex>},
    {"charindex", 3, true, &guarded<fnCharindex>},
    {"like", 2, true, &guarded<fnLike>},
    {"like", 3, true, &guarded<fnLike>},
    {"krx_substring", 3, true, &guarded<fnSubstring>},
    {"krx_right", 2, true, &guarded<fnRight>},
    {"stuff", 4, true, &guarded<fnStuff>},
    {"newid", 0, false, &guarded<fnNewid>},
    {"upper", 1, true, &guarded<fnCase<true>>},
    {"lower", 1, true, &guarded<fnCase<false>>},
    {"krx_round", 2, true, &guarded<fnRound>},
    {"krx_add", 2, true, &guarded<fnAdd>},
};

}  // namespace

// Installs the shared clock first so getdate can never see null, then registers the scalars in
// table order and the krx_avg aggregate. The first failure returns its code, and functions
// registered before it stay in place.
int registerKrxSqliteFunctions(sqlite3* db, NowFunction now) {
  gNow.store(now);
  for (const FunctionDef& f : kFunctions) {
    // getdate and newid are registered without SQLITE_DETERMINISTIC, so SQLite evaluates them on
    // every call.
    const int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS : 0);
    const int rc = sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.impl, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  // krx_avg is registered as an aggregate: it has step and final callbacks and no scalar function.
  return sqlite3_create_function_v2(db, "krx_avg", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    nullptr, &avgStep, &avgFinal, nullptr);
}

#ifndef KRX_SQLITE_EXTENSION

namespace {
// The clock used when the database layer registers the functions itself.
double processNow() { return krx::now(); }
}  // namespace

// Wraps the registration for the database layer. Any SQLite failure becomes a DbError carrying
// SQLite's error text and code.
void registerSqliteFunctions(sqlite3* db) {
  const int rc = registerKrxSqliteFunctions(db, &processNow);
  if (rc != SQLITE_OK) {
    throw DbError(ErrorKind::Other, std::string("Falha ao registrar as funções SQL no SQLite: ") + sqlite3_errstr(rc),
                  {}, rc);
  }
}

#endif

}  // namespace krx::db

#ifndef KRX_SQLITE_EXTENSION
// C linkage gives the process clock the plain name krx_process_now. This is the symbol the
// loadable extension looks up with dlsym, so that getdate follows the same clock as the program.
extern "C" double krx_process_now() { return krx::now(); }
#endif
