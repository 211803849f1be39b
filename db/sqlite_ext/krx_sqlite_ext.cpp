// Loadable SQLite extension with the functions of the T-SQL translation, for connections opened through the
// SQLite ODBC driver (connection-string key "LoadExt=" naming this library). getdate() follows the process
// clock of the program that loaded it (krx_process_now, exported by the executables of this system) and
// the system's local time otherwise.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "base/datetime.h"
#include "db/sqlite_functions.h"

namespace {

double systemNow() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const auto secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return krx::encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec == 60 ? 59 : local.tm_sec, static_cast<int>(ms % 1000));
}

krx::db::NowFunction processClock() {
  void* symbol = dlsym(RTLD_DEFAULT, "krx_process_now");
  if (symbol == nullptr) return &systemNow;
  krx::db::NowFunction fn = nullptr;
  static_assert(sizeof fn == sizeof symbol);
  std::memcpy(&fn, &symbol, sizeof fn);
  return fn;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(sqlite3* db, char** errorMessage,
                                                                             const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  const int rc = krx::db::registerKrxSqliteFunctions(db, processClock());
  if (rc != SQLITE_OK && errorMessage != nullptr) {
    *errorMessage = sqlite3_mprintf("krx_sqlite_ext: %s", sqlite3_errstr(rc));
  }
  return rc;
}

// Entry point name SQLite derives from the file name when none is given.
extern "C" __attribute__((visibility("default"))) int sqlite3_krxsqliteext_init(sqlite3* db, char** errorMessage,
                                                                                const sqlite3_api_routines* api) {
  return sqlite3_extension_init(db, errorMessage, api);
}
