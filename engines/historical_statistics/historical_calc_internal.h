// What the parts of one historical-statistics run share: the two weekly-row tables and the date text of the
// log lines.
#pragma once

#include <string>
#include <string_view>

#include "base/datetime.h"

namespace krx::engines::historical_statistics {

/// A weekly-row table: TKPI_INFO_MAQUINA per machine or TKPI_TP_SERVICO per service type.
struct Kpi {
  std::string_view tabela;
  std::string_view colunaItem;
  std::string_view colunaNome;
  bool tipoServico = false;
};

extern const Kpi kKpiMaquina;
extern const Kpi kKpiTipoServico;

/// "dd/mm/yyyy".
std::string TextoData(TDateTime data);

/// The sample window, in days up to the day computed.
inline constexpr int kDiasJanelaAmostras = 90;

/// The earliest day a walk starts on: the sample window back from today. A progress date earlier than that
/// (the reset marker reads back as the earliest approval date, 30/12/1899 on a database without orders)
/// would walk tens of thousands of days while holding the process-wide statistics flag.
TDateTime InicioMinimoCaminhada();

}  // namespace krx::engines::historical_statistics
