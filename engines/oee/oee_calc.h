// The calculations of the OEE engine over an open connection: the calendar units of a period, the formula
// (availability from the sensor records inside the shift, performance from the finished processes, quality
// 100, OEE as the product), the KPI rows of the three levels and the nine period walks.
//
// The engine thread (TDBThreadOee) creates one TCalculoOee per period run on its fresh connection; tests and
// the benchmark drive it directly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/datetime.h"
#include "db/batch.h"
#include "db/connection.h"
#include "engines/oee/oee_sql.h"

namespace krx::engines::oee {

/// One raw line of the engine log (the caller adds nothing; empty lines are logged as empty strings).
using LogFn = std::function<void(const std::string&)>;

/// Base date of the walks when "DT_BASE_OEE" is missing: 11 January 2021.
TDateTime DataBasePadrao();

/// One calendar unit of a period and the identity columns of its KPI rows.
struct TUnidadeOee {
  EPeriodoOee periodo = EPeriodoOee::Diario;
  TDateTime inicio = 0;  // 00:00 of the first day (the day, the Monday, the first of the month)
  TDateTime fim = 0;     // 23:59:59.999 of the last day
  int ano = 0;           // calendar year; the ISO week-year for a week
  int mes = 0;           // month of the first day
  int semana = 0;        // ISO week number of the first day; 0 for a month
  int dia = 0;           // day of the month of a day; 0 otherwise

  /// SEMANA_ANO: the week with two digits, "/", the last two digits of ANO ("07/24"; "00/24" for a month).
  std::string SemanaAno() const;
  /// The unit as the walk lines name it: "dd/mm/yyyy", "week/year" or "month/year".
  std::string Texto() const;
};

/// The unit of the period that contains `data`.
TUnidadeOee UnidadeOee(EPeriodoOee periodo, TDateTime data);
/// The unit after `unidade`.
TUnidadeOee ProximaUnidade(const TUnidadeOee& unidade);

/// The settings key that holds the first day of the last unit calculated for a level and period.
std::string_view ChaveUltimoCalculo(ENivelOee nivel, EPeriodoOee periodo);

/// One row of the finished-process query.
struct TProcessoOee {
  std::string codProcesso;
  double hrsEstimadas = 0;
  double hrsRealizadas = 0;  // null reads as 0
};

/// The four values of a level and unit, in percent (0-100, not rounded).
struct TValoresOee {
  double disponibilidade = 0;
  double performance = 0;
  double qualidade = 100;
  double oee = 0;
};

/// 0 when no hours are available, else working / available x 100.
double CalcularDisponibilidade(double horasDisponiveis, double horasTrabalhando);
/// The first row of each process counts: 1 without realised hours, else estimated / realised capped at 1;
/// the mean of the contributions x 100, capped at 100; 0 without contributions.
double CalcularPerformance(const std::vector<TProcessoOee>& processos);
/// performance x qualidade x disponibilidade, each as a fraction, in percent.
double CalcularOee(double performance, double qualidade, double disponibilidade);

/// An entry of the machine-type or machine list.
struct TEntradaOee {
  int codEmpresa = 0;
  int codigo = 0;
  std::string nome;  // TTP_MAQU.TIPO or TMAQUINA.NOME
};

/// Not thread-safe: one instance per run, used by one thread on its own connection.
class TCalculoOee {
 public:
  /// `terminado` is polled before every unit and every list entry; a walk returns there when it answers true.
  TCalculoOee(db::Connection& conn, LogFn log, std::function<bool()> terminado = {});
  ~TCalculoOee();
  TCalculoOee(const TCalculoOee&) = delete;
  TCalculoOee& operator=(const TCalculoOee&) = delete;

  /// One period for the three levels: the company walk, the machine-type list and walk, the machine list
  /// and walk. A unit's (or entry's) failure is logged and the walk goes on; any other failure (the lists,
  /// the settings writes) propagates to the caller, which reports the run as failed.
  void ExecutarCalculos_Diario(int pCodEmpresa, TDateTime pDataBaseCalculo);
  void ExecutarCalculos_Semanal(int pCodEmpresa, TDateTime pDataBaseCalculo);
  void ExecutarCalculos_Mensal(int pCodEmpresa, TDateTime pDataBaseCalculo);
  void ExecutarCalculos(EPeriodoOee periodo, int pCodEmpresa, TDateTime pDataBaseCalculo);

  /// The machine types and the machines the walks go through, in list order.
  std::vector<TEntradaOee> TiposMaquina(int codEmpresa);
  std::vector<TEntradaOee> Maquinas(int codEmpresa);

  /// The four values of a level entry (`codigo` of the type or machine; ignored for the company) for the
  /// unit bounds [ini, fim].
  TValoresOee CalcularValores(ENivelOee nivel, int codigo, TDateTime ini, TDateTime fim);

  /// CODIGO of the KPI row of the unit, inserted with a new code when missing.
  std::string ObterRegistroKpi(int codEmpresa, const TUnidadeOee& unidade);
  std::string ObterRegistroKpiTpServico(int codEmpresa, int codTpServico, const TUnidadeOee& unidade);
  std::string ObterRegistroOee(int codEmpresa, int codMaquina, const std::string& nomeMaquina,
                               const TUnidadeOee& unidade);

  /// Finds or inserts the row of the level entry (`entrada` null for the company), computes the values and
  /// updates the row.
  void CalcularUnidade(ENivelOee nivel, int codEmpresa, const TEntradaOee* entrada, const TUnidadeOee& unidade);

  /// How many units (a level entry of a calendar unit) share a transaction: by default 50 units or 200 ms,
  /// whichever comes first.
  void DefinirLimitesLote(db::BatchLimits limites) { limitesLote_ = limites; }
  /// Called before each commit of the walks' transactions; when it throws, the uncommitted units are
  /// rolled back, their dates are not stored and the walk ends with that error.
  void DefinirVerificacaoAntesDoCommit(std::function<void()> verificacao) { antesDoCommit_ = std::move(verificacao); }

  /// Units calculated by this instance (one per level entry and unit).
  long long UnidadesCalculadas() const { return unidadesCalculadas_; }

  /// The company list used by this run.
  const std::string& Empresas();

 private:
  void Log(const std::string& linha);
  bool Terminado() const { return terminado_ && terminado_(); }
  db::Query& Consulta(const std::string& sql);
  std::string ObterRegistro(ENivelOee nivel, int codEmpresa, int codigo, const std::string& nome,
                            const TUnidadeOee& unidade);
  /// The unit for the company or every list entry, each in its savepoint of `lote` and each failure
  /// logged; `cursor` follows the entry calculated. Returns false when it stopped because the thread is terminating.
  bool CalcularEntradas(ENivelOee nivel, int codEmpresa, const std::vector<TEntradaOee>& lista,
                        const TUnidadeOee& unidade, std::size_t& cursor, db::TransactionBatch& lote);
  /// One walk; returns false when it stopped because the thread is terminating.
  bool Caminhar(ENivelOee nivel, EPeriodoOee periodo, int codEmpresa, TDateTime base,
                const std::vector<TEntradaOee>& lista);

  db::Connection& conn_;
  LogFn log_;
  std::function<bool()> terminado_;
  std::string empresas_;
  std::unordered_map<std::string, std::unique_ptr<db::Query>> consultas_;
  long long unidadesCalculadas_ = 0;
  db::BatchLimits limitesLote_;
  std::function<void()> antesDoCommit_;
};

}  // namespace krx::engines::oee
