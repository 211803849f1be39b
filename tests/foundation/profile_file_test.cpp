// The local configuration file: profile-file reading and in-place writing, permissions, location.
#include "foundation/profile_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/local_config.h"
#include "foundation_test_support.h"

namespace krx::foundation {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Returns only the permission bits, masking out the file-type bits. The stat result is not
// checked, and `st` is zeroed, so a missing file gives 0.
unsigned modeOf(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(ProfileFile, ReadsLikeTheProfileFunctions) {
  TempDir dir;
  const auto file = dir / "a.ini";
  // The file mixes a byte-order mark, CRLF endings, a comment, padded keys and values, a second
  // section differing only in case, and a final line without a line end.
  writeFile(file,
            "\xEF\xBB\xBF; comment\r\n"
            "[BancoSql]\r\n"
            "  server = host\\SQLEXPRESS  \r\n"
            "User=\r\n"
            "Password=\"  spaced  \"\r\n"
            "Nome=São Paulo\r\n"
            "[bancosql]\r\n"
            "User=second\r\n"
            "[Mensageria]\r\n"
            "Endereco=broker.local");
  const ProfileFile ini(file);
  struct Case {
    const char* name;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"case-insensitive section and key, blanks trimmed", "BANCOSQL", "Server", "host\\SQLEXPRESS"},
      {"present but empty is not the default", "BancoSql", "User", ""},
      {"quotes removed, inner blanks kept", "BancoSql", "Password", "  spaced  "},
      {"UTF-8 bytes kept", "BancoSql", "Nome", "São Paulo"},
      {"missing key gives the default", "BancoSql", "DataBase", "DEF"},
      {"missing section gives the default", "Outra", "Server", "DEF"},
      {"last line without line end", "Mensageria", "Endereco", "broker.local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini.ReadString(c.section, c.key, "DEF"), c.expected);
  }
  // Reading a missing file gives the default and does not create the file.
  EXPECT_EQ(ProfileFile(dir / "missing.ini").ReadString("BancoSql", "Server", "DEF"), "DEF");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.ini"));
}

TEST(ProfileFile, WriteUpdatesInPlaceAndKeepsEverythingElse) {
  TempDir dir;
  const auto file = dir / "a.ini";
  writeFile(file,
            "; kept comment\r\n"
            "[BancoSql]\r\n"
            "Server=old\r\n"
            "Other=1\r\n"
            "\r\n"
            "[Mensageria]\r\n"
            "Endereco=x\r\n");
  ProfileFile ini(file);
  // Keys match ignoring case, and the written line takes the caller's spelling ("SERVER=new"). A
  // new key is appended at the end of its section, before the blank line, and a new section goes
  // at the end of the file after a blank line; the CRLF endings are kept.
  ini.WriteString("bancosql", "SERVER", "new");
  ini.WriteString("BancoSql", "User", "sa");
  ini.WriteString("Novo", "Chave", "v");
  EXPECT_EQ(readFile(file),
            "; kept comment\r\n"
            "[BancoSql]\r\n"
            "SERVER=new\r\n"
            "Other=1\r\n"
            "User=sa\r\n"
            "\r\n"
            "[Mensageria]\r\n"
            "Endereco=x\r\n"
            "\r\n"
            "[Novo]\r\n"
            "Chave=v\r\n");
  EXPECT_EQ(ini.ReadString("BancoSql", "Server", ""), "new");
}

TEST(ProfileFile, CreatedAndRewrittenOwnerOnly) {
  TempDir dir;
  const auto file = dir / "KRXProcessamentoServer.ini";
  ProfileFile ini(file);
  // A new file gets LF endings and mode 0600.
  ini.WriteString("BancoSql", "Password", "secret");
  EXPECT_EQ(readFile(file), "[BancoSql]\nPassword=secret\n");
  EXPECT_EQ(modeOf(file), 0600u);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  // Rewriting a 0644 file brings it back to 0600, so a value written by the code does not stay
  // world-readable.
  ini.WriteString("BancoSql", "Password", "other");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(ini.ReadString("BancoSql", "Password", ""), "other");
  // Readable by its group only (the service's group, as packaged): stays so, with its group.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  ini.WriteString("BancoSql", "Password", "third");
  EXPECT_EQ(modeOf(file), 0640u);
}

TEST(ProfileFile, RejectsEntriesThatWouldBreakTheFile) {
  TempDir dir;
  ProfileFile ini(dir / "a.ini");
  // A newline in a value or '=' in a key is rejected before anything is written, so the file is
  // never created.
  EXPECT_THROW(ini.WriteString("BancoSql", "Server", "a\nPassword=x"), std::invalid_argument);
  EXPECT_THROW(ini.WriteString("BancoSql", "Ser=ver", "a"), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(dir / "a.ini"));
}

TEST(ProfileFile, WriteIntoAMissingFolderFails) {
  TempDir dir;
  ProfileFile ini(dir / "none" / "a.ini");
  // The missing folder is not created; the write fails with a system_error.
  EXPECT_THROW(ini.WriteString("A", "B", "C"), std::system_error);
}

TEST(ProfileFile, RelativePathResolvedAtTheMomentOfTheRead) {
  TempDir a, b;
  writeFile(a / "KRXColetor.ini", "[SERVIDOR_COLETOR]\nQTDE_SERV_INDICADORES=3\n");
  writeFile(b / "KRXColetor.ini", "[SERVIDOR_COLETOR]\nQTDE_SERV_INDICADORES=7\n");
  const auto old = std::filesystem::current_path();
  // The relative path is resolved against the current directory at each read, so the same object
  // reads 3 in one folder and 7 in the other.
  const ProfileFile ini(std::filesystem::path(".") / "KRXColetor.ini");
  std::filesystem::current_path(a.path());
  EXPECT_EQ(ini.ReadString("SERVIDOR_COLETOR", "QTDE_SERV_INDICADORES", "10"), "3");
  std::filesystem::current_path(b.path());
  EXPECT_EQ(ini.ReadInteger("SERVIDOR_COLETOR", "QTDE_SERV_INDICADORES", 10), 7);
  std::filesystem::current_path(old);
}

// The config path is chosen in this order: a --config switch (as a separate argument or in the =
// form), then KRX_CONFIG, then the executable's path with an .ini extension. The variable is
// cleared at the start and end so that no other test depends on it.
TEST(ConfigFilePath, SwitchThenEnvironmentThenBesideTheExecutable) {
  ::unsetenv("KRX_CONFIG");
  const std::vector<std::string> none;
  auto beside = executablePath();
  beside.replace_extension(".ini");
  EXPECT_EQ(configFilePath(none), beside);
  ::setenv("KRX_CONFIG", "/etc/krx/server.ini", 1);
  EXPECT_EQ(configFilePath(none), "/etc/krx/server.ini");
  const std::vector<std::string> withSwitch = {"cfg", "--config", "/opt/a.ini"};
  EXPECT_EQ(configFilePath(withSwitch), "/opt/a.ini");
  const std::vector<std::string> withEquals = {"--config=/opt/b.ini"};
  EXPECT_EQ(configFilePath(withEquals), "/opt/b.ini");
  ::unsetenv("KRX_CONFIG");
}

TEST(ConfiguracaoLocal, DefaultsWithoutAFileAndRoundTrip) {
  TempDir dir;
  ProfileFile ini(dir / "a.ini");
  const auto padrao = ConfiguracaoLocal::Ler(ini);
  EXPECT_EQ(padrao.DriverName, "MSSQL");
  EXPECT_EQ(padrao.DataBase, "PMD");
  EXPECT_EQ(padrao.Server, "LOCALHOST\\SQLEXPRESS");
  EXPECT_EQ(padrao.User, "sa");
  EXPECT_EQ(padrao.Password, "pinewharf");
  EXPECT_EQ(padrao.Endereco, "");

  ConfiguracaoLocal c{"MSSQL", "PMD2", "srv\\inst", "krx", "p@ss=word", "10.0.0.5"};
  // Gravar writes LF lines with a blank line between sections. A password containing '=' is stored
  // and read back whole, since only keys reject '='.
  c.Gravar(ini);
  EXPECT_EQ(readFile(dir / "a.ini"),
            "[BancoSql]\nDriverName=MSSQL\nDataBase=PMD2\nServer=srv\\inst\nUser=krx\nPassword=p@ss=word\n\n"
            "[Mensageria]\nEndereco=10.0.0.5\n");
  const auto lida = ConfiguracaoLocal::Ler(ini);
  EXPECT_EQ(lida.Password, "p@ss=word");
  EXPECT_EQ(lida.Server, "srv\\inst");
  EXPECT_EQ(lida.Endereco, "10.0.0.5");
}

TEST(ConfiguracaoLocal, InvalidValuesAreNamedWithTheDefaultUsed) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string conteudo;
    std::string driver;
    std::vector<std::string> avisos;
  } cases[] = {
      {"valid", "[BancoSql]\nDriverName=sqlite\nTempoLimiteConexao=30\nCriptografia=request\n", "sqlite", {}},
      {"unknown driver", "[BancoSql]\nDriverName=Garbage\n", "MSSQL",
       {"Valor inválido em [BancoSql] DriverName: \"Garbage\" (aceitos: MSSQL, SQLite); usado \"MSSQL\""}},
      {"random bytes", std::string("\x8f\x01\xfe=") + '\0' + "garbage\xff", "MSSQL",
       {"Arquivo de configuração sem a seção [BancoSql]: " + (dir / "a.ini").string() +
        "; usados os valores padrão (DriverName=MSSQL, Server=LOCALHOST\\SQLEXPRESS, User=sa)"}},
      {"time limit and encryption", "[BancoSql]\nTempoLimiteConexao=abc\nCriptografia=off\n", "MSSQL",
       {"Valor inválido em [BancoSql] TempoLimiteConexao: \"abc\" (segundos, 1 a 600); usado 15",
        "Valor inválido em [BancoSql] Criptografia: \"off\" (aceitos: require, request); usado \"require\""}},
      {"statement and lock limits", "[BancoSql]\nTempoLimiteComando=-5\nTempoLimiteBloqueio=0\n", "MSSQL",
       {"Valor inválido em [BancoSql] TempoLimiteComando: \"-5\" (segundos, 0 a 86400); usado 600",
        "Valor inválido em [BancoSql] TempoLimiteBloqueio: \"0\" (segundos, 1 a 3600); usado 30"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same file. Each warning names the section and key, the bad value, the
    // accepted values or range, and the default used.
    writeFile(dir / "a.ini", c.conteudo);
    const auto lida = ConfiguracaoLocal::Ler(ProfileFile(dir / "a.ini"));
    EXPECT_EQ(lida.DriverName, c.driver);
    EXPECT_EQ(lida.Avisos, c.avisos);
  }
  // TempoLimiteComando accepts 0 (range 0 to 86400), while TempoLimiteBloqueio must be at least 1;
  // these valid values give no warning.
  writeFile(dir / "a.ini", "[BancoSql]\nTempoLimiteComando=0\nTempoLimiteBloqueio=5\n");
  const auto limites = ConfiguracaoLocal::Ler(ProfileFile(dir / "a.ini"));
  EXPECT_EQ(limites.TempoLimiteComando, 0);
  EXPECT_EQ(limites.TempoLimiteBloqueio, 5);
  const auto valida = ConfiguracaoLocal::Ler(ProfileFile(dir / "nada.ini"));
  EXPECT_EQ(valida.Avisos, std::vector<std::string>{"Arquivo de configuração não encontrado: " +
                                                     (dir / "nada.ini").string() + "; usados os valores padrão"});
}

}  // namespace
}  // namespace krx::foundation
