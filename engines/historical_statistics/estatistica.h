// The arithmetic of the historical statistics: mean and sample standard deviation of a sample table with
// the 3-sigma outlier removal, and the daily step of a queue limit towards its objective.
#pragma once

#include <vector>

namespace krx::engines::historical_statistics {

/// One accepted process step: its throughput hours and its waste hours (throughput minus booked hours).
struct Amostra {
  double TotalHrs = 0;
  double TotalHrsDesperdicio = 0;
};

/// What a sample table gives: means, sample standard deviations (n - 1) and the sample size.
struct EstatisticaAmostras {
  double TempoTakt = 0;          // mean of TotalHrs
  double TempoDesperdicio = 0;   // mean of TotalHrsDesperdicio
  double DesvioPadrao = 0;
  double DesvioPadraoDesperdicio = 0;
  int QtdeAmostra = 0;
};

/// Means and sample standard deviations of the rows (both deviations 0 with fewer than 2 rows, means 0
/// without rows).
EstatisticaAmostras Estatistica(const std::vector<Amostra>& amostras);

/// The statistics after removing the rows whose TotalHrs lies outside mean +/- 3 sigma of a first pass over
/// all rows; QtdeAmostra is the count that remains.
EstatisticaAmostras EstatisticaSemDiscrepantes(std::vector<Amostra> amostras);

/// One day's step of a queue maximum towards its objective with `dias` days left: the objective itself on
/// the last day, else the maximum moved by five times the daily share of the distance, never past the
/// objective. A maximum already at or below the objective, no days left (0 or less) or no objective
/// (0 or less: a maximum of 0 would stop every queue) leave the maximum as it is.
double PassoLimiteFila(double maximo, double objetivo, int dias);

}  // namespace krx::engines::historical_statistics
