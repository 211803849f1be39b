// The configuration window: layout, configuration fields, start/stop on a worker thread, live log,
// connection test and the systemd unit's install and uninstall.
#include "host/window/config_window.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/event_loop.h"
#include "foundation/local_config.h"
#include "foundation/log_dispatch.h"
#include "foundation/profile_file.h"
#include "host/dm.h"
#include "messaging/mqtt_connection.h"
#include "services/version.h"

namespace krx::host::window {

using foundation::TColor;

namespace {

constexpr int kLargura = 802;
constexpr int kAltura = 590;
// Refresh period of the status-bar name; it applies only when executarJanela starts timerStatus.
constexpr std::chrono::milliseconds kPeriodoStatus{2000};
// StatusServico changes on other threads, so the buttons are refreshed by polling at this period.
constexpr std::chrono::milliseconds kPeriodoEstado{200};
constexpr std::chrono::milliseconds kDuracaoAviso{3000};

// Gives the enumerator's name, or an empty text for a value outside the enum.
QString nomeStatus(TStatusServico status) {
  switch (status) {
    case TStatusServico::ssIndefinido: return "ssIndefinido";
    case TStatusServico::ssServicoParado: return "ssServicoParado";
    case TStatusServico::ssConectando: return "ssConectando";
    case TStatusServico::ssConectado: return "ssConectado";
  }
  return {};
}

/// The server log's colours are BGR values; black lines take the view's own text colour.
QColor corDaLinha(quint32 cor) {
  // Black lines get light grey so they stay readable on the view's #202020 background.
  if (cor == static_cast<quint32>(TColor::clBlack)) return QColor(0xE0, 0xE0, 0xE0);
  // The low byte is red. For example, 0x0000FF gives QColor(255, 0, 0) and 0xFF0000 gives blue.
  return QColor(static_cast<int>(cor & 0xFF), static_cast<int>((cor >> 8) & 0xFF),
                static_cast<int>((cor >> 16) & 0xFF));
}

// Default dialogs, used when the constructor gets no IDialogos. Both carry the version text as
// their title.
class DialogosPadrao final : public IDialogos {
 public:
  void Informacao(QWidget* pai, const QString& texto) override {
    QMessageBox::information(pai, QString::fromUtf8(services::kVersaoCompleta), texto);
  }
  void Erro(QWidget* pai, const QString& texto) override {
    QMessageBox::critical(pai, QString::fromUtf8(services::kVersaoCompleta), texto);
  }
};

// Standard output and error are merged. If the program never starts, iniciou is false and saida
// holds Qt's error text. Once started, it waits with no time limit, and an abnormal exit is
// reported as code -1.
ResultadoComando executarComQProcess(const QString& programa, const QStringList& argumentos) {
  QProcess processo;
  processo.setProcessChannelMode(QProcess::MergedChannels);
  processo.start(programa, argumentos);
  ResultadoComando r;
  r.iniciou = processo.waitForStarted();
  if (!r.iniciou) {
    r.saida = processo.errorString();
    return r;
  }
  processo.waitForFinished(-1);
  r.codigo = processo.exitStatus() == QProcess::NormalExit ? processo.exitCode() : -1;
  r.saida = QString::fromUtf8(processo.readAll()).trimmed();
  return r;
}

// The button shows the action's text and follows its enabled state.
QToolButton* botao(QAction* acao, QWidget* pai) {
  auto* b = new QToolButton(pai);
  b->setDefaultAction(acao);
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setMinimumSize(120, 30);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TLogJanela

TLogJanela::TLogJanela() = default;

// The callback may run on any thread. The line is copied into the lambda, and the queued call
// emits Linha on this object's thread, where widgets may be touched.
foundation::TLogControl TLogJanela::Controle() {
  return [this](const std::string& linha, TColor cor) {
    const QString texto = QString::fromUtf8(linha);
    const auto valor = static_cast<quint32>(cor);
    QMetaObject::invokeMethod(this, [this, texto, valor] { emit Linha(texto, valor); }, Qt::QueuedConnection);
  };
}

// ---------------------------------------------------------------------------------------------------------
// TFMMainWindow

TFMMainWindow::TFMMainWindow(TFMMain& fm, TLogJanela& log, std::filesystem::path executavel,
                             QStringList argumentosConfig, std::shared_ptr<IDialogos> dialogos,
                             TExecutarComando executar)
    : fm_(fm),
      executavel_(std::move(executavel)),
      argumentosConfig_(std::move(argumentosConfig)),
      dialogos_(dialogos ? std::move(dialogos) : std::make_shared<DialogosPadrao>()),
      executar_(executar ? std::move(executar) : TExecutarComando(executarComQProcess)) {
  // montar creates the widgets that ligarAcoes connects, so it must run first.
  montar();
  ligarAcoes();
  connect(&log, &TLogJanela::Linha, this, &TFMMainWindow::adicionarLinhaLog);
  // fm_ calls this callback to report the connection test's result as a dialog.
  fm_.DefinirDialogoConexao([this](bool sucesso, const std::string& texto) {
    if (sucesso) {
      dialogos_->Informacao(this, QString::fromUtf8(texto));
    } else {
      dialogos_->Erro(this, QString::fromUtf8(texto));
    }
  });
  // Loading runs after the signals are connected; carregando_ keeps the programmatic changes from
  // marking the configuration as edited.
  LoadConfig();
  AtualizarEstado();
}

TFMMainWindow::~TFMMainWindow() {
  // A start still retrying is called off, so the join below does not wait for its retries.
  pararInicio_.request_stop();
  esperarTrabalho();
  // The callback is cleared so fm_ no longer calls into a window being destroyed.
  fm_.DefinirDialogoConexao({});
}

void TFMMainWindow::montar() {
  setWindowTitle(QString::fromUtf8(services::kVersaoCompleta));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);

  acnStart = new QAction("INICIAR", this);
  acnStop = new QAction("PARAR", this);
  acnTestConnection = new QAction(QString::fromUtf8("Testar conexão"), this);
  actSaveConfig = new QAction(QString::fromUtf8("Gravar configurações"), this);
  acnInstallService = new QAction(QString::fromUtf8("Instalar Serviço"), this);
  acnUninstallService = new QAction(QString::fromUtf8("Desinstalar Serviço"), this);
  actSair = new QAction("Sair", this);

  auto* central = new QWidget(this);
  auto* raiz = new QVBoxLayout(central);

  auto* titulo = new QLabel(QString::fromUtf8("KRX Processamento Server"), central);
  QFont fonteTitulo = titulo->font();
  fonteTitulo.setPointSize(fonteTitulo.pointSize() + 6);
  fonteTitulo.setBold(true);
  titulo->setFont(fonteTitulo);
  raiz->addWidget(titulo);

  abas = new QTabWidget(central);
  raiz->addWidget(abas, 1);

  // Service tab.
  auto* abaServico = new QWidget(abas);
  auto* layoutServico = new QVBoxLayout(abaServico);
  auto* grupoServico = new QGroupBox(QString::fromUtf8("Serviço"), abaServico);
  auto* layoutGrupoServico = new QHBoxLayout(grupoServico);
  indicadorStatus = new QLabel(grupoServico);
  indicadorStatus->setFixedSize(16, 16);
  indicadorStatus->setToolTip(QString::fromUtf8("status conexão mensageria"));
  layoutGrupoServico->addWidget(indicadorStatus);
  layoutGrupoServico->addWidget(botao(acnStart, grupoServico));
  layoutGrupoServico->addWidget(botao(acnStop, grupoServico));
  layoutGrupoServico->addStretch(1);
  layoutServico->addWidget(grupoServico);
  auto* grupoLog = new QGroupBox(QString::fromUtf8("Log de execução"), abaServico);
  auto* layoutLog = new QVBoxLayout(grupoLog);
  logExecucao = new QTextEdit(grupoLog);
  logExecucao->setReadOnly(true);
  logExecucao->setLineWrapMode(QTextEdit::NoWrap);
  logExecucao->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logExecucao->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logExecucao->setStyleSheet("QTextEdit { background-color: #202020; font-family: monospace; }");
  layoutLog->addWidget(logExecucao);
  layoutServico->addWidget(grupoLog, 1);
  abas->addTab(abaServico, QString::fromUtf8("Serviço"));

  // Configuration tab.
  auto* abaConfig = new QWidget(abas);
  auto* layoutConfig = new QVBoxLayout(abaConfig);
  grupoBanco = new QGroupBox(QString::fromUtf8("Configurações do banco de dados"), abaConfig);
  auto* formBanco = new QFormLayout(grupoBanco);
  nomeDriver = new QComboBox(grupoBanco);
  nomeDriver->addItems({"MSSQL", "SQLite"});
  banco = new QLineEdit(grupoBanco);
  servidor = new QLineEdit(grupoBanco);
  usuario = new QLineEdit(grupoBanco);
  senha = new QLineEdit(grupoBanco);
  senha->setEchoMode(QLineEdit::Password);
  formBanco->addRow("Nome do Driver", nomeDriver);
  formBanco->addRow("Banco", banco);
  formBanco->addRow("Servidor", servidor);
  formBanco->addRow(QString::fromUtf8("Usuário"), usuario);
  formBanco->addRow("Senha", senha);
  formBanco->addRow(QString(), botao(acnTestConnection, grupoBanco));
  layoutConfig->addWidget(grupoBanco);
  grupoMensageria = new QGroupBox("Mensageria", abaConfig);
  auto* formMensageria = new QFormLayout(grupoMensageria);
  endereco = new QLineEdit(grupoMensageria);
  formMensageria->addRow(QString::fromUtf8("Endereço"), endereco);
  layoutConfig->addWidget(grupoMensageria);
  botaoGravar = botao(actSaveConfig, abaConfig);
  layoutConfig->addWidget(botaoGravar, 0, Qt::AlignLeft);
  layoutConfig->addStretch(1);
  abas->addTab(abaConfig, QString::fromUtf8("Configurações"));
  abas->setCurrentIndex(0);

  // Row of buttons.
  auto* linhaBotoes = new QHBoxLayout();
  linhaBotoes->addWidget(botao(acnInstallService, central));
  linhaBotoes->addWidget(botao(acnUninstallService, central));
  linhaBotoes->addStretch(1);
  linhaBotoes->addWidget(botao(actSair, central));
  raiz->addLayout(linhaBotoes);
  setCentralWidget(central);

  // Status bar: caption, status name, notices.
  auto* rotulo = new QLabel("Status atual:", this);
  rotulo->setFixedWidth(80);
  rotulo->setAlignment(Qt::AlignCenter);
  painelStatus = new QLabel(this);
  painelAviso = new QLabel(this);
  statusBar()->addWidget(rotulo);
  statusBar()->addWidget(painelStatus);
  statusBar()->addWidget(painelAviso, 1);

  // Created stopped; executarJanela starts it only when asked to.
  timerStatus = new QTimer(this);
  timerStatus->setInterval(kPeriodoStatus);
  connect(timerStatus, &QTimer::timeout, this,
          [this] { painelStatus->setText(nomeStatus(fm_.dm().StatusServico())); });

  auto* timerEstado = new QTimer(this);
  timerEstado->setInterval(kPeriodoEstado);
  connect(timerEstado, &QTimer::timeout, this, &TFMMainWindow::AtualizarEstado);
  timerEstado->start();

  setFixedSize(kLargura, kAltura);
  // The fixed size is set first, so rect() gives the real size used for centring.
  if (const QScreen* tela = QGuiApplication::primaryScreen()) {
    move(tela->availableGeometry().center() - rect().center());
  }
}

void TFMMainWindow::ligarAcoes() {
  connect(acnStart, &QAction::triggered, this, &TFMMainWindow::iniciar);
  connect(acnStop, &QAction::triggered, this, &TFMMainWindow::parar);
  connect(acnTestConnection, &QAction::triggered, this, &TFMMainWindow::testarConexao);
  connect(actSaveConfig, &QAction::triggered, this, &TFMMainWindow::SaveConfig);
  connect(acnInstallService, &QAction::triggered, this,
          [this] { instalar("/install", QString::fromUtf8("instalar")); });
  connect(acnUninstallService, &QAction::triggered, this,
          [this] { instalar("/uninstall", QString::fromUtf8("desinstalar")); });
  connect(actSair, &QAction::triggered, this, &QWidget::close);

  // textEdited fires only on user edits, not on setText, so LoadConfig does not mark these fields.
  for (QLineEdit* campo : {banco, servidor, usuario, senha, endereco}) {
    connect(campo, &QLineEdit::textEdited, this, &TFMMainWindow::marcarAlterado);
  }
  // Another driver is an edit too: otherwise a changed driver alone could never be saved.
  connect(nomeDriver, &QComboBox::currentIndexChanged, this, &TFMMainWindow::marcarAlterado);
}

void TFMMainWindow::marcarAlterado() {
  if (carregando_) return;
  FConfigHasChanged = true;
  AtualizarEstado();
}

void TFMMainWindow::LoadConfig() {
  const auto cfg = foundation::ConfiguracaoLocal::Ler(fm_.dm().Config());
  carregando_ = true;
  // MatchFixedString compares without case, so "sqlite" selects the "SQLite" item.
  const int indice = nomeDriver->findText(QString::fromStdString(cfg.DriverName), Qt::MatchFixedString);
  if (indice >= 0) {
    nomeDriver->setCurrentIndex(indice);
  } else {
    // A driver this build cannot open is shown as it stands, so saving does not silently replace it.
    nomeDriver->addItem(QString::fromStdString(cfg.DriverName));
    nomeDriver->setCurrentIndex(nomeDriver->count() - 1);
  }
  banco->setText(QString::fromStdString(cfg.DataBase));
  servidor->setText(QString::fromStdString(cfg.Server));
  usuario->setText(QString::fromStdString(cfg.User));
  senha->setText(QString::fromStdString(cfg.Password));
  endereco->setText(QString::fromStdString(cfg.Endereco));
  carregando_ = false;
}

void TFMMainWindow::SaveConfig() {
  // Cleared before the write and set back on failure, so the save button stays visible until a
  // write succeeds.
  FConfigHasChanged = false;
  foundation::ConfiguracaoLocal cfg;
  cfg.DriverName = nomeDriver->currentText().toStdString();
  cfg.DataBase = banco->text().toStdString();
  cfg.Server = servidor->text().toStdString();
  cfg.User = usuario->text().toStdString();
  cfg.Password = senha->text().toStdString();
  cfg.Endereco = endereco->text().toStdString();
  try {
    cfg.Gravar(fm_.dm().Config());
  } catch (const std::exception& e) {
    FConfigHasChanged = true;
    dialogos_->Erro(this, QString::fromUtf8(e.what()));
    return;
  }
  painelAviso->setText(QString::fromUtf8("Configuração salva."));
  // painelAviso is the context object, so the clear is dropped if the label is destroyed first.
  QTimer::singleShot(kDuracaoAviso, painelAviso, [aviso = painelAviso] { aviso->clear(); });
  AtualizarEstado();
}

void TFMMainWindow::AtualizarEstado() {
  // Only ssConectado counts as running; while ssConectando, the fields stay editable unless a
  // start or stop job is still running.
  const bool rodando = fm_.dm().StatusServico() == TStatusServico::ssConectado;
  const bool ocupado = ocupado_.load();
  indicadorStatus->setStyleSheet(rodando ? "background-color: rgb(0, 155, 0); border-radius: 8px;"
                                         : "background-color: rgb(204, 0, 0); border-radius: 8px;");
  acnStart->setEnabled(!rodando && !ocupado);
  // A start still retrying its connection test can be called off too.
  acnStop->setEnabled(rodando || (ocupado && !pararInicio_.stop_requested()));
  actSair->setEnabled(!rodando && !ocupado);
  botaoGravar->setVisible(FConfigHasChanged);
  grupoBanco->setEnabled(!rodando && !ocupado);
  grupoMensageria->setEnabled(!rodando && !ocupado);
}

// Jobs run one at a time: any previous job is joined first. ocupado_ is set before the thread
// exists, so the AtualizarEstado below already shows the window as busy.
void TFMMainWindow::trabalhoEmSegundoPlano(std::function<void()> trabalho) {
  esperarTrabalho();
  ocupado_ = true;
  // The lock keeps esperarTrabalho on another path from joining while trabalho_ is being assigned.
  std::lock_guard lock(trabalhoMutex_);
  trabalho_ = std::jthread([this, trabalho = std::move(trabalho)] {
    trabalho();
    // ocupado_ is cleared after the job returns. AtualizarEstado is queued because widgets may
    // only be changed on the GUI thread.
    ocupado_ = false;
    QMetaObject::invokeMethod(this, &TFMMainWindow::AtualizarEstado, Qt::QueuedConnection);
  });
  AtualizarEstado();
}

void TFMMainWindow::esperarTrabalho() {
  std::lock_guard lock(trabalhoMutex_);
  if (trabalho_.joinable()) trabalho_.join();
}

void TFMMainWindow::iniciar() {
  // A repeated click while busy or already connected does nothing.
  if (ocupado_ || fm_.dm().StatusServico() == TStatusServico::ssConectado) return;
  // Pending edits are saved, so the start uses the values shown.
  if (FConfigHasChanged) SaveConfig();
  // Each start gets a fresh stop source, since the previous one may already have a stop requested.
  // The token is captured by value.
  pararInicio_ = std::stop_source();
  trabalhoEmSegundoPlano([this, cancelar = pararInicio_.get_token()] {
    try {
      fm_.IniciarServico(cancelar);
    } catch (const std::exception& e) {
      const QString texto = QString::fromUtf8(e.what());
      foundation::TRegisterLog::i().Log(e.what(), TColor::clRed);
      // What the failed start left is released as service mode does.
      try {
        // A failed start may leave a partial state behind, so the stop procedure releases it.
        fm_.PararServico();
      } catch (const std::exception& erroParada) {
        foundation::TRegisterLog::i().Log(erroParada.what(), TColor::clRed);
      }
      // The dialog is queued to the GUI thread, because the worker cannot show widgets.
      QMetaObject::invokeMethod(this, [this, texto] { dialogos_->Erro(this, texto); }, Qt::QueuedConnection);
    }
  });
}

void TFMMainWindow::parar() {
  // While busy, only the start's token is stopped. A stop job already running is left to finish.
  if (ocupado_) {
    // The start is still retrying: call it off; it returns without starting anything.
    pararInicio_.request_stop();
    AtualizarEstado();
    return;
  }
  if (fm_.dm().StatusServico() != TStatusServico::ssConectado) return;
  trabalhoEmSegundoPlano([this] {
    try {
      fm_.PararServico();
    } catch (const std::exception& e) {
      foundation::TRegisterLog::i().Log(e.what(), TColor::clRed);
    }
  });
}

void TFMMainWindow::testarConexao() {
  if (FConfigHasChanged) SaveConfig();
  fm_.TestarConexao(true);
}

void TFMMainWindow::instalar(const QString& chave, const QString& verbo) {
  // The unit is written by the executable's own switch; a user who is not root is asked through pkexec.
  QStringList argumentos{chave};
  // Only installing needs the configuration switches; uninstalling takes the bare switch.
  if (chave == "/install") argumentos += argumentosConfig_;
  QString programa = QString::fromStdString(executavel_.string());
  // Without root, the command becomes pkexec with the executable as its first argument.
  if (::geteuid() != 0) {
    argumentos.prepend(programa);
    programa = "pkexec";
  }
  // This call blocks the GUI thread until the command ends, including any pkexec password prompt.
  const ResultadoComando r = executar_(programa, argumentos);
  if (r.iniciou && r.codigo == 0) {
    dialogos_->Informacao(this, r.saida.isEmpty() ? QString::fromUtf8("Concluído.") : r.saida);
  } else {
    QString texto = QString::fromUtf8("Não foi possível %1 o serviço").arg(verbo);
    // The exit code is shown only when the program started; otherwise saida holds the start error.
    if (r.iniciou) texto += QString::fromUtf8(" (código %1)").arg(r.codigo);
    if (!r.saida.isEmpty()) texto += ": " + r.saida;
    dialogos_->Erro(this, texto);
  }
}

void TFMMainWindow::adicionarLinhaLog(const QString& texto, quint32 cor) {
  // The colour is set before append, so the new line takes it.
  logExecucao->setTextColor(corDaLinha(cor));
  logExecucao->append(texto);
}

void TFMMainWindow::closeEvent(QCloseEvent* evento) {
  // Closing runs the stop procedure, whatever state the processing is in.
  pararInicio_.request_stop();
  esperarTrabalho();
  try {
    fm_.PararServico();
  } catch (const std::exception& e) {
    foundation::TRegisterLog::i().Log(e.what(), TColor::clRed);
  }
  evento->accept();
}

// ---------------------------------------------------------------------------------------------------------

int executarJanela(int argc, char** argv, const std::filesystem::path& arquivoConfig, bool timerStatus) {
  QApplication aplicacao(argc, argv);
  // SIGTERM and SIGINT (blocked in every thread since the start) close the window like its close box, so
  // the stop procedure runs.
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  // Nonblocking, so the drain loop below ends when no signal is left. If the call fails, fdSinais
  // is negative and no notifier is made.
  const int fdSinais = ::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK);
  // The library and the loop are set up before Tdm. The log's event loop is set before any
  // component can log.
  messaging::MosquittoLibrary mosquitto;
  base::EventLoop loop;
  loop.start();
  foundation::setLogEventLoop(&loop);

