// TDateTime calendar arithmetic, the process clock and value conversions.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/clock.h"
#include "base/datetime.h"
#include "db/value.h"

namespace krx {
namespace {

// Expected calendar fields: year, month, day, hour, minute, second, millisecond.
struct Stamp {
  int y, mo, d, h, mi, s, ms;
};

// Compares every date and time field of one value, decoded by decodeDate and decodeTime
// separately.
void expectStamp(TDateTime v, const Stamp& e) {
  const DateParts d = decodeDate(v);
  const TimeParts t = decodeTime(v);
  EXPECT_EQ(d.year, e.y);
  EXPECT_EQ(d.month, e.mo);
  EXPECT_EQ(d.day, e.d);
  EXPECT_EQ(t.hour, e.h);
  EXPECT_EQ(t.minute, e.mi);
  EXPECT_EQ(t.second, e.s);
  EXPECT_EQ(t.millisecond, e.ms);
}

// The whole part counts days from 1899-12-30, and the fraction is the time of day, counted forward
// even for negative values. So -1.25 is day -1 (1899-12-29) at +0.25 (06:00), not 1899-12-28
// 18:00.
TEST(DateTime, EncodesAndDecodesLikeThePlatform) {
  struct Case {
    const char* name;
    Stamp stamp;
    TDateTime value;
  } cases[] = {
      {"epoch", {1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {"one day later", {1899, 12, 31, 0, 0, 0, 0}, 1.0},
      {"noon", {1899, 12, 30, 12, 0, 0, 0}, 0.5},
      {"one day before, 06:00 counts forward", {1899, 12, 29, 6, 0, 0, 0}, -1.25},
      {"1900-01-01 (SQL Server's zero)", {1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {"2000-01-01", {2000, 1, 1, 0, 0, 0, 0}, 36526.0},
      {"leap day", {2024, 2, 29, 18, 0, 0, 0}, 45351.75},
      {"reset marker", {100, 1, 1, 0, 0, 0, 0}, -657434.0},
      {"first day", {1, 1, 1, 0, 0, 0, 0}, -693593.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& s = c.stamp;
    EXPECT_DOUBLE_EQ(encodeDateTime(s.y, s.mo, s.d, s.h, s.mi, s.s, s.ms), c.value);
    expectStamp(c.value, s);
  }
}

// Decoding rounds to the nearest millisecond before splitting into fields, so a carry ripples
// upward. 86,399,999.6 ms becomes 86,400,000, which is the next day at 00:00:00.000 and never
// 23:59:60. 59,999.7 ms becomes 00:01:00.000. Noise of 1e-11 days stays below half a millisecond
// and is dropped.
TEST(DateTime, DecodeRoundsToTheMillisecondWithoutSixtySeconds) {
  struct Case {
    const char* name;
    TDateTime value;
    Stamp expected;
  } cases[] = {
      {"half a millisecond before midnight rounds to the next day",
       encodeDate(2024, 3, 31) + (86'399'999.6 / 86'400'000.0), {2024, 4, 1, 0, 0, 0, 0}},
      {"just under a minute", encodeDate(2024, 1, 1) + (59'999.7 / 86'400'000.0), {2024, 1, 1, 0, 1, 0, 0}},
      {"float noise below a millisecond", encodeDateTime(2024, 1, 1, 10, 30, 15, 250) + 1e-11,
       {2024, 1, 1, 10, 30, 15, 250}},
      {"last millisecond of the year", encodeDateTime(2023, 12, 31, 23, 59, 59, 999), {2023, 12, 31, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectStamp(c.value, c.expected);
  }
}

// The time of day is kept and the day is clamped to the target month's length. For example,
// 2024-03-31 minus 13 months is February 2023, which has 28 days. The same holds across serials
// below zero.
TEST(DateTime, IncMonthClampsToTheMonthEnd) {
  struct Case {
    const char* name;
    Stamp from;
    int months;
    Stamp expected;
  } cases[] = {
      {"into leap February", {2024, 1, 31, 0, 0, 0, 0}, 1, {2024, 2, 29, 0, 0, 0, 0}},
      {"into common February", {2023, 1, 31, 8, 30, 0, 0}, 1, {2023, 2, 28, 8, 30, 0, 0}},
      {"time kept", {2024, 3, 15, 23, 59, 59, 999}, 1, {2024, 4, 15, 23, 59, 59, 999}},
      {"backwards over a year", {2024, 3, 31, 0, 0, 0, 0}, -13, {2023, 2, 28, 0, 0, 0, 0}},
      {"twelve months", {2023, 2, 28, 12, 0, 0, 0}, 12, {2024, 2, 28, 12, 0, 0, 0}},
      {"leap day plus a year", {2024, 2, 29, 0, 0, 0, 0}, 12, {2025, 2, 28, 0, 0, 0, 0}},
      {"before 1899-12-30", {1899, 11, 30, 6, 0, 0, 0}, 1, {1899, 12, 30, 6, 0, 0, 0}},
      {"into negative values", {1900, 1, 31, 6, 0, 0, 0}, -2, {1899, 11, 30, 6, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = c.from;
    expectStamp(incMonth(encodeDateTime(f.y, f.mo, f.d, f.h, f.mi, f.s, f.ms), c.months), c.expected);
  }
}

// dayOfWeek counts Sunday=1 to Saturday=7, and dayOfTheWeek counts Monday=1 to Sunday=7.
// 2024-01-01, a Monday, gives 2 and 1. Serial -1.25 falls on Friday, giving 6. 1900 is not a leap
// year but 2000 is.
TEST(DateTime, WeekdaysAndParts) {
  const TDateTime monday = encodeDateTime(2024, 1, 1, 23, 0);
  EXPECT_EQ(dayOfWeek(monday), 2);
  EXPECT_EQ(dayOfTheWeek(monday), 1);
  EXPECT_EQ(dayOfWeek(0.0), 7);  // 1899-12-30 was a Saturday
  EXPECT_EQ(dayOfWeek(-1.25), 6);
  EXPECT_EQ(dayOfTheWeek(encodeDate(2024, 1, 7)), 7);
  EXPECT_DOUBLE_EQ(dateOf(-1.25), -1.0);
  EXPECT_DOUBLE_EQ(timeOf(-1.25), 0.25);
  EXPECT_EQ(toMilliseconds(timeOf(monday)), toMilliseconds(encodeTime(23, 0, 0)));
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(toMilliseconds(encodeTime(0, 0, 1, 500)), 1500);
  EXPECT_DOUBLE_EQ(fromMilliseconds(86'400'000), 1.0);
}

// Impossible fields throw instead of rolling over into the next unit. decodeDate also rejects a
// serial as large as 1e9.
TEST(DateTime, RejectsImpossibleValues) {
  EXPECT_THROW(encodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(encodeDate(2024, 13, 1), std::invalid_argument);
  EXPECT_THROW(encodeTime(24, 0, 0), std::invalid_argument);
  EXPECT_THROW(encodeTime(0, 0, 60), std::invalid_argument);
  EXPECT_THROW(decodeDate(1e9), std::invalid_argument);
}

// ScopedClock pins now() only while it is alive. Afterwards the real clock is back, checked
// loosely as later than 2020.
TEST(Clock, ScopedClockPinsNowAndRestoresTheSystemClock) {
  const TDateTime pinned = encodeDateTime(2024, 5, 1, 8, 0);
  {
    ScopedClock clock(pinned);
    EXPECT_EQ(now(), pinned);
  }
  EXPECT_GT(now(), encodeDate(2020, 1, 1));
}

// asInteger rounds instead of truncating: 2.5 and "1.5" give 3 and 2. Text is trimmed for numbers,
// while asString keeps the spaces. A date's asInteger is its day count with the time dropped.
TEST(Value, ConversionsAsAFieldReadDoesThem) {
  using db::Value;
  struct Case {
    const char* name;
    Value value;
    std::int64_t asInteger;
    double asFloat;
    const char* asString;
  } cases[] = {
      {"null", Value{}, 0, 0.0, ""},
      {"integer", Value(42), 42, 42.0, "42"},
      {"float", Value(2.5), 3, 2.5, "2.5"},
      {"float noise", Value(0.1 + 0.2), 0, 0.3, "0.3"},
      {"whole float", Value(7.0), 7, 7.0, "7"},
      {"numeric text", Value(" 12 "), 12, 12.0, " 12 "},
      {"decimal text", Value("1.5"), 2, 1.5, "1.5"},
      {"not a number", Value("abc"), 0, 0.0, "abc"},
      {"date (integer: the day)", Value::date(encodeDateTime(2024, 2, 29, 13, 5, 0, 7)), 45351, 45351.0 + encodeTime(13, 5, 0, 7),
       "2024-02-29 13:05:00.007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.asInteger(), c.asInteger);
    EXPECT_DOUBLE_EQ(c.value.asFloat(), c.asFloat);
    EXPECT_EQ(c.value.asString(), c.asString);
  }
  // asDateTime accepts ISO text with T and Z, a bare date, or a numeric serial written as text.
  EXPECT_DOUBLE_EQ(Value("2024-02-29T13:05:00.007Z").asDateTime(), encodeDateTime(2024, 2, 29, 13, 5, 0, 7));
  EXPECT_DOUBLE_EQ(Value("2024-02-29").asDateTime(), encodeDate(2024, 2, 29));
  EXPECT_DOUBLE_EQ(Value("45351.5").asDateTime(), 45351.5);
  EXPECT_EQ(Value("ab").asBytes(), (db::Bytes{'a', 'b'}));
}

}  // namespace
}  // namespace krx
