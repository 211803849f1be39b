// Consolidation of the activity bookings of sensorised workstations (TSEN_APONT): the gaps of each active
// sensor's day are closed with filler rows of kind 2, and for the sensors whose identifier starts with "H"
// the day's bookings are summed per kind and, for kind 1, per executable and window-title pattern into
// TSEN_APONT_CONSO, each booking stamped with the summary that took it. Works on the connection it is given.
#pragma once

#include <functional>
#include <string>

#include "base/datetime.h"

namespace krx::db {
class Connection;
}

namespace krx::engines::consolidation {

/// Name of the stored date of the last consolidated day.
inline constexpr const char* kNomeDataConsolidacao = "CONS";

class TConsolidacao {
 public:
  using Log = std::function<void(const std::string&)>;
  using Terminado = std::function<bool()>;

  /// `log` gets each line (the caller adds the empty line after it); `terminado` tells that the thread is
  /// asked to stop (checked before each sensor).
  TConsolidacao(db::Connection& conn, Log log, Terminado terminado = [] { return false; });

  /// Deletes the bookings that carry the zero date (year 1899) at the start or the end.
  void ApagarDatasZeradas();

  /// The daily run: every day after the stored "CONS" date (from the first day with bookings at the
  /// earliest) up to yesterday, in order; each day is stored as done once it succeeded. An error ends the
  /// run with the failed day not stored, so the next run takes it again.
  void ConsolidarPendentes();

  /// Releases every booking, deletes every summary and consolidates again every day with bookings up to
  /// yesterday. Errors propagate.
  void ResetarTudo();

  /// Consolidates day `dia` (a date) unless it is outside 1000 .. yesterday or, without `refazer`, not
  /// later than the stored "CONS" date. Stores it as the "CONS" date when every sensor succeeded; returns
  /// whether it did. A gap-filling error propagates (the day is not stored).
  bool ConsolidarDia(TDateTime dia, bool refazer = false);

  /// Fills the gaps of one sensor's day with filler rows (kind 2, shift -1).
  void PreencherGaps(int codSensor, TDateTime dia);
  /// Writes the summaries of one sensor's day, replacing those written before.
  void ConsolidarSensor(int codSensor, TDateTime dia);

 private:
  void log(const std::string& linha) { log_(linha); }

  db::Connection& conn_;
  Log log_;
  Terminado terminado_;
};

}  // namespace krx::engines::consolidation
