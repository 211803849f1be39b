// Helpers shared by the database layer's tests: a temporary folder per test and connection definitions
// for the two ways of reaching an SQLite file (native library, unixODBC with the SQLite ODBC driver).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "db/connection.h"

namespace krx::db::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "krx-db-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // best effort: a leftover temp folder harms nothing
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct NativeSqlite {
  static constexpr const char* kName = "native";
  static ConnectionDefinition definition(const std::filesystem::path& file, std::string name = "TEST") {
    return ConnectionDefinition(std::move(name), {{"DriverID", "SQLite"}, {"Database", file.string()}});
  }
};

struct OdbcSqlite {
  static constexpr const char* kName = "odbc";
  static ConnectionDefinition definition(const std::filesystem::path& file, std::string name = "TEST") {
    return ConnectionDefinition(std::move(name),
                                {{"DriverID", "SQLite"}, {"Database", file.string()}, {"UseODBC", "True"}});
  }
};

}  // namespace krx::db::testing
