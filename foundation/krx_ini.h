// Settings stored in each database: table TINI (section SESSAO, key CHAVE, value VALOR as bytes).
// Every operation exists for an open connection and for a connection-definition name (a temporary
// connection is opened on that definition for the call).
#pragma once

#include <string>
#include <string_view>

namespace krx::db {
class Connection;
}

namespace krx::foundation {

/// Section of every engine setting.
inline constexpr std::string_view kSecaoServidorColetor = "SERVIDOR_COLETOR";

/// Values are stored as Windows-1252 bytes: characters outside that code page are stored as '?'.
/// Text in and out is UTF-8. Server errors propagate as db::DbError; nothing is caught.
class TKRXIni {
 public:
  /// Creates TINI (SESSAO varchar(1000), CHAVE varchar(1000), VALOR blob, primary key PK_TINI on
  /// SESSAO, CHAVE) when it does not exist.
  static void TestIniTable(db::Connection& pConn);
  static void TestIniTable(std::string_view pConnDefName);

  /// The stored value, or `pDefault` when the row is missing or its value is empty (a value of blanks is
  /// returned as it is). Runs TestIniTable first. Note the argument order: section, default, key.
  static std::string GetValue(db::Connection& pConn, std::string_view pSession, std::string_view pDefault,
                              std::string_view pKey);
  static std::string GetValue(std::string_view pConnDefName, std::string_view pSession,
                              std::string_view pDefault, std::string_view pKey);

  /// Inserts or updates one row. The table must exist. Argument order: section, value, key.
  static void SetValue(db::Connection& pConn, std::string_view pSession, std::string_view pValue,
                       std::string_view pKey);
  static void SetValue(std::string_view pConnDefName, std::string_view pSession, std::string_view pValue,
                       std::string_view pKey);
};

/// True when information_schema lists a table of that name.
bool ExisteTabela(db::Connection& pConn, std::string_view tabela);
bool ExisteTabela(std::string_view pConnDefName, std::string_view tabela);

/// True when TINI holds a row for the section and key.
bool ExisteValorIni(db::Connection& pConn, std::string_view pSession, std::string_view pKey);
bool ExisteValorIni(std::string_view pConnDefName, std::string_view pSession, std::string_view pKey);

}  // namespace krx::foundation
