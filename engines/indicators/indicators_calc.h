// The calculations of one order-indicators run over an open connection: the maintained KPI rows, the
// batch of pending orders and, per order, the indicators of its processes, items and of the order itself
// (hours, bookings, ratios, minimum start dates, planned dates and forecast dates).
//
// The engine thread (TDBThreadIndicadores) creates one TCalculoIndicadores per run on its fresh connection;
// tests drive it directly on fixture databases.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/batch.h"
#include "db/connection.h"
#include "engines/indicators/hours_ratios.h"
#include "engines/indicators/item_walks.h"
#include "foundation/types.h"

namespace krx::engines::indicators {

/// Settings key of the time the last forecast copy-back completed (step 11 copies every row stamped since).
inline constexpr std::string_view kChaveUltimaCopiaPrevisoes = "DT_ULT_COPIA_PREVISOES_INDICADORES";

/// One raw line of the engine log (the caller adds nothing; empty lines are logged as empty strings).
using LogFn = std::function<void(const std::string&)>;

/// How long one transaction of the batch may hold the write lock on SQLite: it is committed after this many
/// orders or once this much time has passed since it began, whichever comes first (50 orders, 200 ms).
using LimitesTransacao = db::BatchLimits;

/// What the engine read at construction.
struct OpcoesIndicadores {
  bool FDDOAtivo = false;
  bool FDDOAtualizarDtNecessidade = false;
  bool FIsFactory = false;
  int FQtdeServicosPorExec = 10;
  int FTipoCampoBlob = 0;
  foundation::ETipoSistema FTipoSistema = foundation::ETipoSistema::tsPMD5;
  LimitesTransacao transacao;
};

/// One order of the batch.
struct ServicoPendente {
  int codEmpresa = 0;
  int codOs = 0;
  int pcpCalculaInicioMinimo = 0;
};

/// The duration data of one process as read, before the confidence factor is applied.
struct DadosProcesso {
  std::string codigo;
  bool finalizado = false;
  DadosDuracao dados;
};

/// Duration estimate of one process of an item (hours).
struct DuracaoProcesso {
  std::string codigo;
  double duracao = 0;
  double restante = 0;
};

/// Not thread-safe: one instance per run, used by one thread on its own connection.
class TCalculoIndicadores {
 public:
  /// `terminado` is polled between orders; a run stops there when it answers true.
  TCalculoIndicadores(db::Connection& conn, OpcoesIndicadores opcoes, LogFn log,
                      std::function<bool()> terminado = {});
  ~TCalculoIndicadores();
  TCalculoIndicadores(const TCalculoIndicadores&) = delete;
  TCalculoIndicadores& operator=(const TCalculoIndicadores&) = delete;

  /// The steps of a run in their order: default rows, removal of orphans, recalculation marks, pending
  /// orders, the batch with every order's calculation, the forecast copy-back (DDO active) and the closing
  /// line. Per-process, per-item and per-order failures are logged and isolated; a failure of the other
  /// steps propagates (the caller logs the failed run). Returns the number of orders in the batch.
  int CalcularIndicadores();

  /// Step 9: the pending orders of the batch, highest codes first (logs a failure and rethrows).
  std::vector<ServicoPendente> CarregarServicos();

  /// One TKPI_PRO_PRO row.
  void CalcularIndicadoresProcesso(int codEmpresa, int codOs, bool servicoTerceiro, const std::string& codProcesso,
                                   int codOsAux);
  /// One TKPI_OS_AUX row, with the planned dates of the item's processes.
  void CalcularIndicadoresOrdemServico(int codEmpresa, int codOs, bool calculaInicioMinimo, int codOsAux);
  /// One TKPI_OS row.
  void CalcularIndicadoresServico(int codEmpresa, int codOs);

  /// Duration estimates of the processes of an item in SEQ order, with the company's confidence factor `z`
  /// and crossing-time type `tipoTempo`.
  std::vector<DuracaoProcesso> DuracoesProcessos(int codEmpresa, int codOs, int codOsAux, double z, int tipoTempo);

  /// Minimum start dates of an item (PCP_DT_INICIO_MINIMO, PCP_DT_INI_MINIMO_PP_REST); -1 for a missing date.
  struct InicioMinimo {
    TDateTime inicioMinimo = -1;
    TDateTime inicioMinimoRestante = -1;
    TDateTime limite = -1;
  };
  /// Fills the item's missing due date from the order, loads the order's items and walks them.
  InicioMinimo CalcularInicioMinimo(int codEmpresa, int codOs, bool calculaInicioMinimo, int codOsAux, double z,
                                    int tipoTempo);
  /// The same on items already loaded.
  InicioMinimo CalcularInicioMinimo(EstruturaItens& estrutura, int codEmpresa, int codOs, bool calculaInicioMinimo,
                                    int codOsAux, double z, int tipoTempo);

  /// The company list used by this run.
  const std::string& Empresas();

 private:
  struct Cache;

  void Log(const std::string& linha);   // the line and the empty line after it
  void LogRaw(const std::string& linha);  // the line alone
  db::Query& Consulta(std::string_view sql);

  void InserirPadraoServicos();
  void InserirPadraoOrdensServico();
  void InserirPadraoProcessos();
  void ExcluirInexistentesServicos();
  void ExcluirInexistentesOrdensServico();
  void ExcluirInexistentesProcessos();
  void MarcarServicosRecalcular();
  void MarcarServicosPendentes();
  void CalcularServico(const ServicoPendente& servico, int posicao, int total);
  /// The batch on SQLite; false when the run was asked to stop.
  bool CalcularServicosEmTransacoes(const std::vector<ServicoPendente>& servicos);
  void AtualizarPrevisoes();

  // Guarded lookups: they log their own error and return their default.
  TDateTime TPRO_PRO_GetDtPrimeiroApontamento(int codEmpresa, int codOs, int codOsAux, const std::string& codProcesso,
                                              bool servicoTerceiro);
  double ConsultaItemGuardada(std::string_view sql, std::string_view rotina, int codEmpresa, int codOs, int codOsAux,
                              bool data);
  double ConsultaServicoGuardada(std::string_view sql, std::string_view rotina, int codEmpresa, int codOs, bool data,
                                 bool logarRotina = true);
  void LogErroRotina(std::string_view rotina, const std::string& identificacao, const std::string& mensagem,
                     bool linhaFinal);

  TDateTime ObterDataPrevisaoEntregaServico(int codEmpresa, int codOs);

  // Minimum start dates and planned dates.
  void PreencherDtPrevista(int codEmpresa, int codOs, int codOsAux);
  EstruturaItens CarregarEstrutura(int codEmpresa, int codOs);
  const std::vector<DadosProcesso>& DadosProcessos(int codEmpresa, int codOs, int codOsAux);
  Horas HorasItem(int codEmpresa, int codOs, int codOsAux, double z, int tipoTempo);
  TDateTime TOS_GetDataLimite(int codEmpresa, int codOs);
  void AtualizarDatasPrevistasProcessos(int codEmpresa, int codOs, int codOsAux,
                                        const std::vector<DuracaoProcesso>& processos, TDateTime inicio);
  void AtualizarDataNecessidade(int codEmpresa, int codOs, int codOsAux, TDateTime inicioMinimo);

  db::Connection& conn_;
  OpcoesIndicadores opcoes_;
  LogFn log_;
  std::function<bool()> terminado_;
  std::unique_ptr<Cache> cache_;
};

}  // namespace krx::engines::indicators
