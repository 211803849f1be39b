// Typed access to the local configuration file.
#include "foundation/local_config.h"

namespace krx::foundation {

ConfiguracaoLocal ConfiguracaoLocal::Ler(const ProfileFile& arquivo) {
  ConfiguracaoLocal c;
  c.DriverName = arquivo.ReadString(kSecaoBancoSql, "DriverName", kPadraoDriverName);
  c.DataBase = arquivo.ReadString(kSecaoBancoSql, "DataBase", kPadraoDataBase);
  c.Server = arquivo.ReadString(kSecaoBancoSql, "Server", kPadraoServer);
  c.User = arquivo.ReadString(kSecaoBancoSql, "User", kPadraoUser);
  c.Password = arquivo.ReadString(kSecaoBancoSql, "Password", kPadraoPassword);
  c.Endereco = arquivo.ReadString(kSecaoMensageria, "Endereco", kPadraoEndereco);
  return c;
}

void ConfiguracaoLocal::Gravar(ProfileFile& arquivo) const {
  arquivo.WriteString(kSecaoBancoSql, "DriverName", DriverName);
  arquivo.WriteString(kSecaoBancoSql, "DataBase", DataBase);
  arquivo.WriteString(kSecaoBancoSql, "Server", Server);
  arquivo.WriteString(kSecaoBancoSql, "User", User);
  arquivo.WriteString(kSecaoBancoSql, "Password", Password);
  arquivo.WriteString(kSecaoMensageria, "Endereco", Endereco);
}

}  // namespace krx::foundation
