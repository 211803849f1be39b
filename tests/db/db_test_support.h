// Helpers shared by the database layer's tests: a temporary folder per test and connection definitions
// for the two ways of reaching an SQLite file (native library, unixODBC with the SQLite ODBC driver).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "db/connection.h"
#include "tests/support/temp_dir.h"

namespace krx::db::testing {

using TempDir = krx::testing::TempDir;

struct NativeSqlite {
  static constexpr const char* kName = "native";
  static ConnectionDefinition definition(const std::filesystem::path& file, std::string name = "TEST") {
    return ConnectionDefinition(std::move(name),
                                {{"DriverID", "SQLite"}, {"Database", file.string()}, {"CreateFile", "True"}});
  }
};

/// Makes sure unixODBC knows the "SQLite3" driver: Debian's package registers it in /etc/odbcinst.ini; where
/// that entry is missing, a private odbcinst.ini is written and named through ODBCSYSINI (once per process,
/// before any ODBC handle exists).
inline void ensureSqliteOdbcDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream sys("/etc/odbcinst.ini");
    std::stringstream text;
    text << sys.rdbuf();
    if (text.str().find("[SQLite3]") != std::string::npos) return;
    std::filesystem::path lib;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc", "/usr/lib/aarch64-linux-gnu/odbc", "/usr/lib/odbc",
                            "/usr/lib64", "/usr/local/lib"}) {
      if (std::filesystem::exists(std::filesystem::path(dir) / "libsqlite3odbc.so")) {
        lib = std::filesystem::path(dir) / "libsqlite3odbc.so";
        break;
      }
    }
    if (lib.empty()) return;  // the driver is not installed: the ODBC tests report the driver manager's error
    std::string tmpl = (std::filesystem::temp_directory_path() / "krx-odbcinst-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return;
    std::ofstream(std::filesystem::path(tmpl) / "odbcinst.ini")
        << "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=" << lib.string() << "\n";
    setenv("ODBCSYSINI", tmpl.c_str(), 1);
  });
}

struct OdbcSqlite {
  static constexpr const char* kName = "odbc";
  static ConnectionDefinition definition(const std::filesystem::path& file, std::string name = "TEST") {
    ensureSqliteOdbcDriver();
    return ConnectionDefinition(std::move(name),
                                {{"DriverID", "SQLite"}, {"Database", file.string()}, {"UseODBC", "True"},
                                 {"CreateFile", "True"}});
  }
};

/// The two SQLite paths of the typed suites, named "native" and "odbc" in the test names.
using Paths = ::testing::Types<NativeSqlite, OdbcSqlite>;
struct PathNames {
  template <typename T>
  static std::string GetName(int) {
    return T::kName;
  }
};

}  // namespace krx::db::testing
