// Every statement of the order-indicators engine translates and prepares on the production schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/indicators/indicators_sql.h"
#include "tests/support/sql_coverage.h"

namespace krx::engines::indicators {
namespace {

TEST(IndicadoresSql, EveryStatementTranslatesAndPrepares) {
  const std::string empresas = "(1, 2)";
  const std::vector<std::string> instrucoes = {
      std::string(sql::kInserirPadraoServicos), std::string(sql::kInserirPadraoOrdensServico),
      std::string(sql::kInserirPadraoProcessos), std::string(sql::kExcluirInexistentesServicos),
      std::string(sql::kExcluirInexistentesOrdensServico), std::string(sql::kExcluirInexistentesProcessos),
      std::string(sql::kMarcarRecalcularServicos), std::string(sql::kMarcarRecalcularOrdensServico),
      std::string(sql::kLimparRecalcularServicos), std::string(sql::kLimparRecalcularOrdensServico),
      sql::marcarServicosPendentes(empresas), sql::carregarServicos(10, empresas),
      std::string(sql::kCarregarOrdensServico), std::string(sql::kCarregarProcessos),
      sql::atualizarServicosPrevisao(empresas), sql::atualizarOrdensServicoPrevisao(empresas),
      sql::atualizarProcessosPrevisao(empresas), std::string(sql::kDtPrimeiroApontamentoTerceiro),
      std::string(sql::kDtPrimeiroApontamento), std::string(sql::kAtualizarProcesso),
      std::string(sql::kHorasPrevistasOrdemServico), std::string(sql::kHorasRealizadasOrdemServico),
      std::string(sql::kDtPrimeiroApontamentoOrdemServico), std::string(sql::kDtUltimoApontamentoOrdemServico),
      std::string(sql::kTempoEsperaOrdemServico), std::string(sql::kTotalHrsProducaoOrdemServico),
      std::string(sql::kAtualizarOrdemServico), std::string(sql::kHorasPrevistasServico),
      std::string(sql::kHorasRealizadasServico), std::string(sql::kDataPrevisaoEntregaServico),
      std::string(sql::kValorServico), std::string(sql::kTempoEsperaServico),
      std::string(sql::kDatasOrdensServicoDoServico), std::string(sql::kAtualizarServico),
      std::string(sql::kPrevisaoServico), std::string(sql::kDuracaoProcessosOrdemServico),
      std::string(sql::kPreencherDtPrevistaOrdemServico), std::string(sql::kCarregarEstruturaOrdensServico),
      std::string(sql::kDataLimiteServico), std::string(sql::kAtualizarDatasPrevistasProcesso),
      std::string(sql::kAtualizarNecessidadeListaMateriais),
      std::string(sql::kAtualizarNecessidadeSolicitacaoMateriais), std::string(sql::kPrevisaoOrdemServico),
      std::string(sql::kCfgDdo),
  };
  testing::ProductionSchemaDb banco;
  for (const std::string& texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::indicators
