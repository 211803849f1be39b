// Benchmark of one full task-list run (DDO active, alternative machine types present) on generated
// production databases on SQLite: prints candidate rows per second, statements per candidate row, the time of
// the generation and the wall time of the whole run.
//
// usage: ddo_bench [--scale demo|large|both] [--db FILE] [--seed S] [--log]
// --log prints every line of the engine log with the seconds since the start of the run.
// The generated databases have no order-indicators results yet; the benchmark fills what that engine would
// have left (the KPI rows of items and processes, the minimum start dates of the items) before the run, so
// that every open item is a candidate. With --db the file is copied first and used as it is.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_support.h"
#include "engines/ddo/ddo_calc.h"

namespace {

using Clock = krx::bench::Relogio;
using krx::bench::segundos;

// What an order-indicators run leaves behind: KPI rows and minimum start dates (the approval date).
void prepararIndicadores(krx::db::Connection& conn) {
  conn.execute(
      "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL, "
      "PCP_DT_ULT_ATU_INDICADOR) select TOS_AUX.COD_EMPRESA, TOS_AUX.COD_OS, TOS_AUX.CODIGO, TOS.DT_APROVACAO, 0, "
      "GETDATE() from TOS_AUX inner join TOS on (TOS.COD_EMPRESA = TOS_AUX.COD_EMPRESA) and (TOS.CODIGO = "
      "TOS_AUX.COD_OS) where not exists (select 1 from TKPI_OS_AUX K where K.COD_EMPRESA = TOS_AUX.COD_EMPRESA and "
      "K.COD_OS = TOS_AUX.COD_OS and K.COD_OS_AUX = TOS_AUX.CODIGO)");
  conn.execute(
      "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_ULT_ATU_INDICADOR) select "
      "TPRO_PRO.COD_EMPRESA, TPRO_PRO.COD_OS, TPRO_PRO.COD_OS_AUX, TPRO_PRO.CODIGO, GETDATE() from TPRO_PRO where not "
      "exists (select 1 from TKPI_PRO_PRO K where K.COD_EMPRESA = TPRO_PRO.COD_EMPRESA and K.COD_OS = TPRO_PRO.COD_OS "
      "and K.COD_OS_AUX = TPRO_PRO.COD_OS_AUX and K.COD_PROCESSO = TPRO_PRO.CODIGO)");
  conn.execute("update TCFG_SER set DDO_ATIVO = 1 where COD_EMPRESA = 1");
}

bool g_mostrarLog = false;

int medir(const std::filesystem::path& arquivo, const std::string& titulo) {
  const std::string nome = "BENCH_" + titulo;
  krx::db::ConnectionDefinitions::instance().addIfAbsent(
      krx::db::ConnectionDefinition(nome, {{"DriverID", "SQLite"}, {"Database", arquivo.string()}}));
  krx::db::Connection conn = krx::db::Connection::openDefinition(nome);
  prepararIndicadores(conn);

  int erros = 0;
  Clock::time_point inicioGeracao{}, fimGeracao{};
  std::uint64_t instrucoesGeracao = 0, instrucoesFimGeracao = 0;
  const auto inicioLog = Clock::now();
  auto log = [&](const std::string& linha) {
    if (g_mostrarLog && !linha.empty()) std::printf("%8.2f %s\n", segundos(inicioLog, Clock::now()), linha.c_str());
    if (linha == "\tCarregando operações do banco de dados...") {
      inicioGeracao = Clock::now();
      instrucoesGeracao = krx::db::statementCount();
    }
    if (linha.find("operação(ões) processada(s) com êxito!") != std::string::npos) {
      fimGeracao = Clock::now();
      instrucoesFimGeracao = krx::db::statementCount();
    }
    if (linha.find("ERRO") != std::string::npos || linha.find("Erro") != std::string::npos) ++erros;
  };
  krx::engines::ddo::OpcoesDdo opcoes;
  opcoes.FTabelaTemporaria = krx::engines::ddo::NomeTabelaTemporaria(nome);
  krx::engines::ddo::TCalculoDdo calculo(conn, opcoes, log);
  const auto execucao = krx::bench::medir([&] { calculo.Executar(); });

  const auto& e = calculo.Estatisticas();
  const double geracao = segundos(inicioGeracao, fimGeracao);
  const auto tarefas = [&] {
    krx::db::Query q(conn, "select count(*) as N from TLISTA_TAREFA");
    q.open();
    return q.field("N").asInteger();
  }();
  std::printf("%s\n", titulo.c_str());
  std::printf("  machines                   %zu\n", calculo.OpcoesMaquinas().size());
  std::printf("  candidate rows             %lld\n", static_cast<long long>(e.linhasCandidatas));
  std::printf("  task rows inserted         %lld (%lld in the list after the run)\n",
              static_cast<long long>(e.tarefasInseridas), static_cast<long long>(tarefas));
  std::printf("  generation (steps 3 to 6)  %.2f s, %.0f candidate rows/s\n", geracao,
              geracao > 0 ? static_cast<double>(e.linhasCandidatas) / geracao : 0.0);
  std::printf("  statements per candidate   %.2f (generation: %llu statements)\n",
              e.linhasCandidatas > 0
                  ? static_cast<double>(instrucoesFimGeracao - instrucoesGeracao) / static_cast<double>(e.linhasCandidatas)
                  : 0.0,
              static_cast<unsigned long long>(instrucoesFimGeracao - instrucoesGeracao));
  std::printf("  other steps                %.2f s\n", execucao.parede - geracao);
  std::printf("  whole run                  %.2f s, %llu statements, %.2f s CPU\n", execucao.parede,
              static_cast<unsigned long long>(execucao.instrucoes), execucao.cpu);
  std::printf("  error lines logged         %d\n", erros);
  return erros == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string escala = "both";
  krx::bench::TOpcoesBanco opcoes;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      escala = argv[++i];
    } else if (a == "--log") {
      g_mostrarLog = true;
    } else if (!krx::bench::lerOpcaoBanco(argc, argv, i, opcoes)) {
      std::fprintf(stderr, "usage: ddo_bench [--scale demo|large|both] [--db FILE] [--seed S] [--log]\n");
      return 2;
    }
  }
  try {
    const krx::bench::TPastaBench pasta("ddo_bench");
    if (!opcoes.origem.empty()) {
      const auto arquivo = pasta.caminho() / "BASE.db";
      std::filesystem::copy_file(opcoes.origem, arquivo);
      return medir(arquivo, opcoes.origem.filename().string());
    }
    int resultado = 0;
    std::vector<krx::demodata::Scale> escalas;
    if (escala == "demo" || escala == "both") escalas.push_back(krx::demodata::Scale::Demo);
    if (escala == "large" || escala == "both") escalas.push_back(krx::demodata::Scale::Large);
    for (const auto s : escalas) {
      const auto arquivo = pasta.caminho() / (std::string(krx::demodata::scaleName(s)) + ".db");
      krx::bench::gerarBanco(arquivo, s, opcoes.semente);
      resultado |= medir(arquivo, std::string(krx::demodata::scaleName(s)));
    }
    return resultado;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ddo_bench: %s\n", e.what());
    return 1;
  }
}
