// The calculations of the periodic-statistics engine over an open connection: the daily, weekly and monthly
// walks from the base date with their progress keys, the TKPI row of a period and the four statistic groups
// (services, order items, process steps, OEE extremes) written into it.
//
// The engine thread (TDBThreadEstatisticas) creates one TCalculoEstatisticas per run on its fresh
// connection; tests and the benchmark drive it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/datetime.h"
#include "db/connection.h"

namespace krx::engines::statistics {

/// One raw line of the engine log (the caller adds nothing; empty lines are logged as empty strings).
using LogFn = std::function<void(const std::string&)>;

/// TIPO_INDICADOR of the TKPI and TOEE rows.
enum ETipoPeriodo : int { tpAnual = 0, tpMensal = 1, tpSemanal = 2, tpDiario = 3 };

/// Progress keys: the first day of the last day, week and month computed.
inline constexpr std::string_view kChaveUltimoDiario = "DT_ULT_CALC_ESTATISTICA_DIARIO";
inline constexpr std::string_view kChaveUltimoSemanal = "DT_ULT_CALC_ESTATISTICA_SEMANAL";
inline constexpr std::string_view kChaveUltimoMensal = "DT_ULT_CALC_ESTATISTICA_MENSAL";
/// First day considered (read once by the engine).
inline constexpr std::string_view kChaveDataBase = "DT_BASE_ESTATI";

/// A period and the calendar values of its row. A week's ANO is its ISO week-year, so the days of one ISO week
/// around 1 January share one row.
struct TPeriodoEstatistica {
  ETipoPeriodo Tipo = tpDiario;
  int Ano = 0;
  int Mes = 0;
  int Semana = 0;
  int Dia = 0;
  TDateTime Inicio = 0;  // 00:00:00.000 of the first day
  TDateTime Fim = 0;     // 23:59:59.999 of the last day

  /// The day, the ISO week (Monday to Sunday) or the calendar month that holds `data`.
  static TPeriodoEstatistica DoDia(TDateTime data);
  static TPeriodoEstatistica DaSemana(TDateTime data);
  static TPeriodoEstatistica DoMes(TDateTime data);
};

/// What one extreme of the OEE rows of a period gives (0, 0, "" without rows).
struct TExtremoOee {
  double Resultado = 0;
  std::int64_t CodMaquina = 0;
  std::string NomeMaquina;
};

/// Not thread-safe: one instance per run, used by one thread on its own connection.
class TCalculoEstatisticas {
 public:
  /// `terminado` is polled before every period; a walk stops there when it answers true.
  TCalculoEstatisticas(db::Connection& conn, LogFn log, std::function<bool()> terminado = {});
  ~TCalculoEstatisticas();
  TCalculoEstatisticas(const TCalculoEstatisticas&) = delete;
  TCalculoEstatisticas& operator=(const TCalculoEstatisticas&) = delete;

  /// The daily procedure: deletes the TKPI_OS rows of missing orders, then walks the days from `dtBase` to
  /// today, computing the day of the stored progress date, every later day and today. A failure of a
  /// period's statistics is logged and the walk goes on; a failure to find or create a period's row or to
  /// read or store the progress propagates (the progress of that period is stored first).
  void CalcularEstatisticasDiarias(int codEmpresa, TDateTime dtBase);
  /// The same by ISO week (Monday to Sunday) up to the current week.
  void CalcularEstatisticasSemanais(int codEmpresa, TDateTime dtBase);
  /// The same by calendar month up to the current month.
  void CalcularEstatisticasMensais(int codEmpresa, TDateTime dtBase);

  /// CODIGO of the TKPI row of (company, period); inserts the row with a new code when there is none.
  std::string ObterCodigoKpi(int codEmpresa, const TPeriodoEstatistica& periodo);
  /// The four statistic groups of the period, each written into the row `codigo` by its own update.
  void CalcularEstatisticasPeriodo(int codEmpresa, const std::string& codigo, const TPeriodoEstatistica& periodo);

  /// Calcular_Oee: the best (highest) or worst (lowest) TOEE row of the period by `coluna`.
  TExtremoOee Calcular_Oee(std::string_view coluna, bool melhor, const TPeriodoEstatistica& periodo);

 private:
  void Log(const std::string& linha);     // the line and the empty line after it
  void LogRaw(const std::string& linha);  // the line alone
  bool Terminado() const { return terminado_ && terminado_(); }
  db::Query& Consulta(const std::string& sql);
  /// One period of a walk: its row and statistics, then its progress stored under `chave` (also when the row
  /// cannot be found or created, whose error then propagates). A failure of the statistics is logged with
  /// `linhaErro` and the error text.
  void CalcularPeriodoDaVolta(int codEmpresa, const TPeriodoEstatistica& periodo, std::string_view chave,
                              const std::string& linhaErro);
  const std::string& Empresas();

  /// Runs a statistic: on an error logs it under `nome` and returns the default.
  template <typename T>
  T Estatistica(std::string_view nome, T padrao, const std::function<T()>& calculo);
  /// A statistic query of the period, positioned on its first row.
  db::Query& AbrirPeriodo(const std::string& sql, const TPeriodoEstatistica& periodo);

  void EstatisticasServicos(int codEmpresa, const std::string& codigo, const TPeriodoEstatistica& periodo);
  void EstatisticasOrdens(int codEmpresa, const std::string& codigo, const TPeriodoEstatistica& periodo);
  void EstatisticasProcessos(int codEmpresa, const std::string& codigo, const TPeriodoEstatistica& periodo);
  void EstatisticasOee(int codEmpresa, const std::string& codigo, const TPeriodoEstatistica& periodo);
  void Atualizar(std::string_view sql, int codEmpresa, const std::string& codigo,
                 const std::map<std::string, db::Value>& valores, const std::string& textoErro);

  db::Connection& conn_;
  LogFn log_;
  std::function<bool()> terminado_;
  std::string empresas_;
  std::unordered_map<std::string, std::unique_ptr<db::Query>> consultas_;
};

}  // namespace krx::engines::statistics
