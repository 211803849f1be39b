// Helpers for the foundation tests: a temporary folder per test, and a small production database (the
// embedded schema plus the rows a case needs) registered as a connection definition.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "tests/support/production_db.h"
#include "tests/support/sqlite_exec.h"
#include "tests/support/temp_dir.h"

namespace krx::foundation::testing {

using TempDir = krx::testing::TempDir;

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

using krx::testing::execSqlite;

/// A production database in a temp folder, registered under a name unique in the process, with an open
/// connection on that definition (native SQLite, or the SQLite ODBC driver when odbc_ is set).
class ProductionDbTest : public krx::testing::BancoProducaoTest {
 protected:
  void SetUp() override { abrirBancoProducao("FOUND", {}, {}, odbc_); }

  /// Seed rows (plain SQLite).
  void seed(const std::string& sql) { execSqlite(file_, sql); }

  /// One value of a plain SQLite query, as text ("" for null or no row).
  std::string scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file_.string().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      const int len = sqlite3_column_bytes(st, 0);
      if (t != nullptr) out.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(len));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  bool odbc_ = false;  // set by a derived constructor: reach the file through unixODBC
};

}  // namespace krx::foundation::testing
