// The embedded (SQLite) database schema, compiled into the program from schema/registry.sql and
// schema/production.sql, for the tools and tests that create databases.
#pragma once

#include <filesystem>
#include <string_view>

namespace krx::schema {

/// DDL of the registry database (table TDatabase). Plain SQLite, not T-SQL.
std::string_view registryDdl();

/// DDL of a production database (every table the server reads or writes, with its indexes).
std::string_view productionDdl();

/// Creates the file when missing and applies `ddl` to it with the native SQLite library (outside the
/// T-SQL translation). The statements use "if not exists", so applying twice is harmless.
/// Throws std::runtime_error with SQLite's message on failure.
void applyToFile(const std::filesystem::path& file, std::string_view ddl);

}  // namespace krx::schema
