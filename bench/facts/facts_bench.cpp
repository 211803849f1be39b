// Benchmark of the relevant-facts detection run and of the consolidation catch-up on a generated production
// database on SQLite: wall and CPU time, SQL statements and what each run wrote.
//
// usage: facts_bench [--scale demo|large] [--seed S]
// The database is generated into a temporary folder, which is removed afterwards.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "db/connection.h"
#include "engines/consolidation/consolidacao.h"
#include "engines/facts/fatos_geracao.h"
#include "foundation/lookups.h"
#include "tools/krx-demo-data/generator.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpu() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(uso.ru_utime) + s(uso.ru_stime);
}

struct Medida {
  double wall = 0, cpu = 0;
  std::uint64_t instrucoes = 0;
};

template <class F>
Medida medir(F&& f) {
  const auto t0 = Clock::now();
  const double c0 = cpu();
  const auto i0 = krx::db::statementCount();
  f();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), cpu() - c0, krx::db::statementCount() - i0};
}

long long contar(krx::db::Connection& conn, const std::string& sql) {
  krx::db::Query q(conn, sql);
  q.open();
  return q.field(std::size_t{0}).asInteger();
}

}  // namespace

int main(int argc, char** argv) {
  krx::demodata::Scale escala = krx::demodata::Scale::Large;
  std::uint64_t semente = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--scale" && i + 1 < argc) {
      const auto s = krx::demodata::parseScale(argv[++i]);
      if (!s) {
        std::fprintf(stderr, "unknown scale %s\n", argv[i]);
        return 2;
      }
      escala = *s;
    } else if (a == "--seed" && i + 1 < argc) {
      semente = std::stoull(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: facts_bench [--scale demo|large] [--seed S]\n");
      return 2;
    }
  }
  const auto pasta = std::filesystem::temp_directory_path() / ("krx_facts_bench_" + std::to_string(getpid()));
  int resultado = 0;
  try {
    std::filesystem::create_directories(pasta);
    const auto arquivo = pasta / "FABRICA1.db";
    krx::demodata::ProductionOptions geracao;
    geracao.scale = escala;
    geracao.seed = semente;
    geracao.baseDate = krx::dateOf(krx::now());
    std::printf("generating the %s database into %s\n", std::string(krx::demodata::scaleName(escala)).c_str(),
                arquivo.c_str());
    krx::demodata::generateProduction(arquivo, geracao);
    krx::db::ConnectionDefinitions::instance().addIfAbsent(
        krx::db::ConnectionDefinition("BENCH", {{"DriverID", "SQLite"}, {"Database", arquivo.string()}}));
    krx::db::Connection conn = krx::db::Connection::openDefinition("BENCH");

    krx::engines::facts::TEstadoFatosRelevantes estado;
    estado.FCfgFatoRelevanteList = krx::engines::facts::CarregarCfgFatosRelevantes(conn);
    int alertas = 0;
    const auto detectar = [&] {
      krx::engines::facts::TGeracaoFatosRelevantes geracaoFatos(
          conn, estado, 0, [](const std::string&) {}, [&](const krx::engines::facts::TAlertaFato&) { ++alertas; });
      geracaoFatos.Executar();
    };
    const long long maquinas = contar(conn, "select count(*) from TMAQUINA where COD_EMPRESA = 1 and "
                                            "coalesce(INATIVO, 0) = 0 and coalesce(DDO_GERAR_FATO_RELEVANTE, 0) = 1");
    const Medida primeira = medir(detectar);
    const int alertasPrimeira = alertas;
    const Medida segunda = medir(detectar);
    std::printf("relevant facts (%lld machines checked)\n", maquinas);
    std::printf("  first run   %.3f s wall, %.3f s CPU, %llu statements, %d facts stored and announced\n",
                primeira.wall, primeira.cpu, static_cast<unsigned long long>(primeira.instrucoes), alertasPrimeira);
    std::printf("  second run  %.3f s wall, %.3f s CPU, %llu statements, %d facts (verification interval holds)\n",
                segunda.wall, segunda.cpu, static_cast<unsigned long long>(segunda.instrucoes),
                alertas - alertasPrimeira);

    int diasSensor = 0;
    krx::engines::consolidation::TConsolidacao consolidacao(conn, [&](const std::string& linha) {
      if (linha.rfind("\tConsolidando dados do dia", 0) == 0) ++diasSensor;
    });
    const long long apontamentos = contar(conn, "select count(*) from TSEN_APONT");
    const Medida cons = medir([&] { consolidacao.ConsolidarPendentes(); });
    std::printf("consolidation catch-up (%lld activity bookings)\n", apontamentos);
    std::printf("  %.3f s wall, %.3f s CPU, %llu statements, %d sensor-days (%.1f ms and %.0f statements each)\n",
                cons.wall, cons.cpu, static_cast<unsigned long long>(cons.instrucoes), diasSensor,
                diasSensor > 0 ? cons.wall * 1000 / diasSensor : 0.0,
                diasSensor > 0 ? static_cast<double>(cons.instrucoes) / diasSensor : 0.0);
    std::printf("  %lld summaries, %lld fillers written\n", contar(conn, "select count(*) from TSEN_APONT_CONSO"),
                contar(conn, "select count(*) from TSEN_APONT where TURNO = -1"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facts_bench: %s\n", e.what());
    resultado = 1;
  }
  std::error_code ec;
  std::filesystem::remove_all(pasta, ec);
  return resultado;
}
