// Arithmetic of the order indicators.
#include "engines/indicators/hours_ratios.h"

#include <cmath>
#include <cstdint>

namespace krx::engines::indicators {

double duracaoEstimada(const DadosDuracao& d, double z, int tipoTempo) {
  // Example: z=2, S=0.5, K=3 gives 4 with type 0. If H is 5, the planned 5 is returned instead.
  const double g = tipoTempo == 0 ? z * d.desvioPadrao + d.takt
                                  : z * d.desvioPadraoDesperdicio + d.tempoDesperdicio + d.horas;
  // A non-positive estimate is never returned, even when the planned hours are negative: H=-1 with
  // g=-0.5 returns -1.
  return (g > 0 && g > d.horas) ? g : d.horas;
}

int percentualOrdemServico(double horasPrevistas, double horasRealizadas) {
  if (horasRealizadas >= horasPrevistas) return 100;
  const double divisor = horasPrevistas == 0 ? 1 : horasPrevistas;
  // The tolerance keeps quotients such as 2.9 / 10 * 100 = 28.999999999999996 at their whole value.
  return static_cast<int>(std::trunc(horasRealizadas / divisor * 100 + 1e-9));
}

double percentualServico(double horasPrevistas, double horasRealizadas) {
  const double divisor = horasPrevistas == 0 ? 1 : horasPrevistas;
  return horasRealizadas / divisor * 100;
}

double diasAte(TDateTime previsao, TDateTime hoje) { return std::nearbyint(previsao - hoje); }

double razaoCritica(double horasRestantes, TDateTime previsao, TDateTime hoje) {
  double dias = diasAte(previsao, hoje);
  // A delivery due today counts as one day, so 10 remaining hours give a ratio of 10.
  if (dias == 0) dias = 1;
  return horasRestantes / dias;
}

double razaoFaturamento(double valorServico, double horasRestantes) {
  return horasRestantes <= 0 ? 0 : valorServico / horasRestantes;
}

double percValorAgregado(double horasProducao, int percentual, TDateTime primeiroApontamento,
                         TDateTime ultimoApontamento, TDateTime agora) {
  const TDateTime fim = percentual >= 100 ? ultimoApontamento : agora;
  // Whole hours, counted on milliseconds so that an exact number of hours is not lost to rounding.
  const std::int64_t ms = toMilliseconds(fim) - toMilliseconds(primeiroApontamento);
  // The absolute value ignores the order of the two instants. Integer division drops partial
  // hours: 90 minutes give 1 hour, 59 minutes give 0.
  const std::int64_t decorrido = (ms < 0 ? -ms : ms) / 3'600'000;
  // Example: 3 production hours over 4 elapsed whole hours gives 75.
  return decorrido <= 0 ? 0 : horasProducao / static_cast<double>(decorrido) * 100;
}

}  // namespace krx::engines::indicators
