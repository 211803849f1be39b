// Shift calendars of the sensorised machines of company 1.
#pragma once

#include <string_view>

#include "base/datetime.h"
#include "foundation/types.h"

namespace krx::db {
class Connection;
}

namespace krx::foundation {

/// Rebuilds the list from the active sensorised machines that have a shift calendar. Each machine's
/// intervals cover every weekday (1 = Sunday ... 7 = Saturday) from 00:00 to 23:59:59.999: the calendar's
/// rows inside the shift, the gaps between them outside. Runs in one thread at a time: when another thread
/// is rebuilding, returns at once and leaves the list unchanged (returns false then).
bool CarregarTurnosMaquinas(db::Connection& conn, TListaTurnoMaquina& lista);

/// The last machine of the list whose identifier equals `id` (trimmed, case-insensitive), or null.
const TTurnoMaquina* PesquisaTurnoMaquina(const TListaTurnoMaquina& lista, std::string_view id);

/// The first interval of that machine on the weekday of `dataHora` with FInicio <= time of day <= FFim,
/// or null.
const TTurnoMaquinaIntervalo* PesquisaIntervaloTurno(const TListaTurnoMaquina& lista, std::string_view id,
                                                     TDateTime dataHora);

/// The interval's kind; none is outside the shift.
ETipoTurnoMaquina ObterTipoTurnoMaquina(const TTurnoMaquinaIntervalo* intervalo);

}  // namespace krx::foundation
