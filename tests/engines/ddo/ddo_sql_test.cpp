// Every statement of the task-list (DDO) engine translates and prepares on the production schema, in each of
// its forms (full and planned candidate query, every ordering method, every grouping column).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/ddo/ddo_calc.h"
#include "engines/ddo/ddo_sql.h"
#include "tests/support/sql_coverage.h"

namespace krx::engines::ddo {
namespace {

// Collects every statement the engine builds, then translates and prepares each one in list order
// on one production-schema database.
TEST(DdoSql, EveryStatementTranslatesAndPrepares) {
  // The company filter is a parenthesised SQL list spliced into the statements that take
  // `empresas`.
  const std::string empresas = "(1, 2)";
  // The table name is built the same way the engine builds it for a database named BASE1.
  const std::string tabela = NomeTabelaTemporaria("BASE1");
  // Builders that take a number are called with one sample value each, which is enough to produce
  // their text.
  std::vector<std::string> instrucoes = {
      std::string(sql::kCfgServico), std::string(sql::kOpcoesMaquinas),
      sql::ConsultaPrimeiraOperacaoAberta(empresas), sql::ConsultaPrimeiraOperacaoApontada(empresas),
      // The temporary task table first: the statements that fill and read it prepare against it.
      sql::ExcluirTabelaTemporaria(tabela), sql::CriarTabelaTemporaria(tabela), sql::InserirTarefa(tabela),
      sql::CopiarTarefasNovas(tabela), std::string(sql::kZerarFilasMaquinas),
      sql::AtualizarTravasKpiProcessos(empresas), sql::ProcessosTravados(empresas),
      sql::ExcluirTarefasAntigas(empresas), std::string(sql::kExcluirTravasSemTarefa), sql::RenumerarCodigos(7),
      std::string(sql::kProcessoAnterior), std::string(sql::kAnteriorEmAberto),
      std::string(sql::kProcessosEmAbertoItem), std::string(sql::kNomeItem), std::string(sql::kFilhosItem),
      std::string(sql::kMaquinasAtivas), std::string(sql::kTiposMaquinaAtivos),
      sql::LiberarMaquinasSemApontamento(empresas), sql::MaquinasComApontamentoAberto(empresas),
      std::string(sql::kApontamentosAbertosMaquina), std::string(sql::kHorasParadasProcesso),
      std::string(sql::kHorasProcesso), std::string(sql::kGravarPrevisaoMaquina),
      std::string(sql::kGravarHorasUltrapassadas), sql::ZerarGargalosMaquinas(empresas),
      sql::ZerarGargalosTiposMaquina(empresas), sql::HorasFilaPorTipo(empresas),
      std::string(sql::kGravarHorasMediaFila), sql::OperacoesFilaPorMaquina(empresas),
      std::string(sql::kGravarOperacoesFila), sql::OperacoesFilaTipos(empresas), sql::HorasFilaTipos(empresas),
      sql::LimitesFilaMaquinas(empresas), sql::LimitesFilaTipos(empresas), sql::TarefasComProximaOperacao(empresas),
      sql::FecharLacunaInicio(1), std::string(sql::kMaquinasTiposLista), sql::TravasMaquina(empresas),
      std::string(sql::kGravarSequenciaTarefa), std::string(sql::kPrimeiraTarefaMaquina),
      std::string(sql::kTravarProcessoNaMaquina), std::string(sql::kExcluirCopiasTravadas),
      std::string(sql::kFilaRenumerar), std::string(sql::kRenumerarTarefa), sql::TarefasExcedentes(20),
      sql::ExcluirTarefasExcedentes(20), std::string(sql::kProcessosLista),
      std::string(sql::kGravarProcessoAnterior), std::string(sql::kApagarTarefasFinalizadas),
      std::string(sql::kFilasProcessos), sql::AtualizarMaquinasProcessos(empresas),
  };
  // Both candidate-query forms crossed with ordering methods 0 to 4 add ten statements.
  for (const bool completa : {false, true}) {
    for (int metodo = 0; metodo <= 4; ++metodo) {
      instrucoes.push_back(sql::ConsultaOperacoes(completa, empresas, metodo));
    }
  }
  // Both flags of the pending-materials query are crossed, adding four statements.
  for (const bool fabrica : {false, true}) {
    for (const bool ignorarRecusados : {false, true}) {
      instrucoes.push_back(sql::MateriaisPendentes(fabrica, ignorarRecusados));
    }
  }
  // The codes include the ends of each grouping range (5 and 14, 15 and 23) plus the fallback code
  // 0. Each code adds a queue statement and a reference statement for its column.
  for (const int codigo : {1, 2, 3, 4, 5, 14, 15, 23, 0}) {
    const std::string campo = CampoAgrupamento(codigo);
    instrucoes.push_back(sql::FilaAgrupamento(campo, empresas));
    instrucoes.push_back(sql::ReferenciaAgrupamento(campo));
  }
  // All statements run in one database, so the temporary table created earlier in the list exists
  // when later statements prepare.
  testing::ProductionSchemaDb banco;
  for (const std::string& texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::ddo
