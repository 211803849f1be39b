// Benchmark of the large demo-data generation: builds one production database of the large scale and
// prints rows and seconds per table and in total.
//
// usage: demo_data_bench [--scale small|demo|large] [--seed S] [--keep DIR]
// Without --keep the database goes to a temporary folder that is removed afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/datetime.h"
#include "tools/krx-demo-data/generator.h"

int main(int argc, char** argv) {
  using namespace krx::demodata;
  ProductionOptions options;
  options.scale = Scale::Large;
  options.seed = 1;
  // A fixed base date rather than today, so two runs with the same scale and seed start their data
  // from the same day.
  options.baseDate = krx::encodeDate(2024, 3, 15);
  std::filesystem::path keep;
  // Every option takes a value, so arguments are read in pairs; a last argument with no value
  // after it is never read. With argc 4, i = 1 handles argv[1] and argv[2], then i = 3 fails 3 + 1
  // < 4 and argv[3] is dropped.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    // An unknown scale name fails parseScale, falls through to the usage branch and ends the run
    // with 2.
    if (option == "--scale" && parseScale(argv[i + 1])) {
      options.scale = *parseScale(argv[i + 1]);
    } else if (option == "--seed") {
      options.seed = std::stoull(argv[i + 1]);
    } else if (option == "--keep") {
      keep = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: demo_data_bench [--scale small|demo|large] [--seed S] [--keep DIR]\n");
      return 2;
    }
  }
  // Without --keep the folder name carries the process id, so runs side by side do not share a
  // folder.
  const std::filesystem::path dir =
      keep.empty() ? std::filesystem::temp_directory_path() / ("krx_demo_data_bench_" + std::to_string(getpid()))
                   : keep;
  try {
    std::filesystem::create_directories(dir);
    const auto file = dir / "FABRICA1.db";
    std::printf("generating scale %s into %s\n", std::string(scaleName(options.scale)).c_str(), file.c_str());
    const auto start = std::chrono::steady_clock::now();
    // The callback fires as each table is done; the flush makes the progress line appear at once
    // even when stdout is a pipe.
    const auto figures = generateProduction(file, options, [](const TableFigures& f) {
      std::printf("  %-28s %9lld rows %8.2f s\n", f.table.c_str(), static_cast<long long>(f.rows), f.seconds);
      std::fflush(stdout);
    });
    const std::chrono::duration<double> total = std::chrono::steady_clock::now() - start;
    long long rows = 0;
    for (const auto& f : figures) rows += f.rows;
    // Row count of one table by name from the returned figures, 0 when that table is not among
    // them.
    auto count = [&](std::string_view table) {
      for (const auto& f : figures) {
        if (f.table == table) return static_cast<long long>(f.rows);
      }
      return 0LL;
    };
    std::printf("orders %lld, items %lld, processes %lld, closed bookings %lld, open bookings %lld\n", count("TOS"),
                count("TOS_AUX"), count("TPRO_PRO"), count("TCTRL_PH"), count("TAPONTA_ABERTO"));
    // The file size is in decimal megabytes (bytes / 1e6).
    std::printf("total: %zu tables, %lld rows, %.2f s (%.0f rows/s), file %.1f MB\n", figures.size(), rows,
                total.count(), static_cast<double>(rows) / total.count(),
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "demo_data_bench: %s\n", e.what());
    // The folder is removed on failure too, but a --keep folder is left in place in both cases.
    if (keep.empty()) std::filesystem::remove_all(dir);
    return 1;
  }
  if (keep.empty()) std::filesystem::remove_all(dir);
  return 0;
}
