// Every statement of the periodic-statistics engine translates and prepares on the production schema: the
// queries open and the updates run on the engine's database; the insertion of a row prepares.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines/statistics/statistics_sql.h"
#include "statistics_fixture.h"
#include "tests/support/sql_coverage.h"

namespace krx::engines::statistics::testing {
namespace {

// The queries are built for companies (1, 2) and only opened. The five fixed statements are
// executed, and their effects stay in this test's database. The three extremoOee calls vary the
// column, the flag and the zero or non-zero numeric arguments.
TEST_F(EstatisticasTest, InstrucoesPreparamNoEsquemaDeProducao) {
  const std::string empresas = "(1, 2)";
  const std::vector<std::string> consultas = {
      sql::codigoKpi(1), sql::codigoKpi(2), sql::codigoKpi(3),
      sql::servicosConcluidos(empresas), sql::servicosConcluidosDtEntrega(empresas),
      sql::servicosIniciados(empresas), sql::maiorEsperaServico(empresas), sql::servicoMaiorEspera(empresas),
      sql::ordensConcluidas(empresas), sql::ordensIniciadas(empresas), sql::maiorEsperaOrdem(empresas),
      sql::ordemMaiorEspera(empresas), sql::processosConcluidos(empresas), sql::processosIniciados(empresas),
      sql::piorRelacaoTempo(empresas), sql::melhorRelacaoTempo(empresas), sql::horasSetup(empresas),
      sql::horasProducao(empresas), sql::horasTempoEspera(empresas), sql::horasMotivoParada(empresas),
      sql::processoMaiorEspera(empresas), sql::maiorTempoMotivoParada(empresas),
      sql::extremoOee(empresas, "PERFORMANCE", true, 3, 2024, 5, 20, 17),
      sql::extremoOee(empresas, "OEE", false, 2, 2024, 0, 20, 0),
      sql::extremoOee(empresas, "QUALIDADE", true, 1, 2024, 5, 0, 0),
  };
  // SCOPED_TRACE puts the statement text on any failure, so a broken query is named in the output.
  for (const std::string& texto : consultas) {
    SCOPED_TRACE(texto);
    db::Query q(conn_, texto);
    EXPECT_NO_THROW(q.open());
  }
  // These statements change rows, so they run with execute() instead of open().
  for (const std::string_view texto : {sql::kExcluirItensInvalidos, sql::kAtualizarServicos,
                                       sql::kAtualizarOrdens, sql::kAtualizarProcessos, sql::kAtualizarOee}) {
    SCOPED_TRACE(texto);
    db::Query q(conn_, std::string(texto));
    EXPECT_NO_THROW(q.execute());
  }
}

// kInserirKpi is only translated and prepared against the production schema. Nothing is inserted.
TEST(EstatisticasSql, InsercaoDaLinhaTraduzEPrepara) {
  krx::testing::ProductionSchemaDb banco;
  banco.expectTranslatesAndPrepares(sql::kInserirKpi);
}

}  // namespace
}  // namespace krx::engines::statistics::testing
