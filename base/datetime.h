// TDateTime: dates and times as days since 1899-12-30 in a double, the fraction being the time of day
// (local time). The same representation is stored in the databases, bound to statements and written to
// logs, so every layer uses these helpers instead of its own conversions.
#pragma once

#include <cstdint>

namespace krx {

using TDateTime = double;

struct DateParts {
  int year = 1899;
  int month = 12;
  int day = 30;
};

struct TimeParts {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

/// Whole days of a calendar date (proleptic Gregorian). Throws std::invalid_argument for an impossible date.
TDateTime encodeDate(int year, int month, int day);
/// Fraction of a day. Throws std::invalid_argument for values out of range (hour 0-23, ...).
TDateTime encodeTime(int hour, int minute, int second, int millisecond = 0);
TDateTime encodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

/// Date part; negative values (before 1899-12-30) are handled as the platform did: the fraction counts forward.
DateParts decodeDate(TDateTime value);
/// Time part rounded to the millisecond.
TimeParts decodeTime(TDateTime value);

/// Whole-day part and time-of-day part (time of day is always in [0, 1)).
TDateTime dateOf(TDateTime value);
TDateTime timeOf(TDateTime value);

/// 1 = Sunday ... 7 = Saturday.
int dayOfWeek(TDateTime value);
/// 1 = Monday ... 7 = Sunday (ISO 8601).
int dayOfTheWeek(TDateTime value);

bool isLeapYear(int year);
int daysInMonth(int year, int month);

/// Adds months with calendar rules: 2024-01-31 + 1 month = 2024-02-29; the time of day is kept.
TDateTime incMonth(TDateTime value, int months);

/// Milliseconds since the epoch of TDateTime, rounded; used to compare dates without floating-point noise.
std::int64_t toMilliseconds(TDateTime value);
TDateTime fromMilliseconds(std::int64_t ms);

}  // namespace krx
