// Benchmark of the order-indicators run: recalculates a batch of pending orders of a large generated
// production database on SQLite and prints orders per second and SQL statements per order, then compares
// the database layer with sqlite3 itself on the per-process lookups.
//
// usage: indicators_bench [--db FILE] [--orders N] [--seed S] [--factory] [--ddo] [--malloc-default]
//                         [--keep FILE] [--now DAYS] [--orders-per-transaction N] [--transaction-ms T]
//                         [--mmap BYTES] [--profile N]
// Without --db a large database is generated into a temporary folder; with --db the file is copied there
// first, so the original is left untouched. The folder is removed afterwards; --keep copies the calculated
// database to FILE first (to compare the values of two builds, with the clock frozen by --now at a date
// given as days since 1899-12-30). The process keeps freed heap memory as the server does; --malloc-default
// leaves glibc's default instead. --orders-per-transaction and --transaction-ms bound the transactions of
// the batch (the engine's defaults otherwise); --mmap reads the file through a memory map of that size.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory.h"
#include "bench/bench_support.h"
#include "bench/indicators/layer_vs_sqlite.h"
#include "db/connection.h"
#include "engines/indicators/indicators_calc.h"

namespace {

// The machine may be shared: CPU time is printed beside wall time, which alone can mislead.
using Clock = krx::bench::Relogio;
using krx::bench::cpu;
using krx::bench::segundos;

struct Medida {
  int servicos = 0;
  double total = 0;        // whole run
  double preparacao = 0;   // maintained rows, marks and the batch query (steps 1 to 9)
  double cpuServicos = 0;
  std::uint64_t instrucoesPreparacao = 0;
  std::uint64_t instrucoesServicos = 0;
  int erros = 0;
};

Medida executar(krx::db::Connection& conn, const krx::engines::indicators::OpcoesIndicadores& opcoes) {
  Medida m;
  Clock::time_point inicioServicos{};
  double cpuInicioServicos = 0;
  std::uint64_t instrucoesInicioServicos = 0;
  const std::uint64_t instrucoesInicio = krx::db::statementCount();
  auto log = [&](const std::string& linha) {
    if (inicioServicos == Clock::time_point{} && linha.rfind("\tCalculando indicadores do serviço", 0) == 0) {
      inicioServicos = Clock::now();
      cpuInicioServicos = cpu();
      instrucoesInicioServicos = krx::db::statementCount();
    }
    if (linha.find("ERRO") != std::string::npos || linha.find("Erro") != std::string::npos) ++m.erros;
  };
  krx::engines::indicators::TCalculoIndicadores calculo(conn, opcoes, log);
  const auto inicio = Clock::now();
  m.servicos = calculo.CalcularIndicadores();
  const auto fim = Clock::now();
  const double cpuFim = cpu();
  const std::uint64_t instrucoesFim = krx::db::statementCount();
  if (inicioServicos == Clock::time_point{}) {
    inicioServicos = fim;
    cpuInicioServicos = cpuFim;
    instrucoesInicioServicos = instrucoesFim;
  }
  m.total = segundos(inicio, fim);
  m.preparacao = segundos(inicio, inicioServicos);
  m.cpuServicos = cpuFim - cpuInicioServicos;
  m.instrucoesPreparacao = instrucoesInicioServicos - instrucoesInicio;
  m.instrucoesServicos = instrucoesFim - instrucoesInicioServicos;
  return m;
}

// The goals on the large database: orders per second of each batch, and resident memory no more than 20 %
// above what was measured before the speed work.
constexpr double kMetaPadrao = 1200;
constexpr double kMetaDdo = 800;
constexpr double kMemoriaAntesMb = 12.9;
constexpr double kMemoriaAntesDdoMb = 13.0;

double servicosPorSegundo(const Medida& m) {
  const double tempo = m.total - m.preparacao;
  return tempo > 0 ? m.servicos / tempo : 0.0;
}

void imprimir(const char* titulo, const Medida& m) {
  const double tempoServicos = m.total - m.preparacao;
  std::printf("%s\n", titulo);
  std::printf("  orders calculated          %d\n", m.servicos);
  std::printf("  whole run                  %.2f s\n", m.total);
  std::printf("  steps before the orders    %.2f s, %llu statements\n", m.preparacao,
              static_cast<unsigned long long>(m.instrucoesPreparacao));
  if (m.servicos > 0) {
    std::printf("  orders                     %.2f s, %.1f orders/s\n", tempoServicos,
                tempoServicos > 0 ? m.servicos / tempoServicos : 0.0);
    std::printf("  CPU time of the orders     %.2f s, %.1f orders per CPU second\n", m.cpuServicos,
                m.cpuServicos > 0 ? m.servicos / m.cpuServicos : 0.0);
    std::printf("  statements per order       %.1f\n", static_cast<double>(m.instrucoesServicos) / m.servicos);
  }
  std::printf("  error lines logged         %d\n", m.erros);
}

}  // namespace

