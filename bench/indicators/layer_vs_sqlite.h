// The database layer against the SQLite library on the same statements: the per-process lookups of an
// indicators run, run through db::Query as the engines run them, and through sqlite3 prepared once with
// their values bound.
#pragma once

#include <filesystem>

namespace krx::bench {

/// Runs the comparison on up to `processos` processes of the database and prints both timings.
void compararCamadaComSqlite(const std::filesystem::path& arquivo, int processos);

}  // namespace krx::bench
