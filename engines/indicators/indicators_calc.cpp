// One order-indicators run: maintained KPI rows, pending orders, the batch and the forecast copy-back.
#include "engines/indicators/indicators_calc.h"

#include <algorithm>
#include <exception>
#include <map>

#include "base/clock.h"
#include "db/batch.h"
#include "engines/indicators/indicators_calc_cache.h"
#include "engines/indicators/indicators_sql.h"
#include "foundation/krx_ini.h"
#include "foundation/lookups.h"

namespace krx::engines::indicators {

TCalculoIndicadores::TCalculoIndicadores(db::Connection& conn, OpcoesIndicadores opcoes, LogFn log,
                                         std::function<bool()> terminado)
    : conn_(conn), opcoes_(opcoes), log_(std::move(log)), terminado_(std::move(terminado)),
      cache_(std::make_unique<Cache>()) {}

TCalculoIndicadores::~TCalculoIndicadores() = default;

void TCalculoIndicadores::Log(const std::string& linha) {
  LogRaw(linha);
  LogRaw({});
}

void TCalculoIndicadores::LogRaw(const std::string& linha) {
  if (log_) log_(linha);
}

// Returns the prepared statement for a constant SQL text, preparing it on first use. The key is
// the text's address, not its content, so callers pass constants whose storage outlives the run,
// and the same text reached through two different pointers is prepared twice.
db::Query& TCalculoIndicadores::Consulta(std::string_view sql) {
  auto it = cache_->consultas.find(sql.data());
  if (it == cache_->consultas.end()) {
    it = cache_->consultas.emplace(sql.data(), std::make_unique<db::Query>(conn_, std::string(sql))).first;
  }
  return *it->second;
}

const std::string& TCalculoIndicadores::Empresas() {
  // Fetched on first use and then reused by every SQL text built with the list; an empty result is
  // fetched again on the next call.
  if (cache_->empresas.empty()) cache_->empresas = foundation::ObterEmpresas(conn_);
  return cache_->empresas;
}

// ---------------------------------------------------------------------------------------------------------
// Steps 1 to 8.

void TCalculoIndicadores::InserirPadraoServicos() {
  Log("\tInserindo registros padrões de serviços na tabela de indicadores...");
  conn_.execute(sql::kInserirPadraoServicos);
  Log("\t\tInserção terminada com sucesso!");
}

void TCalculoIndicadores::InserirPadraoOrdensServico() {
  Log("\tInserindo registros padrões de ordens de serviço na tabela de indicadores...");
  conn_.execute(sql::kInserirPadraoOrdensServico);
  Log("\t\tInserção terminada com sucesso!");
}

void TCalculoIndicadores::InserirPadraoProcessos() {
  Log("\tInserindo registros padrões de processos produtivos na tabela de indicadores...");
  conn_.execute(sql::kInserirPadraoProcessos);
  Log("\t\tInserção terminada com sucesso!");
}

void TCalculoIndicadores::ExcluirInexistentesServicos() {
  Log("\tExcluindo registros de serviços inexistentes tabela de indicadores...");
  conn_.execute(sql::kExcluirInexistentesServicos);
  Log("\t\tExclusão terminada com sucesso!");
}

void TCalculoIndicadores::ExcluirInexistentesOrdensServico() {
  Log("\tExcluindo registros de ordens de serviços inexistentes tabela de indicadores...");
  conn_.execute(sql::kExcluirInexistentesOrdensServico);
  Log("\t\tExclusão terminada com sucesso!");
}

void TCalculoIndicadores::ExcluirInexistentesProcessos() {
  Log("\tExcluindo registros de processos produtivos inexistentes tabela de indicadores...");
  conn_.execute(sql::kExcluirInexistentesProcessos);
  Log("\t\tExclusão terminada com sucesso!");
}

void TCalculoIndicadores::MarcarServicosRecalcular() {
  Log("\tMarcando serviços que precisam ser recalculados...");
  conn_.execute(sql::kMarcarRecalcularServicos);
  conn_.execute(sql::kMarcarRecalcularOrdensServico);
  conn_.execute(sql::kLimparRecalcularServicos);
  conn_.execute(sql::kLimparRecalcularOrdensServico);
  Log("\t\tServiços marcados com sucesso!");
}

void TCalculoIndicadores::MarcarServicosPendentes() {
  Log("\tCalculando serviços que necessitam de indicadores...");
  // Nulls the last-update stamp in TKPI_OS for the listed companies' orders that have an item or
  // process without a stamp; CarregarServicos then picks orders by that null stamp.
  conn_.execute(sql::marcarServicosPendentes(Empresas()));
  Log("\t\tServiços que necessitam de indicadores encontrados!");
}

// ---------------------------------------------------------------------------------------------------------
// Step 9: the batch.

std::vector<ServicoPendente> TCalculoIndicadores::CarregarServicos() {
  Log("\tCarregando listagem de serviços...");
  std::vector<ServicoPendente> servicos;
  try {
    // Loads at most FQtdeServicosPorExec orders; with the default 10 and 25 pending orders, the
    // other 15 wait for later runs.
    db::Query q(conn_, sql::carregarServicos(opcoes_.FQtdeServicosPorExec, Empresas()));
    for (q.open(); !q.eof(); q.next()) {
      servicos.push_back({static_cast<int>(q.field("cod_empresa").asInteger()),
                          static_cast<int>(q.field("cod_os").asInteger()),
                          static_cast<int>(q.field("pcp_calcula_inicio_minimo").asInteger())});
    }
  } catch (const std::exception& e) {
    Log("\t\tERRO ao carregar lista de serviços!");
    Log(std::string("\t\t") + e.what());
    // Rethrown so the run ends before any order is calculated; CalcularIndicadores lets it
    // propagate.
    throw;
  }
  Log("\t\t" + std::to_string(servicos.size()) + " serviços(s) carregado(s)...");
  return servicos;
}

// ---------------------------------------------------------------------------------------------------------
// Step 10: one order of the batch.

void TCalculoIndicadores::CalcularServico(const ServicoPendente& servico, int posicao, int total) {
  const std::string os = std::to_string(servico.codOs);
  // Process ends are cached per order, so the cache is emptied before each order to keep one
  // order's data out of the next.
  cache_->processos.Limpar();
  Log("\tCalculando indicadores do serviço : " + os + " (" + std::to_string(posicao) + "/" +
      std::to_string(total) + ")...");

  struct Item {
    int codOsAux;
    std::string completo;
  };
  std::vector<Item> itens;
  try {
    // The cached statement is rebound and reopened for each order; the close below releases it for
    // the next use.
    db::Query& q = Consulta(sql::kCarregarOrdensServico);
    q.bind("COD_EMPRESA", servico.codEmpresa).bind("COD_OS", servico.codOs);
    for (q.open(); !q.eof(); q.next()) {
      itens.push_back({static_cast<int>(q.field("cod_os_aux").asInteger()), q.field("cod_os_completo").asString()});
    }
    q.close();
    Log("\t\t" + std::to_string(itens.size()) + " OS's do serviço " + os + ".");
  } catch (const std::exception& e) {
    // A failed item load leaves no items, yet the order-level calculation at the end still runs.
    itens.clear();
    Log("\t\tERRO ao carregar lista de ordens de serviço (Serviço: " + os + ")");
    Log(std::string("\t\t") + e.what());
  }

  const int quantidade = static_cast<int>(itens.size());
  for (int i = 0; i < quantidade; ++i) {
    const Item& item = itens[i];
    const int posicaoItem = i + 1;
    // Progress is logged on the first item and on every 50th: with 120 items, at 1, 50 and 100.
    if (posicaoItem == 1 || posicaoItem % 50 == 0) {
      Log("\t\tCalculando indicadores das ordens de serviço (" + std::to_string(posicaoItem) + "/" +
          std::to_string(quantidade) + ")...");
    }

    struct Processo {
      std::string codigo;
      bool servicoTerceiro;
    };
    std::vector<Processo> processos;
    try {
      db::Query& q = Consulta(sql::kCarregarProcessos);
      q.bind("COD_EMPRESA", servico.codEmpresa).bind("COD_OS", servico.codOs).bind("COD_OS_AUX", item.codOsAux);
      for (q.open(); !q.eof(); q.next()) {
        processos.push_back({q.field("cod_processo").asString(), q.field("servico_terceiro").asInteger() == 1});
      }
      q.close();
    } catch (const std::exception& e) {
      // Dropping partly read processes skips all of this item's processes, but its item-level
      // calculation below still runs.
      processos.clear();
      Log("\t\tERRO ao carregar lista de processos produtivos (Serviço: " + os +
          ", OS: " + std::to_string(item.codOsAux) + ")");
      Log(std::string("\t\t") + e.what());
    }

    for (const Processo& processo : processos) {
      try {
        // Each process is isolated: its failure is logged without the exception text and the next
        // process still runs.
        CalcularIndicadoresProcesso(servico.codEmpresa, servico.codOs, processo.servicoTerceiro, processo.codigo,
                                    item.codOsAux);
      } catch (const std::exception&) {
        Log("\t\tERRO ao atualizar indicadores do Processo Produtivo (" + processo.codigo + ")");
      }
    }

    try {
      // Called once every process of the item has been attempted, whatever their outcome; a flag
      // value other than 1 turns the minimum-start calculation off.
      CalcularIndicadoresOrdemServico(servico.codEmpresa, servico.codOs, servico.pcpCalculaInicioMinimo == 1,
                                      item.codOsAux);
    } catch (const std::exception&) {
      Log("\t\tERRO ao atualizar indicadores da OS (" + item.completo + ")");
    }
  }

  try {
    // The order-level row comes last, after all its items, and is attempted even when items or
    // processes failed.
    CalcularIndicadoresServico(servico.codEmpresa, servico.codOs);
  } catch (const std::exception&) {
    Log("\t\tERRO ao atualizar indicadores do Serviço (" + os + ")");
  }
}

// On SQLite every single statement outside a transaction is a commit of its own, and each commit writes the
// log; the orders therefore share transactions, bounded in orders and time so that the other engines of the
// database wait for the write lock only briefly. Each order runs inside its own savepoint: an order that
// fails is undone alone, the orders before it are committed and the error ends the run as it would without
// the shared transaction.
bool TCalculoIndicadores::CalcularServicosEmTransacoes(const std::vector<ServicoPendente>& servicos) {
  const int total = static_cast<int>(servicos.size());
  db::TransactionBatch lote(conn_, opcoes_.transacao, [this](const std::string& linha) { Log(linha); });
  for (int i = 0; i < total; ++i) {
    // Checked before each order, never inside one; the work done so far is committed before
    // stopping so those orders keep their results.
    if (terminado_ && terminado_()) {
      lote.commit();
      // False makes CalcularIndicadores return without the forecast copy-back or the closing line.
      return false;
    }
    // Position i + 1 and total feed only the progress line, e.g. (3/10) for the third of ten
    // orders.
    lote.run([this, &servicos, i, total] { CalcularServico(servicos[i], i + 1, total); });
  }
  // Commits whatever the final transaction holds after the last order.
  lote.commit();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// Step 11: the forecast copy-back of the rows calculated since the last copy-back that completed (at least
// the last 120 minutes). A run that failed after stamping orders leaves them to the next copy-back, which
// may come a whole interval later.

void TCalculoIndicadores::AtualizarPrevisoes() {
  const TDateTime inicio = now();
  // TDateTime counts days here, so 120 minutes is 120 / 1440 ≈ 0.083 day before the start of this
  // copy-back.
  TDateTime desde = inicio - 120.0 / (24 * 60);
  if (foundation::ExisteValorIni(conn_, foundation::kSecaoServidorColetor, kChaveUltimaCopiaPrevisoes)) {
    // The earlier of the two wins: a last copy-back 5 hours ago widens the window to 5 hours, one
    // 30 minutes ago leaves it at 2 hours, so rows stamped since that copy-back are included.
    desde = std::min(desde, foundation::ObterDataConfiguracao(conn_, kChaveUltimaCopiaPrevisoes));
  }

  Log("\tAtualizando dados dos serviços com os valores calculados nas estatísticas...");
  db::Query servicos(conn_, sql::atualizarServicosPrevisao(Empresas()));
  // Only rows whose stamp is at or after desde are copied; rows with a null stamp don't match the
  // comparison.
  servicos.bindDateOrNull("DATA", desde).execute();
  Log("\t\tAtualização completa!");

  Log("\tAtualizando dados das ordens de serviço com os valores calculados nas estatísticas...");
  db::Query itens(conn_, sql::atualizarOrdensServicoPrevisao(Empresas()));
  itens.bindDateOrNull("DATA", desde).execute();
  Log("\t\tAtualização completa!");

  Log("\tAtualizando dados dos processos produtivos com os valores calculados nas estatísticas...");
  db::Query processos(conn_, sql::atualizarProcessosPrevisao(Empresas()));
  processos.bindDateOrNull("DATA", desde).execute();
  Log("\t\tAtualização completa!");
  // Stored only after all three updates succeeded, and with the time taken before them, so rows
  // stamped while they ran are copied again next time rather than missed; a failure keeps the old
  // value and widens the next window.
  foundation::GravarDataConfiguracao(conn_, kChaveUltimaCopiaPrevisoes, inicio);
}

// ---------------------------------------------------------------------------------------------------------

int TCalculoIndicadores::CalcularIndicadores() {
  InserirPadraoServicos();
  InserirPadraoOrdensServico();
  InserirPadraoProcessos();
  ExcluirInexistentesServicos();
  ExcluirInexistentesOrdensServico();
  ExcluirInexistentesProcessos();
  MarcarServicosRecalcular();
  MarcarServicosPendentes();

  Log("\tIniciando processamento...");
  // Any failure of the steps above or of this load propagates and ends the run before the batch.
  const std::vector<ServicoPendente> servicos = CarregarServicos();
  const int total = static_cast<int>(servicos.size());
  // SQLite gets the shared-transaction batch; other dialects run each order with every statement
  // committing on its own.
  if (conn_.dialect() == db::Dialect::SQLite) {
    // A stop request returns the batch size although not every order was calculated, and skips the
    // copy-back.
    if (!CalcularServicosEmTransacoes(servicos)) return total;
  } else {
    // SQL Server locks rows, not the database: each statement commits on its own and no order keeps the
    // rows it wrote locked against the suite's users.
    for (int i = 0; i < total; ++i) {
      if (terminado_ && terminado_()) return total;
      CalcularServico(servicos[i], i + 1, total);
    }
  }

  // The copy-back runs only with DDO active and only after every order of the batch was attempted.
  if (opcoes_.FDDOAtivo) AtualizarPrevisoes();
  Log("\tIndicadores de " + std::to_string(total) + " serviço(s) calculado(s) com êxito!");
  return total;
}

}  // namespace krx::engines::indicators
