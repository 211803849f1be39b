// One run of the shop-floor task list ("DDO") over an open connection: the machine and machine-type KPI
// rows, completion forecasts of the running operations, the rebuild of TLISTA_TAREFA from the candidate
// operations through the admission rules, queue sizes, bottleneck and idleness flags, the bottleneck
// suspension, the post-processing of every machine queue and the write-back of machine locks to TPRO_PRO.
//
// The engine thread (TDBThreadDdo) creates one TCalculoDdo per run on its fresh connection; tests drive it
// directly on fixture databases. The pure pieces (time text, urgency level, grouping and renumbering of a
// queue) are free functions so that they can be checked on their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "db/connection.h"
#include "foundation/types.h"

namespace krx::engines::ddo {

/// One raw line of the engine log (the caller adds nothing; empty lines are logged as empty strings).
using LogFn = std::function<void(const std::string&)>;

/// The grouping column ("TABLE.COLUMN") of a DDO_AGRUPAR_OS_CAMPO code; any unknown code, 0 included, gives
/// "TOS_AUX.CAMPO_ADICIONAL10".
std::string CampoAgrupamento(std::int64_t codigo);

/// The engine settings of company 1 (a missing row or null column reads as 0). DDO_ATIVO is true for 1 and
/// 2; DDO_AGRUPAR_OS_CAMPO holds the decoded column.
foundation::RCfgServico LerCfgServico(db::Connection& conn);

/// Task-list options of one active machine of company 1; a rule is on when its column is 1.
struct OpcaoMaquina {
  int COD_EMPRESA = 0;
  int COD_MAQUINA = 0;
  int DDO_CONSID_INI_MAIS_CEDO = 0;
  int DDO_CONSID_DT_ENTREGA_MAT = 0;
  int DDO_CONSID_DEPEND_ORDENS = 0;
  int DDO_AGUARDAR_OP_ANTERIOR = 0;
};
std::vector<OpcaoMaquina> LerOpcoesMaquinas(db::Connection& conn);

/// The operation's production time text: `totalHrsTime` ("h:m:s") minus the time of day of `tempoSetup`,
/// borrowing between the parts; each part written with at least two digits. A set-up longer than the total
/// gives "00:00:00". Throws std::invalid_argument with the reason when the text is not three numbers.
std::string CalcularTempoOperacao(std::string_view totalHrsTime, TDateTime tempoSetup);

/// Urgency level 0, 1 or 2 of an operation planned from `inicio` to `termino` at `agora`; `primeiroApont`
/// (the first booking) above 10000 moves the two thresholds to the last third of the plan.
int CalcularNivelUrgencia(TDateTime inicio, TDateTime termino, TDateTime primeiroApont, std::string_view totalHrsTime,
                          TDateTime agora);

/// One task of a machine queue as the grouping sees it.
struct TarefaAgrupamento {
  int SEQUENCIA = 0;
  std::string valor;    // the grouping column's value (empty values already made unique)
  bool travada = false; // planner's lock: keeps its position
  int SEQUENCIA_NOVA = 0;
};
/// Groups a queue (in SEQUENCIA order) behind the reference values: tasks sharing a "|" piece with the
/// reference move to the front in their old order, locked tasks keep their positions, the others follow.
/// Fills SEQUENCIA_NOVA of every task. Empty pieces never match.
void AgruparFila(std::vector<TarefaAgrupamento>& fila, const std::vector<std::string>& referencia);

/// Positions of the unlocked tasks of a queue: the first `livres` whole numbers from 1 up that are not
/// among `travadas`. Locked tasks at 2 and 5 and four unlocked ones give 1, 3, 4, 6.
std::vector<int> PosicoesLivres(const std::vector<int>& travadas, std::size_t livres);

/// What the engine passes to a run.
struct OpcoesDdo {
  bool FIsFactory = false;
  int FTipoCampoBlob = 0;
  /// Name of the temporary table of the generation ("##" + name); unique per process and database.
  std::string FTabelaTemporaria = "##TLISTA_TAREFA_TEMP";
};

/// "##TLISTA_TAREFA_TEMP_" + process id + "_" + the alias reduced to letters, digits and "_".
std::string NomeTabelaTemporaria(std::string_view alias);

/// Figures of the last generation (for the benchmark and the logs).
struct EstatisticasGeracao {
  std::int64_t linhasCandidatas = 0;
  std::int64_t tarefasInseridas = 0;
  double segundosGeracao = 0;
};

/// Not thread-safe: one instance per run, used by one thread on its own connection.
class TCalculoDdo {
 public:
  /// `terminado` is polled after every candidate operation; the generation stops there when it answers true
  /// (and skips the final merge).
  TCalculoDdo(db::Connection& conn, OpcoesDdo opcoes, LogFn log, std::function<bool()> terminado = {});
  ~TCalculoDdo();
  TCalculoDdo(const TCalculoDdo&) = delete;
  TCalculoDdo& operator=(const TCalculoDdo&) = delete;

  /// Reads the settings and the machine options, then runs the steps 1 to 19 of a run in their order,
  /// logging each. The first error propagates (guarded steps log their own error line first).
  void Executar();

  // The pieces of a run, public for the tests. Settings and machine options must have been read first.
  void LerConfiguracoes();
  const foundation::RCfgServico& Cfg() const { return cfg_; }
  foundation::RCfgServico& Cfg() { return cfg_; }
  const std::vector<OpcaoMaquina>& OpcoesMaquinas() const { return maquinas_; }

  void GarantirKpis();                      // step 1
  void CalcularConclusaoOperacoesAbertas(); // step 2
  void ZerarGargalos();                     // step 5
  void GerarListaTarefas();                 // steps 3 and 6
  void AgruparTarefas();                    // step 7
  void TravarPrimeiraTarefa();              // step 8
  void AtualizarFilasMaquinas();            // step 9
  void AtualizarFilasTiposMaquina();        // step 10
  void AtualizarGargalosMaquinas();         // step 11
  void AtualizarGargalosTiposMaquina();     // step 12
  void TratarGargalosOperacoes();           // step 13
  void RecalcularSequencias();              // step 14
  void ExcluirTarefasExcedentes();          // step 15
  void AtualizarProcessosAnteriores();      // step 16
  void AtualizarFilasProcessos();           // step 18
  void AtualizarMaquinasProcessos();        // step 19

  const EstatisticasGeracao& Estatisticas() const { return estatisticas_; }
  const std::string& Empresas();

 private:
  struct Geracao;

  void Log(const std::string& linha);     // the line and the empty line after it
  void LogRaw(const std::string& linha);  // the line alone
  /// Runs `passo` and, on an error, logs `erro` and "\t\t\t" + the message before re-raising it.
  void Guardado(const std::string& erro, const std::function<void()>& passo);

  db::Connection& conn_;
  OpcoesDdo opcoes_;
  LogFn log_;
  std::function<bool()> terminado_;
  foundation::RCfgServico cfg_;
  std::vector<OpcaoMaquina> maquinas_;
  std::string empresas_;
  EstatisticasGeracao estatisticas_;
};

}  // namespace krx::engines::ddo
