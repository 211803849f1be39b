// Every statement of the historical-statistics engine translates and prepares on the production schema, for
// both weekly-row tables and every period of the company rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/historical_statistics/historical_calc_internal.h"
#include "engines/historical_statistics/historical_sql.h"
#include "tests/support/sql_coverage.h"

namespace krx::engines::historical_statistics {
namespace {

// Builds every statement the engine uses, including the builders fed with sample arguments. Each
// one is checked to translate and prepare against the production schema, so a renamed column fails
// here.
TEST(EstatisticaHistoricaSql, EveryStatementTranslatesAndPrepares) {
  // A parenthesised company list that the builders paste verbatim into an in clause.
  const std::string empresas = "(1, 2)";
  // A filter of week pairs joined with or, in the shape the band query expects.
  const std::string semanas = "((ANO = 2024) and (SEMANA = 3)) or ((ANO = 2024) and (SEMANA = 4))";
  std::vector<std::string> instrucoes = {
      std::string(sql::kOpcoes), std::string(sql::kDiasObjetivoFila), std::string(sql::kGravarDiasObjetivoFila),
      std::string(sql::kMaquinas), std::string(sql::kTiposServico), std::string(sql::kSubGrupos),
      sql::amostrasMaquina(empresas), sql::amostrasTipoServico(empresas), sql::amostrasSubGrupo(empresas),
      std::string(sql::kAtualizarMaquina), std::string(sql::kAtualizarTipoServico),
      std::string(sql::kAtualizarSubGrupo), std::string(sql::kAtualizarSubGrupoTakt), std::string(sql::kCfgFilaDdo),
      std::string(sql::kSequenciaFilaDdo), std::string(sql::kInserirCfgFilaDdo),
      std::string(sql::kAtualizarCfgFilaDdo), std::string(sql::kHorasAtrasadas), std::string(sql::kProducaoSemanal),
      std::string(sql::kAumentarNivelConfianca), std::string(sql::kDiminuirNivelConfianca),
      sql::ultimaEntrega(empresas), sql::passosPrevistosMaquina(empresas),
      sql::passosPrevistosTipoServico(empresas), std::string(sql::kTemposEmpresa), std::string(sql::kInserirKpi),
      std::string(sql::kAtualizarKpiPool), std::string(sql::kAtualizarKpiProducao),
  };
  // Each Kpi entry gives a weekly table with its key and name columns and a service type, covering
  // both the machine and the service-type weekly tables.
  for (const Kpi& kpi : {kKpiMaquina, kKpiTipoServico}) {
    instrucoes.push_back(sql::localizarSemana(kpi.tabela, kpi.colunaItem));
    instrucoes.push_back(sql::inserirSemana(kpi.tabela, kpi.colunaItem, kpi.colunaNome));
    instrucoes.push_back(sql::atualizarSemana(kpi.tabela));
    instrucoes.push_back(sql::horasSetup(empresas, kpi.tipoServico));
    instrucoes.push_back(sql::horasProducao(empresas, kpi.tipoServico));
    instrucoes.push_back(sql::horasParada(empresas, kpi.tipoServico));
    instrucoes.push_back(sql::amostrasBanda(kpi.tabela, kpi.colunaItem, semanas));
    instrucoes.push_back(sql::atualizarBanda(kpi.tabela));
    instrucoes.push_back(sql::adicionarHorasPrevistas(kpi.tabela, kpi.colunaItem));
    instrucoes.push_back(sql::horasPrevistasSemana(kpi.tabela));
    instrucoes.push_back(sql::gravarSaldo(kpi.tabela));
  }
  // Indicator types 1, 2 and 3 are the month, week and day rows of TKPI.
  for (const int tipoIndicador : {1, 2, 3}) instrucoes.push_back(sql::localizarKpi(tipoIndicador));
  testing::ProductionSchemaDb banco;
  for (const std::string& texto : instrucoes) banco.expectTranslatesAndPrepares(texto);
}

}  // namespace
}  // namespace krx::engines::historical_statistics
