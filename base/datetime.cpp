// TDateTime calendar arithmetic. A value is split the way the original platform splits it: rounded to the
// millisecond first, the whole days counted towards zero, the time of day taken from the absolute value.
#include "base/datetime.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace krx {
namespace {

// Milliseconds in a day, the unit every split and rounding works in.
constexpr std::int64_t kMsPerDay = 86'400'000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls at the end of the year; 400-year eras of 146097
  // days keep the division right for years before 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: a day count back to year, month and day.
constexpr DateParts civilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return DateParts{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// 1899-12-30 counted from 1970-01-01.
constexpr std::int64_t kEpochOffset = daysFromCivil(1899, 12, 30);
// Pins the TDateTime epoch; e.g. encodeDate(1970, 1, 1) = 0 - (-25569) = 25569.
static_assert(kEpochOffset == -25569);

// Limits of what a TDateTime may hold: 0001-01-01 to 9999-12-31.
constexpr double kMinDays = static_cast<double>(daysFromCivil(1, 1, 1) - kEpochOffset);
// The upper bound is exclusive, so the + 1.0 lets any time of 9999-12-31 through.
constexpr double kMaxDays = static_cast<double>(daysFromCivil(9999, 12, 31) - kEpochOffset) + 1.0;

struct Split {
  std::int64_t days;   // whole days, counted towards zero
  std::int64_t msDay;  // milliseconds of the time of day, 0 .. kMsPerDay-1
};

// Rounds to the millisecond before splitting, so a value just short of midnight lands on the next
// day in both decodeDate and decodeTime. Example: -1.25 gives ms -108,000,000, days -1 and msDay
// 21,600,000, that is 1899-12-29 06:00.
Split split(TDateTime value) {
  if (!std::isfinite(value) || value < kMinDays || value >= kMaxDays) {
    throw std::invalid_argument("Data/hora inválida: " + std::to_string(value));
  }
  const std::int64_t ms = std::llround(value * static_cast<double>(kMsPerDay));
  const std::int64_t days = ms / kMsPerDay;  // truncates towards zero
  std::int64_t msDay = ms % kMsPerDay;
  if (msDay < 0) msDay = -msDay;
  return Split{days, msDay};
}

// Whole days and a non-negative time fraction, combined as the platform does (time counts forward from
// midnight, also before 1899-12-30).
TDateTime compose(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Thrown only for a bad month; encodeDate checks the month before calling this, so its own
  // message comes first.
  if (month < 1 || month > 12) throw std::invalid_argument("Mês inválido: " + std::to_string(month));
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime encodeDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    throw std::invalid_argument("Data inválida: " + std::to_string(year) + "-" + std::to_string(month) + "-" +
                                std::to_string(day));
  }
  return static_cast<TDateTime>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                                kEpochOffset);
}

TDateTime encodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999) {
    throw std::invalid_argument("Hora inválida: " + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                                std::to_string(second) + "." + std::to_string(millisecond));
  }
  // The 60LL keeps the arithmetic in 64 bits; e.g. 23:59:59.999 is 86,399,999 ms.
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  return compose(encodeDate(year, month, day), encodeTime(hour, minute, second, millisecond));
}

// Day count towards zero plus the epoch offset gives the day count from 1970-01-01 that
// civilFromDays expects.
DateParts decodeDate(TDateTime value) { return civilFromDays(split(value).days + kEpochOffset); }

TimeParts decodeTime(TDateTime value) {
  std::int64_t ms = split(value).msDay;
  TimeParts t;
  t.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  t.second = static_cast<int>(ms % 60);
  ms /= 60;
  t.minute = static_cast<int>(ms % 60);
  t.hour = static_cast<int>(ms / 60);
  return t;
}

// Unlike split, neither dateOf nor timeOf checks the range or rounds to the millisecond; timeOf
// takes the absolute fraction, so -1.25 gives 0.25.
TDateTime dateOf(TDateTime value) { return std::trunc(value); }

TDateTime timeOf(TDateTime value) { return std::fabs(value - std::trunc(value)); }

int dayOfWeek(TDateTime value) {
  // 1899-12-30 was a Saturday (7).
  const std::int64_t days = split(value).days;
  // Adding 6 makes day 0 (1899-12-30) Saturday, 7; the double modulo keeps negative days in 0..6,
  // e.g. day -1 gives 5, so Friday, 6.
  return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
}

int dayOfTheWeek(TDateTime value) {
  const int d = dayOfWeek(value) - 1;  // 0 = Sunday
  // Sunday (1 - 1 = 0) moves to 7; Monday, 2, becomes 1.
  return d == 0 ? 7 : d;
}

TDateTime incMonth(TDateTime value, int months) {
  const Split parts = split(value);
  const DateParts d = civilFromDays(parts.days + kEpochOffset);
  // Months counted from year 0; e.g. 2024-01-31 + 1 gives 2024 * 12 + 0 + 1, so year 2024 and
  // month 2, and the day is clamped to 29.
  const std::int64_t total = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1) + months;
  // Floor division, so a negative total still gives a month remainder of 0..11.
  const auto year = static_cast<int>(total >= 0 ? total / 12 : (total - 11) / 12);
  const int month = static_cast<int>(total - static_cast<std::int64_t>(year) * 12) + 1;
  if (year < 1 || year > 9999) throw std::invalid_argument("Data fora do intervalo após somar meses");
  const int day = std::min(d.day, daysInMonth(year, month));
  return compose(encodeDate(year, month, day),
                 static_cast<double>(parts.msDay) / static_cast<double>(kMsPerDay));
}

// Rounds without the range check of split.
std::int64_t toMilliseconds(TDateTime value) { return std::llround(value * static_cast<double>(kMsPerDay)); }

TDateTime fromMilliseconds(std::int64_t ms) {
  return static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

}  // namespace krx
