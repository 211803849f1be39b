// Benchmark of the relevant-facts detection run and of the consolidation catch-up on a generated production
// database on SQLite: wall and CPU time, SQL statements and what each run wrote.
//
// usage: facts_bench [--scale demo|large] [--db FILE] [--seed S]
// The database is generated into a temporary folder (or --db copied there), which is removed afterwards.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "engines/consolidation/consolidacao.h"
#include "engines/facts/fatos_geracao.h"
#include "foundation/lookups.h"

namespace {

using krx::bench::medir;
using Medida = krx::bench::TTempo;

// First column of the first row as an integer, for the single count(*) queries below.
long long contar(krx::db::Connection& conn, const std::string& sql) {
  krx::db::Query q(conn, sql);
  q.open();
  return q.field(std::size_t{0}).asInteger();
}

}  // namespace

int main(int argc, char** argv) {
  krx::bench::TOpcoesBanco opcoes;
  for (int i = 1; i < argc; ++i) {
    // --scale is accepted here; any other unknown argument, or an option with no value, prints the
    // usage and returns 2.
    if (!krx::bench::lerOpcaoBanco(argc, argv, i, opcoes, true)) {
      std::fprintf(stderr, "usage: facts_bench [--scale demo|large] [--db FILE] [--seed S]\n");
      return 2;
    }
  }
  try {
    // The database and its temporary folder live until `banco` leaves the try block, so every
    // query below must finish inside it.
    const krx::bench::TBancoBench banco("facts_bench", opcoes);
    krx::db::Connection conn = banco.abrir();

    // The same state object serves both detection runs, so the second run starts from what the
    // first one left in it.
    krx::engines::facts::TEstadoFatosRelevantes estado;
    estado.FCfgFatoRelevanteList = krx::engines::facts::CarregarCfgFatosRelevantes(conn);
    int alertas = 0;
    // Each call builds a fresh generator over the same connection and state; its log drops every
    // line and its alert callback only counts.
    const auto detectar = [&] {
      krx::engines::facts::TGeracaoFatosRelevantes geracaoFatos(
          conn, estado, 0, [](const std::string&) {}, [&](const krx::engines::facts::TAlertaFato&) { ++alertas; });
      geracaoFatos.Executar();
    };
    // Counted before medir starts, so this query is not among the measured statements.
    const long long maquinas = contar(conn, "select count(*) from TMAQUINA where COD_EMPRESA = 1 and "
                                            "coalesce(INATIVO, 0) = 0 and coalesce(DDO_GERAR_FATO_RELEVANTE, 0) = 1");
    const Medida primeira = medir(detectar);
    // `alertas` keeps growing over both runs, so the second run's figure is the difference: 12
    // after the first and 12 after the second gives 0.
    const int alertasPrimeira = alertas;
    const Medida segunda = medir(detectar);
    std::printf("relevant facts (%lld machines checked)\n", maquinas);
    std::printf("  first run   %.3f s wall, %.3f s CPU, %llu statements, %d facts stored and announced\n",
                primeira.parede, primeira.cpu, static_cast<unsigned long long>(primeira.instrucoes), alertasPrimeira);
    std::printf("  second run  %.3f s wall, %.3f s CPU, %llu statements, %d facts (verification interval holds)\n",
                segunda.parede, segunda.cpu, static_cast<unsigned long long>(segunda.instrucoes),
                alertas - alertasPrimeira);

    int diasSensor = 0;
    // A log line that starts with the day-consolidation prefix (rfind at position 0 is a prefix
    // test) counts as one sensor-day.
    krx::engines::consolidation::TConsolidacao consolidacao(conn, [&](const std::string& linha) {
      if (linha.rfind("\tConsolidando dados do dia", 0) == 0) ++diasSensor;
    });
    const long long apontamentos = contar(conn, "select count(*) from TSEN_APONT");
    const Medida cons = medir([&] { consolidacao.ConsolidarPendentes(); });
    std::printf("consolidation catch-up (%lld activity bookings)\n", apontamentos);
    // The per-day figures are guarded against no sensor-days; 2.4 s over 40 days prints 60.0 ms.
    std::printf("  %.3f s wall, %.3f s CPU, %llu statements, %d sensor-days (%.1f ms and %.0f statements each)\n",
                cons.parede, cons.cpu, static_cast<unsigned long long>(cons.instrucoes), diasSensor,
                diasSensor > 0 ? cons.parede * 1000 / diasSensor : 0.0,
                diasSensor > 0 ? static_cast<double>(cons.instrucoes) / diasSensor : 0.0);
    // Booking rows with TURNO = -1 are the ones counted as fillers.
    std::printf("  %lld summaries, %lld fillers written\n", contar(conn, "select count(*) from TSEN_APONT_CONSO"),
                contar(conn, "select count(*) from TSEN_APONT where TURNO = -1"));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facts_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
