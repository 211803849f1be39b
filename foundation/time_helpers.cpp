// Hours, intervals and calendar checks against the process clock.
#include "foundation/time_helpers.h"

#include <charconv>
#include <cmath>
#include <string>

#include "base/clock.h"
#include "foundation/dates.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

double HorasEntre(TDateTime a, TDateTime b) { return (a - b) * 24.0; }

TDateTime CalcularUltimaExecucao(std::string_view intervalo, std::string_view atraso) {
  // Example: interval "01:00:00" and delay "00:10:00" give now - 00:50, so a caller that runs at
  // last run + interval runs at now + 00:10. A delay longer than the interval puts the result
  // after now.
  return now() - (strToTime(intervalo) - strToTime(atraso));
}

double HorasDeTexto(std::string_view texto) {
  long long partes[3] = {0, 0, 0};
  std::size_t start = 0;
  // start <= size lets a trailing colon yield one more, empty, piece that counts 0: "1:30:" gives
  // {1, 30, 0}.
  for (int i = 0; i < 3 && start <= texto.size(); ++i) {
    std::size_t end = texto.find(':', start);
    const std::string piece = trim(texto.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    long long v = 0;
    const char* first = piece.data();
    // from_chars does not accept a leading '+', so it is skipped here; a lone "+" parses nothing
    // and counts 0.
    if (!piece.empty() && piece[0] == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, piece.data() + piece.size(), v);
    // The whole trimmed piece must be consumed: "12a" counts 0, not 12.
    partes[i] = (ec == std::errc() && ptr == piece.data() + piece.size() && first != ptr) ? v : 0;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  double horas = static_cast<double>(partes[0]);
  double minutos = static_cast<double>(partes[1]);
  double segundos = static_cast<double>(partes[2]);
  // Example: "0:0:90" gives q = 1.5, so one minute carries and 30 seconds remain.
  if (segundos >= 60) {
    const double q = segundos / 60.0;
    minutos += std::trunc(q);
    segundos = std::round((q - std::trunc(q)) * 60.0);
  }
  if (minutos >= 60) {
    const double q = minutos / 60.0;
    horas += std::trunc(q);
    minutos = std::round((q - std::trunc(q)) * 60.0);
  }
  // Example: "1:30:0" gives (0 + 30 + 60) / 60 = 1.5 hours.
  return (segundos / 60.0 + minutos + horas * 60.0) / 60.0;
}

bool MesmoDia(int dia, int mes, int ano) {
  const DateParts d = decodeDate(now());
  return d.day == dia && d.month == mes && d.year == ano;
}

bool MesmaSemana(int semana, int ano) {
  // Now is read once, so week and year come from the same instant. Around New Year an ISO week can
  // belong to a different year than the calendar year compared here.
  const TDateTime hoje = now();
  return isoWeekOfYear(hoje) == semana && decodeDate(hoje).year == ano;
}

bool MesmoMes(int mes, int ano) {
  const DateParts d = decodeDate(now());
  return d.month == mes && d.year == ano;
}

}  // namespace krx::foundation
