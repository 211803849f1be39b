// Helpers for the foundation tests: a temporary folder per test, and a small production database (the
// embedded schema plus the rows a case needs) registered as a connection definition.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "db/connection.h"

namespace krx::foundation::testing {

/// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "krx-found-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);  // best effort: a leftover temp folder harms nothing
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

/// Runs plain SQLite text on a file with the native library (no T-SQL translation): schema and seed rows.
inline void execSqlite(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.string().c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string message = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + message + " in: " + sql);
}

inline std::string productionSchema() {
  return readFile(std::filesystem::path(KRX_SOURCE_DIR) / "schema" / "production.sql");
}

/// A production database in a temp folder, registered under a name unique in the process, with an open
/// connection on that definition (native SQLite, or the SQLite ODBC driver when odbc_ is set).
class ProductionDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    file_ = dir_ / "producao.db";
    execSqlite(file_, "BEGIN;\n" + productionSchema() + "\nCOMMIT;");
    defName_ = "FOUND_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::vector<std::pair<std::string, std::string>> params = {{"DriverID", "SQLite"}, {"Database", file_.string()}};
    if (odbc_) params.emplace_back("UseODBC", "True");
    db::ConnectionDefinitions::instance().addIfAbsent(db::ConnectionDefinition(defName_, std::move(params)));
    conn_ = db::Connection::openDefinition(defName_);
  }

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
  TempDir dir_;
  std::filesystem::path file_;
  std::string defName_;
  db::Connection conn_;
};

}  // namespace krx::foundation::testing
