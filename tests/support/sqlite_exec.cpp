// Plain SQLite text on a file.
#include "tests/support/sqlite_exec.h"

#include <sqlite3.h>

#include <stdexcept>

namespace krx::testing {

// sqlite3_open may return a handle even when it fails, hence the close. The error text is copied
// before it is freed, and the handle is closed before any throw.
void execSqlite(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  const std::string message = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sqlite: " + message + " in: " + sql);
}

}  // namespace krx::testing
