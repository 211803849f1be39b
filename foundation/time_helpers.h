// Hours between dates, interval texts and "is it today / this week / this month" checks. Every "now" comes
// from the process clock (db/clock.h).
#pragma once

#include <string_view>

#include "base/datetime.h"

namespace krx::foundation {

/// (A - B) x 24, in hours.
double HorasEntre(TDateTime a, TDateTime b);

/// now - (interval - delay), both "hh:nn:ss" texts: an engine that takes the result as its last run time
/// runs first `delay` after now. Throws std::invalid_argument for a text that is not a time of day.
TDateTime CalcularUltimaExecucao(std::string_view intervalo, std::string_view atraso);

/// Hours of a text "h:m:s" (parts separated by colons; a missing or non-numeric part counts as 0, parts
/// after the third are ignored). Seconds and minutes of 60 or more carry into the next unit.
double HorasDeTexto(std::string_view texto);

/// Today has that day of month, month and year.
bool MesmoDia(int dia, int mes, int ano);
/// Today has that ISO 8601 week number and (calendar) year.
bool MesmaSemana(int semana, int ano);
/// Today has that month and year.
bool MesmoMes(int mes, int ano);

}  // namespace krx::foundation