int main(int argc, char** argv) {
  krx::bench::TOpcoesBanco banco;
  std::filesystem::path manter;
  bool memoriaPadrao = false;
  int pedidos = 1000;
  krx::engines::indicators::OpcoesIndicadores opcoes;
  std::optional<krx::ScopedClock> relogio;
  std::string mmap = "0";
  for (int i = 1; i < argc; ++i) {
    if (krx::bench::lerOpcaoBanco(argc, argv, i, banco)) continue;
    const std::string_view a = argv[i];
    if (a == "--orders" && i + 1 < argc) {
      pedidos = std::stoi(argv[++i]);
    } else if (a == "--factory") {
      opcoes.FIsFactory = true;
    } else if (a == "--malloc-default") {
      memoriaPadrao = true;
    } else if (a == "--keep" && i + 1 < argc) {
      manter = argv[++i];
    } else if (a == "--now" && i + 1 < argc) {
      relogio.emplace(std::stod(argv[++i]));
    } else if (a == "--orders-per-transaction" && i + 1 < argc) {
      opcoes.transacao.units = std::stoi(argv[++i]);
    } else if (a == "--transaction-ms" && i + 1 < argc) {
      opcoes.transacao.duration = std::chrono::milliseconds(std::stoi(argv[++i]));
    } else if (a == "--mmap" && i + 1 < argc) {
      mmap = argv[++i];
    } else if (a == "--ddo") {
      opcoes.FDDOAtivo = true;
      opcoes.FDDOAtualizarDtNecessidade = true;
    } else {
      std::fprintf(stderr,
                   "usage: indicators_bench [--db FILE] [--orders N] [--seed S] [--factory] [--ddo] "
                   "[--malloc-default] [--keep FILE] [--now DAYS] [--orders-per-transaction N] "
                   "[--transaction-ms T] [--mmap BYTES] [--profile N]\n");
      return 2;
    }
  }
  opcoes.FQtdeServicosPorExec = pedidos;
  if (!memoriaPadrao) krx::base::keepFreedMemory();

  try {
    const krx::bench::TBancoBench bancoBench("indicators_bench", banco, {{"MmapSize", mmap}});
    const auto arquivo = bancoBench.arquivo();
    krx::db::Connection conn = bancoBench.abrir();
    std::printf("batch of %d orders, %s variant%s; transactions of at most %d orders or %lld ms; mmap %s bytes\n",
                pedidos, opcoes.FIsFactory ? "factory" : "normal", opcoes.FDDOAtivo ? ", DDO active" : "",
                opcoes.transacao.units, static_cast<long long>(opcoes.transacao.duration.count()), mmap.c_str());

    const Medida primeira = executar(conn, opcoes);
    imprimir("first run (default KPI rows created, every order pending):", primeira);
    krx::bench::imprimirPerfil(banco, "the first run");
    const Medida segunda = executar(conn, opcoes);
    imprimir("second run (next batch of pending orders):", segunda);
    krx::bench::imprimirPerfil(banco, "the second run");
    const double meta = opcoes.FDDOAtivo ? kMetaDdo : kMetaPadrao;
    const double pior = std::min(servicosPorSegundo(primeira), servicosPorSegundo(segunda));
    std::printf("orders per second: %.0f first run, %.0f second run (goal%s: at least %.0f)  %s\n",
                servicosPorSegundo(primeira), servicosPorSegundo(segunda), opcoes.FDDOAtivo ? " with DDO active" : "",
                meta, pior >= meta ? "met" : "NOT MET");
    krx::bench::imprimirMemoria(opcoes.FDDOAtivo ? kMemoriaAntesDdoMb : kMemoriaAntesMb);
    if (!manter.empty()) krx::bench::manterBanco(conn, arquivo, manter);
    conn.close();
    krx::bench::compararCamadaComSqlite(arquivo, 2000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "indicators_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
