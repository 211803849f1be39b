// What the benchmarks share: wall and CPU time of a call with the statements it ran, the options that pick
// the production database (--db, --seed, --scale) and that database itself, generated or copied into a
// temporary folder that is removed at the end, so a file given with --db is never changed.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "db/connection.h"
#include "db/statement_profile.h"
#include "tools/krx-demo-data/generator.h"

namespace krx::bench {

using Relogio = std::chrono::steady_clock;

inline double segundos(Relogio::time_point inicio, Relogio::time_point fim) {
  return std::chrono::duration<double>(fim - inicio).count();
}

/// CPU seconds of the process so far (user and system).
inline double cpu() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(uso.ru_utime) + s(uso.ru_stime);
}

/// Wall time, CPU time and statements of one call.
struct TTempo {
  double parede = 0;
  double cpu = 0;
  std::uint64_t instrucoes = 0;
};

template <class F>
TTempo medir(F&& f) {
  const std::uint64_t instrucoes = db::statementCount();
  const double cpuInicio = cpu();
  const auto inicio = Relogio::now();
  f();
  return {segundos(inicio, Relogio::now()), cpu() - cpuInicio, db::statementCount() - instrucoes};
}

/// Where the database of a run comes from.
struct TOpcoesBanco {
  /// A file to copy; empty: generate one at `escala` with `semente`.
  std::filesystem::path origem;
  std::uint64_t semente = 1;
  demodata::Scale escala = demodata::Scale::Large;
  /// --profile N: the N statement texts that took the most time are printed (0: not profiled).
  std::size_t perfil = 0;
};

/// Takes argv[i] (and its value, advancing i) when it is --db FILE, --seed S, --profile N or, with
/// `aceitaEscala`, --scale NAME. False for any other argument; an unknown scale is reported on stderr and is false too.
inline bool lerOpcaoBanco(int argc, char** argv, int& i, TOpcoesBanco& opcoes, bool aceitaEscala = false) {
  const std::string_view a = argv[i];
  if (i + 1 >= argc) return false;
  if (a == "--db") {
    opcoes.origem = argv[++i];
  } else if (a == "--seed") {
    opcoes.semente = std::stoull(argv[++i]);
  } else if (a == "--profile") {
    opcoes.perfil = std::stoull(argv[++i]);
    if (opcoes.perfil > 0) db::enableStatementProfile();
  } else if (a == "--scale" && aceitaEscala) {
    const auto escala = demodata::parseScale(argv[++i]);
    if (!escala) {
      std::fprintf(stderr, "unknown scale %s\n", argv[i]);
      return false;
    }
    opcoes.escala = *escala;
  } else {
    return false;
  }
  return true;
}

/// The `quantos` statement texts that took the most time since the profile was last cleared (each text cut
/// to 200 characters), then clears it. Nothing without --profile.
inline void imprimirPerfil(const TOpcoesBanco& opcoes, const char* titulo) {
  if (opcoes.perfil == 0) return;
  const std::vector<db::StatementProfileEntry> perfil = db::statementProfile();
  double total = 0;
  for (const auto& p : perfil) total += p.seconds;
  std::printf("statement profile of %s: %.2f s executing in %zu texts\n", titulo, total, perfil.size());
  std::printf("  %8s %9s %8s  %s\n", "s", "runs", "us/run", "statement");
  for (std::size_t i = 0; i < perfil.size() && i < opcoes.perfil; ++i) {
    const auto& p = perfil[i];
    std::printf("  %8.3f %9llu %8.1f  %.200s\n", p.seconds, static_cast<unsigned long long>(p.runs),
                p.runs > 0 ? p.seconds * 1e6 / static_cast<double>(p.runs) : 0.0, p.sql.c_str());
  }
  db::clearStatementProfile();
}

/// Peak resident memory of the process so far, in MB.
inline double memoriaPicoMb() {
  rusage uso{};
  getrusage(RUSAGE_SELF, &uso);
  return static_cast<double>(uso.ru_maxrss) / 1024.0;
}

/// The peak resident memory against its goal: no more than 20 % above `antesMb`, the figure measured before
/// the speed work on the same run.
inline void imprimirMemoria(double antesMb) {
  const double pico = memoriaPicoMb();
  std::printf("peak resident memory: %.1f MB (goal: at most %.1f MB, 20 %% above %.1f MB before)  %s\n", pico,
              antesMb * 1.2, antesMb, pico <= antesMb * 1.2 ? "met" : "NOT MET");
}

/// Copies the calculated database `arquivo` to `destino`. The pool keeps the link open, and with it the
/// write-ahead log: the log is folded into the file first.
inline void manterBanco(db::Connection& conn, const std::filesystem::path& arquivo,
                        const std::filesystem::path& destino) {
  db::Query(conn, "PRAGMA wal_checkpoint(TRUNCATE)", db::SqlForm::Native).execute();
  std::filesystem::copy_file(arquivo, destino, std::filesystem::copy_options::overwrite_existing);
}

/// A temporary folder "krx_<nome>_<pid>" that is removed with the object (a folder left behind in /tmp after
/// a crash is harmless).
class TPastaBench {
 public:
  explicit TPastaBench(std::string_view nome)
      : pasta_(std::filesystem::temp_directory_path() /
               ("krx_" + std::string(nome) + "_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(pasta_);
  }
  ~TPastaBench() {
    std::error_code ignorado;
    std::filesystem::remove_all(pasta_, ignorado);
  }
  TPastaBench(const TPastaBench&) = delete;
  TPastaBench& operator=(const TPastaBench&) = delete;

  const std::filesystem::path& caminho() const { return pasta_; }

 private:
  std::filesystem::path pasta_;
};

/// Generates `arquivo` at `escala` with today as its base date, saying so on stdout.
inline void gerarBanco(const std::filesystem::path& arquivo, demodata::Scale escala, std::uint64_t semente) {
  demodata::ProductionOptions geracao;
  geracao.scale = escala;
  geracao.seed = semente;
  geracao.baseDate = dateOf(now());
  std::printf("generating the %s database into %s\n", std::string(demodata::scaleName(escala)).c_str(),
              arquivo.c_str());
  demodata::generateProduction(arquivo, geracao);
}

/// The production database of a run, "FABRICA1.db" in its own temporary folder, registered as the
/// connection definition "BENCH" (with `parametros` added to its definition).
class TBancoBench {
 public:
  TBancoBench(std::string_view nome, const TOpcoesBanco& opcoes,
              std::vector<std::pair<std::string, std::string>> parametros = {})
      : pasta_(nome) {
    if (opcoes.origem.empty()) {
      gerarBanco(arquivo(), opcoes.escala, opcoes.semente);
    } else {
      std::filesystem::copy_file(opcoes.origem, arquivo());
    }
    parametros.insert(parametros.begin(), {{"DriverID", "SQLite"}, {"Database", arquivo().string()}});
    db::ConnectionDefinitions::instance().addIfAbsent(db::ConnectionDefinition("BENCH", std::move(parametros)));
  }

  std::filesystem::path arquivo() const { return pasta_.caminho() / "FABRICA1.db"; }
  db::Connection abrir() const { return db::Connection::openDefinition("BENCH"); }

 private:
  TPastaBench pasta_;
};

}  // namespace krx::bench
