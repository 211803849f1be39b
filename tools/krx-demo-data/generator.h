// The demo and benchmark data generator: a registry database listing N production databases, each
// filled with an internally consistent job shop, and optionally the server's local configuration file.
// The same seed and base date give the same databases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/datetime.h"
#include "tools/krx-demo-data/table_writer.h"

namespace krx::demodata {

/// Size of a production database. Small: a handful of rows (tests). Demo: about 100 orders.
/// Large: at least 5,000 orders, 50,000 processes and 500,000 closed bookings (benchmarks).
enum class Scale { Small, Demo, Large };

std::optional<Scale> parseScale(std::string_view text);
std::string_view scaleName(Scale scale);

struct ProductionOptions {
  Scale scale = Scale::Demo;
  std::uint64_t seed = 1;
  /// The day the data describes as today (midnight): bookings end before it, open bookings started
  /// in the hours before it, due dates lie around it.
  TDateTime baseDate = 0.0;
};

/// Called after each table with its figures.
using ProgressFn = std::function<void(const TableFigures&)>;

/// Creates the production database `file` (an existing file is replaced) with the embedded schema and
/// fills it. Returns the figures of every table written, in writing order. Throws db::DbError or
/// std::runtime_error on failure.
std::vector<TableFigures> generateProduction(const std::filesystem::path& file, const ProductionOptions& options,
                                             const ProgressFn& progress = {});

struct RegistryEntry {
  std::string alias;                // TDatabase_Id
  std::filesystem::path database;   // absolute path of the production file
};

/// Creates the registry database `file` (an existing file is replaced) listing the entries with the
/// SQLite driver.
void writeRegistry(const std::filesystem::path& file, const std::vector<RegistryEntry>& entries);

/// Writes the server's local configuration file pointing at `registry` (SQLite driver) and at the broker
/// on `brokerHost` (and `brokerPort` when not 0). The file is created readable and writable by its owner only.
void writeLocalConfiguration(const std::filesystem::path& file, const std::filesystem::path& registry,
                             std::string_view brokerHost, int brokerPort = 0);

/// Removes a SQLite database file together with its journal, WAL and shared-memory files.
void removeDatabaseFile(const std::filesystem::path& file);

}  // namespace krx::demodata
