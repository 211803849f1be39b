// The configuration window on Qt's offscreen platform: defaults, change tracking and saving, the enabling
// rules around a real start and stop (SQLite registry, real broker), dialogs, closing, install switches.
#include "host/window/config_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <thread>

#include "base/event_loop.h"
#include "db/connection.h"
#include "foundation/local_config.h"
#include "foundation/log_dispatch.h"
#include "foundation/register_log.h"
#include "host/dm.h"
#include "messaging/mqtt_connection.h"
#include "tests/host/server_test_support.h"

namespace krx::host::window {
namespace {

using krx::testing::lerArquivo;

// Records each dialog text instead of showing a modal box, so tests can assert on the exact
// messages with nobody there to dismiss them.
struct Dialogos final : IDialogos {
  void Informacao(QWidget*, const QString& texto) override { informacoes << texto; }
  void Erro(QWidget*, const QString& texto) override { erros << texto; }
  QStringList informacoes;
  QStringList erros;
};

// One call made through the command runner given to the window. Install and uninstall go through
// that runner, so no process is started.
struct Comando {
  QString programa;
  QStringList argumentos;
};

class ConfigWindowTest : public ::testing::Test {
 protected:
  // Connection definitions are process-wide, so they are cleared before and after each test. The
  // log event loop is started before the log is pointed at it, so that log writes during the test
  // have a running loop.
  void SetUp() override {
    db::ConnectionDefinitions::instance().clearForTesting();
    foundation::setLogFolder(pasta_ / "Log");
    loop_.start();
    foundation::setLogEventLoop(&loop_);
  }

  // The window is destroyed first, then fm_, then dm_, because each refers to the one after it.
  // The log is detached from the loop before the loop stops.
  void TearDown() override {
    janela_.reset();
    fm_.reset();
    dm_.reset();
    foundation::setLogEventLoop(nullptr);
    loop_.stop();
    db::ConnectionDefinitions::instance().clearForTesting();
  }

  std::filesystem::path ini() const { return pasta_ / "server.ini"; }

  // Builds the data module, controller and window in dependency order. The window gets a fixed
  // executable path and arguments, plus a runner lambda that records each call and returns
  // resultado_; a test may change resultado_ between two calls.
  void abrir() {
    dm_ = std::make_unique<Tdm>(ini(), loop_);
    fm_ = std::make_unique<TFMMain>(*dm_, log_.Controle());
    janela_ = std::make_unique<TFMMainWindow>(
        *fm_, log_, "/opt/krx/KRXProcessamentoServer", QStringList{"--config", "/etc/krx.ini"}, dialogos_,
        [this](const QString& programa, const QStringList& argumentos) {
          comandos_.push_back({programa, argumentos});
          return resultado_;
        });
  }

  /// A registry with one production database and the configuration file naming it and `endereco`.
  void prepararRegistro(const std::string& endereco, int porta) {
    // The production database is created before the registry row that points at it, and the ini
    // names the registry and the broker.
    const auto banco = pasta_ / "dados" / "FABRICA.db";
    krx::testing::criarBancoProducao(banco);
    krx::testing::criarRegistro(pasta_ / "registry.db", {{"FABRICA", banco.string()}});
    krx::testing::gravarConfiguracao(ini(), pasta_ / "registry.db", endereco, porta);
  }

