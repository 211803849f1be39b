// TINI settings table.
#include "foundation/krx_ini.h"

#include <variant>

#include "db/connection.h"
#include "base/codepage.h"

namespace krx::foundation {

namespace {

// Matches on TABLE_NAME only, so a table of that name in any schema counts.
constexpr const char* kSqlExisteTabela =
    "select\tcount(*) as CONTAGEM\n"
    "from\t  information_schema.Tables Tab\n"
    "where\t (Tab.TABLE_NAME = :TABLE_NAME)";

// VALOR is binary and is read back through a varchar cast. How the driver delivers that cast
// decides the branch taken in decodeValor.
constexpr const char* kSqlGetValue =
    "select cast(TINI.VALOR as varchar(MAX)) as VALOR\n"
    "from   TINI\n"
    "where  (TINI.SESSAO = :SESSAO) and\n"
    "       (TINI.CHAVE  = :CHAVE)";

constexpr const char* kSqlExisteValor =
    "select count(*) as QTD\n"
    "from   TINI\n"
    "where  (TINI.SESSAO = :SESSAO) and\n"
    "       (TINI.CHAVE  = :CHAVE)";

constexpr const char* kSqlUpdate =
    "update TINI set\n"
    " VALOR = cast(:VALOR as varbinary(max))\n"
    "where (TINI.SESSAO = :SESSAO) and\n"
    "      (TINI.CHAVE  = :CHAVE)";

// The value parameter is cast to varbinary to fit the binary VALOR column, as in the update.
constexpr const char* kSqlInsert =
    "insert into TINI\n"
    " (SESSAO, CHAVE, VALOR)\n"
    "values\n"
    " (:SESSAO, :CHAVE, cast(:VALOR as varbinary(max)))";

// The stored bytes back to UTF-8. Drivers that convert varchar to the client's character set already give
// UTF-8; the embedded backend gives the raw bytes.
std::string decodeValor(const db::Value& v) {
  // A byte result is always taken as Windows-1252.
  if (const auto* bytes = std::get_if<db::Bytes>(&v.storage())) {
    return base::Cp1252ToUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  std::string text = v.asString();
  // Text that is already valid UTF-8 is kept; anything else is taken as Windows-1252. Plain ASCII
  // comes out the same either way.
  if (base::IsValidUtf8(text)) return text;
  return base::Cp1252ToUtf8(text);
}

db::Bytes encodeValor(std::string_view value) {
  // Stores the bytes base::Utf8ToCp1252 produces, the counterpart of the decoding in decodeValor.
  const std::string bytes = base::Utf8ToCp1252(value);
  return db::Bytes(bytes.begin(), bytes.end());
}

}  // namespace

bool ExisteTabela(db::Connection& pConn, std::string_view tabela) {
  db::Query q(pConn, kSqlExisteTabela);
  q.bind("TABLE_NAME", std::string(tabela));
  q.open();
  // An empty result set reads as absent.
  return !q.eof() && q.field("CONTAGEM").asInteger() > 0;
}

bool ExisteTabela(std::string_view pConnDefName, std::string_view tabela) {
  // Each overload taking a definition name opens its own connection for that one call.
  auto conn = db::Connection::openDefinition(pConnDefName);
  return ExisteTabela(conn, tabela);
}

void TKRXIni::TestIniTable(db::Connection& pConn) {
  // Creates TINI on first use with primary key (SESSAO, CHAVE), so each session and key pair has
  // at most one row.
  if (ExisteTabela(pConn, "TINI")) return;
  using T = db::FieldDef::Type;
  db::createTable(pConn, "TINI",
                  {{"SESSAO", T::String, 1000}, {"CHAVE", T::String, 1000}, {"VALOR", T::Blob, 0}}, "PK_TINI",
                  {"SESSAO", "CHAVE"});
}

void TKRXIni::TestIniTable(std::string_view pConnDefName) {
  auto conn = db::Connection::openDefinition(pConnDefName);
  TestIniTable(conn);
}

// The parameter order is session, default, key. The table check runs on every read, so a read
// against a new database creates TINI and returns the default.
std::string TKRXIni::GetValue(db::Connection& pConn, std::string_view pSession, std::string_view pDefault,
                              std::string_view pKey) {
  TestIniTable(pConn);
  db::Query q(pConn, kSqlGetValue);
  q.bind("SESSAO", std::string(pSession));
  q.bind("CHAVE", std::string(pKey));
  q.open();
  if (!q.eof()) {
    std::string valor = decodeValor(q.field("VALOR"));
    // A missing row and an empty stored value both give pDefault, so an empty value cannot be told
    // apart from an absent one.
    if (!valor.empty()) return valor;
  }
  return std::string(pDefault);
}

std::string TKRXIni::GetValue(std::string_view pConnDefName, std::string_view pSession,
                              std::string_view pDefault, std::string_view pKey) {
  auto conn = db::Connection::openDefinition(pConnDefName);
  return GetValue(conn, pSession, pDefault, pKey);
}

bool ExisteValorIni(db::Connection& pConn, std::string_view pSession, std::string_view pKey) {
  db::Query q(pConn, kSqlExisteValor);
  q.bind("SESSAO", std::string(pSession));
  q.bind("CHAVE", std::string(pKey));
  q.open();
  return !q.eof() && q.field("QTD").asInteger() > 0;
}

bool ExisteValorIni(std::string_view pConnDefName, std::string_view pSession, std::string_view pKey) {
  auto conn = db::Connection::openDefinition(pConnDefName);
  return ExisteValorIni(conn, pSession, pKey);
}

void TKRXIni::SetValue(db::Connection& pConn, std::string_view pSession, std::string_view pValue,
                       std::string_view pKey) {
  // Chooses update or insert by a prior count, run as two separate statements. It does not create
  // the table, so TINI must already exist.
  db::Query q(pConn, ExisteValorIni(pConn, pSession, pKey) ? kSqlUpdate : kSqlInsert);
  q.bind("SESSAO", std::string(pSession));
  q.bind("CHAVE", std::string(pKey));
  q.bind("VALOR", encodeValor(pValue));
  q.execute();
}

void TKRXIni::SetValue(std::string_view pConnDefName, std::string_view pSession, std::string_view pValue,
                       std::string_view pKey) {
  auto conn = db::Connection::openDefinition(pConnDefName);
  SetValue(conn, pSession, pValue, pKey);
}

}  // namespace krx::foundation
