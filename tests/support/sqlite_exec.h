// Plain SQLite text on a database file, for schemas and seed rows of the tests.
#pragma once

#include <filesystem>
#include <string>

namespace krx::testing {

/// Runs plain SQLite text (no T-SQL translation) on a file, created when missing, with the native library.
/// Throws std::runtime_error with SQLite's message and the text when a statement fails.
void execSqlite(const std::filesystem::path& file, const std::string& sql);

}  // namespace krx::testing