  /// Runs the window's events until `condicao` holds (a generous bound, never a measure).
  static bool esperar(const std::function<bool()>& condicao, std::chrono::seconds limite = std::chrono::seconds(60)) {
    // The limit only keeps a stuck test from hanging. The loop returns as soon as the condition
    // holds, so the limit is never used to measure anything.
    const auto fim = std::chrono::steady_clock::now() + limite;
    while (!condicao()) {
      if (std::chrono::steady_clock::now() > fim) return false;
      // Lets queued signals, timers and cross-thread events run on this thread for up to 20 ms.
      // The short sleep keeps the wait from spinning.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last pass, so that events posted just as the condition became true are handled before
    // the test asserts.
    QCoreApplication::processEvents();
    return true;
  }

  // Both also require the window not to be busy, so a status read in the middle of a start or stop
  // counts as neither state.
  bool parado() const { return !janela_->Ocupado() && dm_->StatusServico() != TStatusServico::ssConectado; }
  bool conectado() const { return !janela_->Ocupado() && dm_->StatusServico() == TStatusServico::ssConectado; }

  /// The enabling rules: start, stop, exit, both configuration groups.
  void esperarRegras(bool rodando) {
    // Refreshes the enabling before reading it, so the checks see the current service status
    // rather than the last refresh.
    janela_->AtualizarEstado();
    EXPECT_EQ(janela_->acnStart->isEnabled(), !rodando);
    EXPECT_EQ(janela_->acnStop->isEnabled(), rodando);
    EXPECT_EQ(janela_->actSair->isEnabled(), !rodando);
    EXPECT_EQ(janela_->grupoBanco->isEnabled(), !rodando);
    EXPECT_EQ(janela_->grupoMensageria->isEnabled(), !rodando);
  }

  // static inline: the fixture's single library object, created before the tests run and kept
  // alive across every fixture instance.
  static inline messaging::MosquittoLibrary mosquitto_;
  krx::testing::PastaTemporaria pasta_;
  base::EventLoop loop_;
  TLogJanela log_;
  // The window receives this object; the fixture keeps its own reference to read what the window
  // recorded.
  std::shared_ptr<Dialogos> dialogos_ = std::make_shared<Dialogos>();
  std::vector<Comando> comandos_;
  // Default runner result: success, code 0 and the text that the install test expects to see back
  // in an information dialog.
  ResultadoComando resultado_{true, 0, "Unidade instalada."};
  std::unique_ptr<Tdm> dm_;
  std::unique_ptr<TFMMain> fm_;
  std::unique_ptr<TFMMainWindow> janela_;
};

// Opening with no ini on disk shows the built-in defaults and marks nothing as changed. The save
// button stays hidden and no file is written.
TEST_F(ConfigWindowTest, WithoutAConfigurationFileTheFieldsShowTheDefaults) {
  abrir();
  EXPECT_EQ(janela_->windowTitle(), "KRX Processamento Server Svc ( v 1.0.51 )");
  EXPECT_EQ(janela_->size(), QSize(802, 590));
  EXPECT_EQ(janela_->abas->currentIndex(), 0);
  EXPECT_EQ(janela_->nomeDriver->currentText(), "MSSQL");
  EXPECT_EQ(janela_->banco->text(), "PMD");
  EXPECT_EQ(janela_->servidor->text(), "LOCALHOST\\SQLEXPRESS");
  EXPECT_EQ(janela_->usuario->text(), "sa");
  // Compared through toStdString because kPadraoPassword is a plain string constant.
  EXPECT_EQ(janela_->senha->text().toStdString(), foundation::kPadraoPassword);
  EXPECT_EQ(janela_->senha->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(janela_->endereco->text().isEmpty());
  EXPECT_FALSE(janela_->ConfigHasChanged());
  EXPECT_TRUE(janela_->botaoGravar->isHidden());
  EXPECT_FALSE(std::filesystem::exists(ini()));
  QStringList drivers;
  for (int i = 0; i < janela_->nomeDriver->count(); ++i) drivers << janela_->nomeDriver->itemText(i);
  // The driver list holds exactly these two entries, in this order.
  EXPECT_EQ(drivers, (QStringList{"MSSQL", "SQLite"}));
}

// Each row edits one field or the driver. Before each row, LoadConfig then SaveConfig resets the
// saved baseline, so the previous row's edit cannot count as this row's change.
TEST_F(ConfigWindowTest, EveryFieldAndTheDriverMarkTheConfigurationChanged) {
  struct Case {
    const char* name;
    std::function<void(TFMMainWindow&)> editar;
  } cases[] = {
      {"Banco", [](TFMMainWindow& j) { QTest::keyClicks(j.banco, "X"); }},
      {"Servidor", [](TFMMainWindow& j) { QTest::keyClicks(j.servidor, "X"); }},
      {"Usuário", [](TFMMainWindow& j) { QTest::keyClicks(j.usuario, "X"); }},
      {"Senha", [](TFMMainWindow& j) { QTest::keyClicks(j.senha, "X"); }},
      {"Endereço", [](TFMMainWindow& j) { QTest::keyClicks(j.endereco, "X"); }},
      {"Nome do Driver", [](TFMMainWindow& j) { j.nomeDriver->setCurrentText("SQLite"); }},
  };
  abrir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    janela_->LoadConfig();
    janela_->SaveConfig();
    ASSERT_FALSE(janela_->ConfigHasChanged());
    c.editar(*janela_);
    EXPECT_TRUE(janela_->ConfigHasChanged());
    EXPECT_FALSE(janela_->botaoGravar->isHidden());
  }
}

// keyClicks appends, so "PMD" plus "_2" is stored as DataBase=PMD_2. The password is cleared first
// so it is exactly n0va;senha, and its ';' must be written verbatim.
TEST_F(ConfigWindowTest, SavingHidesTheButtonAndWritesTheSixKeysOwnerOnly) {
  abrir();
  janela_->nomeDriver->setCurrentText("SQLite");
  QTest::keyClicks(janela_->banco, "_2");
  QTest::keyClicks(janela_->endereco, "broker.local");
  janela_->senha->clear();
  QTest::keyClicks(janela_->senha, "n0va;senha");
  ASSERT_FALSE(janela_->botaoGravar->isHidden());

  janela_->actSaveConfig->trigger();
  EXPECT_FALSE(janela_->ConfigHasChanged());
  EXPECT_TRUE(janela_->botaoGravar->isHidden());
  EXPECT_EQ(janela_->painelAviso->text(), "Configuração salva.");

  struct stat st {};
  ASSERT_EQ(::stat(ini().c_str(), &st), 0);
  // Mode 0600: only the owner can read the file that holds the password.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string texto = lerArquivo(ini());
  const char* ordem[] = {"DriverName=SQLite", "DataBase=PMD_2", "Server=LOCALHOST\\SQLEXPRESS", "User=sa",
                         "Password=n0va;senha", "Endereco=broker.local"};
  std::size_t pos = 0;
  for (const char* linha : ordem) {
    SCOPED_TRACE(linha);
    // Each search starts from the previous match, so the six keys must appear in this order, not
    // merely somewhere in the file.
    pos = texto.find(linha, pos);
    ASSERT_NE(pos, std::string::npos) << texto;
  }
  // The notice clears itself after three seconds.
  EXPECT_TRUE(esperar([&] { return janela_->painelAviso->text().isEmpty(); }, std::chrono::seconds(10)));
}

TEST_F(ConfigWindowTest, ConnectionTestShowsItsOutcomeInADialog) {
  // The broker port is free and unused; the connection test only reaches the database, so no
  // broker is needed.
  prepararRegistro("127.0.0.1", krx::testing::freePort());
  abrir();
  janela_->acnTestConnection->trigger();
  EXPECT_EQ(dialogos_->informacoes, QStringList{"Conexão efetuada com sucesso!"});
  EXPECT_TRUE(dialogos_->erros.isEmpty());

  // An unsaved edit is saved before the test: the registry file it names does not exist.
  janela_->banco->clear();
  // The field now names a file that does not exist. After the trigger, ConfigHasChanged being
  // false shows the edit was saved before connecting, and the failure arrives as a single error
  // prefixed with the connect text.
  QTest::keyClicks(janela_->banco, QString::fromStdString((pasta_ / "falta.db").string()));
  janela_->acnTestConnection->trigger();
  EXPECT_FALSE(janela_->ConfigHasChanged());
  ASSERT_EQ(dialogos_->erros.size(), 1);
  EXPECT_TRUE(dialogos_->erros[0].startsWith("Não conectou: ")) << dialogos_->erros[0].toStdString();
}

// With a real broker, the start completes asynchronously. The test therefore waits for the
// connected state before expecting start, exit and both configuration groups disabled, stop
// enabled and one client for the one database.
TEST_F(ConfigWindowTest, StartAndStopFollowTheEnablingRules) {
  krx::testing::Broker broker;
  prepararRegistro(broker.endereco(), broker.porta());
  abrir();
  esperarRegras(false);

  janela_->acnStart->trigger();
  ASSERT_TRUE(esperar([&] { return conectado(); }));
  esperarRegras(true);
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 1u);
  // The live log shows the start sequence.
  EXPECT_TRUE(esperar([&] {
    return janela_->logExecucao->toPlainText().contains(
        "Todos os procedimentos de inicialização foram executados com sucesso");
  }));
  EXPECT_TRUE(janela_->logExecucao->toPlainText().contains("Iniciando serviço..."));

