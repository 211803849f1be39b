// Typed access to the local configuration file.
#include "foundation/local_config.h"

#include <system_error>

#include "foundation/text_helpers.h"

namespace krx::foundation {

// Only two problems are reported before reading: a missing file, or a file without the BancoSql
// section. Reading goes on in both cases, and each ReadString below supplies its own default, so
// the result is always complete.
ConfiguracaoLocal ConfiguracaoLocal::Ler(const ProfileFile& arquivo) {
  ConfiguracaoLocal c;
  std::error_code ec;
  // The error_code overload does not throw, so a file whose existence cannot be checked is
  // reported as not found.
  if (!std::filesystem::exists(arquivo.path(), ec)) {
    c.Avisos.push_back("Arquivo de configuração não encontrado: " + arquivo.path().string() +
                       "; usados os valores padrão");
  } else if (!arquivo.SectionExists(kSecaoBancoSql)) {
    c.Avisos.push_back("Arquivo de configuração sem a seção [BancoSql]: " + arquivo.path().string() +
                       "; usados os valores padrão (DriverName=MSSQL, Server=LOCALHOST\\SQLEXPRESS, User=sa)");
  }
  c.DriverName = arquivo.ReadString(kSecaoBancoSql, "DriverName", kPadraoDriverName);
  // Only MSSQL and SQLite are accepted. Any other text is logged with the value as read and then
  // replaced by the default, so later code never sees an unknown driver.
  if (!TextoIgual(c.DriverName, "MSSQL") && !TextoIgual(c.DriverName, "SQLite")) {
    c.Avisos.push_back("Valor inválido em [BancoSql] DriverName: \"" + c.DriverName + "\" (aceitos: MSSQL, SQLite); usado \"" +
                       std::string(kPadraoDriverName) + "\"");
    c.DriverName = std::string(kPadraoDriverName);
  }
  c.DataBase = arquivo.ReadString(kSecaoBancoSql, "DataBase", kPadraoDataBase);
  c.Server = arquivo.ReadString(kSecaoBancoSql, "Server", kPadraoServer);
  c.User = arquivo.ReadString(kSecaoBancoSql, "User", kPadraoUser);
  c.Password = arquivo.ReadString(kSecaoBancoSql, "Password", kPadraoPassword);
  c.Endereco = arquivo.ReadString(kSecaoMensageria, "Endereco", kPadraoEndereco);
  // A key that is absent or empty leaves the field at its default and adds no warning. A present
  // value is read with ReadInteger using -1 as its fallback; -1 is below every minimum used here
  // (1, 0, 1), so it is rejected. Out-of-range values keep the current value and report it.
  // Example: TempoLimiteComando=90000 exceeds 86400, so the warning says "usado 600".
  const auto segundos = [&](const char* chave, int minimo, int maximo, int& valor) {
    const std::string t = arquivo.ReadString(kSecaoBancoSql, chave, "");
    if (t.empty()) return;
    const int v = arquivo.ReadInteger(kSecaoBancoSql, chave, -1);
    if (v >= minimo && v <= maximo) {
      valor = v;
    } else {
      c.Avisos.push_back("Valor inválido em [BancoSql] " + std::string(chave) + ": \"" + t + "\" (segundos, " +
                         std::to_string(minimo) + " a " + std::to_string(maximo) + "); usado " + std::to_string(valor));
    }
  };
  segundos("TempoLimiteConexao", 1, 600, c.TempoLimiteConexao);
  // Unlike the other two limits, 0 is accepted here because it means no command limit.
  segundos("TempoLimiteComando", 0, 86400, c.TempoLimiteComando);
  segundos("TempoLimiteBloqueio", 1, 3600, c.TempoLimiteBloqueio);
  // An absent or empty Criptografia keeps "require" silently. An accepted value is stored in its
  // lowercase spelling, and anything else keeps the default with a warning.
  if (const std::string t = arquivo.ReadString(kSecaoBancoSql, "Criptografia", ""); !t.empty()) {
    if (TextoIgual(t, "require") || TextoIgual(t, "request")) {
      c.Criptografia = TextoIgual(t, "request") ? "request" : "require";
    } else {
      c.Avisos.push_back("Valor inválido em [BancoSql] Criptografia: \"" + t + "\" (aceitos: require, request); usado \"" +
                         std::string(kPadraoCriptografia) + "\"");
    }
  }
  return c;
}

db::MssqlSettings ConfiguracaoLocal::ParaSqlServer() const {
  db::MssqlSettings s;
  s.connectTimeoutSeconds = TempoLimiteConexao;
  s.encryption = Criptografia;
  s.statementTimeoutSeconds = TempoLimiteComando;
  // Seconds become milliseconds for the lock timeout: the default 30 gives 30000.
  s.lockTimeoutMs = TempoLimiteBloqueio * 1000;
  return s;
}

// The three time limits and Criptografia are not written by this method; only the six connection
// and broker keys are.
void ConfiguracaoLocal::Gravar(ProfileFile& arquivo) const {
  arquivo.WriteString(kSecaoBancoSql, "DriverName", DriverName);
  arquivo.WriteString(kSecaoBancoSql, "DataBase", DataBase);
  arquivo.WriteString(kSecaoBancoSql, "Server", Server);
  arquivo.WriteString(kSecaoBancoSql, "User", User);
  arquivo.WriteString(kSecaoBancoSql, "Password", Password);
  arquivo.WriteString(kSecaoMensageria, "Endereco", Endereco);
}

}  // namespace krx::foundation
