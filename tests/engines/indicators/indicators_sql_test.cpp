// Every statement of the order-indicators engine translates and prepares on the production schema.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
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

// The item lookups run for every item of every order: each must reach its rows through the item's key.
// An index on a company and a date once made SQLite answer the last booking's max() by walking all of the
// company's steps backwards, 3 ms an item on the large database.
TEST(IndicadoresSql, ItemLookupsSearchByTheWholeItemKey) {
  testing::ProductionSchemaDb banco;
  for (const std::string_view texto :
       {sql::kHorasPrevistasOrdemServico, sql::kHorasRealizadasOrdemServico, sql::kDtPrimeiroApontamentoOrdemServico,
        sql::kDtUltimoApontamentoOrdemServico, sql::kTempoEsperaOrdemServico, sql::kTotalHrsProducaoOrdemServico}) {
    const std::string plano = banco.queryPlan(texto);
    const std::string primeiroPasso = plano.substr(0, plano.find('\n'));
    EXPECT_NE(primeiroPasso.find("(COD_EMPRESA=? AND COD_OS=? AND COD_OS_AUX=?"), std::string::npos)
        << texto << "\n" << plano;
  }
}

// The material request lines of an item are updated through the request key: the inner list of the item's
// request lines is read once, not once per request line of the company (0.7 ms an item on the large
// database with DDO active).
TEST(IndicadoresSql, RequestLinesOfAnItemAreUpdatedThroughTheirKey) {
  testing::ProductionSchemaDb banco;
  const std::string plano = banco.queryPlan(sql::kAtualizarNecessidadeSolicitacaoMateriais);
  EXPECT_NE(plano.find("TSOL_MAX_1 (COD_EMPRESA=? AND GUID_LINHA=?)"), std::string::npos) << plano;
  EXPECT_EQ(plano.find("CORRELATED"), std::string::npos) << plano;
}

}  // namespace
}  // namespace krx::engines::indicators
