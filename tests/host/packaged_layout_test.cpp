// The Debian package's layout at work: the package built by `cmake --build build --target package` is
// unpacked into a scratch root, its configuration pointed at a demo registry under its state folder, and
// the packaged server run as an unprivileged user. Skipped when the package has not been built, or when
// the test cannot switch users (not root, no setpriv).
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/host/server_test_support.h"

namespace krx::testing {
namespace {

constexpr const char* kSucesso = "Todos os procedimentos de inicialização foram executados com sucesso";
const std::filesystem::path kSetpriv = "/usr/bin/setpriv";
const std::filesystem::path kDpkgDeb = "/usr/bin/dpkg-deb";

std::filesystem::path pacote() {
  const std::string prefixo = std::string("krx-processamento-server_") + KRX_VERSION + "_";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(KRX_BUILD_DIR, ec)) {
    const std::string nome = e.path().filename().string();
    if (nome.starts_with(prefixo) && nome.ends_with(".deb")) return e.path();
  }
  return {};
}

// Every file under `raiz`, as paths relative to it.
std::set<std::string> arquivos(const std::filesystem::path& raiz) {
  std::set<std::string> r;
  for (const auto& e : std::filesystem::recursive_directory_iterator(raiz)) {
    if (!e.is_directory()) r.insert(std::filesystem::relative(e.path(), raiz).string());
  }
  return r;
}

void trocar(std::string& texto, const std::string& de, const std::string& para) {
  const auto p = texto.find(de);
  if (p == std::string::npos) throw std::runtime_error("not in the packaged configuration: " + de);
  texto.replace(p, de.size(), para);
}

TEST(PackagedLayout, TheServerRunsAsAnUnprivilegedUserAndWritesOnlyInItsLogAndStateFolders) {
  const auto deb = pacote();
  if (deb.empty()) GTEST_SKIP() << "no package in " << KRX_BUILD_DIR << " (cmake --build build --target package)";
  if (::geteuid() != 0 || !std::filesystem::exists(kSetpriv) || !std::filesystem::exists(kDpkgDeb)) {
    GTEST_SKIP() << "needs root, setpriv and dpkg-deb";
  }
  const passwd* nobody = ::getpwnam("nobody");
  const group* nogroup = ::getgrnam("nogroup");
  ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);

  PastaTemporaria pasta;
  const auto raiz = pasta / "raiz";
  {
    const auto [rc, out] = executar({kDpkgDeb.string(), "-x", deb.string(), raiz.string()}, pasta / "dpkg-deb.out");
    ASSERT_EQ(rc, 0) << out;
  }
  const std::set<std::string> doPacote = arquivos(raiz);
  ASSERT_TRUE(doPacote.contains("usr/sbin/KRXProcessamentoServer"));

  // What the maintainer scripts do, with nobody standing in for the user krx.
  ::chmod(pasta.path().c_str(), 0755);
  const auto config = raiz / "etc/krx-processamento-server/KRXProcessamentoServer.ini";
  const auto estado = raiz / "var/lib/krx-processamento-server";
  const auto logs = raiz / "var/log/krx-processamento-server";
  for (const auto& d : {estado, logs}) {
    std::filesystem::create_directories(d);
    ASSERT_EQ(::chown(d.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    ::chmod(d.c_str(), 0750);
  }
  ASSERT_EQ(::chown(config.c_str(), 0, nogroup->gr_gid), 0);
  const auto comoNobody = [&](std::vector<std::string> comando) {
    std::vector<std::string> r{kSetpriv.string(), "--reuid=" + std::to_string(nobody->pw_uid),
                               "--regid=" + std::to_string(nogroup->gr_gid), "--clear-groups"};
    r.insert(r.end(), comando.begin(), comando.end());
    return r;
  };

  // The packaged tool fills the state folder with a demo registry and one production database.
  {
    const auto [rc, out] = executar(comoNobody({(raiz / "usr/bin/krx-demo-data").string(), "--out", estado.string(),
                                                "--databases", "1", "--scale", "small", "--seed", "7"}),
                                    pasta / "demo-data.out");
    ASSERT_EQ(rc, 0) << out;
  }
  Broker broker;
  Router router(KRX_ROUTER_EXE, broker, pasta.path());
  {
    std::string texto = lerArquivo(config);
    trocar(texto, "DriverName=MSSQL", "DriverName=SQLite");
    trocar(texto, "DataBase=PMD", "DataBase=" + (estado / "registry.db").string());
    trocar(texto, "Endereco=\n", "Endereco=127.0.0.1\nUsuario=" + std::string(kUsuarioBroker) +
                                     "\nSenha=" + kSenhaBroker + "\n");
    trocar(texto, "Porta=1883", "Porta=" + std::to_string(broker.porta()));
    gravarArquivo(config, texto);  // in place: mode 0640, group nogroup
  }
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // As the unit runs it: the packaged configuration and log folder, the state folder as working folder.
  Processo servidor(comoNobody({(raiz / "usr/sbin/KRXProcessamentoServer").string(), "--config", config.string(),
                                "--log-dir", logs.string()}),
                    pasta / "server.out", {}, estado);
  const auto log = [&] { return lerLogs(logs, "KRXProcessamentoServer", ".log"); };
  ASSERT_TRUE(esperarAte([&] { return log().find(kSucesso) != std::string::npos; }, std::chrono::seconds(90)))
      << log() << servidor.saida();
  // Its engines run: each writes its day's log.
  ASSERT_TRUE(esperarAte([&] { return !lerLogs(logs, "FABRICA1.TDBThread").empty(); })) << log();
  servidor.sinal(SIGTERM);
  EXPECT_EQ(servidor.esperar(std::chrono::seconds(60)), 0) << servidor.saida();

  for (const auto& f : arquivos(raiz)) {
    if (doPacote.contains(f)) continue;
    EXPECT_TRUE(f.starts_with("var/log/krx-processamento-server/") || f.starts_with("var/lib/krx-processamento-server/"))
        << f;
  }
  for (const auto& e : std::filesystem::directory_iterator(logs)) {
    struct stat s {};
    ASSERT_EQ(::stat(e.path().c_str(), &s), 0);
    EXPECT_EQ(s.st_uid, nobody->pw_uid) << e.path();
    EXPECT_EQ(s.st_mode & 0007, 0u) << e.path();  // nothing for others
  }
}

}  // namespace
}  // namespace krx::testing
