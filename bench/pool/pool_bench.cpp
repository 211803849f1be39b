// Physical connection opens of one database while its whole service set runs idle (the layer's own count,
// over a measured span after a warm-up), and what one connection renewal costs: a physical open against
// taking a pooled link, its liveness check and a trivial query, on the native and the ODBC path.
//
// usage: pool_bench [--seconds N] [--warmup N] [--no-costs]
// A demo-scale production database is generated into a temporary folder, which is removed afterwards.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "base/event_loop.h"
#include "bench/bench_support.h"
#include "db/connection.h"
#include "foundation/log_dispatch.h"
#include "foundation/register_log.h"
#include "services/servico.h"
#include "tools/krx-demo-data/generator.h"

namespace {

using Clock = std::chrono::steady_clock;

double nsPor(Clock::duration d, long long vezes) {
  return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(vezes);
}

template <class F>
double medirNs(long long vezes, F&& f) {
  const auto t0 = Clock::now();
  for (long long i = 0; i < vezes; ++i) f();
  return nsPor(Clock::now() - t0, vezes);
}

// What one renewal costs: a physical open and close, against taking the pooled link and giving it back
// (the liveness check included), the liveness check alone and a trivial query on the link.
void custos(const std::string& caminho, const krx::db::ConnectionDefinition& def) {
  auto& defs = krx::db::ConnectionDefinitions::instance();
  defs.addIfAbsent(def);
  const double abrir = medirNs(200, [&] { krx::db::Connection::open(def); });
  { krx::db::Connection aquecer = krx::db::Connection::openDefinition(def.name()); }
  const double emprestar = medirNs(100000, [&] { krx::db::Connection::openDefinition(def.name()); });
  krx::db::Connection c = krx::db::Connection::openDefinition(def.name());
  bool vivo = true;
  const double vivoNs = medirNs(100000, [&] { vivo = vivo && c.alive(); });
  const double consulta = medirNs(20000, [&] {
    krx::db::Query q(c, "select 1 as UM");
    q.open();
  });
  std::printf("%-7s physical open+close %9.1f us | pooled take+give back %6.2f us | liveness check %6.2f us%s | "
              "trivial query %6.2f us\n",
              caminho.c_str(), abrir / 1000.0, emprestar / 1000.0, vivoNs / 1000.0, vivo ? "" : " (DEAD?)",
              consulta / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  int segundos = 60, aquecimento = 5;
  bool medirCustos = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      segundos = std::stoi(argv[++i]);
    } else if (a == "--warmup" && i + 1 < argc) {
      aquecimento = std::stoi(argv[++i]);
    } else if (a == "--no-costs") {
      medirCustos = false;
    } else {
      std::fprintf(stderr, "usage: pool_bench [--seconds N] [--warmup N] [--no-costs]\n");
      return 2;
    }
  }
  const krx::bench::TPastaBench pastaBench("pool_bench");
  const auto& pasta = pastaBench.caminho();
  int resultado = 0;
  krx::base::EventLoop loop;
  try {
    std::filesystem::create_directories(pasta / "Log");
    krx::foundation::setLogFolder(pasta / "Log");
    krx::foundation::TRegisterLog::i().SetProperties({}, pasta / "Log", 30, "KRXProcessamentoServer");
    loop.start();
    krx::foundation::setLogEventLoop(&loop);

    const auto arquivo = pasta / "FABRICA1.db";
    krx::demodata::ProductionOptions geracao;
    geracao.scale = krx::demodata::Scale::Demo;
    geracao.baseDate = krx::dateOf(krx::now());
    krx::demodata::generateProduction(arquivo, geracao);
    krx::demodata::writeRegistry(pasta / "registry.db", {{"FABRICA1", arquivo}});
    auto& defs = krx::db::ConnectionDefinitions::instance();
    defs.addIfAbsent(krx::db::ConnectionDefinition(
        krx::services::kDefinicaoRegistro, {{"DriverID", "SQLite"}, {"Database", (pasta / "registry.db").string()}}));
    defs.addIfAbsent(krx::db::ConnectionDefinition(
        "FABRICA1", {{"DriverID", "SQLite"}, {"Database", arquivo.string()}, {"Pooled", "True"},
                     {"POOL_ExpireTimeout", "10000"}, {"POOL_MaximumItems", "10000"}}));
    defs.setActive(true);

    {
      krx::services::TServico servico("FABRICA1", nullptr);
      std::printf("engines running: %d; warm-up %d s, then %d s idle\n", servico.QuantidadeMotores(), aquecimento,
                  segundos);
      std::this_thread::sleep_for(std::chrono::seconds(aquecimento));
      const auto noAquecimento = krx::db::physicalOpens("FABRICA1");
      const auto inicio = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(segundos));
      const auto aberturas = krx::db::physicalOpens("FABRICA1") - noAquecimento;
      const double minutos = std::chrono::duration<double>(Clock::now() - inicio).count() / 60.0;
      std::printf("physical opens during start and warm-up: %llu\n", static_cast<unsigned long long>(noAquecimento));
      std::printf("physical opens while idle: %llu in %.1f s = %.1f per minute\n",
                  static_cast<unsigned long long>(aberturas), minutos * 60.0, static_cast<double>(aberturas) / minutos);
    }
    if (medirCustos) {
      custos("native", krx::db::ConnectionDefinition("CUSTO_NATIVO", {{"DriverID", "SQLite"},
                                                                      {"Database", arquivo.string()}}));
      try {
        custos("odbc", krx::db::ConnectionDefinition(
                           "CUSTO_ODBC", {{"DriverID", "SQLite"}, {"Database", arquivo.string()}, {"UseODBC", "True"}}));
      } catch (const std::exception& e) {
        std::printf("odbc    not measured: %s\n", e.what());
      }
    }
    defs.setActive(false);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pool_bench: %s\n", e.what());
    resultado = 1;
  }
  krx::foundation::setLogEventLoop(nullptr);
  loop.stop();
  return resultado;
}
