// Sample statistics and the queue-limit step of the historical statistics.
#include "engines/historical_statistics/estatistica.h"

#include <algorithm>
#include <cmath>

namespace krx::engines::historical_statistics {

// QtdeAmostra is always the input size. Example: TotalHrs 2 and 4 give mean 3 and variance (1 + 1)
// / (2 - 1) = 2, so DesvioPadrao is about 1.414.
EstatisticaAmostras Estatistica(const std::vector<Amostra>& amostras) {
  EstatisticaAmostras e;
  e.QtdeAmostra = static_cast<int>(amostras.size());
  if (amostras.empty()) return e;
  double soma = 0;
  double somaDesperdicio = 0;
  for (const Amostra& a : amostras) {
    soma += a.TotalHrs;
    somaDesperdicio += a.TotalHrsDesperdicio;
  }
  const double n = static_cast<double>(amostras.size());
  e.TempoTakt = soma / n;
  e.TempoDesperdicio = somaDesperdicio / n;
  if (amostras.size() < 2) return e;
  double variancia = 0;
  double varianciaDesperdicio = 0;
  for (const Amostra& a : amostras) {
    variancia += (e.TempoTakt - a.TotalHrs) * (e.TempoTakt - a.TotalHrs);
    varianciaDesperdicio +=
        (e.TempoDesperdicio - a.TotalHrsDesperdicio) * (e.TempoDesperdicio - a.TotalHrsDesperdicio);
  }
  e.DesvioPadrao = std::sqrt(variancia / (n - 1));
  e.DesvioPadraoDesperdicio = std::sqrt(varianciaDesperdicio / (n - 1));
  return e;
}

// Taken by value, so the erase leaves the caller's table untouched. Rows exactly on a limit stay,
// so equal values (sigma 0) lose nothing.
EstatisticaAmostras EstatisticaSemDiscrepantes(std::vector<Amostra> amostras) {
  const EstatisticaAmostras primeira = Estatistica(amostras);
  const double limiteSuperior = primeira.TempoTakt + 3 * primeira.DesvioPadrao;
  const double limiteInferior = primeira.TempoTakt - 3 * primeira.DesvioPadrao;
  std::erase_if(amostras, [&](const Amostra& a) {
    return a.TotalHrs > limiteSuperior || a.TotalHrs < limiteInferior;
  });
  return Estatistica(amostras);
}

double PassoLimiteFila(double maximo, double objetivo, int dias) {
  if (dias <= 0 || objetivo <= 0 || maximo <= objetivo) return maximo;
  if (dias == 1) return objetivo;
  // Example: maximo 100, objetivo 40, dias 10 gives trunc(100 - 60 / 10 * 5) = 70. With dias 2 the
  // step would reach -50, so the objective 40 is taken.
  return std::max(objetivo, std::trunc(maximo - (maximo - objetivo) / dias * 5));
}

}  // namespace krx::engines::historical_statistics