  TLogJanela log;
  int codigo = 0;
  {
    // This scope destroys the window, fm and dm before the fd is closed, the log loop is cleared
    // and the loop stops.
    Tdm dm(arquivoConfig, loop);
    TFMMain fm(dm, log.Controle());
    QStringList argumentosConfig;
    auto padrao = foundation::executablePath();
    padrao.replace_extension(".ini");
    // --config is passed to /install only when another file is used. For example, /opt/k/KRX with
    // /opt/k/KRX.ini passes nothing.
    if (arquivoConfig != padrao) {
      argumentosConfig = {"--config", QString::fromStdString(std::filesystem::absolute(arquivoConfig).string())};
    }
    TFMMainWindow janela(fm, log, foundation::executablePath(), argumentosConfig);
    std::unique_ptr<QSocketNotifier> avisoSinal;
    if (fdSinais >= 0) {
      avisoSinal = std::make_unique<QSocketNotifier>(fdSinais, QSocketNotifier::Read);
      QObject::connect(avisoSinal.get(), &QSocketNotifier::activated, &janela, [&janela, fdSinais] {
        signalfd_siginfo info{};
        // Every queued signal is read, so the fd stops being readable and the notifier does not
        // fire again for the same signals.
        while (::read(fdSinais, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
        // close runs closeEvent, the same path as the window's close box.
        janela.close();
      });
    }
    if (timerStatus) janela.timerStatus->start();
    janela.show();
    codigo = aplicacao.exec();
  }
  // The fd is closed only after the notifier that watched it has been destroyed with the scope.
  if (fdSinais >= 0) ::close(fdSinais);
  // The log stops using the loop before the loop stops.
  foundation::setLogEventLoop(nullptr);
  loop.stop();
  return codigo;
}

}  // namespace krx::host::window
