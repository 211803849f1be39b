// Date formats, ISO 8601 texts and weeks, two-column dates.
#include "foundation/dates.h"

#include <gtest/gtest.h>

namespace krx::foundation {
namespace {

// In these patterns, yy is the two-digit year, nn the minutes and zzz the milliseconds. mm after
// hh is read as minutes, so "yymmddhhnnsszzz" on 31/01/2024 07:05:09.042 gives "240131070509042".
TEST(FormatDateTime, FormatsOfTheLogsAndSettings) {
  const TDateTime t = encodeDateTime(2024, 1, 31, 7, 5, 9, 42);
  struct Case {
    const char* name;
    std::string_view pattern;
    const char* expected;
  } cases[] = {
      {"date and time", kFmtDataHora, "31/01/2024 07:05:09"},
      {"time", kFmtHora, "07:05:09"},
      {"time with ms", kFmtHoraMs, "07:05:09.042"},
      {"time with ms after colon", kFmtHoraMsDoisPontos, "07:05:09:042"},
      {"file day", kFmtDiaArquivo, "20240131"},
      {"server log line", kFmtLinhaLog, "31/01 07:05:09"},
      {"iso", kFmtIso8601, "2024-01-31T07:05:09.042Z"},
      {"identifier prefix", "yymmddhhnnsszzz", "240131070509042"},
      {"mm after hh means minutes", "hh:mm", "07:05"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatDateTime(c.pattern, t), c.expected);
  }
}

// A pure time value of 01:02:03 formats without a date part. The year-100 date writes with four
// digits as "0100-01-01T00:00:00.000Z".
TEST(FormatDateTime, ElapsedTimeAndResetMarker) {
  EXPECT_EQ(formatDateTime(kFmtHora, encodeTime(1, 2, 3)), "01:02:03");
  EXPECT_EQ(toIso8601(encodeDate(100, 1, 1)), "0100-01-01T00:00:00.000Z");
}

// A "+03:00" offset is subtracted, so 13:00 becomes 10:00. An impossible date, any trailing
// characters, a bare "0" or an empty text all give nullopt.
TEST(Iso8601, ReadsWhatIsWrittenAndRejectsGarbage) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<TDateTime> expected;
  } cases[] = {
      {"written form", "2021-01-11T00:00:00.000Z", encodeDate(2021, 1, 11)},
      {"with time", "2024-02-29T13:45:10.250Z", encodeDateTime(2024, 2, 29, 13, 45, 10, 250)},
      {"no fraction, no zone", "2024-02-29T13:45:10", encodeDateTime(2024, 2, 29, 13, 45, 10)},
      {"date only", "2024-02-29", encodeDate(2024, 2, 29)},
      {"offset removed", "2024-02-29T13:00:00+03:00", encodeDateTime(2024, 2, 29, 10, 0, 0)},
      {"reset marker", "0100-01-01T00:00:00.000Z", encodeDate(100, 1, 1)},
      {"garbage", "abc", std::nullopt},
      {"zero", "0", std::nullopt},
      {"impossible day", "2023-02-29T00:00:00.000Z", std::nullopt},
      {"trailing junk", "2024-02-29T13:45:10.000Zx", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = fromIso8601(c.text);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // Comparing in milliseconds avoids failing on tiny floating-point differences in TDateTime.
      EXPECT_EQ(toMilliseconds(*got), toMilliseconds(*c.expected));
    }
  }
}

TEST(Iso8601, RoundTripKeepsMilliseconds) {
  const TDateTime t = encodeDateTime(2031, 12, 31, 23, 59, 59, 999);
  EXPECT_EQ(toMilliseconds(*fromIso8601(toIso8601(t))), toMilliseconds(t));
}

