// Shift calendars.
#include "foundation/turnos.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "db/connection.h"
#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

// Held for a whole rebuild, queries included. CarregarTurnosMaquinas only try-locks it, so a
// second caller gives up instead of queueing.
std::mutex g_turnosLock;  // shift-calendar lock (try-enter)

struct Detalhe {
  int dia;
  TDateTime inicio;
  TDateTime fim;
};

// Times are compared as whole milliseconds rather than as raw day fractions.
std::int64_t ms(TDateTime t) { return toMilliseconds(t); }

std::vector<TTurnoMaquinaIntervalo> montarIntervalos(const std::vector<Detalhe>& detalhes) {
  const TDateTime fimDoDia = encodeTime(23, 59, 59, 999);
  std::vector<TTurnoMaquinaIntervalo> out;
  for (int d = 1; d <= 7; ++d) {
    TDateTime anterior = 0.0;
    bool algum = false;
    for (const auto& r : detalhes) {
      if (r.dia != d) continue;
      algum = true;
      // A row starting at or before the previous end gets no gap, so back-to-back rows leave no
      // zero-length outside interval.
      if (ms(r.inicio) > ms(anterior)) {
        out.push_back({d, anterior, r.inicio, ETipoTurnoMaquina::wsForaDoTurno});
      }
      out.push_back({d, r.inicio, r.fim, ETipoTurnoMaquina::wsDentroDoTurno});
      anterior = r.fim;
    }
    // A weekday with no rows is outside the shift all day.
    if (!algum) {
      out.push_back({d, 0.0, fimDoDia, ETipoTurnoMaquina::wsForaDoTurno});
    } else if (ms(anterior) < ms(fimDoDia)) {
      out.push_back({d, anterior, fimDoDia, ETipoTurnoMaquina::wsForaDoTurno});
    }
  }
  return out;
}

}  // namespace

bool CarregarTurnosMaquinas(db::Connection& conn, TListaTurnoMaquina& lista) {
  std::unique_lock lock(g_turnosLock, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  while (!lista.empty()) lista.pop_back();  // freed from the last to the first

  // The inner joins and filters keep only company 1's active, sensorised machines that have both a
  // sensor and a shift calendar.
  db::Query maquinas(conn,
                     "select\tTSENSOR.IDKRX, TTURNOMQ.* from\tTMAQUINA inner join TTURNOMQ on "
                     "(TMAQUINA.COD_EMPRESA = TTURNOMQ.COD_EMPRESA) and (TMAQUINA.COD_TURNO_MAQ = TTURNOMQ.CODIGO) "
                     "inner join TSENSOR on (TSENSOR.CODIGO = TMAQUINA.COD_SENSOR) where\t(coalesce(TTURNOMQ.COD_EMPRESA, "
                     "0) = 1) and (coalesce(TMAQUINA.INATIVO, 0) = 0) and (coalesce(TMAQUINA.SENSORIZADA, 0) = 1)");
  // Machines often share a calendar: its rows are read once per rebuild.
  std::map<int, std::vector<TTurnoMaquinaIntervalo>> porCalendario;
  for (maquinas.open(); !maquinas.eof(); maquinas.next()) {
    TTurnoMaquina m;
    m.FId = maquinas.field("idkrx").asString();
    m.FCodigo = static_cast<int>(maquinas.field("codigo").asInteger());
    m.FDescricao = maquinas.field("descricao").asString();
    // Each calendar code is read and built once per rebuild; every machine that uses it gets its
    // own copy of the intervals.
    auto it = porCalendario.find(m.FCodigo);
    if (it == porCalendario.end()) {
      // The order by gives montarIntervalos the sorted rows it needs to find the gaps.
      db::Query det(conn, "select TTURNOMQDET.* from TTURNOMQDET where (TTURNOMQDET.COD_EMPRESA = 1) and "
                          "(TTURNOMQDET.COD_TURNOMQ = " +
                              std::to_string(m.FCodigo) + ") order by TTURNOMQDET.DIA_SEMANA, TTURNOMQDET.INICIO");
      std::vector<Detalhe> detalhes;
      for (det.open(); !det.eof(); det.next()) {
        // timeOf keeps only the time of day, so the dates stored in the columns play no part.
        detalhes.push_back({static_cast<int>(det.field("dia_semana").asInteger()),
                            timeOf(det.field("inicio").asDateTime()), timeOf(det.field("fim").asDateTime())});
      }
      it = porCalendario.emplace(m.FCodigo, montarIntervalos(detalhes)).first;
    }
    m.FIntervalos = it->second;
    lista.push_back(std::move(m));
  }
  return true;
}

const TTurnoMaquina* PesquisaTurnoMaquina(const TListaTurnoMaquina& lista, std::string_view id) {
  // Searching from the back means the last of several machines with the same id wins.
  for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
    if (TextoIgual(it->FId, id)) return &*it;
  }
  return nullptr;
}

const TTurnoMaquinaIntervalo* PesquisaIntervaloTurno(const TListaTurnoMaquina& lista, std::string_view id,
                                                     TDateTime dataHora) {
  const TTurnoMaquina* m = PesquisaTurnoMaquina(lista, id);
  if (m == nullptr) return nullptr;
  const int dia = dayOfWeek(dataHora);
  const std::int64_t hora = ms(timeOf(dataHora));
  for (const auto& i : m->FIntervalos) {
    // Both ends are inclusive, so a time on a boundary matches the earlier interval. With
    // 08:00-12:00 inside and 12:00-13:00 outside, 12:00 counts as inside.
    if (i.FDiaSemana == dia && ms(i.FInicio) <= hora && hora <= ms(i.FFim)) return &i;
  }
  return nullptr;
}

ETipoTurnoMaquina ObterTipoTurnoMaquina(const TTurnoMaquinaIntervalo* intervalo) {
  return intervalo == nullptr ? ETipoTurnoMaquina::wsForaDoTurno : intervalo->FTipoTurnoMaquina;
}

}  // namespace krx::foundation
