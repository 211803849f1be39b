// SQL execution helpers.
#include "foundation/sql_exec.h"

#include <mutex>
#include <stdexcept>

#include "foundation/text_helpers.h"

namespace krx::foundation {

namespace {

// Serializes ProximoCodigo only within this process; other processes computing codes are not
// excluded.
std::mutex g_proximoCodigoLock;  // next-code lock

}  // namespace

void ExecutaSql(db::Connection& conn, std::string_view sql) {
  db::Query q(conn, std::string(sql));
  q.execute();
}

// forwardOnly has no effect here.
db::Query SelectSql(db::Connection& conn, std::string_view sql, bool /*forwardOnly*/) {
  db::Query q(conn, std::string(sql));
  SelectSql(q);
  return q;
}

void SelectSql(db::Query& q) {
  const auto wrap = [&](const char* message) {
    return "SelectSql Error Query: " + q.sql() + "\r\nMessage: " + message;
  };
  try {
    q.open();
  } catch (const db::DbError& e) {
    // Rebuilds the error with the wrapped text while keeping its kind, SQL state and native code;
    // any other exception becomes std::runtime_error.
    throw db::DbError(e.kind(), wrap(e.what()), e.sqlState(), e.nativeCode());
  } catch (const std::exception& e) {
    throw std::runtime_error(wrap(e.what()));
  }
}

bool VerificaCampoBlobImage(db::Connection& conn) {
  db::Query q(conn,
              "SELECT\tDATA_TYPE FROM\tINFORMATION_SCHEMA.COLUMNS WHERE\t(TABLE_NAME = 'TOS') AND "
              "(COLUMN_NAME = 'OBS')");
  q.open();
  // A missing column yields no row and gives false. The type is compared after trimming and
  // uppercasing.
  return !q.eof() && upperCase(trim(q.field("DATA_TYPE").asString())) == "IMAGE";
}

std::string CampoBlobSql(bool converter, std::string_view expressao) {
  if (!converter) return std::string(expressao);
  return "convert(varbinary(max), " + std::string(expressao) + ")";
}

int ProximoCodigo(db::Connection& conn, std::string_view tabela, std::string_view coluna) {
  // The lock covers only this select, so two callers in different processes can still receive the
  // same code.
  std::lock_guard lock(g_proximoCodigoLock);
  db::Query q(conn, "select coalesce(max(" + std::string(coluna) + "), 0) + 1 as max_value from " +
                        std::string(tabela));
  q.open();
  // coalesce turns the NULL max of an empty table into 0, so an empty table gives 1.
  return static_cast<int>(q.field("max_value").asInteger());
}

}  // namespace krx::foundation
