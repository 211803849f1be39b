// Benchmark of the OEE engine: the first full run (daily, weekly and monthly walks from the base date for
// the company, every machine type and every machine) and a normal next run on a large generated production
// database on SQLite. Prints units per second and statements per unit, per period, and the first run's
// wall time against its goal.
//
// usage: oee_bench [--db FILE] [--seed S] [--base YYYY-MM-DD] [--keep FILE] [--now DAYS] [--profile N]
// Without --db a large database is generated into a temporary folder; with --db the file is copied there
// first, so the original is left untouched. The base date of the walks is 11 January 2021 (the engine's
// default) unless --base names another day. The folder is removed afterwards; --keep copies the calculated
// database to FILE first (to compare the values of two builds with bench/indicators/compare_databases.sh,
// with the clock frozen by --now at a date given as days since 1899-12-30). --profile N prints the N
// statement texts of the first run that took the most time.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "engines/oee/oee_calc.h"

namespace {

using krx::engines::oee::EPeriodoOee;

// The goals of the first full run on the large database: wall time, and resident memory no more than 20 %
// above the 11.2 MB measured with one transaction per unit.
constexpr double kMetaPrimeiraExecucao = 20.0;
constexpr double kMemoriaAntesMb = 11.2;

struct Medida {
  long long unidades = 0;
  double segundos = 0;
  double cpu = 0;
  std::uint64_t instrucoes = 0;
  int erros = 0;
};

Medida executar(krx::db::Connection& conn, EPeriodoOee periodo, krx::TDateTime base) {
  Medida m;
  krx::engines::oee::TCalculoOee calculo(conn, [&](const std::string& linha) {
    if (linha.find("Erro") != std::string::npos) ++m.erros;
  });
  const auto tempo = krx::bench::medir([&] { calculo.ExecutarCalculos(periodo, 1, base); });
  m.segundos = tempo.parede;
  m.cpu = tempo.cpu;
  m.instrucoes = tempo.instrucoes;
  m.unidades = calculo.UnidadesCalculadas();
  return m;
}

Medida imprimir(const char* titulo, const Medida (&m)[3]) {
  static const char* kNomes[] = {"daily", "weekly", "monthly"};
  std::printf("%s\n", titulo);
  Medida total;
  for (int i = 0; i < 3; ++i) {
    std::printf("  %-8s %7lld units  %7.2f s  %9.0f units/s  %5.1f statements/unit  CPU %.2f s\n", kNomes[i],
                m[i].unidades, m[i].segundos, m[i].segundos > 0 ? m[i].unidades / m[i].segundos : 0.0,
                m[i].unidades > 0 ? static_cast<double>(m[i].instrucoes) / m[i].unidades : 0.0, m[i].cpu);
    total.unidades += m[i].unidades;
    total.segundos += m[i].segundos;
    total.cpu += m[i].cpu;
    total.instrucoes += m[i].instrucoes;
    total.erros += m[i].erros;
  }
  std::printf("  %-8s %7lld units  %7.2f s  %9.0f units/s  %5.1f statements/unit  CPU %.2f s  (%llu statements, "
              "%d error lines)\n",
              "total", total.unidades, total.segundos, total.segundos > 0 ? total.unidades / total.segundos : 0.0,
              total.unidades > 0 ? static_cast<double>(total.instrucoes) / total.unidades : 0.0, total.cpu,
              static_cast<unsigned long long>(total.instrucoes), total.erros);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  krx::bench::TOpcoesBanco opcoes;
  krx::TDateTime base = krx::engines::oee::DataBasePadrao();
  std::filesystem::path manter;
  std::optional<krx::ScopedClock> relogio;
  for (int i = 1; i < argc; ++i) {
    if (krx::bench::lerOpcaoBanco(argc, argv, i, opcoes)) continue;
    const std::string_view a = argv[i];
    int ano = 0, mes = 0, dia = 0;
    if (a == "--base" && i + 1 < argc && std::sscanf(argv[++i], "%d-%d-%d", &ano, &mes, &dia) == 3) {
      base = krx::encodeDate(ano, mes, dia);
    } else if (a == "--keep" && i + 1 < argc) {
      manter = argv[++i];
    } else if (a == "--now" && i + 1 < argc) {
      relogio.emplace(std::stod(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: oee_bench [--db FILE] [--seed S] [--base YYYY-MM-DD] [--keep FILE] [--now DAYS] "
                           "[--profile N]\n");
      return 2;
    }
  }

  try {
    const krx::bench::TBancoBench banco("oee_bench", opcoes);
    krx::db::Connection conn = banco.abrir();
    // No last-calculated units: the first run walks every unit from the base date.
    conn.execute("delete from TINI where CHAVE like 'DT_ULT_CALC_OEE_%'");
    {
      krx::db::Query q(conn, "select (select count(*) from TSEN_APONT) as SENSOR, (select count(*) from TCTRL_PH) as "
                             "APONTAMENTOS, (select count(*) from TMAQUINA where coalesce(SENSORIZADA, 0) = 1 and "
                             "coalesce(INATIVO, 0) = 0) as MAQUINAS");
      q.open();
      std::printf("%lld sensor records, %lld closed bookings, %lld sensorised machines; base date %s\n",
                  static_cast<long long>(q.field("SENSOR").asInteger()),
                  static_cast<long long>(q.field("APONTAMENTOS").asInteger()),
                  static_cast<long long>(q.field("MAQUINAS").asInteger()),
                  std::to_string(static_cast<long long>(base)).c_str());
    }
    const EPeriodoOee periodos[] = {EPeriodoOee::Diario, EPeriodoOee::Semanal, EPeriodoOee::Mensal};
    Medida primeira[3], proxima[3];
    for (int i = 0; i < 3; ++i) primeira[i] = executar(conn, periodos[i], base);
    const Medida total = imprimir("first full run (every unit from the base date):", primeira);
    krx::bench::imprimirPerfil(opcoes, "the first full run");
    for (int i = 0; i < 3; ++i) proxima[i] = executar(conn, periodos[i], base);
    imprimir("next run (the stored last unit and the current one):", proxima);
    krx::bench::imprimirPerfil(opcoes, "the next run");
    std::printf("first full run: %.1f s wall, %.1f s CPU (goal: under %.0f s wall)  %s\n", total.segundos, total.cpu,
                kMetaPrimeiraExecucao, total.segundos < kMetaPrimeiraExecucao ? "met" : "NOT MET");
    krx::bench::imprimirMemoria(kMemoriaAntesMb);
    if (!manter.empty()) krx::bench::manterBanco(conn, banco.arquivo(), manter);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oee_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
