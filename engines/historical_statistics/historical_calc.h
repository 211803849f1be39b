// The calculations of one historical-statistics run over an open connection: the per-item statistics of
// machines, service types and outsourced-service sub-groups by day (takt and waste hours, weekly rows,
// queue configuration), the future weekly capacity of service types and machines, the company's pool and
// production means per day, week and month, and the confidence-level adjustment.
//
// The engine thread (TDBThreadEstatisticaHistorica) creates one TCalculoEstatisticaHistorica per run on its
// fresh connection; tests drive it directly on fixture databases.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/datetime.h"
#include "db/connection.h"
#include "engines/historical_statistics/estatistica.h"

namespace krx::engines::historical_statistics {

/// One raw line of the engine log (the caller adds nothing; empty lines are logged as empty strings).
using LogFn = std::function<void(const std::string&)>;

/// The three flags the engine reads from TCFG_SER of company 1 at construction.
struct OpcoesEstatisticaHistorica {
  bool FAtualizaCfgFilaDDO = false;          // DDO_CALCULA_AUTO_CFG_FILA = 1
  bool FCalcularAutoNivelConfianca = false;  // DDO_DEFINIR_NIV_CONF_AUTO = 1
  bool FCalcularAutoHorasFila = false;       // DDO_CALC_AUTO_HR_FILAS = 1
};

/// Reads the three flags of company 1 (all false without a TCFG_SER row).
OpcoesEstatisticaHistorica LerOpcoesEstatisticaHistorica(db::Connection& conn);

/// Settings keys of the progress dates (section SERVIDOR_COLETOR).
inline constexpr std::string_view kChaveEstatisticaHist = "DT_ULT_CALC_ESTATISTICA_HIST";
inline constexpr std::string_view kChaveTempoMedioDiario = "DT_ULT_CALC_TEMPO_MEDIO_DIARIO";
inline constexpr std::string_view kChaveTempoMedioSemanal = "DT_ULT_CALC_TEMPO_MEDIO_SEMANAL";
inline constexpr std::string_view kChaveTempoMedioMensal = "DT_ULT_CALC_TEMPO_MEDIO_MENSAL";

/// What the per-item statistics measure.
enum class ETipoItem { tiMaquina, tiTipoServico, tiSubGrupo };

/// One item of the per-item statistics. Sub-groups carry their group in `Grupo`.
struct ItemEstatistica {
  ETipoItem Tipo = ETipoItem::tiMaquina;
  int Codigo = 0;
  int Grupo = 0;
};

struct Kpi;  // a weekly-row table (historical_calc_internal.h)

/// Not thread-safe: one instance per run, used by one thread on its own connection.
class TCalculoEstatisticaHistorica {
 public:
  /// `terminado` is polled before every item and period; the loops return at once when it answers true.
  TCalculoEstatisticaHistorica(db::Connection& conn, OpcoesEstatisticaHistorica opcoes, LogFn log,
                               std::function<bool()> terminado = {});
  ~TCalculoEstatisticaHistorica();
  TCalculoEstatisticaHistorica(const TCalculoEstatisticaHistorica&) = delete;
  TCalculoEstatisticaHistorica& operator=(const TCalculoEstatisticaHistorica&) = delete;

  /// A whole run in its order: per-item statistics, future capacity of service types and of machines,
  /// daily, weekly and monthly means, then (when configured) the confidence level. Per-item and per-period
  /// failures are logged and isolated; any other failure propagates (the thread logs the failed run).
  void Executar();

  /// Per-item statistics of every day from the saved date to today, then the days-to-objective countdown.
  void CalcularEstatisticasHistoricas();
  /// The statistics of one item for the 90 days up to the end of `dia`; false when it had fewer than two
  /// samples (nothing written).
  bool CalcularEstatisticaItem(const ItemEstatistica& item, TDateTime dia);
  /// The queue configuration of a service type from its statistics.
  void AtualizarCfgFilaDDO(int codTpMaquina, const EstatisticaAmostras& e);
  /// Raises or lowers TCFG_SER.DDO_NIVEL_CONFIANCA from late hours against the weekly production.
  void DefinirNivelConfianca();

  /// Future weekly capacity of every service type / every active machine.
  void CalcularKpisFuturosTiposServico();
  void CalcularKpisFuturosMaquinas();

  /// Pool and production means of company 1 per day, week and month from their saved dates.
  void CalcularTempoMedioDiario();
  void CalcularTempoMedioSemanal();
  void CalcularTempoMedioMensal();
  /// One period (TIPO_INDICADOR 3 day, 2 week, 1 month, 0 year) of `data`.
  void CalcularTempoMedioPeriodo(int tipoIndicador, TDateTime data);

  /// The company list used by this run.
  const std::string& Empresas();

 private:
  void Log(const std::string& linha);  // the line and the empty line after it
  db::Query& Consulta(const std::string& sql);
  bool Terminado() const { return terminado_ && terminado_(); }

  void CalcularItens(ETipoItem tipo, TDateTime dia);
  std::vector<Amostra> Amostras(const ItemEstatistica& item, TDateTime dia);
  double HorasApontadas(int codEmpresa, int codOs, int codOsAux, const std::string& codProcesso);
  void AtualizarKpiSemanal(const ItemEstatistica& item, TDateTime dia, const EstatisticaAmostras& e);
  double HorasSemana(const Kpi& kpi, int codigo, int consulta, TDateTime inicio, TDateTime fim);
  std::string GarantirKpiSemanal(const Kpi& kpi, int codigo, TDateTime dia);
  void CalcularKpisFuturos(const Kpi& kpi, int codigo);
  void AdicionarHorasPrevistas(const Kpi& kpi, int codigo, TDateTime semana, double horas);
  void CalcularTempoMedioPeriodos(int tipoIndicador, std::string_view chave);
  int tipoDaMaquina(int codMaquina);

  db::Connection& conn_;
  OpcoesEstatisticaHistorica opcoes_;
  LogFn log_;
  std::function<bool()> terminado_;
  std::string empresas_;
  int motivoParadaSetup_ = -1;
  std::map<std::string, std::unique_ptr<db::Query>> consultas_;
  std::map<std::tuple<int, int, int, std::string>, double> horasApontadas_;
  std::map<int, int> tiposMaquinas_;
};

}  // namespace krx::engines::historical_statistics
