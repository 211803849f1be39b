// The command line and the systemd unit.
#include "host/command_line.h"

#include <gtest/gtest.h>

#include "host/systemd_unit.h"

namespace krx::host {
namespace {

TEST(LinhaDeComando, ModesAndSwitches) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Modo modo;
    bool logTela;
    bool cfgPrimeiro;
    std::string config;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = interpretarLinhaDeComando(c.args);
    EXPECT_EQ(r.modo, c.modo);
    EXPECT_EQ(r.logTela, c.logTela);
    EXPECT_EQ(r.cfgPrimeiro, c.cfgPrimeiro);
    EXPECT_EQ(r.arquivoConfig, c.config);
  }
}

TEST(UnidadeSystemd, NotifyServiceRestartedOnFailureWithItsCommandQuoted) {
  const std::string u = textoUnidade("/opt/krx 1/KRXProcessamentoServer", {"--config", "/etc/krx/100%$HOME\".ini"});
  EXPECT_NE(u.find("\nType=notify\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nRestart=on-failure\n"), std::string::npos) << u;
  EXPECT_NE(u.find("Description=KRX Processamento Server Svc\n"), std::string::npos) << u;
  EXPECT_NE(u.find("\nExecStart=\"/opt/krx 1/KRXProcessamentoServer\" \"--config\" \"/etc/krx/100%%$$HOME\\\".ini\"\n"),
            std::string::npos)
      << u;
  EXPECT_NE(u.find("\nWantedBy=multi-user.target\n"), std::string::npos) << u;
}

}  // namespace
}  // namespace krx::host