  janela_->acnStop->trigger();
  ASSERT_TRUE(esperar([&] { return parado(); }));
  // After the stop, every rule is reversed, the status is ssServicoParado and no messaging client
  // is left.
  esperarRegras(false);
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssServicoParado);
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
  EXPECT_TRUE(dialogos_->erros.isEmpty());
}

TEST_F(ConfigWindowTest, AFailedStartShowsTheErrorAndLeavesNothingRunning) {
  // An empty broker address makes the start fail. The error reaches a dialog, and the wait
  // requires both that dialog and the stopped state, since the failure may be reported before the
  // stop ends.
  prepararRegistro("", krx::testing::freePort());  // no broker address
  abrir();
  janela_->acnStart->trigger();
  ASSERT_TRUE(esperar([&] { return !dialogos_->erros.isEmpty() && parado(); }));
  EXPECT_TRUE(dialogos_->erros[0].contains("Nenhuma conexão definida")) << dialogos_->erros[0].toStdString();
  esperarRegras(false);
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
}

TEST_F(ConfigWindowTest, ClosingTheWindowStopsTheProcessing) {
  krx::testing::Broker broker;
  prepararRegistro(broker.endereco(), broker.porta());
  abrir();
  janela_->acnStart->trigger();
  ASSERT_TRUE(esperar([&] { return conectado(); }));
  // close() returns true and the stop happens inside it: status and client count are checked at
  // once, with no waiting.
  EXPECT_TRUE(janela_->close());
  EXPECT_EQ(dm_->StatusServico(), TStatusServico::ssServicoParado);
  EXPECT_EQ(dm_->QuantidadeMensagerias(), 0u);
}

TEST_F(ConfigWindowTest, InstallAndUninstallRunTheExecutablesOwnSwitches) {
  abrir();
  // As root, the executable runs directly; otherwise pkexec runs it, with the executable as
  // pkexec's first argument.
  const bool root = ::geteuid() == 0;
  janela_->acnInstallService->trigger();
  // Changed between the two triggers, so the uninstall receives exit code 1. The window turns that
  // into an error dialog carrying the code and the command's text.
  resultado_ = {true, 1, "systemctl: falhou"};
  janela_->acnUninstallService->trigger();

  ASSERT_EQ(comandos_.size(), 2u);
  const QString exe = "/opt/krx/KRXProcessamentoServer";
  // The install forwards the window's own arguments (--config and its file); the uninstall
  // forwards none.
  const QStringList instalar{"/install", "--config", "/etc/krx.ini"};
  const QStringList desinstalar{"/uninstall"};
  EXPECT_EQ(comandos_[0].programa, root ? exe : "pkexec");
  EXPECT_EQ(comandos_[0].argumentos, root ? instalar : QStringList{exe} + instalar);
  EXPECT_EQ(comandos_[1].argumentos, root ? desinstalar : QStringList{exe} + desinstalar);
  EXPECT_EQ(dialogos_->informacoes, QStringList{"Unidade instalada."});
  EXPECT_EQ(dialogos_->erros, QStringList{"Não foi possível desinstalar o serviço (código 1): systemctl: falhou"});
}

// Both tabs render while the window runs two databases; with KRX_SCREENSHOT_DIR set they are saved there as
// PNG files (the README's pictures).
TEST_F(ConfigWindowTest, BothTabsRenderWhileRunning) {
  krx::testing::Broker broker;
  const auto dados = pasta_ / "dados";
  // Two production databases and a registry listing both, so the service tab shows two running
  // databases.
  for (const char* alias : {"FABRICA1", "FABRICA2"}) krx::testing::criarBancoProducao(dados / (std::string(alias) + ".db"));
  krx::testing::criarRegistro(pasta_ / "registry.db", {{"FABRICA1", (dados / "FABRICA1.db").string()},
                                                       {"FABRICA2", (dados / "FABRICA2.db").string()}});
  krx::testing::gravarConfiguracao(ini(), pasta_ / "registry.db", "127.0.0.1", broker.porta());
  abrir();
  // Started explicitly because the status panel only changes when this timer fires.
  janela_->timerStatus->start();
  janela_->show();
  janela_->acnStart->trigger();
  ASSERT_TRUE(esperar([&] { return conectado(); }));
  ASSERT_TRUE(esperar([&] {
    return janela_->logExecucao->toPlainText().contains(
        "Todos os procedimentos de inicialização foram executados com sucesso");
  }));
  // The panel shows the status by its enumerator name.
  ASSERT_TRUE(esperar([&] { return janela_->painelStatus->text() == "ssConectado"; }, std::chrono::seconds(10)));
  {
    // The path as a reader of the README would have it (shown only; the running start used the real one).
    const QSignalBlocker bloqueio(janela_->banco);
    // QSignalBlocker suppresses the field's change signal, so this edit is not tracked and the
    // save button stays hidden, as checked next.
    janela_->banco->setText("demo/registry.db");
  }
  EXPECT_TRUE(janela_->botaoGravar->isHidden());
  const QByteArray pasta = qgetenv("KRX_SCREENSHOT_DIR");
  const char* nomes[] = {"window-service.png", "window-configuration.png"};
  for (int aba = 0; aba < 2; ++aba) {
    janela_->abas->setCurrentIndex(aba);
    QCoreApplication::processEvents();
    // grab() renders even on the offscreen platform. The image keeps the window's fixed 802x590
    // size on both tabs.
    const QPixmap imagem = janela_->grab();
    EXPECT_EQ(imagem.size(), QSize(802, 590));
    // Without the variable, the pictures are rendered and measured but not written.
    if (!pasta.isEmpty()) {
      EXPECT_TRUE(imagem.save(QString::fromUtf8(pasta) + "/" + nomes[aba]));
    }
  }
  janela_->acnStop->trigger();
  ASSERT_TRUE(esperar([&] { return parado(); }));
}

}  // namespace
}  // namespace krx::host::window

int main(int argc, char** argv) {
  // The offscreen platform must be chosen before QApplication is built, and QApplication must
  // exist before any widget, so both happen before the tests run.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication aplicacao(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