// Weeks start on Monday and belong to the ISO week-year. Sunday 2023-01-01 falls in week 52 of
// 2022, whose Monday is 2022-12-26. startOfIsoWeek drops the time, so 2024-12-30 18:00 gives that
// Monday at midnight.
TEST(IsoWeeks, YearBoundaries) {
  struct Case {
    const char* name;
    TDateTime date;
    int week;
    int weekYear;
    TDateTime monday;
  } cases[] = {
      {"sunday 2023-01-01 belongs to week 52 of 2022", encodeDate(2023, 1, 1), 52, 2022, encodeDate(2022, 12, 26)},
      {"monday 2024-01-01 is week 1", encodeDate(2024, 1, 1), 1, 2024, encodeDate(2024, 1, 1)},
      {"2020-12-31 is week 53", encodeDate(2020, 12, 31), 53, 2020, encodeDate(2020, 12, 28)},
      {"2024-12-30 is week 1 of 2025", encodeDateTime(2024, 12, 30, 18), 1, 2025, encodeDate(2024, 12, 30)},
      {"mid year", encodeDate(2024, 2, 14), 7, 2024, encodeDate(2024, 2, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isoWeekOfYear(c.date), c.week);
    EXPECT_EQ(isoWeekYear(c.date), c.weekYear);
    EXPECT_EQ(startOfIsoWeek(c.date), c.monday);
  }
}

// The identity pairs the ISO week-year with the week. The text is the week and the year's last two
// digits, two digits each, so week 53 of 2020 gives "53/20".
TEST(IsoWeeks, WeeklyRowIdentityTakesTheWeekYear) {
  struct Case {
    const char* name;
    TDateTime date;
    TSemanaIso semana;
    const char* texto;
  } cases[] = {
      {"monday 2025-12-29 opens week 1 of 2026", encodeDate(2025, 12, 29), {2026, 1}, "01/26"},
      {"monday 2024-12-30 opens week 1 of 2025", encodeDate(2024, 12, 30), {2025, 1}, "01/25"},
      {"friday 2021-01-01 closes week 53 of 2020", encodeDateTime(2021, 1, 1, 23, 59), {2020, 53}, "53/20"},
      {"week 7 of 2024", encodeDate(2024, 2, 14), {2024, 7}, "07/24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IdentidadeSemana(c.date), c.semana);
    EXPECT_EQ(TextoSemanaAno(IdentidadeSemana(c.date)), c.texto);
  }
  // Two different weeks never share an identity across the turn of the year.
  EXPECT_NE(IdentidadeSemana(encodeDate(2025, 12, 29)), IdentidadeSemana(encodeDate(2024, 12, 30)));
}

// 2024-03-05 22:00 for the day and 1900-01-01 07:30:15.500 for the time combine to 2024-03-05
// 07:30:15.500.
TEST(TwoColumns, DayOfOneAndTimeOfTheOther) {
  // The day column may carry a time and the time column a date: only their own parts count.
  const TDateTime dia = encodeDateTime(2024, 3, 5, 22, 0);
  const TDateTime hora = encodeDateTime(1900, 1, 1, 7, 30, 15, 500);
  EXPECT_EQ(toMilliseconds(dateFromTwoColumns(dia, hora)), toMilliseconds(encodeDateTime(2024, 3, 5, 7, 30, 15, 500)));
  // Two zero columns give 0.
  EXPECT_EQ(dateFromTwoColumns(0.0, 0.0), 0.0);
  // endOfDay keeps the day and sets the time to its last millisecond, 23:59:59.999.
  EXPECT_EQ(toMilliseconds(endOfDay(encodeDateTime(2024, 3, 5, 10))),
            toMilliseconds(encodeDateTime(2024, 3, 5, 23, 59, 59, 999)));
}

// A single-digit hour and the h:mm form are accepted. Hour 24, minute 61, a lone number, four
// parts and the empty text all throw invalid_argument.
TEST(StrToTime, ValidAndInvalidTexts) {
  EXPECT_EQ(toMilliseconds(strToTime("02:00:00")), toMilliseconds(encodeTime(2, 0, 0)));
  EXPECT_EQ(toMilliseconds(strToTime("0:20")), toMilliseconds(encodeTime(0, 20, 0)));
  for (const char* bad : {"", "abc", "24:00:00", "10", "10:61:00", "1:2:3:4"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(strToTime(bad), std::invalid_argument);
  }
}

TEST(FileTimes, RoundTripThroughLocalTime) {
  const TDateTime t = encodeDateTime(2024, 7, 1, 12, 34, 56, 0);
  // A conversion to file time and back must keep the value to the millisecond.
  EXPECT_EQ(toMilliseconds(fileTimeToDateTime(dateTimeToFileTime(t))), toMilliseconds(t));
}

// Hours are not wrapped at a day: 1 day plus 2 h gives "26:00:00" and 4 days plus 4 h gives
// "100:00:00". Milliseconds are dropped, not rounded, so 23:59:59.999 gives "23:59:59". A negative
// duration gets a leading minus.
TEST(TextoDuracao, WholeHoursBeyondADay) {
  struct Case {
    TDateTime duracao;
    const char* texto;
  } cases[] = {
      {encodeTime(0, 10, 0), "00:10:00"},
      {1.0 + encodeTime(2, 0, 0), "26:00:00"},
      {1.0 + encodeTime(0, 10, 0), "24:10:00"},
      {encodeTime(23, 59, 59, 999), "23:59:59"},
      {4.0 + encodeTime(4, 0, 0), "100:00:00"},
      {-encodeTime(0, 5, 0), "-00:05:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(TextoDuracao(c.duracao), c.texto);
  }
}

}  // namespace
}  // namespace krx::foundation
