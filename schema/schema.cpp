// Applying the embedded schema to a database file.
#include "schema/schema.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace krx::schema {

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

}  // namespace

void applyToFile(const std::filesystem::path& file, std::string_view ddl) {
  std::error_code ec;
  const bool novo = !std::filesystem::exists(file, ec);
  sqlite3* raw = nullptr;
  const int openRc = sqlite3_open_v2(file.string().c_str(), &raw,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  if (openRc != SQLITE_OK) {
    throw std::runtime_error("cannot open " + file.string() + ": " +
                             (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(openRc)));
  }
  if (novo) {
    // A database holds passwords (the registry) and production data: its owner's only.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
  }
  // One transaction: a single sync instead of one per statement, and nothing applied on an error.
  const std::string text = "BEGIN;\n" + std::string(ddl) + "\n;COMMIT;";
  char* message = nullptr;
  if (sqlite3_exec(db.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(db.get());
    sqlite3_free(message);
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);  // fails harmlessly when none is open
    throw std::runtime_error("schema of " + file.string() + ": " + error);
  }
}

}  // namespace krx::schema
