// The statements of the OEE engine: the lists of machine types and machines, the sensor hours and the
// finished processes of a unit per level, and the lookup, insertion and update of the KPI rows.
#pragma once

#include <string>
#include <string_view>

namespace krx::engines::oee {

/// The three levels of a calculation.
enum class ENivelOee { Empresa, TipoServico, Maquina };

/// The periods, valued as TIPO_INDICADOR of the KPI rows.
enum class EPeriodoOee { Mensal = 1, Semanal = 2, Diario = 3 };

namespace sql {

/// Active machine types that have a sensorised machine, of company `codEmpresa`.
std::string tiposMaquina(int codEmpresa);
/// Active sensorised machines of company `codEmpresa`.
std::string maquinas(int codEmpresa);

/// Sensor hours inside the shift that start within [:dt_ini, :dt_fim] on the machines of the level (bound
/// :COD_TP_MAQUINA or :cod_maquina below the company level): all of them as HORAS_DISPONIVEIS, or the
/// working ones as HORAS_TRABALHANDO.
std::string horasSensor(ENivelOee nivel, const std::string& empresas, bool trabalhando);

/// Finished processes of the level with a booking that ended on a day within [:DT_INI, :DT_FIM]:
/// cod_processo, hrs_estimadas, hrs_realizadas (bound :COD_TP_SERVICO or :COD_MAQUINA below the company
/// level).
std::string processosFinalizados(ENivelOee nivel, const std::string& empresas);

/// CODIGO of the KPI row of the level and unit. Binds :COD_EMPRESA, :TIPO_INDICADOR, :ANO and, by period,
/// :MES (month and day), :SEMANA (week and day), :DIA (day); :COD_TP_SERVICO or :COD_MAQUINA below the company
/// level.
std::string registro(ENivelOee nivel, EPeriodoOee periodo);
/// Inserts the KPI row of the level with the columns written at insertion, all bound by their column name.
std::string inserirRegistro(ENivelOee nivel);
/// Writes :disponibilidade, :performance, :qualidade and :oee into the row (:cod_empresa, :codigo).
std::string_view atualizarRegistro(ENivelOee nivel);

}  // namespace sql
}  // namespace krx::engines::oee
