// The command line and the systemd unit.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

#include "host/systemd_unit.h"

namespace krx::host {
namespace {

// Each row gives the arguments, then the mode, logTela, cfgPrimeiro, config file and log folder
// expected from interpretarLinhaDeComando. The rows show that "cfg" in any case and in any
// position selects Janela. A first argument equal to "cfg" once trimmed sets cfgPrimeiro, yet "
// cfg " alone still leaves Servico. /uninstall beats /install whatever their order, and unknown
// arguments are ignored.
TEST(LinhaDeComando, ModesAndSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Modo modo;
    bool logTela;
    bool cfgPrimeiro;
    std::string config;
    // Defaulted so that rows without a log folder can leave it out. Only the two log-folder rows
    // set it, either as the next argument or after '='.
    std::string pastaLog = {};
  } cases[] = {
      {"no argument runs the service", {}, Modo::Servico, false, false, ""},
      {"cfg in any case anywhere", {"logtela", "CfG"}, Modo::Janela, true, false, ""},
      {"cfg first (trimmed)", {" cfg "}, Modo::Servico, false, true, ""},
      {"cfg first exactly", {"CFG", "x"}, Modo::Janela, false, true, ""},
      {"logtela", {"LogTela"}, Modo::Servico, true, false, ""},
      {"install", {"/install"}, Modo::Instalar, false, false, ""},
      {"uninstall wins over install", {"/INSTALL", "/uninstall"}, Modo::Desinstalar, false, false, ""},
      {"config switch", {"--config", "/etc/krx.ini", "logtela"}, Modo::Servico, true, false, "/etc/krx.ini"},
      {"config with equals", {"--config=/x.ini"}, Modo::Servico, false, false, "/x.ini"},
      {"unknown arguments are ignored", {"-v", "foo"}, Modo::Servico, false, false, ""},
      {"log folder", {"--log-dir", "/var/log/krx"}, Modo::Servico, false, false, "", "/var/log/krx"},
      {"log folder with equals", {"/install", "--log-dir=L"}, Modo::Instalar, false, false, "", "L"},
  };
  // Every row is checked on every field, so a switch that leaks into another result fails even in
  // rows that do not mention it.
  for (const auto& c : cases) {
    // Labels each failure with the row's name, since all rows share these expectations.
    SCOPED_TRACE(c.name);
    const auto r = interpretarLinhaDeComando(c.args);
    EXPECT_EQ(r.modo, c.modo);
    EXPECT_EQ(r.logTela, c.logTela);
    EXPECT_EQ(r.cfgPrimeiro, c.cfgPrimeiro);
    EXPECT_EQ(r.arquivoConfig, c.config);
    EXPECT_EQ(r.pastaLog, c.pastaLog);
  }
}

// The executable path holds a space and the config path holds %, $ and a double quote. In
// ExecStart each argument must come out in double quotes, with % doubled to %%, $ doubled to $$
// and the quote escaped with a backslash. Otherwise systemd would split, expand or rewrite them.
TEST(UnidadeSystemd, NotifyServiceRestartedOnFailureWithItsCommandQuoted) {
  OpcoesUnidade o;
  o.executavel = "/opt/krx 1/KRXProcessamentoServer";
  o.arquivoConfig = "/etc/krx/100%$HOME\".ini";
  o.pastaLog = "/var/log/krx";
  // The working folder keeps its space unquoted: WorkingDirectory takes the rest of the line as
  // one path, unlike ExecStart.
  o.pastaTrabalho = "/opt/krx 1";
  const std::string u = textoUnidade(o);
  // Each probe is framed by newlines so that only a whole line matches, never a prefix of a longer
  // setting. The full unit text is streamed on failure.
  EXPECT_NE(u.find("\nType=notify\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nRestart=on-failure\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nWatchdogSec=30\n"), std::string::npos) << u;
  EXPECT_NE(u.find("Description=KRX Processamento Server Svc\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nExecStart=\"/opt/krx 1/KRXProcessamentoServer\" \"--config\" \"/etc/krx/100%%$$HOME\\\".ini\" "
                   "\"--log-dir\" \"/var/log/krx\"\n"),
            std::string::npos)
      << u;
  EXPECT_NE(u.find("\nWorkingDirectory=/opt/krx 1\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nWantedBy=multi-user.target\n"), std::string::npos) << u;
}

// Each row gives an executable, writable folders and the expected ProtectHome and PrivateTmp. An
// executable under /home, or a writable folder under /root, relaxes ProtectHome to read-only. A
// writable folder under /tmp turns PrivateTmp off. Otherwise both stay at their strictest.
TEST(UnidadeSystemd, ConfinedToItsUserAndFoldersWithHomeAndTmpKeptVisibleOnlyWhenItsPathsAreThere) {
  struct Case {
    const char* name;
    const char* executavel;
    std::vector<std::filesystem::path> gravaveis;
    const char* protectHome;
    const char* privateTmp;
  } cases[] = {
      {"system paths", "/usr/sbin/KRXProcessamentoServer", {}, "yes", "yes"},
      {"built in a home folder", "/home/ana/krx/build/bin/KRXProcessamentoServer", {}, "read-only", "yes"},
      {"databases under /root", "/opt/krx/KRXProcessamentoServer", {"/root/dados"}, "read-only", "yes"},
      {"databases under /tmp", "/opt/krx/KRXProcessamentoServer", {"/tmp/demo"}, "yes", "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpcoesUnidade o;
    o.executavel = c.executavel;
    o.pastaLog = pastaLogPadrao();
    // As an install would have it, the working folder is the executable's own folder.
    o.pastaTrabalho = o.executavel.parent_path();
    o.pastasGravaveis = c.gravaveis;
    const std::string u = textoUnidade(o);
    EXPECT_NE(u.find(std::string("\nProtectHome=") + c.protectHome + "\n"), std::string::npos) << u;
    EXPECT_NE(u.find(std::string("\nPrivateTmp=") + c.privateTmp + "\n"), std::string::npos) << u;
    for (const auto& g : c.gravaveis) {
      // Each writable folder gets its own ReadWritePaths line with a leading '-', which makes
      // systemd ignore a path that does not exist instead of failing the start.
      EXPECT_NE(u.find("\nReadWritePaths=-" + g.string() + "\n"), std::string::npos) << u;
    }
    // These user, umask and confinement lines must appear unchanged in every row, whatever the
    // paths. CapabilityBoundingSet= is deliberately empty.
    for (const char* linha : {"User=krx", "Group=krx", "UMask=0027", "NoNewPrivileges=yes", "CapabilityBoundingSet=",
                              "ProtectSystem=strict", "PrivateDevices=yes", "StateDirectory=krx-processamento-server",
                              "LogsDirectory=krx-processamento-server",
                              "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6", "SystemCallFilter=@system-service",
                              "MemoryDenyWriteExecute=yes", "LockPersonality=yes", "RestrictNamespaces=yes",
                              "RestrictRealtime=yes", "ProtectKernelTunables=yes", "ProtectKernelModules=yes"}) {
      EXPECT_NE(u.find("\n" + std::string(linha) + "\n"), std::string::npos) << linha;
    }
  }
}

// The package ships the unit as a file; it must be the one the server writes for the packaged paths.
TEST(UnidadeSystemd, ThePackagedUnitIsTheOneWrittenForThePackagedPaths) {
  // The packaged unit is read from the source tree named by the KRX_SOURCE_DIR macro. It is opened
  // in binary mode so line endings are compared exactly as stored.
  std::ifstream in(std::filesystem::path(KRX_SOURCE_DIR) / "packaging" / "KRXProcessamentoServerSvc.service",
                   std::ios::binary);
  // Stops when the file is missing, rather than comparing the generator's text with an empty
  // string.
  ASSERT_TRUE(in);
  std::ostringstream arquivo;
  arquivo << in.rdbuf();
  // The packaged file must equal the generated text byte for byte, so any change to textoUnidade
  // or opcoesUnidadePacote requires the packaged file to be rewritten to match.
  EXPECT_EQ(arquivo.str(), textoUnidade(opcoesUnidadePacote()));
}

TEST(UnidadeSystemd, InstallFromSourceLogsInTheSystemLogFolderAndWritesBesideAnSqliteRegistry) {
  krx::testing::TempDir dir;
  const auto exe = dir / "bin" / "KRXProcessamentoServer";
  std::filesystem::create_directories(dir / "bin");
  {
    std::ofstream ini(dir / "bin" / "KRXProcessamentoServer.ini");
    // The ini beside the executable names a SQLite registry by a relative path. Resolved from bin,
    // ../dados/registry.db lies in dir/dados.
    ini << "[BancoSql]\nDriverName=SQLite\nDataBase=../dados/registry.db\n";
  }
  // Empty config and log arguments mean "use the defaults": no --config switch is written and the
  // log goes to pastaLogPadrao().
  auto o = opcoesUnidadeInstalacao(exe, {}, {});
  EXPECT_EQ(o.arquivoConfig, std::filesystem::path());  // the executable's own: no switch
  EXPECT_EQ(o.pastaLog, pastaLogPadrao());
  EXPECT_EQ(o.pastaTrabalho, dir / "bin");
  // The registry's path is resolved as the server resolves it: beside the running executable.
  ASSERT_EQ(o.pastasGravaveis.size(), 1u);
  EXPECT_EQ(o.pastasGravaveis[0], dir / "dados");
  // With its own config file and log folder, the only writable folder is that log folder, because
  // outro.ini does not exist and so names no SQLite registry.
  o = opcoesUnidadeInstalacao(exe, dir / "outro.ini", "/srv/krx-log");
  EXPECT_EQ(o.arquivoConfig, dir / "outro.ini");
  EXPECT_EQ(o.pastasGravaveis, std::vector<std::filesystem::path>{"/srv/krx-log"});  // no SQLite in outro.ini
}

}  // namespace
}  // namespace krx::host
