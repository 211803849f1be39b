// The six settings of the local configuration file: where the registry database and the messaging broker
// are. The password is a setting like the others; it is never logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "foundation/profile_file.h"

namespace krx::foundation {

inline constexpr std::string_view kSecaoBancoSql = "BancoSql";
inline constexpr std::string_view kSecaoMensageria = "Mensageria";

/// Defaults used when the file or a key is missing.
inline constexpr std::string_view kPadraoDriverName = "MSSQL";
inline constexpr std::string_view kPadraoDataBase = "PMD";
inline constexpr std::string_view kPadraoServer = "LOCALHOST\\SQLEXPRESS";
inline constexpr std::string_view kPadraoUser = "sa";
inline constexpr std::string_view kPadraoPassword = "pinewharf";
inline constexpr std::string_view kPadraoEndereco = "";
inline constexpr int kPadraoTempoLimiteConexao = 15;
inline constexpr std::string_view kPadraoCriptografia = "require";
inline constexpr int kPadraoTempoLimiteComando = 600;
inline constexpr int kPadraoTempoLimiteBloqueio = 30;

/// The values of the file, each read with its default. No stream output on purpose: the password must not
/// end up in a log.
struct ConfiguracaoLocal {
  std::string DriverName;  // "BancoSql"/"DriverName"
  std::string DataBase;    // "BancoSql"/"DataBase"
  std::string Server;      // "BancoSql"/"Server"
  std::string User;        // "BancoSql"/"User"
  std::string Password;    // "BancoSql"/"Password" (clear text in the file)
  std::string Endereco;    // "Mensageria"/"Endereco": broker host, empty = none
  /// "BancoSql"/"TempoLimiteConexao": seconds for each SQL Server connect and login (1..600).
  int TempoLimiteConexao = kPadraoTempoLimiteConexao;
  /// "BancoSql"/"Criptografia": "require" (TLS or no login) or "request" (servers without TLS).
  std::string Criptografia = std::string(kPadraoCriptografia);
  /// "BancoSql"/"TempoLimiteComando": seconds a SQL Server statement may run before it is cancelled
  /// (0 = no limit, up to 86400).
  int TempoLimiteComando = kPadraoTempoLimiteComando;
  /// "BancoSql"/"TempoLimiteBloqueio": seconds a SQL Server statement waits for a lock (SET LOCK_TIMEOUT,
  /// 1 to 3600) before it fails and is run again.
  int TempoLimiteBloqueio = kPadraoTempoLimiteBloqueio;
  /// One line for every value that was missing or invalid and replaced by its default, for the log.
  std::vector<std::string> Avisos{};

  /// Reads the keys with their defaults; an invalid DriverName, time limit or Criptografia takes the default and says so in Avisos, and so does a file that is missing or has no section "BancoSql".
  static ConfiguracaoLocal Ler(const ProfileFile& arquivo);
  /// The settings of every SQL Server connection that these values give.
  db::MssqlSettings ParaSqlServer() const;
  /// Writes the six keys in the order DriverName, DataBase, Server, User, Password, Endereco.
  void Gravar(ProfileFile& arquivo) const;
};

}  // namespace krx::foundation
