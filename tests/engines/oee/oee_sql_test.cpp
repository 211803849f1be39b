// Every statement of the OEE engine translates and prepares on the production schema, for each level and
// period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/oee/oee_sql.h"
#include "tests/support/sql_coverage.h"

namespace krx::engines::oee {
namespace {

TEST(OeeSql, EveryStatementTranslatesAndPrepares) {
  // The company list goes in as literal SQL text, with two companies, so filters by company are
  // checked against a list of more than one value.
  const std::string empresas = "(1, 2)";
  std::vector<std::string> instrucoes = {sql::tiposMaquina(1), sql::maquinas(1)};
  // Each level adds eight statements (sensor hours with the flag off and on, finished processes,
  // one record lookup per period, insert, update), giving 26 with the two lookups.
  for (const ENivelOee nivel : {ENivelOee::Empresa, ENivelOee::TipoServico, ENivelOee::Maquina}) {
    instrucoes.push_back(sql::horasSensor(nivel, empresas, false));
    instrucoes.push_back(sql::horasSensor(nivel, empresas, true));
    instrucoes.push_back(sql::processosFinalizados(nivel, empresas));
    for (const EPeriodoOee periodo : {EPeriodoOee::Mensal, EPeriodoOee::Semanal, EPeriodoOee::Diario}) {
      instrucoes.push_back(sql::registro(nivel, periodo));
    }
    instrucoes.push_back(sql::inserirRegistro(nivel));
    instrucoes.emplace_back(sql::atualizarRegistro(nivel));
  }
  // Every collected statement is then checked against one production-schema database.
  testing::ProductionSchemaDb banco;
  for (const std::string& texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::oee
