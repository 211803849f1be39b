// The arithmetic of the order indicators: process duration estimates, percentages, critical and billing
// ratios and the value-added percentage. Pure functions; the engine feeds them what it reads.
#pragma once

#include "base/datetime.h"

namespace krx::engines::indicators {

/// Values of one process for its duration estimate (hours): planned hours H, takt K, standard deviation S,
/// waste deviation SW and waste time W (nulls read as 0).
struct DadosDuracao {
  double horas = 0;
  double takt = 0;
  double desvioPadrao = 0;
  double desvioPadraoDesperdicio = 0;
  double tempoDesperdicio = 0;
};

/// Duration estimate with confidence factor `z` and crossing-time type `tipoTempo` (0: takt estimate
/// z*S + K; otherwise waste estimate z*SW + W + H); the planned hours when the estimate is not larger.
double duracaoEstimada(const DadosDuracao& d, double z, int tipoTempo);

/// Item percentage: 100 when realised >= planned, else realised / planned * 100 truncated (a planned value
/// of 0 divides by 1).
int percentualOrdemServico(double horasPrevistas, double horasRealizadas);
/// Order percentage: realised / planned * 100, neither truncated nor limited (planned 0 divides by 1).
double percentualServico(double horasPrevistas, double horasRealizadas);

/// Whole days from `hoje` to `previsao`, rounded half to even.
double diasAte(TDateTime previsao, TDateTime hoje);
/// Critical ratio: remaining hours per day left until the forecast delivery, with 1 in place of 0 days.
double razaoCritica(double horasRestantes, TDateTime previsao, TDateTime hoje);
/// Billing ratio: value per remaining hour, 0 when no hours remain.
double razaoFaturamento(double valorServico, double horasRestantes);

/// Value-added percentage of an item: production hours per elapsed whole hour (between the first booking
/// and the last one when the item is complete, else `agora`), 0 when no whole hour elapsed.
double percValorAgregado(double horasProducao, int percentual, TDateTime primeiroApontamento,
                         TDateTime ultimoApontamento, TDateTime agora);

}  // namespace krx::engines::indicators
