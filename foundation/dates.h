// Date and time helpers on top of db/datetime.h: the display formats the logs and settings use, ISO 8601
// texts and weeks, dates split over two columns, time-of-day texts and file time stamps.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/datetime.h"

namespace krx::foundation {

/// Formats in the system's own notation (the same letters as the format strings of the original suite).
inline constexpr std::string_view kFmtDataHora = "dd/mm/yyyy hh:nn:ss";
inline constexpr std::string_view kFmtHora = "hh:nn:ss";
inline constexpr std::string_view kFmtHoraMs = "hh:nn:ss.zzz";
inline constexpr std::string_view kFmtHoraMsDoisPontos = "hh:nn:ss:zzz";
inline constexpr std::string_view kFmtDiaArquivo = "yyyymmdd";
inline constexpr std::string_view kFmtLinhaLog = "dd/mm HH:nn:ss";
inline constexpr std::string_view kFmtIso8601 = "yyyy'-'mm'-'dd'T'hh':'nn':'ss'.'zzz'Z'";

/// Formats a TDateTime with a pattern of these tokens (letters case-insensitive):
///   yyyy / yy  year (4 / 2 digits)      m / mm  month, or minutes right after an h token
///   d / dd     day of month             h / hh  hour (0-23)
///   n / nn     minutes                  s / ss  seconds
///   z / zzz    milliseconds             '...' or "..."  literal text
/// Every other character is copied. Negative dates (before 1899-12-30) are decoded as the platform does.
std::string formatDateTime(std::string_view pattern, TDateTime value);

/// "yyyy-mm-ddThh:nn:ss.zzzZ" of the local date and time (no time-zone conversion; the Z is literal).
std::string toIso8601(TDateTime value);
/// Reads an ISO 8601 date or date and time ("2021-01-11", "2021-01-11T00:00:00", "...00.000Z",
/// "...+03:00"). A time-zone offset is removed (the result is the UTC time, as the texts written by
/// toIso8601 carry "Z"). Returns nothing for a text that is not such a date.
std::optional<TDateTime> fromIso8601(std::string_view text);

/// Parses a time of day "h:n", "h:n:s" or "h:n:s.zzz" (hours 0-23) into a fraction of a day.
/// Throws std::invalid_argument ("'<text>' is not a valid time") otherwise.
TDateTime strToTime(std::string_view text);

/// ISO 8601 week number (1-53) of the date; weeks run Monday to Sunday, week 1 holds the first Thursday.
int isoWeekOfYear(TDateTime value);
/// The year the ISO week of the date belongs to (differs from the calendar year around 1 January).
int isoWeekYear(TDateTime value);
/// Monday 00:00 of the ISO week of the date.
TDateTime startOfIsoWeek(TDateTime value);

/// Identity of a weekly row (ANO, SEMANA): the ISO week number and the ISO week-year it belongs to. Every
/// engine that writes weekly rows takes the identity from here, so that the last days of December and the
/// first days of January that share an ISO week share one row, and two weeks never share one.
struct TSemanaIso {
  int Ano = 0;
  int Semana = 0;
  bool operator==(const TSemanaIso&) const = default;
};
TSemanaIso IdentidadeSemana(TDateTime data);
/// SEMANA_ANO of a weekly row: the week with two digits, "/", the last two digits of the year ("07/24").
std::string TextoSemanaAno(TSemanaIso semana);

/// Year, month and day of `date` with hour, minute, second and millisecond of `time`: how bookings and
/// processes store one moment in two columns (DATA + INICIO, DT_FINALIZACAO + HR_FINALIZACAO).
TDateTime dateFromTwoColumns(TDateTime date, TDateTime time);
/// A duration (in days) as "hh:nn:ss" with its whole hours, not only the time-of-day part: 26 hours show as
/// "26:00:00", 10 minutes as "00:10:00". Milliseconds are rounded first, then the seconds truncated; a
/// negative duration gets a leading "-".
std::string TextoDuracao(TDateTime duracao);

/// 23:59:59.999 of the day of `value`.
TDateTime endOfDay(TDateTime value);

/// Whole day number of a date (the count the daily log clean-up compares).
long long dayNumber(TDateTime value);

/// File time stamp <-> local TDateTime.
TDateTime fileTimeToDateTime(std::filesystem::file_time_type time);
std::filesystem::file_time_type dateTimeToFileTime(TDateTime value);

}  // namespace krx::foundation
